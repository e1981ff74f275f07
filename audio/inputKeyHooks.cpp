// The input region's hand-written operations (rows: Config/keys/input.def):
// language and locale, the input configurations and the routing and
// output-matrix words they drive, and the hooks of its rows.
#include "audio/inputKeyHooks.h"

#include "Config/changeGroups.h"
#include "Config/configCycle.h"
#include "Config/keyTable.h"
#include "Config/keys/audioProcessorKeys.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/synchroKeys.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "audio/audioKeyHooks.h"
#include "audio/audioProcessor.h"
#include "audio/secondCore.h"
#include "base/logs.h"
#include "hw/boardIo.h"
#include "hw/fpgaWindows.h"
#include "hw/inputRouting.h"

#include <cstdio>

namespace {

// The digital MPX source that needs no audio-core reset.
constexpr uint32_t kMpxDigSrcNoReset = 3;
// The FM receiver as MPX or AUX source.
constexpr uint32_t kSourceFmReceiver = 4;
// Factor between kb/s and the stored rate word: setTSRateKbps multiplies by it and getTSRateKbps
// divides. Both drop the fraction, so 1000 kb/s gives 3295 (from 3295.9), and 3295 converts back
// to 999.
constexpr double kTsRateFactor = 3.2958984375;

// Indexed by the switch-mode value 0 to 2, so a reader must check the range first, as
// logInputSwitchMode does.
const char* const kSwitchModes[] = {"Manual", "Auto", "AutoPref"};

// A reference into the live system image: a write through it changes the configuration at once,
// but marks no group and publishes nothing, which stays the caller's duty.
InputRegion& input()
{
    return getSystemImage()->input;
}

// Gates the hardware writes below: until the flag is exactly 1, the setters only update the stored
// words.
bool hwReady()
{
    return getHwReady() == 1;
}

// Stores a changed two-character code and marks its group (the code has no
// cell to publish).
void storeCode(const CfgKeyDesc* row, uint8_t* field, const char* code)
{
    field[0] = static_cast<uint8_t>(code[0]);
    field[1] = static_cast<uint8_t>(code[1]);
    cfgMark(row);
}

// Copies exactly two characters and adds no terminator, so the caller needs room for both and must
// end the string itself. The fallback is written into the image without marking its group.
void readCode(uint8_t* field, const char* fallback, char* out)
{
    // Both characters must be zero for the fallback to apply; a code with only one zero is
    // returned as stored.
    if (field[0] == 0 && field[1] == 0) {
        field[0] = static_cast<uint8_t>(fallback[0]);
        field[1] = static_cast<uint8_t>(fallback[1]);
    }
    out[0] = static_cast<char>(field[0]);
    out[1] = static_cast<char>(field[1]);
}

void logInputCfg(const char* which, uint32_t code)
{
    // The name lookup is reached only for codes below INPUT_CFG_COUNT; a higher code is logged as
    // "Disabled".
    const char* name = code < INPUT_CFG_COUNT ? getInputCfgName(code) : "Disabled";
    logInfo("Input %s: %s", which, name);
    eventLogOnly(LVL_INFO, "Input %s: %s", which, name);
}

// The four matrix words through their setters.
void applyMatrixWords(const uint32_t matrix[MATRIX_WORDS])
{
    setMatrixLMpx(matrix[MATRIX_L_MPX]);
    setMatrixRAux(matrix[MATRIX_R_AUX]);
    setMatrixDigAux(matrix[MATRIX_DIG_AUX]);
    setMatrixConfig(matrix[MATRIX_PORT_CFG]);
}

// The routing and matrix vectors in force, read back from their words, so
// that the words a code does not write keep their values.
void currentVectors(uint32_t routing[ROUTE_WORDS], uint32_t matrix[MATRIX_WORDS])
{
    routing[ROUTE_MPX_CH_SRC] = getMpxChSrc();
    routing[ROUTE_AUX_CH_SRC] = getAuxChSrc();
    routing[ROUTE_AES_EBU_SEL] = getInputCfg();
    routing[ROUTE_AUDIO_TYPE] = getAudioType();
    routing[ROUTE_AUDIO_MONO] = getAudioMono();
    routing[ROUTE_RIGHT_INPUT_OFF] = getRouteWord5();
    routing[ROUTE_MPX_DIG_SRC] = getMpxDigSrc();
    routing[ROUTE_MPX_DIG_INS] = getMpxDigIns();
    matrix[MATRIX_L_MPX] = getMatrixLMpx();
    matrix[MATRIX_R_AUX] = getMatrixRAux();
    matrix[MATRIX_DIG_AUX] = getMatrixDigAux();
    matrix[MATRIX_PORT_CFG] = input().matrixConfig;
}

// The configuration that is not on air: its standby routing and its MPX
// digital source word.
void holdAsStandby(uint32_t code)
{
    // Runs before the vectors are read, so that the read-back below already holds the matrix words
    // this call may have set.
    applyInputRouting(code);
    uint32_t routing[ROUTE_WORDS], matrix[MATRIX_WORDS];
    currentVectors(routing, matrix);
    getInputRoutingMap(code, routing, matrix);
    // Only this one routing word is written. The others would alter the path of the configuration
    // that is on air.
    setMpxDigSrc(routing[ROUTE_MPX_DIG_SRC]);
}

// The backup input translated into the secondary configuration, with the
// matrix selects of its code.
void retranslateBackup()
{
    // The backup input and its RDS choice together select one configuration code, so a change of
    // either must come through here after it has been stored.
    uint32_t code = getInputMatrixCode(getInputBackup(), getInputBackupRds());
    setSecondaryInputCfg(code);
    uint32_t routing[ROUTE_WORDS], matrix[MATRIX_WORDS];
    currentVectors(routing, matrix);
    getInputRoutingMap(code, routing, matrix);
    // These selects are written even when the secondary code did not change and
    // setSecondaryInputCfg returned early. The port configuration word is left alone, unlike in
    // applyMatrixWords.
    setMatrixLMpx(matrix[MATRIX_L_MPX]);
    setMatrixRAux(matrix[MATRIX_R_AUX]);
    setMatrixDigAux(matrix[MATRIX_DIG_AUX]);
}

// Only bit 0 counts: a status of 3 is locked, a status of 2 is not.
bool locked(int32_t v)
{
    return (v & 1) != 0;
}

} // namespace

