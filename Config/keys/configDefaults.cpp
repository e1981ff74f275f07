// The default configuration: every item of the system image gets its factory
// default, through its setter wherever it has one (so that it is published
// and marked), before the EEPROM record and the XML files are read. A key
// whose row has a default gets that one (cfgApplyDefault); the values here
// are those of items whose rows have none.
#include "Config/configDefaults.h"

#include "Config/keys/apPresets.h"
#include "Config/configCycle.h"
#include "Config/keyTable.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/audioProcessorKeys.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/gsmKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/inputKeys.h"
#include "Config/keys/mpxIpKeys.h"
#include "Config/keys/rdsKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/synchroKeys.h"
#include "Config/keys/systemKeys.h"
#include "Config/keys/tunBpfKeys.h"
#include "Config/keys/unitKeys.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "base/utils.h"
#include "ids/alarmIds.h"
#include "platform/byteOrder.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace {

// Registered by the owner at start-up (setOwnerDefaults).
std::atomic<void (*)()>& ownerDefaultsHook()
{
    static std::atomic<void (*)()> hook{nullptr};
    return hook;
}

// Applies the rows' defaults in this order (a setter's hooks may read an
// item set before it), each to every element of its family.
void applyRowDefaults(std::initializer_list<const CfgKeyDesc*> rows)
{
    for (const CfgKeyDesc* row : rows)
        cfgApplyDefault(row);
}

// FWC of the information string: the unit's part number.
constexpr uint32_t kPartNumber = 0;

constexpr int kRdsDataSets = 7;
constexpr int kAlterSeqGroups = 32;

void unitDefaults()
{
    UnitRegion& u = getSystemImage()->unit;
    u.infoUT = 41;
    u.infoST = 1;
    u.infoFM = 11;
    u.infoFWV = 2;
    u.infoFWR = 0;
    u.infoFWB = 2;
    u.infoFWC = kPartNumber;
    u.infoFWE = 0;
    u.infoFWCS = 0xffffffffu;
    // Through the setters: the published words reach their cells.
    setUnitParamWord(0, 2);
    setUnitParamWord(1, 23);
    setUnitParamWord(2, 10);
    for (uint32_t k = 0; k < 6; k++)
        setUnitByte(k, 0);
    const uint8_t cleared[12] = {};
    setUnitField(cleared);
}

void networkAndFactoryDefaults()
{
    NetworkRegion& n = getSystemImage()->net;
    memset(getUnitInfo() + 14, 0, 12);
    memset(n.frontMacActive, 0, sizeof n.frontMacActive);
    memset(n.rearMacActive, 0, sizeof n.rearMacActive);
    memset(n.port0AddrActive, 0, sizeof n.port0AddrActive);
    memset(n.port1AddrActive, 0, sizeof n.port1AddrActive);
    applyRowDefaults({KEYROW(Chan0GainNco), KEYROW(ClkPCml), KEYROW(PSign), KEYROW(ClkNCml), KEYROW(NSign),
                      KEYROW(QmDeltaNum), KEYROW(RefPowerCalOffset), KEYROW(NcoNbitSel), KEYROW(PllMode),
                      KEYROW(LtcChargePump), KEYROW(FpgaOutGainA_ddBu), KEYROW(FpgaOutGainB_ddBu),
                      KEYROW(FpgaOutFormat)});
}

void clockingDefaults()
{
    applyRowDefaults({KEYROW(NCOOffsetFineFreq), KEYROW(ClockingByteA), KEYROW(ClockingByteB), KEYROW(NBit),
                      KEYROW(NClock), KEYROW(Ki), KEYROW(Kp), KEYROW(KpH), KEYROW(ForceDacLevel)});
}

void rfDefaults()
{
    applyRowDefaults({KEYROW(RfMuteState), KEYROW(DriverPower), KEYROW(DriverPowerOffset), KEYROW(PowerOffsetFine),
                      KEYROW(PowerOffsetFirstFreq), KEYROW(PowerOffsetLastFreq), KEYROW(PowerDynamicRange),
                      KEYROW(OutputRFfrequency), KEYROW(RfByte1), KEYROW(ApcScale), KEYROW(LastValidVdac),
                      KEYROW(NCOOffsetFineFreq), KEYROW(RfByte3), KEYROW(RfLoopFlag), KEYROW(HpaByteP),
                      KEYROW(FwdPowerMuteThd), KEYROW(HPSMngMode), KEYROW(RestoreOffsetHpsVout),
                      KEYROW(HpaCriticalTempLow), KEYROW(HpaCriticalTempHigh)});
}

