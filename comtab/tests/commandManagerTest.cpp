// The command manager on the virtual clock: requests and refusals, clears,
// the confirmed commands with their resends, the reboot child, the reserve
// save and load, the log erases and the factory-reset levels.
#include "comtab/commandManager.h"

#include "Config/keys/alarmsKeys.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/systemKeys.h"
#include "alarms/lockout.h"
#include "alarms/onStandby.h"
#include "alarms/unitSlots.h"
#include "alarms/logicaTxConfig.h"
#include "base/commandQueue.h"
#include "base/dbPool.h"
#include "comtab/tests/commandTestFixture.h"
#include "ids/alarmIds.h"
#include "core/configAppliers.h"
#include "persist/configExchange.h"
#include "persist/xmlConfig.h"
#include "power/ampFm.h"
#include "testing/testSupport.h"

#include <atomic>
#include <fstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

class CommandManagerTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        CMD_Init();
        tick(2); // the restored REMOTE and standby settle
    }

    static void expectSlot(int n, uint32_t requested, uint32_t running)
    {
        EXPECT_EQ(CMD_IsRequested(n), requested) << "slot " << n;
        EXPECT_EQ(static_cast<uint32_t>(CMD_IsRunning(n)), running) << "slot " << n;
    }

    std::string standinLog() { return readSandboxFile("/var/log/standin.log"); }

    void expectNoCountOutlivesTheChange(int restating, int changing, const char* held, const char* change);
};

using CommandManagerBeforeInit = CommandTest;

TEST_F(CommandManagerBeforeInit, EveryRequestIsRefusedWithOneLine)
{
    EXPECT_EQ(CMD_Request(3, 1), 9);
    EXPECT_EQ(count(book(), "ERR: Request for Command #3 FAILED -- Command manager was not inizialized. \n\n"), 1u);
    CMD_Init();
    for (int n : {-1, 17, 1000}) {
        size_t mark = book().size();
        EXPECT_EQ(CMD_Request(n, 1), 9) << n;
        EXPECT_EQ(count(since(mark), "ERR: "), 1u) << n;
    }
}

TEST_F(CommandManagerTest, RestoreAtInitRequestsRemoteAndStandby)
{
    EXPECT_EQ(count(book(), "INFO: Restore REMOTE status\n"), 1u);
    EXPECT_EQ(count(book(), "INFO: Transmitter already in REMOTE mode\n"), 1u);
    EXPECT_EQ(count(book(), "INFO: Restore STBY status\n"), 1u);
    EXPECT_EQ(count(book(), "INFO: CMD_ARRESTO successfull\n"), 1u);
    expectSlot(1, 0, 2);
    expectSlot(4, 0, 2);
}

TEST_F(CommandManagerTest, RunningRefusesClearStopsFinishedKeepsItsState)
{
    // The lockout reset runs while the lockout holds.
    setAlarmState(ALARM_AMPLI_LOCKOUT, 1);
    EXPECT_EQ(CMD_Request(5, 1), 0);
    tick();
    expectSlot(5, 0, 1);
    size_t mark = book().size();
    EXPECT_EQ(CMD_Request(5, 1), 9);
    EXPECT_EQ(count(since(mark), "ERR: Request for Command #5 FAILED -- Command already running. \n\n"), 1u);
    EXPECT_EQ(CMD_Request(5, 2), 0) << "a clear is always taken";
    expectSlot(5, 2, 1);
    tick();
    expectSlot(5, 0, 0);
    EXPECT_EQ(count(book(), "INFO: CMD_SBLOCCO cleared\n"), 1u);

    // A finished slot keeps its state; the clear stays stored.
    EXPECT_EQ(CMD_Request(16, 1), 0);
    tick();
    expectSlot(16, 0, 2);
    EXPECT_EQ(CMD_Request(16, 2), 0);
    tick();
    expectSlot(16, 2, 2);
    EXPECT_EQ(readDbAreaCell(40, 45), 2u);
    EXPECT_EQ(readDbAreaCell(40, 46), 2u);
}

