// Book, event and debug logs.
#pragma once

#include <atomic>
#include <cstdint>

enum LogLevel { LVL_INFO, LVL_ERR, LVL_EVENT, LVL_WARN, LVL_DEBUG };

// Rows of the debug-module table, in table order.
enum DebugModuleId {
#define DEBUG_MODULE(Id, name, mask, category) DBG_##Id,
#include "base/debugModules.def"
#undef DEBUG_MODULE
    DEBUG_MODULE_COUNT
};

struct DebugModule {
    char name[16];
    uint32_t mask;
    uint32_t category;
};

extern const DebugModule debugModuleTable[DEBUG_MODULE_COUNT];

// Book and event lines are written only while this is non-zero; the end of
// the system-image defaults sets it.
extern std::atomic<int32_t> logEnabled;
extern std::atomic<uint32_t> debugModuleMask;
extern std::atomic<uint32_t> debugCategoryMask;
extern std::atomic<uint32_t> debugExcludeMask;

void openLogs();
void closeLogs();

// A line to the book log. EVENT lines go to the event log first, then to the
// book log. A newline is added when the text does not end with one.
void bookLog(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A line to the event log only.
void eventLogOnly(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Budgets of book lines that a peer can make again and again with texts
// too different for the logs' repeat count (which folds a run of one
// identical line, before the budget sees it) to fold them: the lines of each
// power change, of a remote command and what it runs, of a link's failed
// connections. The book lines a thread writes within a LogBudgetScope are
// charged to the scope's budget: of each budget, the first kLineBudget lines
// of a window of kBudgetSeconds are written, the others are counted. When the
// window ends (seen by the next line or by the 900 ms debug step, whichever
// comes first) one INFO line "<budget>: <n> lines of the last <s> s not
// written; the last: <text>" gives their count and the last line of that
// kind (one format), whoever wrote it. The event log keeps every line that
// records a change, the operator's record; only the lines that restate what
// the unit already is (LogNoChangeScope) are charged there, to their own
// count of the same budget, with their count line in the event log. A new
// boot (openLogs) starts afresh.
constexpr uint32_t kLineBudget = 10;
constexpr long kBudgetSeconds = 60;

// Charges the book lines of this thread to the budget `name` (a string that
// lives as long as the program, such as a literal) until it ends; nullptr
// charges them to none. Scopes nest: the innermost one counts.
class LogBudgetScope {
public:
    explicit LogBudgetScope(const char* name);
    ~LogBudgetScope();
    LogBudgetScope(const LogBudgetScope&) = delete;
    LogBudgetScope& operator=(const LogBudgetScope&) = delete;

private:
    const char* outer;
};
// The lines a thread writes within a LogNoChangeScope restate what the unit
// already is (ON sent again to a unit that is ON): their event-log copies are
// charged to the budget of the thread's source, so that a peer repeating a
// command that changes nothing cannot fill the event log. Without a budget
// (the unit's own lines) they are written as any line. A scope made with
// false holds the lines that change what such lines restate (STBY after ON
// restated): before the first of them written to a log, the count of what
// every budget holds of that log is written, so that no count line names a
// restated state after the line that changed it.
class LogNoChangeScope {
public:
    explicit LogNoChangeScope(bool noChange = true);
    ~LogNoChangeScope();
    LogNoChangeScope(const LogNoChangeScope&) = delete;
    LogNoChangeScope& operator=(const LogNoChangeScope&) = delete;

private:
    uint8_t outer;
};
// One line as bookLog writes it, its book line charged to the budget `name`.
void budgetLog(const char* name, LogLevel level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The budget this thread's lines are charged to now (nullptr for none): a
// request handed to another thread carries it there.
const char* logBudgetNow();
// Writes the count of every budget window that has ended (the debug step
// calls it).
void logBudgetFlush();
// Writes every count not yet written, ended window or not: each budget's
// held lines and each log's run of identical lines (a daemon that stops
// calls it, so no counted line goes unsaid).
void logsWriteCounts();

// The budgets of the peers' lines; the IPC channel's holds its own lines
// (refusals, errors, failed receives and replies), which any local process
// can make.
constexpr const char* kBudgetRemoteCommands = "remote commands";
constexpr const char* kBudgetLinkErrors = "link connection errors";
constexpr const char* kBudgetIpcRequests = "IPC requests";

#define logInfo(...) bookLog(LVL_INFO, __VA_ARGS__)
#define logErr(...) bookLog(LVL_ERR, __VA_ARGS__)
#define logWarn(...) bookLog(LVL_WARN, __VA_ARGS__)
#define logDebug(...) bookLog(LVL_DEBUG, __VA_ARGS__)
#define logEvent(...) bookLog(LVL_EVENT, __VA_ARGS__)

// Module debug line "[func - row] >> text": written when the gate row passes;
// the name row labels it (they differ only for the I2C semaphore lines).
void debugPrintf(const char* func, int gateRow, int nameRow, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
bool debugGate(int row);
#define DEBUG_PRINT(row, ...) debugPrintf(__func__, (row), (row), __VA_ARGS__)

int restartBookLog();
int restartEventLog();

// Main-loop steps.
void debugControlTick();
void logSizeCheckTick();
// The size checks, one per log (also used by the hourly step).
void checkDebugLogSize();
void checkBookLogSize();
void checkEventLogSize();

// Crash path: writes one INFO line to the book log without waiting long for
// the log lock (a crashing thread may hold it).
void crashLogInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Tests: forget the step timers, so the next tick is a first pass, the run
// of identical lines being counted and the budget windows.
void logsResetForTest();
