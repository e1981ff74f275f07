// Power management: the runtime power record of communication table 6 (from
// the amplifier's power table, or from the external amplifier or RF
// detector when several amplifiers make the transmitter), the derating of
// the driver power target (exciter mode, temperature, programmed window,
// SWR), and the low-power and reflected-power alarms and warnings with their
// hysteresis, event bits and event lines.
//
// The step runs in "Ltx Thread"; the record, the derating in force and the
// published flags are read from other threads, so they are atomic words.
#include "power/powerManagement.h"

#include "Config/eventBitmaps.h"
#include "Config/keyTable.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/powerKeys.h"
#include "power/powerKeyHooks.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/unitKeys.h"
#include "alarms/lockout.h"
#include "alarms/onStandby.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/utils.h"
#include "links/rfDetector.h"
#include "platform/clock.h"
#include "power/ampFm.h"
#include "power/hpaMeasures.h"
#include "power/rfKeyHooks.h"
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>

namespace {

constexpr uint32_t kElements = 19;
// The record's element n is published in cell n of its section, the one
// that opens with the transmitter's forward power.
constexpr uint32_t kTable6Section = CELL_TX_FWD_DBM.section;
static_assert(CELL_TX_FWD_DBM.index == 1 && CELL_AMP_REF_PERCENT == DbCell{kTable6Section, 12});
constexpr uint32_t kBoardTempElement = 13; // the logic's own cell of table 6
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr int kTemperaturePasses = 10;
// During a power change the output moves between the power before it and
// the power in force; output short of both for this long (1/100 s) is no
// longer the change's: the dark or short transmitter is told. It outlasts a
// switch-on's ramp and a retune's mute with the return after it.
constexpr uint32_t kShortInChangeCs = 2000;
// A rise of the output this large (0.1 dB) is the change making its way:
// the time it has been short starts again from it. A ramp that climbs
// slowly is no loss; a dark, held or stalled output rises no further.
constexpr double kShortProgressTenths = 5;
// No power in force before the change (a switch-on): the power in force alone.
constexpr int32_t kNoPowerBefore = INT32_MIN;

// A low-power judgement with its hysteresis.
struct LowJudge {
    uint8_t alarm = 0, warning = 0;
};

struct State {
    std::atomic<int32_t> element[kElements + 1] = {};
    std::atomic<uint32_t> deratingInForce{0};
    std::atomic<uint8_t> lowAlarm{0}, lowWarning{0}, reflAlarm{0}, reflWarning{0};
    std::atomic<uint8_t> releaseRequest{0};
    // Internal states and the last logged values (task only). The internal
    // low-power states are those of the transmitter's power and, driving
    // external amplifiers, of the exciter's own together.
    uint8_t lowAlarmInt = 0, lowWarningInt = 0, reflAlarmInt = 0, reflWarningInt = 0;
    LowJudge ownLow, exciterLow;
    // The powers expected of each side at the last pass on air outside a
    // power change (kNoPowerBefore in stand-by), and since when the output
    // has stayed short of them and of the power in force during a change.
    int32_t ownBefore = kNoPowerBefore, exciterBefore = kNoPowerBefore;
    bool shortInChange = false;
    uint32_t shortSince = 0;
    double shortFrom = 0; // the lowest reading since shortSince
    // The retunes counted at the last pass; the last one seen, when and at
    // which count of power change starts, until a change has started since
    // (retuneRecent).
    uint32_t retunesSeen = 0;
    uint32_t retuneSince = 0;
    uint32_t retuneStarts = 0;
    bool retuneRecent = false;
    // Driving external amplifiers: the first amplifier's readings counted
    // when a power change last ran, and whether its reading is still one
    // from before that change's end.
    uint32_t readingsMark = 0;
    bool readingHeld = true;
    // The transmitter's state was last judged on no reading at all.
    bool ownOnNoReading = false;
    uint8_t logged[4] = {};
    uint8_t loggedLowAlarmInt = 0;
    uint8_t deratingActive = 0;
    uint8_t deratingBit = 0xFF; // the event bit as last written (0xFF: not yet)
    uint8_t tempOver = 0, tempUnder = 0;
    uint8_t dayBit = 0, dayChanged = 0, windowActive = 0;
};

State& st()
{
    static State s;
    return s;
}

int32_t el(uint32_t n)
{
    return st().element[n].load(std::memory_order_relaxed);
}

void setEl(uint32_t n, int32_t v)
{
    st().element[n].store(v, std::memory_order_relaxed);
}

int32_t saturate(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < 0)
        return 0;
    return static_cast<int32_t>(v);
}

