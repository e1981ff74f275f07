// The amplifier, power-supply, RF and power-calibration keys: the supply
// operations and what they send, the hardware code bytes, the HPA word
// array, the driver-power and frequency setters before and after the
// hardware is ready, the RF output and mute states, and the APC voltage.
#include "Config/StrutturaDati.h"
#include "alarms/onStandby.h"
#include "Config/configCycle.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/rfKeys.h"
#include "power/rfKeyHooks.h"
#include "Config/keys/systemKeys.h"
#include "Config/keys/unitKeys.h"
#include "base/dbPool.h"
#include "base/locks.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "hw/fpgaWindows.h"
#include "ids/alarmIds.h"
#include "sim/simFpga.h"
#include "power/ampFamily.h"
#include "power/cplShelf.h"
#include "power/hpaDetect.h"
#include "power/powerCalibration.h"
#include "power/powerThresholds.h"
#include "power/spsModule.h"
#include "sim/simCplPsu.h"
#include "sim/simModels.h"
#include "sim/simSpsModule.h"
#include "sim/simState.h"
#include "testing/cplShelfLog.h"
#include "testing/testSupport.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t countLines(const std::string& text, const std::string& line)
{
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

uint64_t spiMark()
{
    return simState()->buses[SIM_BUS_SPI0].logHead.load();
}

// The DAC command bytes sent on chip select 3 (the drive DAC) after a mark.
std::vector<int> dacCommands(uint64_t after)
{
    std::vector<int> out;
    for (const SimLogRecord& r : busRecords(SIM_BUS_SPI0, after, kSimLogEntries))
        if (r.op == SIM_OP_XFER && r.addr == 3 && r.dataLen == 3)
            out.push_back(r.data[0]);
    return out;
}

class PowerRfKeysTest : public SandboxTest {
protected:
    // The board with the three shelf modules and the serial power module.
    PowerRfKeysTest()
        : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK,
                      cplShelfProfile() + "uart /dev/ttyMAX0 gesps\n")
    {
    }

    void SetUp() override
    {
        SandboxTest::SetUp();
        fpgaWindowsResetForTest();
        locks = true;
        sem_sys_init();
        SemMutexInit();
        globalMute = 0;
    }

    void TearDown() override
    {
        if (locks)
            sem_sys_remove();
        SandboxTest::TearDown();
    }

    // The board as the start-up leaves it: locks, FPGA windows, audio PLL.
    void hardwareReady()
    {
        ASSERT_EQ(initAxi(), 0);
        simFpgaSetPllScript(SIM_PLL_LOCKED, 0);
        setHwReady(1);
    }

    bool locks = false;

    static uint64_t mark() { return cplLogMark(busLog(SIM_BUS_I2C1)); }
    // Shelf commands sent since a mark.
    static std::vector<std::string> shelfCalls(uint64_t after) { return cplCalls(busLog(SIM_BUS_I2C1, after)); }
    // The next n messages to a device are not acknowledged.
    static void nack(uint16_t addr, int n) { simFindDevice(SIM_BUS_I2C1, addr)->nackNext.store(n); }
    // Enrols the serial power module; its knobs.
    static SimSpsKnobs* enrolSerialModule()
    {
        SimSpsKnobs* k = simSpsAt("/dev/ttyMAX0");
        if (k == nullptr)
            return nullptr;
        SPS_Search();
        return getPsuShelfStatus(0) == 0 ? k : nullptr;
    }

    static void clearChanges()
    {
        getSystemImage()->change.ConfigChanged = 0;
        getSystemImage()->change.ConfigLocked = 0;
    }

    // Three ganged PMBus supplies on the shared bus of the three-slot shelf.
    static void gangedSharedBus()
    {
        setPsuCount(3);
        setHpsCode(3);
        setCplSharedBus(1);
    }
};

