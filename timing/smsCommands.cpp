// SMS command service: a "+CMT:" message from a registered user is matched
// against the command words, executed through the command manager and the
// setters, and answered by SMS (with a copy to the administrator).
#include "timing/gsmModem.h"

#include "base/commandQueue.h"
#include "base/logs.h"
#include "base/timeBase.h"
#include "base/utils.h"
#include "hw/unitKeyHooks.h"
#include "alarms/localRemote.h"
#include "platform/clock.h"
#include "power/ampFamily.h"
#include "power/powerKeyHooks.h"
#include "power/powerSettings.h"
#include "timing/gsmKeys.h"
#include "timing/smsTexts.h"
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#include "timing/gen/gsmTables.inc"

// GSM_ParseFmCmdMsg walks kSmsCommandWords from 0 to kCodes - 1, so the table must have at least
// this many entries.
constexpr int kCodes = 32;
constexpr int kReplyAttempts = 5;
constexpr int kAdminAttempts = 10;
constexpr uint32_t kRetryGapUs = 5000;

// The values are indexes into kSmsCommandWords. Moving or inserting a code without the same change
// in the table makes one word run another command.
enum Code {
    C_ON = 0, C_OFF, C_SMS_ON, C_SMS_OFF, C_INFO, C_STS, C_STS2, C_STS3, C_RES, C_PWR, C_ADDU,
    C_TIMEDRT_ON, C_TIMEDRT_OFF, C_GSM, C_ALM1, C_ALM2, C_MUTE
};

// Reads `n` decimal digits at `p`: false when one is not a digit.
bool digits(const char* p, int n, uint64_t* out)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(p[i] - '0');
    }
    *out = v;
    return true;
}

// The number argument of SMS OFF and MUTE: blanks, then decimal digits up to
// the first other character; no digit reads as 0. False for a sign or a
// number above `max`, so that no number wraps into another one.
bool commandNumber(const char* arg, uint64_t max, uint64_t* out)
{
    // " 24h" gives 24; an empty argument or " x" gives 0.
    const char* p = arg;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '-' || *p == '+')
        return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        // The limit is tested after each digit. With UINT32_MAX as `max`, v stays small enough
        // that the next multiplication cannot overflow 64 bits: 4294967295 passes, 4294967296 is
        // refused at its last digit.
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > max)
            return false;
    }
    *out = v;
    return true;
}

// The label part: "[label]" when the label is set, else empty.
void labelPart(char* out, size_t size)
{
    // Twenty characters, two brackets and the terminator make 23 bytes, which fits the 24-byte
    // buffers of the callers in this file.
    uint8_t label[21] = {};
    buildGsmTxLabel(label);
    if (label[0])
        snprintf(out, size, "[%s]", reinterpret_cast<const char*>(label));
    else
        out[0] = 0;
}

// `out` must hold 13 bytes: twelve characters and the terminator.
void serialText(char* out)
{
    uint8_t sn[13] = {};
    getSerialNumber(sn);
    memcpy(out, sn, 12);
    out[12] = 0;
}

// The alarm outranks the warning when both are set. Pass 0 as `wrn` for an item that has no
// warning.
const char* alarmText(uint32_t id, uint32_t wrn)
{
    if (getAlarmState(id))
        return "ALM";
    if (wrn && getAlarmState(wrn))
        return "WRN";
    return "OK";
}

void formatList(char* out, size_t size, const char* label, const char* word, const SmsListEntry* list, int n)
{
    // snprintf returns the length it wanted to write, so k can pass `size` once the text is cut.
    // The checks on k stop the list there; without them size - k would wrap to a huge value.
    int k = snprintf(out, size, kReplyListHead, label, word);
    for (int i = 0; i < n && k >= 0 && static_cast<size_t>(k) < size; i++) {
        // Events above 256 live in the second status map, from bit 1: event 257 is its bit 1.
        uint8_t on = list[i].event > 256 ? getStatusBitC(static_cast<uint16_t>(list[i].event - 256))
                                         : getStatusBitA(list[i].event);
        if (i > 0)
            k += snprintf(out + k, size - static_cast<size_t>(k), "\n");
        if (static_cast<size_t>(k) >= size)
            break;
        k += snprintf(out + k, size - static_cast<size_t>(k), kReplyListLine[list[i].letter == 'W' ? 0 : 1],
                      list[i].event, on ? 1 : 0);
    }
}

