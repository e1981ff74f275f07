// Command queue: the slots of the asynchronous commands (0 to 16), through
// which every subsystem requests a command and reads how it went. The
// command manager (comtab/commandManager.h) opens the queue at its start-up
// and runs the requested slots a step at a time.
#pragma once

#include <cstdint>

constexpr int CMD_SLOT_COUNT = 17;

// Slot numbers.
enum CommandSlotId : int {
    CMD_SLOT_LOCALE = 0,
    CMD_SLOT_REMOTE = 1,
    CMD_SLOT_CNTR_WEB = 2,
    CMD_SLOT_AVVIO = 3,
    CMD_SLOT_ARRESTO = 4,
    CMD_SLOT_SBLOCCO = 5,
    CMD_SLOT_HARD_RESET = 6,
    CMD_SLOT_SPARE = 7,
    CMD_SLOT_CFG_SAVE = 8,
    CMD_SLOT_CFG_LOAD = 9,
    CMD_SLOT_ERASE_BOOKLOG = 10,
    CMD_SLOT_ERASE_EVENTLOG = 11,
    CMD_SLOT_RESET_USER = 12,
    CMD_SLOT_RESET_LEVEL2 = 13,
    CMD_SLOT_RESET_LEVEL3 = 14,
    CMD_SLOT_BANK_SWITCH = 15,
    CMD_SLOT_LOAD_RF_EEPROM = 16,
};

// Requests slot n: 1 run, 2 clear. 0 when the request is taken; 9 before
// the queue is opened (CMD_Init), while the slot runs (a clear is always
// taken) and for a slot number outside 0 to 16.
int CMD_Request(int n, uint32_t request);
// Requests slot n to run with `parameter` as its argument, taken with the
// request: the command that runs does what this request asked. 9 (nothing
// changed, not even the argument) also while a request of the slot with
// another argument waits to start.
int CMD_RequestWith(int n, uint32_t parameter);
// The log budget (base/logs.h) of the thread that made slot n's last
// request, nullptr for none: the lines of the command it runs are charged to
// the budget of whoever asked for it.
const char* CMD_RequestBudget(int n);
// Stores v as slot n's parameter word; a command's own step sets it so. A
// requester gives its argument with CMD_RequestWith.
void CMD_SetResult(int n, uint32_t v);
// Slot n's parameter word (0 for another n).
uint32_t CMD_GetParameter(int n);
// Store the slot's words when they change, then publish them.
void CMD_SetRequested(int n, uint32_t v);
void CMD_SetRunning(int n, uint32_t v);
// Writes both words of a slot without publishing them (the slots that have
// no published cells change them so).
void CMD_SetRawWords(int n, uint32_t requested, uint32_t running);
// The requested word (0, 1 run, 2 clear) and the running word (0 idle,
// 1 running, 2 done, 3 failed) of slot n; 0 for another n.
uint32_t CMD_IsRequested(int n);
int CMD_IsRunning(int n);

// Clears both words of every slot (not published) and takes requests from
// then on: the command manager's start-up.
void CMD_OpenQueue();

// Tests: the queue closed and every slot idle, as in a fresh process.
void commandQueueResetForTest();
