// Measures of the third amplifier family.
#include "power/ampMeasuresTrel.h"

#include "Config/keys/alarmsKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/hpaKeys.h"
#include "hw/boardOptions.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rfKeys.h"
#include "alarms/logicaTxConfig.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "base/utils.h"
#include "hw/boardIo.h"
#include "hw/ioExpanders.h"
#include "hw/smallDevices.h"
#include "hw/spiConverters.h"
#include "power/ampFamily.h"
#include "power/ampLockout.h"
#include "power/hpaDetect.h"
#include "power/measureFilters.h"
#include "power/powerSettings.h"
#include "power/powerThresholds.h"
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"

#include <cmath>
#include <cstring>

namespace {

// Turns converter counts into power table words, with one State shared by the functions here. A
// power pass restarts the means when the drive or the RF state has changed, samples the two
// detectors once their period is up, serves calibration requests from the latest means, then
// publishes or clears the power words. The signal pass sets the amplifier mute alarm that the
// power pass tests before publishing, and a forward calibration may set the bit that makes the
// temperature pass compress its reading. Clearing raises a flag that takes effect at the next
// converter read, so the order within a pass matters.
constexpr uint16_t kWindow = 6;
constexpr uint16_t kMeans = 4;
constexpr uint16_t kRailWindow = 16;
constexpr uint32_t kFastPeriodUs = 100000;
constexpr uint32_t kSlowPeriodUs = 500000;
constexpr uint32_t kSignalPeriodUs = 250000;
constexpr uint32_t kCurrentGroupLimit = 20;
constexpr uint32_t kRailGroupLimit = 26;
// The TLC bits differ in polarity: the interlock and amplifier voltage bits are set when all is
// well, the amplifier mute bit is set while the mute is active.
constexpr uint16_t kTlcInterlock = 0x001;
constexpr uint16_t kTlcAmpliMute = 0x100;
constexpr uint16_t kTlcAmpliVoltage = 0x200;
constexpr int16_t kDecalMinPower = -100;
constexpr int16_t kDecalDriverLevel = 700;
constexpr uint16_t kDecalRefThreshold = 10000;
// Both detectors sit on converter bank 0, which also carries the temperature on channel 0 and the
// driver current on channel 2. The rails have bank 1 to themselves, so equal channel numbers there
// mean other signals.
constexpr unsigned kFwdChannel = 1;
constexpr unsigned kRefChannel = 3;

// The three supply rails on bank 1: channel, scale of the divider, table
// word and name.
struct Rail {
    unsigned channel;
    double scale;
    uint32_t word;
    const char* name;
};
constexpr Rail kRails[] = {
    {0, 18.5185, 15, "V_Mains"},
    {1, 4.0, 16, "V_5V"},
    {2, 16.0, 17, "V_24V"},
};
constexpr int kRailCount = sizeof kRails / sizeof kRails[0];

// What MovingMeanTrel remembers of one detector between calls. The mean itself lives outside, in
// State, so code that empties this struct has to decide separately what the mean becomes.
struct Detector {
    uint16_t samples[kWindow];
    uint16_t means[kMeans];
    uint16_t stableCount;
    uint16_t discardCount;
    uint32_t meansComputed; // new means of the filter, wrapping
};

// Starts as all zeros, and the code relies on it: a zero "started" or "seen" flag makes the first
// call act at once, without comparing against a stamp or a last value that was never taken.
struct State {
    // ReadPowerAndAuxMeas
    Detector fwd;
    Detector ref;
    uint8_t measStarted;
    struct timespec measStamp;
    uint32_t currentCounter;
    uint32_t railCounter;
    uint16_t railWindow[kRailCount][kRailWindow];
    // HpaPowerMeasure_TREL
    uint16_t fwdInstant, fwdMean, refInstant, refMean;
    uint8_t fwdStable, refStable;
    // Requests to the next ReadPowerAndAuxMeas, which empties the histories and lowers the flags.
    // clearPower raises the first, a change of operating point the second.
    uint8_t clearWindows, clearMeans;
    uint8_t seen;
    int16_t lastDriverPower;
    uint8_t lastRfState;
    uint32_t lastVapc;
    // HpaTemperatureMeasure_TREL
    uint8_t tempStarted;
    uint32_t tempRuns;
    time_t tempStamp;
    // HpaSignalInterfaceMeasure_TREL
    uint8_t signalStarted;
    struct timespec signalStamp;
    uint16_t prevTlc;
};

State& st()
{
    static State s;
    return s;
}

// A macro, not a function, so that __func__ names the helper that logs.
#define TREL_DEBUG(row, ...) debugPrintf(__func__, (row), (row), __VA_ARGS__)

// Tells whether the work is due but does not move the stamp: the caller calls renew once it has
// done the work, so the period counts from the end of the last run.
bool periodElapsed(uint8_t* started, struct timespec* stamp, uint32_t periodUs)
{
    if (!*started)
        return true;
    struct timespec now = getMonoTimeNow();
    return getElapsedUs(stamp, &now) >= periodUs;
}

void renew(uint8_t* started, struct timespec* stamp)
{
    *started = 1;
    *stamp = getMonoTimeNow();
}

double slope(bool reflected)
{
    const DetectorScale& k = hpaModel().detectorSlope;
    return reflected ? k.reflected : k.forward;
}

// The forward detector fallen to its floor from a power: the output is
// lost. The filter would hold the old mean through its six discarded
// samples (3 s at the slow period of a locked loop), and the power words and
// the loop's lock with it; the mean reads the floor at once instead, a new
// mean of its own, and the window starts again from it.
bool outputLost(uint16_t sample, uint16_t mean)
{
    return logDetectorAtFloor(sample) && mean != 0 && !logDetectorAtFloor(mean);
}

void readDetector(unsigned channel, uint16_t* instant, uint16_t* mean, uint8_t* stable, Detector& d)
{
    // A failed read keeps the previous count and feeds nothing to the filter.
    if (readAmpAdcChannel(ampAdcBankChannel(0, channel), instant) != 0)
        return;
    // Tested before the filter sees the sample, as the filter would discard it as a jump. A mean
    // of 0, as clearPower leaves it, never takes this branch; such a sample goes through the
    // filter.
    if (channel == kFwdChannel && outputLost(*instant, *mean)) {
        uint32_t computed = d.meansComputed;
        d = Detector{};
        d.samples[0] = *instant;
        // The count outlives the emptied struct and moves on by one, so a reader of
        // fwdMeansComputedTrel sees the drop to the floor as a renewed mean and not as a count
        // that restarted.
        d.meansComputed = computed + 1;
        *mean = *instant;
        *stable = 0;
        return;
    }
    if (MovingMeanTrel(*instant, d.samples, kWindow, mean, d.means, kMeans, &d.stableCount, stable, &d.discardCount) ==
        1)
        d.meansComputed++;
}

// The current is volts times 1000 / factor: with a factor of 50, 1 V at the converter is 20 A, so
// measure word 8 gets 20000 (mA) and PTW_AMP_CURRENT gets 20 (A). The channel is converted before
// the model is tested, so the read takes place on other models too.
void readDriverCurrent()
{
    uint16_t counts = 0;
    if (readAmpAdcChannel(ampAdcBankChannel(0, 2), &counts) != 0 || !hpaModel().widebandIf)
        return;
    uint32_t factor = getHpaDrvCurrConvFactor();
    // Without a conversion factor there is no current to show.
    double amps = factor ? counts * kAdc12VoltsPerCount * (1000.0 / factor) : 0;
    setHpaMeasureWord(8, static_cast<int32_t>(roundHalfAway(amps * 1000)));
    setPowerTableWord(PTW_AMP_CURRENT, static_cast<uint32_t>(roundHalfAway(amps)));
    TREL_DEBUG(DBG_POWER_MNG, "Meas. I_DRV: Instant=%d [%.2f A]\n", counts, amps);
}

void readRails()
{
    State& s = st();
    for (int i = 0; i < kRailCount; i++) {
        const Rail& r = kRails[i];
        uint16_t counts = 0;
        if (readAmpAdcChannel(ampAdcBankChannel(1, r.channel), &counts) != 0)
            continue;
        uint16_t mean = 0;
        // The window is fed before the model test, so it fills even where nothing is published.
        // The published value comes from the mean: on the 5 V rail, 1.25 V at the converter times
        // 4.0 gives 5000 mV. A failed read skips just this rail and leaves its window and word as
        // they were.
        windowedMean(counts, kRailWindow, s.railWindow[i], &mean);
        if (!hpaModel().widebandIf)
            continue;
        double volts = mean * kAdc12VoltsPerCount * r.scale;
        setHpaMeasureWord(r.word, static_cast<int32_t>(roundHalfAway(volts * 1000)));
        TREL_DEBUG(DBG_POWER_MNG, "Meas. %s: Instant=%d [%.2f V] --> Mean=%d\n", r.name, counts,
                   counts * kAdc12VoltsPerCount * r.scale, mean);
    }
}

// Percent of the nominal linear power (0.01 mW): rounded, 0 when the
// nominal is below 1 mW (no whole hundredth to divide by).
uint32_t percentOf(uint32_t linear, uint32_t nominalLinear)
{
    uint32_t hundredth = nominalLinear / 100;
    if (hundredth == 0)
        return 0;
    // With a nominal of 100000 (1 W) the hundredth is 1000, so a power of 50500 gives 50.5 + 0.5,
    // floored to 51 %.
    return static_cast<uint32_t>(std::floor(static_cast<double>(linear) / hundredth + 0.5));
}

uint32_t linearOf(int32_t tenthsDbm)
{
    uint32_t whole = 0, hundredths = 0;
    dbToLinear(static_cast<int16_t>(tenthsDbm), &whole, &hundredths);
    return hundredths;
}

// Each request is served once and then lowered. Decalibration comes after calibration, so when
// both are pending in one pass the detector ends up uncalibrated. The function runs after the
// converter read and before publishing, so the words of the same pass already use the new
// reference.
void calibrationRequests(int16_t driverPower)
{
    State& s = st();
    if (getCalibrateRequest()) {
        setFwdPowerCalibrated(1);
        // The pair of forward mean and driver power stored here is the reference point of
        // publishPower. While the mean still equals it, the computed level is exactly the driver
        // power of the calibration.
        setHpaNomFwd(s.fwdMean);
        setHpaNomDrvPow(driverPower);
        setHpaMinPower(static_cast<int16_t>(driverPower - getPowerDynamicRange()));
        setHpaDriverLevel(driverPower);
        calcOverPowerThreshold_TREL();
        // Driver powers from 535 to 550 (53.5 to 55.0 dBm) switch on the temperature compression
        // of HpaTemperatureMeasure_TREL. Nothing in this function clears the bit again, not even a
        // decalibration.
        if (driverPower > 534 && driverPower < 551 && !hasSelectWriteBits(SELECT_WRITE_TEMP_COMPRESS))
            setSelectWriteBits(SELECT_WRITE_TEMP_COMPRESS, 1);
        setCalibrateRequest(0);
        TREL_DEBUG(DBG_POWER_MNG, "FWD Calibrated@DrvPwr=%d [VapcNom=%d, FWD=%d]\n", static_cast<int>(getHpaNomDrvPow()),
                   static_cast<int>(getVoltageAPC()), s.fwdMean);
    }
    if (getRefCalRequest()) {
        setHpaNomRef(s.refMean);
        setRefPowerCalibrated(1);
        calcRefPowerThreshold_TREL();
        setRefCalRequest(0);
        TREL_DEBUG(DBG_POWER_MNG, "REF Calibrated@DrvPwr=%d [VapcNom=%d, REF=%d]\n",
                   static_cast<int>(getHpaNomDrvPow()) - 100, static_cast<int>(getVoltageAPC()), s.refMean);
    }
    if (getFwdDecalRequest()) {
        setHpaNomFwd(0);
        setFwdPowerCalibrated(0);
        setDacOutput(0xFFFF, 1);
        setHpaMinPower(kDecalMinPower);
        setHpaDriverLevel(kDecalDriverLevel);
        setFwdDecalRequest(0);
        TREL_DEBUG(DBG_POWER_MNG, "FWD DeCalibrated\n");
    }
    // Despite its name this request concerns the reflected detector: it drops the reflected
    // reference and puts the threshold on DAC output 2 back to its uncalibrated value. The forward
    // calibration stays.
    if (getAmpDecalRequest()) {
        setHpaNomRef(0);
        setRefPowerCalibrated(0);
        setDacOutput(kDecalRefThreshold, 2);
        setAmpDecalRequest(0);
        TREL_DEBUG(DBG_POWER_MNG, "REF DeCalibrated\n");
    }
}

void publishPower(int16_t driverPower)
{
    State& s = st();
    uint32_t nominalWhole = 0, nominalLinear = 0;
    dbToLinear(getExciterNominalPower(), &nominalWhole, &nominalLinear);
    // The offsets are part of the level the detector was calibrated at, so they are taken off
    // again to get the published power.
    int32_t off = static_cast<int16_t>(getDriverPowerOffset() + getPowerOffsetFine() + getFreqPowerOffset());
    int32_t nomDrv = static_cast<int16_t>(getHpaNomDrvPow());

    setPowerTableWord(PTW_FWD_MEAN, s.fwdMean);
    setFwdMeasStable(s.fwdStable);
    int32_t forward = 0;
    uint32_t fwdLinear = 0, fwdPercent = 0;
    // No mean, or the detector at its floor (no RF): no power.
    if (getFwdPowerCalibrated() == 1 && s.fwdMean != 0 && !logDetectorAtFloor(s.fwdMean)) {
        // The forward count rises with power. At 0.0055182464 dB per count, a mean 181 counts
        // below the reference is 9.99 tenths of a dB down: with a nominal of 550 the level is
        // floor(550 - 9.99 + 0.5) = 540, or 54.0 dBm before the offsets.
        double d = static_cast<double>(getHpaNomFwd()) - s.fwdMean;
        int32_t level = static_cast<int32_t>(std::floor(nomDrv - d * slope(false) * 10 + 0.5));
        forward = level - off;
        fwdLinear = linearOf(forward);
        fwdPercent = percentOf(fwdLinear, nominalLinear);
        // Small deviations are shown as exactly 100 %. The dBm and linear words keep the measured
        // value, so they may differ slightly from the percentage.
        if (fwdPercent >= 97 && fwdPercent <= 103)
            fwdPercent = 100;
        setPowerTableWord(PTW_FWD_DBM, static_cast<uint32_t>(forward));
        setPowerTableWord(PTW_FWD_MW, fwdLinear);
        setPowerTableWord(PTW_FWD_PERCENT, fwdPercent);
    } else {
        setPowerTableWord(PTW_FWD_DBM, 0);
        setPowerTableWord(PTW_FWD_MW, 0);
        setPowerTableWord(PTW_FWD_PERCENT, 0);
    }

    setPowerTableWord(PTW_REF_MEAN, s.refMean);
    setRefMeasStable(s.refStable);
    int32_t reflected = 0;
    uint32_t refLinear = 0, refPercent = 0;
    if (getRefPowerCalibrated() == 1 && s.refMean != 0) {
        double d = static_cast<double>(getHpaNomRef()) - s.refMean;
        // The reflected reference lies 10 dB below the nominal driver power, hence the 100, and
        // the sign of d is opposite to the forward case: a count below the reference means more
        // reflected power. At 0.011082036 dB per count, 90 counts below it add about 1.0 dB.
        int32_t level = static_cast<int32_t>(std::floor(nomDrv - 100 + getRefPowerCalOffset() +
                                                        getRefPowerMeasOffset() + d * slope(true) * 10 + 0.5));
        reflected = level - off;
        int16_t floorLevel = calcRflPwrFilterThreshold(static_cast<uint8_t>(getHpaPowerClass()), driverPower);
        // A level at or below the class's filter threshold is published as no reflected power.
        // PTW_REF_DBM_UNFLOORED still gets the computed level, for readers that need it without
        // this cut.
        if (reflected <= floorLevel) {
            setPowerTableWord(PTW_REF_DBM, 0);
            setPowerTableWord(PTW_REF_MW, 0);
            setPowerTableWord(PTW_REF_PERCENT, 0);
        } else {
            refLinear = linearOf(reflected);
            uint32_t hundredth = nominalLinear / 100;
            // Truncated, unlike the forward percentage, and not pulled to 100.
            refPercent = hundredth ? refLinear / hundredth : 0;
            setPowerTableWord(PTW_REF_DBM, static_cast<uint32_t>(reflected));
            setPowerTableWord(PTW_REF_MW, refLinear);
            setPowerTableWord(PTW_REF_PERCENT, refPercent);
        }
        setPowerTableWord(PTW_REF_DBM_UNFLOORED, static_cast<uint32_t>(reflected));
    } else {
        setPowerTableWord(PTW_REF_DBM, 0);
        setPowerTableWord(PTW_REF_MW, 0);
        setPowerTableWord(PTW_REF_PERCENT, 0);
    }
    TREL_DEBUG(DBG_POWER_MNG, "Meas. Fwd: Instant=%d --> Mean=%d [Stable %d] | Pout_ddB %d, Pout_10uW %lu [%i%%]\n",
               s.fwdInstant, s.fwdMean, s.fwdStable, static_cast<int>(forward), static_cast<unsigned long>(fwdLinear),
               static_cast<int>(fwdPercent));
    TREL_DEBUG(DBG_POWER_MNG, "Meas. Ref: Instant=%d --> Mean=%d [Stable %d] | Pref_ddB %d, Pref_10uW %lu [%i%%]\n",
               s.refInstant, s.refMean, s.refStable, static_cast<int>(reflected),
               static_cast<unsigned long>(refLinear), static_cast<int>(refPercent));
}

// Leaves the module as if nothing had been measured. The log lines come first so that they still
// show the values about to be dropped. Zeroing the means matters beyond the words: publishPower
// takes a mean of 0 as no reading, and outputLost does not fire on it.
void clearPower()
{
    State& s = st();
    TREL_DEBUG(DBG_POWER_MNG, "Meas. Fwd: Instant=%d --> Mean=%d [Stable %d]\n", s.fwdInstant, s.fwdMean,
               s.fwdStable);
    TREL_DEBUG(DBG_POWER_MNG, "Meas. Ref: Instant=%d --> Mean=%d\n", s.refInstant, s.refMean);
    // Relies on the table words from PTW_FWD_DBM to PTW_REF_PERCENT being consecutive; a word
    // placed between them is zeroed here too.
    for (uint32_t w = PTW_FWD_DBM; w <= PTW_REF_PERCENT; w++)
        setPowerTableWord(w, 0);
    setPowerTableWord(PTW_FWD_MEAN, 0);
    setPowerTableWord(PTW_REF_MEAN, 0);
    s.clearWindows = 1;
    s.fwdMean = 0;
    s.refMean = 0;
    s.fwdStable = 0;
    s.refStable = 0;
    setFwdMeasStable(0);
    setRefMeasStable(0);
}

} // namespace