TEST_F(CommandManagerTest, OnAndStandbyCancelEachOther)
{
    // One amplifier unit that never reports ON: ON stays running.
    setAmplifierNumber(1);
    UnitSlot_Configure(1, 1, 1, nullptr);
    UnitSlot_SetConnected(1);
    ASSERT_EQ(UnitSlot_IsConnected(1), 1u);
    EXPECT_EQ(CMD_Request(3, 1), 0);
    tick();
    EXPECT_EQ(CMD_Request(4, 1), 0);
    tick();
    expectSlot(3, 0, 0);
    expectSlot(4, 0, 2); // the unit is not ON: standby is confirmed at once
    EXPECT_EQ(count(book(), "INFO: CMD_AVVIO running\n"), 1u);
    EXPECT_EQ(count(book(), "INFO: CMD_AVVIO stopped\n"), 1u);
    EXPECT_EQ(LogicaTx_GetTxOnState(), 0u);

    // A pending standby is dropped by ON.
    CMD_SetRunning(4, 0);
    EXPECT_EQ(CMD_Request(4, 1), 0);
    EXPECT_EQ(CMD_Request(3, 1), 0);
    tick();
    expectSlot(4, 0, 0);
    expectSlot(3, 0, 1);
    EXPECT_EQ(LogicaTx_GetTxOnState(), 1u);
}

TEST_F(CommandManagerTest, OnInLockoutFailsAtOnceWithTheOnStateStored)
{
    LogicaTx_SetLockoutState(1);
    EXPECT_EQ(CMD_Request(3, 1), 0);
    tick();
    expectSlot(3, 0, 3);
    EXPECT_EQ(LogicaTx_GetTxOnState(), 1u);
    EXPECT_EQ(count(book(), "ERR: CMD_AVVIO failed: Tx is in lockout\n"), 1u);
}

TEST_F(CommandManagerTest, LocalWithNoUnitIsConfirmedAtTheFirstTick)
{
    EXPECT_EQ(CMD_Request(0, 1), 0);
    tick();
    expectSlot(0, 0, 2);
    EXPECT_EQ(count(book(), "INFO: LOCAL command sent to all units\n"), 1u);
    EXPECT_EQ(count(eventLog(), "TX Management Mode -> LOCAL"), 1u);
    EXPECT_EQ(count(book(), "INFO: CMD_LOCALE successfull\n"), 1u);
}

// A command a peer asks for runs later, on the thread of the command
// manager: its lines are charged to the budget of the peer's link, so
// alternating requests cannot fill the book log, while the event log keeps
// each change of mode. A request of the unit's own writes all its lines.
TEST_F(CommandManagerTest, ACommandsLinesAreChargedToTheBudgetOfItsRequester)
{
    size_t mark = book().size();
    size_t events = count(eventLog(), "EVENT: TX Management Mode -> ");
    for (int i = 0; i < 20; i++) {
        {
            LogBudgetScope remote(kBudgetRemoteCommands);
            EXPECT_EQ(CMD_Request(i % 2 ? 1 : 0, 1), 0);
        }
        tick();
    }
    std::string added = since(mark);
    EXPECT_EQ(count(added, "\n"), kLineBudget) << added;
    EXPECT_EQ(count(eventLog(), "EVENT: TX Management Mode -> ") - events, 20u);

    mark = book().size();
    EXPECT_EQ(CMD_Request(0, 1), 0);
    tick();
    EXPECT_EQ(count(since(mark), "INFO: CMD_LOCALE successfull\n"), 1u) << since(mark);
}

// A peer restating a state again and again, then the unit's own command
// that changes it: in the book log the count of what the peer's budget held
// comes before the change, so no count line after it names the state the
// unit has left.
void CommandManagerTest::expectNoCountOutlivesTheChange(int restating, int changing, const char* held,
                                                        const char* change)
{
    for (int i = 0; i < 100; i++) {
        {
            LogBudgetScope remote(kBudgetRemoteCommands);
            EXPECT_EQ(CMD_Request(restating, 1), 0);
        }
        tick();
    }
    EXPECT_EQ(CMD_Request(changing, 1), 0);
    tick(2);
    clockAdvanceUs(61000000);
    logBudgetFlush();
    const std::string text = book();
    size_t changed = text.find(change);
    ASSERT_NE(changed, std::string::npos) << text;
    const std::string counted = std::string("lines of the last 1 s not written; the last: ") + held + "\n";
    size_t count = text.find(counted);
    ASSERT_NE(count, std::string::npos) << text;
    EXPECT_LT(count, changed);
    EXPECT_EQ(text.find(std::string("not written; the last: ") + held, changed), std::string::npos)
        << text.substr(changed);
}

