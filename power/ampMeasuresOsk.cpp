// Measures of the first amplifier family: forward and reflected power from
// the detector tables of the channel, the amplifier current, and the
// amplifier temperature from its table, published as power table words.
#include "power/ampMeasuresOsk.h"

#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/rfKeys.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "platform/clock.h"
#include "power/ampFamily.h"
#include "power/curveFit.h"
#include "power/hpaDetect.h"
#include "power/measureFilters.h"
#include "power/powerCalibration.h"
#include "ids/powerTableWords.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#define MEAS_DEBUG(...) DEBUG_PRINT(DBG_POWER_MNG, __VA_ARGS__)
#define TEMP_DEBUG(...) DEBUG_PRINT(DBG_TEMPERATURE, __VA_ARGS__)

namespace {

constexpr int16_t kNoReading = -600;
constexpr uint8_t kSettlingRuns = 3;
constexpr int64_t kTemperaturePeriodS = 4; // measure when more than 4 s passed

struct State {
    // Power measure.
    struct timespec stamp {};
    int16_t lastFwd = 0, lastRef = 0;
    uint16_t rawFwd = 0, rawRef = 0, rawCurrent = 0;
    uint8_t settling = 0;
    bool fwdBelowTable = false;
    // The forward detector has a table: its levels tell the output's power.
    bool fwdTable = false;
    // The forward count before the table's clamp, and the level it reads
    // carried on below the table's lowest power.
    uint16_t fwdCount = 0;
    int32_t fwdDriveLevel = 0;
    int16_t cachedNominal = -500;
    uint32_t nominalLinear = 0;
    // Temperature measure.
    bool tempTableBuilt = false;
    std::vector<float> tempX, tempY; // 1-based: detector values, temperatures
    bool tempStarted = false;
    struct timespec tempStamp {};
    uint16_t rawTemp = 0;
    float lastTemp = 0;
};

State& st()
{
    static State s;
    return s;
}

void setWord(uint32_t i, int32_t v)
{
    setPowerTableWord(i, static_cast<uint32_t>(v));
}

// A 1-based detector table of the measure: powers x (0.1 dBm) and the
// integer detector values y.
struct Table {
    std::vector<int32_t> x, y;
    uint32_t n = 0;
};

Table buildTable(const std::vector<float>& scaled, uint32_t span, int32_t start, int32_t shift)
{
    Table t;
    t.n = std::min<uint32_t>(span / 10, static_cast<uint32_t>(scaled.size()));
    t.x.assign(t.n + 1, 0);
    t.y.assign(t.n + 1, 0);
    for (uint32_t i = 1; i <= t.n; ++i) {
        t.x[i] = static_cast<int32_t>(i - 1) * 10 + start + shift;
        t.y[i] = static_cast<int32_t>(scaled[i - 1]);
    }
    return t;
}

uint16_t clampRaw(uint16_t raw, int32_t lo, int32_t hi)
{
    if (lo > hi)
        std::swap(lo, hi);
    int32_t v = raw < lo ? lo : raw > hi ? hi : raw;
    return static_cast<uint16_t>(v);
}

// The level (0.1 dBm, before the shift) of a count below the table's lowest
// power, carried on from there by the table's own law at its bottom (the
// level per decade of the count between its two lowest points); far below
// the table for a count of nothing.
int32_t levelBelowTable(const Table& t, uint16_t count, int32_t shift)
{
    bool rising = t.y[1] <= t.y[t.n];
    uint32_t low = rising ? 1 : t.n;
    int32_t bottom = t.x[low] - shift;
    if (t.n < 2 || count == 0 || t.y[low] <= 0)
        return bottom - 1000;
    uint32_t next = rising ? 2 : t.n - 1;
    if (t.y[next] <= t.y[low])
        return bottom - 1000;
    double perDecade = (t.x[next] - t.x[low]) / std::log10(static_cast<double>(t.y[next]) / t.y[low]);
    return bottom + static_cast<int32_t>(std::lround(perDecade * std::log10(static_cast<double>(count) / t.y[low])));
}

bool noReflectedDetector(uint32_t powerClass)
{
    return powerClass == 6 || powerClass == 17 || powerClass == 1;
}

void readCurrent()
{
    State& s = st();
    uint32_t powerClass = getHpaPowerClass();
    if (powerClass != 3 && powerClass != 4 && powerClass != 13)
        return;
    readAmpAdcChannel(AMP_ADC_CURRENT, &s.rawCurrent);
    double amps;
    if (powerClass == 13) {
        amps = s.rawCurrent * 3.3 / 819.0;
        setPowerTableWord(PTW_AMP_CURRENT, static_cast<uint32_t>(amps + 0.5));
    } else {
        amps = s.rawCurrent * 50 / 768;
        setPowerTableWord(PTW_AMP_CURRENT, s.rawCurrent * 50u / 768u);
    }
    MEAS_DEBUG("_I_: RAW %d\t-> %.1f A\n", s.rawCurrent, amps);
}

// The forward words of no reading: those of the off state.
int32_t noForwardWord(uint32_t powerClass)
{
    return powerClass == 6 || powerClass == 17 ? kNoReading : 0;
}

void publishOff()
{
    State& s = st();
    uint32_t powerClass = getHpaPowerClass();
    for (uint32_t w : {PTW_FWD_MW, PTW_FWD_PERCENT, PTW_REF_MW, PTW_REF_PERCENT})
        setWord(w, 0);
    setWord(PTW_FWD_DBM, noForwardWord(powerClass));
    setWord(PTW_REF_DBM, noReflectedDetector(powerClass) ? kNoReading : 0);
    s.settling = 0;
}

// fwdBelowTable: the detector read less than the table's lowest power (no
// RF, or less than the amplifier's table covers): no forward power is
// shown, rather than the table's lowest one.
void publish(int16_t fwdLevel, int16_t refLevel, bool fwdBelowTable)
{
    State& s = st();
    uint32_t powerClass = getHpaPowerClass();
    int16_t nominal = getDriverPower();

    // The loop regulates to the driver power with the offsets, and both
    // detectors read the power they put on air: both measures take them
    // off, so the forward power shows the power set and the reflected one
    // its return loss from it, what the low-power and reflected judgements
    // compare with (the band edges' offsets are not this family's).
    auto offsets = static_cast<int16_t>(getDriverPowerOffset() + getPowerOffsetFine());
    auto forward = static_cast<int16_t>(fwdLevel - offsets);
    uint32_t whole = 0, fwdLin = 0;
    if (!fwdBelowTable)
        dbToLinear(forward, &whole, &fwdLin);

    int32_t floor = calcRflPwrFilterThreshold(static_cast<uint8_t>(powerClass), nominal);
    int32_t lowest = static_cast<int32_t>(getK1MinPowerRef()) + 10;
    if (floor < lowest)
        floor = lowest;
    auto reflected = static_cast<int16_t>(refLevel + getRefPowerMeasOffset() - offsets);
    int32_t refWord = 0;
    uint32_t refLin = 0;
    // The level before the floor, as the other families publish it.
    bool reflectedDetector = !noReflectedDetector(powerClass);
    setWord(PTW_REF_DBM_UNFLOORED, reflectedDetector ? reflected : kNoReading);
    if (!reflectedDetector) {
        refWord = kNoReading;
    } else if (reflected > floor) {
        refWord = reflected;
        dbToLinear(reflected, &whole, &refLin);
    }

    if (nominal != s.cachedNominal) {
        dbToLinear(nominal, &whole, &s.nominalLinear);
        s.cachedNominal = nominal;
    }
    // Below about -20 dBm the nominal power has no linear value in 0.01 mW.
    uint32_t fwdPct = s.nominalLinear == 0 ? 0 : static_cast<uint32_t>(100ull * fwdLin / s.nominalLinear);
    uint32_t refPct = s.nominalLinear == 0 ? 0 : static_cast<uint32_t>(100ull * refLin / s.nominalLinear);
    int32_t fwdWord = fwdBelowTable ? noForwardWord(powerClass) : forward;
    if (!fwdBelowTable && getRfOutputState() != 0 && fwdPct >= 93 && fwdPct < 106) {
        fwdPct = 100;
        fwdWord = nominal;
        fwdLin = s.nominalLinear;
    }
    setWord(PTW_FWD_DBM, fwdWord);
    setPowerTableWord(PTW_FWD_MW, fwdLin);
    setPowerTableWord(PTW_FWD_PERCENT, fwdPct);
    setWord(PTW_REF_DBM, refWord);
    setPowerTableWord(PTW_REF_MW, refLin);
    setPowerTableWord(PTW_REF_PERCENT, refPct);

    MEAS_DEBUG("******************************************************\n");
    MEAS_DEBUG("NOM_PWR: \t\t-> %.1f dBm \t\t| Vdet TARGET %i, Vdet MIS %i\n", nominal / 10.0, getVdetTarget(),
               static_cast<int>(getPowerTableWord(PTW_FWD_DETECTOR)));
    MEAS_DEBUG("FWD: RAW %d\t-> %.1f dBm [%.1f W][%.3i%%]\t| K1Data %.4f\t| K2Data %.4f\n", s.rawFwd, fwdLevel / 10.0,
               fwdLin / 100000.0, fwdPct, static_cast<double>(getK1Factor()), static_cast<double>(getK2Factor()));
    MEAS_DEBUG("REF: RAW %d\t-> %.1f dBm [%.1f W][%.3i%%]\t| K2Data %.4f\n", s.rawRef, refLevel / 10.0,
               refLin / 100000.0, refPct, static_cast<double>(getK2RefFactor()));
}

} // namespace

