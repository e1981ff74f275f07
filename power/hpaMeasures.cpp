// Measures of the compact amplifiers: the log detectors' means and their
// power law around the calibration point, the stage currents and supply
// voltages of the 2U and 4U cabinets, the temperatures and the signal lines
// (interlock, supply OK, amplifier alarms).
#include "power/hpaMeasures.h"

#include "Config/keys/alarmsKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rfKeys.h"
#include "alarms/alarmKeys.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "hw/adt7470.h"
#include "hw/boardIo.h"
#include "hw/ioExpanders.h"
#include "hw/smallDevices.h"
#include "hw/spiConverters.h"
#include "power/ampFamily.h"
#include "power/ampLockout.h"
#include "power/cplShelf.h"
#include "power/hpaDetect.h"
#include "power/measureFilters.h"
#include "power/powerSettings.h"
#include "power/powerThresholds.h"
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#define MEAS_DEBUG(func, ...) debugPrintf(func, DBG_POWER_MNG, DBG_POWER_MNG, __VA_ARGS__)

namespace {

// Window length in samples for each detector. hpaFwdNewestMean stops at this bound too, so a
// longer window needs no change there.
constexpr uint16_t kWindow = 16;
constexpr uint16_t kMeansHistory = 3;
constexpr uint32_t kFastPeriodUs = 100000;
constexpr uint32_t kSlowPeriodUs = 500000;
constexpr uint32_t kSignalPeriodUs = 250000;
// A setpoint rise has to exceed this between two passes of HpaPowerMeasure to restart the means; a
// slower ramp or a fall does not.
constexpr int32_t kVoutRiseReset = 3000; // mV
// Compared with the raw sensor byte before the temperature offset is added; after the offset a
// fault could no longer be told from a reading.
constexpr int8_t kSensorFault = 127;

// Voltage dividers of the monitored rails.
constexpr double kDivMains = 19.011;
// Volts at the converter times the divider give the rail: 1.785 V * 2.801 is about 5.0 V.
constexpr double kDiv5V = 2.801;
constexpr double kDiv3V3 = 1.821;

// One detector: its window, means history and filter state.
struct Detector {
    uint16_t samples[kWindow];
    uint16_t means[kMeansHistory];
    uint16_t instant;
    uint16_t mean;
    uint16_t stableCount;
    uint16_t discardCount;
    uint8_t stable;
    uint32_t taken; // samples the window took (none discarded)
};

// State kept between calls by the power, temperature and signal measures. The single instance is
// static, so it starts all zero: the "started" flags are false, which makes each measure due on
// its first call, and a zero in a window marks an empty slot.
struct Measures {
    Detector fwd;
    Detector ref;
    uint8_t clearWindows;
    uint8_t clearMeans;
    int16_t lastDriverPower;
    uint8_t lastRfState;
    uint32_t lastVout;
    bool measureStarted;
    struct timespec measureStamp;
    uint32_t groupCounter[4];
    // Temperature.
    bool tempStarted;
    long tempLastSec;
    uint32_t tempRuns;
    uint8_t faultCount[2];
    // Each sensor's last good reading and whether there is one.
    int32_t lastReading[2];
    bool readingSeen[2];
    // Signal lines.
    bool sigStarted;
    struct timespec sigStamp;
    bool sigFirstDone;
    uint16_t prevTlc;
    uint8_t prevInterlock;
    uint8_t interlockRuns;
    uint8_t confirmedInterlock;
    uint8_t prevHpsSts;
    uint8_t prevAlmSts;
    uint8_t supplyOkCount;
};

Measures& st()
{
    static Measures s;
    return s;
}

// The offsets on air the last measure took off the powers it showed; none
// before the first.
constexpr int32_t kNoOffsets = INT32_MIN;

// Kept apart from the Measures state as an atomic, so hpaShownWithOffsetsNow reads it without
// going through st(). The INT32_MIN start value tells "no measure yet" from a real offset of 0.
std::atomic<int32_t>& shownOffsets()
{
    static std::atomic<int32_t> offsets{kNoOffsets};
    return offsets;
}

// A measure step is due: the first call, or the period passed on the shared
// time base.
bool due(bool* started, struct timespec* stamp, uint32_t periodUs)
{
    // The stamp moves only when the step is due, and it takes the time of this call. A late call
    // therefore shifts the following steps on; missed periods are not caught up.
    struct timespec now = getMonoTimeNow();
    if (*started && getElapsedUs(stamp, &now) < periodUs)
        return false;
    *started = true;
    *stamp = now;
    return true;
}

// Passes one sample through MovingMean and counts it in taken only if it really entered the
// window. A zero sample is not counted, because zero stands for an empty slot in the window.
void filterDetector(Detector& d, uint16_t sample)
{
    // Stored before the filter runs, so hpaFwdInstant shows a jump at once even while the filter
    // still discards it.
    d.instant = sample;
    MovingMean(sample, d.samples, kWindow, &d.mean, d.means, kMeansHistory, &d.stableCount, &d.stable,
               &d.discardCount);
    // A sample the filter discarded, or one that emptied the window after
    // too many discards, is not at the window's head.
    if (sample != 0 && d.discardCount == 0 && d.samples[0] == sample)
        d.taken++;
}

// Carries out the one-shot clear requests for both detectors together and lowers the flags. The
// cabinet measures call it before they sample, so the next sample enters an emptied window and is
// not wiped with it.
void clearDetectorFlags(uint8_t* clearWindows, uint8_t* clearMeans)
{
    Measures& s = st();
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
}

// The detector means, when their period is due.
void measureDetectors(uint16_t fwdChannel, uint16_t refChannel, uint8_t slow, bool log4U)
{
    Measures& s = st();
    // The fast period needs both the RF on and slow at 0; with the RF off the detectors are read
    // every 500 ms whatever slow says.
    uint32_t period = getTxOnState() == 1 && slow == 0 ? kFastPeriodUs : kSlowPeriodUs;
    if (!due(&s.measureStarted, &s.measureStamp, period))
        return;
    if (log4U) {
        struct timespec t = s.measureStamp;
        MEAS_DEBUG("HpaPowerMeasure_4U", "[%li.%li msec] MEASURE FWD/REF [timestamp %li.%li msec]\n",
                   static_cast<long>(t.tv_sec * 1000 + t.tv_nsec / 1000000), static_cast<long>(t.tv_nsec / 1000 % 1000),
                   static_cast<long>(t.tv_sec * 1000 + t.tv_nsec / 1000000), static_cast<long>(t.tv_nsec / 1000 % 1000));
    }
    uint16_t v = s.fwd.instant;
    // A failed read skips the filter, so the instant, mean and stable flag of that detector stay
    // as they were. The two detectors fail independently.
    if (readAmpAdcChannel(fwdChannel, &v) == 0)
        filterDetector(s.fwd, v);
    v = s.ref.instant;
    if (readAmpAdcChannel(refChannel, &v) == 0)
        filterDetector(s.ref, v);
}

// Runs on every call of a cabinet measure, also when no sample was due; the caller then gets the
// values of the last sample again.
void copyOut(uint16_t* fwdInstant, uint16_t* fwdMean, uint8_t* fwdStable, uint16_t* refInstant, uint16_t* refMean,
             uint8_t* refStable)
{
    const Measures& s = st();
    *fwdInstant = s.fwd.instant;
    *fwdMean = s.fwd.mean;
    *fwdStable = s.fwd.stable;
    *refInstant = s.ref.instant;
    *refMean = s.ref.mean;
    *refStable = s.ref.stable;
}

// What a staggered group reads: a converter channel into an amplifier
// measure word, as a current (amps per volt) or a rail (divider).
struct GroupRead {
    const char* name;
    uint16_t channel;
    uint32_t word;
    double perVolt; // amps per volt, or the divider of a rail
    bool volts;
};

// The per-volt entries that are no constant: the driver stage's current
// (1000 / HpaDrvCurrConvFactor) and the final stages' (the model's).
constexpr double kDrvPerVolt = -1.0;
// Both marker values are compared exactly in perVoltOf. That works because the tables store these
// same constants unchanged; a real factor must not equal 0.0 or -1.0.
constexpr double kFinalPerVolt = 0.0;

// Resolves the factor at each read, not when the tables are built, so a changed driver conversion
// factor or the model's value takes effect at the next group read.
double perVoltOf(const GroupRead& r)
{
    if (r.perVolt == kDrvPerVolt) {
        uint32_t f = getHpaDrvCurrConvFactor();
        // A factor of 100 gives 10 A per volt. A factor of 0 gives 0 A instead of a division by
        // zero.
        return f ? 1000.0 / f : 0.0;
    }
    if (r.perVolt == kFinalPerVolt)
        return hpaModel().finalAmpsPerVolt;
    return r.perVolt;
}

// Reads the rows one after the other; a channel that fails does not stop the rest of its group.
void readGroup(const char* func, const GroupRead* rows, size_t n)
{
    double vpc = hpaModel().adcVoltsPerCount;
    for (size_t i = 0; i < n; i++) {
        const GroupRead& r = rows[i];
        uint16_t counts = 0;
        if (readAmpAdcChannel(r.channel, &counts) != 0)
            continue; // the previous value stays
        double value = counts * vpc * perVoltOf(r);
        // Words hold thousandths (mA or mV) with the fraction cut off: 5.0209 V is stored as 5020.
        setHpaMeasureWord(r.word, static_cast<int32_t>(static_cast<uint32_t>(value * 1000.0)));
        if (r.volts)
            MEAS_DEBUG(func, "Meas. %s: Instant=%d [%.2f V]\n", r.name, counts, value);
        else
            MEAS_DEBUG(func, "Meas. %s: Instant=%d [%.2f A]\n", r.name, counts, value);
    }
}

// Counts one call for each group; true when group g is due (its counter
// passed its limit and no earlier group ran in this call).
bool groupDue(uint32_t g, bool strict, uint32_t limit, bool earlierRan)
{
    // The callers step the counters before they ask. A group held back keeps its count, so it
    // stays due and runs on the first call that no earlier group takes. A strict limit of 15 gives
    // a run every 16 calls, a limit of 21 that is not strict one every 21.
    uint32_t& c = st().groupCounter[g];
    bool over = strict ? c > limit : c >= limit;
    if (!over || earlierRan)
        return false;
    c = 0;
    return true;
}

// Each 4U group has three rows and at most one group runs in a call, so a call adds no more than
// three conversions to the two of the detectors.
constexpr GroupRead k4uGroupA[] = {{"I_Fin1", 0x80, 0, kFinalPerVolt, false},
                                   {"I_Fin2", 0x81, 1, kFinalPerVolt, false},
                                   {"I_Drv1", 0, 8, kDrvPerVolt, false}};
constexpr GroupRead k4uGroupB[] = {{"I_Fin3", 0x82, 2, kFinalPerVolt, false},
                                   {"I_Fin4", 0x83, 3, kFinalPerVolt, false},
                                   {"I_Fin5", 0x84, 4, kFinalPerVolt, false}};
constexpr GroupRead k4uGroupC[] = {{"I_Fin6", 0x85, 5, kFinalPerVolt, false},
                                   {"I_Fin7", 0x86, 6, kFinalPerVolt, false},
                                   {"I_Fin8", 0x87, 7, kFinalPerVolt, false}};
constexpr GroupRead k4uGroupD[] = {
    {"V_Mains", 5, 15, kDivMains, true}, {"V_5V", 7, 16, kDiv5V, true}, {"V_3_3V", 6, 17, kDiv3V3, true}};

template <size_t N> void readGroup(const char* func, const GroupRead (&rows)[N])
{
    readGroup(func, rows, N);
}

// The table stores unsigned words; the cast brings back the sign of a level below 0 dBm, which was
// stored by the opposite cast.
int32_t powerTableSigned(uint32_t i)
{
    return static_cast<int32_t>(getPowerTableWord(i));
}

// The forward level (0.1 dBm) of a mean around the calibration point.
int32_t forwardLevel(uint16_t mean, double k)
{
    // d is positive when the mean lies below the calibration point. With a nominal level of 400, a
    // nominal mean of 2000 and k = 0.01, a mean of 1900 gives 400 - 10 + 0.9, cut to 390, and a
    // mean of 2050 gives 405.
    int32_t d = static_cast<int32_t>(getHpaNomFwd()) - mean;
    // The 0.9 offsets the truncation below the calibration point: with k = 0.01 and d = 95 the
    // level is 390.5 and reads 391, not 390. At or above the point a fraction is dropped, so both
    // sides lean towards the nominal level.
    double level = getHpaNomDrvPow() - d * k * 10.0 + (d < 0 ? 0.0 : 0.9);
    return static_cast<int32_t>(std::trunc(level));
}

// Serves each pending request once and clears it at the end. Calibration comes first, so a
// decalibration pending in the same pass undoes its part of it.
void calibrationRequests(const Measures& s)
{
    if (getCalibrateRequest()) {
        setHpaNomFwd(s.fwd.mean);
        // The reflected nominal comes from the forward mean as well. A reflected mean equal to it
        // therefore reads as the nominal driver power plus the two reflected offsets, before the
        // offsets on air are taken off.
        setHpaNomRef(s.fwd.mean);
        setHpaNomDrvPow(static_cast<uint16_t>(getDriverPower()));
        setHPSVoutNom(0, getPsuVoutSetpoint(0));
        setFwdPowerCalibrated(1);
        setRefPowerCalibrated(1);
        // The two thresholds are computed after the nominal points and the calibrated flags are
        // written; keep this order.
        calcOverPowerThreshold_VASK();
        calcRefPowerThreshold_VASK();
        setCalibrateRequest(0);
        MEAS_DEBUG("HpaPowerMeasure", "HPA Calibrated@DrvPwr=%d [VoutNom=%d, FWD=%d]\n", getHpaNomDrvPow(),
                   static_cast<int>(getHPSVoutNom(0)), s.fwd.mean);
    }
    if (getFwdDecalRequest()) {
        setHpaNomFwd(0);
        // HpaPowerMeasure tests this flag right after the requests, so the forward words already
        // go to 0 in the same pass.
        setFwdPowerCalibrated(0);
        setDacOutput(0xFFFF, 1);
        setDacOutput(0xFFFF, 2);
        setFwdDecalRequest(0);
        MEAS_DEBUG("HpaPowerMeasure", "FWD DeCalibrated\n");
    }
    if (getAmpDecalRequest()) {
        setHpaNomRef(0);
        setRefPowerCalibrated(0);
        setDacOutput(0xFFFF, 1);
        setDacOutput(0xFFFF, 2);
        setAmpDecalRequest(0);
        MEAS_DEBUG("HpaPowerMeasure", "HPA DeCalibrated\n");
    }
}

void setStable(uint8_t fwd, uint8_t ref)
{
    setFwdMeasStable(fwd);
    setRefMeasStable(ref);
}

// Compares the operating point with that of the previous pass. On the first pass the stored values
// are all zero, so any driver power, RF state or setpoint that differs enough counts as a move.
void resetMeansIfMoved(uint8_t forceReset)
{
    Measures& s = st();
    int16_t dp = getDriverPower();
    uint8_t rf = getTxOnState();
    uint32_t vout = getPsuVoutSetpoint(0);
    // The signed 64-bit difference keeps a fall negative; in unsigned arithmetic it would wrap to
    // a huge rise. From 45000 mV, 48001 counts as a rise and 48000 does not.
    bool rose = static_cast<int64_t>(vout) - static_cast<int64_t>(s.lastVout) > kVoutRiseReset;
    if (rose || dp != s.lastDriverPower || rf != s.lastRfState || forceReset) {
        // Only the request is set here. The 2U or 4U measure that follows in the pass empties the
        // histories through clearDetectorFlags; with another cabinet code the flag stays set.
        s.clearMeans = 1;
        s.fwd.stable = 0;
        s.ref.stable = 0;
        setStable(0, 0);
        MEAS_DEBUG("HpaPowerMeasure", "Meas. Means Reset\n");
    }
    // Updated on every pass, whether or not the means were reset, so each comparison spans one
    // pass.
    s.lastDriverPower = dp;
    s.lastRfState = rf;
    s.lastVout = vout;
}

// Signal-line helpers.
const char* okAlm(int ok)
{
    return ok ? "OK" : "ALM";
}

const char* onOff(int v)
{
    return v ? "ON" : "OFF";
}

// A reading more than 10 degrees away from the temperature published is
// taken for a spike and held back; the next reading within 10 degrees of it
// confirms it, and it is published. Held back for good, a temperature that
// rose faster than that between two readings (a sensor read late, a sudden
// heat) would never reach the temperature alarms and the derating.
void publishTemperature(uint32_t word, int32_t t, bool direct, int sensor)
{
    Measures& s = st();
    // Both sensors are compared with this one word, which the first sensor may have updated just
    // before in the same run.
    int32_t ref = static_cast<int32_t>(getPowerTableWord(PTW_AMP_TEMPERATURE));
    // With 40 published, readings of 55 and then 57 hold back the 55 and publish the 57. For 40,
    // 90, 41 the 90 is dropped and the 41 passes by the comparison with the published value.
    bool confirmed = s.readingSeen[sensor] && std::abs(t - s.lastReading[sensor]) <= 10;
    // Stored even when the reading is held back, since the next one needs it for confirmation, and
    // only after the test above has used the older reading.
    s.lastReading[sensor] = t;
    s.readingSeen[sensor] = true;
    if (direct || std::abs(t - ref) <= 10 || confirmed)
        setPowerTableWord(word, static_cast<uint32_t>(t));
}

} // namespace