// `buf` is written for levels 3 to 29 only; the other answers are string constants. The result may
// point into `buf`, so the caller has to keep it alive while using the text.
const char* levelText(uint32_t level, char* buf, size_t size)
{
    if (level == 0)
        return "< -115 dBm";
    if (level == 1)
        return "-111 dBm";
    if (level >= 3 && level <= 29) {
        snprintf(buf, size, "%d dBm", static_cast<int>(level) - 112);
        return buf;
    }
    if (level == 31)
        return "> -52 dBm";
    return "not known";
}

// Linear power counts in 1/10000 W; the division drops the fraction of a watt. The PWR check and
// its refusal text both use these two helpers, so the limits a user is told are the limits
// applied.
uint32_t minWatts()
{
    return convLogIndexToLin(getMinPowerIndex()) / 10000;
}

uint32_t maxWatts()
{
    return convLogIndexToLin(getMaxPowerIndex()) / 10000;
}

// Returns the result of the last attempt, 0 once a message went out. It blocks the calling thread
// for the attempts and for the 5 ms pause after each failure.
int sendWithRetries(SmsRecord* sms, int attempts)
{
    int r = -1;
    for (int i = 0; i < attempts; i++) {
        r = GSM_SendSms(sms);
        if (r == 0)
            break;
        clockSleepUs(kRetryGapUs);
    }
    return r;
}

} // namespace

// The unit type of the identity texts: the amplifier family's, or its
// cabinet's; the test SMS names the 0 dBm exciter.
void gsmTypeText(char* out, size_t size, bool testSms)
{
    const AmpFamily& family = ampFamily();
    // Stays empty when neither the family nor the power class gives a name.
    const char* t = "";
    if (family.smsUnitType)
        t = testSms && getHwVariantCode() == 17 ? family.smsTestUnitType0dBm : family.smsUnitType;
    else if (getPowerClassCode() == 3)
        t = "FM 5kW";
    // The power index counts tenths of a dB above 1 mW: 63 dBm is a 2 kW
    // amplifier, 60 dBm a 1 kW one.
    else if (getPowerClassCode() == 1 && getMaxPowerIndex() == 630)
        t = "FM 2kW";
    else if (getPowerClassCode() == 1 && getMaxPowerIndex() == 600)
        t = "FM 1kW";
    snprintf(out, size, "%s", t);
}

// The label part of every reply and alarm text.
void gsmLabelPart(char* out, size_t size)
{
    labelPart(out, size);
}

// The identity text (INFO and the test SMS).
void gsmIdentityText(char* out, size_t size, const char* word, bool testSms)
{
    char label[24], type[16], sn[13];
    labelPart(label, sizeof label);
    gsmTypeText(type, sizeof type, testSms);
    serialText(sn);
    snprintf(out, size, kReplyInfo, label, word, type, sn, static_cast<int>(getFwVersionMajor()),
             static_cast<int>(getFwVersionMinor()), static_cast<int>(getFwVersionPatch()));
}

// A quick filter: the characters need only come in this order, not side by side.
// GSM_ParseSmsHeader later insists on the unbroken "+CMT:".
int GSM_HasSmsHeader(const char* text, size_t len)
{
    static const char kHeader[] = "+CMT:";
    size_t j = 0;
    for (size_t i = 0; i < len && j < sizeof kHeader - 1; i++)
        if (text[i] == kHeader[j])
            j++;
    return j == sizeof kHeader - 1 ? 1 : 0;
}