TEST_F(PowerRfKeysTest, ApplyPsuVoutSendsByInterfaceAndStoresOnlyWhatASupplyTook)
{
    // A single PMBus supply: sent, stored and published once.
    uint64_t m = mark();
    EXPECT_EQ(applyPsuVout(1, 48000), 0);
    EXPECT_EQ(shelfCalls(m), (std::vector<std::string>{"CPL_SetVout(1,0,48000)"}));
    EXPECT_EQ(getPsuVoutSetpoint(1), 48000u);
    EXPECT_EQ(readDbAreaCell(32, 12), 48000u);
    m = mark();
    EXPECT_EQ(applyPsuVout(1, 48000), 0);
    EXPECT_TRUE(shelfCalls(m).empty()) << "the set-point it already has is not sent";

    // A failed write leaves the set-point, and the same value is tried again.
    nack(0x41, 1);
    EXPECT_LT(applyPsuVout(1, 47000), 0);
    EXPECT_EQ(getPsuVoutSetpoint(1), 48000u);
    EXPECT_EQ(applyPsuVout(1, 47000), 0);
    EXPECT_EQ(getPsuVoutSetpoint(1), 47000u);

    // The serial shelf and the margin pins.
    SimSpsKnobs* sps = enrolSerialModule();
    ASSERT_NE(sps, nullptr);
    m = mark();
    setPsuInterface(0, 1);
    EXPECT_EQ(applyPsuVout(0, 50000), 0);
    EXPECT_TRUE(waitUntil([&] { return sps->voutWord.load() == 20000; }));
    setPsuInterface(0, 0);
    setHpsTypeCode(22);
    EXPECT_EQ(applyPsuVout(2, 51000), 0);
    EXPECT_TRUE(shelfCalls(m).empty()) << "neither goes over PMBus";
    EXPECT_EQ(getPsuVoutSetpoint(0), 50000u);
    EXPECT_EQ(getPsuVoutSetpoint(2), 51000u);

    // Supply 3 and above lie beyond the records.
    m = mark();
    EXPECT_EQ(applyPsuVout(3, 1000), -1);
    EXPECT_TRUE(shelfCalls(m).empty());
}

TEST_F(PowerRfKeysTest, GangedSuppliesSkipAFailedLockKeepItsSetPointAndAreRetried)
{
    gangedSharedBus();
    nack(0x23, 3); // the three lock attempts of supply 0
    uint64_t m = mark();
    EXPECT_NE(applyPsuVout(0, 45000), 0);
    EXPECT_EQ(shelfCalls(m), (std::vector<std::string>{"CPL_SetVout(1,0,45000)", "CPL_SetVout(2,0,45000)"}));
    EXPECT_EQ(countLines(book(), "PSU_0: error on set Vout"), 1u);
    EXPECT_EQ(getPsuVoutSetpoint(0), 0u);
    EXPECT_EQ(getPsuVoutSetpoint(1), 45000u);
    EXPECT_EQ(getPsuVoutSetpoint(2), 45000u);
    EXPECT_EQ(readDbAreaCell(31, 12), 0u);
    EXPECT_EQ(readDbAreaCell(32, 12), 45000u);
    EXPECT_EQ(readDbAreaCell(33, 12), 45000u);
    uint8_t select = 0;
    simModelOf(simFindDevice(SIM_BUS_I2C1, 0x23))->peek(1, &select, 1);
    EXPECT_EQ(select & 0x04, 0) << "the slot select is released";

    // The same set-point again reaches the supply that missed it.
    m = mark();
    EXPECT_EQ(applyPsuVout(0, 45000), 0);
    EXPECT_EQ(shelfCalls(m), (std::vector<std::string>{"CPL_SetVout(0,0,45000)", "CPL_SetVout(1,0,45000)",
                                                       "CPL_SetVout(2,0,45000)"}));
    EXPECT_EQ(getPsuVoutSetpoint(0), 45000u);
    EXPECT_EQ(readDbAreaCell(31, 12), 45000u);

    // A supply write that fails is the result, and only it keeps its value.
    nack(0x42, 1);
    EXPECT_LT(applyPsuVout(1, 46000), 0);
    EXPECT_EQ(getPsuVoutSetpoint(0), 46000u);
    EXPECT_EQ(getPsuVoutSetpoint(1), 46000u);
    EXPECT_EQ(getPsuVoutSetpoint(2), 45000u);
}