void hpaTemperatureFromFanController()
{
    Measures& s = st();
    int32_t offset = getTemperatureOffset();
    int8_t raw[2] = {adt7470ReadTemp(0), adt7470ReadTemp(1)};
    int32_t t[2] = {raw[0] + offset, raw[1] + offset};
    // HpaTemperatureMeasure raises tempRuns before it calls here, so runs 1 to 4 publish directly.
    // The published word has no settled temperature to compare a reading with at that point.
    bool direct = s.tempRuns <= 4;
    const uint8_t alarms[2] = {ALARM_HPA_TEMPERATURE_1, ALARM_HPA_TEMPERATURE_2};
    for (int i = 0; i < 2; i++) {
        if (raw[i] == kSensorFault) {
            if (s.faultCount[i] < 4)
                s.faultCount[i]++;
            // The count stops at 4, and the alarm input goes up once four faults have been counted
            // for the sensor, not at the first.
            if (s.faultCount[i] > 3)
                setAlarmInput(alarms[i], 1);
            // After the first four runs a faulted sensor leaves its word alone, so the last
            // published temperature stays.
            if (direct)
                setPowerTableWord(PTW_AMP_TEMPERATURE + i, static_cast<uint32_t>(t[i]));
            continue;
        }
        setAlarmInput(alarms[i], 0);
        publishTemperature(7u + i, t[i], direct, i);
    }
    MEAS_DEBUG("HpaTemperatureMeasure", "Temp1: %d, Temp2: %d - MaxTemp %d\n", static_cast<int>(t[0]),
               static_cast<int>(t[1]), static_cast<int>(t[0] > t[1] ? t[0] : t[1]));
}