void inputDefaults()
{
    setAudioLeftTermination(0);
    setAudioRightTerminationStatus(0);
    setRdsTerminationStatus(0);
    setPPSImpedance(0);
    applyRowDefaults({KEYROW(InputSwapTime)});
    // Through 14 first, so that the backup input's default 0 is stored and
    // published as a change.
    setInputBackup(14);
    applyRowDefaults({KEYROW(InputBackup), KEYROW(InputPresAlmEnable), KEYROW(InputPresAlmDelay),
                      KEYROW(InputPresAlmThreshold), KEYROW(InputRx)});
    setInputRxRds(0);
    applyRowDefaults({KEYROW(FmRxInputSel), KEYROW(MpxDigMaxDeltaClock),
                      // The audio alarms: enable, threshold and delay of each.
                      KEYROW(TotAudioAlmEnable), KEYROW(TotAudioAlmThreshold), KEYROW(TotAudioAlmDelay),
                      KEYROW(AudioLeftAlmEnable), KEYROW(AudioLeftAlmThreshold), KEYROW(AudioLeftAlmDelay),
                      KEYROW(AudioRightAlmEnable), KEYROW(AudioRightAlmThreshold), KEYROW(AudioRightAlmDelay),
                      KEYROW(AudioAuxAlmEnable), KEYROW(AudioAuxAlmThreshold), KEYROW(AudioAuxAlmDelay),
                      KEYROW(AudioPilotAlmEnable), KEYROW(AudioPilotAlmThreshold), KEYROW(AudioPilotAlmDelay),
                      KEYROW(RxNetmask), KEYROW(RxEnable)});
}

void levelDefaults()
{
    // The deviation first: the pilot and RDS levels in Hz are their
    // percentages of it.
    applyRowDefaults({KEYROW(FrequencyDeviation), KEYROW(PreEnphasisEn), KEYROW(AudioEqFlag), KEYROW(MpxOptionA),
                      KEYROW(MpxOptionB)});
    setAutoLevelScale(0);
    applyRowDefaults({KEYROW(LevelReferenceAnl)});
    setLevelReferenceDig(0);
    applyRowDefaults({KEYROW(RdsDevHz), KEYROW(PilotDevHz), KEYROW(LevelPilotPercentage)});
    setLevelLeft_dBFS(0);
    setLevelLeftOffset_dBFS(0);
    setLevelRight_dBFS(0);
    setLevelRightOffset_dBFS(0);
    applyRowDefaults({KEYROW(LevelLeft_dBu)});
    setLevelLeftOffset_dBu(0);
    applyRowDefaults({KEYROW(LevelRight_dBu)});
    setLevelRightOffset_dBu(0);
    applyRowDefaults({KEYROW(LevelMpx_dBu), KEYROW(LevelMpx2_dBu), KEYROW(LevelMpxOffset_dBu),
                      KEYROW(LevelMpx2Offset_dBu)});
    setLevelCodDigMpx_dBFS(0);
    applyRowDefaults({KEYROW(DigMpxGain)}); // 0.6095
    setLevelMpxDigOffset_dBFS(0);
    setLevelRxOffset_dB(0);
    setLevelRxSnrOffset_dB(0);
    applyRowDefaults({KEYROW(RdsExternalLevel_dBu)});
    setRdsExternalLevelOffset_dBu(0);
    applyRowDefaults({KEYROW(RdsInternalLevelPercentage), KEYROW(ClipperOvershoot), KEYROW(ClipperDeviationLimiter)});
    setClipperOrder(0);
}

void outputDefaults()
{
    applyRowDefaults({KEYROW(FrequencyDeviation), KEYROW(RelativeFreqDev), KEYROW(RelativeDevLimit)});
    setAudioOutFlagA(0);
    setAudioOutFlagB(0);
    setOutputCfg(22);
    applyRowDefaults({KEYROW(TxEnable), KEYROW(TxNumberOfPacketInEthernetPacket), KEYROW(TxTTL),
                      // The band-pass fine tables, band by band.
                      KEYROW(TunBpfCpPreFine), KEYROW(TunBpfCpPostFine), KEYROW(TunBpfCsVeryFine)});
}