TEST_F(PowerRfKeysTest, OperationModeIsStoredPublishedAndSentByManagementMode)
{
    uint64_t m = mark();
    EXPECT_EQ(setPsuOperationMode(2, 1), 0);
    EXPECT_EQ(getPsuOperationMode(2), 1);
    EXPECT_EQ(readDbAreaCell(33, 13), 1u);
    setHPSMngMode(1);
    EXPECT_EQ(setPsuOperationMode(2, 0), 0);
    EXPECT_EQ(shelfCalls(m), (std::vector<std::string>{"CPL_SetOperation(2,1)"})) << "analog mode sends nothing";
    EXPECT_EQ(isPsuOutputOff(2), 0) << "the stored mode";

    setHPSMngMode(0);
    gangedSharedBus();
    nack(0x23, 3);
    m = mark();
    EXPECT_EQ(setPsuOperationMode(0, 1), -1);
    EXPECT_EQ(countLines(book(), "PSU_0: error on apply operation mode"), 1u);
    EXPECT_TRUE(shelfCalls(m).empty());
    nack(0x23, 3);
    EXPECT_EQ(isPsuOutputOff(0), 0) << "no answer without the lock";
    EXPECT_EQ(isPsuOutputOff(2), 0);
    const uint8_t shutdown = 1;
    simModelOf(simFindDevice(SIM_BUS_I2C1, 0x42))->poke(SIM_CPL_SHUTDOWN, &shutdown, 1);
    EXPECT_EQ(isPsuOutputOff(2), 1);
    nack(0x42, 1);
    EXPECT_EQ(isPsuOutputOff(2), 0) << "a failed read is not off";
    EXPECT_EQ(setPsuOperationMode(3, 1), -1);

    // The minimum fan speed reaches only the serial shelf, which gives the
    // bytes it wrote.
    EXPECT_EQ(setPsuMinFanSpeed(0, 25), 0);
    SimSpsKnobs* sps = enrolSerialModule();
    ASSERT_NE(sps, nullptr);
    setPsuInterface(0, 1);
    EXPECT_EQ(setPsuMinFanSpeed(0, 25), 7);
    EXPECT_TRUE(waitUntil([&] { return sps->minFan.load() == 25; }));
}

TEST_F(PowerRfKeysTest, SupplyRecordFieldsPublishIntoTheirSupplysSections)
{
    setPsuStatusByte(1, 0, 0x12);
    setPsuStatusByte(1, 1, 0x34);
    setPsuStatusByte(1, 2, 0x56);
    setPsuStatusByte(1, 4, 0x78);
    EXPECT_EQ(readDbAreaCell(35, 1), 0x3412u);
    EXPECT_EQ(readDbAreaCell(35, 3), 0x780056u);
    setPsuReadingWord(2, 3, 900);
    EXPECT_EQ(readDbAreaCell(36, 14), 900u);
    const uint32_t info[3] = {0x41424344, 0x45464748, 0x494a4b4c};
    setPsuPlatformInfo1(0, info);
    setPsuInfoRecord(2, info, 0x5152);
    EXPECT_EQ(readDbAreaCell(31, 4), 0x494a4b4cu);
    EXPECT_EQ(readDbAreaCell(33, 5), 0x41424344u);
    EXPECT_EQ(readDbAreaCell(33, 8), 0x51520000u) << "the last two characters in the top half";
    setPsuIdentityByte(1, 5, 9);
    EXPECT_EQ(readDbAreaCell(32, 21), 9u);
    setPsuVoutMeasured(2, static_cast<uint32_t>(-5));
    EXPECT_EQ(getPsuVoutMeasured(2), -5);
    EXPECT_EQ(readDbAreaCell(36, 7), static_cast<uint32_t>(-5));
    // Indexes beyond the records and their arrays are refused.
    setPsuStatusByte(1, 5, 1);
    setPsuReadingWord(3, 0, 1);
    EXPECT_EQ(getPsuStatusByte(1, 5), 0);
    EXPECT_EQ(getPsuReadingWord(3, 0), 0u);
}

