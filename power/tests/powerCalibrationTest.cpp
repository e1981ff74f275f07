// The detector calibration and the hardware thresholds: the K1 and K2
// factors and the detector target from the RF EEPROM of the first-family
// board, the driver-power clamp, the thresholds seen as DAC frames on the
// SPI bus, the closed forms of the second and third families and the APC
// voltage by frequency.
#include "ids/alarmIds.h"
#include "power/powerCalibration.h"

#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/rfKeys.h"
#include "power/rfKeyHooks.h"
#include "Config/keys/systemKeys.h"
#include "hw/eepromDevices.h"
#include "base/logs.h"
#include "base/timeBase.h"
#include "platform/clock.h"
#include "power/ampMeasuresOsk.h"
#include "power/hpaKeyHooks.h"
#include "power/hpaDetect.h"
#include "power/powerKeyHooks.h"
#include "power/powerManagement.h"
#include "power/powerThresholds.h"
#include "power/rfLoopOutput.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint64_t spiMark()
{
    return simState()->buses[SIM_BUS_SPI0].logHead.load();
}

// The DAC frames (command byte -> last value) sent on chip select 3 since
// the mark.
std::map<int, int> dacFrames(uint64_t mark)
{
    std::map<int, int> out;
    for (const SimLogRecord& r : busRecords(SIM_BUS_SPI0, mark, kSimLogEntries))
        if (r.op == SIM_OP_XFER && r.addr == 3 && r.dataLen == 3)
            out[r.data[0]] = r.data[1] << 8 | r.data[2];
    return out;
}


// Logical DACs 1 and 2 of model 0 are channels 0 and 1 (commands 0x10,
// 0x12); of models 3 and 4 the same; of model 5 channels 3 and 2.
constexpr int kCh0 = 0x10, kCh1 = 0x12, kCh2 = 0x14, kCh3 = 0x16;

void putWord(uint32_t addr, uint16_t w)
{
    uint8_t b[2] = {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
    ASSERT_EQ(M24LC512_WriteBytes(b, addr, 2, 0x52), 0);
}

uint32_t eepromField(uint32_t addr, uint32_t n)
{
    uint8_t b[4] = {};
    EXPECT_EQ(M24LC512_ReadBytes(b, addr, n, 0x52), 0);
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++)
        v = v << 8 | b[i];
    return v;
}

// The first-family board without IF board: nominal 41.0 dBm (class 0), its
// RF EEPROM written by the plant (forward table from 21 dBm, reflected from
// 6 dBm, 25 points each; K2 words 10000 from 87.5 MHz in 500 kHz steps).
class OskCalibration : public SandboxTest {
protected:
    OskCalibration() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK, profileText("hpa-osk")) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        powerThresholdsResetForTest();
        // No derating in force: the chain's bottom counts none.
        powerManagementResetForTest();
        detectHpaSystem();
        initHpa();
        ASSERT_EQ(getHpaDetected(), 1);
        ASSERT_EQ(getHpaPowerClass(), 0u);
        setDriverPowerQuiet(300);
        setOutputRFfrequency(98000000, 0);
    }
};

TEST_F(OskCalibration, TargetAndThresholdsFromTheEeprom)
{
    // The K1 word of 30.0 dBm: 10000 x 10^((300 - 410) / 200), rounded.
    uint32_t k1Base = eepromField(156, 3);
    EXPECT_EQ(eepromField(k1Base + 2 * 90, 2), 2818u);
    // The published lock bit stays the RF output state's.
    setRfOutputEvent(1);
    uint64_t mark = spiMark();
    calcDetectorCalibration(1);
    EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 1);
    setRfOutputEvent(0);
    EXPECT_FLOAT_EQ(getK1Factor(), 0.2818f);
    EXPECT_FLOAT_EQ(getK2Factor(), 1.0f);
    EXPECT_EQ(getVdetTarget(), 704); // 2500 x 0.2818 = 704.5
    // The scaled tables (K2 = 1) are the detector tables.
    std::vector<float> fwd, ref;
    copyScaledDetectorTables(&fwd, &ref);
    ASSERT_EQ(fwd.size(), 25u);
    ASSERT_EQ(ref.size(), 25u);
    EXPECT_FLOAT_EQ(fwd[10], hpaVdetFwd(10));

    // Over-power: the detector at 31 dBm (table entry 10: 2500 x 0.3162)
    // x 16. Reflected: class 0 keeps 8.0 dB below the set power, 22 dBm
    // (entry 16 of the reflected table: 2500 x 0.6310) x 16.
    std::map<int, int> f = dacFrames(mark);
    EXPECT_EQ(f[kCh0], 12648);
    EXPECT_EQ(f[kCh1], 25240);
    EXPECT_EQ(getReflectedAlarmThresholdCopy(), 80);

    // Without the follow-up nothing is written.
    mark = spiMark();
    calcDetectorCalibration(0);
    EXPECT_TRUE(dacFrames(mark).empty());
}

