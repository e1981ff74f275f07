// Status summary of the transmitter: summary flags 1 (warning), 2 and 3
// (alarms) from the event bitmap, and the end of a power change.
#include "alarms/txSummary.h"
#include "alarms/logicaTxState.h"

#include "alarms/onStandby.h"
#include "base/utils.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/inputKeys.h"
#include "Config/keys/rfKeys.h"
#include "ids/alarmIds.h"

using namespace logicaTx;

namespace {

void setSummaryFlag(int n, uint8_t v)
{
    if (st().summary[n].exchange(v) != v)
        setEventBit(v, static_cast<uint16_t>(EVENT_SUMMARY_1 + n - 1));
}

} // namespace

void LogicaTx_StatusSummaryStep()
{
    State& s = st();
    uint8_t b[9];
    bool changed = false;
    for (uint32_t k = 0; k < 9; k++) {
        b[k] = getEventBitmapByte(k);
        changed |= b[k] != s.summaryBytes[k];
    }
    uint8_t setting = getInputAlarmVsTxStatus();
    changed |= setting != s.summaryInputSetting;
    if (changed) {
        for (int k = 0; k < 9; k++)
            s.summaryBytes[k] = b[k];
        s.summaryInputSetting = setting;
        bool inputCounts = setting == 0 || setting == 2;
        uint8_t f1 = (b[0] & 0xA0) || (b[1] & 0xA0) || (b[2] & (inputCounts ? 0xD4 : 0xD2)) || (b[3] & 0x23);
        uint8_t f2 = (b[0] & 0x40) || (b[1] & 0x59) || (b[2] & (inputCounts ? 0x2A : 0x28)) || (b[3] & 0x90);
        uint8_t f3 = (b[1] & 0x10) || (b[4] & 0x43);
        setSummaryFlag(1, f1);
        setSummaryFlag(2, f2);
        setSummaryFlag(3, f3);
    }
    // The end of a power change: the RF output reached its state, or the
    // power-up time ran out. A change started (or restarted) by a loop
    // thread after this step read the lock is not ended by it.
    uint32_t starts = LogicaTx_PowerChangeStarts();
    uint32_t deadline = s.powerChangeDeadline.load();
    int r = checkDeadlineCs(getRfOutputState(), deadline, nullptr);
    if (r == 1 || (r == -1 && deadline != 0))
        LogicaTx_EndPowerChange(starts);
}

uint8_t LogicaTx_GetSummaryFlag(uint8_t n)
{
    return n >= 1 && n <= 3 ? st().summary[n].load() : 0;
}
