// Telecommand inputs and telesignal outputs. Every 10 ms the input lines are
// read; continuous lines pass a three-sample filter, impulsive lines are
// recognised as pulses of 6 to 179 hundredths; the changed bits go to the
// role of the unit (master, slave, change-over, EXTERN). The outputs report
// the transmitter's state on the telesignal lines.
#include "alarms/telecommand.h"

#include "alarms/linkChannels.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/inputKeys.h"
#include "Config/keys/rdsKeys.h"
#include "Config/keys/unitKeys.h"
#include "alarms/localRemote.h"
#include "alarms/lockout.h"
#include "alarms/ltxLinks.h"
#include "alarms/onStandby.h"
#include "alarms/txSummary.h"
#include "alarms/logicaTxConfig.h"
#include "base/commandQueue.h"
#include "base/logs.h"
#include "base/utils.h"
#include "hw/boardOptions.h"
#include "hw/eepromManager.h"
#include "hw/smallDevices.h"
#include "power/powerManagement.h"
#include "ids/alarmIds.h"

#include <cstdio>

namespace {

// The continuous lines the first pass reports whatever their level: bits 0
// to 6. Bit 7 of the word is the board-variant strap (high on a normal
// board, low on a low-noise one), not a line: reported at every start it
// was an "unknown TLC" error on every healthy board; it still reports a
// change while running.
constexpr uint32_t kFirstPassLines = 0x7Fu;
// The table-3 word (3, 2) that shows the change-over unit: 2 present, 1 absent.
constexpr uint32_t kCellChangeOverLink = 2;
// Command numbers for the CMD_ calls. The role functions use 9 with CMD_RequestWith, which also
// carries the preset id.
constexpr int kCmdLocal = 0, kCmdRemote = 1, kCmdStart = 3, kCmdStop = 4, kCmdLockoutReset = 5,
              kCmdReserveConfig = 9;
// Debug-mask bit of the telecommand lines on standard output.
constexpr uint32_t kDebugTlc = 1u << 29;
// Pulse lengths in hundredths of a second.
constexpr uint32_t kPulseMin = 6, kPulseMax = 179, kPulseBlocked = 1500;

// Working state shared by the filter, the pulse recognition and the roles. It lives from one input
// step to the next, and TLC_SetMode replaces it as a whole.
struct State {
    // A set bit sends the line to pulse recognition, a clear bit sends it to the three-sample
    // filter. No line goes through both.
    uint32_t impulsiveMask = 0;
    // Changes not yet served. A role clears the bits it has handled; a bit left set is seen again
    // on the next step.
    uint32_t pending = 0;
    bool firstPass = true;
    uint32_t lastRaw = 0;
    uint32_t samples[3] = {};
    uint32_t index = 0;
    // Accepted levels of the continuous lines. Impulsive bits stay 0 here because they are masked
    // out of the samples.
    uint32_t filtered = 0;
    // The word active() reads. It must be rebuilt from the filtered levels and pending pulses
    // before a role runs, otherwise the roles would act on raw levels.
    uint32_t input = 0;
    // Lines held too long. They are ignored until they read 0 again.
    uint32_t blocked = 0;
    // Time at which the tracked pulse began; 0 means that no pulse is being tracked.
    uint32_t pulseStart = 0;
    uint32_t pulseCode = 0;
};

State& st()
{
    static State s;
    return s;
}

bool debugTlc()
{
    return (debugModuleMask.load() & kDebugTlc) != 0;
}

// The extension must be both configured and detected. It decides whether bits 11 and 12 join the
// impulsive mask and whether the extended outputs are written.
bool extensionPresent()
{
    return getTlcTlsExtended() == 1 && getTlcTlsExtDetected() == 1;
}

bool changeOverExtension()
{
    return getVendorId() == 1 && getNplus1CoExtension() == 1;
}

// The line level of a bit of the current input word.
bool active(uint32_t bit)
{
    return (st().input >> bit & 1u) != 0;
}

void notInRemote()
{
    logErr("Tx not in REMOTE -- Cannot execute TLC\n");
}

// The ON condition of the slave and change-over roles: stopped, or ON with
// no start request.
bool mayStart()
{
    uint32_t on = LogicaTx_GetTxOnState(), req = LogicaTx_GetTxStartRequest();
    return on == 0 || (on == 1 && req == 0);
}

// Counterpart of mayStart: ON, or still off with a start requested. Both conditions hold in the
// transitional states, so with on 0 and request 1 either a start or a stop is accepted.
bool mayStop()
{
    uint32_t on = LogicaTx_GetTxOnState(), req = LogicaTx_GetTxStartRequest();
    return on == 1 || (on == 0 && req == 1);
}

// A request for a command that is already running is dropped, not kept for later.
void requestIfIdle(int n)
{
    if (CMD_IsRunning(n) != 1)
        CMD_Request(n, 1);
}

// Serves bits 1 to 9, lowest first, and leaves bits 10 and up for externRole, which runs after it
// on the same word.
void masterRole(uint32_t& pending)
{
    uint8_t mode = LogicaTx_GetControlMode();
    for (uint32_t bit = 1; bit <= 9 && pending != 0; bit++) {
        if (!(pending >> bit & 1u))
            continue;
        // Cleared before the command is examined, so a request refused in LOCAL is lost and does
        // not fire when the unit returns to REMOTE.
        pending &= ~(1u << bit);
        bool on = active(bit);
        switch (bit) {
        case 1:
            logInfo("TLC TX_ON requested\n");
            if (mode == 1) {
                notInRemote();
            } else {
                logInfo("CMD_AVVIO requested from TLC [MASTER]\n");
                CMD_Request(kCmdStart, 1);
            }
            break;
        case 2:
            logInfo("TLC TX_STBY requested\n");
            if (debugTlc())
                printf("TLC TX_STBY requested\n");
            if (mode == 1) {
                notInRemote();
                if (debugTlc())
                    printf("Tx not in REMOTE -- Cannot execute TLC\n");
            } else {
                logInfo("CMD_ARRESTO requested from TLC [MASTER]\n");
                CMD_Request(kCmdStop, 1);
            }
            break;
        case 3: logInfo("TLC TX_HR requested\n"); break;
        case 4:
            if (getLocalFromChangeOver() == 1) {
                if (on) {
                    logInfo("LOCAL forced from Change Over\n");
                    LogicaTx_SetChangeOverLink(1);
                    LogicaTx_SetTable3Word(kCellChangeOverLink, 2);
                    LogicaTx_SetLocalForcedByChangeOver(1);
                    CMD_Request(kCmdLocal, 1);
                } else {
                    logInfo("LOCAL NOT forced from Change Over\n");
                    LogicaTx_SetLocalForcedByChangeOver(0);
                    // On release the stored byte picks the mode to go back to: 1 requests LOCAL,
                    // any other value REMOTE. The initial 0 means REMOTE if the read leaves the
                    // byte untouched.
                    uint8_t item = 0;
                    EEM_ReadData(&item, 1, 1);
                    CMD_Request(item == 1 ? kCmdLocal : kCmdRemote, 1);
                }
            } else if (on) {
                logInfo("CO_PRES present\n");
                LogicaTx_SetChangeOverLink(1);
                LogicaTx_SetTable3Word(kCellChangeOverLink, 2);
            } else {
                logInfo("CO_PRES absent\n");
                LogicaTx_SetChangeOverLink(0);
                LogicaTx_SetTable3Word(kCellChangeOverLink, 1);
            }
            break;
        case 5:
            logInfo(on ? "Change Over in MASTER Mode\n" : "Change Over in NO MASTER Mode\n");
            LogicaTx_SetChangeOverMasterMode(on ? 1 : 0);
            break;
        case 6:
            if (getInputSelFromTlc() == 1) {
                logInfo(on ? "Input selection SECONDARY from TLC\n" : "Input selection PRIMARY from TLC\n");
                setInputSelection(on ? 1 : 0);
            }
            break;
        case 7: logErr("unknown TLC\n"); break;
        default: break;
        }
    }
}

// Serves bits 1 to 6 by level. Unlike the other roles it does not check the control mode, so LOCAL
// does not block these requests.
void slaveRole(uint32_t& pending)
{
    for (uint32_t bit = 1; bit <= 6; bit++) {
        if (!(pending >> bit & 1u))
            continue;
        pending &= ~(1u << bit);
        bool on = active(bit);
        if (bit == 1 && !hasSelectWriteBits(0x4000)) {
            if (on && mayStart()) {
                logInfo("CMD_AVVIO requested from TLC [SLAVE]\n");
                requestIfIdle(kCmdStart);
            } else if (!on && mayStop()) {
                logInfo("CMD_ARRESTO requested from TLC [SLAVE]\n");
                requestIfIdle(kCmdStop);
            }
        } else if (bit == 2) {
            printf("ADDR_TLC\n");
            // Address, socket channel and driver name change together: an active line gives 0x58,
            // channel 1 and DRV_B, an inactive one 0x59, channel 0 and DRV_A.
            uint32_t addr = on ? 0x58 : 0x59;
            logInfo("Addr 0x%X requested\n", addr);
            printf("Addr 0x%X requested\n", addr);
            linkChannels().openSocketChannel(on ? 1 : 0);
            logInfo("Slave socket channel opened for %s\n", on ? "DRV_B" : "DRV_A");
            printf("Slave socket channel opened for %s\n", on ? "DRV_B" : "DRV_A");
            setControlSerialAddress(addr);
        } else if (bit == 3) {
            logInfo("TLC TX_HR requested\n");
        }
    }
    fflush(stdout);
}

void changeOverRole(uint32_t& pending)
{
    if (pending == 0)
        return;
    // In LOCAL the whole word is dropped, including bits 10 and up, so the externRole call that
    // follows finds nothing to do.
    if (LogicaTx_GetControlMode() == 1) {
        notInRemote();
        pending = 0;
        return;
    }
    if (pending & 1u) {
        logInfo(active(0) ? "INTERLOCK present\n" : "INTERLOCK absent\n");
        pending &= ~1u;
    }
    if ((pending & 0x20u) && getNplus1CoDisableTlc() == 0) {
        if (active(5) && mayStart()) {
            logInfo("CMD_AVVIO requested from CHANGEOVER\n");
            requestIfIdle(kCmdStart);
        } else if (!active(5) && mayStop()) {
            logInfo("CMD_ARRESTO requested from CHANGEOVER\n");
            requestIfIdle(kCmdStop);
        }
    }
    // Cleared even when the start and stop line is disabled, so an old change is not replayed once
    // it is enabled again.
    pending &= ~0x20u;
    if (pending & 0x40u) {
        logInfo("CMD_SBLOCCO requested from CHANGEOVER\n");
        requestIfIdle(kCmdLockoutReset);
        pending &= ~0x40u;
    }
    // 0x16 covers bits 1, 2 and 4. A change on one of them is enough to read the levels of all
    // three again.
    if (pending & 0x16u) {
        // Preset id from the line levels of bits 1, 2 and 4 (bit 1 lowest),
        // a line counting when it is inactive.
        uint32_t id = (active(1) ? 0 : 1) | (active(2) ? 0 : 2) | (active(4) ? 0 : 4);
        printf("PRESET_TLC_BRELKA -- preset_id %u [tlc_req=0x%X]\n", id, pending);
        fflush(stdout);
        if (id >= 1 && id <= 6 && CMD_IsRunning(kCmdReserveConfig) != 1) {
            logInfo("CMD_RSV_CFG_LOAD [Tx %u] requested from CHANGEOVER\n", id);
            CMD_RequestWith(kCmdReserveConfig, id);
        }
        pending &= ~0x16u;
    }
}

// Serves the extended lines, bits 10 to 17. Each path that gets past the first test clears them
// all, so a refused request is not retried, while bits 0 to 9 are kept.
void externRole(uint32_t& pending)
{
    if ((pending >> 10) == 0)
        return;
    if (LogicaTx_GetControlMode() == 1) {
        notInRemote();
        pending &= 0x3FFu;
        return;
    }
    // The disable setting covers start and stop only; the lockout reset, data set and preset
    // requests below still work.
    if (getNplus1CoDisableTlc() == 0) {
        if ((pending & (1u << 11)) && mayStart()) {
            logInfo("CMD_AVVIO requested from EXTERN\n");
            requestIfIdle(kCmdStart);
        }
        if ((pending & (1u << 12)) && mayStop()) {
            logInfo("CMD_ARRESTO requested from EXTERN\n");
            requestIfIdle(kCmdStop);
        }
    }
    // The level test makes the reset act when the line becomes active; the change back is consumed
    // silently.
    if ((pending & (1u << 10)) && active(10)) {
        logInfo("CMD_SBLOCCO requested from EXTERN\n");
        requestIfIdle(kCmdLockoutReset);
    }
    uint32_t presetMask = 0x3E000u;
    if (getRegionalDSFromTLC() == 1) {
        presetMask = 0x1E000u;
        if (pending & (1u << 17)) {
            if (active(17)) {
                // The current number is saved as standby before the switch, so that the inactive
                // level can restore it. Without this test, a repeated request would save the
                // regional number over the normal one.
                if (getRegionalDSN() != getCurrentRDSDSN()) {
                    logInfo("TLC: Switch RDS DataSet to Regional\n");
                    setStandbyRDSDSN(getCurrentRDSDSN());
                    setCurrentRDSDSN(getRegionalDSN());
                }
            } else {
                logInfo("TLC: Switch RDS DataSet to Normal\n");
                setCurrentRDSDSN(getStandbyRDSDSN());
            }
        }
    }
    uint32_t preset = pending & presetMask;
    // True for exactly one set bit. If two preset lines change in the same step, neither is
    // loaded.
    if (preset != 0 && (preset & (preset - 1)) == 0) {
        // Bit 13 gives preset 1 and bit 16 gives preset 4; bit 17, when it is a preset line, gives
        // 5.
        uint32_t id = static_cast<uint32_t>(__builtin_ctz(preset)) - 12;
        printf("PRESET_TLC_EXT -- preset_id %u [tlc_req=0x%X]\n", id, pending);
        fflush(stdout);
        if (CMD_IsRunning(kCmdReserveConfig) != 1) {
            logInfo("CMD_RSV_CFG_LOAD [Tx %u] requested from EXTERN\n", id);
            CMD_RequestWith(kCmdReserveConfig, id);
        }
    }
    pending &= 0x3FFu;
}

} // namespace