// ---- Language and locale ----

void setLanguage(const char* code)
{
    if (code == nullptr)
        return;
    uint8_t* f = input().language;
    if (f[0] != static_cast<uint8_t>(code[0]) || f[1] != static_cast<uint8_t>(code[1]))
        storeCode(KEYROW(Language), f, code);
}

void setLocale(const char* code)
{
    if (code == nullptr || code[1] == 0)
        return;
    uint8_t* f = input().locale;
    if (f[0] != static_cast<uint8_t>(code[0]) || f[1] != static_cast<uint8_t>(code[1]))
        storeCode(KEYROW(Locale), f, code);
}

void getLanguage(char* out)
{
    readCode(input().language, "en", out);
}

void getLocale(char* out)
{
    readCode(input().locale, "us", out);
}

// ---- Input configurations ----

void setOutputConfiguration(uint32_t code)
{
    const CfgKeyDesc* row = KEYROW(OutputConfiguration);
    // A result of 1 means the cell changed. A repeated code ends here and is not published, logged
    // or routed again.
    if (cfgStore(row, 0, code) != 1)
        return;
    cfgPublish(row, 0);
    logInputCfg("Primary", code);
    if (getActiveInput() != 0)
        holdAsStandby(code);
    else
        setOutputCfg(code);
    cfgMark(row);
}

// The index argument is ignored, since the operation stores to cell 0 only.
void cfgHandSet_OutputConfiguration(uint32_t, uint32_t v)
{
    setOutputConfiguration(v);
}

// The counterpart of setOutputConfiguration with the on-air test reversed: active input 1 is the
// secondary. It neither publishes nor marks its row. retranslateBackup calls it with the
// translated backup code.
void setSecondaryInputCfg(uint32_t code)
{
    if (cfgStore(KEYROW(SecondaryInputCfg), 0, code) != 1)
        return;
    logInputCfg("Secondary", code);
    if (getActiveInput() != 1)
        holdAsStandby(code);
    else
        setOutputCfg(code);
}

void setOutputCfg(uint32_t code)
{
    const CfgKeyDesc* row = KEYROW(OutputCfgCode);
    // A repeated code skips all the routing words, yet the output matrix is still written at the
    // end, because a standby routing may have changed the matrix words in the meantime.
    if (getOutputCfgCode() != code) {
        printf("set output cfg %u\n", code);
        uint32_t routing[ROUTE_WORDS], matrix[MATRIX_WORDS];
        // The vectors must hold the present words before the map overlays them, since every
        // routing and matrix word is written back below.
        currentVectors(routing, matrix);
        getInputRoutingMap(code, routing, matrix);
        cfgStore(row, 0, code);
        setMpxChSrc(routing[ROUTE_MPX_CH_SRC]);
        setMpxDigIns(routing[ROUTE_MPX_DIG_INS]);
        setMpxDigSrc(routing[ROUTE_MPX_DIG_SRC]);
        setAuxChSrc(routing[ROUTE_AUX_CH_SRC]);
        setInputCfg(routing[ROUTE_AES_EBU_SEL]);
        setAudioType(routing[ROUTE_AUDIO_TYPE]);
        setAudioMono(routing[ROUTE_AUDIO_MONO]);
        setRouteWord5(routing[ROUTE_RIGHT_INPUT_OFF]);
        // The RDS output follows the AUX source: it is on for source 1 and off for the rest.
        setRdsOutputEnable(routing[ROUTE_AUX_CH_SRC] == 1 ? 1 : 0);
        applyMatrixWords(matrix);
        // Published after the words are set, so that whoever reacts to the new code finds its
        // routing already in place.
        cfgPublish(row, 0);
    }
    if (hwReady())
        applyOutputMatrix();
}