// The word has to start right after a line feed and end at a blank, a line end, a zero byte or the
// end of the data. An empty word never matches, so blank table entries are passed over.
int GSM_FindLineToken(const char* text, size_t len, const char* word)
{
    size_t wlen = strlen(word);
    if (wlen == 0)
        return 0;
    for (size_t i = 0; i + 1 < len; i++) {
        if (text[i] != '\n')
            continue;
        size_t at = i + 1;
        // The length is tested first, so memcmp stays inside the chunk.
        if (at + wlen > len || memcmp(text + at, word, wlen) != 0)
            continue;
        size_t after = at + wlen;
        if (after == len || text[after] == 0 || text[after] == '\r' || text[after] == '\n' || text[after] == ' ')
            return 1;
        // A line that starts with the word but runs on ends the search: looking for "STS" in a
        // line "STS2" gives 0, and later lines are not tried.
        return 0;
    }
    return 0;
}

// Reads the header by fixed columns and copies the text line after it. The record is cleared first
// and filled only after every column has passed, so on -1 it is all zero.
int GSM_ParseSmsHeader(const char* text, size_t len, SmsRecord* sms)
{
    memset(sms, 0, sizeof *sms);
    const char* end = text + len;
    const char* h = nullptr;
    for (const char* p = text; p + 5 <= end; p++)
        if (memcmp(p, "+CMT:", 5) == 0) {
            h = p + 5;
            break;
        }
    if (!h)
        return -1;
    const char* lf = static_cast<const char*>(memchr(h, '\n', static_cast<size_t>(end - h)));
    // The header must hold every column up to the seconds, all on its line.
    if (!lf || lf - h < 36)
        return -1;
    uint64_t prefix, number, yy, mo, dd, hh, mi, ss;
    // The plus sign is column 2, the prefix 3 and 4, the number 5 to 14; the date starts at 19 and
    // the time at 28. Ten digits can exceed 32 bits, so a number above 4294967295 is refused
    // rather than cut into someone else's.
    if (h[2] != '+' || !digits(h + 3, 2, &prefix) || !digits(h + 5, 10, &number) || number > 0xffffffffull ||
        !digits(h + 19, 2, &yy) || !digits(h + 22, 2, &mo) || !digits(h + 25, 2, &dd) ||
        !digits(h + 28, 2, &hh) || !digits(h + 31, 2, &mi) || !digits(h + 34, 2, &ss))
        return -1;
    sms->prefix = static_cast<uint16_t>(prefix);
    sms->number = static_cast<uint32_t>(number);
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0: "24/05" becomes 124 and 4.
    t.tm_year = 100 + static_cast<int>(yy);
    t.tm_mon = static_cast<int>(mo) - 1;
    t.tm_mday = static_cast<int>(dd);
    t.tm_hour = static_cast<int>(hh);
    t.tm_min = static_cast<int>(mi);
    t.tm_sec = static_cast<int>(ss);
    // A negative value is the C library's mark for daylight saving time not known.
    t.tm_isdst = -1;
    sms->stamp = mktimeLocal(&t);
    // The text is the next line, up to its CR.
    const char* p = lf + 1;
    size_t k = 0;
    // Stopping at 160 characters leaves room for the terminator.
    while (p < end && *p != '\r' && *p != 0 && k < GSM_SMS_TEXT)
        sms->text[k++] = *p++;
    sms->text[k] = 0;
    return 0;
}

// `out` must hold GSM_SMS_TEXT + 1 bytes. It receives whatever follows the command word, leading
// blank included, and stays empty for the commands that take no argument.
int GSM_GetCmdArgument(int code, const SmsRecord* sms, char* out)
{
    out[0] = 0;
    if (code != C_SMS_OFF && code != C_PWR && code != C_ADDU && code != C_MUTE)
        return 0;
    const char* word = kSmsCommandWords[code];
    size_t wlen = strlen(word);
    const char* at = strstr(sms->text, word);
    if (!at)
        return 1;
    // The rest of the text cannot be longer than this bound: after a word of 3 characters at most
    // 157 are left, and with the terminator that is 158 = 161 - 3.
    snprintf(out, GSM_SMS_TEXT + 1 - wlen, "%s", at + wlen);
    return 1;
}