// A new channel while a change down runs: the retune programs the
// comparators for the new channel at the power they guard (the power still
// on air), not at the lower one set, which the loop's lock brings them down
// to; with no change running, at the power set.
TEST_F(OskCalibration, ANewChannelKeepsTheComparatorsAtThePowerStillOnAir)
{
    calcDetectorCalibration(1);
    ASSERT_EQ(programmedPowerLevel(), 300);
    setDriverPowerQuiet(250);
    uint64_t mark = spiMark();
    setOutputRFfrequency(88000000, 0);
    retuneAfterFrequencyChange();
    std::map<int, int> f = dacFrames(mark);
    // K2 stays 1: 31 dBm (table entry 10) and 22 dBm, as at 30.0 dBm.
    EXPECT_EQ(f[kCh0], 12648);
    EXPECT_EQ(f[kCh1], 25240);
    EXPECT_EQ(programmedPowerLevel(), 300);

    // The loop's lock at 25.0 dBm brings them down; a new channel then
    // programs them there.
    calcOverPowerThreshold_OSK();
    calcRefPowerThreshold_OSK();
    ASSERT_EQ(programmedPowerLevel(), 250);
    mark = spiMark();
    setOutputRFfrequency(98000000, 0);
    retuneAfterFrequencyChange();
    f = dacFrames(mark);
    // 26 dBm is table entry 5 (K2 = 1), x 16.
    EXPECT_EQ(f[kCh0], static_cast<int>(std::floor(hpaVdetFwd(5) * 16 + 0.5)));
    EXPECT_EQ(programmedPowerLevel(), 250);
}

// The detector tables follow the channel and the amplifier, not the power:
// they are written when they differ from the ones last written, or with the
// module debug of POWER_MNG on, so a power change writes its two threshold
// lines alone (a peer changing the power again and again once wrote both
// tables each time).
TEST_F(OskCalibration, APowerChangeWritesTheThresholdLinesNotTheDetectorTables)
{
    // The module debug of POWER_MNG by its own row alone: no category mask
    // (another test of the process may have left one) opens it.
    debugCategoryMask = 0;
    debugExcludeMask = 0;
    debugModuleMask = debugModuleTable[DBG_POWER_MNG].mask;
    size_t before = book().size();
    calcDetectorCalibration(1);
    debugModuleMask = 0;
    EXPECT_EQ(count(book().substr(before), "VdetFwd_xa "), 25u);
    EXPECT_EQ(count(book().substr(before), "VdetRef_xa "), 25u);
    before = book().size();
    for (uint32_t p : {290u, 300u, 290u}) {
        setDriverPowerQuiet(p);
        calcDetectorCalibration(1);
    }
    std::string added = book().substr(before);
    EXPECT_EQ(count(added, "_xa "), 0u) << added;
    EXPECT_EQ(count(added, "INFO: OVERPOWER: "), 3u) << added;
    EXPECT_EQ(count(added, "INFO: REFPOWER: "), 3u) << added;
}