TEST_F(CommandManagerTest, TheCountOfARestatedModeComesBeforeTheChangeOfMode)
{
    expectNoCountOutlivesTheChange(1, 0, "Transmitter already in REMOTE mode", "EVENT: TX Management Mode -> LOCAL\n");
}

TEST_F(CommandManagerTest, TheCountOfCommandsRefusedInLockoutComesBeforeTheLockoutReset)
{
    LogicaTx_SetLockoutState(1);
    expectNoCountOutlivesTheChange(3, 5, "CMD_AVVIO failed: Tx is in lockout", "INFO: Reset lockout events\n");
}

TEST_F(CommandManagerTest, LockoutThatNeverClearsRetriesThreeTimesThenFails)
{
    setAlarmState(ALARM_AMPLI_LOCKOUT, 1); // the latched mute lockout holds
    EXPECT_EQ(CMD_Request(5, 1), 0);
    tick();
    struct Step {
        int64_t atMs; // after the request
        const char* line;
        uint32_t running;
    } steps[] = {
        {9990, nullptr, 1},
        {10020, "INFO: CMD_SBLOCCO retry #1\n", 1},
        {20040, "INFO: CMD_SBLOCCO retry #2\n", 1},
        {30060, "INFO: CMD_SBLOCCO retry #3\n", 1},
        {40080, "ERR: CMD_SBLOCCO failed\n", 3},
    };
    int64_t now = 10;
    for (const Step& s : steps) {
        size_t mark = book().size();
        tick(static_cast<int>((s.atMs - now) / 10));
        now = s.atMs;
        SCOPED_TRACE(s.atMs);
        if (s.line) {
            EXPECT_EQ(count(since(mark), s.line), 1u) << since(mark);
        } else {
            EXPECT_EQ(count(since(mark), "CMD_SBLOCCO"), 0u);
        }
        EXPECT_EQ(static_cast<uint32_t>(CMD_IsRunning(5)), s.running);
    }
    EXPECT_EQ(count(book(), "INFO: Sblocco del trasmettitore\n"), 4u) << "four unlock sends";
}

TEST_F(CommandManagerTest, BankSwitchSavesThenRebootsAndStaysRunning)
{
    ASSERT_EQ(CMD_Request(15, 1), 0);
    tick();
    EXPECT_EQ(count(book(), "INFO: CMD_BANK SWITCH requested\n"), 1u);
    EXPECT_EQ(count(book(), "INFO: CMD_HARD_RESET requested\n"), 1u);
    EXPECT_EQ(CMD_GetParameter(15), 5u) << "the reboot waits 5 s";
    struct stat sb;
    EXPECT_EQ(stat(host("/mnt/ubi0/conf/configuration.xml").c_str(), &sb), 0) << "saved before the reboot";
    EXPECT_TRUE(waitUntil([&] { return standinLog().find("reboot -d 5\n") != std::string::npos; }, 10000));
    for (int i = 0; i < 50; i++) {
        tick();
        usleep(2000);
    }
    expectSlot(15, 0, 1);
    EXPECT_EQ(CMD_Request(15, 1), 9) << "the system is going down";
    EXPECT_EQ(getLinkEventWord(), 1u);
}

TEST_F(CommandManagerTest, RebootThatCannotRunEndsTheSlotFailed)
{
    simMakeDirs(host("/var/lib/standin/status").c_str());
    std::ofstream(host("/var/lib/standin/status/reboot")) << "1\n";
    ASSERT_EQ(CMD_Request(6, 1), 0);
    tick();
    EXPECT_TRUE(waitUntil(
        [&] {
            tick();
            return CMD_IsRunning(6) == 3;
        },
        10000));
    EXPECT_EQ(getLinkEventWord(), 0u);
    EXPECT_EQ(count(book(), "ERR: CMD_HARD_RESET failed\n"), 1u);
    EXPECT_EQ(CMD_Request(6, 1), 0) << "it may be asked again";
}