void ReadPowerAndAuxMeas(uint16_t* fwdInstant, uint16_t* fwdMean, uint8_t* fwdStable, uint16_t* refInstant,
                         uint16_t* refMean, uint8_t* refStable, uint8_t* clearWindows, uint8_t* clearMeans,
                         uint32_t slow)
{
    State& s = st();
    // The clear flags are served on each call, before the period test, so no new sample can meet
    // the old history. The stable and discard counters of the filter are not touched.
    if (*clearWindows) {
        memset(s.fwd.samples, 0, sizeof s.fwd.samples);
        memset(s.ref.samples, 0, sizeof s.ref.samples);
        *clearWindows = 0;
    }
    if (*clearMeans) {
        memset(s.fwd.means, 0, sizeof s.fwd.means);
        memset(s.ref.means, 0, sizeof s.ref.means);
        *clearMeans = 0;
    }
    // The fast period needs the transmitter on and slow at 0; otherwise the detectors are read
    // every 500 ms.
    uint32_t period = getTxOnState() == 1 && slow == 0 ? kFastPeriodUs : kSlowPeriodUs;
    if (periodElapsed(&s.measStarted, &s.measStamp, period)) {
        readDetector(kFwdChannel, fwdInstant, fwdMean, fwdStable, s.fwd);
        readDetector(kRefChannel, refInstant, refMean, refStable, s.ref);
        renew(&s.measStarted, &s.measStamp);
    }
    bool currentRan = false;
    if (++s.currentCounter > kCurrentGroupLimit) {
        s.currentCounter = 0;
        currentRan = true;
        readDriverCurrent();
    }
    // The driver current runs on each 21st call and the rails on each 26th, but not both in one
    // call, which bounds the converter time of a pass. When they meet, at call 546, the rail
    // counter is not reset and the rails follow on the next call.
    if (++s.railCounter >= kRailGroupLimit && !currentRan) {
        readRails();
        s.railCounter = 0;
    }
}