void rdsDefaults()
{
    // The UECP slots: only the first one's addresses enabled.
    applyRowDefaults({KEYROW(UECPInterface), KEYROW(UECPInterfaceBaudrate), KEYROW(UECPSiteAddrEna),
                      KEYROW(UECPEncoderAddrEna), KEYROW(UECPSiteAddr), KEYROW(UECPEncoderAddr),
                      KEYROW(CurrentRDSDSN), KEYROW(StandbyRDSDSN), KEYROW(RegionalDSN), KEYROW(EON),
                      KEYROW(TaFromTlc), KEYROW(CustomPS), KEYROW(CustomPI), KEYROW(CustomDI), KEYROW(CustomTP),
                      KEYROW(CustomTA), KEYROW(CustomMS), KEYROW(CustomCT), KEYROW(CustomPTY), KEYROW(CustomPTYN),
                      KEYROW(CustomAF), KEYROW(CustomRT), KEYROW(CustomECC), KEYROW(CustomLanguage)});
    // The data sets: their rows' defaults (DSN and PSN d + 1, PI 0x5201 + d,
    // the texts "tarn dsn", "tarn vrl" and "radio1  " .. "radio5  ").
    applyRowDefaults({KEYROW(DSN), KEYROW(DataSetName), KEYROW(PSN), KEYROW(PST), KEYROW(StaticPS0),
                      KEYROW(DynPS1), KEYROW(DynPS2), KEYROW(DynPS3), KEYROW(DynPS4), KEYROW(DynPS5),
                      KEYROW(DynPSFreq), KEYROW(PI), KEYROW(PIN), KEYROW(DI), KEYROW(TP), KEYROW(TA), KEYROW(MS),
                      KEYROW(CT), KEYROW(PTY), KEYROW(AFM), KEYROW(AFN), KEYROW(TF), KEYROW(RadioTextFlag),
                      KEYROW(LSN), KEYROW(LA), KEYROW(EGI), KEYROW(ILS), KEYROW(ECC), KEYROW(LanguageCode)});
    for (uint32_t d = 0; d < kRdsDataSets; d++) {
        for (uint32_t p = 0; p < 4; p++)
            cfgSetElement(KEYROW(RdsSequenceEntry), cfgPairIndex(KEYROW(RdsSequenceEntry), d, p),
                          static_cast<uint32_t>(cfgDefaultValue(KEYROW(RdsSequenceEntry))));
        for (uint32_t g = 0; g < kAlterSeqGroups; g++) {
            setRdsAlterSeqEntry(d, g, 0, 0xffffffffu);
            setRdsAlterSeqEntry(d, g, 1, 0xffffffffu);
        }
        for (uint32_t k : {2u, 28u}) {
            setRdsVarCodeSeqEntry(d, k, 0, 0xffffffffu);
            setRdsVarCodeSeqEntry(d, k, 1, 0xffffffffu);
        }
    }
    applyRowDefaults({KEYROW(DataSetEONText)});
}

void gsmDefaults()
{
    setGSMSmsAlarmsEna(0);
    setGSMPinEna(0);
    setGSMRoamingEna(0);
    setGSMPin(0, 0);
    setGSMPin(0, 0);
    applyRowDefaults({KEYROW(GSMMaxSmsDay), KEYROW(GSMMaxSmsHour), KEYROW(GSMAdminSmsSupervisorEna),
                      KEYROW(GsmOperatorName), // "NO SERVICE"
                      KEYROW(GsmRegistration), KEYROW(GsmSignalQuality)});
}

template <class Set>
void publishNames(Set* sets, uint32_t count, uint8_t section)
{
    // Stored set n (the working set comes first) has cells 4n + 1 .. 4n + 4.
    for (uint32_t n = 0; n + 1 < count; n++) {
        Set& set = sets[n + 1];
        for (uint32_t k = 0; k < 4; k++) {
            set.name[k] = getU32BE(&set.nameBytes[4 * k]);
            setDbAreaCell(section, 4 * n + k + 1, set.name[k]);
        }
    }
}