// A peer on the remote links may change the power a thousand times in a
// quarter of a minute: each change would write its driver-power and
// threshold lines, too different for the repeat count to fold, and roll the
// book log over within minutes. The log grows by a few kilobytes and says
// how many lines it left out and the last of them; an operator's change a
// minute later writes all its lines again.
TEST_F(OskCalibration, APowerChangedAgainAndAgainDoesNotRollTheBookLogOver)
{
    // The unit as it runs: no module debug.
    debugModuleMask = 0;
    debugCategoryMask = 0;
    calcDetectorCalibration(0);
    setHwReady(1);
    size_t before = book().size();
    for (int i = 0; i < 1000; i++) {
        setDriverPower(i % 2 ? 300 : 290, 0);
        clockAdvanceUs(14500);
    }
    EXPECT_LT(book().size() - before, 50000u);
    EXPECT_EQ(count(book().substr(before), "INFO: DriverPower: "), kLineBudget);

    clockAdvanceUs(60000000);
    before = book().size();
    setDriverPower(310, 0);
    std::string added = book().substr(before);
    for (const char* line : {"INFO: DriverPower: 990 lines of the last 74 s not written; the last: "
                             "DriverPower: 30.0 dB\n",
                             "INFO: DriverPower: 31.0 dB", "INFO: OVERPOWER: DRVPWR+1db 32.0",
                             "INFO: REFPOWER: DRVPWR REF 23.0"})
        EXPECT_EQ(count(added, line), 1u) << line << "\n" << added;
    setHwReady(0);
}

// A loop pass that read the driver power before a writer stored another one
// may reach its lock step after the writer cleared the lock and started the
// change: its lock is of the old power and is not published, or the change
// would end at its start. The same power and offsets cleared by a writer (a
// calibration that moves nothing) are published again.
TEST_F(OskCalibration, ALockOfThePowerAPassReadIsNotPublishedOnceAnotherIsStored)
{
    calcDetectorCalibration(0);
    setHwReady(1);
    setDriverPower(300, 0);
    auto offsets = static_cast<int16_t>(powerOffsetsOnAir());
    publishLoopLock(300, offsets);
    EXPECT_EQ(getRfOutputState(), 1);

    setDriverPower(310, 0);
    EXPECT_EQ(getRfOutputState(), 0);
    publishLoopLock(300, offsets);
    EXPECT_EQ(getRfOutputState(), 0) << "a lock of the old power";
    publishLoopLock(310, static_cast<int16_t>(offsets + 10));
    EXPECT_EQ(getRfOutputState(), 0) << "a lock of other offsets";
    publishLoopLock(310, offsets);
    EXPECT_EQ(getRfOutputState(), 1);

    setRfOutputEvent(0);
    publishLoopLock(310, offsets);
    EXPECT_EQ(getRfOutputState(), 1) << "the same target cleared by a writer";

    // A setter on another thread holding the target: the loop thread does
    // not wait for it, and publishes at its next locked step.
    setRfOutputEvent(0);
    std::atomic<int> phase{0};
    std::thread setter([&] {
        std::lock_guard<std::recursive_mutex> g(detectorTargetLock());
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::yield();
    });
    while (phase.load() != 1)
        std::this_thread::yield();
    publishLoopLock(310, offsets);
    EXPECT_EQ(getRfOutputState(), 0) << "published while a setter held the target";
    phase = 2;
    setter.join();
    publishLoopLock(310, offsets);
    EXPECT_EQ(getRfOutputState(), 1);
    setHwReady(0);
}

TEST_F(OskCalibration, ThresholdsByPowerClassAndReflectedPowerClampedToTheTable)
{
    calcDetectorCalibration(0);
    struct Case {
        uint32_t powerClass;
        int16_t driverPower, refCalOffset;
        int over, ref; // -1: not written
    } cases[] = {
        {17, 300, 0, -1, -1},     // no thresholds at all
        {1, 300, 0, 12648, -1},   // no reflected detector
        {2, 300, 0, 12648, 20048}, // 10.0 dB: 20 dBm, 2500 x 0.5012
        {9, 460, 0, -1, 63396},   // 39 dBm: the table's last power, 30 dBm (2500 x 1.5849)
        {0, 300, -300, -1, 4000}, // -8 dBm: the first power, 6 dBm (2500 x 0.1)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("class " + std::to_string(c.powerClass));
        setHpaPowerClass(c.powerClass);
        setDriverPowerQuiet(static_cast<uint32_t>(c.driverPower));
        setRefPowerCalOffset(static_cast<uint32_t>(c.refCalOffset));
        uint64_t mark = spiMark();
        if (c.over != -1 || c.powerClass == 17)
            calcOverPowerThreshold_OSK();
        calcRefPowerThreshold_OSK();
        std::map<int, int> f = dacFrames(mark);
        EXPECT_EQ(f.count(kCh0) ? f[kCh0] : -1, c.over);
        EXPECT_EQ(f.count(kCh1) ? f[kCh1] : -1, c.ref);
    }
    EXPECT_EQ(reflectedThresholdOfClass(8), 80);
    EXPECT_EQ(reflectedThresholdOfClass(7), 100);
    EXPECT_EQ(reflectedThresholdOfClass(22), 70);
}