int GSM_FindUserSlot(const SmsRecord* sms)
{
    // A free slot (0, 0) stands for nobody.
    if (sms->prefix == 0 && sms->number == 0)
        return -1;
    // Prefix and number must both match. If a number is stored twice, the lowest slot is returned.
    for (uint32_t u = 0; u < GSM_USER_SLOTS; u++)
        if (getPhoneDestPrefix(u) == sms->prefix && getPhoneDestNr(u) == sms->number)
            return static_cast<int>(u);
    return -1;
}

// -1 means an unknown sender, -2 a registered one who is not the administrator. Slot 0 is the
// administrator, and adding a user is the one command reserved for it.
int GSM_CheckUserRights(int code, const SmsRecord* sms)
{
    int slot = GSM_FindUserSlot(sms);
    if (slot < 0)
        return -1;
    if (code == C_ADDU && slot != 0)
        return -2;
    return 0;
}

// A slot is free when prefix and number are both 0. An ADDU sender has passed the rights check and
// so occupies slot 0, which sends new users to slots 1 to 9.
int GSM_FindFreeUserSlot()
{
    for (uint32_t u = 0; u < GSM_USER_SLOTS; u++)
        if (getPhoneDestPrefix(u) == 0 && getPhoneDestNr(u) == 0)
            return static_cast<int>(u);
    return -1;
}

