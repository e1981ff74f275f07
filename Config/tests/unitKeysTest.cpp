// The unit region's operations against the simulated board: web branding and
// the SNMP agent, the identity record's addresses and serial number on the
// board EEPROM, and the setters of the system region with effects of their
// own (MPX digital clock on the FPGA, UART 1, banks, version alarm).
#include "Config/StrutturaDati.h"
#include "Config/configCycle.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/networkKeys.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "Config/keys/unitKeys.h"
#include "hw/unitKeyHooks.h"
#include "audio/secondCore.h"
#include "base/dbPool.h"
#include "core/children.h"
#include "core/files.h"
#include "hw/eeprom.h"
#include "hw/fpgaWindows.h"
#include "ids/alarmIds.h"
#include "links/ethernetSettings.h"
#include "platform/programs.h"
#include "sim/programs.h"
#include "sim/simFpga.h"
#include "platform/clock.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unistd.h>

namespace {

const UnitServices kServices = {[](const char* program, const char* const argv[]) {
                                    return spawnProgram(program, argv);
                                },
                                pollProgram, removeFileIfPresent, startKillSnmpd};

class UnitKeys : public SandboxTest {
protected:
    UnitKeys() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        fpgaWindowsResetForTest();
        memset(getUnitInfo(), 0, UNIT_INFO_BYTES);
        registerUnitServices(&kServices);
        webBrandingResetForTest();
    }
    void TearDown() override
    {
        // A run still going ends before the services go.
        brand();
        registerUnitServices(nullptr);
        SandboxTest::TearDown();
    }

    // The main loop's branding step, a second on after the last change,
    // until the run it starts has ended.
    static void brand()
    {
        clockAdvanceUs(1010000);
        EXPECT_TRUE(waitUntil(
            [] {
                clockAdvanceUs(1000);
                applyWebBranding();
                return !webBrandingPending();
            },
            kHangMs, 1));
    }

    std::string linkOf(const char* path)
    {
        char buf[256] = {};
        ssize_t n = readlink(host(path).c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

    static int lines(const std::string& prefix)
    {
        auto calls = simStandInCalls();
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& l) {
            return l.compare(0, prefix.size(), prefix) == 0;
        }));
    }
};

TEST_F(UnitKeys, VendorIdBrandsTheWebPagesAndRestartsTheSnmpAgentOnce)
{
    simClearStandInCalls();
    setVendorId(259); // low byte 3
    EXPECT_EQ(getVendorId(), 3);
    EXPECT_EQ(getSystemImage()->vendorId, 259u);
    EXPECT_EQ(readDbAreaCell(16, 15), 259u);
    EXPECT_EQ(getConfigChanged(), 0x2000u);
    // The writer's thread runs no program: the main loop brands once the
    // value has stayed a second.
    EXPECT_TRUE(simStandInCalls().empty());
    clockAdvanceUs(900000);
    applyWebBranding();
    usleep(50000);
    EXPECT_TRUE(simStandInCalls().empty()) << "branded before the value settled";
    brand();
    EXPECT_EQ(linkOf("/usr/local/www/Style/style.css"), "/usr/local/www/Style/style_zel.css");
    EXPECT_EQ(linkOf("/usr/local/www/Style/title.css"), "/usr/local/www/Style/title_zel.css");
    EXPECT_EQ(linkOf("/usr/local/www/Style/main.css"), "/usr/local/www/Style/main_zel.css");
    EXPECT_EQ(linkOf("/usr/local/www/Style/tabs.css"), "/usr/local/www/Style/tabs_zel.css");
    EXPECT_EQ(linkOf("/usr/local/www/Snmp/mib.zip"), "/usr/local/www/Snmp/ZELMib.zip");
    EXPECT_EQ(lines("ln -sf"), 5);
    EXPECT_EQ(lines("killall snmpd"), 1);
    EXPECT_NE(book().find("VrlUnitInit: snmpd - killall"), std::string::npos);

    // The same word again: no link, nothing stopped.
    simClearStandInCalls();
    clearConfigChanged();
    setVendorId(259);
    brand();
    EXPECT_TRUE(simStandInCalls().empty());
    EXPECT_EQ(getConfigChanged(), 0u);

    // Vendor 1 and any other vendor; vendor 1 limits the amplifier of power
    // class 22, whatever its model code.
    setHpaModelCode(22);
    setVendorId(1);
    EXPECT_EQ(getHpaFreqLimit(), 0u) << "model codes are 0 to 5: 22 is no model";
    setVendorId(0);
    setHpaModelCode(3);
    setHpaPowerClass(22);
    setVendorId(1);
    EXPECT_EQ(getHpaFreqLimit(), 672u);
    EXPECT_EQ(readDbAreaCell(CELL_HPA_POWER_LIMIT_HIGH), 672u);
    brand();
    EXPECT_EQ(linkOf("/usr/local/www/Snmp/mib.zip"), "/usr/local/www/Snmp/BrelkaMib.zip");
    setVendorId(0);
    brand();
    EXPECT_EQ(linkOf("/usr/local/www/Style/style.css"), "/usr/local/www/Style/style_tarn.css");
}