// Has to run before the first input step and again after a change of exciter mode or TLC type: the
// mask is chosen only here, while TLC_ProcessInputs reads the mode on every step.
void TLC_SetMode()
{
    State& s = st();
    s = State{};
    s.firstPass = true;
    uint8_t exciterMode = getExciterMode();
    if (exciterMode == 0 && changeOverExtension()) {
        s.impulsiveMask = 0x48;
    } else if (exciterMode == 0 && getTLCType() != 1) {
        logInfo("TLC set to impulsive\n");
        // Bits 1 to 3 are pulses, and the extension adds bits 11 and 12, the EXTERN start and
        // stop.
        s.impulsiveMask = 0x0E;
        if (extensionPresent())
            s.impulsiveMask |= 0x1800;
    } else if (exciterMode == 0) {
        logInfo("TLC set to continuous\n");
        s.impulsiveMask = 0x08;
    } else {
        s.impulsiveMask = 0x08;
    }
}

uint32_t TLC_GetImpulsiveMask()
{
    return st().impulsiveMask;
}

uint32_t TLC_GetFilteredInputs()
{
    return st().filtered;
}

// Follows one pulse at a time across calls: a single active line starts it, its release ends it
// and the length decides. The caller must pass the impulsive bits on every step, zeros included,
// or the release is missed.
void ImpulsiveTlcMng(uint32_t code, uint32_t* pending)
{
    State& s = st();
    uint32_t now = getDeadlineCs(0);
    uint32_t released = s.blocked & ~code;
    if (released) {
        logErr("TLC %x unblocked\n", released);
        if (debugTlc())
            printf(" TLC %x unblocked\n", released);
        s.blocked &= ~released;
    }
    code &= ~s.blocked;
    uint32_t elapsed = now - s.pulseStart;
    uint32_t accepted = 0;
    if (s.pulseStart != 0) {
        // While a pulse is tracked only its own line counts; others are ignored until it ends.
        code &= s.pulseCode;
        if (code == 0) {
            // Both limits are included: 6 and 179 hundredths are accepted, 5 and 180 are reported
            // as invalid.
            if (elapsed >= kPulseMin && elapsed <= kPulseMax) {
                printf("[ImpulsiveTlcMng()] Impulsive TLC %x\n", s.pulseCode);
                accepted = s.pulseCode;
            } else {
                logErr("Invalid TLC %x\n", s.pulseCode);
                if (debugTlc())
                    printf("[ImpulsiveTlcMng()] Invalid TLC %x\n", s.pulseCode);
            }
            s.pulseStart = 0;
            s.pulseCode = 0;
        } else if (elapsed > kPulseBlocked) {
            // From the next call the blocked line is masked out and so looks released. Its length
            // is far above 179, so the pulse is then logged as invalid and tracking ends while the
            // line may still be held.
            s.blocked |= s.pulseCode;
            logErr("TLC %x blocked\n", s.blocked);
            if (debugTlc())
                printf("[ImpulsiveTlcMng()] TLC %x blocked\n", s.blocked);
        }
    } else if (code != 0 && code <= 0x20000u && (code & (code - 1)) == 0) {
        // Reached with exactly one active line, up to bit 17. Since 0 means idle, a start at time
        // 0 is stored as 1, an error of one hundredth.
        s.pulseStart = now == 0 ? 1 : now;
        s.pulseCode = code;
    }
    fflush(stdout);
    if (accepted)
        *pending |= accepted;
}