TEST_F(OskCalibration, DriverPowerClampedOnceIntoTheAmplifiersRange)
{
    // The "Dig" range of this amplifier: 21.0 + 2.0 to 21.0 + 25.0 dBm.
    int32_t low = 0, high = 0;
    getDriverPowerLimits(&low, &high);
    EXPECT_EQ(low, 230);
    EXPECT_EQ(high, 460);
    setDriverPowerQuiet(100);
    calcDetectorCalibration(0);
    EXPECT_EQ(getDriverPower(), 230);
    setDriverPowerQuiet(600);
    calcDetectorCalibration(0);
    EXPECT_EQ(getDriverPower(), 460);

    // Our part number with the "An" fields takes the "An" range.
    setHpaTypeWord(kHpaAnPartNumber);
    setHpaMinPowerAn(250);
    calcDetectorCalibration(0);
    EXPECT_EQ(getDriverPower(), 460);
    setDriverPowerQuiet(240);
    calcDetectorCalibration(0);
    EXPECT_EQ(getDriverPower(), 250);

    // A clamp through the setter, which calibrates again once the hardware
    // is ready: one clamp, one calibration.
    setHpaTypeWord(1);
    setHwReady(1);
    setDriverPowerQuiet(500);
    EXPECT_EQ(getDriverPower(), 460);
    EXPECT_EQ(count(book(), "DriverPower: 46.0 dB"), 1u);
    // Inverted limits from a bad EEPROM clamp nothing, with one line a
    // calibration.
    setHpaMinPowerDig(400);
    setHpaMaxPowerDig(300);
    setDriverPowerQuiet(350);
    calcDetectorCalibration(1);
    EXPECT_EQ(getDriverPower(), 350);
    EXPECT_EQ(count(book(), "Driver power limits inverted (400 > 300)"), 2u);
    setHwReady(0);
}

TEST_F(OskCalibration, K1IndexBelowTheTableAndChannelsOutsideTheK2TableReadItsEnds)
{
    // Offsets of -4.0 dB with 23.0 dBm: 2.0 dB below the table start; the
    // first K1 word (21 dBm: 1000) is taken.
    setDriverPowerOffset(static_cast<uint32_t>(-30));
    setPowerOffsetFine(static_cast<uint32_t>(-10));
    setDriverPowerQuiet(230);
    calcDetectorCalibration(0);
    EXPECT_FLOAT_EQ(getK1Factor(), 0.1f);
    EXPECT_EQ(getVdetTarget(), 250);
    setDriverPowerOffset(0);
    setPowerOffsetFine(0);
    setDriverPowerQuiet(300);

    // Distinct K2 words: entry 0 0.9, entry 1 0.95, the last (41) 1.05.
    uint32_t k2Base = eepromField(186, 3);
    putWord(k2Base, 9000);
    putWord(k2Base + 2, 9500);
    putWord(k2Base + 2 * 41, 10500);
    struct Case {
        uint32_t hz;
        float k2;
        uint16_t target;
    } cases[] = {
        {80000000, 0.9f, 634},   // below the start: entry 0
        {87500000, 0.9f, 634},
        {88000000, 0.95f, 669},  // one step of 500 kHz
        {200000000, 1.05f, 739}, // beyond the last entry: the last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        setOutputRFfrequency(c.hz, 0);
        calcDetectorCalibration(0);
        EXPECT_FLOAT_EQ(getK2Factor(), c.k2);
        EXPECT_EQ(getVdetTarget(), c.target);
        std::vector<float> fwd, ref;
        copyScaledDetectorTables(&fwd, &ref);
        EXPECT_FLOAT_EQ(fwd[3], hpaVdetFwd(3) * c.k2);
    }
}