TEST_F(PowerRfKeysTest, HardwareCodeBytesAndHpaWordsPublishWhereTheyBelong)
{
    setHwCodeByte(0x11, 0);
    setHwCodeByte(0x22, 1);
    setHwCodeByte(0x33, 2);
    setHwCodeByte(0x44, 3);
    EXPECT_EQ(readDbAreaCell(17, 7), 0x11u);
    EXPECT_EQ(readDbAreaCell(17, 10), 0x44u);
    EXPECT_EQ(readDbAreaCell(40, 1), 0x44332211u);
    setHwCodeByte(0x55, 4); // refused
    EXPECT_EQ(getHwCodeByte(4), 0);
    EXPECT_EQ(readDbAreaCell(40, 1), 0x44332211u);

    struct Case {
        uint32_t word;
        uint8_t item; // 0: not published
    };
    const Case cases[] = {{0, 20}, {11, 31}, {12, 0}, {14, 0}, {15, 32}, {26, 43}, {27, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        setHpaWordAt(c.word, static_cast<uint32_t>(-1000 - static_cast<int32_t>(c.word)));
        EXPECT_EQ(getHpaWordAt(c.word), -1000 - static_cast<int32_t>(c.word));
        if (c.item) {
            EXPECT_EQ(readDbAreaCell(40, c.item), static_cast<uint32_t>(-1000 - static_cast<int32_t>(c.word)));
        }
    }
    EXPECT_EQ(readDbAreaCell(CELL_AMP_EVENT_BITMAP), 0u) << "words 12..14 have no cells";
    setHpaWordAt(28, 5);
    EXPECT_EQ(getHpaWordAt(28), 0);
    // The older names reach the same words and codes.
    setHpaMeasureWord(16, 4500);
    EXPECT_EQ(getHpaWordAt(16), 4500);
    setHpaPowerClass(22);
    EXPECT_EQ(getHpsTypeCode(), 22u);
    EXPECT_EQ(readDbAreaCell(CELL_HPS_TYPE_CODE), 22u);
}

TEST_F(PowerRfKeysTest, DriverPowerBeforeAndAfterTheHardwareIsReady)
{
    // At start-up: stored, published and marked only.
    setDriverPower(300, 1);
    EXPECT_EQ(getDriverPower(), 300);
    EXPECT_EQ(readDbAreaCell(CELL_DRIVER_POWER), 300u);
    EXPECT_EQ(getConfigChanged(), 0x40000u);
    EXPECT_EQ(book().find("DriverPower"), std::string::npos);

    hardwareReady();
    setLastValidVdac(3000);
    setLastValidHpsVout(40000);
    struct Case {
        int16_t p;
        uint8_t fwdCalibrated;
        const char* line;
    };
    const Case cases[] = {
        {455, 1, "DriverPower: 45.5 dB"},   // up
        {-5, 1, "DriverPower: -0.5 dB"},    // down
        {-123, 0, "DriverPower: -12.3 dB"}, // not calibrated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        setFwdPowerCalibrated(c.fwdCalibrated);
        setDriverPower(static_cast<uint32_t>(c.p), 0);
        EXPECT_EQ(countLines(book(), c.line), 1u);
        EXPECT_EQ(countLines(eventLog(), c.line), 1u);
        EXPECT_EQ(readDbAreaCell(CELL_DRIVER_POWER), static_cast<uint32_t>(static_cast<int32_t>(c.p)));
    }
    EXPECT_EQ(getLastValidVdac(), 3000) << "kept without the reset";
    setDriverPower(600, 1);
    EXPECT_EQ(getLastValidVdac(), 0);
    EXPECT_EQ(getLastValidHpsVout(), 0u);

    // The second family: thresholds on a raise and the fan speed of model 4.
    setAmpFamily(1);
    setHpsCode(1);
    setHpaModelCode(4);
    SimSpsKnobs* sps = enrolSerialModule();
    ASSERT_NE(sps, nullptr);
    setPsuInterface(0, 1);
    setFwdPowerCalibrated(1);
    uint64_t spi = spiMark();
    setDriverPower(580, 0);
    setDriverPower(570, 0);
    EXPECT_TRUE(dacCommands(spi).empty()) << "a lower power recomputes nothing";
    EXPECT_TRUE(waitUntil([&] { return sps->minFan.load() == 25; })) << "the serial module's fan speed";

    // The quiet setter: no line, but the publish (DbPool shows the driver
    // power in force) and the mark.
    clearChanges();
    spi = spiMark();
    applyDriverPower(700);
    EXPECT_EQ(getDriverPower(), 700);
    EXPECT_EQ(readDbAreaCell(CELL_DRIVER_POWER), 700u);
    EXPECT_EQ(getConfigChanged(), 0x40000u);
    EXPECT_EQ(countLines(book(), "DriverPower: 70.0 dB"), 0u);
    EXPECT_EQ(dacCommands(spi), (std::vector<int>{0x10, 0x12})) << "the second family's thresholds";
}

TEST_F(PowerRfKeysTest, FrequencyBeforeTheHardwareIsReadyIsOnlyStoredAndPublished)
{
    setOutputRFfrequency(98100000, 1);
    setFrequencyOffset(static_cast<uint32_t>(-500));
    EXPECT_EQ(getOutputRFfrequency(), 98100000u);
    EXPECT_EQ(readDbAreaCell(CELL_OUTPUT_RF_FREQUENCY), 98100000u);
    EXPECT_EQ(getFrequencyOffset(), -500);
    EXPECT_EQ(readDbAreaCell(CELL_FREQUENCY_OFFSET), static_cast<uint32_t>(-500));
    EXPECT_EQ(getConfigChanged(), 0u);
    EXPECT_EQ(globalMute, 0);
    EXPECT_EQ(book().find("Frequency"), std::string::npos);
    EXPECT_EQ(isValidFrequencyOffset(static_cast<uint32_t>(-500)), 1);
    EXPECT_EQ(isValidFrequencyOffset(static_cast<uint32_t>(-501)), 0);
}

TEST_F(PowerRfKeysTest, FrequencyOnceTheHardwareIsReadyLogsMarksMutesAndRetunesOnce)
{
    // The retune's frequency power offset (families 1 and 2) tells each
    // retune in the book.
    setAmpFamily(1);
    hardwareReady();
    setLastValidVdac(3000);
    clearChanges();
    setOutputRFfrequency(98100000, 1);
    EXPECT_EQ(countLines(book(), "Frequency: 98.100000 Mhz"), 1u);
    EXPECT_EQ(countLines(eventLog(), "Frequency: 98.100000 Mhz"), 1u);
    EXPECT_EQ(getConfigChanged(), 0x8000u | 0x100000u | 0x40000u); // the last-valid reset marks 0x40000
    EXPECT_EQ(globalMute, 1);
    EXPECT_EQ(countLines(book(), "Freq.changed: Adjust power offset"), 1u) << "one retune";
    EXPECT_EQ(getLastValidVdac(), 0);
    EXPECT_EQ(readDbAreaCell(CELL_OUTPUT_RF_FREQUENCY), 98100000u);

    // Leading zeros of the fraction are printed; the offsets print the sum.
    setOutputRFfrequency(89050000, 0);
    EXPECT_EQ(countLines(book(), "Frequency: 89.050000 Mhz"), 1u);
    setFrequencyCalibOffset(static_cast<uint32_t>(-1000));
    EXPECT_EQ(countLines(book(), "Frequency: 89.049000 Mhz"), 1u);
    EXPECT_EQ(readDbAreaCell(14, 20), static_cast<uint32_t>(-1000));

    // The same value again does nothing.
    size_t retunes = countLines(book(), "Freq.changed: Adjust power offset");
    setOutputRFfrequency(89050000, 0);
    EXPECT_EQ(countLines(book(), "Freq.changed: Adjust power offset"), retunes);
}

// The frequency limits stay within the band the amplifier was detected
// with and never cross; the output frequency stays within the limits.
TEST_F(PowerRfKeysTest, FrequencyLimitsStayWithinTheDetectedBandAndBoundTheFrequency)
{
    setHpaBand(87500000, 108000000);
    EXPECT_EQ(getHpaMinFreq(), 87500000u);
    EXPECT_EQ(getHpaMaxFreq(), 108000000u);
    // The limits never leave the frequency in use outside them.
    setOutputRFfrequency(98000000, 0);
    struct Case {
        const char* name;
        int (*valid)(uint32_t);
        std::vector<uint32_t> taken, refused;
    } cases[] = {
        {"HpaMinFreq", isValidHpaMinFreq, {87500000, 98000000}, {0, 87499999, 98000001, 108000001}},
        {"HpaMaxFreq", isValidHpaMaxFreq, {98000000, 108000000}, {87499999, 97999999, 108000001, 0xFFFFFFFFu}},
        {"output_RFfrequency", isValidOutputRFfrequency, {87500000, 108000000}, {1, 87499999, 108000001}},
    };
    for (const Case& c : cases) {
        for (uint32_t v : c.taken)
            EXPECT_EQ(c.valid(v), 1) << c.name << " " << v;
        for (uint32_t v : c.refused)
            EXPECT_EQ(c.valid(v), 0) << c.name << " " << v;
    }

    // Narrowed limits: each bounds the other and the frequency; the band
    // still bounds both.
    setHpaMinFreq(90000000);
    setHpaMaxFreq(100000000);
    EXPECT_EQ(isValidHpaMinFreq(100000001), 0) << "beyond the max";
    EXPECT_EQ(isValidHpaMaxFreq(89999999), 0) << "below the min";
    EXPECT_EQ(isValidHpaMinFreq(87500000), 1);
    EXPECT_EQ(isValidHpaMaxFreq(108000000), 1);
    EXPECT_EQ(isValidOutputRFfrequency(89999999), 0);
    EXPECT_EQ(isValidOutputRFfrequency(100000001), 0);
    EXPECT_EQ(isValidOutputRFfrequency(95000000), 1);
}

TEST_F(PowerRfKeysTest, PowerOffsetsRangeAndBoardOutputPowerFollowTheirRules)
{
    // The recalibration of the offsets is seen on the first family's board
    // (PowerRfKeysOsk below); here their cells.
    setDriverPowerOffset(5);
    setPowerOffsetFirstFreq(3);
    EXPECT_EQ(readDbAreaCell(5, 9), 5u);
    EXPECT_EQ(readDbAreaCell(5, 17), 3u);
    hardwareReady();
    setPowerOffsetFine(static_cast<uint32_t>(-2));
    EXPECT_EQ(readDbAreaCell(5, 10), static_cast<uint32_t>(-2));

    // The third family's limits follow the range on every call when the
    // forward power is calibrated.
    setAmpFamily(2);
    setHpaNomDrvPow(650);
    setPowerDynamicRange(100);
    EXPECT_EQ(getHpaPowerLimitLow(), 0u) << "not calibrated";
    setFwdPowerCalibrated(1);
    clearChanges();
    setPowerDynamicRange(100);
    EXPECT_EQ(getConfigChanged(), 0u);
    EXPECT_EQ(getHpaPowerLimitLow(), 550u);
    EXPECT_EQ(getHpaPowerLimitHigh(), 650u);
    EXPECT_EQ(readDbAreaCell(CELL_HPA_POWER_LIMIT_LOW), 550u);
    setDriverPower(600, 0);
    applyDriverPowerOffset();
    EXPECT_EQ(getHpaPowerLimitLow(), 500u);

    setBoardOutputPower(static_cast<uint32_t>(-30));
    EXPECT_EQ(readDbAreaCell(5, 25), static_cast<uint32_t>(-30));
    EXPECT_EQ(isValidBoardOutputPower(static_cast<uint32_t>(-31)), 0);
}

// On the second and third families, as on the first, each power offset
// moves the power the loop regulates to: a write is a power change (the lock
// dropped until the loop's lock at the new target), and the over-power and
// reflected comparators follow by the one rule: raised at once past the
// level they guard, left there on the way down (the loop's lock lowers
// them).
TEST_F(PowerRfKeysTest, AnOffsetIsAPowerChangeOnTheSecondAndThirdFamilies)
{
    hardwareReady();
    struct Family {
        uint32_t family, model;
    } families[] = {{1, 4}, {2, 5}};
    for (const Family& f : families) {
        SCOPED_TRACE(f.family);
        setAmpFamily(f.family);
        setHpaModelCode(f.model);
        setFwdPowerCalibrated(1);
        setRefPowerCalibrated(1);
        setHpaNomFwd(3000);
        setHpaNomRef(3000);
        setDriverPowerOffset(0);
        setPowerOffsetFine(0);
        setDriverPowerQuiet(500);
        recalcPowerThresholds(ampFamily());
        ASSERT_EQ(programmedPowerLevel(), 500);
        struct Step {
            void (*set)(uint32_t);
            int16_t value;
            bool raised;
            int32_t programmed;
        } steps[] = {
            {setDriverPowerOffset, -30, false, 500}, // down 3 dB
            {setDriverPowerOffset, 0, false, 500},   // back to where they stand
            {setPowerOffsetFine, 5, true, 505},      // past them
            {setPowerOffsetFine, -5, false, 505},
        };
        for (const Step& st : steps) {
            SCOPED_TRACE(st.value);
            setRfOutputEvent(1);
            LogicaTx_SetTxStatus(0);
            uint64_t spi = spiMark();
            st.set(static_cast<uint16_t>(st.value));
            EXPECT_EQ(!dacCommands(spi).empty(), st.raised);
            EXPECT_EQ(programmedPowerLevel(), st.programmed);
            EXPECT_EQ(LogicaTx_IsPowerChanging(), 1);
            EXPECT_EQ(getRfOutputState(), 0);
        }
    }
    LogicaTx_SetTxStatus(0);
    setDriverPowerOffset(0);
    setPowerOffsetFine(0);
}

TEST_F(PowerRfKeysTest, RfOutputAndMuteStatesSetTheEventTheLoopFlagAndTheirCopy)
{
    setRfLoopFlag(1);
    setUnitStateByte(1);
    setRfOutputEvent(1);
    EXPECT_EQ(getRfOutputState(), 1);
    EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 1);
    EXPECT_EQ(getRfLoopFlag(), 0);
    setRfOutputEvent(0);
    EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 0);
    EXPECT_EQ(getRfLoopFlag(), 1);
    setRfOutputEvent(1);
    setUnitStateByte(0);
    setRfOutputEvent(3);
    EXPECT_EQ(getRfLoopFlag(), 1);

    // The transmitter-on state sets its copy and clears the output event.
    setTxOnState(1);
    EXPECT_EQ(getRfMuteState(), 1);
    EXPECT_EQ(getSystemImage()->rf.rfMuteCopy, 1);
    EXPECT_EQ(getRfOutputState(), 0);
    EXPECT_EQ(getTxOnState(), 1);
}