// Returns 0 when done, -1 when refused or failed, -2 without an action, -3 when the control mode
// blocks it and -4 for a power outside the limits. GSM_SendFmCmdReply picks its text by these
// values, so a new code needs a branch there too.
int GSM_ApplyFmCmd(int code, SmsRecord* sms)
{
    // Tested before anything is logged or changed, so a blocked command leaves no trace but its
    // reply.
    if (LogicaTx_GetControlMode() == 1 && code != C_INFO && code != C_STS)
        return -3;
    const char* word = kSmsCommandWords[code];
    char when[32];
    time_t now = clockWallSeconds();
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(when, sizeof when, "%Y/%m/%d-%H:%M:%S", &tmv);
    DEBUG_PRINT(DBG_GSM, "%s command received @%s", word, when);
    switch (code) {
    // Commands that act on the transmitter or its settings go to the event log with the sender's
    // number; queries appear in the debug output only.
    case C_ON: case C_OFF: case C_SMS_ON: case C_SMS_OFF: case C_RES: case C_PWR: case C_ADDU:
    case C_TIMEDRT_ON: case C_TIMEDRT_OFF: case C_MUTE:
        logEvent("TX %s --> cmd received from +%d%u", word, sms->prefix, sms->number);
        break;
    default:
        break;
    }
    char arg[GSM_SMS_TEXT + 1];
    GSM_GetCmdArgument(code, sms, arg);
    switch (code) {
    case C_ON:
    case C_OFF:
        return CMD_Request(code == C_ON ? 3 : 4, 1) == 0 ? 0 : -1;
    case C_SMS_ON:
        setGSMSmsAlarmsEna(1);
        return 0;
    case C_SMS_OFF: {
        uint64_t hours;
        // The argument is checked before the alarms are switched off, so "SMS OFF -1" changes
        // nothing.
        if (!commandNumber(arg, UINT32_MAX, &hours))
            return -1;
        setGSMSmsAlarmsEna(0);
        if (hours >= 1) {
            // GSM_Scheduler tests the enable flag first, so the start and the period are stored
            // before it is set.
            setGSMSmsAlarmsTimerStart(static_cast<uint32_t>(clockWallSeconds()));
            setGSMSmsAlarmsTimerPeriod(static_cast<uint32_t>(hours));
            setGSMSmsAlarmsTimerEna(1);
            DEBUG_PRINT(DBG_GSM, "SMS OFF: Enable Timer for %li hours", static_cast<long>(hours));
        }
        return 0;
    }
    case C_RES:
        return CMD_RequestWith(6, 10) == 0 ? 0 : -1;
    case C_PWR: {
        // The limits are tested on the number itself, before it is rounded
        // and scaled, so a huge value cannot overflow into range.
        double w = strtod(arg, nullptr);
        // Adding 0.5 applies the rounding to the limits as well: with a minimum of 10 W, 9.5
        // passes as 10 and 9.4 is refused; with a maximum of 100 W, 100.4 passes and 100.5 is
        // refused. The finite test comes first because strtod also accepts "nan" and "inf".
        if (!std::isfinite(w) || w < 0 || w + 0.5 < static_cast<double>(minWatts()) ||
            w + 0.5 >= static_cast<double>(maxWatts()) + 1.0)
            return -4;
        uint32_t watts = static_cast<uint32_t>(std::floor(w + 0.5));
        if (watts < minWatts() || watts > maxWatts() || !isValidTxNominalPowerLinear(watts * 10000u))
            return -4;
        // The setter takes units of 1/10000 W: 500 W is stored as 5000000.
        setTxNominalPowerLinear(watts * 10000u, 1);
        return 0;
    }
    case C_ADDU: {
        int slot = GSM_FindFreeUserSlot();
        if (slot < 0)
            return -1;
        // " +" and twelve digits: the prefix and the ten-digit number.
        uint64_t prefix, number;
        size_t alen = strlen(arg);
        // The first 14 characters are the blank, the plus, two and ten digits. A fifteenth must be
        // a blank or a line end, so a longer number is refused instead of being cut. The length
        // test comes first and makes the fixed positions readable.
        if (alen < 14 || arg[0] != ' ' || arg[1] != '+' || !digits(arg + 2, 2, &prefix) ||
            !digits(arg + 4, 10, &number) || number > 0xffffffffull || (alen > 14 && arg[14] != '\r' &&
                                                                         arg[14] != '\n' && arg[14] != ' ') ||
            (prefix == 0 && number == 0))
            return -1;
        // Both halves are stored only after the whole argument has passed; a refused one leaves
        // the slot free.
        setPhoneDestPrefix(static_cast<uint32_t>(slot), static_cast<uint16_t>(prefix));
        setPhoneDestNr(static_cast<uint32_t>(slot), static_cast<uint32_t>(number));
        return 0;
    }
    case C_TIMEDRT_ON:
        setPwrProgDeratingEnable(1);
        return 0;
    case C_TIMEDRT_OFF:
        setPwrProgDeratingEnable(0);
        return 0;
    case C_MUTE: {
        uint64_t secs;
        if (!commandNumber(arg, UINT32_MAX, &secs))
            return -1;
        // MUTE with 0 or without a number is accepted and answered as done, but starts nothing.
        if (secs != 0) {
            DEBUG_PRINT(DBG_GSM, "Audio Test MUTE: %li sec", static_cast<long>(secs));
            setAudioTestMuteSeconds(static_cast<uint32_t>(secs));
        }
        return 0;
    }
    case C_INFO: case C_STS: case C_STS2: case C_STS3: case C_GSM:
        return 0;
    // ALM1 and ALM2 come through here too. Their replies do not look at the result, so the lists
    // are still sent although -2 is returned.
    default:
        DEBUG_PRINT(DBG_GSM, "No action for SMS command %s [%d]", word, code);
        return -2;
    }
}

