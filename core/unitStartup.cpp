// Unit start-up pieces: the identity record from the board EEPROM into
// UnitInfo and the image with the hardware and firmware banner, the bring-up
// of the FPGA, the board devices and the amplifier, the settings derived from
// the detected hardware, and the services started after the configuration
// load.
#include "core/unitStartup.h"

#include "Config/StrutturaDati.h"
#include "Config/configDefaults.h"
#include "Config/keyTable.h"
#include "audio/audioKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/rfKeys.h"
#include "hw/boardOptions.h"
#include "power/rfKeyHooks.h"
#include "hw/systemKeyHooks.h"
#include "Config/keys/systemKeys.h"
#include "hw/unitKeyHooks.h"
#include "Config/keys/unitKeys.h"
#include "alarms/logicaTx.h"
#include "alarms/logicaTxConfig.h"
#include "audio/fmRxMonitor.h"
#include "audio/mpxOverIp.h"
#include "audio/secondCore.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "base/utils.h"
#include "core/files.h"
#include "hw/adt7470.h"
#include "hw/eeprom.h"
#include "hw/extPll.h"
#include "hw/fpgaMaintenance.h"
#include "hw/fpgaWindows.h"
#include "hw/ioExpanders.h"
#include "hw/mdio.h"
#include "hw/rfDac.h"
#include "hw/rfSynth.h"
#include "hw/smallDevices.h"
#include "hw/tunBpfKeyHooks.h"
#include "persist/bootBank.h"
#include "platform/byteOrder.h"
#include "power/ampFamily.h"
#include "power/hpaDetect.h"
#include "core/storage.h"
#include "ids/optionBits.h"

#include <cstring>

namespace {

// The variant byte every unit of this kind carries.
constexpr uint8_t kUnitVariant = 11;
constexpr uint32_t kFunctionalTypeRepeater = 10;
// Select_Write bits cleared at every start.
// The tuner of the FM receiver, as the start-up detection is given it.
constexpr int kFmRxDetectVerbose = 1;
constexpr int kFmRxDetectPowerDown = 0;

void logMac(const char* fmt, const uint8_t* m)
{
    logInfo(fmt, m[0], m[1], m[2], m[3], m[4], m[5]);
}

} // namespace

int logUnitInformation()
{
    if (readFwVersionFiles() != 0) {
        logInfo("FAILED to load System FW information from text file.");
        return -1;
    }
    const UnitRegion& u = getSystemImage()->unit;
    publishVersionWords();
    // The version words: version, release, build, part number, revision.
    uint32_t version = u.versionWord[0], release = u.versionWord[1], build = u.versionWord[2];
    uint32_t partNumber = u.versionWord[3], revision = u.versionWord[4];
    const uint8_t* info = getUnitInfo();
    // The serial number came from a factory peer: it must not break a line.
    char serial[UNIT_INFO_SERIAL_BYTES + 1] = {};
    peerTextForLog(info + UNIT_INFO_SERIAL_OFFSET, UNIT_INFO_SERIAL_BYTES, serial, sizeof serial);

    logInfo("****************************************");
    logInfo("***  VRL FM Hardware infos \t\t***");
    logInfo("***  VRL FM Serial Number %s ***", serial);
    logMac("***  VRL FM MAC FRONT %x:%x:%x:%x:%x:%x \t***", info + UNIT_INFO_MAC_FRONT_OFFSET);
    logMac("***  VRL FM MAC REAR %x:%x:%x:%x:%x:%x ***", info + UNIT_INFO_MAC_REAR_OFFSET);
    logMac("***  VRL FM MAC GBE_A %x:%x:%x:%x:%x:%x \t***", info + UNIT_INFO_MAC_GBE_A_OFFSET);
    logInfo("****************************************");
    logInfo("***  VRL FM Software infos \t\t***");
    logInfo("***  FW%u-%.2u_%.2u.%.2u.%.2u (Bank %d)***", partNumber, revision, release, version, build,
            static_cast<int>(info[0]));
    logInfo("***  SW v. %.2u.%.2u.%.2u ***", version, release, build);
    logInfo("***  VRL FM System Starting \t\t***");
    logInfo("****************************************");
    eventLogOnly(LVL_INFO, "TX Boot-Up");
    eventLogOnly(LVL_INFO, "*** FW%u-%.2u_%.2u.%.2u.%.2u ***", partNumber, revision, release, version, build);
    return 0;
}