void setEventAndDelayed(uint8_t on, uint16_t bit)
{
    setEventBit(on, bit);
    setStatusBitA(on, bit);
}

void deratingLine(const char* what, int32_t derating)
{
    double power = (getTransmitterNominalPower() - derating) / 10.0;
    logEvent("TX Power: %.1f dBm <--- %s\n", power, what);
}

// ---- transmitter values ----

void clearSide(uint32_t first)
{
    setEl(first, 0);
    setEl(first + 1, 0);
    setEl(first + 2, 0);
}

// One side (forward: elements 1..3, reflected: 4..6) from the external
// amplifier's reading r, in units of the reference power.
void fromExternalAmplifier(uint32_t first, uint32_t r)
{
    if (r == kAllOnes || r == 0) {
        clearSide(first);
        return;
    }
    // r x reference x 100 overflows 32 bits for ordinary amplifiers.
    int32_t linear = saturate(static_cast<int64_t>(r) * getExternalAmplifierReferencePower() * 100);
    uint32_t nominal = getTxNominalPowerLinear();
    setEl(first + 1, linear);
    setEl(first, convLinToLogIndex(static_cast<uint32_t>(linear)));
    setEl(first + 2, nominal == 0 ? 0 : saturate(static_cast<int64_t>(linear) * 100 / nominal));
}

// Element 8 (forward) or 9 (reflected) of table 3 of the first external
// amplifier; all ones when it was not read.
uint32_t externalAmplifierElement(uint32_t element)
{
    int32_t v = -1;
    if (AMP_FM_ReadElem(1, 3, element, &v) != 0)
        return kAllOnes;
    return static_cast<uint32_t>(v);
}

// One side from the RF detector's percentage of the nominal power.
void fromRfDetector(uint32_t first, uint32_t item)
{
    int32_t p = -1;
    RF_DETEC_Read(0, 3, item, &p);
    // No reading and no power alike: a level of 0 mW would read -10.0 dBm.
    if (p == -1 || p == 0) {
        clearSide(first);
        return;
    }
    int32_t linear = saturate(static_cast<int64_t>(static_cast<uint32_t>(p)) * getTxNominalPowerLinear() / 100);
    setEl(first + 2, p);
    setEl(first + 1, linear);
    setEl(first, convLinToLogIndex(static_cast<uint32_t>(linear)));
}

void supplyEfficiency()
{
    uint32_t cls = getHpaPowerClass();
    uint64_t sum = 0;
    if (cls == 20 || cls == 22) {
        for (uint32_t i = 0; i < 3; i++)
            sum += getPsuPowerOut(i);
    } else if (cls == 18 || cls == 19) {
        sum = getPsuPowerOut(0);
    } else {
        return;
    }
    int32_t forward = el(2);
    if (sum != 0)
        setEl(18, static_cast<int32_t>(static_cast<double>(forward) / static_cast<double>(sum) * 10.0 + 0.5) + 2);
    if (forward == 0)
        setEl(18, 0);
}

void gatherPowers(int32_t* word15)
{
    setEl(7, static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM)));
    setEl(8, static_cast<int32_t>(getPowerTableWord(PTW_FWD_MW) / 10));
    setEl(9, static_cast<int32_t>(getPowerTableWord(PTW_FWD_PERCENT)));
    setEl(10, static_cast<int32_t>(getPowerTableWord(PTW_REF_DBM)));
    setEl(11, static_cast<int32_t>(getPowerTableWord(PTW_REF_MW) / 10));
    setEl(12, static_cast<int32_t>(getPowerTableWord(PTW_REF_PERCENT)));
    setEl(14, static_cast<int32_t>(getPowerTableWord(PTW_FWD_MEAN)));
    setEl(15, static_cast<int32_t>(getPowerTableWord(PTW_REF_MEAN)));
    setEl(16, getFwdMeasFlagA());
    setEl(17, getFwdMeasFlagB());
    *word15 = static_cast<int32_t>(getPowerTableWord(PTW_REF_DBM_UNFLOORED));

    // The amplifiers in service: a count written since the start is driven
    // from the next start on, and the measures follow what is driven now.
    if (amplifiersInService() == 0) {
        for (uint32_t n = 1; n <= 6; n++)
            setEl(n, el(n + 6));
        setEl(19, *word15);
        supplyEfficiency();
    } else if (getMultiAmplifierTransmitter() != 1) {
        fromExternalAmplifier(1, externalAmplifierElement(8));
        fromExternalAmplifier(4, externalAmplifierElement(9));
    } else {
        fromRfDetector(1, 1);
        fromRfDetector(4, 2);
    }
}