TEST_F(OskCalibration, Class17TargetHeldAt4095AndNothingWithoutAnAmplifier)
{
    setHpaPowerClass(17);
    setVdet0Fwd(60000);
    setDriverPowerQuiet(460); // K1 1.7783
    calcDetectorCalibration(0);
    EXPECT_EQ(getVdetTarget(), 4095);
    setHpaPowerClass(0);
    calcDetectorCalibration(0);
    EXPECT_EQ(getVdetTarget(), 65535) << "60000 x 1.7783 saturates";

    setHpaDetected(0);
    setVdetTarget(1);
    calcDetectorCalibration(1);
    EXPECT_EQ(getVdetTarget(), 1);
}

// The power settings recalibrate from the transmitter-logic thread while
// the main loop's measure reads the scaled tables.
TEST(OskCalibrationThreads, RecalibrationRacesTheMeasureSafely)
{
    setenv("CORVANE_BOARD_PROFILE", "hpa-osk", 1);
    std::string root = makeTestSandbox();
    unsetenv("CORVANE_BOARD_PROFILE");
    clockUseVirtual();
    detectHpaSystem();
    initHpa();
    setDriverPowerQuiet(300);
    setOutputRFfrequency(98000000, 0);
    calcDetectorCalibration(0);
    std::atomic<bool> done{false};
    std::thread settings([&] {
        for (int i = 0; i < 200; i++) {
            setOutputRFfrequency(i % 2 ? 98000000 : 88000000, 0);
            calcDetectorCalibration(0);
        }
        done = true;
    });
    int runs = 0;
    while (!done || runs < 10) {
        clockAdvanceUs(30000);
        timeThread();
        ForwardReflectedPowerMeasure(30000);
        runs++;
    }
    settings.join();
    std::vector<float> fwd, ref;
    copyScaledDetectorTables(&fwd, &ref);
    EXPECT_EQ(fwd.size(), 25u);
    EXPECT_FLOAT_EQ(fwd[10], hpaVdetFwd(10) * getK2Factor());
    clockUseReal();
    removeTestSandbox(root);
}

// The second and third families' thresholds on the same bus: the closed
// forms worked by hand.
class FamilyThresholds : public OskCalibration {
protected:
    void setFamily(uint32_t family, uint32_t model)
    {
        setAmpFamily(family);
        setHpaModelCode(model);
        setFwdPowerCalibrated(1);
        setRefPowerCalibrated(1);
        setFwdPowerMuteThd(10);
        setRefPowerCalOffset(0);
        setRefPowerMode(0);
        setDriverPowerQuiet(550);
        setHpaNomDrvPow(570);
    }

    // The over-power comparator's code as the family's calculation writes
    // it to the DAC on command `cmd`.
    int overPowerCode(uint32_t family, int cmd)
    {
        uint64_t mark = spiMark();
        if (family == 1)
            calcOverPowerThreshold_VASK();
        else
            calcOverPowerThreshold_TREL();
        return dacFrames(mark)[cmd];
    }
};