void HpaPowerMeasure_TREL(uint32_t slow, uint32_t forceReset)
{
    State& s = st();
    int16_t driverPower = getDriverPower();
    uint8_t rf = getTxOnState();
    uint32_t vapc = getVoltageAPC();
    // The old means belong to another operating point once the drive, the RF state or the APC
    // voltage has moved. Raising the flag before the read below makes the filter start its means
    // from the new point, and the stable marks drop at once so that nobody acts on the old ones.
    if (!s.seen || driverPower != s.lastDriverPower || rf != s.lastRfState || vapc != s.lastVapc || forceReset) {
        s.clearMeans = 1;
        s.fwdStable = 0;
        s.refStable = 0;
        setFwdMeasStable(0);
        setRefMeasStable(0);
        TREL_DEBUG(DBG_POWER_MNG, "Meas. Means Reset\n");
        s.seen = 1;
        s.lastDriverPower = driverPower;
        s.lastRfState = rf;
        s.lastVapc = vapc;
    }
    ReadPowerAndAuxMeas(&s.fwdInstant, &s.fwdMean, &s.fwdStable, &s.refInstant, &s.refMean, &s.refStable,
                        &s.clearWindows, &s.clearMeans, slow);
    calibrationRequests(driverPower);
    // The mute alarm tested here is set by HpaSignalInterfaceMeasure_TREL. Calibration requests
    // were served above, so they are answered even while the output is muted.
    if (rf == 1 && rfMuteState.load() != 1 && getAlarmState(ALARM_AMPLI_MUTE) != 1)
        publishPower(driverPower);
    else
        clearPower();
}