// ---- derating ----

// The programmed window on the local time of the platform clock.
bool programmedWindow(bool enabled)
{
    State& s = st();
    time_t now = clockWallSeconds();
    struct tm t {};
    localtime_r(&now, &t);
    uint8_t d = static_cast<uint8_t>(1u << t.tm_wday);
    uint32_t m = static_cast<uint32_t>(t.tm_hour * 60 + t.tm_min);
    if (s.dayBit == 0)
        s.dayBit = d;
    else if (s.dayBit != d) {
        s.dayBit = d;
        s.dayChanged = 1;
    }
    if (!enabled) {
        s.windowActive = 0;
        return false;
    }
    uint32_t start = getPwrProgDeratingTimeStart();
    uint32_t stop = getPwrProgDeratingTimeStop();
    bool crosses = stop < start;
    if (getPwrProgDeratingDayWeek() & d) {
        if (m >= start || (crosses && m < stop))
            s.windowActive = 1;
    }
    if (m > stop) {
        // A window across midnight ends at its stop once the day has
        // changed, and in any case outside it (between stop and start): a
        // start inside the window after midnight has seen no change of day.
        bool outside = crosses && m < start;
        if (!crosses || s.dayChanged || outside) {
            s.windowActive = 0;
            s.dayChanged = 0;
        }
    }
    return s.windowActive != 0;
}

// Temperature derating: its active flag after this pass.
bool temperatureDerating(bool enabled)
{
    State& s = st();
    if (!enabled) {
        s.tempOver = s.tempUnder = 0;
        setTemperatureDeratingActive(0);
        return false;
    }
    int32_t t = static_cast<int32_t>(getPowerTableWord(PTW_AMP_TEMPERATURE));
    int32_t limit = getPwrDeratingTemperature();
    if (t >= limit && s.tempOver < 255)
        s.tempOver++;
    else if (t < limit - 5 && s.tempUnder < 255)
        s.tempUnder++;
    bool active = getTemperatureDeratingActive() != 0;
    if (!active && s.tempOver >= kTemperaturePasses) {
        s.tempOver = s.tempUnder = 0;
        setTemperatureDeratingActive(1);
        active = true;
    } else if (active && s.tempUnder >= kTemperaturePasses) {
        s.tempOver = s.tempUnder = 0;
        setTemperatureDeratingActive(0);
        active = false;
    }
    return active;
}

void deratingDecision()
{
    State& s = st();
    bool swrInPlay = getAlarmInput(ALARM_SWR_FOLDBACK) == 1;
    int32_t swr = swrInPlay ? getSwrDerating() : 0;
    bool temp = temperatureDerating(getPwrDeratingEnable() == 1);
    int32_t tempAmount = 0;
    if (temp)
        tempAmount = getExciterMode() == 1 ? getDeratingOverride() : getPwrDeratingFactor();
    bool prog = programmedWindow(getPwrProgDeratingEnable() == 1);
    int32_t progAmount = prog ? getPwrProgDeratingFactor() : 0;

    int32_t d = 0;
    for (int32_t a : {swr, tempAmount, progAmount})
        d = a > d ? a : d;
    // A derating lowers the power within the exciter's range: at most to
    // its bottom.
    d = std::min(d, mostDeratingOnChain());
    int32_t inForce = static_cast<int32_t>(s.deratingInForce.load());
    if (d == inForce)
        return;
    if (swr != 0 && inForce == 0) {
        double power = (getTransmitterNominalPower() - d) / 10.0;
        logEvent("TX Power: %.1f dBm <--- Derating SWR: %li.%li dB\n", power, static_cast<long>(swr / 10),
                 static_cast<long>(swr % 10));
    }
    s.deratingInForce = static_cast<uint32_t>(d);
    if (d >= 1) {
        s.deratingActive = 1;
        putDeratedPowerInForce();
        if ((prog || temp) && !swrInPlay) {
            double power = (getTransmitterNominalPower() - d) / 10.0;
            logEvent("TX Power: %.1f dBm <--- Derating: %li.%li dB\n", power, static_cast<long>(d / 10),
                     static_cast<long>(d % 10));
        }
    } else {
        putDeratedPowerInForce();
        s.deratingActive = 0;
        deratingLine("Derating OFF", 0);
    }
}