void ForwardReflectedPowerMeasure(uint32_t periodUs)
{
    State& s = st();
    struct timespec now = getMonoTimeNow();
    if (getElapsedUs(&s.stamp, &now) < periodUs)
        return;

    std::vector<float> fwdScaled, refScaled;
    copyScaledDetectorTables(&fwdScaled, &refScaled);
    int32_t fwdStart = static_cast<int32_t>(getK1MinPowerFwd());
    int32_t shift = fwdStart < 0 ? -fwdStart : 0;
    Table f = buildTable(fwdScaled, getK1TableSizeFwd(), fwdStart, shift);
    Table r = buildTable(refScaled, getK1TableSizeRef(), static_cast<int32_t>(getK1MinPowerRef()), 0);

    readAmpAdcChannel(AMP_ADC_FWD, &s.rawFwd);
    bool fwdBelowTable = f.n > 0 && s.rawFwd < std::min(f.y[1], f.y[f.n]);
    s.fwdBelowTable = fwdBelowTable;
    s.fwdTable = f.n > 0;
    s.fwdCount = s.rawFwd;
    if (f.n > 0)
        s.rawFwd = clampRaw(s.rawFwd, f.y[1], f.y[f.n]);
    setPowerTableWord(PTW_FWD_DETECTOR, s.rawFwd);
    int32_t level = 0, err = 0;
    if (f.n > 0 && interpolateLinear(f.y.data(), f.x.data(), 1, f.n, s.rawFwd, &level, &err) == 0)
        s.lastFwd = static_cast<int16_t>(level - shift);
    int16_t fwdLevel = s.lastFwd;
    s.fwdDriveLevel = fwdBelowTable ? levelBelowTable(f, s.fwdCount, shift) : fwdLevel;

    readAmpAdcChannel(AMP_ADC_REF, &s.rawRef);
    int16_t refLevel = 0;
    if (r.n > 0) {
        // Models 1 and 2 have a falling reflected detector: the clamp takes
        // the table's ends in either order.
        s.rawRef = clampRaw(s.rawRef, r.y[1], r.y[r.n]);
        if (interpolateLinear(r.y.data(), r.x.data(), 1, r.n, s.rawRef, &level, &err) == 0)
            s.lastRef = static_cast<int16_t>(level);
        refLevel = s.lastRef;
    }

    readCurrent();

    if (getTxOnState() == 1 && rfMuteState.load() != 1) {
        if (s.settling < 255)
            s.settling++;
        if (s.settling > kSettlingRuns)
            publish(fwdLevel, refLevel, fwdBelowTable);
    } else {
        publishOff();
    }
    s.stamp = getMonoTimeNow();
}