void HpaTemperatureMeasure_TREL()
{
    State& s = st();
    if (!hpaModel().widebandIf)
        return;
    time_t now = getMonoTimeNow().tv_sec;
    // More than four whole seconds means five. The second comparison restarts the measure if the
    // clock reads well before the stamp, instead of waiting for it to catch up.
    if (s.tempStarted && !(now - s.tempStamp > 4 || s.tempStamp - now > 4))
        return;
    s.tempStarted = 1;
    s.tempStamp = now;
    // The first run just takes the stamp, so the first temperature appears about five seconds
    // later. A failed read below likewise waits for the next period, as the stamp is already
    // renewed.
    if (++s.tempRuns == 1)
        return;
    uint16_t counts = 0;
    if (readAmpAdcChannel(ampAdcBankChannel(0, 0), &counts) != 0)
        return;
    double v = counts * kAdc12VoltsPerCount;
    // A cubic fit of the sensor voltage, truncated to whole degrees: 1 V gives -6.3518 + 38.704 -
    // 100.56 + 122.02 = 53.81, so 53.
    int32_t t = static_cast<int32_t>(-6.3518 * v * v * v + 38.704 * v * v - 100.56 * v + 122.02);
    if (hasSelectWriteBits(SELECT_WRITE_TEMP_COMPRESS) && t >= 60) {
        int32_t raw = t;
        // Above 60 the rise is halved: 75 becomes 60 + 15 / 2 = 67, while 60 stays 60, so the
        // published value does not jump where compression begins. Readers of the temperature word
        // see the compressed figure.
        t = 60 + (t - 60) / 2;
        TREL_DEBUG(DBG_TEMPERATURE, "COMPRIMI Temp T: %d [%d]\n", static_cast<int>(t), static_cast<int>(raw));
    }
    setPowerTableWord(PTW_AMP_TEMPERATURE, static_cast<uint32_t>(t));
    TREL_DEBUG(DBG_TEMPERATURE, "Temp: %d [DataV %.3f]\n", static_cast<int>(t), v);
}