void deratingStep()
{
    State& s = st();
    uint16_t override = getDeratingOverride();
    if (override != 0) {
        s.deratingActive = 1;
        // Put in force by its setter; at start-up by the first step.
        if (s.deratingInForce.exchange(override) != override)
            putDeratedPowerInForce();
    } else if (getPwrDeratingEnable() != 1 && getPwrProgDeratingEnable() != 1 && getAdaptiveReflectedLimit() != 1) {
        temperatureDerating(false);
        programmedWindow(false);
        s.deratingInForce = 0;
        if (s.deratingActive) {
            s.deratingActive = 0;
            putDeratedPowerInForce();
            deratingLine("Derating OFF", 0);
        }
    } else {
        deratingDecision();
    }
    if (s.deratingBit != s.deratingActive) {
        s.deratingBit = s.deratingActive;
        setEventAndDelayed(s.deratingActive, EVENT_DERATING);
    }
}

// ---- alarms ----

void clearLowPower()
{
    State& s = st();
    s.ownLow = LowJudge{};
    s.exciterLow = LowJudge{};
    s.ownOnNoReading = false;
    s.lowAlarmInt = s.lowWarningInt = 0;
    s.lowAlarm = 0;
    s.lowWarning = 0;
}

// The power expected of a side whose set power is `nominal` (0.1 dBm): less
// the derating in force.
int32_t expectedPower(int32_t nominal)
{
    int32_t inForce = static_cast<int32_t>(st().deratingInForce.load());
    if (getTxLowPowerConsiderDerating() == 0)
        return nominal - inForce;
    int32_t swr = getSwrDerating();
    int32_t factor = getPwrDeratingFactor();
    int32_t extra = getTemperatureDeratingActive() != 0 && swr <= factor ? factor : swr;
    return extra + nominal - inForce;
}

// The power p (0.1 dBm) against the power set `nominal` less the derating in
// force, on the alarm and warning thresholds a and w (0.1 dB), with their
// hysteresis.
void judgeLowPower(LowJudge& j, double p, int32_t nominal, double a, double w)
{
    double e = expectedPower(nominal);
    if (j.alarm) {
        if (p > e - w * 95 / 100) {
            j.alarm = j.warning = 0;
        } else if (p > e - a * 90 / 100) {
            j.alarm = 0;
            j.warning = 1;
        }
    } else if (j.warning) {
        if (p > e - w * 95 / 100) {
            j.warning = 0;
        } else if (p <= e - a) {
            j.alarm = 1;
            j.warning = 0;
        }
    } else if (p <= e - a) {
        j.alarm = 1;
    } else if (p <= e - w) {
        j.warning = 1;
    }
}

// Driving external amplifiers, the transmitter's power is the first
// amplifier's reading, asked for about every 1.6 s: once a power change
// ran, a reading is judged only when one asked for after its end has come
// (the second one on: the first may have been asked for before it). No
// reading at all (the amplifier silent, or not found yet) is no output,
// judged at once.
bool transmitterReadingJudged(bool changing)
{
    State& s = st();
    uint32_t readings = AMP_FM_Table3Readings(1);
    if (changing) {
        s.readingsMark = readings;
        s.readingHeld = true;
    } else if (s.readingHeld && readings - s.readingsMark >= 2) {
        s.readingHeld = false;
    }
    return !s.readingHeld || externalAmplifierElement(8) == kAllOnes;
}

// During a power change: whether the power p lies at or below the alarm
// threshold a under both the power expected now (`nominal`) and the one
// expected before the change (`before`).
bool shortOfChange(double p, int32_t nominal, int32_t before, double a)
{
    int32_t e = expectedPower(nominal);
    if (before != kNoPowerBefore)
        e = std::min(e, before);
    return p <= e - a;
}

int severity(uint8_t alarm, uint8_t warning)
{
    return alarm ? 2 : (warning ? 1 : 0);
}