// Builds the reply in `text`, then reuses the received record: prefix and number already name the
// sender, so replacing its text turns it into the answer. The command text is gone afterwards.
// Returns the result of sending to the sender, or -1 for a code that has no reply.
int GSM_SendFmCmdReply(int code, SmsRecord* sms, int result)
{
    char label[24];
    labelPart(label, sizeof label);
    const char* word = kSmsCommandWords[code];
    char text[512] = {};
    switch (code) {
    case C_ON: case C_OFF: case C_SMS_ON: case C_SMS_OFF: case C_RES: case C_ADDU: case C_TIMEDRT_ON:
    case C_TIMEDRT_OFF: case C_MUTE:
        // Picks the text by result: done for 0 and above, blocked by the control mode for -3,
        // failed for the rest.
        snprintf(text, sizeof text, kReplySimple[result >= 0 ? 0 : result == -3 ? 1 : 2], label, word);
        break;
    case C_INFO:
        gsmIdentityText(text, sizeof text, word, false);
        break;
    case C_STS: {
        char fwd[32], rfl[16], freq[16], temp[16];
        // Power is held in 1/10000 W: 5000000 prints as 500.0 W.
        snprintf(fwd, sizeof fwd, "%.1f W %d%%", getTxForwardPower() / 10000.0,
                 static_cast<int>(getTxForwardPowerPercent()));
        snprintf(rfl, sizeof rfl, "%d W", static_cast<int>(getTxReflectedPower() / 10000));
        snprintf(freq, sizeof freq, "%.1f MHz", getOutputRFfrequency() / 1e6);
        snprintf(temp, sizeof temp, "%d C", static_cast<int>(getPowerTableWord(PTW_BOARD_TEMPERATURE)));
        const char* input = "OK";
        // One alarm anywhere in the range is enough. The loop relies on the input alarm ids being
        // consecutive, so an unrelated id placed between these two would be reported as an input
        // fault.
        for (uint32_t id = ALARM_AES_EBU; id <= ALARM_RDS_TMC; id++)
            if (getAlarmState(id))
                input = "ALM";
        const char* mod = getModulatorAlarm() ? "ALM" : getModulatorWarning() ? "WRN" : "OK";
        snprintf(text, sizeof text, kReplySts, label, word, getRfMuteState() ? "ON" : "STBY", fwd, rfl, freq,
                 alarmText(ALARM_INTERLOCK, 0), temp, input, mod, alarmText(ALARM_AMPLI_FAN, ALARM_AMPLI_FAN_WARNING),
                 alarmText(ALARM_GROUP_AMP_PSU, ALARM_GROUP_AMP_WRN));
        break;
    }
    case C_STS2:
        snprintf(text, sizeof text, kReplySts2, label, word, getMeasuredLeftDeviation() / 1000.0,
                 getMeasuredRightDeviation() / 1000.0, getMeasuredAuxDeviation() / 1000.0,
                 getMeasuredPilotDeviation() / 1000.0, getMeasuredMpxDeviation() / 1000.0);
        break;
    case C_STS3: {
        // The measure words are scaled down by 1000 for the text.
        auto m = [](uint32_t i) { return getHpaMeasureWord(i) / 1000.0; };
        if (!ampFamily().smsCabinetMeasures)
            snprintf(text, sizeof text, kReplySts3[2], label, word);
        else if (getPowerClassCode() == 3)
            snprintf(text, sizeof text, kReplySts3[0], label, word, m(0), m(1), m(3), m(4), m(6), m(7), m(8),
                     m(15));
        else if (getPowerClassCode() == 1)
            snprintf(text, sizeof text, kReplySts3[1], label, word, m(0), m(1), m(8), m(15));
        break;
    }
    case C_PWR:
        // The power shown is read back from the setting, so the user sees the value in force and
        // not the one requested.
        if (result >= 0)
            snprintf(text, sizeof text, kReplyPwr[0], label, word,
                     static_cast<int>(getTxNominalPowerLinear() / 10000));
        else if (result == -3)
            snprintf(text, sizeof text, kReplySimple[1], label, word);
        else if (result == -4)
            snprintf(text, sizeof text, kReplyPwr[1], label, word, static_cast<int>(minWatts()),
                     static_cast<int>(maxWatts()));
        else
            snprintf(text, sizeof text, kReplyPwr[2], label, word);
        break;
    case C_GSM: {
        uint8_t op[GSM_MODEM_TEXT + 1] = {}, iccid[GSM_MODEM_TEXT + 1] = {}, imei[GSM_MODEM_TEXT + 1] = {};
        getGsmOperatorName(op);
        getGsmSimId(iccid);
        getGsmModemId(imei);
        char lvl[16];
        snprintf(text, sizeof text, kReplyGsm, label, reinterpret_cast<const char*>(op),
                 levelText(getGsmSignalQuality(), lvl, sizeof lvl), reinterpret_cast<const char*>(iccid),
                 reinterpret_cast<const char*>(imei));
        break;
    }
    case C_ALM1:
        // The count is passed by hand and must not exceed the entries of the list.
        formatList(text, sizeof text, label, word, kAlm1List, 15);
        break;
    case C_ALM2:
        formatList(text, sizeof text, label, word, kAlm2List, 14);
        break;
    default:
        return -1;
    }
    // The reply is cut to what one message holds.
    size_t n = strnlen(text, sizeof sms->text - 1);
    memcpy(sms->text, text, n);
    sms->text[n] = '\0';
    int r = sendWithRetries(sms, kReplyAttempts);
    uint32_t adminPrefix = getPhoneDestPrefix(0), adminNumber = getPhoneDestNr(0);
    // The administrator gets a copy only when supervision is on, slot 0 is filled and the sender
    // is someone else; otherwise the administrator would receive the same reply twice.
    if (getGSMAdminSmsSupervisorEna() == 1 && (sms->prefix != adminPrefix || sms->number != adminNumber) &&
        (adminPrefix != 0 || adminNumber != 0)) {
        DEBUG_PRINT(DBG_GSM, "Send SMS to ADMIN");
        // Working on a copy keeps the sender's number in the caller's record.
        SmsRecord admin = *sms;
        admin.prefix = static_cast<uint16_t>(adminPrefix);
        admin.number = adminNumber;
        // The outcome of the copy is ignored; the return value speaks for the reply to the sender
        // alone.
        sendWithRetries(&admin, kAdminAttempts);
    }
    return r;
}

