// Hand-written code of the transmitter-logic region (rows:
// Config/keys/logicaTx.def): the setters with behaviour of their own and the
// hooks of its rows. The hooks that set the link serial ports live with them
// (links/serialPortKeyHooks.cpp).
#include "alarms/logicaTxKeyHooks.h"

#include "Config/keyTable.h"
#include "alarms/ltxLinks.h"
#include "alarms/unitSlots.h"
#include "base/commandQueue.h"
#include "comtab/comtab.h"
#include "base/logs.h"
#include "hw/eepromManager.h"
#include "hw/fpgaMaintenance.h"
#include "power/ampFm.h"
#include "power/powerKeyHooks.h"

#include <atomic>

namespace {

// EEPROM item of the saved control mode (1 LOCAL).
constexpr uint32_t kItemControlMode = 1;

struct State {
    std::atomic<const LogicServices*> services{nullptr};
};

State& st()
{
    static State s;
    return s;
}

} // namespace

// Keeps the pointer itself, not a copy, so the caller's table must stay alive for as long as
// setFunctionalType can run.
void registerLogicServices(const LogicServices* services)
{
    st().services = services;
}

void setFunctionalType(uint32_t v, uint32_t refresh)
{
    const CfgKeyDesc* row = KEYROW(FunctionalType);
    // Goes on only when the store returns 1; after any other result nothing is renewed, published
    // or marked.
    if (cfgStore(row, 0, v) != 1)
        return;
    if (refresh == 1) {
        // A single load serves both the null test and the call, so a registration in between
        // cannot swap the pointer. Without a service the new value is still published and marked
        // below.
        const LogicServices* s = st().services.load();
        if (s && s->linkFpgaImage)
            s->linkFpgaImage(0, 1);
        else
            logErr("setFunctionalType - no FPGA image link service registered");
    }
    cfgPublish(row, 0);
    cfgMark(row);
}

void cfgHandSet_FunctionalType(uint32_t, uint32_t v)
{
    setFunctionalType(v, 0);
}

void setLTXConnectionTimeout(uint32_t v)
{
    if (v < 5 || v > 60)
        return;
    const CfgKeyDesc* row = KEYROW(LTXConnectionTimeout);
    if (cfgStore(row, 0, v) != 1)
        return;
    cfgPublish(row, 0);
    cfgMark(row);
}

void cfgHandSet_LTXConnectionTimeout(uint32_t, uint32_t v)
{
    setLTXConnectionTimeout(v);
}

void exciterModeChanged(uint32_t, uint32_t value, uint32_t)
{
    // Mode 1 sets the slave flag and starts its timeout at once, so ltxLinkCheck can clear the
    // flag if the deadline runs out. Any other mode clears the flag and disarms the deadline.
    uint8_t slave = value == 1 ? 1 : 0;
    LogicaTx_SetSlaveConnected(slave);
    LogicaTx_ArmLtxDeadline(slave);
}

void extAmpVoltageSupplyChanged(uint32_t, uint32_t value, uint32_t)
{
    // Amplifier n is on unit slot n; the disconnected ones are skipped.
    uint32_t n = static_cast<uint32_t>(amplifiersInService());
    // Slots start at 1 and stop at the smaller of n and the last link slot: n = 3 tries slots 1, 2
    // and 3. The low 16 bits of the value are sent.
    for (uint32_t slot = 1; slot <= n && slot < EXT_AMP_LINK_SLOTS; slot++)
        if (UnitSlot_IsConnected(slot) == 1)
            AMP_FM_Write(slot, 8, 8, static_cast<int32_t>(value & 0xffff), 0);
}

void localFromChangeOverChanged(uint32_t, uint32_t value, uint32_t)
{
    // Releasing the force returns to the saved mode. The saved byte and the command run opposite
    // ways: 1 (LOCAL) requests command 0, anything else requests command 1.
    if (value == 0) {
        LogicaTx_SetLocalForcedByChangeOver(0);
        uint8_t saved = 0;
        EEM_ReadData(&saved, kItemControlMode, 1);
        CMD_Request(saved == 1 ? 0 : 1, 1);
    } else if (value == 1 && LogicaTx_GetChangeOverLink()) {
        // Reached only while the change-over link is up; with the link down a value of 1 changes
        // nothing here.
        logInfo("LOCAL forced from Change Over");
        LogicaTx_SetLocalForcedByChangeOver(1);
        CMD_Request(0, 1);
    }
}

void loadFskIdentity()
{
    char bytes[8];
    for (uint32_t w = 0; w < 2; w++) {
        // Shifts of 24, 16, 8 and 0 put the top byte first: 0x41424344 in word 0 gives bytes 0x41,
        // 0x42, 0x43, 0x44, and word 1 fills bytes 4 to 7.
        uint32_t v = getFSKTxId(w);
        for (uint32_t k = 0; k < 4; k++)
            bytes[4 * w + k] = static_cast<char>(v >> (24 - 8 * k));
    }
    uint32_t words[5] = {};
    Fpga_EncodeRegion25Words(bytes, words);
    Fpga_LoadRegion25(words);
}

void fskTxIdEveryCall(uint32_t, uint32_t, uint32_t)
{
    if (getFSKSignEna() != 0)
        loadFskIdentity();
}

void reserveDirsChanged(uint32_t, uint32_t, uint32_t)
{
    checkConkDirs();
}