// The published states during a power change. The output on its way between
// two powers is no loss, so a new state waits: it is published once the
// output (reading `level`, 0.1 dBm) has stayed short of both powers for
// kShortInChangeCs without rising kShortProgressTenths from its lowest. A
// standing state stays until the judgement no longer holds it: a write
// during an outage does not tell the operator that the output is back.
void publishInChange(bool shortNow, double level)
{
    State& s = st();
    if (!shortNow) {
        s.shortInChange = false;
    } else if (!s.shortInChange || level >= s.shortFrom + kShortProgressTenths) {
        s.shortInChange = true;
        s.shortSince = getDeadlineCs(0);
        s.shortFrom = level;
    } else {
        s.shortFrom = std::min(s.shortFrom, level);
    }
    bool told = s.shortInChange && static_cast<int32_t>(getDeadlineCs(0) - s.shortSince) >=
                                       static_cast<int32_t>(kShortInChangeCs);
    int now = severity(s.lowAlarmInt, s.lowWarningInt);
    int published = severity(s.lowAlarm.load(), s.lowWarning.load());
    int kept = told ? now : std::min(now, published);
    s.lowAlarm = kept == 2 ? 1 : 0;
    s.lowWarning = kept == 1 ? 1 : 0;
}

// Element n of the transmitter's powers (1 forward, 4 reflected) or 7 (the
// exciter's forward) as the judgements compare it: where it is the unit's
// own measure, with the offsets on air now taken off (the power set they
// are judged against is the one of now).
int32_t judgedPower(uint32_t n)
{
    bool own = n == 7 || amplifiersInService() == 0;
    return own ? hpaShownWithOffsetsNow(el(n)) : el(n);
}

// Whether the output may be away for a retune or a mute that the loop has
// not yet taken as a power change. A retune takes the output away at once,
// on the writer's thread, before its mute is raised and before the loop's
// next pass starts the change that brings the output back; a mute applied
// by the main loop reaches the loop's thread a pass later. Until the loop
// has started that change (kShortInChangeCs after the retune at most), a
// short output is published as in a change: told once it has stayed short
// that long, never for the moment between the two threads.
bool awayBeforeItsChange()
{
    State& s = st();
    uint32_t startsThen = 0;
    uint32_t retunes = frequencyRetunes(&startsThen);
    if (retunes != s.retunesSeen) {
        s.retunesSeen = retunes;
        s.retuneSince = getDeadlineCs(0);
        s.retuneStarts = startsThen;
        s.retuneRecent = true;
    } else if (s.retuneRecent &&
               (LogicaTx_PowerChangeStarts() != s.retuneStarts ||
                static_cast<int32_t>(getDeadlineCs(0) - s.retuneSince) >= static_cast<int32_t>(kShortInChangeCs))) {
        s.retuneRecent = false;
    }
    return s.retuneRecent || rfMuteState.load() == 1;
}