// The loop's lock (output state 1) and a writer's new power (state 0) set
// the output state from two threads at once: whichever comes last, the loop
// flag is the one that goes with the state it left, never a state 0 with
// the loop's steps stopped.
TEST_F(PowerRfKeysTest, OutputStateAndLoopFlagSetFromTwoThreadsStayTogether)
{
    setUnitStateByte(1);
    constexpr int kRounds = 20000;
    std::barrier<> step(3);
    auto side = [&](uint32_t v) {
        for (int i = 0; i < kRounds; i++) {
            step.arrive_and_wait();
            setRfOutputEvent(v);
            step.arrive_and_wait();
        }
    };
    std::thread locks(side, 1u), writes(side, 0u);
    int apart = 0;
    for (int i = 0; i < kRounds; i++) {
        step.arrive_and_wait();
        step.arrive_and_wait();
        if ((getRfOutputState() == 1) == (getRfLoopFlag() == 1))
            apart++;
    }
    locks.join();
    writes.join();
    EXPECT_EQ(apart, 0) << "rounds that left the state and the loop flag apart, of " << kRounds;
}

TEST_F(PowerRfKeysTest, ApcVoltageDefaultsLimitsAndTheConverterByFamily)
{
    struct DefaultCase {
        uint32_t hpsCode;
        uint32_t def;
    };
    for (const DefaultCase& c : {DefaultCase{1, 1100}, {3, 1500}, {0, 700}, {2, 700}}) {
        setHpsCode(c.hpsCode);
        clearChanges();
        initDefaultVoltageAPC();
        EXPECT_EQ(getDefaultVoltageAPC(), c.def) << c.hpsCode;
        EXPECT_EQ(readDbAreaCell(13, 43), c.def) << c.hpsCode;
        EXPECT_EQ(getConfigChanged(), 0u);
    }
    struct MaxCase {
        uint32_t typeCode;
        uint32_t max;
    };
    for (const MaxCase& c : {MaxCase{18, 1150}, {19, 1250}, {20, 1250}, {22, 1800}, {24, 1800}, {17, 2500}}) {
        setHpsTypeCode(c.typeCode);
        initMaxVoltageAPC();
        EXPECT_EQ(getMaxVoltageAPC(), c.max) << c.typeCode;
        EXPECT_EQ(readDbAreaCell(13, 57), c.max) << c.typeCode;
    }

    setHpsCode(3);
    EXPECT_EQ(getVoltageAPCLimit(2), 800u);
    EXPECT_EQ(getVoltageAPCLimit(0), 500u);
    EXPECT_EQ(getVoltageAPCLimit(3), getDefaultVoltageAPC());
    setHpsCode(1);
    EXPECT_EQ(getVoltageAPCLimit(2), getDefaultVoltageAPC());

    // Applied with the stored value still drives the converter and publishes.
    hardwareReady();
    setAmpFamily(1);
    setHpaModelCode(4); // the model whose converter has the APC output
    setVoltageAPC(1000, 0);
    setDbAreaCell(13, 24, 0);
    uint64_t mark = simState()->buses[SIM_BUS_SPI0].logHead.load();
    setVoltageAPC(1000, 1);
    EXPECT_EQ(readDbAreaCell(13, 24), 1000u);
    std::vector<SimLogRecord> log = busRecords(SIM_BUS_SPI0, mark, kSimLogEntries);
    bool driven = false;
    for (const SimLogRecord& r : log) {
        // floor(1000 x 13.1072 + 0.5) = 13107
        if (r.op == SIM_OP_XFER && r.addr == 3 && r.dataLen == 3)
            driven = driven || ((r.data[1] << 8) | r.data[2]) == 13107;
    }
    EXPECT_TRUE(driven);
    setDbAreaCell(13, 24, 0);
    setVoltageAPC(1000, 0);
    EXPECT_EQ(readDbAreaCell(13, 24), 0u) << "unchanged and not applied: nothing";
}

