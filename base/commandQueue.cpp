// Command queue: the words of each slot, the cells that publish them, and
// the refusal of requests before the command manager has started.
#include "base/commandQueue.h"

#include "base/dbPool.h"
#include "base/logs.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

struct Slot {
    std::atomic<uint32_t> requested{0};
    std::atomic<uint32_t> running{0};
    std::atomic<uint32_t> parameter{0};
    // The log budget of the last request's thread (LogBudgetScope).
    std::atomic<const char*> budget{nullptr};
};

struct State {
    Slot slots[CMD_SLOT_COUNT];
    std::atomic<bool> open{false};
    // Requesters of several threads: a slot's check and its taking are one.
    std::mutex requestLock;
};

State& st()
{
    static State s;
    return s;
}

// The DbPool cells of a slot's words; (0, 0): not published.
struct SlotCells {
    DbCell requested;
    DbCell running;
};

const SlotCells kCells[CMD_SLOT_COUNT] = {
    {{0, 0}, {0, 0}},                                // CMD_LOCALE
    {{0, 0}, {0, 0}},                                // CMD_REMOTE
    {{0, 0}, {0, 0}},                                // CMD_CNTR_WEB
    {{0, 0}, {0, 0}},                                // CMD_AVVIO
    {{0, 0}, {0, 0}},                                // CMD_ARRESTO
    {{0, 0}, {0, 0}},                                // CMD_SBLOCCO
    {{0, 0}, {0, 0}},                                // CMD_HARD_RESET
    {{0, 0}, {0, 0}},                                // spare
    {CELL_CFG_SAVE_REQUEST, CELL_CFG_SAVE_STATE},    // CMD_CFG_SAVE
    {CELL_CFG_LOAD_REQUEST, CELL_CFG_LOAD_STATE},    // CMD_CFG_LOAD
    {{7, 9}, {8, 9}},                                // CMD_ERASE_BOOKLOG
    {{7, 10}, {8, 10}},                              // CMD_ERASE_EVENTLOG
    {{7, 12}, {8, 12}},                              // factory reset, user
    {{7, 12}, {8, 12}},                              // factory reset, level 2
    {{7, 12}, {8, 12}},                              // factory reset, level 3
    {{0, 0}, {0, 0}},                                // CMD_BANK SWITCH
    {{40, 45}, {40, 46}},                            // CMD_LOAD_RF_EEPROM
};

bool inRange(int n)
{
    return n >= 0 && n < CMD_SLOT_COUNT;
}

void publish(DbCell cell, uint32_t v)
{
    if (cell.section != 0)
        setDbAreaCell(cell, v);
}

} // namespace

void commandQueueResetForTest()
{
    // The state holds atomics: rebuilt in place from their initialisers.
    State& s = st();
    s.~State();
    new (&s) State();
}

void CMD_OpenQueue()
{
    for (Slot& s : st().slots) {
        s.requested = 0;
        s.running = 0;
    }
    st().open = true;
}

namespace {

// Requests slot n (with its argument when `parameter` is given): 0 taken, 9
// refused, with nothing changed.
int requestSlot(int n, uint32_t request, const uint32_t* parameter)
{
    if (!inRange(n)) {
        logErr("Request for Command #%d FAILED -- No such command. \n\n", n);
        return 9;
    }
    if (!st().open) {
        logErr("Request for Command #%d FAILED -- Command manager was not inizialized. \n\n", n);
        return 9;
    }
    std::lock_guard<std::mutex> hold(st().requestLock);
    Slot& slot = st().slots[n];
    if (request != 2 && slot.running == 1) {
        logErr("Request for Command #%d FAILED -- Command already running. \n\n", n);
        return 9;
    }
    // A request still waiting to start has been answered: another argument
    // taken now would change what it does.
    if (parameter && slot.requested == 1 && slot.parameter != *parameter) {
        logErr("Request for Command #%d FAILED -- Command already requested. \n\n", n);
        return 9;
    }
    if (parameter)
        slot.parameter = *parameter;
    slot.budget = logBudgetNow();
    CMD_SetRequested(n, request);
    return 0;
}

} // namespace

int CMD_Request(int n, uint32_t request)
{
    return requestSlot(n, request, nullptr);
}

int CMD_RequestWith(int n, uint32_t parameter)
{
    return requestSlot(n, 1, &parameter);
}

const char* CMD_RequestBudget(int n)
{
    return inRange(n) ? st().slots[n].budget.load() : nullptr;
}

void CMD_SetResult(int n, uint32_t v)
{
    if (inRange(n))
        st().slots[n].parameter = v;
}

uint32_t CMD_GetParameter(int n)
{
    return inRange(n) ? st().slots[n].parameter.load() : 0;
}

void CMD_SetRequested(int n, uint32_t v)
{
    if (!inRange(n) || st().slots[n].requested.exchange(v) == v)
        return;
    publish(kCells[n].requested, v);
}

void CMD_SetRunning(int n, uint32_t v)
{
    if (!inRange(n) || st().slots[n].running.exchange(v) == v)
        return;
    publish(kCells[n].running, v);
}

void CMD_SetRawWords(int n, uint32_t requested, uint32_t running)
{
    if (!inRange(n))
        return;
    st().slots[n].requested = requested;
    st().slots[n].running = running;
}

uint32_t CMD_IsRequested(int n)
{
    return inRange(n) ? st().slots[n].requested.load() : 0;
}

int CMD_IsRunning(int n)
{
    return inRange(n) ? static_cast<int>(st().slots[n].running.load()) : 0;
}