void applyInputRouting(uint32_t code)
{
    // Only a changed standby code recomputes the selector, the flag and the matrix words; the
    // hardware write below happens on every call.
    if (cfgStore(KEYROW(StandbyInputRoute), 0, code) == 1) {
        uint32_t flags[INPUT_FLAGS] = {};
        getMatrixEnableVector(code, flags);
        // The enable vector of the code is reduced to one selector. The vector starts at zero, so
        // an input that is not filled in counts as not used.
        setInputRouteSelA(getMatrixSelector(flags));
        setInputRouteFlagB(isSpecialInputCode(code));
        uint32_t routing[ROUTE_WORDS], matrix[MATRIX_WORDS];
        currentVectors(routing, matrix);
        getInputRoutingMap(code, routing, matrix);
        // The standby code's matrix words replace those in force, so where a caller also puts a
        // configuration on air, the order of the two calls decides which words remain.
        applyMatrixWords(matrix);
    }
    if (hwReady())
        applyOutputMatrix();
}

void applyOutputMatrix()
{
    // Each word is cut to bit 0 before packing, so a larger value cannot spill into a neighbour's
    // bit. L/MPX 1, R/AUX 0 and DIG/AUX 1 give 1 | 0 | 4 = 5.
    uint32_t l = getMatrixLMpx() & 1, r = getMatrixRAux() & 1, d = getMatrixDigAux() & 1;
    uint32_t code = l | r << 1 | d << 2;
    printf("L/MPX=%u | R/AUX=%u | DIG/AUX=%u [mtx_cfg=0x%X]\n", l, r, d, code);
    writeOutputMatrixHw(static_cast<uint8_t>(code));
}

void setInputBackup(uint32_t v)
{
    const CfgKeyDesc* row = KEYROW(InputBackup);
    if (cfgStore(row, 0, v) == 1) {
        // Needs the new backup input stored first, because the translation reads it back through
        // getInputBackup. It precedes the publication so that the secondary configuration already
        // matches.
        retranslateBackup();
        cfgPublish(row, 0);
        cfgMark(row);
    }
    if (hwReady())
        applyOutputMatrix();
}

void cfgHandSet_InputBackup(uint32_t, uint32_t v)
{
    setInputBackup(v);
}

void setInputBackupRds(uint32_t v)
{
    const CfgKeyDesc* row = KEYROW(InputBackupRds);
    if (cfgStore(row, 0, v) != 1)
        return;
    // With no backup input there is nothing to translate. The choice is still stored, published
    // and marked, and a later change of the backup input picks it up.
    if (getInputBackup() != 0) {
        retranslateBackup();
        if (hwReady())
            applyOutputMatrix();
    }
    cfgPublish(row, 0);
    cfgMark(row);
}

void cfgHandSet_InputBackupRds(uint32_t, uint32_t v)
{
    setInputBackupRds(v);
}

// ---- Other operations ----

void setTSRateKbps(uint32_t kbps)
{
    setTSRateOut(static_cast<uint32_t>(kbps * kTsRateFactor));
    markConfigChanged(CONFIG_GROUP_MISC);
}

uint16_t getTSRateKbps()
{
    // No rate while the time is being synchronised from GPS or PPS.
    uint32_t source = getSystemTimeSource();
    // Both conditions are needed: with source 1 or 2 but the sync flag not 1, the stored rate is
    // still returned.
    if ((source == 1 || source == 2) && getTimeSyncFlag() == 1)
        return 0;
    // The quotient goes to 32 bits first, because converting a double that does not fit straight
    // to 16 bits is undefined in C++.
    return static_cast<uint16_t>(static_cast<uint32_t>(getTSRateOut() / kTsRateFactor));
}

void setAudioCoreRunning(uint32_t on)
{
    // Any nonzero value starts the core, and the reset pulse comes after the start. A stop gives
    // no pulse.
    if (on != 0) {
        AMP_StartBareMetal(1);
        AMP_PulseFpgaReset();
    } else {
        AMP_StartBareMetal(0);
    }
}

