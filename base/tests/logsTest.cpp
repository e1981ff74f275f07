#include "base/logs.h"
#include "base/timeBase.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "sim/board.h"
#include "testing/sandboxTest.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class Logs : public SandboxTest {
protected:
    Logs() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        logEnabled = 0;
        timeThread();
    }
    void writeFile(const char* absPath, const std::string& text)
    {
        std::ofstream(sysPath(absPath)) << text;
    }
    void growFile(const char* absPath, off_t size) { ASSERT_EQ(truncate(sysPath(absPath).c_str(), size), 0); }
    bool exists(const char* absPath) { return access(sysPath(absPath).c_str(), F_OK) == 0; }
    // One pass of the 900 ms debug step after the period.
    void nextDebugTick()
    {
        clockAdvanceUs(900000);
        timeThread();
        debugControlTick();
    }
};

TEST_F(Logs, GateFormatAndEventOrder)
{
    logInfo("dropped before the gate opens");
    logEnabled = 1;
    logInfo("value %d", 42);
    logEvent("Alarm %s", "ON");
    logErr("line with its own newline\n");
    eventLogOnly(LVL_INFO, "event only");

    std::string book = readSandboxFile("/mnt/ubi0/log/VRL_Book.log");
    std::string event = readSandboxFile("/mnt/ubi0/log/VRL_Event.log");
    EXPECT_EQ(book.find("dropped"), std::string::npos);
    std::regex bookRe("\\[TaRN_FM\\] \\d{4}/\\d\\d/\\d\\d-\\d\\d:\\d\\d:\\d\\d-INFO: value 42\n"
                      "\\[TaRN_FM\\] [0-9/:-]{20}EVENT: Alarm ON\n"
                      "\\[TaRN_FM\\] [0-9/:-]{20}ERR: line with its own newline\n");
    EXPECT_TRUE(std::regex_match(book, bookRe)) << book;
    std::regex eventRe("\\[TaRN_FM\\] [0-9/:-]{20}EVENT: Alarm ON\n\\[TaRN_FM\\] [0-9/:-]{20}INFO: event only\n");
    EXPECT_TRUE(std::regex_match(event, eventRe)) << event;
}

TEST_F(Logs, DebugControlFileSwitchesModuleLines)
{
    debugControlTick(); // first pass: no control file, the debug log closes
    DEBUG_PRINT(DBG_I2C, "not yet\n");
    writeFile("/dev/shm/.vrl_debug", "800\n");
    nextDebugTick();
    EXPECT_EQ(debugModuleMask.load(), 0x800u);
    DEBUG_PRINT(DBG_I2C, "bus %d\n", 1);
    DEBUG_PRINT(DBG_FPGA, "other module\n");
    // The I2C semaphore lines are gated by SEM_I2C and labelled SEM.
    debugPrintf("sem_sys_wait", DBG_SEM_I2C, DBG_SEM, "WAITLOCK I2C --- 0x%X\n", 0x51);
    EXPECT_EQ(readSandboxFile("/dev/shm/vrl_debug.log"), "[TestBody - I2C] >> bus 1\n");

    writeFile("/dev/shm/.vrl_debug", "8000000\n");
    nextDebugTick();
    debugPrintf("sem_sys_wait", DBG_SEM_I2C, DBG_SEM, "WAITLOCK I2C --- 0x%X\n", 0x51);
    EXPECT_NE(readSandboxFile("/dev/shm/vrl_debug.log").find("[sem_sys_wait - SEM] >> WAITLOCK I2C --- 0x51\n"),
              std::string::npos);

    writeFile("/dev/shm/.vrl_debug", "garbage\n"); // unparsable: mask kept
    nextDebugTick();
    EXPECT_EQ(debugModuleMask.load(), 0x8000000u);

    unlink(sysPath("/dev/shm/.vrl_debug").c_str());
    nextDebugTick();
    std::string before = readSandboxFile("/dev/shm/vrl_debug.log");
    debugPrintf("sem_sys_wait", DBG_SEM_I2C, DBG_SEM, "after removal\n");
    EXPECT_EQ(readSandboxFile("/dev/shm/vrl_debug.log"), before);
    EXPECT_EQ(debugModuleMask.load(), 0x8000000u); // the mask keeps its last value
}