TEST_F(PowerRfKeysTest, ReflectedPowerModeAndOffsetsRecomputeTheFamilysThreshold)
{
    // The third family's amplifier, calibrated: its reflected threshold is
    // logical DAC 2 (channel 2, command 0x14), the over-power one DAC 1
    // (channel 3, 0x16).
    setHpaModelCode(5);
    setFwdPowerCalibrated(1);
    setRefPowerCalibrated(1);
    setHpaNomFwd(3000);
    setHpaNomRef(3000);
    uint64_t spi = spiMark();
    setRefPowerMode(1);
    EXPECT_TRUE(dacCommands(spi).empty()) << "before the hardware is ready";
    EXPECT_EQ(readDbAreaCell(13, 39), 1u);
    hardwareReady();
    setAmpFamily(2);
    spi = spiMark();
    setRefPowerCalOffset(static_cast<uint32_t>(-100));
    setRefPowerMode(2);
    setHpaRflMode(1);
    setFwdPowerMuteThd(12);
    EXPECT_EQ(dacCommands(spi), (std::vector<int>{0x14, 0x14, 0x14, 0x16}));
    EXPECT_EQ(readDbAreaCell(13, 28), static_cast<uint32_t>(-100));
    EXPECT_EQ(readDbAreaCell(13, 38), 12u);
}

