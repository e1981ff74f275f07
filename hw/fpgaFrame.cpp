// The FPGA control frame builder: working values from the configuration,
// the matrix levels, then one pass over the field table.
#include "hw/fpgaFrame.h"

#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/inputKeys.h"
#include "Config/keys/rdsKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/synchroKeys.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "Config/keys/tunBpfKeys.h"
#include "Config/keys/unitKeys.h"
#include "base/gain2048.h"
#include "base/logs.h"
#include "base/timeBase.h"
#include "base/utils.h"
#include "hw/inputRouting.h"
#include "ids/alarmIds.h"
#include "platform/clock.h"

#include <cmath>
#include <cstring>

// Routing vectors select the matrix level codes, which may then be rescaled; further getters fill
// one array indexed by the FI_ names, and the field table spreads that array over the 28 words.
// Later steps overwrite entries of earlier ones, so their order is part of the result. A static
// state carries the modulation-off timer and the start-up pulse from build to build. Nothing here
// sends the frame; the two setters at the end store flags that the next build picks up.
uint32_t FpgaControlFrame[FPGA_CONTROL_FRAME_WORDS];

// The same .def file generates the FI_ enum in the header, so the input index of a row follows the
// enum when inputs move.
const FpgaFrameField kFpgaFrameFields[] = {
#define FRAME_FIELD(word, lo, width, input, shift) {word, lo, width, FI_##input, shift},
#include "hw/fpgaFrameFields.def"
#undef FRAME_FIELD
};
const int kFpgaFrameFieldCount = sizeof kFpgaFrameFields / sizeof kFpgaFrameFields[0];

namespace {

struct FrameState {
    // Timed modulation-off.
    bool modOffStarted = false;
    // Time of the first build that saw a non-zero duration; meaningful only while modOffStarted is
    // true.
    struct timespec modOffStamp = {};
    // Start-up pulse: 1 in the second frame built after process start.
    uint8_t pulsePhase = 0;
    // Set by the first build and cleared only by the test reset, so the pulse cannot come twice.
    uint8_t pulseDone = 0;
};

FrameState& st()
{
    static FrameState s;
    return s;
}

// Compares whole seconds only: 10.9 s to 11.0 s counts as 1, 10.0 s to 10.9 s as 0.
long absSeconds(const struct timespec& a, const struct timespec& b)
{
    long d = static_cast<long>(a.tv_sec - b.tv_sec);
    return d < 0 ? -d : d;
}

int16_t dB(int16_t level, int16_t offset)
{
    // The sum is narrowed to 16 bits before the conversion, so level plus offset has to fit an
    // int16_t.
    return static_cast<int16_t>(convDbToGain2048(static_cast<int16_t>(level + offset)));
}

int16_t att(int16_t level, int16_t offset)
{
    return static_cast<int16_t>(convAttToGain2048(static_cast<int16_t>(level + offset)));
}

// A level times a factor, rounded half away from zero, kept to 16 bits.
void scale(int16_t* level, double factor)
{
    *level = static_cast<int16_t>(static_cast<int64_t>(roundHalfAway(*level * factor)));
}

// Codes up to 229 still fit the byte after the 100/90 factor: 90 becomes 100 and 229 becomes 254.
void scalePilot(uint8_t* pilot)
{
    *pilot = static_cast<uint8_t>(static_cast<int64_t>(roundHalfAway(*pilot * 100.0 / 90.0)));
}

// The level times 100/81 rounded to single precision, then times k.
void scale81(int16_t* level, double k)
{
    // 100/81 is 100/90 applied twice. With level 810 and k 0.87, t is 1000 and the result 870.
    float t = static_cast<float>(*level * 100.0 / 81.0);
    *level = static_cast<int16_t>(static_cast<int64_t>(roundHalfAway(t * k)));
}

// trunc(float(v x 75.0) x 0.01 + 0.5): the product held in single precision.
uint32_t percentOf75(uint32_t v)
{
    float product = static_cast<float>(v * 75.0);
    return static_cast<uint32_t>(product * 0.01 + 0.5);
}

} // namespace

void fpgaFrameResetForTest()
{
    st() = FrameState{};
    memset(FpgaControlFrame, 0, sizeof FpgaControlFrame);
}