bool forwardBelowTableOsk()
{
    return st().fwdBelowTable;
}

int16_t forwardLevelOsk()
{
    return st().lastFwd;
}

uint16_t forwardCountOsk()
{
    return st().fwdCount;
}

int32_t forwardDriveLevelOsk()
{
    return st().fwdDriveLevel;
}

bool forwardTableOsk()
{
    return st().fwdTable;
}

void AmpliTemperatureMeasure()
{
    State& s = st();
    if (!s.tempTableBuilt) {
        uint32_t n = std::min<uint32_t>(getTempTableSize(), hpaTempTableSize());
        int32_t start = static_cast<int8_t>(getTempTableFirst());
        s.tempX.assign(n + 1, 0.0f);
        s.tempY.assign(n + 1, 0.0f);
        for (uint32_t i = 1; i <= n; ++i) {
            s.tempY[i] = static_cast<float>(start + 5 * static_cast<int32_t>(i - 1));
            s.tempX[i] = hpaTempTable(i);
            TEMP_DEBUG("VTemp_xa[%d] =  %f | xTemp[%d] = %f\n\n", static_cast<int>(i),
                       static_cast<double>(s.tempX[i]), static_cast<int>(i), static_cast<double>(s.tempY[i]));
        }
        s.tempTableBuilt = true;
    }
    if (!s.tempStarted) {
        clockGetTime(CLOCK_MONOTONIC_RAW, &s.tempStamp);
        s.tempStarted = true;
    }
    struct timespec now = getMonoTimeNow();
    if (static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(s.tempStamp.tv_sec) <= kTemperaturePeriodS)
        return;

    readAmpAdcChannel(AMP_ADC_TEMP, &s.rawTemp);
    if (s.rawTemp == 0)
        return; // no reading: the next call tries again
    int n = static_cast<int>(s.tempX.size()) - 1;
    int16_t t;
    float result = 0, err = 0;
    int r = -1;
    if (n > 0) {
        // The detector falls as the temperature rises.
        uint16_t raw = clampRaw(s.rawTemp, static_cast<int32_t>(s.tempX[n]), static_cast<int32_t>(s.tempX[1]));
        r = interpolateBest(s.tempX.data(), s.tempY.data(), n, &result, &err, static_cast<float>(raw));
    }
    if (r == 0 && err > -15 && err < 15) {
        t = static_cast<int16_t>(std::floor(result + 0.5f));
        s.lastTemp = result;
    } else {
        t = static_cast<int16_t>(std::floor(s.lastTemp + 0.5f));
    }
    TEMP_DEBUG("MisuraTemperatura V: %d, T: %d, yTemp: %f, TableSize %d,ratint ret %d\n", s.rawTemp, t,
               static_cast<double>(result), n, r);
    if (hpaModel().filtersTemperature) {
        FilterTemperature(&t);
        TEMP_DEBUG("MisuraTemperaturaFILTRATA V: %d, T: %d\n", s.rawTemp, t);
    }
    setWord(PTW_AMP_TEMPERATURE, t);
    s.tempStarted = false;
}