TEST_F(CommandManagerTest, ReserveSaveWaitsForEachRequestsOwnTenSeconds)
{
    ASSERT_EQ(saveConfig(), 0);
    markSaveConfigChanged(0x10);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        CMD_SetResult(8, 2);
        ASSERT_EQ(CMD_Request(8, 1), 0);
        tick(999);
        EXPECT_EQ(CMD_IsRunning(8), 1) << "still waiting";
        tick();
        EXPECT_EQ(CMD_IsRunning(8), 3);
        EXPECT_EQ(readDbAreaCell(CELL_CFG_SAVE_STATE), 3u);
    }
    EXPECT_EQ(count(book(), "INFO: CMD_CFG_SAVE failed -- system config changed\n"), 2u);

    // With nothing waiting the preset is saved.
    clearSaveConfigChanged();
    ASSERT_EQ(CMD_Request(8, 1), 0);
    tick(2);
    EXPECT_EQ(CMD_IsRunning(8), 2);
    EXPECT_EQ(LogicaTx_GetReserveConfigState(), 2u);
    struct stat sb;
    EXPECT_EQ(stat(host("/mnt/ubi0/conf/preset/cfg_2/configuration.xml").c_str(), &sb), 0);
}

TEST_F(CommandManagerTest, ClearingAWaitingSaveClearsItsCells)
{
    markSaveConfigChanged(0x10);
    CMD_SetResult(8, 1);
    ASSERT_EQ(CMD_Request(8, 1), 0);
    tick();
    EXPECT_EQ(readDbAreaCell(CELL_CFG_SAVE_STATE), 1u);
    ASSERT_EQ(CMD_Request(8, 2), 0);
    EXPECT_EQ(readDbAreaCell(CELL_CFG_SAVE_REQUEST), 2u);
    tick();
    expectSlot(8, 0, 0);
    EXPECT_EQ(readDbAreaCell(CELL_CFG_SAVE_REQUEST), 0u);
    EXPECT_EQ(readDbAreaCell(CELL_CFG_SAVE_STATE), 0u);
}

TEST_F(CommandManagerTest, SaveAndLoadExcludeEachOther)
{
    markSaveConfigChanged(0x10);
    CMD_SetResult(9, 1);
    ASSERT_EQ(CMD_Request(9, 1), 0);
    tick();
    EXPECT_EQ(CMD_IsRunning(9), 1);
    CMD_SetResult(8, 1);
    ASSERT_EQ(CMD_Request(8, 1), 0);
    tick();
    EXPECT_EQ(CMD_IsRunning(8), 3);
    EXPECT_EQ(count(book(), "INFO: CMD_CFG_SAVE failed: CMD_RSV_CFG_LOAD running\n"), 1u);
    // A clear of the waiting load leaves its request at 2.
    ASSERT_EQ(CMD_Request(9, 2), 0);
    tick();
    expectSlot(9, 2, 0);
    EXPECT_EQ(count(book(), "INFO: load net configuration clean\n"), 1u);
}

// The XML store with a save that, once armed, holds its writing until the
// test lets it go: the saver is caught between taking the waiting groups and
// writing the files.
std::atomic<int> gSaveGate{0}; // 0 open, 1 armed, 2 holding, 3 released

int16_t gatedSave()
{
    int armed = 1;
    if (gSaveGate.compare_exchange_strong(armed, 2))
        while (gSaveGate.load() == 2)
            usleep(1000);
    return saveConfigToFiles();
}

const ConfigFileStore kGatedStore = {loadConfigFromFiles, gatedSave, XML_ResetConfig, XML_ResetNetConfig,
                                     XML_ResetFactoryConfig, EEM_RemoveEEP};

// 'S' while the thread sleeps (on a lock), as the kernel reports it.
char threadState(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = all.rfind(')');
    return at != std::string::npos && at + 2 < all.size() ? all[at + 2] : '?';
}