// Order matters: filter and pulse recognition first add to the pending word, then the line levels
// are rebuilt, and only then do the roles consume the changes.
void TLC_ProcessInputs(uint32_t input)
{
    State& s = st();
    // With the change-over extension, bit 6 is used one step late, because inverting a bit that
    // has just changed gives its previous level. Raw 1, 1, 0 after a 0 is used as 0, 1, 1. lastRaw
    // keeps the word before the inversion.
    if (input != s.lastRaw) {
        uint32_t changed = input ^ s.lastRaw;
        s.lastRaw = input;
        if (changeOverExtension() && (changed & 0x40u))
            input ^= 0x40u;
    }
    s.input = input;
    uint8_t exciterMode = getExciterMode();
    if (s.firstPass) {
        // Makes the roles act on the levels found at start-up. With mask 0x0E the pending word
        // becomes 0x71, with 0x48 it becomes 0x37.
        s.pending |= kFirstPassLines & ~s.impulsiveMask;
        s.firstPass = false;
        uint32_t cont = input & ~s.impulsiveMask;
        // Filling all three samples makes the filter start from the real levels, so a line already
        // active does not report a second change two steps later.
        for (uint32_t& sample : s.samples)
            sample = cont;
        s.filtered = cont;
    } else {
        s.samples[s.index] = input & ~s.impulsiveMask;
        s.index = (s.index + 1) % 3;
        uint32_t all1 = s.samples[0] & s.samples[1] & s.samples[2];
        uint32_t all0 = ~(s.samples[0] | s.samples[1] | s.samples[2]);
        // A bit is set after three samples of 1, cleared after three of 0 and otherwise held. A
        // line going from 0 to 1 reads 0 after samples 1, 0, 1 and changes on the third 1 in a
        // row.
        uint32_t filtered = (s.filtered | all1) & ~all0;
        // The exclusive OR marks changes in both directions; the roles tell them apart by the
        // level.
        s.pending |= filtered ^ s.filtered;
        s.filtered = filtered;
    }
    if (exciterMode != 0)
        s.pending |= 1u;
    ImpulsiveTlcMng(input & s.impulsiveMask, &s.pending);
    // The roles read line levels: the filtered levels of the continuous
    // lines, and for a pulse the line as it was pressed.
    s.input = (s.filtered & ~s.impulsiveMask) | (s.pending & s.impulsiveMask);
    switch (exciterMode) {
    case 1: slaveRole(s.pending); break;
    case 0:
        if (changeOverExtension())
            changeOverRole(s.pending);
        else
            masterRole(s.pending);
        if (getTlcTlsExtended() == 1 && getTlcTlsExtDetected() == 1)
            externRole(s.pending);
        break;
    default: break;
    }
}