void lowPowerStep()
{
    State& s = st();
    bool away = awayBeforeItsChange();
    // Driving external amplifiers, the transmitter's power (6,1) is their
    // output, judged against its set power (5,1) on the transmitter's
    // thresholds, as with one amplifier: a silent or failed amplifier reads
    // no output. Where (5,1) cannot range that output (a compact unit
    // bounds it by its own amplifier), that judgement sees only a large
    // loss: the exciter's own power is also held to its set power (5,6) on
    // its own thresholds.
    bool external = amplifiersInService() > 0 && getMultiAmplifierTransmitter() != 1;
    bool on = getTxOnState() == 1;
    bool judged = !external || transmitterReadingJudged(!on || LogicaTx_IsPowerChanging() != 0);
    if (on) {
        if (judged) {
            judgeLowPower(s.ownLow, judgedPower(1), getTransmitterNominalPower(),
                          getTransmitterLowPowerAlarmThreshold(), getTransmitterLowPowerWarningThreshold());
            s.ownOnNoReading = external && externalAmplifierElement(8) == kAllOnes;
        } else if (s.ownOnNoReading) {
            // A reading came, held until one asked for after the change's
            // end: the state judged on none no longer holds. Kept, it would
            // be told at the change's end (switched on before the
            // amplifier's first reading) with the amplifier at its power.
            s.ownLow = LowJudge{};
            s.ownOnNoReading = false;
        }
        if (external)
            judgeLowPower(s.exciterLow, judgedPower(7), getExciterNominalPower(), getExciterLowPowerAlarmThreshold(),
                          getExciterLowPowerWarningThreshold());
        else
            s.exciterLow = LowJudge{};
        s.lowAlarmInt = s.ownLow.alarm || s.exciterLow.alarm ? 1 : 0;
        s.lowWarningInt = !s.lowAlarmInt && (s.ownLow.warning || s.exciterLow.warning) ? 1 : 0;
        // A frequency held off is no power change: the power it keeps away
        // is low at once, not after the power-up time.
        if ((LogicaTx_IsPowerChanging() == 0 && !away) || frequencyHeldOff()) {
            s.lowAlarm = s.lowAlarmInt;
            s.lowWarning = s.lowWarningInt;
            s.shortInChange = false;
            s.ownBefore = expectedPower(getTransmitterNominalPower());
            s.exciterBefore = expectedPower(getExciterNominalPower());
        } else {
            bool shortNow = judged && shortOfChange(judgedPower(1), getTransmitterNominalPower(), s.ownBefore,
                                                    getTransmitterLowPowerAlarmThreshold());
            if (external)
                shortNow = shortNow || shortOfChange(judgedPower(7), getExciterNominalPower(), s.exciterBefore,
                                                     getExciterLowPowerAlarmThreshold());
            publishInChange(shortNow, judgedPower(1));
        }
        return;
    }
    s.shortInChange = false;
    s.ownBefore = s.exciterBefore = kNoPowerBefore;
    if (getVendorId() == 1 && rfMuteState.load() == 0 && s.releaseRequest.load() == 0) {
        s.lowAlarm = s.lowAlarmInt;
        s.lowWarning = s.lowWarningInt;
    } else {
        clearLowPower();
    }
}

void reflectedStep()
{
    State& s = st();
    // The amplifier's lockout holds the reflected alarm until a lockout
    // reset clears it. The reset asks the amplifier's lockout handling on
    // the main thread to clear alarm 47 and the lockout flag: until it has,
    // both still tell of the lockout the reset ended, and would start a new
    // one at once however sound the load now is.
    bool latched = (getAlarmState(ALARM_AMPLI_REF_POWER) != 0 || getAmpLockoutFlag() != 0) &&
                   getIntAmpLockoutResetRequest() != 1;
    if (LogicaTx_GetTxStartRequest() == 1 && LogicaTx_IsPowerChanging() == 0 && LogicaTx_GetLockoutState() == 0) {
        double r = static_cast<double>(getSwrDerating()) + getTransmitterNominalPower() -
                   static_cast<int32_t>(s.deratingInForce.load());
        double m = judgedPower(4);
        double ra = getTransmitterReflectedPowerAlarmThreshold();
        double rw = getTransmitterReflectedPowerWarningThreshold();
        double lower = getAlarmInput(ALARM_SWR_FOLDBACK) == 1 ? getHpaNomDrvPow() - getDriverPower() : 0;
        if (s.reflAlarmInt) {
            if (r - rw * 105 / 100 > m) {
                s.reflAlarmInt = s.reflWarningInt = 0;
            } else if (r - (ra * 110 / 100 - lower) > m) {
                s.reflAlarmInt = 0;
                s.reflWarningInt = 1;
            }
        } else if (s.reflWarningInt) {
            if (r - rw * 105 / 100 > m)
                s.reflWarningInt = 0;
            else if (r - (ra - lower) <= m) {
                s.reflAlarmInt = 1;
                s.reflWarningInt = 0;
            }
        } else if (s.reflAlarm.load() == 0 && s.reflWarning.load() == 0) {
            if (r - (ra - lower) <= m) {
                s.reflAlarmInt = 1;
                s.reflWarningInt = 0;
            } else {
                s.reflWarningInt = r - rw <= m ? 1 : 0;
            }
        }
        s.reflAlarm = s.reflAlarmInt || latched ? 1 : 0;
        s.reflWarning = s.reflWarningInt;
        return;
    }
    if (LogicaTx_GetLockoutState() != 0)
        return;
    if (latched) {
        s.reflAlarm = 1;
    } else {
        s.reflAlarmInt = s.reflWarningInt = 0;
        s.reflAlarm = 0;
        s.reflWarning = 0;
    }
}

struct FlagLine {
    uint16_t bit;
    const char* name;
};