void hpaTemperatureFromAdc()
{
    Measures& s = st();
    if (s.tempRuns <= 1)
        return; // the first run only counts
    uint16_t counts = 0;
    if (readAmpAdcChannel(4, &counts) != 0)
        return;
    double v = counts * kAdc12VoltsPerCount;
    // The curve falls over its whole range: 0 V gives 122, 1 V gives 53.8, cut to 53, and 2 V
    // gives 24. A low voltage means a hot amplifier.
    int32_t t = static_cast<int32_t>(std::trunc(-6.3518 * v * v * v + 38.704 * v * v - 100.56 * v + 122.02));
    setPowerTableWord(PTW_AMP_TEMPERATURE, static_cast<uint32_t>(t));
    MEAS_DEBUG("HpaTemperatureMeasure", "Temp: %d [DataV %.3f]\n", static_cast<int>(t), v);
}

namespace {

// Supply OK lines of the cabinets. Returns false for a model and cabinet
// without them.
bool supplyStatus(uint32_t hps, bool first)
{
    Measures& s = st();
    const HpaModel& model = hpaModel();
    if (model.supplyLines2U && hps == 1) {
        uint8_t v = 0;
        // A failed read still returns true, since this cabinet does have the lines. The flags keep
        // their values and the caller goes on to the amplifier alarm lines.
        if (pca9655Read(&v, CAT9534_IN, EXP_PCA9654_ALM) < 0)
            return true;
        uint8_t ok = v >> 5 & 1;
        // The flag follows the line only when two successful reads in a row agree, which keeps out
        // a single glitch. On the first pass there is no earlier read to compare with, so nothing
        // is written.
        if (!first && ok == (s.prevHpsSts >> 5 & 1))
            setPsuAnswerFlag(0, ok);
        s.prevHpsSts = v;
        MEAS_DEBUG("HpaSignalInterfaceMeasure", "HPS status: HPS1 %s, HPS %s\n", okAlm(ok), okAlm(ok));
        return true;
    }
    if (model.supplyLines4U && hps == 3) {
        uint8_t v = 0;
        if (pca9655Read(&v, CAT9534_IN, EXP_AMP_0x23) < 0)
            return true;
        uint8_t count = 0;
        for (uint8_t slot = 0; slot < 3; slot++) {
            // Slots 0 to 2 sit on bits 3 to 5: 0x18 means the first two supplies are OK and the
            // third is not.
            uint8_t bit = static_cast<uint8_t>(0x08 << slot);
            uint8_t ok = v & bit ? 1 : 0;
            // Unlike the 2U branch, the first pass publishes at once; afterwards a slot's flag
            // needs two equal reads.
            if (first || (v & bit) == (s.prevHpsSts & bit))
                setPsuAnswerFlag(slot, ok);
            count = static_cast<uint8_t>(count + ok);
        }
        // Counts the lines as just read, without the two-read agreement the answer flags need, so
        // it can differ from those flags for one pass.
        s.supplyOkCount = count;
        bool fault = v & 0x80;
        // The three slots share one fault line (bit 7), so in this mode they are enabled or
        // disabled together, at the first read that shows a change. Status 3 is set on a fault and
        // is not taken back here.
        if (getHPSMngMode() == 1) {
            for (uint8_t slot = 0; slot < 3; slot++) {
                setPsuEnabled(slot, fault ? 0 : 1);
                setAlarmInput(ALARM_PSU_1_PRESENCE + slot, fault ? 1 : 0);
                if (fault)
                    setPsuStatus(slot, 3);
            }
        }
        MEAS_DEBUG("HpaSignalInterfaceMeasure", "HPS status: HPS1 %s, HPS2 %s, HPS3 %s, HPS %s [HPS_sts 0x%X]\n",
                   okAlm(v & 0x08), okAlm(v & 0x10), okAlm(v & 0x20), okAlm(!fault), v);
        s.prevHpsSts = v;
        // Called after the loops, when the slots' answer flags and enables of this read are
        // written.
        if (getPsuInterface(0) != 1)
            CPL_UpdateAvailability();
        return true;
    }
    return false;
}

} // namespace