void audioProcessorDefaults()
{
    set_ap_econ_default();
    // Band by band, as the working set's bands are set one after another.
    for (uint32_t b = 0; b < AP_CMP_BANDS; b++) {
        for (const CfgKeyDesc* row : {KEYROW(ApCmpLogTh), KEYROW(ApCmpLinRt), KEYROW(ApCmpLogKw),
                                      KEYROW(ApCmpMinGainDec), KEYROW(ApGainLogRef), KEYROW(ApSmoothingNRelease),
                                      KEYROW(ApSmoothingNAttack)})
            cfgSetElement(row, b + row->indexBase, static_cast<uint32_t>(cfgDefaultValue(row)));
    }
    applyRowDefaults({KEYROW(ApLimLev), KEYROW(ApLimByte)});
    setApEqGain(0);
    for (uint32_t b = 0; b < AP_PRESET_EQ_BANDS; b++) {
        setApEqFreqC(b, static_cast<uint32_t>(kApEqBandDefaultFreq[b]));
        setApEqQFactor(b, AP_EQ_BAND_DEFAULT_Q);
        setApEqBandGain(b, 0);
    }

    // Data sets (the working set first) from the presets: 2..9 from presets
    // 1..8 and the others from preset 0; common sets 2..5 from common
    // presets 1..4.
    AudioProcessorBlock& ap = getSystemImage()->ap;
    for (int s = 0; s < AP_CMP_SETS; s++) {
        const ApCmpPreset& p = kApCmpPresets[s >= 2 && s <= 9 ? s - 1 : 0];
        ApCmpSet& set = ap.cmp[s];
        set = {};
        for (int b = 0; b < AP_CMP_BANDS; b++) {
            set.band[b].logTh = p.threshold[b];
            set.band[b].logKw = static_cast<uint32_t>(p.knee) & 0xffffu;
            set.band[b].linRt = static_cast<uint32_t>(p.ratio);
            set.band[b].minGainDec = static_cast<uint32_t>(p.minGainDec) & 0xffu;
            set.smoothing[b].attack = static_cast<uint32_t>(p.attack);
            set.smoothing[b].release = static_cast<uint32_t>(p.release);
            set.gainLogRef[b] = static_cast<int16_t>(p.gainRef[b]);
        }
    }
    for (int s = 0; s < AP_EQ_SETS; s++) {
        const ApEqPreset& p = kApEqPresets[s >= 2 && s <= 9 ? s - 1 : 0];
        ApEqSet& set = ap.eq[s];
        set = {};
        for (int b = 0; b < AP_PRESET_EQ_BANDS; b++) {
            set.band[b].freqC = static_cast<uint32_t>(p.freq[b]);
            set.band[b].gain = static_cast<uint32_t>(p.gain[b]);
            set.band[b].qFactor = static_cast<uint32_t>(p.q[b]);
        }
        set.llShelving = p.shelvingLow;
        set.hShelving = p.shelvingHigh;
    }
    for (int s = 0; s < AP_COMMON_SETS; s++) {
        const uint8_t* p = kApCommonPresets[s >= 2 && s <= 5 ? s - 1 : 0];
        ApCommonSet& set = ap.common[s];
        set = {};
        set.on = p[0];
        set.eqOn = p[1];
        set.cmpOn = p[2];
        set.limGainSel = p[3];
        set.limPostCpr = p[4];
        set.eqPostCpr = p[5];
        set.limLev = p[6];
        set.commonLoad = p[7];
        set.commonModified = p[8];
        set.eqLoad = p[9];
        set.eqModified = p[10];
        set.cmpLoad = p[11];
    }
    publishNames(ap.common, AP_COMMON_SETS, 59);
    publishNames(ap.eq, AP_EQ_SETS, 60);
    publishNames(ap.cmp, AP_CMP_SETS, 61);
}

void systemDefaults()
{
    // The UART override cleared, and the selection in force re-applied
    // (setUartOverride(0) of the unit region).
    cfgStore(KEYROW(UartOverride), 0, 0);
    cfgHandSet_Uart1ConnSel(0, getUart1ConnSel());
    applyRowDefaults({KEYROW(Uart1ConnSel), KEYROW(Uart1ConnSelB), KEYROW(WebsRefreshTime),
                      KEYROW(WebTimerErrorTimeout), KEYROW(SystemTimezoneID), KEYROW(NTPPollIval),
                      KEYROW(DaylightSavingTime), KEYROW(UpgradeParam)});
}

} // namespace

void initSystemImage()
{
    logInfo("initSystemImage -- Set default configuration");
    unitDefaults();
    networkAndFactoryDefaults();
    clockingDefaults();
    rfDefaults();
    inputDefaults();
    levelDefaults();
    outputDefaults();
    setNetMode(0);
    applyRowDefaults({KEYROW(FreqRef), KEYROW(TimeRef), KEYROW(RdsLevelCode)});
    // The delays through their setters, which derive the added-delay split
    // and the total delay: a unit that loads no file publishes the same
    // total delay as one that loads these zeros.
    setInputDelay(0);
    setAddedDelay(0);
    rdsDefaults();
    gsmDefaults();
    audioProcessorDefaults();
    systemDefaults();
    setAlarmInput(ALARM_FREQ_REF, 1);
    setAlarmInput(ALARM_100MHZ_REF, 1);
    setAlarmInput(ALARM_TIME_REF, 1);
    if (void (*ownerDefaults)() = ownerDefaultsHook().load())
        ownerDefaults();
    for (uint32_t item = 9; item <= 40; item++)
        setDbAreaCell(42, item, DB_NO_VALUE);
    markAllConfigChanged();
    logEnabled = 1;
}

void setOwnerDefaults(void (*setDefaults)())
{
    ownerDefaultsHook().store(setDefaults);
}

void runInitSystemImage()
{
    initSystemImage();
}