TEST_F(FamilyThresholds, OverPowerAndReflectedClosedForms)
{
    struct Case {
        const char* what;
        uint32_t family, model;
        uint16_t nomFwd, nomRef;
        int32_t copy;
        uint8_t refMode;
        int overCmd, over, refCmd, ref;
    } cases[] = {
        // Margin 1.3 dB: 13 / (1760/65536 x 10) = 48.41 counts; x 16.
        // Reflected: 10.0 dB = 372.36 counts; (2500 - 372.36) / 1.5151 = 1404.
        {"model 4", 1, 4, 2500, 2500, 100, 0, kCh0, 40768, kCh1, 22464},
        // Calibration mode 1 adds the 2.0 dB below the nominal drive.
        {"model 4 mode 1", 1, 4, 2500, 2500, 100, 1, kCh0, 40768, kCh1, 21680},
        // 13 / (125/65536 x 10) = 681.57 counts.
        {"model 3", 1, 3, 40000, 40000, 100, 0, kCh0, 40681, kCh1, 34757},
        // 13 / 0.055182464 = 235.58; reflected (15.0 - 10.0) / 0.11082036 = 451.18.
        {"model 5", 2, 5, 3000, 3000, 150, 0, kCh3, 51760, kCh2, 55216},
        // Codes beyond 16 bits are held at 65535.
        {"saturated", 1, 4, 65000, 0, 100, 0, kCh0, 65535, kCh1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setFamily(c.family, c.model);
        setHpaNomFwd(c.nomFwd);
        setHpaNomRef(c.nomRef);
        setRefPowerMode(c.refMode);
        uint64_t mark = spiMark();
        setReflectedAlarmThresholdCopy(c.copy); // recomputes the reflected one
        if (c.family == 1)
            calcOverPowerThreshold_VASK();
        else
            calcOverPowerThreshold_TREL();
        std::map<int, int> f = dacFrames(mark);
        EXPECT_EQ(f[c.overCmd], c.over);
        EXPECT_EQ(f[c.refCmd], c.ref);
    }
}

// The compact reflected comparator that follows the power (calibration mode
// 1) follows the power on air: the driver power 2.0 dB below the nominal
// drive with offsets of +2.0 dB puts it where the nominal drive does.
TEST_F(FamilyThresholds, TheReflectedComparatorFollowingThePowerFollowsTheOffsets)
{
    setFamily(1, 4);
    setHpaNomFwd(2500);
    setHpaNomRef(2500);
    setRefPowerMode(1);
    struct Case {
        int16_t offset, fine;
        int ref;
    // +3.0 dB: (-10 + 100) / (1760/65536 x 10) = 335.13 counts;
    // (2500 - 335.13) / 1.5151 = 1428.8.
    } cases[] = {{0, 0, 21680}, {10, 10, 22464}, {30, 0, 22864}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset + c.fine);
        setDriverPowerOffset(static_cast<uint16_t>(c.offset));
        setPowerOffsetFine(static_cast<uint16_t>(c.fine));
        uint64_t mark = spiMark();
        setReflectedAlarmThresholdCopy(100); // recomputes the reflected one
        EXPECT_EQ(dacFrames(mark)[kCh1], c.ref);
    }
    setDriverPowerOffset(0);
    setPowerOffsetFine(0);
    setRefPowerMode(0);
}

// The second and third families' loops regulate on the driver power with
// driver_power_offset, power_offset_fine and the frequency's power offset,
// and their measures take all three off the power shown: the over-power
// comparator follows every offset as it moves the power on air.
TEST_F(FamilyThresholds, EveryOffsetMovesTheComparator)
{
    struct Case {
        const char* what;
        uint32_t family, model;
        uint16_t nomFwd;
        int16_t offset, fine, freq;
        int overCmd, over;
    } cases[] = {
        {"model 4", 1, 4, 2500, 0, 0, 0, kCh0, 40768},
        // 4.0 dB lower: (13 - 40) / (1760/65536 x 10) = -100.54 counts.
        {"model 4, offsets lowered", 1, 4, 2500, -30, -10, 0, kCh0, 38384},
        // Raised, they move it no higher than the chain they raise (59.0
        // dBm, 2.0 dB above the calibration point): (13 + 20) / (1760/65536
        // x 10) = 122.88 counts.
        {"model 4, offsets raised", 1, 4, 2500, 30, 10, 0, kCh0, 41952},
        // 5.0 dB lower with the frequency's offset: -137.78 counts.
        {"model 4, offsets and frequency offset", 1, 4, 2500, -30, 0, -20, kCh0, 37792},
        // (13 - 40) / 0.055182464 = -489.29 counts.
        {"model 5, offsets lowered", 2, 5, 3000, -30, -10, 0, kCh3, 40160},
        // The chain at 58.0 dBm: (13 + 10) / 0.055182464 = 416.80 counts.
        {"model 5, offset raised", 2, 5, 3000, 30, 0, 0, kCh3, 54656},
        // (13 - 20) / 0.055182464 = -126.85 counts.
        {"model 5, frequency offset", 2, 5, 3000, 0, 0, -20, kCh3, 45968},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setFamily(c.family, c.model);
        setHpaNomFwd(c.nomFwd);
        setDriverPowerOffset(static_cast<uint16_t>(c.offset));
        setPowerOffsetFine(static_cast<uint16_t>(c.fine));
        setFreqPowerOffset(c.freq);
        EXPECT_EQ(overPowerCode(c.family, c.overCmd), c.over);
        EXPECT_EQ(powerChainLevel(), 550 + c.offset + c.fine + c.freq);
    }
    setDriverPowerOffset(0);
    setPowerOffsetFine(0);
    setFreqPowerOffset(0);
}

