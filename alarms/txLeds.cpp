// Front-panel LEDs of the transmitter logic: control mode, ON / stand-by,
// summary, input, frequency reference and web control.
#include "alarms/logicaTxState.h"

#include "Config/keys/alarmsKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/synchroKeys.h"
#include "alarms/logicaTxConfig.h"
#include "hw/boardOptions.h"
#include "hw/smallDevices.h"

using namespace logicaTx;

namespace logicaTx {

// Refreshes the LED bits from current state; each pass recomputes them, so no LED depends on an
// earlier pass.
void ledStep()
{
    State& s = st();
    setLedBits(2, s.controlMode.load() == 1);
    uint32_t on = getTxOnState() == 1;
    setLedBits(4, on);
    setLedBits(8, !on);
    // Either alarm flag lights bit 16 and holds the warning bit 4096 off, so the two are not
    // requested together.
    bool alarm = s.summary[2].load() || s.summary[3].load();
    setLedBits(16, alarm);
    setLedBits(4096, !alarm && s.summary[1].load());
    bool inAlarm = getInputAlarmSummary() == 1;
    setLedBits(1, inAlarm);
    setLedBits(256, !inAlarm && getInputWarningSummary() == 1);
    // Net mode 0 needs the frequency lock flag, mode 1 the time reference; another mode gives off.
    bool ref = (getFreqRefLockFlag() != 0 && getNetMode() == 0) || (getNetMode() == 1 && getTimeRefLocked() != 0);
    setLedBits(32, ref);
    setLedBits(512, s.webControl.load() == 1 && !hasSelectWriteBits(128));
}

} // namespace logicaTx
