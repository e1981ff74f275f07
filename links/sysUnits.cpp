// Creation and tick of the external units.
#include "links/sysUnits.h"

#include "Config/keys/logicaTxKeys.h"
#include "base/logs.h"
#include "links/comChannels.h"
#include "links/rfDetector.h"
#include "links/txLogic.h"
#include "power/ampFm.h"
#include "power/powerKeyHooks.h"

#include <cstdint>

namespace {

constexpr uint32_t kMaxAmplifiers = 4;
constexpr uint8_t kRfDetectorSlot = 0;
// Debounce of the unit slots: one good exchange connects, three failed ones
// disconnect.
constexpr int32_t kConnectThreshold = 1;
constexpr int32_t kDisconnectThreshold = 3;
// Turn 0 goes to the RF detector and turns 1 and 2 to the amplifiers, so with a 10 ms tick the
// detector is polled every 30 ms.
constexpr int kCycleTurns = 3;

struct State {
    int turn = 0;
};

State& st()
{
    static State s;
    return s;
}

} // namespace

void SYS_Initialize()
{
    if (amplifiersInService() == 0)
        return;
    if (getMultiAmplifierTransmitter() == 1)
        RF_DETEC_Init();
    AMP_FM_ResetAll();
    logInfo("System initialized");
}

void SYS_Configure()
{
    uint32_t units = static_cast<uint32_t>(amplifiersInService());
    if (units == 0)
        return;
    // The limit is written back to the setting, so a configured 6 becomes 4 there as well as in
    // the loop below.
    if (units > kMaxAmplifiers) {
        setAmplifierNumber(static_cast<uint8_t>(kMaxAmplifiers));
        units = kMaxAmplifiers;
    }
    uint32_t channel = static_cast<uint32_t>(COM_GetChannelNumber(2));
    // Starting at turn 0 makes the RF detector the first unit polled after a configuration.
    st().turn = 0;
    if (getMultiAmplifierTransmitter() == 1) {
        // A unit's bus address is its slot number.
        if (RF_DETEC_Bind(kRfDetectorSlot) == 0 && RF_DETEC_SetAddress(kRfDetectorSlot, kRfDetectorSlot, channel) == 0) {
            txLogic().configureUnitSlot(kRfDetectorSlot, kConnectThreshold, kDisconnectThreshold, nullptr);
            logErr("RF Detector unit on slot [ %d ] created \n\n", kRfDetectorSlot);
        } else {
            logErr("Creation of RF Detector unit on slot [ %d ] failed \n\n", kRfDetectorSlot);
        }
    }
    AMP_FM_ResetAll();
    for (uint32_t unit = 1; unit <= units; unit++) {
        ExtAmpRecord* record = nullptr;
        // A failed registration costs only its own slot: the loop goes on with the next unit. The
        // address and the debounce are set only after the registration has succeeded, and the slot
        // number, 1 to 4, doubles as the bus address.
        if (AMP_FM_Register(unit, &record, channel) == 0) {
            AMP_FM_SetAddress(unit, unit, channel);
            txLogic().configureUnitSlot(unit, kConnectThreshold, kDisconnectThreshold, nullptr);
            logErr("Amplifier unit on slot [ %d ] created \n\n", static_cast<int>(unit));
        } else {
            logErr("Creation of Amplifier unit on slot [ %d ] failed \n\n", static_cast<int>(unit));
        }
    }
    logInfo("System configured");
}

void SYS_UnitsTick()
{
    // The units in service are polled until the next start, whatever count
    // was written since.
    if (amplifiersInService() == 0)
        return;
    uint32_t multi = getMultiAmplifierTransmitter();
    if (multi == 0) {
        AMP_FM_Poll();
        return;
    }
    // With any value other than 0 or 1 no unit is polled.
    if (multi != 1)
        return;
    State& s = st();
    // A tick polls either the detector or the amplifiers, not both. The turn advances only on this
    // path.
    if (s.turn == 0)
        RF_DETEC_PollTick();
    else
        AMP_FM_Poll();
    s.turn = (s.turn + 1) % kCycleTurns;
}