// A reserve load or save whose wait for the saver has passed while the saver
// still writes: it waits for the files, then loads the preset, or copies the
// files holding the change.
TEST_F(CommandManagerTest, PresetLoadAndSaveWhileTheSaverWritesWaitForIt)
{
    const std::string preset = "/mnt/ubi0/conf/preset/cfg_1/configuration.xml";
    setFrequencyDeviation(60);
    ASSERT_EQ(saveConfig(), 0);
    ASSERT_EQ(savePresetConfig(1), 0);
    setConfigFileStore(&kGatedStore);
    struct Case {
        const char* what;
        int slot;
        bool presetMissing;
        int change;            // the deviation the saver is writing
        uint32_t running;
        int deviation;         // in the image afterwards
        const char* file;      // holds `deviation` afterwards
    } cases[] = {
        {"the save copies the change", 8, false, 70, 2, 70, "/mnt/ubi0/conf/preset/cfg_1/configuration.xml"},
        {"the preset loads", 9, false, 90, 2, 70, "/mnt/ubi0/conf/configuration.xml"},
        {"a missing preset fails", 9, true, 80, 3, 80, "/mnt/ubi0/conf/configuration.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.presetMissing) {
            ASSERT_EQ(unlink(host(preset.c_str()).c_str()), 0);
        }
        setFrequencyDeviation(c.change);
        applyConfig();
        // The saver has taken the change and is writing it.
        gSaveGate = 1;
        std::thread saver([] {
            for (uint32_t i = 0; i <= SAVE_COUNTDOWN_TICKS && gSaveGate.load() != 0; i++)
                testSaveConfigAfterApply();
        });
        ASSERT_TRUE(waitUntil([] { return gSaveGate.load() == 2; }, 10000));
        ASSERT_EQ(getSaveConfigChanged(), 0u);
        CMD_SetResult(c.slot, 1);
        ASSERT_EQ(CMD_Request(c.slot, 1), 0);
        tick();
        std::atomic<pid_t> tid{0};
        std::thread step([&] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            tick();
        });
        // The step waits for the file mutex while the saver writes.
        EXPECT_TRUE(waitUntil([&] { return tid.load() != 0 && threadState(tid.load()) == 'S'; }, 10000));
        gSaveGate = 3;
        saver.join();
        step.join();
        gSaveGate = 0;
        EXPECT_EQ(static_cast<uint32_t>(CMD_IsRunning(c.slot)), c.running);
        EXPECT_EQ(getFrequencyDeviation(), c.deviation);
        std::string held = "<frequency_deviation>" + std::to_string(c.deviation) + "</frequency_deviation>";
        EXPECT_TRUE(waitUntil([&] { return readSandboxFile(c.file).find(held) != std::string::npos; }, 10000))
            << readSandboxFile(c.file);
        ASSERT_EQ(CMD_Request(c.slot, 2), 0);
        tick();
    }
    EXPECT_EQ(count(book(), "CMD_CFG_LOAD Successfull"), 1u);
    setConfigFileStore(nullptr);
}

TEST_F(CommandManagerTest, OneStepCommands)
{
    struct Case {
        const char* what;
        int slot;
        void (*setup)(const std::string& root);
        uint32_t running;
        uint8_t cell[2]; // the running cell
        const char* line;
    } cases[] = {
        {"book log erased", 10, nullptr, 2, {8, 9}, "INFO: CMD_ERASE_BOOKLOG requested\n"},
        {"event log erased", 11, nullptr, 2, {8, 10}, "INFO: CMD_ERASE_EVENTLOG requested\n"},
        {"level 3 with no files: absent counts as done", 14, nullptr, 2, {8, 12},
         "INFO: CMD_ERASE_NET_CONFIGURATION requested\n"},
        {"level user with files", 12,
         [](const std::string&) { ASSERT_EQ(saveConfig(), 0); }, 2, {8, 12},
         "INFO: CMD_ERASE_NET_CONFIGURATION requested\n"},
        {"level 2 without a store: nothing could be deleted", 13,
         [](const std::string&) { setConfigFileStore(nullptr); }, 3, {8, 12},
         "INFO: CMD_ERASE_NET_CONFIGURATION requested\n"},
        {"RF EEPROM", 16, nullptr, 2, {40, 46}, "INFO: CMD_LOAD_RF_EEPROM requested\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registerConfigStore();
        registerConfigAppliers();
        if (c.setup)
            c.setup(root);
        size_t mark = book().size();
        ASSERT_EQ(CMD_Request(c.slot, 1), 0);
        tick();
        expectSlot(c.slot, 0, c.running);
        EXPECT_EQ(readDbAreaCell(c.cell[0], c.cell[1]), c.running);
        if (c.slot == 10) {
            EXPECT_EQ(count(book(), "Restore REMOTE status"), 0u) << "the old log is gone";
            EXPECT_LT(book().find("INFO: STARTED BOOK LOG"), 40u) << "the log starts again";
        } else {
            EXPECT_EQ(count(since(mark), c.line), 1u);
        }
    }
    struct stat sb;
    EXPECT_NE(stat(host("/mnt/ubi0/conf/configuration.xml").c_str(), &sb), 0) << "deleted by the user level";
}

} // namespace