// Dividing by 100 here makes a linear power over this base a percentage directly. A nominal of
// 50.0 dBm is 10000000 in units of 0.01 mW and gives a base of 100000, so 5000000 reads 50 %.
uint32_t hpaPercentBase()
{
    uint32_t whole = 0, hundredths = 0;
    dbToLinear(getExciterNominalPower(), &whole, &hundredths);
    return hundredths / 100;
}

uint32_t hpaForwardPercent(uint32_t linear)
{
    uint32_t base = hpaPercentBase();
    if (base == 0)
        return 0; // nominal below 1 mW: no percentage
    uint32_t p = static_cast<uint32_t>(std::floor(static_cast<double>(linear) / base + 0.5));
    // The band applies after rounding: 96.5 % becomes 97 and reads 100, while 96.4 % becomes 96
    // and stays 96.
    return p >= 97 && p <= 103 ? 100 : p;
}

void hpaPublishForward(int32_t forward)
{
    uint32_t whole = 0, hundredths = 0;
    dbToLinear(static_cast<int16_t>(forward), &whole, &hundredths);
    setPowerTableWord(PTW_FWD_DBM, static_cast<uint32_t>(forward));
    setPowerTableWord(PTW_FWD_MW, hundredths);
    setPowerTableWord(PTW_FWD_PERCENT, hpaForwardPercent(hundredths));
}

