// The transmitter logic and the link channels, registered in each other, and
// the command manager the logic runs.
#include "core/linkLogicServices.h"

#include "alarms/commandManagerHooks.h"
#include "alarms/linkChannels.h"
#include "alarms/localRemote.h"
#include "alarms/lockout.h"
#include "alarms/logicaTxConfig.h"
#include "alarms/ltxLinks.h"
#include "alarms/onStandby.h"
#include "alarms/txKeypad.h"
#include "alarms/unitSlots.h"
#include "comtab/commandManager.h"
#include "links/comChannels.h"
#include "links/ethernetSettings.h"
#include "links/rfDetector.h"
#include "links/serialChannels.h"
#include "links/slaveLink.h"
#include "links/sysUnits.h"
#include "links/txLogic.h"

namespace {

// Joins the transmitter logic, the link channels and the command manager through constant tables
// of function pointers. registerLinkLogicServices() hands one table to the links and two to the
// logic; it runs none of the listed functions itself. It has to run before either side calls the
// other through its table.
const TxLogicServices kTxLogicServices = {
    .unitSlotConnected = UnitSlot_SetConnected,
    .unitSlotDisconnected = UnitSlot_SetDisconnected,
    .configureUnitSlot = UnitSlot_Configure,
    .isUnitSlotConnected = UnitSlot_IsConnected,
    .armLtxDeadline = LogicaTx_ArmLtxDeadline,
    .setLtxLink = LogicaTx_SetLtxLink,
    .changeOverMessageSeen = LogicaTx_ChangeOverMessageSeen,
    .getLockoutState = LogicaTx_GetLockoutState,
    .getControlMode = LogicaTx_GetControlMode,
    .setLocalMode = LogicaTx_SetLocalMode,
    .getKeyLockWord = LogicaTx_GetKeyLockWord,
    .getTxStartRequest = LogicaTx_GetTxStartRequest,
    .getReserveConfigState = LogicaTx_GetReserveConfigState,
    .setReserveConfigMismatch = LogicaTx_SetReserveConfigMismatch,
};

// Entries must follow the declaration order of LinkChannelServices, as C++ demands of designated
// initialisers. A member left out here gets no function, and one without a default of its own
// becomes a null pointer, so a new service needs its line in this table too.
const LinkChannelServices kLinkChannelServices = {
    .openChannels = COM_OpenChannels,
    .pollChannels = COM_PollChannels,
    .openSocketChannel = COM_OpenSocketChannel,
    .reopenSerialChannel = COM_ReopenSerialChannel,
    .setDefaultEthernet0 = ETHM_SetDefaultCfgEth0,
    .setDefaultEthernet1 = ETHM_SetDefaultCfgEth1,
    .readRfDetector = RF_DETEC_Read,
    .initializeUnits = SYS_Initialize,
    .configureUnits = SYS_Configure,
    .unitsTick = SYS_UnitsTick,
    .slaveInitialized = vrlSlaveInitialized,
    .slaveConfigured = vrlSlaveConfigured,
    .slaveTic = vrlSlaveTic,
};

const CommandManagerHooks kCommandManagerHooks = {
    .init = CMD_Init,
    .task = CMD_Task,
};

} // namespace

void registerLinkLogicServices()
{
    // The tables are passed by address; their static lifetime keeps those pointers valid until the
    // program ends.
    registerTxLogicServices(&kTxLogicServices);
    registerLinkChannelServices(&kLinkChannelServices);
    registerCommandManagerHooks(&kCommandManagerHooks);
}
