// Book, event and debug logs.
//
// Writers and the close/reopen paths (rotation, restart, the debug-control
// file) are serialised by one lock, so no thread writes to a stream that
// another is closing.
//
// Every log and control file is opened without blocking and without
// following a final symbolic link, and used only when it is a regular file:
// a FIFO or a device planted in /dev/shm must not freeze the main loop, nor a
// link make the daemon truncate another file. A log that cannot be opened or
// written is reported once on standard error (the service journal) and in
// another log; a closed book or event log is tried again at its next line,
// once a second at most, so a flood of lines costs no open per line.
#include "base/logs.h"

#include "base/timeBase.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

const DebugModule debugModuleTable[DEBUG_MODULE_COUNT] = {
#define DEBUG_MODULE(Id, name, mask, category) {name, mask, category},
#include "base/debugModules.def"
#undef DEBUG_MODULE
};

std::atomic<int32_t> logEnabled{0};
std::atomic<uint32_t> debugModuleMask{0};
std::atomic<uint32_t> debugCategoryMask{0};
std::atomic<uint32_t> debugExcludeMask{0};

namespace {

constexpr const char* kBookPath = "/mnt/ubi0/log/VRL_Book.log";
constexpr const char* kBookOld = "/mnt/ubi0/log/VRL_Book.log.1";
constexpr const char* kEventPath = "/mnt/ubi0/log/VRL_Event.log";
constexpr const char* kEventOld = "/mnt/ubi0/log/VRL_Event.log.1";
constexpr const char* kDebugPath = "/dev/shm/vrl_debug.log";
constexpr const char* kControlPath = "/dev/shm/.vrl_debug";

constexpr long kRotateSize = 5242880;
constexpr long kDebugDropSize = 52428800;
// A closed book or event log is tried again at most this often.
constexpr int64_t kReopenMs = 1000;
// The book and event logs are rotated at the hourly check, and between two
// checks as soon as they pass their size: their size is looked at after
// every kSizeLookBytes written, so a flood cannot fill the volume in an hour.
constexpr long kSizeLookBytes = 65536;
// A line's prefix and newline, about: "[TaRN_FM] ", the time, "DEBUG: ".
constexpr long kLineFrameBytes = 38;

enum LogId { BOOK, EVENT, DEBUG, LOG_COUNT };

const char* const kLogNames[LOG_COUNT] = {"book log", "event log", "debug log"};
const char* const kLogPaths[LOG_COUNT] = {kBookPath, kEventPath, kDebugPath};
// The previous book and event logs, and what rotation says when it cannot
// make them.
const char* const kOldPaths[2] = {kBookOld, kEventOld};
const char* const kRemoveOldFailed[2] = {"Cannot remove vrl_book.log.1", "Cannot remove vrl_event.log.1"};
const char* const kRenameFailed[2] = {"Cannot rename vrl_book.log", "Cannot rename vrl_event.log"};

// A line for the book or event log held until lines are written at all
// (reports from before the system-image defaults).
struct HeldLine {
    LogId log;
    std::string text;
};

struct LogsState {
    std::mutex lock;
    FILE* bookLog = nullptr;
    FILE* eventLog = nullptr;
    FILE* debugLog = nullptr;
    PeriodicStep debugStep{};
    PeriodicStep sizeStep{};
    // A failure of each log said since it last worked.
    bool troubleSaid[LOG_COUNT] = {};
    // Between openLogs and closeLogs: a closed book or event log is tried
    // again at its next line, at most once every kReopenMs.
    bool wanted = false;
    int64_t lastOpenTry[LOG_COUNT] = {};
    // Bytes written to each log since its size was last looked at.
    long sinceSizeCheck[LOG_COUNT] = {};
    // The one line of a boot about a file that is not a regular file.
    bool specialSaid = false;
    // The streams whose last line did not reach their file whole (a full
    // disk): the next line of each starts on a line of its own.
    FILE* cut[LOG_COUNT] = {};
    std::vector<HeldLine> held;
    // The run of identical lines of the book and event logs (see
    // writeCounted).
    struct Run {
        std::string text;
        LogLevel level = LVL_INFO;
        uint32_t length = 0;  // lines of the run, written or not
        uint32_t unsaid = 0;  // lines counted but not written
        uint32_t others = 0;  // other lines since the run's last line
        time_t since = 0;     // when the count was last written
    } runs[2];
    // The open window of each budget (see LogBudgetScope), with a count of
    // each log: [BOOK] its book lines, [EVENT] its event lines that change
    // nothing (LogNoChangeScope).
    struct Budget {
        int64_t start = 0;          // monotonic ms
        int64_t countFrom[2] = {};  // monotonic ms: the window's start or the last count line
        uint32_t due[2] = {};       // lines written in the window
        uint32_t held[2] = {};      // lines counted, not written
        std::string last[2];        // the last line of the kind of the last held
        std::string lastKind[2];    // that kind
    };
    std::map<std::string, Budget> budgets;
};

LogsState& st()
{
    static LogsState s;
    return s;
}

const char* levelText(LogLevel level)
{
    switch (level) {
    case LVL_INFO: return "INFO";
    case LVL_ERR: return "ERR";
    case LVL_EVENT: return "EVENT";
    case LVL_WARN: return "WARN";
    case LVL_DEBUG: return "DEBUG";
    }
    return "INFO";
}

FILE*& streamOf(LogId log)
{
    return log == BOOK ? st().bookLog : log == EVENT ? st().eventLog : st().debugLog;
}

enum OpenMode { OPEN_APPEND, OPEN_TRUNCATE, OPEN_READ };

// Opens a log or control file: never blocks (O_NONBLOCK: a FIFO or a device
// in its place), never follows a final link, and keeps only a regular file;
// *special tells that something else was found. Close-on-exec, so child
// programs do not inherit it. nullptr with errno set on failure.
FILE* openLogPath(const char* path, OpenMode mode, bool* special)
{
    *special = false;
    std::string p = sysPath(path);
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;
    flags |= mode == OPEN_READ ? O_RDONLY : O_WRONLY | O_CREAT | (mode == OPEN_APPEND ? O_APPEND : 0);
    int fd = ioOpen(path, flags, 0644);
    struct stat sb;
    if (fd < 0) {
        int e = errno;
        *special = lstat(p.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode);
        errno = e;
        return nullptr;
    }
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        *special = true;
        errno = EINVAL;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (mode == OPEN_TRUNCATE && ftruncate(fd, 0) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    FILE* f = fdopen(fd, mode == OPEN_READ ? "r" : mode == OPEN_APPEND ? "a" : "w");
    if (!f) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

void closeLog(FILE** f, const char* message)
{
    if (!*f)
        return;
    fflush(*f);
    fclose(*f);
    *f = nullptr;
    printf("%s\n", message);
}

// Formats the line prefix's local time "%Y/%m/%d-%H:%M:%S-".
void timePrefix(char out[21])
{
    time_t now = clockWallSeconds();
    struct tm tmv;
    localtime_r(&now, &tmv);
    if (strftime(out, 21, "%Y/%m/%d-%H:%M:%S-", &tmv) == 0)
        out[0] = 0;
}

// Writes one line; false with errno set when it did not reach the file.
bool writeLine(FILE* f, LogLevel level, const char* text)
{
    if (!f)
        return true;
    char when[21];
    timePrefix(when);
    size_t n = strlen(text);
    errno = 0;
    FILE** cut = std::find(std::begin(st().cut), std::end(st().cut), f);
    bool wasCut = cut != std::end(st().cut);
    bool ok = fprintf(f, "%s[TaRN_FM] %s%s: %s%s", wasCut ? "\n" : "", when, levelText(level), text,
                      (n && text[n - 1] == '\n') ? "" : "\n") >= 0;
    ok = fflush(f) == 0 && ok;
    if (!ok) {
        int e = errno ? errno : EIO;
        clearerr(f);
        if (!wasCut)
            cut = std::find(std::begin(st().cut), std::end(st().cut), nullptr);
        if (cut != std::end(st().cut))
            *cut = f;
        errno = e;
    } else if (wasCut) {
        *cut = nullptr;
    }
    return ok;
}

// An ERR line for the book or event log from the log code itself: written
// at once while lines are written, else held until they are. Lock held.
void noteLine(LogId log, const std::string& text)
{
    if (!logEnabled.load(std::memory_order_relaxed)) {
        st().held.push_back({log, text});
        return;
    }
    writeLine(streamOf(log), LVL_ERR, text.c_str());
}

// Writes the held lines once lines are written at all. Lock held.
void writeHeldLines()
{
    if (st().held.empty() || !logEnabled.load(std::memory_order_relaxed))
        return;
    for (const HeldLine& h : st().held)
        writeLine(streamOf(h.log), LVL_ERR, h.text.c_str());
    st().held.clear();
}

// Says once, until the log works again, that it could not be opened or
// written: on standard error and in another log (the event log for the book
// log, the book log for the others). Lock held.
void reportTrouble(LogId log, const char* what, int err)
{
    if (st().troubleSaid[log])
        return;
    st().troubleSaid[log] = true;
    char text[256];
    snprintf(text, sizeof text, "Cannot %s the %s %s: %s", what, kLogNames[log], kLogPaths[log], strerror(err));
    fprintf(stderr, "%s%s\n", text, log == DEBUG ? "" : "; tried again at its next line");
    noteLine(log == BOOK ? EVENT : BOOK, text);
}

// A log has been opened or written again: a later failure is said again.
void troubleOver(LogId log)
{
    if (!st().troubleSaid[log])
        return;
    st().troubleSaid[log] = false;
    fprintf(stderr, "The %s %s is written again\n", kLogNames[log], kLogPaths[log]);
}

// One line per boot for a file of the logs that is not a regular file (a
// FIFO, a device, a symbolic link): it is treated as absent. Lock held.
void reportSpecial(const char* path)
{
    if (st().specialSaid)
        return;
    st().specialSaid = true;
    std::string text = std::string(path) + " is not a regular file: it is ignored";
    fprintf(stderr, "%s\n", text.c_str());
    noteLine(BOOK, text);
}

int64_t monoMs()
{
    struct timespec ts = {};
    clockGetTime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Opens the file of one of the three logs (append, or create when that
// fails; the debug log is truncated): the stream, or nullptr with errno set
// and *special telling that something else than a regular file is there.
// Lock held.
FILE* openLogFile(LogId log, bool* special)
{
    st().lastOpenTry[log] = monoMs();
    st().sinceSizeCheck[log] = 0;
    FILE* f = openLogPath(kLogPaths[log], log == DEBUG ? OPEN_TRUNCATE : OPEN_APPEND, special);
    if (!f && !*special && log != DEBUG)
        f = openLogPath(kLogPaths[log], OPEN_TRUNCATE, special);
    return f;
}

// Makes `f` the log's stream and reports a failure to open it. Lock held.
void takeLogFile(LogId log, FILE* f, bool special, int err)
{
    streamOf(log) = f;
    if (f)
        troubleOver(log);
    else if (special)
        reportSpecial(kLogPaths[log]);
    else
        reportTrouble(log, "open", err);
}

void openLog(LogId log)
{
    bool special = false;
    FILE* f = openLogFile(log, &special);
    takeLogFile(log, f, special, errno);
}

void rotate(LogId log);

// Writes a line to one of the logs and reports a failed write. A book or
// event log that is closed while the logs are open (its file could not be
// opened) is tried again first, once a second at most. Lock held.
void writeLog(LogId log, LogLevel level, const char* text)
{
    FILE* f = streamOf(log);
    if (!f && st().wanted && log != DEBUG && monoMs() - st().lastOpenTry[log] >= kReopenMs) {
        openLog(log);
        f = streamOf(log);
    }
    if (!f)
        return;
    if (!writeLine(f, level, text)) {
        reportTrouble(log, "write", errno);
        return;
    }
    troubleOver(log);
    if (log == DEBUG)
        return;
    st().sinceSizeCheck[log] += static_cast<long>(strlen(text)) + kLineFrameBytes;
    if (st().sinceSizeCheck[log] >= kSizeLookBytes) {
        st().sinceSizeCheck[log] = 0;
        rotate(log);
    }
}

long streamSize(FILE* f)
{
    struct stat sb;
    if (!f || fstat(fileno(f), &sb) != 0)
        return -1;
    return static_cast<long>(sb.st_size);
}

// A book or event log over its size becomes the ".1" file, whatever its
// size, and a new one is started: the previous record is kept, however fast
// it grew. Lock held.
void rotate(LogId log)
{
    FILE** f = &streamOf(log);
    long size = streamSize(*f);
    if (size < 0 || size <= kRotateSize)
        return;
    printf("Rotate file_log at %li bytes\n", size);
    fflush(*f);
    fclose(*f);
    *f = nullptr;
    if (ioUnlink(kOldPaths[log]) != 0)
        printf("%s\n", kRemoveOldFailed[log]);
    if (ioRename(kLogPaths[log], kOldPaths[log]) != 0)
        printf("%s\n", kRenameFailed[log]);
    openLog(log);
}

} // namespace

void openLogs()
{
    openlog(nullptr, LOG_PID, LOG_USER);
    std::lock_guard<std::mutex> g(st().lock);
    // A new boot: every failure is said once again.
    for (bool& said : st().troubleSaid)
        said = false;
    st().specialSaid = false;
    st().held.clear();
    for (LogsState::Run& r : st().runs)
        r = LogsState::Run{};
    st().budgets.clear();
    st().wanted = true;
    openLog(BOOK);
    openLog(EVENT);
    openLog(DEBUG);
}

void closeLogs()
{
    closelog();
    std::lock_guard<std::mutex> g(st().lock);
    st().wanted = false;
    closeLog(&st().bookLog, "close BookLog");
    closeLog(&st().eventLog, "close EventLog");
    closeLog(&st().debugLog, "close file_log");
}

namespace {

enum { TO_BOOK = 1, TO_EVENT = 2 };

// The budget of this thread's book lines (see LogBudgetScope).
thread_local const char* tBudget = nullptr;
// Whether this thread's lines restate what the unit already is, or change
// it (see LogNoChangeScope).
enum StateLines : uint8_t { STATE_LINES_ANY, STATE_LINES_RESTATED, STATE_LINES_CHANGED };
thread_local StateLines tStateLines = STATE_LINES_ANY;

// The kind of a line: its format, or its text when the format holds
// nothing but conversions ("%s").
std::string kindOf(const char* fmt, const char* text)
{
    for (const char* p = fmt; *p; p++) {
        if (*p == '%' && p[1] != '%') {
            while (p[1] && !strchr("diouxXeEfFgGaAcspn", p[1]))
                p++;
            if (!*++p)
                break;
        } else if (!isspace(static_cast<unsigned char>(*p))) {
            return fmt;
        }
    }
    return text;
}

// A line of a log: the budgets whose last held line is of its kind take it
// as their last, whoever wrote it. Lock held.
void renewLasts(LogId log, const std::string& kind, const char* text)
{
    for (auto& [name, b] : st().budgets)
        if (b.held[log] > 0 && b.lastKind[log] == kind)
            b.last[log] = text;
}

// Whether a budgeted line of this thread is written to `log`: always
// without a budget, else while its window has room; a line not written is
// counted. Lock held.
bool lineDue(LogId log, const std::string& kind, const char* text, int64_t now)
{
    if (!tBudget)
        return true;
    auto [it, fresh] = st().budgets.try_emplace(tBudget);
    LogsState::Budget& b = it->second;
    if (fresh)
        b.start = b.countFrom[BOOK] = b.countFrom[EVENT] = now;
    if (b.due[log] < kLineBudget) {
        b.due[log]++;
        return true;
    }
    b.held[log]++;
    b.last[log] = text;
    b.lastKind[log] = kind;
    return false;
}

// A peer that makes the same line again and again (empty connections,
// refused requests) must not roll the log over and erase its history: of a
// run of identical lines the first kRunWritten are written, the others are
// counted, and the count is written when the run ends or, while it goes on,
// every kRunSummarySeconds. Once a run is counted, a few other lines between
// two of its lines (kRunGap at most) are written and do not end it.
constexpr uint32_t kRunWritten = 5;
constexpr uint32_t kRunGap = 4;
constexpr time_t kRunSummarySeconds = 60;

// Writes the count of a run's lines not written. Lock held.
void sayRun(LogId log, time_t now)
{
    LogsState::Run& r = st().runs[log];
    if (r.unsaid == 0)
        return;
    std::string line = r.text;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    char text[1100];
    snprintf(text, sizeof text, "message repeated %u times: %s", r.unsaid, line.c_str());
    writeLog(log, r.level, text);
    r.unsaid = 0;
    r.since = now;
}

void sayHeldCounts(LogId log, int64_t now);

// Writes a line to the book or event log, or counts it when it repeats the
// run before it; a line the run would write is then still held to its
// budget when `budgeted`. `kind` is nullptr for the logs' own count lines.
// A line that records a change (`change`) and is written comes after the
// count of every budget's held lines of that log: a count line names the
// last line it held, and that line must not read as the state in force
// once a change has been logged after it. Lock held.
void writeCounted(LogId log, LogLevel level, const char* text, const std::string* kind, bool budgeted,
                  bool change = false)
{
    if (kind)
        renewLasts(log, *kind, text);
    LogsState::Run& r = st().runs[log];
    time_t now = clockWallSeconds();
    if (r.length > 0 && r.level == level && r.text == text) {
        r.others = 0;
        if (++r.length > kRunWritten) {
            r.unsaid++;
            if (now - r.since >= kRunSummarySeconds)
                sayRun(log, now);
            return;
        }
    } else if (r.length >= kRunWritten && ++r.others <= kRunGap) {
        // Another line within a run that is already counted.
    } else {
        sayRun(log, now);
        r.text = text;
        r.level = level;
        r.length = 1;
        r.others = 0;
        r.since = now;
    }
    int64_t nowMs = monoMs();
    if (budgeted && kind && !lineDue(log, *kind, text, nowMs))
        return;
    if (change)
        sayHeldCounts(log, nowMs);
    writeLog(log, level, text);
}

// Writes the count line of the lines a budget holds for `log`, if any, and
// starts its count afresh (the window goes on). Lock held.
void sayBudget(const std::string& name, LogsState::Budget& b, LogId log, int64_t now)
{
    if (b.held[log] == 0)
        return;
    std::string last = b.last[log];
    while (!last.empty() && last.back() == '\n')
        last.pop_back();
    char text[1200];
    snprintf(text, sizeof text, "%s: %u lines of the last %ld s not written; the last: %s", name.c_str(), b.held[log],
             static_cast<long>((now - b.countFrom[log]) / 1000), last.c_str());
    b.held[log] = 0;
    b.last[log].clear();
    b.lastKind[log].clear();
    b.countFrom[log] = now;
    writeCounted(log, LVL_INFO, text, nullptr, false);
}

void sayHeldCounts(LogId log, int64_t now)
{
    for (auto& [name, b] : st().budgets)
        sayBudget(name, b, log, now);
}

// Writes the count of each budget window that has ended and closes it.
// Lock held.
void endBudgetWindows(int64_t now)
{
    for (auto it = st().budgets.begin(); it != st().budgets.end();) {
        if (now - it->second.start < kBudgetSeconds * 1000) {
            ++it;
            continue;
        }
        for (LogId log : {BOOK, EVENT})
            sayBudget(it->first, it->second, log, now);
        it = st().budgets.erase(it);
    }
}

// Writes one formatted line to the logs named by `where`, event log first;
// the book line as its budget allows.
void vlogLine(int where, LogLevel level, const char* fmt, va_list ap)
{
    if (!logEnabled.load(std::memory_order_relaxed))
        return;
    char text[1024];
    vsnprintf(text, sizeof text, fmt, ap);
    std::string kind = kindOf(fmt, text);
    int64_t now = monoMs();
    bool restated = tStateLines == STATE_LINES_RESTATED;
    bool change = tStateLines == STATE_LINES_CHANGED;
    std::lock_guard<std::mutex> g(st().lock);
    writeHeldLines();
    endBudgetWindows(now);
    if (where & TO_EVENT)
        writeCounted(EVENT, level, text, &kind, restated, change);
    if (where & TO_BOOK)
        writeCounted(BOOK, level, text, &kind, true, change);
}

} // namespace

void bookLog(LogLevel level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlogLine(level == LVL_EVENT ? TO_BOOK | TO_EVENT : TO_BOOK, level, fmt, ap);
    va_end(ap);
}

void eventLogOnly(LogLevel level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlogLine(TO_EVENT, level, fmt, ap);
    va_end(ap);
}

void crashLogInfo(const char* fmt, ...)
{
    if (!logEnabled.load(std::memory_order_relaxed))
        return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The crashing thread may hold the lock itself: wait about 200 ms at
    // most, then give the line up rather than hang the handler; once a wait
    // has failed, the later lines of the same crash do not wait again.
    static std::atomic<bool> lockLost{false};
    for (int i = 0; i < (lockLost.load() ? 1 : 200); i++) {
        if (st().lock.try_lock()) {
            writeLine(st().bookLog, LVL_INFO, text);
            st().lock.unlock();
            return;
        }
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    lockLost = true;
}

bool debugGate(int row)
{
    if (row < 0 || row >= DEBUG_MODULE_COUNT)
        return false;
    const DebugModule& m = debugModuleTable[row];
    return (debugModuleMask.load(std::memory_order_relaxed) & m.mask) != 0 ||
           ((debugCategoryMask.load(std::memory_order_relaxed) & m.category) != 0 &&
            (debugExcludeMask.load(std::memory_order_relaxed) & m.mask) == 0);
}

void debugPrintf(const char* func, int gateRow, int nameRow, const char* fmt, ...)
{
    if (!debugGate(gateRow) || nameRow < 0 || nameRow >= DEBUG_MODULE_COUNT)
        return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(st().lock);
    FILE* f = st().debugLog;
    if (!f)
        return;
    errno = 0;
    bool ok = fprintf(f, "[%s - %s] >> %s", func, debugModuleTable[nameRow].name, text) >= 0;
    ok = fflush(f) == 0 && ok;
    if (ok) {
        troubleOver(DEBUG);
    } else {
        int e = errno ? errno : EIO;
        clearerr(f);
        reportTrouble(DEBUG, "write", e);
    }
}

namespace {

// Removes the log's file and starts a new one whose first line is
// `firstLine`, all under the lock: no other thread's line is lost between
// the old file and the new one, or written before the first line. The count
// of a run of the erased lines goes with them. An erase that can neither
// remove the file nor open a new one (its folder made a link out) keeps the
// log it had: the unit's record goes on in it.
int restartLog(LogId log, const char* firstLine)
{
    std::lock_guard<std::mutex> g(st().lock);
    FILE** f = &streamOf(log);
    if (*f)
        fflush(*f);
    int removed = ioUnlink(kLogPaths[log]) == 0 ? 1 : 0;
    bool special = false;
    FILE* fresh = openLogFile(log, &special);
    int err = errno;
    if (!fresh && !removed && *f)
        return 0;
    if (*f)
        fclose(*f);
    takeLogFile(log, fresh, special, err);
    st().runs[log] = LogsState::Run{};
    if (logEnabled.load(std::memory_order_relaxed))
        writeCounted(log, LVL_INFO, firstLine, nullptr, false);
    return removed;
}

} // namespace

int restartBookLog()
{
    return restartLog(BOOK, "STARTED BOOK LOG");
}

int restartEventLog()
{
    return restartLog(EVENT, "STARTED EVENT LOG");
}

void checkDebugLogSize()
{
    std::lock_guard<std::mutex> g(st().lock);
    long size = streamSize(st().debugLog);
    if (size < 0 || size <= kDebugDropSize)
        return;
    printf("Rotate file_log at %li bytes\n", size);
    fclose(st().debugLog);
    st().debugLog = nullptr;
    if (ioUnlink(kDebugPath) != 0)
        printf("Cannot remove vrl_debug.log\n");
}

void checkBookLogSize()
{
    std::lock_guard<std::mutex> g(st().lock);
    rotate(BOOK);
}

void checkEventLogSize()
{
    std::lock_guard<std::mutex> g(st().lock);
    rotate(EVENT);
}

void debugControlTick()
{
    PeriodicStep* step = &st().debugStep;
    if (!periodicStepDue(step, 900000, true))
        return;
    logBudgetFlush();
    // The control file counts as present only when it is a readable
    // regular file.
    bool special = false;
    FILE* control = openLogPath(kControlPath, OPEN_READ, &special);
    if (control) {
        char line[64];
        if (fgets(line, sizeof line, control)) {
            unsigned long mask;
            if (sscanf(line, "%lx", &mask) == 1)
                debugModuleMask.store(static_cast<uint32_t>(mask));
        }
        fclose(control);
        {
            std::lock_guard<std::mutex> g(st().lock);
            writeHeldLines();
            if (!st().debugLog)
                openLog(DEBUG);
            if (st().debugLog)
                fflush(st().debugLog);
        }
        checkDebugLogSize();
    } else {
        std::lock_guard<std::mutex> g(st().lock);
        writeHeldLines();
        if (special)
            reportSpecial(kControlPath);
        closeLog(&st().debugLog, "close file_log");
    }
    periodicStepDone(step);
}

void logSizeCheckTick()
{
    PeriodicStep* step = &st().sizeStep;
    if (!step->started) {
        clockGetTime(CLOCK_MONOTONIC_RAW, &step->stamp);
        step->started = 1;
    }
    struct timespec now = getMonoTimeNow();
    long secs = static_cast<long>(now.tv_sec - step->stamp.tv_sec);
    if (secs < 0)
        secs = -secs;
    if (secs < 3600 && step->ranOnce)
        return;
    step->ranOnce = 1;
    {
        // A book or event log that could not be opened is tried again.
        std::lock_guard<std::mutex> g(st().lock);
        writeHeldLines();
        for (LogId log : {BOOK, EVENT})
            if (!streamOf(log))
                openLog(log);
    }
    if (access(sysPath(kDebugPath).c_str(), R_OK) == 0)
        checkDebugLogSize();
    if (access(sysPath(kBookPath).c_str(), R_OK) == 0)
        checkBookLogSize();
    if (access(sysPath(kEventPath).c_str(), R_OK) == 0)
        checkEventLogSize();
    periodicStepDone(step);
}

void logsResetForTest()
{
    st().debugStep = PeriodicStep{};
    st().sizeStep = PeriodicStep{};
    for (LogsState::Run& r : st().runs)
        r = LogsState::Run{};
    std::lock_guard<std::mutex> g(st().lock);
    st().budgets.clear();
}

LogBudgetScope::LogBudgetScope(const char* name) : outer(tBudget)
{
    tBudget = name;
}

LogBudgetScope::~LogBudgetScope()
{
    tBudget = outer;
}

LogNoChangeScope::LogNoChangeScope(bool noChange) : outer(tStateLines)
{
    tStateLines = noChange ? STATE_LINES_RESTATED : STATE_LINES_CHANGED;
}

LogNoChangeScope::~LogNoChangeScope()
{
    tStateLines = static_cast<StateLines>(outer);
}

void budgetLog(const char* name, LogLevel level, const char* fmt, ...)
{
    LogBudgetScope budget(name);
    va_list ap;
    va_start(ap, fmt);
    vlogLine(level == LVL_EVENT ? TO_BOOK | TO_EVENT : TO_BOOK, level, fmt, ap);
    va_end(ap);
}

const char* logBudgetNow()
{
    return tBudget;
}

void logsWriteCounts()
{
    if (!logEnabled.load(std::memory_order_relaxed))
        return;
    int64_t now = monoMs();
    std::lock_guard<std::mutex> g(st().lock);
    writeHeldLines();
    for (LogId log : {BOOK, EVENT}) {
        sayHeldCounts(log, now);
        sayRun(log, clockWallSeconds());
    }
    st().budgets.clear();
}

void logBudgetFlush()
{
    if (!logEnabled.load(std::memory_order_relaxed))
        return;
    int64_t now = monoMs();
    std::lock_guard<std::mutex> g(st().lock);
    endBudgetWindows(now);
}