void HpaSignalInterfaceMeasure_TREL()
{
    State& s = st();
    if (!s.signalStarted || periodElapsed(&s.signalStarted, &s.signalStamp, kSignalPeriodUs + 1)) {
        uint16_t tlc = getTlcStatusBits();
        // The interlock alarm follows the line only when two readings in a row agree, which keeps
        // a single glitch out. After a change the alarm moves one period later, a little over 250
        // ms.
        if ((tlc & kTlcInterlock) == (s.prevTlc & kTlcInterlock))
            setAlarmState(ALARM_INTERLOCK, (tlc & kTlcInterlock) ? 0 : 1);
        bool ampliMute = tlc & kTlcAmpliMute;
        // With the transmitter off the mute is expected and raises no alarm. With it on but no HPA
        // detected, or the HPA disabled, the alarm keeps its last state.
        if (getTxOnState() != 1)
            setAlarmState(ALARM_AMPLI_MUTE, 0);
        else if (getHpaDetected() && !getHpaDisabled())
            setAlarmState(ALARM_AMPLI_MUTE, ampliMute ? 1 : 0);
        // The expander tells which protection caused the mute, bit 7 for forward and bit 6 for
        // reflected power, so it is read just while the mute is active. A failed read leaves both
        // alarm inputs as they were; the end of the mute clears them.
        if (hpaModel().widebandIf && ampliMute) {
            uint8_t sts = 0;
            if (pca9655Read(&sts, 0, EXP_CAT9534_HPA) >= 0) {
                setAlarmInput(ALARM_HPA_FWD_POWER, sts >> 7 & 1);
                setAlarmInput(ALARM_HPA_REF_POWER, sts >> 6 & 1);
                TREL_DEBUG(DBG_POWER_MNG, "HPA ALM status: FWD %s, REF %s [HPA_ALM_sts 0x%X]\n",
                           (sts & 0x80) ? "ALM" : "OK", (sts & 0x40) ? "ALM" : "OK", sts);
            }
            setHpaAlarmOutHpaDelayed();
        } else if (!ampliMute) {
            setAlarmInput(ALARM_HPA_FWD_POWER, 0);
            setAlarmInput(ALARM_HPA_REF_POWER, 0);
        }
        s.prevTlc = tlc;
        TREL_DEBUG(DBG_POWER_MNG, "HPA/TLC status: Interlock %s, AmpliMute %s, AmpliVoltageAlm %s [TLC_sts 0x%X]\n",
                   (tlc & kTlcInterlock) ? "OK" : "ALM", ampliMute ? "ALM" : "NO",
                   (tlc & kTlcAmpliVoltage) ? "NO" : "ALM", tlc);
        renew(&s.signalStarted, &s.signalStamp);
    }
    AmpliLockoutManage();
}

uint16_t fwdInstantTrel()
{
    return st().fwdInstant;
}

// An output lost to the detector floor does not count as a pending jump, since readDetector
// empties the discard counter there.
bool fwdJumpPendingTrel()
{
    return st().fwd.discardCount > 0;
}

uint32_t fwdMeansComputedTrel()
{
    return st().fwd.meansComputed;
}

void ampMeasuresTrelResetForTest()
{
    st() = State{};
}
