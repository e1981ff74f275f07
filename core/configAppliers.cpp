// The appliers of the configuration's owners, and the migration of a stored
// configuration to the current data format, one step per format.
#include "core/configAppliers.h"

#include "Config/configCycle.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/unitKeys.h"
#include "alarms/logicaTxConfig.h"
#include "audio/extAnalog.h"
#include "audio/fmRxMonitor.h"
#include "audio/secondCore.h"
#include "hw/boardOptions.h"
#include "hw/systemKeyHooks.h"
#include "hw/unitKeyHooks.h"
#include "ids/optionBits.h"
#include "power/ampFamily.h"
#include "power/powerKeyHooks.h"
#include "power/powerSettings.h"

// Fills in, format by format, the settings an older stored configuration lacks, and hands this
// migration and the other owners' appliers to Config/ through registerConfigAppliers(). Each step
// relies on the steps before it having run, in ascending order. The vendor id and the amplifier
// family decide whether some steps change anything.
void runDataFormatStep(uint32_t step)
{
    switch (step) {
    case 0: setPwrDeratingEnable(1); break;
    case 1:
        if (getVendorId() == 1)
            setSelectWriteBits(SELECT_WRITE_UECP, 1);
        break;
    case 2:
        if (ampFamily().migrationStopsRestore)
            setSelectWriteBits(SELECT_WRITE_NO_RESTORE, 1);
        setLastValidVdac(0);
        setLastValidHpsVout(0);
        break;
    case 3:
        if (getVendorId() == 1 && ampFamily().migrationStopsRestore) {
            setSelectWriteBits(SELECT_WRITE_NO_RESTORE, 1);
            setSWRFoldback(1);
        }
        break;
    case 4:
        // Reads the bit that steps 2 and 3 may just have set: a family with migrationStopsRestore
        // that starts in format 2 gets it there, so this step leaves 0x100000 alone.
        if (!hasSelectWriteBits(SELECT_WRITE_NO_RESTORE))
            setSelectWriteBits(0x100000, 1);
        break;
    case 5: {
        // Both limits are exclusive, so 535 to 550 qualify while 534 and 551 do not.
        int16_t nominal = static_cast<int16_t>(getHpaNomDrvPow());
        if (ampFamily().tempCompressByDrive && nominal > 534 && nominal < 551 &&
            !hasSelectWriteBits(SELECT_WRITE_TEMP_COMPRESS))
            setSelectWriteBits(SELECT_WRITE_TEMP_COMPRESS, 1);
        break;
    }
    case 6: setLevelMpx2Offset_dBu(static_cast<uint32_t>(getLevelMpxOffset_dBu())); break;
    case 7: setMpxDigMaxDeltaClock(50); break;
    default: break;
    }
}

void registerConfigAppliers()
{
    registerOutputStageApplier();
    registerUnitRecordApplier();
    registerFmRxDefaults();
    setDataFormatStep(runDataFormatStep);
}