void ampMeasuresOskResetForTest()
{
    st() = State{};
}

// ---- Drive-attenuator target ----

namespace {

// The attenuator's characteristic: the DAC code that gives 0, 1, ... 21 dB
// of attenuation (the code falls as the attenuation rises).
constexpr int kAttPoints = 22;
constexpr uint16_t kAttCode[kAttPoints] = {65535, 58261, 51795, 46046, 40935, 36392, 32353, 28762,
                                           25570, 22732, 20209, 17966, 15972, 14199, 12623, 11222,
                                           9976,  8869,  7885,  7010,  6232,  5540};

// Rational interpolation over the whole characteristic, from the codes to
// the attenuation (toDb) or back. The tables are 1-based.
bool attInterpolate(bool toDb, float at, float* out)
{
    float codes[kAttPoints + 1], db[kAttPoints + 1];
    for (int k = 0; k < kAttPoints; k++) {
        codes[k + 1] = kAttCode[k];
        db[k + 1] = static_cast<float>(k);
    }
    float err = 0;
    return toDb ? interpolateRational(codes, db, kAttPoints, out, &err, at) == 0
                : interpolateRational(db, codes, kAttPoints, out, &err, at) == 0;
}

} // namespace

// Not called by the daemon: the loop reaches its target step by step; the
// direct estimate exists for bench and service use.
uint16_t DriveAttenuatorTarget(int16_t nominalPower, int16_t currentPower, uint16_t currentAtt)
{
    printf("NominalPower %d, CurrentPower %d, CurrentAtt %d\n", nominalPower, currentPower, currentAtt);
    float code = std::clamp<float>(currentAtt, kAttCode[kAttPoints - 1], kAttCode[0]);
    float db = 0;
    if (!attInterpolate(true, code, &db))
        return currentAtt;
    float targetDb = std::clamp<float>(db - (nominalPower - currentPower) / 10.0f, 0, kAttPoints - 1);
    float target = 0;
    if (!attInterpolate(false, targetDb, &target))
        return currentAtt;
    target = std::clamp<float>(target, 0, 65535);
    printf("VdacTarget %f, VdacTargetStep %d\n", static_cast<double>(target),
           static_cast<int>(target) - static_cast<int>(currentAtt));
    return static_cast<uint16_t>(std::lround(target));
}