uint8_t fpgaOutputGainByte(int16_t ddBu)
{
    // The formula agrees with this value: 255 x 10^-0.65 is 57.09, truncated to 57.
    if (ddBu == 0)
        return 57;
    // Stored values are unchecked: hold the byte to its range instead of
    // keeping the low bits of a gain above 255.
    double g = std::trunc(255.0 * pow(10.0, (ddBu - 130) / 200.0));
    // 130 gives exactly 255, the top of the range; larger settings are held there.
    return static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
}

// r[2] equal to 1 selects the left dBFS level whatever s[0] says. Otherwise s[0] equal to 1 gives
// the MPX level, or 0 when the left line presence value is not 1; without that flag r[0] chooses
// between MPX (2) and the left dBu level.
int16_t Fpga_MatrixLevelMain(const uint32_t* r, const uint32_t* s)
{
    if (s[0] == 1) {
        if (r[2] == 1)
            return att(getLevelLeft_dBFS(), getLevelLeftOffset_dBFS());
        if (getInputLeftLinePres() == 1)
            return dB(getLevelMpx_dBu(), getLevelMpxOffset_dBu());
        return 0;
    }
    if (r[2] == 1)
        return att(getLevelLeft_dBFS(), getLevelLeftOffset_dBFS());
    if (r[0] == 2)
        return dB(getLevelMpx_dBu(), getLevelMpxOffset_dBu());
    return dB(getLevelLeft_dBu(), getLevelLeftOffset_dBu());
}

// Mirrors the main path for the right side, except that the external RDS level chosen by s[1] has
// no presence condition.
int16_t Fpga_MatrixLevelSecond(const uint32_t* r, const uint32_t* s)
{
    if (s[1] == 1) {
        if (r[2] == 1)
            return att(getLevelRight_dBFS(), getLevelRightOffset_dBFS());
        return dB(getRdsExternalLevel_dBu(), getRdsExternalLevelOffset_dBu());
    }
    if (r[2] == 1)
        return att(getLevelRight_dBFS(), getLevelRightOffset_dBFS());
    if (r[0] == 3)
        return dB(getLevelMpx2_dBu(), getLevelMpx2Offset_dBu());
    return dB(getLevelRight_dBu(), getLevelRightOffset_dBu());
}

// Depends on r alone; the unnamed parameter keeps the three level functions callable alike. r[0]
// equal to 5 with r[7] equal to 3 is the one case that converts a stored offset plus a fixed 85.
int16_t Fpga_MatrixLevelDigital(const uint32_t* r, const uint32_t*)
{
    if (r[0] != 5)
        return dB(getRdsExternalLevel_dBu(), getRdsExternalLevelOffset_dBu());
    if (r[7] != 3)
        return dB(getLevelMpx2_dBu(), getLevelMpx2Offset_dBu());
    return dB(getLevelMpxDigOffset_dBFS(), 85);
}

void Fpga_ComputeInputMatrix(int16_t* lMpx, int16_t* rAux, int16_t* digAux, int16_t* backupL, int16_t* backupR)
{
    // Zeroed first, so an entry that the routing helpers leave alone counts as not enabled.
    uint32_t e1[6] = {}, e2[6] = {}, r1[8] = {}, s1[4] = {}, r2[8] = {}, s2[4] = {};
    getMatrixEnableVector(getOutputCfgCode(), e1);
    getMatrixEnableVector(getStandbyInputRoute(), e2);
    getInputRoutingMap(getOutputCfgCode(), r1, s1);
    getInputRoutingMap(getStandbyInputRoute(), r2, s2);
    *lMpx = *rAux = *digAux = *backupL = *backupR = 0;
    // A set r1[2] opens both the main and the second path even when their enable entries are 0.
    if (e1[0] || r1[2])
        *lMpx = Fpga_MatrixLevelMain(r1, s1);
    if (e1[1] || r1[2] || e1[3] || e1[4])
        *rAux = Fpga_MatrixLevelSecond(r1, s1);
    if (e1[2] || e1[3] || e1[4])
        *digAux = Fpga_MatrixLevelDigital(r1, s1);
    // One level stands for whichever path the standby route uses, so the first match wins: main,
    // then second, then digital.
    if (e2[0] || r2[2])
        *backupL = Fpga_MatrixLevelMain(r2, s2);
    else if (e2[1])
        *backupL = Fpga_MatrixLevelSecond(r2, s2);
    else if (e2[2] || e2[3] || e2[4])
        *backupL = Fpga_MatrixLevelDigital(r2, s2);
    // Filled only when backupL already holds the main level. With e2[1] set alone, the second
    // level is in backupL and this stays 0.
    if (r2[2] || (e2[1] && e2[0]))
        *backupR = Fpga_MatrixLevelSecond(r2, s2);
}