int32_t hpaReflectedFloor()
{
    // The higher of two limits wins. With a minimum of 200 the lower bound is 210 (1 dB above it),
    // so a threshold of 190 gives 210 and one of 250 stays 250.
    int32_t floor = calcRflPwrFilterThreshold(static_cast<uint8_t>(getHpaPowerClass()), getDriverPower());
    int32_t lowest = static_cast<int32_t>(getK1MinPowerRef()) + 10;
    return floor < lowest ? lowest : floor;
}

void hpaPublishReflected(int32_t reflected)
{
    // A power exactly at the floor counts as none. The three words go to 0 together, so a reader
    // does not find a level without its percentage.
    if (reflected <= hpaReflectedFloor()) {
        setPowerTableWord(PTW_REF_DBM, 0);
        setPowerTableWord(PTW_REF_MW, 0);
        setPowerTableWord(PTW_REF_PERCENT, 0);
    } else {
        uint32_t whole = 0, hundredths = 0;
        dbToLinear(static_cast<int16_t>(reflected), &whole, &hundredths);
        uint32_t base = hpaPercentBase();
        setPowerTableWord(PTW_REF_DBM, static_cast<uint32_t>(reflected));
        setPowerTableWord(PTW_REF_MW, hundredths);
        // Whole-number division drops the fraction, so 1.9 % reads 1; the rounding and the snap to
        // 100 of the forward percentage do not apply here.
        setPowerTableWord(PTW_REF_PERCENT, base ? hundredths / base : 0);
    }
    // Written in both cases, so the measured level can still be read when the floor has set the
    // other words to 0.
    setPowerTableWord(PTW_REF_DBM_UNFLOORED, static_cast<uint32_t>(reflected));
}

int32_t hpaShownWithOffsetsNow(int32_t shown)
{
    int32_t taken = shownOffsets().load();
    if (shown == 0 || taken == kNoOffsets)
        return shown;
    // Adding the offsets taken restores the level as measured, then those of now come off. A shown
    // 440 with 10 taken was measured as 450; with 15 on air now the result is 435.
    return shown + taken - powerOffsetsOnAir();
}

