// Alarm SMS: changes of the event states go by SMS to the users subscribed to
// them, within the hourly and daily quotas; the test SMS on request; the
// timer that re-enables the alarm SMS after "SMS OFF <hours>".
#include "timing/gsmModem.h"

#include "base/logs.h"
#include "base/timeBase.h"
#include "platform/clock.h"
#include "power/ampFamily.h"
#include "timing/gsmKeys.h"
#include "timing/smsTexts.h"

#include <cstdio>
#include <cstring>

namespace {

#include "timing/gen/gsmTables.inc"

constexpr time_t kStartDelaySeconds = 59; // alarm SMS only after more than this
constexpr int kTestAttempts = 5;
constexpr uint32_t kRetryGapUs = 5000;

// The shadows keep each event's state as last scanned, and a change is a difference between the
// live bit and its shadow. They start at 0, so an event already set at the first scan counts as a
// change.
struct State {
    uint8_t started = 0;
    struct timespec start = {};
    uint8_t shadowA[32] = {}; // 256 bits
    uint8_t shadowC[4] = {};  // 32 bits
};

State& st()
{
    static State s;
    return s;
}

// Bits are numbered from 1, eight to a byte, lowest first: n = 10 is byte 9 / 8 = 1, shift 9 % 8 =
// 1. Number 0 or one above `bits` reads as 0.
uint8_t getBit(const uint8_t* map, uint32_t bits, uint32_t n)
{
    if (n == 0 || n > bits)
        return 0;
    return (map[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

// Numbered as in getBit: n = 10 gives mask 0x02 in byte 1. A number outside 1 to `bits` is
// ignored, which keeps the write inside the map.
void setBit(uint8_t* map, uint32_t bits, uint32_t n, uint8_t v)
{
    if (n == 0 || n > bits)
        return;
    uint8_t mask = static_cast<uint8_t>(1u << ((n - 1) % 8));
    if (v)
        map[(n - 1) / 8] |= mask;
    else
        map[(n - 1) / 8] &= static_cast<uint8_t>(~mask);
}

void timeText(time_t t, char* out, size_t size)
{
    struct tm tmv;
    localtime_r(&t, &tmv);
    strftime(out, size, "%Y/%m/%d-%H:%M:%S", &tmv);
}

// One watched event: reports a change of its state to the subscribers.
void handleEvent(int event, uint8_t state, uint8_t shadow, int* sent, bool* marked, time_t* noted)
{
    if (state == shadow)
        return;
    uint8_t flags[GSM_USER_SLOTS] = {};
    bool any = false;
    // Events count from 1 but the users' alarm flags are indexed from 0, hence event - 1.
    for (uint32_t u = 0; u < GSM_USER_SLOTS; u++)
        if (getGsmUserAlarmEna(static_cast<uint32_t>(event - 1), u)) {
            flags[u] = 1;
            any = true;
        }
    // Without a subscriber nothing is sent or counted. The caller updates the shadow all the same,
    // so a user who subscribes later hears of the next change, not of this one.
    if (!any)
        return;
    *marked = true;
    DEBUG_PRINT(DBG_GSM, "Prepare SMS: Event %d", event);
    *noted = clockWallSeconds();
    // The record's own number stays 0; `flags` selects the receiving slots.
    SmsRecord sms = {};
    GSM_PrepareAlarmSms(&sms, event, state);
    // The quotas hold while the counters are not above them.
    if (getGSMCntSentSmsDay() <= getGSMMaxSmsDay() && getGSMCntSentSmsHour() <= getGSMMaxSmsHour()) {
        int r = GSM_SendMultipleSms(&sms, flags);
        // A failure code is no count of sent messages.
        if (r > 0)
            *sent += r;
    }
}

} // namespace

uint8_t GSM_GetEventShadowA(uint32_t bit)
{
    return getBit(st().shadowA, 256, bit);
}

void smsAlarmsResetForTest()
{
    st() = State{};
}

void GSM_SetEventShadowA(uint32_t bit, uint8_t value)
{
    setBit(st().shadowA, 256, bit, value);
}

uint8_t GSM_GetEventShadowC(uint32_t bit)
{
    return getBit(st().shadowC, 32, bit);
}

void GSM_SetEventShadowC(uint32_t bit, uint8_t value)
{
    setBit(st().shadowC, 32, bit, value);
}

int GSM_Scheduler()
{
    if (getGSMSmsAlarmsTimerEna() != 1)
        return 0;
    // Hours to seconds in 64 bits: a large period cannot wrap.
    int64_t until = static_cast<int64_t>(getGSMSmsAlarmsTimerStart()) +
                    3600 * static_cast<int64_t>(getGSMSmsAlarmsTimerPeriod());
    // The comparison is strict: a start of 1000 and a period of 2 hours give 8200, and the alarms
    // come back at 8201.
    if (static_cast<int64_t>(clockWallSeconds()) > until) {
        setGSMSmsAlarmsEna(1);
        // The period must be logged before it is cleared below.
        DEBUG_PRINT(DBG_GSM, "SMS ON: Reactivated after %d hour", static_cast<int>(getGSMSmsAlarmsTimerPeriod()));
        setGSMSmsAlarmsTimerEna(0);
        setGSMSmsAlarmsTimerStart(0);
        setGSMSmsAlarmsTimerPeriod(0);
    }
    return 0;
}

// Event 0 stands for the test SMS and also fills in the destination; other events get a text only.
// An event without a row in the table leaves the text empty, and snprintf cuts a long one to 160
// characters.
int GSM_PrepareAlarmSms(SmsRecord* sms, int event, int state)
{
    memset(sms->text, 0, sizeof sms->text);
    char label[24];
    gsmLabelPart(label, sizeof label);
    if (event == 0) {
        sms->prefix = static_cast<uint16_t>(getGSMTestSmsDestPrefix());
        sms->number = getGSMTestSmsDestNr();
        gsmIdentityText(sms->text, sizeof sms->text, "TestSMS from", true);
        return 0;
    }
    for (const SmsAlarmText& row : kSmsAlarmTexts)
        if (row.event == event) {
            snprintf(sms->text, sizeof sms->text, row.format, label, event, state ? row.set : row.cleared);
            break;
        }
    return 0;
}

int GSM_SendSmsDispatcher()
{
    State& s = st();
    // The start delay counts from the first call of the dispatcher, on the monotonic clock, so
    // setting the wall clock does not shorten or lengthen it.
    if (!s.started) {
        s.start = getMonoTimeNow();
        s.started = 1;
    }
    // The test SMS ignores the alarm enable, the start delay and the quotas. The request is
    // cleared after at most five attempts, sent or not, so a dead modem does not keep it pending.
    if (getGsmSendReq() == 1) {
        SmsRecord sms = {};
        GSM_PrepareAlarmSms(&sms, 0, 1);
        for (int i = 0; i < kTestAttempts; i++) {
            if (GSM_SendSms(&sms) == 0)
                break;
            clockSleepUs(kRetryGapUs);
        }
        setGsmSendReq(0);
    }
    struct timespec now = getMonoTimeNow();
    int sent = 0;
    bool marked = false;
    time_t noted = 0;
    // While the alarms are off the shadows stand still. Once they are on again, an event that
    // still differs is reported, and one that came and went in between is not.
    if (getGSMSmsAlarmsEna() == 1 && now.tv_sec - s.start.tv_sec > kStartDelaySeconds) {
        for (int n = 1; n <= 88; n++) {
            // The state is read once, so the value compared is also the value stored. Reading it
            // twice could lose a change that falls between the reads.
            uint8_t a = getStatusBitA(static_cast<uint16_t>(n));
            handleEvent(n, a, GSM_GetEventShadowA(static_cast<uint32_t>(n)), &sent, &marked, &noted);
            GSM_SetEventShadowA(static_cast<uint32_t>(n), a);
        }
        if (ampFamily().smsAmpEvents)
            for (int n = 257; n <= 281; n++) {
                // Events 257 to 281 are bits 1 to 25 of the second status map.
                uint8_t c = getStatusBitC(static_cast<uint16_t>(n - 256));
                handleEvent(n, c, GSM_GetEventShadowC(static_cast<uint32_t>(n - 256)), &sent, &marked, &noted);
                GSM_SetEventShadowC(static_cast<uint32_t>(n - 256), c);
            }
    }
    // handleEvent adds up the whole scan in `sent`, and the counters move once, by the number of
    // messages that went out.
    if (marked && sent >= 1) {
        setGSMCntSentSmsHour(getGSMCntSentSmsHour() + static_cast<uint32_t>(sent));
        setGSMCntSentSmsDay(getGSMCntSentSmsDay() + static_cast<uint32_t>(sent));
        setGSMLastTimeSentSms(static_cast<uint32_t>(noted));
        char a[32], b[32];
        timeText(clockWallSeconds(), a, sizeof a);
        timeText(noted, b, sizeof b);
        DEBUG_PRINT(DBG_GSM, "UpdateCounters@%s: inHour=%d [Max %d], inDay=%d [Max %d], LastSentTime %s", a,
                    static_cast<int>(getGSMCntSentSmsHour()), static_cast<int>(getGSMMaxSmsHour()),
                    static_cast<int>(getGSMCntSentSmsDay()), static_cast<int>(getGSMMaxSmsDay()), b);
    }
    time_t nowWall = clockWallSeconds();
    time_t last = static_cast<time_t>(getGSMLastTimeSentSms());
    struct tm tn, tl;
    localtime_r(&nowWall, &tn);
    localtime_r(&last, &tl);
    // The hour and the day are compared as local calendar values, not as elapsed time: after a
    // last message at 14:59 the hourly count goes back to 0 at 15:00. The test for a non-zero
    // count avoids storing 0 again on each pass.
    if (tn.tm_hour != tl.tm_hour && getGSMCntSentSmsHour() != 0)
        setGSMCntSentSmsHour(0);
    if (tn.tm_mday != tl.tm_mday && getGSMCntSentSmsDay() != 0)
        setGSMCntSentSmsDay(0);
    return 0;
}