// Scales the levels by what the configured pilot and RDS percentages leave of 100. Configurations
// absent from the switch keep their levels.
void Fpga_AutoLevelScaleA(int16_t* lMpx, int16_t* rAux, int16_t* digAux, uint8_t* pilotCode, uint16_t*)
{
    // Both settings are in tenths of a percent: 90 and 40 give p = 9, r = 4 and k = 0.87. In case
    // 2 the factor is then 91/90, so a level of 900 becomes 910.
    double p = getLevelPilotPercentage() / 10.0, r = getRdsInternalLevelPercentage() / 10.0;
    double k = (100.0 - p - r) / 100.0;
    switch (getOutputCfgCode()) {
    case 2:
        scale(lMpx, (100.0 - p) / 90.0);
        break;
    case 4:
        scalePilot(pilotCode);
        scale81(lMpx, k);
        break;
    case 6:
        scalePilot(pilotCode);
        scale81(lMpx, k);
        scale(rAux, r / 10.0);
        break;
    case 22:
    case 23:
        scale(lMpx, (100.0 - p) / 90.0);
        scale(rAux, (100.0 - p) / 90.0);
        break;
    case 26:
    case 27:
        scalePilot(pilotCode);
        scale81(lMpx, k);
        scale81(rAux, k);
        break;
    case 29:
    case 51:
        scale(lMpx, (100.0 - r) / 90.0);
        break;
    case 30:
    case 31:
        scalePilot(pilotCode);
        scale81(lMpx, k);
        scale81(rAux, k);
        scale(digAux, r / 10.0);
        break;
    case 32:
    case 52:
        scale(lMpx, (100.0 - r) / 90.0);
        scale(rAux, r / 10.0);
        break;
    case 49:
    case 54:
        scale(digAux, (100.0 - r) / 90.0);
        break;
    case 61:
    case 62:
        scale(digAux, (100.0 - r) / 90.0);
        scale(rAux, r / 10.0);
        break;
    default:
        break;
    }
}

// Uses fixed factors, so the pilot and RDS percentages have no effect: k90 turns 900 into 1000.
// The case lists of A and B differ (56, 58 and 60 appear only here), so a new configuration has to
// be considered in each.
void Fpga_AutoLevelScaleB(int16_t* lMpx, int16_t* rAux, int16_t* digAux, uint8_t* pilotCode, uint16_t*)
{
    constexpr double k90 = 100.0 / 90.0;
    switch (getOutputCfgCode()) {
    case 2:
    case 29:
    case 51:
        scale(lMpx, k90);
        break;
    case 4:
        scalePilot(pilotCode);
        scale81(lMpx, 1.0);
        break;
    case 6:
        scalePilot(pilotCode);
        scale81(lMpx, 1.0);
        scale(rAux, 10.0);
        break;
    case 22:
    case 23:
        scale(lMpx, k90);
        scale(rAux, k90);
        break;
    case 26:
    case 27:
        scalePilot(pilotCode);
        scale81(lMpx, 1.0);
        scale81(rAux, 1.0);
        break;
    case 30:
    case 31:
        scalePilot(pilotCode);
        scale81(lMpx, 1.0);
        scale81(rAux, 1.0);
        scale(digAux, 10.0);
        break;
    case 32:
    case 52:
        scale(lMpx, k90);
        scale(rAux, 10.0);
        break;
    case 49:
    case 56:
    case 58:
    case 60:
        scale(digAux, k90);
        break;
    case 54:
        scale(rAux, k90);
        break;
    case 61:
    case 62:
        scale(digAux, k90);
        scale(rAux, 10.0);
        break;
    default:
        break;
    }
}