void hpaClearPowerWords()
{
    for (uint32_t w : {PTW_FWD_DBM, PTW_FWD_MW, PTW_FWD_PERCENT, PTW_REF_DBM, PTW_REF_MW, PTW_REF_PERCENT,
                       PTW_FWD_MEAN, PTW_REF_MEAN})
        setPowerTableWord(w, 0);
}

// The 2U cabinet's reads of one model: the forward detector's channel, the
// group of stage currents, the group of rails, and whether the first final
// stage's word shows the second's current.
struct Cabinet2uReads {
    // Passed on to readAmpAdcChannel as it stands, so it may carry a flag besides the channel
    // number. Of the row arrays only the first currentCount and railCount entries are read.
    uint16_t fwdChannel;
    uint8_t currentCount;
    GroupRead currents[3];
    uint8_t railCount;
    GroupRead rails[3];
    bool fin1ShowsFin2;
};

// The LTC2451 waits only after the first of the forward detector's reads.
const Cabinet2uReads kCabinet2uLtc2451 = {
    2 | AMP_ADC_NO_LEAD_PAUSE,
    3,
    {{"I_Fin1", 6, 0, kFinalPerVolt, false},
     {"I_Fin2", 7, 1, kFinalPerVolt, false},
     {"I_Stg1", 0, 8, kDrvPerVolt, false}},
    3,
    {{"V_Mains", 1, 15, kDivMains, true}, {"V_5V", 4, 16, kDiv5V, true}, {"V_3_3V", 5, 17, kDiv3V3, true}},
    false};
// No 5 V row here, so these reads leave word 16 untouched. I_Fin1 is still read and logged, but
// its word then takes the value of I_Fin2.
const Cabinet2uReads kCabinet2uSpsModule = {
    2,
    3,
    {{"I_Fin1", 3, 0, kFinalPerVolt, false},
     {"I_Fin2", 7, 1, kFinalPerVolt, false},
     {"I_Stg1", 0, 8, kDrvPerVolt, false}},
    2,
    {{"V_Mains", 1, 15, kDivMains, true}, {"V_3_3V", 5, 17, kDiv3V3, true}},
    true};
// Zero counts make both group reads do nothing, which leaves the two detectors.
const Cabinet2uReads kCabinet2uNone = {2, 0, {}, 0, {}, false};

void HpaPowerMeasure_2U(uint16_t* fwdInstant, uint16_t* fwdMean, uint8_t* fwdStable, uint16_t* refInstant,
                        uint16_t* refMean, uint8_t* refStable, uint8_t* clearWindows, uint8_t* clearMeans,
                        uint8_t slow)
{
    Measures& s = st();
    const Cabinet2uReads& c = *hpaModel().cabinet2U;
    clearDetectorFlags(clearWindows, clearMeans);
    measureDetectors(c.fwdChannel, 3, slow, false);

    s.groupCounter[0]++;
    s.groupCounter[1]++;
    bool a = groupDue(0, true, 20, false);
    if (a) {
        readGroup("HpaPowerMeasure_2U", c.currents, c.currentCount);
        // Has to follow the group read, which writes both words; done earlier, the read would
        // overwrite the copy.
        if (c.fin1ShowsFin2)
            setHpaMeasureWord(0, getHpaMeasureWord(1));
    }
    // When both groups are due in one call, the currents go first and the rails wait for the next
    // call.
    if (groupDue(1, false, 26, a))
        readGroup("HpaPowerMeasure_2U", c.rails, c.railCount);
    copyOut(fwdInstant, fwdMean, fwdStable, refInstant, refMean, refStable);
}

void HpaPowerMeasure_4U(uint16_t* fwdInstant, uint16_t* fwdMean, uint8_t* fwdStable, uint16_t* refInstant,
                        uint16_t* refMean, uint8_t* refStable, uint8_t* clearWindows, uint8_t* clearMeans,
                        uint8_t slow)
{
    Measures& s = st();
    clearDetectorFlags(clearWindows, clearMeans);
    measureDetectors(3, 4, slow, true);

    // All four counters step before any group is tested, so a group held back keeps its time. The
    // groups first run at calls 16, 21, 26 and 31. The first clash comes at call 208, where the
    // first group and the third are both due, and the third runs at call 209.
    for (uint32_t& c : s.groupCounter)
        c++;
    bool a = groupDue(0, true, 15, false);
    if (a)
        readGroup("HpaPowerMeasure_4U", k4uGroupA);
    bool b = groupDue(1, false, 21, a);
    if (b)
        readGroup("HpaPowerMeasure_4U", k4uGroupB);
    bool c = groupDue(2, false, 26, a || b);
    if (c)
        readGroup("HpaPowerMeasure_4U", k4uGroupC);
    if (groupDue(3, true, 30, a || b || c))
        readGroup("HpaPowerMeasure_4U", k4uGroupD);
    copyOut(fwdInstant, fwdMean, fwdStable, refInstant, refMean, refStable);
}

