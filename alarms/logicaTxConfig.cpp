// Transmitter-logic settings: the unkeyed table-3 words, the reserve
// configuration (N+1) and the start-up of the logic settings.
#include "alarms/logicaTxConfig.h"

#include "ids/alarmIds.h"
#include "ids/comtabResults.h"
#include "Config/changeGroups.h"
#include "Config/configCycle.h"
#include "Config/keyTable.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/keyIds.h"
#include "alarms/logicaTx.h"
#include "alarms/ltxLinks.h"
#include "comtab/comtab.h"
#include "base/dbPool.h"
#include "hw/eepromManager.h"

#include <atomic>
#include <cstring>

namespace {

// Holds the table-3 words and the reserve configuration, and runs the start-up of the logic
// settings. Both live in one atomic state and are published as they change. The reserve bytes are
// also kept in EEPROM, while the words begin at fixed values on each start. LogicaTx_InitSettings
// sets the words, restores the logic state, resets the local settings and then loads the reserve
// bytes.
constexpr uint32_t kTable3Section = 3;
constexpr uint32_t kTable3Items[4] = {1, 2, 4, 7};
// Paired by position with kTable3Items: item 7 starts at 5.
constexpr uint32_t kTable3StartValues[4] = {1, 1, 1, 5};
// EEPROM items of the reserve configuration.
constexpr uint32_t kItemReserveState = 16;
constexpr uint32_t kItemReserveMismatch = 17;

struct State {
    std::atomic<uint32_t> table3[4] = {};
    std::atomic<uint8_t> reserveState{0};
    std::atomic<uint8_t> reserveMismatch{0};
};

State& st()
{
    static State s;
    return s;
}

// Gives the position in kTable3Items, or -1 for an item that is not there: item 4 gives 2, item 3
// gives -1.
int table3Slot(uint32_t item)
{
    for (int k = 0; k < 4; k++)
        if (kTable3Items[k] == item)
            return k;
    return -1;
}

// Part of every start, so the LOCAL time and both connection timeouts begin at these values
// whatever was configured before.
void resetLocalSettings()
{
    cfgStore(KEYROW(LocalMaxTime), 0, 1);
    cfgStore(KEYROW(ChangeOverConnectionTimeout), 0, 20);
    cfgStore(KEYROW(LTXConnectionTimeout), 0, 20);
    LogicaTx_ArmLtxDeadline(1);
    setControlSerialAddress(getExciterMode() != 0 ? 89 : 10);
    dbUpdateLocalMaxTime();
}

void loadReserveConfiguration()
{
    uint8_t state = 0, mismatch = 0;
    EEM_ReadData(&state, kItemReserveState, 1);
    EEM_ReadData(&mismatch, kItemReserveMismatch, 1);
    // A stored 0 counts as state 1; the EEPROM byte itself is left as it is.
    st().reserveState = state == 0 ? 1 : state;
    setDbAreaCell(CELL_RESERVE_CONFIGURATION, st().reserveState);
    st().reserveMismatch = mismatch;
    setAlarmInput(ALARM_RESERVE_CONFIG_MISMATCH, mismatch);
}

} // namespace

void LogicaTx_FixFunctionalType()
{
    if (getFunctionalType() != 0)
        return;
    cfgStore(KEYROW(FunctionalType), 0, 11);
    dbUpdateFunctionalType();
}

void LogicaTx_PublishFskTxId()
{
    dbUpdateFSKTxId(0);
    dbUpdateFSKTxId(1);
}

void LogicaTx_SetTable3Word(uint32_t item, uint32_t v)
{
    int k = table3Slot(item);
    if (k < 0)
        return;
    // An equal value does not mark the configuration changed, yet its cell is still published
    // below.
    if (st().table3[k].exchange(v) != v)
        markConfigChanged(CONFIG_GROUP_NETWORK);
    setDbAreaCell(kTable3Section, item, v);
}

uint32_t LogicaTx_GetTable3Word(uint32_t item)
{
    int k = table3Slot(item);
    return k < 0 ? 0 : st().table3[k].load();
}

// The checked way in, where LogicaTx_SetTable3Word takes any value. Item 3 gives
// COMTAB_NO_ELEMENT, item 4 COMTAB_NOT_WRITABLE, and item 2 with value 4 COMTAB_OUT_OF_RANGE.
int LogicaTx_WriteTable3Word(uint32_t item, uint32_t v)
{
    if (table3Slot(item) < 0)
        return COMTAB_NO_ELEMENT;
    if (item != 2)
        return COMTAB_NOT_WRITABLE;
    if (v < 1 || v > 3)
        return COMTAB_OUT_OF_RANGE;
    LogicaTx_SetTable3Word(item, v);
    return COMTAB_OK;
}

uint8_t LogicaTx_GetReserveConfigState()
{
    return st().reserveState;
}

void LogicaTx_SetReserveConfigState(uint8_t n)
{
    st().reserveState = n;
    EEM_WriteData(&n, kItemReserveState, 1);
    setDbAreaCell(CELL_RESERVE_CONFIGURATION, n);
    checkConkDirs();
}

uint8_t LogicaTx_GetReserveConfigMismatch()
{
    return st().reserveMismatch;
}

void LogicaTx_SetReserveConfigMismatch(uint8_t v)
{
    st().reserveMismatch = v;
    EEM_WriteData(&v, kItemReserveMismatch, 1);
    setAlarmInput(ALARM_RESERVE_CONFIG_MISMATCH, v);
}

void LogicaTx_ApplyKeyDefaults()
{
    // Relies on the order of the key ids: a key placed between these two gets its default here as
    // well.
    for (int id = KEY_FunctionalType; id <= KEY_Nplus1CoDisableTlc; id++)
        cfgApplyDefault(&cfgKeyTable[id]);
}

void LogicaTx_InitSettings()
{
    for (int k = 0; k < 4; k++)
        LogicaTx_SetTable3Word(kTable3Items[k], kTable3StartValues[k]);
    LogicaTx_RestoreFromEeprom();
    resetLocalSettings();
    loadReserveConfiguration();
}