// Takes one received chunk from filter to reply: header, command word, sender, rights, action,
// answer. It returns the action's result, or -1 when the message is dropped, so -1 alone does not
// tell a dropped message from a failed command.
int GSM_ParseFmCmdMsg()
{
    size_t len = 0;
    const char* buf = GSM_RxBuffer(&len);
    if (!GSM_HasSmsHeader(buf, len))
        return -1;
    int code = -1;
    // The first matching word in table order wins, whatever its position in the message.
    for (int c = 0; c < kCodes; c++)
        if (GSM_FindLineToken(buf, len, kSmsCommandWords[c])) {
            code = c;
            DEBUG_PRINT(DBG_GSM, "Found SMS Command: %s [%d]", kSmsCommandWords[c], c);
            break;
        }
    if (code < 0)
        return -1;
    // The sender and the text are copied out of the receive buffer here; the later steps work on
    // this record and no longer need the buffer.
    SmsRecord sms;
    // A header that does not parse names no sender: the message is dropped.
    if (GSM_ParseSmsHeader(buf, len, &sms) != 0) {
        DEBUG_PRINT(DBG_GSM, "Extract SMS Command: Failed");
        return -1;
    }
    int slot = GSM_FindUserSlot(&sms);
    if (slot >= 0)
        DEBUG_PRINT(DBG_GSM, "Found USER Slot: %d", slot);
    int rights = GSM_CheckUserRights(code, &sms);
    // An unknown sender, like a user who is not the administrator below, gets no SMS back, just a
    // debug line.
    if (rights == -1) {
        DEBUG_PRINT(DBG_GSM, "Phone number [+%d%u] not authorized", sms.prefix, sms.number);
        return -1;
    }
    if (rights == -2) {
        DEBUG_PRINT(DBG_GSM, "Phone number [+%d%u] isn't admin", sms.prefix, sms.number);
        return -1;
    }
    // The action runs before the reply is built, because the reply reports its result and, for
    // PWR, the new setting.
    int result = GSM_ApplyFmCmd(code, &sms);
    GSM_SendFmCmdReply(code, &sms, result);
    return result;
}