void HpaPowerMeasure(uint8_t slow, uint8_t forceReset)
{
    Measures& s = st();
    // Comes before the local copies are made, so a move also clears the stable flags that this
    // pass publishes.
    resetMeansIfMoved(forceReset);

    // Start values for a cabinet code other than 1 and 3, where no converter is read and the
    // stored values are used.
    uint16_t fwdInstant = s.fwd.instant, fwdMean = s.fwd.mean, refInstant = s.ref.instant, refMean = s.ref.mean;
    uint8_t fwdStable = s.fwd.stable, refStable = s.ref.stable;
    uint32_t hps = getHpsCode();
    if (hps == 1)
        HpaPowerMeasure_2U(&fwdInstant, &fwdMean, &fwdStable, &refInstant, &refMean, &refStable, &s.clearWindows,
                           &s.clearMeans, slow);
    else if (hps == 3)
        HpaPowerMeasure_4U(&fwdInstant, &fwdMean, &fwdStable, &refInstant, &refMean, &refStable, &s.clearWindows,
                           &s.clearMeans, slow);

    // Placed between the converter reads and the publication: a calibration takes the mean of this
    // pass, and the powers below already use the new nominal point.
    calibrationRequests(s);

    // HpaSignalInterfaceMeasure sets the mute alarm tested here, so a confirmed interlock also
    // takes the power words to 0.
    if (getTxOnState() == 1 && rfMuteState.load() != 1 && getAlarmState(ALARM_AMPLI_MUTE) != 1) {
        const DetectorScale& k = hpaModel().detectorSlope;
        // The loop puts the offsets on air: both detectors read the power
        // they move, and both measures take them off, so the forward power
        // shows the power set and the reflected one its return loss from
        // it, what the low-power and reflected judgements compare with.
        int32_t off = powerOffsetsOnAir();
        // Stored in the same pass as the powers it is taken off, because hpaShownWithOffsetsNow
        // adds exactly this value back.
        shownOffsets() = off;

        setPowerTableWord(PTW_FWD_MEAN, fwdMean);
        setFwdMeasStable(fwdStable);
        int32_t forward = 0;
        // No mean, or the detector at its floor (no RF): no power.
        if (getFwdPowerCalibrated() != 1 || fwdMean == 0 || logDetectorAtFloor(fwdMean)) {
            for (uint32_t w : {PTW_FWD_DBM, PTW_FWD_MW, PTW_FWD_PERCENT})
                setPowerTableWord(w, 0);
        } else {
            forward = forwardLevel(fwdMean, k.forward) - off;
            hpaPublishForward(forward);
        }

        setPowerTableWord(PTW_REF_MEAN, refMean);
        setRefMeasStable(refStable);
        int32_t reflected = 0;
        if (getRefPowerCalibrated() != 1 || refMean == 0) {
            for (uint32_t w : {PTW_REF_DBM, PTW_REF_MW, PTW_REF_PERCENT})
                setPowerTableWord(w, 0);
        } else {
            int32_t d = static_cast<int32_t>(getHpaNomRef()) - refMean;
            double level =
                getHpaNomDrvPow() + getRefPowerCalOffset() + getRefPowerMeasOffset() - d * k.reflected * 10.0;
            // Rounded to the nearest 0.1 dB, unlike the truncation in forwardLevel. With a nominal
            // of 400, no reflected offsets, d = 1000 and a slope of 0.0125 the level is 275; 5 on
            // air leaves 270.
            reflected = static_cast<int32_t>(std::floor(level + 0.5)) - off;
            hpaPublishReflected(reflected);
        }
        MEAS_DEBUG("HpaPowerMeasure", "Meas. Fwd: Instant=%d --> Mean=%d [Stable %d] | Pout_ddB %d, Pout_10uW %lu [%i%%]\n",
                   fwdInstant, fwdMean, fwdStable, static_cast<int>(powerTableSigned(PTW_FWD_DBM)),
                   static_cast<unsigned long>(getPowerTableWord(PTW_FWD_MW)), static_cast<int>(getPowerTableWord(PTW_FWD_PERCENT)));
        MEAS_DEBUG("HpaPowerMeasure", "Meas. Ref: Instant=%d --> Mean=%d [Stable %d] | Pref_ddB %d, Pref_10uW %lu [%i%%]\n",
                   refInstant, refMean, refStable, static_cast<int>(powerTableSigned(PTW_REF_DBM)),
                   static_cast<unsigned long>(getPowerTableWord(PTW_REF_MW)), static_cast<int>(getPowerTableWord(PTW_REF_PERCENT)));
        (void)forward;
        (void)reflected;
        return;
    }
    MEAS_DEBUG("HpaPowerMeasure", "Meas. Fwd: Instant=%d --> Mean=%d [Stable %d]\n", fwdInstant, fwdMean, fwdStable);
    MEAS_DEBUG("HpaPowerMeasure", "Meas. Ref: Instant=%d --> Mean=%d\n", refInstant, refMean);
    hpaClearPowerWords();
    // Raised on each pass without RF, so the next 2U or 4U pass starts from empty windows and
    // samples taken with the RF off do not enter the first mean with it on.
    s.clearWindows = 1;
    // Zeroed so that an old mean cannot be published as power when the RF returns before a new
    // sample is taken.
    s.fwd.mean = 0;
    s.ref.mean = 0;
    s.fwd.stable = 0;
    s.ref.stable = 0;
    setStable(0, 0);
}

void HpaTemperatureMeasure()
{
    Measures& s = st();
    long now = static_cast<long>(getMonoTimeNow().tv_sec);
    // Compares whole seconds, so the real gap can be a little over 4 s: from 10.9 s to 15.0 s
    // counts as 5.
    if (s.tempStarted && std::labs(now - s.tempLastSec) <= 4)
        return;
    s.tempStarted = true;
    s.tempLastSec = now;
    // Stops at the maximum instead of wrapping to 0, which would bring back the special handling
    // of the first runs.
    if (s.tempRuns < 0xFFFFFFFFu)
        s.tempRuns++;
    hpaModel().measureTemperature();
}