constexpr FlagLine kFlagLines[4] = {{EVENT_LOW_POWER_ALARM, "TX Low Power Alarm"},
                                    {EVENT_LOW_POWER_WARNING, "TX Low Power Warning"},
                                    {EVENT_REFLECTED_POWER_ALARM, "TX Reflected Power Alarm"},
                                    {EVENT_REFLECTED_POWER_WARNING, "TX Reflected Power Warning"}};

void alarmEventStep()
{
    State& s = st();
    const uint8_t now[4] = {s.lowAlarm.load(), s.lowWarning.load(), s.reflAlarm.load(), s.reflWarning.load()};
    for (int k = 0; k < 4; k++) {
        if (now[k] == s.logged[k])
            continue;
        s.logged[k] = now[k];
        setEventAndDelayed(now[k], kFlagLines[k].bit);
        if (now[k])
            logEvent("%s <--- In\n", kFlagLines[k].name);
        else
            logEvent("%s ---> Out\n", kFlagLines[k].name);
    }
    if (s.lowAlarmInt != s.loggedLowAlarmInt) {
        s.loggedLowAlarmInt = s.lowAlarmInt;
        setEventBit(s.lowAlarmInt, EVENT_LOW_POWER_ALARM_INTERNAL);
    }
}

void publish()
{
    for (uint32_t n = 1; n <= kElements; n++) {
        if (n != kBoardTempElement)
            setDbAreaCell(kTable6Section, n, static_cast<uint32_t>(el(n)));
    }
    setDbAreaCell(13, 13, st().deratingInForce.load());
}

} // namespace

void powerManagementInit()
{
    State& s = st();
    if (getExciterMode() == 1) {
        s.deratingInForce = getDeratingOverride();
        applyDeratedPower();
    }
    for (uint32_t n = 1; n <= 18; n++) {
        if (n != kBoardTempElement)
            setEl(n, 0);
    }
    int32_t noPower = getHpaPowerClass() == 17 ? -300 : 0;
    setEl(7, noPower);
    setEl(10, noPower);
    s.deratingInForce = 0;
    s.ownLow = s.exciterLow = LowJudge{};
    s.ownOnNoReading = false;
    s.readingsMark = AMP_FM_Table3Readings(1);
    s.readingHeld = true;
    s.lowAlarm = s.lowWarning = s.reflAlarm = s.reflWarning = 0;
    s.retunesSeen = frequencyRetunes();
    s.retuneRecent = false;
    for (uint8_t& v : s.logged)
        v = 0;
}

void powerManagementResetForTest()
{
    // The state of a fresh process: no derating in force or active, no
    // day seen by the programmed window, no temperature passes counted.
    State& s = st();
    std::destroy_at(&s);
    std::construct_at(&s);
}

void powerManagementTask()
{
    int32_t word15 = 0;
    gatherPowers(&word15);
    deratingStep();
    publish();
    lowPowerStep();
    reflectedStep();
    alarmEventStep();
    st().releaseRequest = 0;
}

void applyDeratedPower()
{
    applyDriverPower(static_cast<uint32_t>(driverPowerInForce()) & 0xffffu);
}

int32_t getDeratedPower()
{
    return static_cast<int32_t>(st().deratingInForce.load());
}

void setDeratingInForce(uint32_t v)
{
    st().deratingInForce = v;
}

uint8_t getPowerAlarmFlag()
{
    return st().lowAlarm.load();
}

uint8_t getPowerRuntimeFlag()
{
    return st().reflAlarm.load();
}

void setPowerRuntimeFlag(uint8_t v)
{
    st().reflAlarm = v;
}

uint8_t getLowPowerReleaseRequest()
{
    return st().releaseRequest.load();
}

void setLowPowerReleaseRequest(uint8_t v)
{
    st().releaseRequest = v;
}

void publishLinearNominalPower()
{
    cfgPublish(KEYROW(TxNominalPowerLinear), 0);
}

uint32_t getTxForwardPower()
{
    return static_cast<uint32_t>(el(2));
}

uint32_t getTxReflectedPower()
{
    return static_cast<uint32_t>(el(5));
}

uint32_t getTxForwardPowerPercent()
{
    return static_cast<uint32_t>(el(3));
}

int32_t getPowerRecordElement(uint32_t n)
{
    return n >= 1 && n <= kElements ? el(n) : 0;
}