// The chain is held at or below the top of the range (the driver level,
// here the calibration point): a raised offset under a lower driver power
// leaves the comparator where the top puts it, never above, and programmed
// for the chain; a lowered one takes it down.
TEST_F(FamilyThresholds, RaisedOffsetsLeaveTheComparatorNoHigherThanTheTop)
{
    int16_t level = getHpaDriverLevel();
    setHpaDriverLevel(570);
    struct Case {
        const char* what;
        uint32_t family, model;
        uint16_t nomFwd;
        int16_t driverPower, offset;
        int overCmd, over;
    } cases[] = {
        // The chain at 53.0 dBm: the guard stays 1.3 dB above the top.
        {"model 4, chain below the top", 1, 4, 2500, 500, 30, kCh0, 40768},
        {"model 4, chain at the top", 1, 4, 2500, 540, 30, kCh0, 40768},
        // (13 - 30) / (1760/65536 x 10) = -63.30 counts.
        {"model 4, offset lowered", 1, 4, 2500, 570, -30, kCh0, 38976},
        {"model 5, chain below the top", 2, 5, 3000, 500, 30, kCh3, 51760},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setFamily(c.family, c.model);
        setHpaNomFwd(c.nomFwd);
        setDriverPowerQuiet(c.driverPower);
        setDriverPowerOffset(static_cast<uint16_t>(c.offset));
        EXPECT_EQ(overPowerCode(c.family, c.overCmd), c.over);
        EXPECT_EQ(programmedPowerLevel(), c.driverPower + c.offset);
    }
    setDriverPowerOffset(0);
    setHpaDriverLevel(level);
}