// Starts from the configured value and can only lower it to 0. The result is written on every
// evaluation, so the output comes back by itself once the conditions hold again.
void evaluateGatedOutput()
{
    uint32_t result = getGatedOutputCfg();
    // These conditions apply to every source, so they are tested before the receiver's own lock.
    if (getOutFifoAlm() == 1 || !locked(getPllRfLocked()) || !locked(getPllAudioLocked()) ||
        !locked(getAudioVcxoValidSt())) {
        result = 0;
    } else if ((getMpxChSrc() == kSourceFmReceiver || getAuxChSrc() == kSourceFmReceiver) &&
               !locked(getFmRecvPllLock())) {
        result = 0;
    }
    setGatedOutput(result);
}

// ---- Hooks of the rows ----

void copyInputRx(uint32_t, uint32_t value, uint32_t)
{
    setInputRouteFlag(value);
}

void logInputSwitchMode(uint32_t, uint32_t value, uint32_t)
{
    // Values above 2 would run past the table, so they are logged as "Auto".
    const char* mode = value < 3 ? kSwitchModes[value] : "Auto";
    logInfo("InputSwitchMode: %s", mode);
    eventLogOnly(LVL_INFO, "InputSwitchMode: %s", mode);
}

void applyAudioLeftTerm(uint32_t, uint32_t value, uint32_t)
{
    setAudioLeftTerm(static_cast<uint8_t>(value));
}

void applyAudioRightTerm(uint32_t, uint32_t value, uint32_t)
{
    setAudioRightTerm(static_cast<uint8_t>(value));
}

void applyRdsTerm(uint32_t, uint32_t value, uint32_t)
{
    setAudioRdsTerm(static_cast<uint8_t>(value));
}

void applyMpxDigTerm(uint32_t, uint32_t value, uint32_t)
{
    setMpxDigTerm(static_cast<uint8_t>(value));
}

void applyPpsTerm(uint32_t, uint32_t value, uint32_t)
{
    setPpsTerm(static_cast<uint8_t>(value));
}

// Profile 1 sets all three clipper values. Profile 2 changes the order alone and leaves overshoot
// and decay as they were; other values change nothing.
void applyClipperProfile(uint32_t, uint32_t value, uint32_t)
{
    if (value == 1) {
        setClipperOrder(1);
        setClipperOvershoot(3);
        setClipperDecay(1);
    } else if (value == 2) {
        setClipperOrder(0);
    }
}

// The changed value is not used: the whole stage is sent from the system image, so the image has
// to hold the new value before this hook runs.
void pushCommonStage(uint32_t, uint32_t, uint32_t)
{
    AP_SetCommonStage(getSystemImage()->ap);
}

void publishCommonSwitches(uint32_t, uint32_t, uint32_t)
{
    dbUpdateApOn();
    dbUpdateApEqOn();
    dbUpdateApCmpOn();
    dbUpdateApLimGainSel();
}

void reapplyLevels(uint32_t, uint32_t, uint32_t)
{
    reapplyLevelOnFlag();
}

// The gain is updated whether or not the hardware is ready; the equalizer is sent only once it is.
void rightInputChanged(uint32_t, uint32_t, uint32_t)
{
    updateRightChannelGain();
    if (hwReady())
        AP_SetEqualizer(getSystemImage()->ap);
}

void mpxDigSrcChanged(uint32_t, uint32_t value, uint32_t)
{
    // The source sits one bit up in the word and bit 0 stays 0: source 3 is written as 6.
    uint32_t word = value * 2;
    fpgaWriteWords(&word, 1, FpgaWidth::Word32, FpgaRegion::MpxDigSrc, 0);
}

// Every setting restarts the FPGA side of the audio path, a repeated one too.
void mpxDigSrcSet(uint32_t, uint32_t value, uint32_t)
{
    if (hwReady() && value != kMpxDigSrcNoReset)
        AMP_PulseFpgaReset();
}

void applyMatrixDigAux(uint32_t, uint32_t value, uint32_t)
{
    // The sense is inverted: a matrix value with bit 0 clear selects 1, one with bit 0 set selects
    // 0. The TS select is cleared in both cases.
    setAesEbuRdsSel((value & 1) == 0 ? 1 : 0);
    setTsAesEbuSel(0);
}

void applyMatrixConfig(uint32_t, uint32_t value, uint32_t)
{
    configOutputMatrixHw(static_cast<uint8_t>(value & 255));
}

void outFlagChanged(uint32_t, uint32_t, uint32_t)
{
    updatePilotOutputCode();
}

// Adapter that gives evaluateGatedOutput the three-argument form of a row hook; the arguments are
// not needed, as the states are read afresh.
void evaluateGatedOutputHook(uint32_t, uint32_t, uint32_t)
{
    evaluateGatedOutput();
}