void Fpga_PackFrame(const uint32_t inputs[FPGA_FRAME_INPUT_COUNT], uint32_t* frame)
{
    // Fields are ORed in, so the words must start at zero, and two rows sharing a bit would merge.
    memset(frame, 0, FPGA_CONTROL_FRAME_WORDS * sizeof frame[0]);
    for (const FpgaFrameField& f : kFpgaFrameFields) {
        // Widths must stay below 32, since shifting 1u by 32 is undefined. With width 8 and shift
        // 8, input 0x1234 contributes 0x12, placed at bit lo.
        uint32_t mask = (1u << f.width) - 1;
        frame[f.word] |= ((inputs[f.input] >> f.shift) & mask) << f.lo;
    }
}

// A build has side effects beyond the frame: it stores the matrix levels, may clear the
// modulation-off duration and advances the start-up pulse, so an extra build is not neutral.
int Fpga_PrepareConfig(uint8_t mute, uint8_t modulationOff, uint8_t, uint8_t)
{
    FrameState& s = st();
    // Zero is the default for inputs set only under a condition, such as the delays and the sync
    // gate. The four RDS word inputs must stay consecutive in the enum, because step 11 fills them
    // by index from FI_rdsWord0.
    uint32_t in[FPGA_FRAME_INPUT_COUNT] = {};

    // 1-2. Working values and the output gain bytes.
    uint32_t autoScale = getAutoLevelScale();
    uint8_t pilot = getPilotLevelCode();
    uint16_t rdsLevel = getRdsLevelCode();
    in[FI_kpH] = getKpH();
    in[FI_gainA] = fpgaOutputGainByte(getFpgaOutGainA_ddBu());
    in[FI_gainB] = fpgaOutputGainByte(getFpgaOutGainB_ddBu());

    // 3. Pre-emphasis gate: closed while both measured inputs are quiet.
    in[FI_preEmphasisGate] =
        getMeasuredLeftLevel_dB() < -46 && getMeasuredRightLevel_dB() < -46 ? 0 : getPreEnphasisEn();

    // 4. Matrix levels.
    int16_t lMpx, rAux, digAux, backupL, backupR;
    Fpga_ComputeInputMatrix(&lMpx, &rAux, &digAux, &backupL, &backupR);
    if (autoScale == 1)
        Fpga_AutoLevelScaleA(&lMpx, &rAux, &digAux, &pilot, &rdsLevel);
    else if (autoScale == 0)
        Fpga_AutoLevelScaleB(&lMpx, &rAux, &digAux, &pilot, &rdsLevel);
    // Stored before the modulation-off steps, so the configuration shows the scaled levels even
    // while the frame carries zeros.
    setMtxLMpxLevel(lMpx);
    setMtxRAuxLevel(rAux);
    setMtxDigAuxLevel(digAux);
    setMtxBackupLLevel(backupL);
    setMtxBackupRLevel(backupR);

    // 5. Timed modulation-off.
    if (uint32_t duration = getModulationOffSec()) {
        lMpx = rAux = digAux = 0;
        pilot = 0;
        rdsLevel = 0;
        // Timing starts at the first build that sees the duration; changing the duration while it
        // runs keeps the old start.
        if (!s.modOffStarted) {
            clockGetTime(CLOCK_MONOTONIC_RAW, &s.modOffStamp);
            s.modOffStarted = true;
        }
        // Expiry is noticed only by a build, and that build still sends zeros; the next one can
        // restore the levels. A duration of 10 ends at the first build that finds a difference of
        // 11.
        if (absSeconds(getMonoTimeNow(), s.modOffStamp) > static_cast<long>(duration)) {
            setModulationOffSec(0);
            s.modOffStarted = false;
        }
    } else {
        // A duration cleared early must also drop the start, or the next request would inherit the
        // old time.
        s.modOffStarted = false;
    }

    // 6. Deviation and limiter.
    uint32_t mpxChSrc = getMpxChSrc(), clipper = getClipperStatus();
    // For source 4 the deviation settings are percentages turned into a 75-based code, 100 giving
    // 75. A clipper status of 0 puts 110 in the limit in both branches.
    if (mpxChSrc == 4) {
        in[FI_limiterEnable] = clipper == 0 ? 1 : clipper;
        in[FI_deviationLimitCode] = clipper == 0 ? 110 : percentOf75(getRelativeDevLimit());
        in[FI_deviationCode] = percentOf75(getRelativeFreqDev());
    } else {
        in[FI_limiterEnable] = clipper == 0 ? (getNetMode() == 1 ? 0 : 1) : clipper;
        in[FI_deviationLimitCode] = clipper == 0 ? 110 : getClipperDevLimitCode();
        in[FI_deviationCode] = getFrequencyDeviation();
    }

    // 7. Synchronised network operation.
    if (getNetMode() == 1) {
        in[FI_addedDelaySamples] = getAddedDelaySamples();
        in[FI_addedDelayFine] = getAddedDelayFine();
        in[FI_inputDelay] = getInputDelayWord();
        in[FI_kpH] = 1;
        if (getSynchroCtrlFlag17() != 0) {
            in[FI_syncInputGate] = 1;
        } else {
            // For the listed configurations the gate is 1 while the presence event of the active
            // input is not set; the others keep 0.
            switch (getOutputCfgCode()) {
            case 0:
            case 25:
            case 48:
            case 50:
            case 53:
                in[FI_syncInputGate] =
                    getEventBit(getActiveInput() != 0 ? EVENT_SECONDARY_PRESENT : EVENT_PRIMARY_PRESENT) ? 0 : 1;
                break;
            default:
                break;
            }
        }
    }

    // 8. Test signal.
    if (getTestSigEna() == 1) {
        // Placed after step 7 so that the test signal also overrides the network delays.
        in[FI_preEmphasisGate] = 0;
        in[FI_addedDelaySamples] = 0;
        in[FI_addedDelayFine] = 0;
    }

    // 9. Self-shutdown.
    if (getSelfShutdownPending() != 0) {
        long elapsed = absSeconds(getMonoTimeNow(), getSelfShutdownStamp());
        if (elapsed > 60)
            in[FI_selfShutdownExpired] = 1;
        if (elapsed > 54)
            logInfo("WARNING: Self Shutdown in %d sec", static_cast<int>(60 - elapsed));
    }

    // 10. Modulation off for this frame.
    if (modulationOff) {
        // Same clearing as step 5, but for this build alone: the timer is not touched. The backup
        // levels stay in both cases.
        lMpx = rAux = digAux = 0;
        pilot = 0;
        rdsLevel = 0;
    }

    // 11. The rest of the working values, then the frame in word order.
    for (uint32_t i = 0; i < 4; i++)
        in[FI_rdsWord0 + i] = getRdsFpgaBlockWord(i);
    in[FI_rdsLevel] = rdsLevel;
    in[FI_carrierOn] = (mute & 1) == 0;
    in[FI_one] = 1;
    // The cast stops a negative code from sign-extending into the upper 16 bits: -2 is stored as
    // 0xFFFE.
    in[FI_lMpxLevel] = static_cast<uint16_t>(lMpx);
    in[FI_fpgaResetPulseFlag] = getFpgaResetPulseFlag();
    in[FI_variableAudioEqualizerStatus] = getVariableAudioEqualizerStatus();
    in[FI_rAuxLevel] = static_cast<uint16_t>(rAux);
    in[FI_rdsCtrlWord] = getRdsCtrlWord();
    in[FI_preEnphasisMode] = getPreEnphasisMode();
    in[FI_fpgaW8LowByte] = getFpgaW8LowByte();
    in[FI_clipperOrder] = getClipperOrder();
    in[FI_audioLeftTermination] = getAudioLeftTermination();
    in[FI_audioRightTerminationStatus] = getAudioRightTerminationStatus();
    in[FI_rdsTerminationStatus] = getRdsTerminationStatus();
    in[FI_mpxChSrc] = mpxChSrc;
    in[FI_audioPllResetFlag] = getAudioPllResetFlag();
    in[FI_fpgaControlBFlag] = getFpgaControlBFlag();
    in[FI_fpgaW9LowByte] = getFpgaW9LowByte();
    in[FI_nBit] = getNBit();
    in[FI_nClock] = getNClock();
    in[FI_freqRefIs7] = getFreqRefSource() == 7;
    in[FI_forceDacLevel] = getForceDacLevel();
    in[FI_fpgaControlCFlag] = getFpgaControlCFlag();
    in[FI_fpgaW10Bit17Flag] = getFpgaW10Bit17Flag();
    in[FI_kp] = getKp();
    in[FI_ki] = getKi();
    in[FI_pilotLevel] = pilot;
    in[FI_audioOutFlagA] = getAudioOutFlagA();
    in[FI_audioOutFlagB] = getAudioOutFlagB();
    in[FI_digAuxLevel] = static_cast<uint16_t>(digAux);
    in[FI_inputCfg] = getInputCfg();
    in[FI_audioEqFlag] = getAudioEqFlag();
    in[FI_levelRxCode] = getLevelRxCode();
    in[FI_audioType] = getAudioType();
    in[FI_rdsCtrlFlag] = getRdsCtrlFlag();
    in[FI_auxControlFlag] = getAuxControlFlag();
    in[FI_clipperDecay] = getClipperDecay();
    in[FI_clipperOvershootCode] = getClipperOvershootCode();
    in[FI_nCOOffsetFineFreq] = getNCOOffsetFineFreq();
    in[FI_audioMono] = getAudioMono();
    in[FI_auxChSrc] = getAuxChSrc();
    in[FI_mpxOptionA] = getMpxOptionA();
    in[FI_mpxOptionB] = getMpxOptionB();
    in[FI_mpxOptionC] = getMpxOptionC();
    in[FI_fpgaReprogramFlag] = getFpgaReprogramFlag();
    in[FI_fpgaOutSelect] = getFpgaOutSelect();
    in[FI_inputRouteFlag] = getInputRouteFlag();
    in[FI_freqRefFpgaSource] = getFreqRefFpgaSource();
    in[FI_unitWord8] = getUnitWord8();
    in[FI_unitWord8NoHpaReset] = getUnitWord8() == 1 && getHpaResetActive() == 0;
    in[FI_timeRefFpgaSource] = getTimeRefFpgaSource();
    in[FI_freqRefSource6Flag] = getFreqRefSource6Flag();
    in[FI_delMeasCmd] = getDelMeasCmd();
    in[FI_testSigEnaCopy] = getTestSigEnaCopy();
    in[FI_fpgaSyncPulseFlag] = getFpgaSyncPulseFlag();
    in[FI_testSigDelayWord] = getTestSigDelayWord();
    in[FI_inputPresThresholdA] = getInputPresThresholdA();
    in[FI_inputPresThresholdB] = getInputPresThresholdB();
    in[FI_pilotPhaseWord] = getPilotPhaseWord();
    in[FI_inputPresThresholdC] = getInputPresThresholdC();
    in[FI_ncoNbitSel] = getNcoNbitSel();
    in[FI_freqDevDouble] = getFreqDevDouble();
    in[FI_rxFreqDevHalf] = getRxFreqDevHalf();
    in[FI_qmDeltaNum] = getQmDeltaNum();
    in[FI_fmRxInputSel] = getFmRxInputSel();
    in[FI_mpxDigIns] = getMpxDigIns();
    in[FI_inputRouteSelA] = getInputRouteSelA();
    in[FI_inputRouteFlagB] = getInputRouteFlagB();
    in[FI_backupLLevel] = static_cast<uint16_t>(backupL);
    in[FI_mpxChSrcIs4] = mpxChSrc == 4;
    in[FI_backupRLevel] = static_cast<uint16_t>(backupR);
    in[FI_synchroCtrlFlag18] = getSynchroCtrlFlag18();
    in[FI_fskSignTrigger] = getFskSignTrigger();

    // 12. Start-up pulse.
    in[FI_startupPulse] = s.pulsePhase & 1;
    // The phase is used before it is advanced, so successive builds send 0, 1, 0, 0.
    if (s.pulseDone == 0) {
        s.pulsePhase++;
        s.pulseDone++;
    } else {
        s.pulsePhase = 0;
    }

    // The shared frame is zeroed and refilled in place here, which is why the caller's lock must
    // cover the build as well as the transfer.
    Fpga_PackFrame(in, FpgaControlFrame);
    return 0;
}

// Stores the flag that the next build reads into FI_fpgaSyncPulseFlag; a transfer without a new
// build would carry the old bit.
void setAesRxResetA(uint8_t on)
{
    setFpgaSyncPulseFlag(on);
}

// Works like setAesRxResetA, through FI_fpgaReprogramFlag.
void setAesRxResetB(uint8_t on)
{
    setFpgaReprogramFlag(on);
}