int HpaSignalInterfaceMeasure()
{
    Measures& s = st();
    struct timespec now = getMonoTimeNow();
    // Between two periods the lines are not read, but the lockout handling still runs.
    if (s.sigStarted && getElapsedUs(&s.sigStamp, &now) <= kSignalPeriodUs) {
        AmpliLockoutManage();
        return 0;
    }
    bool first = !s.sigFirstDone;

    uint16_t tlc = getTlcStatusBits();
    // Bit 0 set means no interlock alarm. The alarm changes only after two successful passes agree
    // on the bit, and not on the first pass.
    if (!first && (tlc & 1) == (s.prevTlc & 1))
        setAlarmState(ALARM_INTERLOCK, (tlc & 1) ? 0 : 1);

    uint8_t hpaSts = 0;
    // Leaving here skips the stored previous values and the time stamp at the end, so the next
    // call tries again without waiting for the period.
    if (pca9655Read(&hpaSts, PCA9655_IN1, EXP_PCA9655_IC85) < 0)
        return -1;
    uint8_t interlock = hpaSts & 1;
    uint8_t available = getPsuAvailableCount();
    if (available == 0) {
        s.interlockRuns = 0;
    } else {
        // Counts equal readings in a row; a change, or a spell without available supplies, starts
        // again at 1. Readings 0, 1, 1, 1 give runs of 1, 1, 2, 3, so the 1 is confirmed at its
        // third reading. The cap at 255 prevents a wrap to 0.
        s.interlockRuns = !first && interlock == s.prevInterlock && s.interlockRuns > 0
                              ? static_cast<uint8_t>(s.interlockRuns < 255 ? s.interlockRuns + 1 : 255)
                              : 1;
        if (s.interlockRuns > 2)
            s.confirmedInterlock = interlock;
    }
    if (getTxOnState() == 1) {
        // The mute alarm needs all supplies available and uses the confirmed interlock, while the
        // instant alarm below follows the line as just read.
        setAlarmState(ALARM_AMPLI_MUTE, available == getPsuCount() ? s.confirmedInterlock : 0);
        setAlarmState(ALARM_INTERLOCK_INSTANT, interlock);
    } else {
        setAlarmState(ALARM_AMPLI_MUTE, 0);
        setAlarmState(ALARM_INTERLOCK_INSTANT, 0);
    }

    uint32_t hps = getHpsCode();
    if (supplyStatus(hps, first)) {
        // The amplifier's alarm lines count only while the interlock is both present now and
        // confirmed; otherwise both inputs are lowered. If their read fails, the inputs keep their
        // state.
        if (interlock && s.confirmedInterlock) {
            uint8_t alm = 0;
            if (pca9655Read(&alm, CAT9534_IN, EXP_PCA9654_ALM) >= 0) {
                setAlarmInput(ALARM_HPA_FWD_POWER, alm & 0x08 ? 1 : 0);
                setAlarmInput(ALARM_HPA_REF_POWER, alm & 0x04 ? 1 : 0);
                MEAS_DEBUG("HpaSignalInterfaceMeasure", "HPA ALM status: FWD %s, REF %s [HPA_ALM_sts 0x%X]\n",
                           okAlm(!(alm & 0x08)), okAlm(!(alm & 0x04)), alm);
                s.prevAlmSts = alm;
            }
            if (hps == 1)
                setHpaAlarmOutHpa5();
            else
                setHpaAlarmOutAlm();
        } else {
            setAlarmInput(ALARM_HPA_FWD_POWER, 0);
            setAlarmInput(ALARM_HPA_REF_POWER, 0);
        }
    }

    // Updated after all comparisons of the pass, which need the values of the previous one.
    s.prevTlc = tlc;
    s.prevInterlock = interlock;
    s.sigFirstDone = true;
    MEAS_DEBUG("HpaSignalInterfaceMeasure", "HPA/TLC status: Interlock %s, AmpliMute %s [TLC_sts 0x%X, HPA_sts 0x%X]\n",
               onOff(s.confirmedInterlock), onOff(interlock), tlc, hpaSts);
    s.sigStarted = true;
    // Takes the time of entry, so the period does not grow by the duration of the expander reads.
    s.sigStamp = now;
    AmpliLockoutManage();
    return 0;
}

uint8_t getHpaSupplyOkCount()
{
    // Changes only with a successful read of the 4U supply lines; in other cabinets it stays 0.
    return st().supplyOkCount;
}

uint32_t hpaFwdSamplesTaken()
{
    // Emptying the window does not lower this count, so a caller should look at the difference
    // between two values, not at the count itself.
    return st().fwd.taken;
}

uint16_t hpaFwdNewestMean(uint16_t k)
{
    // Slot 0 holds the newest sample and a zero ends the filled part. With k = 3 and a window of
    // 100, 104, 0 the result is 102.
    const Detector& d = st().fwd;
    uint32_t sum = 0;
    uint16_t n = 0;
    for (; n < k && n < kWindow && d.samples[n] != 0; n++)
        sum += d.samples[n];
    return n ? static_cast<uint16_t>(sum / n) : 0;
}

uint16_t hpaFwdInstant()
{
    return st().fwd.instant;
}

void hpaMeasuresResetForTest()
{
    // Zeroes the whole state, including the "started" flags, so the next call of each measure is
    // due at once and counts as its first.
    st() = Measures{};
    shownOffsets() = kNoOffsets;
}