void TLC_InputTask()
{
    // Extended status bit 0 becomes bit 10 of the word and bit 7 becomes bit 17, the numbering
    // externRole uses.
    uint32_t input = getTlcStatusBits() | static_cast<uint32_t>(getTlcExtStatusBits()) << 10;
    TLC_ProcessInputs(input);
}

// Builds a three-bit code from the first matching case, so the order of the tests is the priority.
// The extended outputs then show single states side by side.
void TLC_Task()
{
    uint8_t f1 = LogicaTx_GetSummaryFlag(1), f2 = LogicaTx_GetSummaryFlag(2), f3 = LogicaTx_GetSummaryFlag(3);
    uint32_t started = LogicaTx_GetTxStartRequest() == 1;
    bool local = LogicaTx_GetControlMode() == 1;
    uint8_t vendor = getVendorId();
    int b1 = 0, b2 = 0, b4 = 0;
    if (vendor == 2) {
        b2 = !(f2 || f3);
        b4 = started;
    } else if (vendor == 1 && getNplus1CoExtension() == 1) {
        // Any one of the selected event bits, or summary flag 3, raises output 4.
        b4 = (getEventBitmapByte(0) & 0x40) || (getEventBitmapByte(1) & 0x59) || (getEventBitmapByte(2) & 0x28) ||
             (getEventBitmapByte(3) & 0x90) || f3;
        b1 = getPowerAlarmFlag() != 0;
        b2 = local;
    } else if (getExciterMode() == 0 && local) {
        // Written as bits 4, 2, 1, LOCAL reads 011, flag 3 reads 100 and flag 2 reads 010. Flag 1
        // reads 001, or 101 with a start requested.
        b1 = b2 = 1;
    } else if (f3) {
        b4 = 1;
    } else if (f2) {
        b2 = 1;
    } else if (f1) {
        b1 = 1;
        b4 = started;
    } else {
        // With no flag set the code is 110 when a start is requested and 111 when not, so it
        // differs from each code of the cases above.
        b2 = b4 = 1;
        b1 = !started;
    }
    setTlsCfgBits(1, b1);
    setTlsCfgBits(2, b2);
    setTlsCfgBits(4, b4);
    if (!extensionPresent())
        return;
    // These outputs are independent. With flags 2 and 3 both set, bits 4 and 32 are both on here,
    // while the default three-bit code shows only flag 3.
    setTlsCfgBpBits(1, started);
    setTlsCfgBpBits(2, getExciterMode() == 0 && local);
    setTlsCfgBpBits(4, f2 != 0);
    setTlsCfgBpBits(8, getPowerAlarmFlag() != 0);
    setTlsCfgBpBits(16, getAlarmState(ALARM_INTERLOCK) != 0);
    setTlsCfgBpBits(32, f3 || LogicaTx_GetLockoutState());
    setTlsCfgBpBits(64, getInputAlarmSummary() == 1);
    setTlsCfgBpBits(128, getAlarmField5(ALARM_PSU_SUMMARY) != 0);
}