// A burst of changes, each from a writer that must not wait, is branded
// once with the value it ends on; a change while a run makes its links
// brands again after that run.
TEST_F(UnitKeys, ABurstOfVendorIdChangesIsBrandedOnceWithItsLastValue)
{
    simClearStandInCalls();
    for (int i = 0; i < 20; i++) {
        setVendorId(i % 2 ? 3 : 1);
        clockAdvanceUs(100000);
        applyWebBranding();
    }
    EXPECT_TRUE(simStandInCalls().empty()) << "branded while the value still changed";
    brand();
    EXPECT_EQ(linkOf("/usr/local/www/Style/tabs.css"), "/usr/local/www/Style/tabs_zel.css");
    EXPECT_EQ(lines("ln -sf"), 5);
    EXPECT_EQ(lines("killall snmpd"), 1);

    // A change while the run waits for its first link.
    simClearStandInCalls();
    setVendorId(1);
    clockAdvanceUs(1010000);
    applyWebBranding();
    ASSERT_TRUE(webBrandingPending());
    setVendorId(0);
    brand();
    EXPECT_EQ(linkOf("/usr/local/www/Style/style.css"), "/usr/local/www/Style/style_tarn.css");
    EXPECT_EQ(linkOf("/usr/local/www/Snmp/mib.zip"), "/usr/local/www/Snmp/TarnMib.zip");
    EXPECT_EQ(lines("ln -sf"), 10);
    EXPECT_EQ(lines("killall snmpd"), 2);
}