// Every row of the debug-module table: its name (the label of its lines), its
// bit of the control file's mask and its category; each row's bit alone
// switches its lines on.
TEST_F(Logs, DebugModuleTableRows)
{
    struct Row {
        int id;
        const char* name;
        uint32_t mask;
        uint32_t category;
    } rows[] = {
        {DBG_AD7476, "AD7476", 0x1, 0x1},
        {DBG_GE_PSU, "GE_PSU", 0x2, 0x2},
        {DBG_CAT9534, "CAT9534", 0x4, 0x2},
        {DBG_INPUT, "INPUT", 0x1000, 0x800},
        {DBG_DAC8534, "DAC8534", 0x10, 0x1},
        {DBG_DWLFPGA, "DwlFPGA", 0x20, 0x80},
        {DBG_M34D64, "M34D64", 0x40, 0x2},
        {DBG_FPGA, "FPGA", 0x80, 0x1},
        {DBG_GPS, "GPS", 0x100, 0x2},
        {DBG_LED_TLS, "LED_TLS", 0x200, 0x100},
        {DBG_M24LC512, "M24LC512", 0x400, 0x2},
        {DBG_I2C, "I2C", 0x800, 0x2},
        {DBG_M41T94, "M41T94", 0x8, 0x1},
        {DBG_TEMPERATURE, "TEMPERATURE", 0x2000, 0x8},
        {DBG_OTA, "OTA", 0x8000, 0x1},
        {DBG_RDS, "RDS", 0x4000, 0x40},
        {DBG_UECP, "UECP", 0x10000, 0x40},
        {DBG_AD9789, "AD9789", 0x20000, 0x1},
        {DBG_FAN_SYSTEM, "FAN_SYSTEM", 0x2000000, 0x8},
        {DBG_POWER_MNG, "POWER_MNG", 0x40000, 0x8},
        {DBG_POWER_OFFSET, "POWER_OFFSET", 0x200000, 0x8},
        {DBG_GSM, "GSM", 0x80000, 0x2},
        {DBG_SEM, "SEM", 0x100000, 0x400},
        {DBG_SEM_SPI, "SEM_SPI", 0x4000000, 0x400},
        {DBG_SEM_I2C, "SEM_I2C", 0x8000000, 0x400},
        {DBG_SPI_CORE, "SPI_CORE", 0x400000, 0x1},
        {DBG_COMTAB, "COMTAB", 0x800000, 0x4},
        {DBG_LB_XML, "LB_XML", 0x1000000, 0x10},
        {DBG_ALARMS, "ALARMS", 0x10000000, 0x1000},
    };
    ASSERT_EQ(std::size(rows), static_cast<size_t>(DEBUG_MODULE_COUNT));
    debugControlTick(); // first pass: no control file yet
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row& r = rows[i];
        const DebugModule& m = debugModuleTable[i];
        EXPECT_EQ(r.id, static_cast<int>(i)) << r.name;
        EXPECT_STREQ(m.name, r.name) << "row " << i;
        EXPECT_EQ(m.mask, r.mask) << r.name;
        EXPECT_EQ(m.category, r.category) << r.name;
        char mask[16];
        snprintf(mask, sizeof mask, "%x\n", r.mask);
        writeFile("/dev/shm/.vrl_debug", mask);
        nextDebugTick();
        std::string before = readSandboxFile("/dev/shm/vrl_debug.log");
        for (size_t j = 0; j < std::size(rows); j++)
            DEBUG_PRINT(rows[j].id, "row %zu\n", j);
        EXPECT_EQ(readSandboxFile("/dev/shm/vrl_debug.log").substr(before.size()),
                  std::string("[TestBody - ") + r.name + "] >> row " + std::to_string(i) + "\n");
    }
}