// No writer takes the power chain past the top of the exciter's range nor
// lower below its bottom: on every family both power offsets move the power
// on air and count in the chain at both ends (a write that heads back into
// the range is taken). The band-edge offsets are bound by the power they
// move at the current frequency.
TEST_F(FamilyThresholds, OffsetsAreBoundByBothEndsOfTheRangeOnEveryFamily)
{
    int32_t low = 0, high = 0;
    exciterNominalPowerRange(&low, &high);
    ASSERT_LT(low + 30, high);
    struct Case {
        const char* what;
        uint32_t family;
        int32_t nominal;
        int (*valid)(uint32_t);
        int16_t value;
        int16_t other; // the other offset, stored
        int taken;
    } cases[] = {
        {"first family, bottom, -0.1 dB", 0, low, driverPowerOffsetInRange, -1, 0, 0},
        {"first family, bottom, -3.0 dB", 0, low, driverPowerOffsetInRange, -30, 0, 0},
        {"first family, bottom, fine -1.0 dB", 0, low, powerOffsetFineInRange, -10, 0, 0},
        {"first family, bottom, +1.0 dB", 0, low, driverPowerOffsetInRange, 10, 0, 1},
        {"first family, 3 dB above the bottom, -3.0 dB", 0, low + 30, driverPowerOffsetInRange, -30, 0, 1},
        {"first family, top, +0.1 dB", 0, high, driverPowerOffsetInRange, 1, 0, 0},
        {"first family, top, -3.0 dB", 0, high, driverPowerOffsetInRange, -30, 0, 1},
        {"second family, bottom, -3.0 dB", 1, low, driverPowerOffsetInRange, -30, 0, 0},
        {"second family, bottom, +1.0 dB", 1, low, driverPowerOffsetInRange, 10, 0, 1},
        {"second family, 3 dB above the bottom, -3.0 dB", 1, low + 30, driverPowerOffsetInRange, -30, 0, 1},
        {"second family, top, +3.0 dB", 1, high, driverPowerOffsetInRange, 30, 0, 0},
        {"second family, 1 dB below the top with fine +1.0 dB, +0.1 dB", 1, high - 10, driverPowerOffsetInRange,
         1, 10, 0},
        {"second family, top, -3.0 dB", 1, high, driverPowerOffsetInRange, -30, 0, 1},
        {"third family, bottom, fine -1.0 dB", 2, low, powerOffsetFineInRange, -10, 0, 0},
        {"third family, 1 dB above the bottom with -1.0 dB, fine -0.1 dB", 2, low + 10, powerOffsetFineInRange,
         -1, -10, 0},
        {"third family, 3 dB above the bottom, -3.0 dB", 2, low + 30, driverPowerOffsetInRange, -30, 0, 1},
        {"third family, top, fine +0.1 dB", 2, high, powerOffsetFineInRange, 1, 0, 0},
        {"third family, out of its own range", 2, high, driverPowerOffsetInRange, -31, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setAmpFamily(c.family);
        // The compact units' amplifier carries no identity to detect: its
        // range comes with its supplies.
        setHpaDetected(c.family == 1 ? 0 : 1);
        setExciterNominalPower(static_cast<uint32_t>(c.nominal) & 0xffffu, 0);
        if (c.valid == driverPowerOffsetInRange)
            setPowerOffsetFine(static_cast<uint16_t>(c.other));
        else
            setDriverPowerOffset(static_cast<uint16_t>(c.other));
        EXPECT_EQ(c.valid(static_cast<uint16_t>(c.value)), c.taken);
    }
    setHpaDetected(1);
    setDriverPowerOffset(0);
    setPowerOffsetFine(0);

    // The band edges at 87.6 MHz, 10.4 of the first edge's 10.5 MHz from
    // the centre, and at the centre, where they move nothing.
    setFamily(2, 5);
    setFreqPowerOffset(0);
    setExciterNominalPower(static_cast<uint32_t>(high) & 0xffffu, 0);
    setOutputRFfrequency(87600000, 0);
    EXPECT_EQ(powerOffsetFirstFreqInRange(1), 1) << "0.99 dB: nothing at 0.1 dB steps";
    EXPECT_EQ(powerOffsetFirstFreqInRange(2), 0);
    EXPECT_EQ(powerOffsetFirstFreqInRange(30), 0);
    EXPECT_EQ(powerOffsetFirstFreqInRange(-30), 1);
    EXPECT_EQ(powerOffsetLastFreqInRange(30), 1) << "the other edge moves nothing here";
    setExciterNominalPower(static_cast<uint32_t>(low) & 0xffffu, 0);
    EXPECT_EQ(powerOffsetFirstFreqInRange(-2), 0);
    EXPECT_EQ(powerOffsetFirstFreqInRange(10), 1);
    setOutputRFfrequency(98000000, 0);
    EXPECT_EQ(powerOffsetFirstFreqInRange(-30), 1);
    EXPECT_EQ(powerOffsetFirstFreqInRange(31), 0) << "the edge offset's own range";
    setAmpFamily(0);
}

TEST_F(FamilyThresholds, CalibrationGuards)
{
    setFamily(1, 4);
    setFwdPowerCalibrated(0);
    uint64_t mark = spiMark();
    calcOverPowerThreshold_VASK();
    calcRefPowerThreshold_VASK();
    EXPECT_TRUE(dacFrames(mark).empty());

    setFamily(2, 5);
    setFwdPowerCalibrated(0);
    mark = spiMark();
    calcOverPowerThreshold_TREL();
    EXPECT_TRUE(dacFrames(mark).empty());
    calcRefPowerThreshold_TREL();
    EXPECT_EQ(dacFrames(mark).count(kCh2), 1u) << "the reflected one needs only RefPowerCalibrated";
    setRefPowerCalibrated(0);
    mark = spiMark();
    calcRefPowerThreshold_TREL();
    EXPECT_TRUE(dacFrames(mark).empty());
}

TEST_F(FamilyThresholds, ApcVoltageByFrequency)
{
    setFamily(1, 4);
    struct Case {
        uint32_t hz, hpsCode;
        int rc, code;
        uint32_t mv;
    } cases[] = {
        {98000000, 0, 0, 41104, 3136},  // a table point: 3.136 V x 13107.2
        {98000000, 1, 0, 15729, 1200},  // HPS code 1: 1.2 V
        {104000000, 3, 0, 13107, 1000}, // HPS code 3: 1.0 V
        {0, 0, -1, -1, 1000},           // no frequency: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        setOutputRFfrequency(c.hz, 0);
        setHpsCode(c.hpsCode);
        uint64_t mark = spiMark();
        EXPECT_EQ(calculateVapcFreq(0), c.rc);
        std::map<int, int> f = dacFrames(mark);
        EXPECT_EQ(f.count(kCh2) ? f[kCh2] : -1, c.code);
        EXPECT_EQ(getVoltageAPC(), c.mv);
    }
    setOutputRFfrequency(98000000, 0);
    setAlarmState(ALARM_TEMP_AMPLI, 1);
    EXPECT_EQ(calculateVapcFreq(0), -1);
}

} // namespace