// The first family's board: the driver power and its offsets recalibrate the
// detector and, when asked, write the thresholds (DACs 1 and 2: commands
// 0x10 and 0x12 of model 0).
class PowerRfKeysOsk : public SandboxTest {
protected:
    PowerRfKeysOsk() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK, profileText("hpa-osk")) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        fpgaWindowsResetForTest();
        sem_sys_init();
        SemMutexInit();
        setHwReady(0);
        detectHpaSystem();
        initHpa();
        ASSERT_EQ(getHpaDetected(), 1);
        setDriverPowerQuiet(300);
        setOutputRFfrequency(98000000, 0);
    }
    void TearDown() override
    {
        sem_sys_remove();
        SandboxTest::TearDown();
    }
    static void hardwareReady()
    {
        ASSERT_EQ(initAxi(), 0);
        simFpgaSetPllScript(SIM_PLL_LOCKED, 0);
        setHwReady(1);
    }
};

TEST_F(PowerRfKeysOsk, DriverPowerAndOffsetsRecalibrate)
{
    // Before the hardware is ready the offsets are only stored.
    uint64_t spi = spiMark();
    setDriverPowerOffset(5);
    EXPECT_TRUE(dacCommands(spi).empty());
    hardwareReady();
    // The start-up programs the comparators for the chain: 30.5 dBm.
    calcDetectorCalibration(1);
    EXPECT_EQ(programmedPowerLevel(), 305);
    // Lowered: the target only, as for a lower driver power; raised back to
    // where the comparators stand: nothing either; raised past them: the
    // comparators at once.
    spi = spiMark();
    // Locked on air, no power change running.
    setRfOutputEvent(1);
    LogicaTx_SetTxStatus(0);
    setPowerOffsetFine(static_cast<uint32_t>(-2));
    EXPECT_TRUE(dacCommands(spi).empty());
    EXPECT_EQ(getVdetTarget(), 729) << "30.3 dBm: 2500 x 0.2917";
    // The power moved: a power change, which the loop's lock at the new
    // target ends.
    EXPECT_EQ(LogicaTx_IsPowerChanging(), 1);
    EXPECT_EQ(getRfOutputState(), 0);
    setPowerOffsetFine(0);
    EXPECT_TRUE(dacCommands(spi).empty()) << "the comparators stand at 30.5 dBm already";
    setPowerOffsetFine(2);
    EXPECT_EQ(dacCommands(spi), (std::vector<int>{0x10, 0x12}));
    EXPECT_EQ(programmedPowerLevel(), 307);

    // Each write is judged against the comparators programmed now, never
    // against the write before: a decrease written in two writes (the
    // second above the first) leaves them where they are until the loop
    // has locked.
    struct Case {
        int16_t p;
        uint8_t fwdCalibrated;
        std::vector<int> dacs;
        int32_t programmed;
    } cases[] = {
        {400, 1, {0x10, 0x12}, 407}, // up: raised at once
        {240, 1, {}, 407},           // 16 dB down: the target only; the loop lowers them once locked there
        {335, 1, {}, 407},           // between the two: still below the comparators in force
        {340, 0, {}, 407},           // down with the forward power not calibrated (the first family's state)
        {420, 1, {0x10, 0x12}, 427}, // above them: raised at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        setFwdPowerCalibrated(c.fwdCalibrated);
        spi = spiMark();
        setDriverPower(static_cast<uint32_t>(c.p), 0);
        EXPECT_EQ(dacCommands(spi), c.dacs);
        EXPECT_EQ(programmedPowerLevel(), c.programmed);
    }
    // Below the amplifier's range (23.0 to 46.0 dBm): clamped through the
    // setter, once.
    setDriverPower(100, 0);
    EXPECT_EQ(getDriverPower(), 230);
    EXPECT_EQ(countLines(book(), "DriverPower: 10.0 dB"), 1u);
    EXPECT_EQ(countLines(book(), "DriverPower: 23.0 dB"), 1u);
}

} // namespace