// A flood of one line (a peer's empty connections, refused requests) is
// counted, so it cannot roll the log over; a short repeat, or lines that
// alternate, are written whole. A few lines of the unit's own within the
// flood do not end its run; five do.
TEST_F(Logs, ARunOfTheSameLineIsCountedAndItsCountWritten)
{
    logEnabled = 1;
    for (int i = 0; i < 4; i++)
        logInfo("short repeat");
    for (int i = 0; i < 8; i++)
        logInfo(i % 2 ? "one" : "other");
    for (int i = 0; i < 1000; i++) {
        logErr("TCP Error receiving command: Timeout");
        // A few lines of the unit's own within the run do not end it.
        if (i == 500)
            logEvent("Alarm ON");
    }
    // Five other lines end the run.
    for (int i = 0; i < 5; i++)
        logInfo("another line %d", i);
    std::string book = readSandboxFile("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_EQ(count(book, "INFO: short repeat\n"), 4u);
    EXPECT_EQ(count(book, "INFO: one\n"), 4u);
    EXPECT_EQ(count(book, "ERR: TCP Error receiving command: Timeout\n"), 5u);
    EXPECT_EQ(count(book, "ERR: message repeated 995 times: TCP Error receiving command: Timeout\n"), 1u) << book;
    EXPECT_EQ(count(book, "\n"), 4u + 8u + 5u + 1u + 5u + 1u) << book;

    // A run that goes on has its count written every minute; the same line
    // of another level ends it.
    for (int i = 0; i < 10; i++)
        logEvent("Alarm OFF\n");
    clockAdvanceUs(61000000);
    logEvent("Alarm OFF\n");
    logInfo("Alarm OFF\n");
    book = readSandboxFile("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_EQ(count(book, "EVENT: message repeated 6 times: Alarm OFF\n"), 1u) << book;
    EXPECT_EQ(count(book, "INFO: Alarm OFF\n"), 1u);
    EXPECT_EQ(count(readSandboxFile("/mnt/ubi0/log/VRL_Event.log"), "EVENT: message repeated 6 times: Alarm OFF\n"),
              1u);
}

// Lines a peer can make again and again with differing texts: of each
// budget the first lines of a window are written, and when the window ends
// (at the debug step, or at the budget's next line, whichever comes first)
// one line gives the count of the others and the last of them. The event
// log keeps every line; lines without a budget, and another budget's, are
// never held back.
TEST_F(Logs, ABudgetWritesTheFirstLinesOfItsWindowThenTheCountAndTheLast)
{
    logEnabled = 1;
    debugControlTick(); // the step's first pass, before the window starts
    const char* const book = "/mnt/ubi0/log/VRL_Book.log";
    for (int i = 0; i < 13; i++) {
        budgetLog("DriverPower", LVL_INFO, "DriverPower: %d.0 dB", 23 + i);
        eventLogOnly(LVL_INFO, "DriverPower: %d.0 dB", 23 + i);
        logInfo("operator line %d", i);
    }
    std::string text = readSandboxFile(book);
    EXPECT_EQ(count(text, "INFO: DriverPower: "), kLineBudget) << text;
    EXPECT_EQ(count(text, "INFO: DriverPower: 32.0 dB\n"), 1u);
    EXPECT_EQ(count(text, "INFO: operator line "), 13u);
    std::string event = readSandboxFile("/mnt/ubi0/log/VRL_Event.log");
    EXPECT_EQ(count(event, "INFO: DriverPower: "), 13u) << event;
    EXPECT_EQ(count(event, "INFO: DriverPower: 35.0 dB\n"), 1u);

    // The window ends 60 s after its first line, said by the debug step
    // with no further line of its kind.
    clockAdvanceUs(58500000);
    nextDebugTick();
    EXPECT_EQ(count(readSandboxFile(book), "not written"), 0u) << "the window ended early";
    nextDebugTick();
    text = readSandboxFile(book);
    EXPECT_EQ(count(text, "INFO: DriverPower: 3 lines of the last 60 s not written; the last: DriverPower: 35.0 dB\n"),
              1u)
        << text;
    nextDebugTick();
    EXPECT_EQ(readSandboxFile(book), text) << "the count is written once";

    // A new window; ended by the budget's own next line, which is written
    // after the count; the other budget in the same thread keeps its own.
    for (int i = 0; i < 12; i++)
        budgetLog("DriverPower", LVL_INFO, "DriverPower: %d.5 dB", 20 + i);
    for (int i = 0; i < 12; i++)
        budgetLog("OVERPOWER", LVL_INFO, "OVERPOWER: %d", i);
    clockAdvanceUs(60000000);
    budgetLog("DriverPower", LVL_INFO, "DriverPower: 40.0 dB");
    text = readSandboxFile(book);
    size_t counted =
        text.find("INFO: DriverPower: 2 lines of the last 60 s not written; the last: DriverPower: 31.5 dB\n");
    ASSERT_NE(counted, std::string::npos) << text;
    EXPECT_GT(text.find("INFO: DriverPower: 40.0 dB\n"), counted);
    EXPECT_EQ(count(text, "INFO: OVERPOWER: 2 lines of the last 60 s not written; the last: OVERPOWER: 11\n"), 1u)
        << text;
}

// The lines of a peer's request are charged to its source's budget in the
// thread that serves it, what it runs and logs included, EVENT lines too
// (their event-log copy stays); a line of the request's own kind keeps its
// own budget; another thread's lines at the same time are not charged.
TEST_F(Logs, AScopeChargesItsThreadsLinesToItsSource)
{
    logEnabled = 1;
    std::thread unit([&] {
        for (int i = 0; i < 30; i++)
            logInfo("unit line %d", i);
    });
    for (int i = 0; i < 15; i++) {
        LogBudgetScope remote(kBudgetRemoteCommands);
        EXPECT_EQ(logBudgetNow(), kBudgetRemoteCommands);
        logInfo("Lockout reset from external LTX %d", i);
        logEvent("TX Management Mode -> %s", i % 2 ? "LOCAL" : "REMOTE");
        budgetLog("DriverPower", LVL_INFO, "DriverPower: %d.0 dB", i);
        {
            LogBudgetScope none(nullptr);
            logInfo("not charged %d", i);
        }
    }
    unit.join();
    EXPECT_EQ(logBudgetNow(), nullptr);
    logInfo("after the scope");
    std::string text = readSandboxFile("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_EQ(count(text, "from external LTX") + count(text, "EVENT: TX Management Mode"), kLineBudget) << text;
    EXPECT_EQ(count(text, "INFO: DriverPower: "), kLineBudget);
    EXPECT_EQ(count(text, "INFO: unit line "), 30u);
    EXPECT_EQ(count(text, "INFO: not charged "), 15u);
    EXPECT_EQ(count(text, "INFO: after the scope\n"), 1u);
    EXPECT_EQ(count(readSandboxFile("/mnt/ubi0/log/VRL_Event.log"), "EVENT: TX Management Mode -> "), 15u);
    clockAdvanceUs(61000000);
    logBudgetFlush();
    EXPECT_EQ(count(readSandboxFile("/mnt/ubi0/log/VRL_Book.log"),
                    "INFO: remote commands: 20 lines of the last 61 s not written; the last: TX Management Mode -> "
                    "REMOTE\n"),
              1u)
        << readSandboxFile("/mnt/ubi0/log/VRL_Book.log");
}

// The count line names the last line of the kind (one format) of the last
// one held, whoever wrote it: the unit's own line after a peer's flood is
// what is in force; a line of another kind, or a format of nothing but "%s",
// does not stand for it.
TEST_F(Logs, TheCountLineNamesTheLastLineOfItsKindWhoeverWroteIt)
{
    logEnabled = 1;
    for (int i = 0; i < 14; i++) {
        LogBudgetScope remote(kBudgetRemoteCommands);
        logInfo("InputSwitchMode: %s", i % 2 ? "Manual" : "Auto");
    }
    logInfo("InputSwitchMode: %s", "AutoPref"); // the unit's own step
    logInfo("%s", "InputSwitchMode: Manual");    // no kind of its own
    logInfo("Other: %d", 1);
    clockAdvanceUs(61000000);
    logBudgetFlush();
    std::string text = readSandboxFile("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_EQ(count(text, "INFO: remote commands: 4 lines of the last 61 s not written; the last: InputSwitchMode: "
                          "AutoPref\n"),
              1u)
        << text;
}

// Lines that restate what the unit already is: their event-log copies are
// charged to their source's budget, the first of a window written and a
// count with the last in the event log when it ends; the same lines without
// a source, and a peer's lines that record a change, are all written.
TEST_F(Logs, LinesThatChangeNothingAreBoundedByTheirSourceInTheEventLog)
{
    logEnabled = 1;
    const char* const event = "/mnt/ubi0/log/VRL_Event.log";
    for (int i = 0; i < 40; i++) {
        LogBudgetScope remote(kBudgetRemoteCommands);
        {
            LogNoChangeScope same;
            eventLogOnly(LVL_INFO, "ON command sent to all units\n");
            logEvent("TX Status -> ON\n");
        }
        logEvent("TX Management Mode -> %s", i % 2 ? "LOCAL" : "REMOTE");
    }
    for (int i = 0; i < 20; i++) {
        LogNoChangeScope same;
        logEvent(i % 2 ? "TX Status -> ON\n" : "ON command sent to all units\n");
    }
    std::string text = readSandboxFile(event);
    EXPECT_EQ(count(text, ": ON command sent to all units\n") + count(text, "EVENT: TX Status -> ON\n"),
              size_t(kLineBudget) + 20)
        << text;
    EXPECT_EQ(count(text, "EVENT: TX Management Mode -> "), 40u);
    clockAdvanceUs(61000000);
    logBudgetFlush();
    text = readSandboxFile(event);
    EXPECT_EQ(count(text, "INFO: remote commands: 70 lines of the last 61 s not written; the last: TX Status -> ON\n"),
              1u)
        << text;
    EXPECT_EQ(count(readSandboxFile("/mnt/ubi0/log/VRL_Book.log"), "INFO: remote commands: "), 1u);
}

// A restated state's lines held by a peer's budget, then the line that
// changes that state: the count of what was held comes first, in each log,
// so no count line names the restated state after the change; what is held
// after the change is counted on its own.
TEST_F(Logs, AChangeOfARestatedStateComesAfterTheCountOfWhatWasHeld)
{
    logEnabled = 1;
    for (int i = 0; i < 30; i++) {
        LogBudgetScope remote(kBudgetRemoteCommands);
        LogNoChangeScope same;
        eventLogOnly(LVL_INFO, "ON command sent to all units\n");
        logEvent("TX Status -> ON\n");
        logInfo("ON command %d", i);
    }
    clockAdvanceUs(20000000);
    {
        LogNoChangeScope change(false);
        logEvent("TX Status -> STBY \n");
    }
    for (int i = 0; i < 3; i++) {
        LogBudgetScope remote(kBudgetRemoteCommands);
        logInfo("STBY command %d", i);
    }
    clockAdvanceUs(41000000);
    logBudgetFlush();
    struct Case {
        const char* log;
        const char* held;  // the count line of the lines held before the change
        const char* after; // the count of those held after it, or nullptr
    } cases[] = {
        {"/mnt/ubi0/log/VRL_Event.log",
         "INFO: remote commands: 50 lines of the last 20 s not written; the last: TX Status -> ON\n", nullptr},
        {"/mnt/ubi0/log/VRL_Book.log",
         "INFO: remote commands: 50 lines of the last 20 s not written; the last: ON command 29\n",
         "INFO: remote commands: 3 lines of the last 41 s not written; the last: STBY command 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        std::string text = readSandboxFile(c.log);
        size_t held = text.find(c.held), change = text.find("EVENT: TX Status -> STBY \n");
        ASSERT_NE(held, std::string::npos) << text;
        ASSERT_NE(change, std::string::npos) << text;
        EXPECT_LT(held, change);
        EXPECT_EQ(count(text, "lines of the last"), c.after ? 2u : 1u) << text;
        if (c.after) {
            EXPECT_GT(text.find(c.after), change) << text;
        }
    }
}

// A daemon that stops writes every count it holds at once: each budget's,
// its window open, and each log's run of identical lines.
TEST_F(Logs, EveryCountHeldIsWrittenAtTheStop)
{
    logEnabled = 1;
    for (int i = 0; i < 20; i++)
        budgetLog("factory", LVL_INFO, "Header saved to EEPROM %d", i);
    for (int i = 0; i < 8; i++)
        logErr("TCP Error receiving command: Timeout");
    clockAdvanceUs(8000000);
    logsWriteCounts();
    std::string text = readSandboxFile("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_EQ(count(text, "INFO: factory: 10 lines of the last 8 s not written; the last: Header saved to EEPROM 19\n"),
              1u)
        << text;
    EXPECT_EQ(count(text, "ERR: message repeated 3 times: TCP Error receiving command: Timeout\n"), 1u) << text;
    logsWriteCounts();
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/log/VRL_Book.log"), text) << "each count is written once";
}

// A log over its size becomes the ".1" file, however far over it is, and
// replaces the one before; a new log is started.
TEST_F(Logs, RotationKeepsThePreviousLog)
{
    logEnabled = 1;
    logSizeCheckTick(); // first pass runs at once; logs are small
    EXPECT_FALSE(exists("/mnt/ubi0/log/VRL_Book.log.1"));

    writeFile("/mnt/ubi0/log/VRL_Event.log.1", "older record\n");
    growFile("/mnt/ubi0/log/VRL_Book.log", 5242881);
    growFile("/mnt/ubi0/log/VRL_Event.log", 20971521);
    checkBookLogSize();
    checkEventLogSize();
    struct stat sb;
    ASSERT_EQ(stat(sysPath("/mnt/ubi0/log/VRL_Book.log.1").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 5242881);
    ASSERT_EQ(stat(sysPath("/mnt/ubi0/log/VRL_Event.log.1").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 20971521);
    logEvent("after rotation");
    std::string book = readSandboxFile("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_NE(book.find("EVENT: after rotation"), std::string::npos);
    EXPECT_LT(book.size(), 200u);
    EXPECT_LT(readSandboxFile("/mnt/ubi0/log/VRL_Event.log").size(), 200u);

    writeFile("/dev/shm/.vrl_debug", "1\n");
    debugControlTick();
    growFile("/dev/shm/vrl_debug.log", 52428801);
    checkDebugLogSize();
    EXPECT_FALSE(exists("/dev/shm/vrl_debug.log"));
    nextDebugTick(); // reopened while the control file exists
    EXPECT_TRUE(exists("/dev/shm/vrl_debug.log"));
}

TEST_F(Logs, HourlyCheckComparesWholeSeconds)
{
    logEnabled = 1;
    logSizeCheckTick();
    growFile("/mnt/ubi0/log/VRL_Book.log", 5242881);
    clockAdvanceUs(3599LL * 1000000);
    timeThread();
    logSizeCheckTick();
    EXPECT_FALSE(exists("/mnt/ubi0/log/VRL_Book.log.1"));
    clockAdvanceUs(1000000);
    timeThread();
    logSizeCheckTick();
    EXPECT_TRUE(exists("/mnt/ubi0/log/VRL_Book.log.1"));
}

TEST_F(Logs, EraseCommandLeavesOnlyTheStartLine)
{
    logEnabled = 1;
    logInfo("old line");
    EXPECT_EQ(restartBookLog(), 1);
    std::regex only("\\[TaRN_FM\\] [0-9/:-]{20}INFO: STARTED BOOK LOG\n");
    std::string book = readSandboxFile("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_TRUE(std::regex_match(book, only)) << book;
    EXPECT_EQ(restartEventLog(), 1);
    EXPECT_NE(readSandboxFile("/mnt/ubi0/log/VRL_Event.log").find("INFO: STARTED EVENT LOG"), std::string::npos);
}

// The log folder swapped for a link out of the sandbox: the erases can
// neither remove the files nor make new ones there, and keep the logs they
// had; with the folder put back, the next lines are in the logs.
TEST_F(Logs, AnEraseThatCannotOpenItsNewFileKeepsTheLogItHad)
{
    logEnabled = 1;
    logEvent("before the swap");
    std::string dir = sysPath("/mnt/ubi0/log");
    char outside[] = "/tmp/logsOutsideXXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    ASSERT_EQ(rename(dir.c_str(), (dir + ".away").c_str()), 0);
    ASSERT_EQ(symlink(outside, dir.c_str()), 0);
    EXPECT_EQ(restartEventLog(), 0);
    EXPECT_EQ(restartBookLog(), 0);
    logEvent("during the swap");
    unlink(dir.c_str());
    ASSERT_EQ(rename((dir + ".away").c_str(), dir.c_str()), 0);
    clockAdvanceUs(60000000);
    logEvent("TX Power Change --> START");
    EXPECT_EQ(rmdir(outside), 0) << "written outside the sandbox";
    for (const std::string& text : {eventLog(), book()}) {
        size_t before = text.find("EVENT: before the swap\n");
        size_t during = text.find("EVENT: during the swap\n");
        size_t after = text.find("EVENT: TX Power Change --> START\n");
        EXPECT_NE(before, std::string::npos) << text;
        EXPECT_LT(before, during) << text;
        EXPECT_LT(during, after) << text;
        EXPECT_NE(after, std::string::npos) << text;
        EXPECT_EQ(text.find("STARTED"), std::string::npos) << text;
    }
}

// A log that grows fast is rotated as soon as it passes its size, not only
// at the hourly check: between two checks it stays within a few tens of
// kilobytes of it.
TEST_F(Logs, ALogPastItsSizeIsRotatedBeforeTheHourlyCheck)
{
    logEnabled = 1;
    logSizeCheckTick(); // the hourly step's first pass
    logInfo("first");
    growFile("/mnt/ubi0/log/VRL_Book.log", 5242880);
    const std::string filler(200, 'x');
    for (int i = 0; i < 400 && !exists("/mnt/ubi0/log/VRL_Book.log.1"); i++)
        logInfo("line %d %s", i, filler.c_str());
    struct stat sb;
    ASSERT_EQ(stat(sysPath("/mnt/ubi0/log/VRL_Book.log.1").c_str(), &sb), 0) << "not rotated";
    EXPECT_LE(sb.st_size, 5242880 + 70000);
    logInfo("after the rotation");
    EXPECT_LT(book().size(), 1000u);
    EXPECT_NE(book().find("INFO: after the rotation\n"), std::string::npos);
}

TEST_F(Logs, WritersRaceRotationAndRestartSafely)
{
    logEnabled = 1;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++)
        writers.emplace_back([&, t] {
            while (!stop.load()) {
                logInfo("writer %d", t);
                logEvent("event %d", t);
            }
        });
    // Each erased log starts with its own line, whatever the writers write
    // meanwhile.
    auto firstLine = [](const char* path) {
        std::string text = readSandboxFile(path);
        return text.substr(0, text.find('\n'));
    };
    std::string notFirst;
    for (int i = 0; i < 200; i++) {
        growFile("/mnt/ubi0/log/VRL_Book.log", 5242881);
        checkBookLogSize();
        restartEventLog();
        std::string line = firstLine("/mnt/ubi0/log/VRL_Event.log");
        if (line.find("INFO: STARTED EVENT LOG") == std::string::npos)
            notFirst = line;
        if (i % 20 == 0) {
            restartBookLog();
            line = firstLine("/mnt/ubi0/log/VRL_Book.log");
            if (line.find("INFO: STARTED BOOK LOG") == std::string::npos)
                notFirst = line;
        }
    }
    stop = true;
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(notFirst, "");
    logInfo("still writing");
    EXPECT_NE(readSandboxFile("/mnt/ubi0/log/VRL_Book.log").find("still writing"), std::string::npos);
}

// Standard error of the test process, collected in a file while it lives.
class StderrCapture {
public:
    StderrCapture() : path_(sysPath("/tmp/stderr.txt"))
    {
        fflush(stderr);
        saved_ = dup(2);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        fflush(stderr);
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }

private:
    std::string path_;
    int saved_ = -1;
};

TEST_F(Logs, FilesThatAreNotRegularAreIgnoredWithOneErrLine)
{
    // A FIFO would block the opening (the debug log has no reader, the
    // control file no writer); a link would make the daemon truncate the
    // file it leads to. The test ends by SIGALRM rather than hang.
    writeFile("/tmp/victim", "kept\n");
    for (const char* kind : {"fifo", "link"}) {
        SCOPED_TRACE(kind);
        closeLogs();
        unlink(sysPath("/mnt/ubi0/log/VRL_Book.log").c_str());
        for (const char* path : {"/dev/shm/.vrl_debug", "/dev/shm/vrl_debug.log"}) {
            unlink(sysPath(path).c_str());
            if (std::string(kind) == "fifo")
                ASSERT_EQ(mkfifo(sysPath(path).c_str(), 0644), 0);
            else
                ASSERT_EQ(symlink(sysPath("/tmp/victim").c_str(), sysPath(path).c_str()), 0);
        }
        debugModuleMask = 0;
        logsResetForTest();
        StderrCapture err;
        alarm(10);
        openLogs();
        logEnabled = 1;
        debugControlTick();
        logInfo("running");
        nextDebugTick();
        alarm(0);
        err.restore();
        DEBUG_PRINT(DBG_I2C, "no debug log\n");
        EXPECT_EQ(readSandboxFile("/tmp/victim"), "kept\n");
        std::string book = this->book();
        EXPECT_EQ(countOf(book, "ERR: "), 1u) << book;
        EXPECT_NE(book.find("ERR: /dev/shm/vrl_debug.log is not a regular file: it is ignored\n"), std::string::npos)
            << book;
        EXPECT_NE(book.find("INFO: running\n"), std::string::npos);
        EXPECT_EQ(countOf(err.text(), "is not a regular file"), 1u) << err.text();
        EXPECT_EQ(debugModuleMask.load(), 0u);
    }
}

// A log that cannot be opened is said once, however many lines are lost,
// and tried again at its next line, once a second at most: the record goes
// on as soon as its folder is back, not at the next hourly check, and a
// flood of lines costs no open each.
TEST_F(Logs, LogFailuresAreSaidOnceAndTriedAgainAtTheNextLine)
{
    logEnabled = 1;
    logSizeCheckTick(); // the hourly step's first pass
    // The book log cannot be opened: its folder is a file.
    closeLogs();
    std::string dir = sysPath("/mnt/ubi0/log");
    ASSERT_EQ(rename(dir.c_str(), (dir + ".away").c_str()), 0);
    writeFile("/mnt/ubi0/log", "");
    StderrCapture err;
    openLogs();
    for (int i = 0; i < 5; i++) {
        logInfo("lost %d", i);
        clockAdvanceUs(1000000);
    }
    std::string said = err.text();
    EXPECT_EQ(countOf(said, "Cannot open the book log /mnt/ubi0/log/VRL_Book.log: Not a directory; tried again at its "
                            "next line\n"),
              1u)
        << said;
    EXPECT_EQ(countOf(said, "Cannot open the event log"), 1u) << said;

    // The folder is back: a line within a second of the last try is lost,
    // the next one after it is written.
    logInfo("lost too");
    unlink(dir.c_str());
    ASSERT_EQ(rename((dir + ".away").c_str(), dir.c_str()), 0);
    clockAdvanceUs(500000);
    logInfo("within the second");
    clockAdvanceUs(500000);
    logInfo("back");
    logEvent("back in the event log");
    std::string book = this->book();
    EXPECT_EQ(book.find("lost"), std::string::npos) << book;
    EXPECT_EQ(book.find("within the second"), std::string::npos) << book;
    EXPECT_NE(book.find("INFO: back\n"), std::string::npos) << book;
    EXPECT_NE(eventLog().find("EVENT: back in the event log\n"), std::string::npos) << eventLog();
    EXPECT_NE(err.text().find("The book log /mnt/ubi0/log/VRL_Book.log is written again\n"), std::string::npos);

    // A closed daemon's logs stay closed.
    closeLogs();
    clockAdvanceUs(2000000);
    logInfo("after the stop");
    EXPECT_EQ(this->book().find("after the stop"), std::string::npos);
    openLogs();

    // A write that fails (the file size limit here, a full disk on the
    // board) is said once on standard error and in the event log.
    growFile("/mnt/ubi0/log/VRL_Book.log", 4096); // above what the other files need
    struct stat sb;
    ASSERT_EQ(stat(sysPath("/mnt/ubi0/log/VRL_Book.log").c_str(), &sb), 0);
    struct rlimit old, small = {static_cast<rlim_t>(sb.st_size) + 10, RLIM_INFINITY};
    getrlimit(RLIMIT_FSIZE, &old);
    small.rlim_max = old.rlim_max;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 5; i++)
        logInfo("a line longer than the ten bytes left %d", i);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    said = err.text();
    EXPECT_EQ(countOf(said, "Cannot write the book log"), 1u) << said;
    EXPECT_EQ(countOf(eventLog(), "ERR: Cannot write the book log /mnt/ubi0/log/VRL_Book.log: File too large\n"), 1u)
        << eventLog();
    // The line after the one cut short starts a line of its own.
    logInfo("after the cut");
    book = this->book();
    size_t at = book.find("INFO: after the cut\n");
    ASSERT_NE(at, std::string::npos) << book;
    size_t lineStart = book.rfind('\n', at);
    ASSERT_NE(lineStart, std::string::npos);
    EXPECT_EQ(book.compare(lineStart + 1, 9, "[TaRN_FM]"), 0) << book;
}

} // namespace