TEST_F(UnitKeys, ImportedRecordPublishesItsAddressesAndIsSavedWithAValidCrc)
{
    uint8_t rec[UNIT_INFO_BYTES] = {};
    const uint8_t front[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t rear[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    const uint8_t gbeA[6] = {0x02, 0x01, 0x02, 0x03, 0x04, 0x05};
    const uint8_t gbeB[6] = {0x02, 0x06, 0x07, 0x08, 0x09, 0x0a};
    memcpy(rec + 8, front, 6);
    memcpy(rec + 71, rear, 6);
    memcpy(rec + 98, gbeA, 6);
    memcpy(rec + 104, gbeB, 6);

    EXPECT_EQ(importUnitRecord(rec, 2), -1);
    EXPECT_EQ(getConfigChanged(), 0u);
    EXPECT_EQ(importUnitRecord(rec, 1), 0);
    for (uint32_t k = 0; k < 6; k++) {
        EXPECT_EQ(readDbAreaCell(2, 13 + k), front[k]) << k;
        EXPECT_EQ(readDbAreaCell(2, 19 + k), rear[k]) << k;
    }
    EXPECT_EQ(readDbAreaCell(18, 1), 0x00112233u);
    EXPECT_EQ(readDbAreaCell(18, 2), 0x4455u);
    EXPECT_EQ(readDbAreaCell(18, 8), 0x02aabbccu);
    EXPECT_EQ(readDbAreaCell(18, 9), 0xddeeu);
    EXPECT_EQ(readDbAreaCell(37, 5), 0x02010203u);
    EXPECT_EQ(readDbAreaCell(44, 20), 0x0405u);
    EXPECT_EQ(getConfigChanged(), 0x8u);

    uint32_t head = 0;
    uint16_t tail = 0;
    getGbeActiveMac(7, &head, &tail); // any side but 0 is side B
    EXPECT_EQ(head, 0x02060708u);
    EXPECT_EQ(tail, 0x090au);

    // The record on the EEPROM holds the addresses under a valid CRC.
    uint8_t onBoard[UNIT_INFO_BYTES];
    ASSERT_EQ(EepromHeaderRead(onBoard), 0);
    EXPECT_EQ(memcmp(onBoard + 8, front, 6), 0);
    EXPECT_EQ(memcmp(onBoard + 104, gbeB, 6), 0);
    std::string shown = runInSandbox(root, toolPath("unitRecord --show"));
    EXPECT_NE(shown.find("front     00:11:22:33:44:55"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(valid)"), std::string::npos) << shown;

    // A received address becomes active only with its commit.
    const uint8_t next[4] = {0x02, 0x99, 0x98, 0x97};
    setMacAddressHead(0, next);
    getGbeActiveMac(0, &head, &tail);
    EXPECT_EQ(head, 0x02010203u);
    commitPortAddresses();
    getGbeActiveMac(0, &head, &tail);
    EXPECT_EQ(head, 0x02999897u);

    // The export writes the active addresses and the serial number.
    uint8_t out[UNIT_INFO_BYTES] = {};
    EXPECT_EQ(exportUnitRecord(out, 0), -1);
    EXPECT_EQ(exportUnitRecord(out, 1), 0);
    EXPECT_EQ(memcmp(out + 8, front, 6), 0);
    EXPECT_EQ(out[98 + 1], 0x99);
}

// What a peer sends through the serial-number words or the received
// addresses is refused when it would put a control character into the
// record (and so into the start-up lines) or give the unit a multicast or
// all-zero address: one line, nothing changed, the command reports failure.
TEST_F(UnitKeys, PeerSerialNumbersAndAddressesAreRefusedUnlessPrintableAndUnicast)
{
    setSerialNumberWord(0, 0x41424344); // "ABCD"
    setSerialNumberWord(1, 0x45464748);
    setSerialNumberWord(2, 0x30313233);
    ASSERT_EQ(setSerialNumberFromSlots(), 0);
    struct Serial {
        uint32_t words[3];
        int result;
    } serials[] = {{{0x41420A43, 0x45464748, 0x30313233}, -1}, // a line break
                   {{0x41424344, 0x00464748, 0x30313233}, -1}, // text after the padding
                   {{0x41424344, 0x454647FF, 0x30313233}, -1},
                   {{0x53313233, 0x00000000, 0x00000000}, 0}}; // "S123" padded
    for (const Serial& c : serials) {
        SCOPED_TRACE(c.words[0]);
        uint8_t before[12];
        getSerialNumber(before);
        for (uint32_t k = 0; k < 3; k++)
            setSerialNumberWord(k, c.words[k]);
        EXPECT_EQ(setSerialNumberFromSlots(), c.result);
        if (c.result != 0) {
            EXPECT_EQ(memcmp(getSerialNumber(nullptr), before, 12), 0);
        }
    }
    EXPECT_EQ(memcmp(getSerialNumber(nullptr), "S123\0\0\0\0\0\0\0\0", 12), 0);
    auto count = [](const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count(book(), "serial number refused: not printable text padded with NUL"), 3u);

    uint8_t front[6], rear[6];
    const uint8_t good[6] = {0x00, 0x50, 0xC2, 0x00, 0x00, 0x09};
    setFrontMacReceivedHead(good);
    setFrontMacReceivedTail(good + 4);
    setMacAddressHead(1, good);
    setMacAddressTail(1, good + 4);
    ASSERT_EQ(ETHM_ApplyMacEth0(), 2);
    ASSERT_EQ(ETHM_ApplyMacGbeB(), 2);
    for (const auto& mac : {std::array<uint8_t, 6>{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01},
                            std::array<uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                            std::array<uint8_t, 6>{}}) {
        getFrontMacActive(front);
        setFrontMacReceivedHead(mac.data());
        setFrontMacReceivedTail(mac.data() + 4);
        EXPECT_EQ(ETHM_ApplyMacEth0(), 3);
        getFrontMacActive(rear);
        EXPECT_EQ(memcmp(front, rear, 6), 0) << "the active front address is kept";
        setMacAddressHead(1, mac.data());
        setMacAddressTail(1, mac.data() + 4);
        EXPECT_EQ(ETHM_ApplyMacGbeB(), 3);
        setMacAddressHead(1, good);
        setMacAddressTail(1, good + 4);
    }
    // The good address is still active and is taken again.
    setFrontMacReceivedHead(good);
    setFrontMacReceivedTail(good + 4);
    EXPECT_EQ(ETHM_ApplyMacEth0(), 2);
    getFrontMacActive(front);
    EXPECT_EQ(memcmp(front, good, 6), 0);
    EXPECT_EQ(count(book(), "MAC address refused: multicast or all zero"), 6u);
}

TEST_F(UnitKeys, SerialNumberIsRebuiltFromItsWordsAndSaved)
{
    setSerialNumberWord(0, 0x41424344); // "ABCD"
    setSerialNumberWord(1, 0x45464748);
    setSerialNumberWord(2, 0x30313233);
    EXPECT_EQ(readDbAreaCell(44, 10), 0x45464748u);
    std::vector<uint8_t> before(sizeof(SystemImage));
    memcpy(before.data(), getSystemImage(), before.size());
    setSerialNumberWord(3, 0x5a5a5a5a); // no fourth word
    EXPECT_EQ(memcmp(before.data(), getSystemImage(), before.size()), 0);

    EXPECT_EQ(setSerialNumberFromSlots(), 0);
    EXPECT_EQ(memcmp(getSerialNumber(nullptr), "ABCDEFGH0123", 12), 0);
    EXPECT_EQ(readDbAreaCell(CELL_SERIAL_NUMBER[0]), static_cast<uint32_t>('A'));
    EXPECT_EQ(readDbAreaCell(CELL_SERIAL_NUMBER[11]), static_cast<uint32_t>('3'));
    uint8_t onBoard[UNIT_INFO_BYTES];
    ASSERT_EQ(EepromHeaderRead(onBoard), 0);
    EXPECT_EQ(memcmp(onBoard + 14, "ABCDEFGH0123", 12), 0);

    setUnitFlag(1);
    EXPECT_EQ(readDbAreaCell(13, 35), 1u);
    ASSERT_EQ(EepromHeaderRead(onBoard), 0);
    EXPECT_EQ(onBoard[110], 1);
    EXPECT_EQ(isValidUnitFlag(0x101), 0);

    resetUnitState();
    EXPECT_EQ(getUnitStateByte(), 2);
    EXPECT_EQ(getModeWord(), 4u);
    EXPECT_EQ(getUnitWord4(), 4u);
    EXPECT_EQ(readDbAreaCell(16, 2), 4u);
}

TEST_F(UnitKeys, UnitWordsAndBytesReachTheirIdentityCells)
{
    // Words 0 and 1 go to (16,3) and (16,7), word 2 nowhere; bytes 3 to 5 to
    // (16,13), (16,14) with (55,14), and (16,16); bytes 0 to 2 nowhere.
    for (uint32_t k = 0; k < 3; k++)
        setUnitParamWord(k, 0x100 + k);
    for (uint32_t k = 0; k < 6; k++)
        setUnitByte(k, 0x10 + k);
    const std::pair<std::pair<uint32_t, uint32_t>, uint32_t> cells[] = {
        {{16, 3}, 0x100}, {{16, 7}, 0x101}, {{16, 13}, 0x13}, {{16, 14}, 0x14}, {{55, 14}, 0x14}, {{16, 16}, 0x15}};
    for (const auto& [at, want] : cells)
        EXPECT_EQ(readDbAreaCell(at.first, at.second), want) << at.first << "," << at.second;
    for (uint32_t item : {8u, 9u, 10u, 11u, 12u, 15u, 17u})
        EXPECT_EQ(readDbAreaCell(16, item), 0u) << item;
    EXPECT_EQ(getUnitParamWord(2), 0x102u);
    EXPECT_EQ(getUnitByte(2), 0x12);

    // The published ones are stored and published again for the same value.
    setDbAreaCell(16, 7, 0xdeadbeef);
    setDbAreaCell(16, 16, 0xdeadbeef);
    setUnitParamWord(1, 0x101);
    setUnitByte(5, 0x15);
    EXPECT_EQ(readDbAreaCell(16, 7), 0x101u);
    EXPECT_EQ(readDbAreaCell(16, 16), 0x15u);

    // The unit reset clears the other unit words and publishes these again.
    setDbAreaCell(16, 3, 0);
    resetUnitState();
    EXPECT_EQ(getUnitParamWord(0), 0x100u);
    EXPECT_EQ(readDbAreaCell(16, 3), 0x100u);

    const uint8_t field[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    setUnitField(field);
    uint8_t back[12] = {};
    getUnitField(back);
    EXPECT_EQ(memcmp(back, field, sizeof field), 0);
}

TEST_F(UnitKeys, MpxDigitalClockWritesTheResamplerRatioOnceTheHardwareIsReady)
{
    ASSERT_EQ(initAxi(), 0);
    auto word = [] {
        uint32_t v = 0xdeaddead;
        simFpgaRead(0xFF200C08, &v);
        return v;
    };
    uint32_t untouched = word();
    setMpxDigMaxDeltaClock(50); // hardware not ready: stored only
    EXPECT_EQ(getMpxDigMaxDeltaClock(), 50);
    EXPECT_EQ(word(), untouched);

    setHwReady(1);
    setMpxDigMaxDeltaClock(50); // unchanged, still written
    EXPECT_EQ(word(), 33u);
    setMpxDigMaxDeltaClock(6);
    EXPECT_EQ(word(), 280u);
    EXPECT_EQ(readDbAreaCell(11, 31), 6u);

    // 0 is kept and published, the FPGA is left alone.
    clearConfigChanged();
    setMpxDigMaxDeltaClock(0);
    EXPECT_EQ(getMpxDigMaxDeltaClock(), 0);
    EXPECT_EQ(readDbAreaCell(11, 31), 0u);
    EXPECT_EQ(getConfigChanged(), 0x20u);
    EXPECT_EQ(word(), 280u);
    EXPECT_NE(book().find("setMpxDigMaxDeltaClock"), std::string::npos);
}

TEST_F(UnitKeys, SystemSettersWithEffectsOfTheirOwn)
{
    // UART 1: 3 drives the selector with 0 and prints UECP; the override
    // gives the port to the debug console.
    testing::internal::CaptureStdout();
    EXPECT_EQ(setUart1ConnSel(3), 3u);
    EXPECT_EQ(getConfigChanged(), 0x1u);
    setUartOverride(1);
    EXPECT_EQ(getUart1ConnSel(), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("setUart1ConnSel select UECP"), std::string::npos);
    EXPECT_NE(out.find("setUart1ConnSel select DEBUG Console"), std::string::npos);

    // The clock source publishes and marks even when unchanged.
    setSystemClockSource(0);
    clearConfigChanged();
    setDbAreaCell(43, 10, 99);
    setSystemClockSource(0);
    EXPECT_EQ(readDbAreaCell(43, 10), 0u);
    EXPECT_EQ(getConfigChanged(), 0x1u | 0x2000u);
    EXPECT_EQ(getClockInternal(), 1);
    EXPECT_EQ(getClockInternalB(), 1u);
    setSystemTimeSource(2);
    EXPECT_EQ(getTimeSyncCapable(), 1);
    EXPECT_EQ(isTimeSourceGps(), 1);

    // Banks.
    EXPECT_EQ(setActiveBank(7), 1);
    EXPECT_EQ(setActiveBank(2), 2);
    EXPECT_EQ(getUnitInfo()[0], 2);
    setRunningBank(2);
    EXPECT_NE(book().find("Set Running Bank = 2"), std::string::npos);

    // Version words against their references.
    getSystemImage()->unit.versionWord[2] = 7;
    checkVersionsAlarm();
    EXPECT_EQ(getAlarmInput(ALARM_FW_VERSIONS), 1);
    EXPECT_EQ(readDbAreaCell(CELL_FW_BUILD), 7u); // the build, third number of the version
    getSystemImage()->unit.versionRef[2] = 7;
    checkVersionsAlarm();
    EXPECT_EQ(getAlarmInput(ALARM_FW_VERSIONS), 0);
    EXPECT_EQ(readDbAreaCell(16, 10), 7u);

    // Time sync: a state of 1 sets the done word, published negated.
    setTimeSyncDone(2);
    setTimeSyncDone(0);
    EXPECT_EQ(readDbAreaCell(48, 2), 1u);
    setTimeSyncState(1);
    EXPECT_EQ(getTimeSyncDone(), 1u);
    EXPECT_EQ(readDbAreaCell(48, 2), 0u);

    // VLAN id by side, switch mode 2, shared range checks.
    setGbeVlanIdBySide(7, 12);
    EXPECT_EQ(getGbeBVlanId(), 12);
    EXPECT_EQ(getGbeVlanIdBySide(0), 0);
    setEthernetSwitchConfig(2);
    EXPECT_EQ(isEthernetSwitchConfig2(), 1);
    EXPECT_EQ(isValidEthernetSwitchConfig(0), 0);
    EXPECT_EQ(isValidCpuVlanId(4096), 0);
    EXPECT_EQ(isValidRange0to8(8), 1);
    EXPECT_EQ(isValidRange0to8(9), 0);
    EXPECT_EQ(isValidClipperOvershootByte(256 + 110), 1);
    EXPECT_EQ(applyEthernetSwitchConfig(0), 0);
}

} // namespace