int loadUnitInfo()
{
    runInitSystemImage();
    uint8_t buf[UNIT_INFO_BYTES];
    int r = EepromHeaderRead(buf);
    if (r == -1)
        return -1; // bus error: the default identity stays, no banner
    memcpy(getUnitInfo(), buf, UNIT_INFO_BYTES);
    // The bank the boot loader starts, as the record names it: the boot bank
    // check compares it with the running bank (and makes a byte that names
    // no bank 1).
    cfgStore(KEYROW(ActiveBank), 0, buf[0]);
    // Every save of the record copies the firmware word into its bytes 2..5:
    // it is set before the first one (the repair below, the addresses'
    // import), as the banner's reading of the firmware files sets it later.
    // A record that holds it already is then saved unchanged, with no write.
    setVersionWord4(FW_INFO_WORD);
    if (r == -2) {
        // The bytes read are kept; the header is repaired on the EEPROM.
        EepromHeaderUpdate();
    } else {
        for (uint32_t k = 0; k < 3; k++)
            setSerialNumberWord(k, getU32BE(buf + UNIT_INFO_SERIAL_OFFSET + 4 * k));
        dbUpdateSerialNumber();
    }
    importUnitRecord(buf, 1);
    // The unit flag lies in the record just copied: published again.
    cfgPublish(KEYROW(UnitFlag), 0);
    return logUnitInformation();
}

void initUnitHardware()
{
    if (cfgStore(KEYROW(UnitVariant), 0, kUnitVariant) == 1)
        cfgMark(KEYROW(UnitVariant));
    resetUnitState();
    checkBootBank();
    initAxi();
    printSystemInformation();
    static const HpaI2cClientServices kI2cClients = {removeI2cDriver, insertI2cDriver};
    registerHpaI2cClientServices(&kI2cClients);
    registerHpaFileCopy(copyFile);
    detectHpaSystem();
    detectTunableBpfOption();
    initIoExpanders();
    ampFamily().init();
    initRfSynth();
    InitQM();
    Fpga_SendConfig();
    Fpga_PrintVersion();
    logInfo("Mute On");
    Fpga_PulseControlB();
    Fpga_PulseAudioPllReset();
    if (Fpga_WaitAudioPllLock(1) != 0)
        logErr("Lock Pll Audio FAILURE");
    else
        logInfo("Lock Pll Audio OK");
    Fpga_ResetAudioDac();
    setRtcSqwFreq();
    detectExtPll();
    resetHpaAndWait();
    fmRx_DetectSystem(kFmRxDetectVerbose, kFmRxDetectPowerDown);
    GBE_InitParams();
    // From here on setters may touch the hardware, before the configuration
    // is loaded; the I2C error total counted during the bring-up is cleared
    // by the next fault supervision.
    setHwReady(1);
    setI2cFaultFlag(1);
}

void initUnitSettings()
{
    reapplyLevelOnFlag();
    uint32_t hps = getHpsCode();
    setDefaultVoltageAPCQuiet(hps == 1 ? 1100 : (hps == 3 ? 1500 : 700));
    initMaxVoltageAPC();
    LogicaTx_PublishFskTxId();
}

void startUnitServices()
{
    adt7470Configure();
    if (getFunctionalType() != kFunctionalTypeRepeater)
        fmRx_PowerDown();
    AMP_StartBareMetal(1);
    AMP_PulseFpgaReset();
    if (hasSelectWriteBits(SELECT_WRITE_CLEARED_AT_START))
        setSelectWriteBits(SELECT_WRITE_CLEARED_AT_START, 0);
}

void closeUnitHardware()
{
    if (closeFlexBusMemoryMap() != 0)
        logErr("Flexbus Close Failure");
    else
        logDebug("Flexbus Close OK");
}

void checkUnitVersions()
{
    checkVersionsAlarm();
}
