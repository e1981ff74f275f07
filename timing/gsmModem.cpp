// GSM modem driver: the port, the AT exchange, the initialisation, the PIN,
// the query cycle, the answer table, the network time and the two ways of
// sending an SMS. Waits and reads go through the platform clock and the
// device seam, so the driver runs on a virtual clock against any byte source.
#include "timing/gsmModem.h"

#include "base/logs.h"
#include "base/utils.h"
#include "base/timeBase.h"
#include "hw/fpgaWindows.h"
#include "links/serialChannels.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "platform/programs.h"
#include "timing/gsmKeys.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>

namespace {

#include "timing/gen/gsmTables.inc"

// The round times are the longest wait for input in one of the kRounds rounds, not the limit of a
// whole exchange: 100 rounds of 3,000 us give 0.3 s, of 10,000 us 1 s.
constexpr uint32_t kRoundUs = 3000;     // default per-round time-out
constexpr uint32_t kLongRoundUs = 10000; // registration, roaming, queries, SMS prompt
// With 100 rounds this gives a message body up to about 10 s to be confirmed; the 80,000 us below
// give storing, sending and deleting about 8 s per attempt.
constexpr uint32_t kBodyRoundUs = 100000;
constexpr uint32_t kStoreRoundUs = 80000;
constexpr int kRounds = 100;
constexpr uint32_t kTickUs = 500000;
// Counted in ticks of at least 0.5 s, so a reset comes after more than 20 s without input.
// GSM_PollModem sends a query every 20 ticks, so a modem that answers clears the count well before
// that.
constexpr uint8_t kSilentTicks = 40;
// The modem control register: the one word of its FPGA region.
constexpr uint32_t kModemCtrlOffset = 0;
constexpr char kNoService[] = "NO SERVICE";

struct State {
    // Zero and below both mean "no port", which is why the tests in this driver are fd <= 0 and fd
    // > 0.
    int fd = -1;
    // Input read by GSM_GetUartMsg for the parsers. It is kept apart from the answer buffer, so
    // that a command sent while parsing (the PIN codes) does not overwrite the text being parsed.
    // The extra byte keeps a full buffer terminated.
    char rx[GSM_RX_BUFFER + 1] = {};
    size_t rxLen = 0;
    char answer[GSM_RX_BUFFER + 1] = {}; // chunk of the last exchange
    uint8_t started = 0;
    struct timespec tick = {};
    uint8_t silentTicks = 0;
    uint32_t pollCounter = 0;
    int verbose = 0;
};

// The state is built on first use and lives until the program ends, so pointers into it stay valid
// while their contents change. No lock guards the fields: callers have to keep the driver to one
// thread at a time.
State& st()
{
    static State s;
    return s;
}

// Writes 0 to the modem control register; a failed write (the FPGA window
// not mapped) is logged, and the modem is then driven without it.
void modemControlZero()
{
    uint32_t zero = 0;
    int r = fpgaWriteWords(&zero, 1, FpgaWidth::Word32, FpgaRegion::ModemControl, kModemCtrlOffset);
    if (r != 0)
        logErr("GSM modem control write failed [%d]", r);
}

// Writes every byte and drains: true when all went out.
bool writeAll(const char* text, size_t len)
{
    // A serial write may take just part of the text, so the loop goes on from the first unsent
    // byte. An interrupted write is repeated; a write of 0 bytes counts as a failure, as the loop
    // could otherwise spin forever.
    size_t done = 0;
    while (done < len) {
        ssize_t n = ioWrite(st().fd, text + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    // On Linux, TCSBRK with a non-zero argument sends no break: it waits until the output has left
    // the port, as tcdrain does. The time-outs that follow therefore start after the command is on
    // the line.
    ioIoctl(st().fd, TCSBRK, reinterpret_cast<void*>(static_cast<intptr_t>(1)));
    return true;
}

// One ready read of up to 1,024 bytes into a cleared, terminated buffer.
int readChunk(char* buf)
{
    // Clearing one byte more than the read can fill keeps the text terminated, which strstr and
    // strchr on the answer rely on.
    memset(buf, 0, GSM_RX_BUFFER + 1);
    ssize_t n = ioRead(st().fd, buf, GSM_RX_BUFFER);
    if (n < 0)
        return -1;
    if (st().verbose)
        printf(" read %d bytes == %s\n", static_cast<int>(n), buf);
    return static_cast<int>(n);
}

// The PIN or PUK text of two configured words: up to eight characters, four
// a word with the first in the most significant byte, up to the first zero.
void codeText(uint32_t first, uint32_t second, char* out)
{
    // Example: the words 0x31323334 and 0 give "1234"; 0x31323334 and 0x35363738 give "12345678".
    // The caller's buffer needs 9 bytes for the longest text.
    uint32_t words[2] = {first, second};
    int k = 0;
    for (uint32_t w : words)
        for (int b = 3; b >= 0; b--) {
            char c = static_cast<char>((w >> (8 * b)) & 0xff);
            if (c == 0)
                goto done;
            out[k++] = c;
        }
done:
    out[k] = 0;
}

// An empty text is refused too, so a code that is not configured is not sent. Accepting digits
// alone also keeps quotes, commas and line ends out of the AT command built from the code.
bool allDigits(const char* s)
{
    if (!*s)
        return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// A field of the last answer, 24 characters at most.
void answerField(int n, int len, char* out, size_t size)
{
    // A failed read gives a length of 0 or less, which becomes 0 here: the field is then empty and
    // atoi makes 0 of it.
    GSM_GetAnswerField(n, st().answer, len > 0 ? static_cast<size_t>(len) : 0, out, size);
}

// A field of the modem's answer as a log line may show it: no control
// character of the peer's reaches the log (the text is kept per thread).
const char* shown(const char* field)
{
    thread_local char text[GSM_MODEM_TEXT + 1];
    return peerTextForLog(field, strlen(field), text, sizeof text);
}

// A modem text field: at most 23 characters and a terminator.
void copyText(uint8_t (&text)[GSM_MODEM_TEXT], const char* value)
{
    size_t n = strnlen(value, GSM_MODEM_TEXT - 1);
    memcpy(text, value, n);
    text[n] = 0;
}

// An empty name means the modem reported no operator: the name becomes the NO SERVICE text and the
// registered flag 0. storeLevel later compares against that same text, so both must use
// kNoService.
void storeOperator(const char* name)
{
    uint8_t text[GSM_MODEM_TEXT] = {};
    if (name[0] == 0) {
        memcpy(text, kNoService, sizeof kNoService - 1);
        setGsmOperatorName(text);
        setGsmRegistered(0);
    } else {
        copyText(text, name);
        setGsmOperatorName(text);
        setGsmRegistered(1);
    }
}

bool operatorIsNoService()
{
    uint8_t name[GSM_MODEM_TEXT];
    getGsmOperatorName(name);
    return strncmp(reinterpret_cast<const char*>(name), kNoService, sizeof name) == 0;
}

// Depends on the operator name stored before it: without service the level is 99, the AT+CSQ value
// for "not known or not detectable", whatever the field says. Otherwise the low byte of the number
// is kept.
void storeLevel(const char* field)
{
    setGsmSignalLevel(operatorIsNoService() ? 99u : static_cast<uint32_t>(atoi(field)) & 0xff);
}

// The setter gets a zero-filled array of the full GSM_MODEM_TEXT size, so no bytes of an earlier,
// longer text remain behind the new one.
void storeText(void (*setter)(const uint8_t*), const char* value)
{
    uint8_t text[GSM_MODEM_TEXT] = {};
    copyText(text, value);
    setter(text);
}

// Sends the PIN, or the PUK and the PIN, exactly as configured.
int sendPinCodes(bool withPuk)
{
    char pin[9], puk[9], cmd[48];
    codeText(getGSMPin(0), getGSMPin(1), pin);
    codeText(getGSMPuk(0), getGSMPuk(1), puk);
    if (withPuk) {
        snprintf(cmd, sizeof cmd, "AT+CPIN=%s,%s\r\n", puk, pin);
        // The digit checks stand before the send and || stops at the first failure, so a malformed
        // code leaves the modem untouched and returns -1.
        if (!allDigits(pin) || !allDigits(puk) || GSM_SendATCmd(cmd, kRoundUs) != 1) {
            DEBUG_PRINT(DBG_GSM, "PUK+PIN insert failed! [LINE %d]", __LINE__);
            return -1;
        }
        return 0;
    }
    snprintf(cmd, sizeof cmd, "AT+CPIN=%s\r\n", pin);
    if (!allDigits(pin) || GSM_SendATCmd(cmd, kRoundUs) != 1) {
        DEBUG_PRINT(DBG_GSM, "PIN insert failed! [LINE %d]", __LINE__);
        return -1;
    }
    return 0;
}

// Writes a command and reads its answer into the exchange buffer.
int query(const char* cmd, uint32_t roundUs)
{
    // A failed write returns 0, the same as no answer. The answer buffer then still holds the text
    // of an earlier exchange, so callers must go by the returned length.
    if (!GSM_WriteRaw(cmd))
        return 0;
    return GSM_ReadAnswer(st().answer, roundUs);
}

// Several attempts of one exchange.
bool tries(const char* cmd, uint32_t roundUs, int attempts)
{
    for (int i = 0; i < attempts; i++)
        if (GSM_SendATCmd(cmd, roundUs) == 1)
            return true;
    return false;
}

// The storage index of a +CMGW answer, 1 when it has none.
int storageIndex(const char* text)
{
    // Example: "+CMGW: 7" gives 7. A missing number, 0, a negative one or one from 100000 up gives
    // 1.
    const char* p = strstr(text, "+CMGW:");
    if (!p)
        return 1;
    p += 6;
    while (*p == ' ')
        p++;
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    return end != p && v > 0 && v < 100000 ? static_cast<int>(v) : 1;
}

} // namespace

// Puts every field back to its initial value, fd included. The port itself is not closed here, so
// a test that opened one has to close it first.
void gsmModemResetForTest()
{
    st() = State{};
}

int GSM_Open()
{
    // This assignment is what connects the driver to the port: GSM_OpenUart alone returns a
    // descriptor without storing it. On failure fd becomes -1 and the later writes return 0.
    st().fd = GSM_OpenUart();
    return st().fd;
}

int GSM_OpenUart()
{
    // 57600 8N1, no flow control, reads of 100 bytes or one quiet second.
    int fd = SC_open_uart("/dev/ttyMAX0", 0, 0, 0, 6, 4, 1, 1, 1, 0, ScReadTiming{100, 100});
    if (fd <= 0) {
        logErr("Cannot open GSM serial channel");
        return -1;
    }
    modemControlZero();
    clockSleepUs(500);
    setGsmModemOpen(1);
    return fd;
}

int GSM_GetFd()
{
    return st().fd;
}

void GSM_SetVerbose(int on)
{
    st().verbose = on;
}

int GSM_WriteRaw(const char* text)
{
    if (st().fd <= 0 || !text)
        return 0;
    return writeAll(text, strlen(text)) ? 1 : 0;
}

// Sends a command and waits for its verdict: 1 for a chunk with OK or READY, 0 for ERROR, a failed
// write or no verdict within the rounds. READY counts because "+CPIN: READY" is a good answer too.
// The deciding chunk stays in the answer buffer, where storageIndex reads it.
int GSM_SendATCmd(const char* cmd, uint32_t timeoutUs)
{
    if (!GSM_WriteRaw(cmd))
        return 0;
    clockSleepUs(100000);
    for (int round = 0; round < kRounds; round++) {
        // A quiet or failed wait uses up a round instead of ending the exchange, so a slow modem
        // gets the whole time. Chunks without a verdict, such as the echo, use up a round as well.
        if (ioWaitInput(st().fd, timeoutUs) <= 0)
            continue;
        int n = readChunk(st().answer);
        if (n <= 0)
            continue;
        size_t len = static_cast<size_t>(n);
        if (GSM_FindString(st().answer, len, "OK") || GSM_FindString(st().answer, len, "READY"))
            return 1;
        if (GSM_FindString(st().answer, len, "ERROR"))
            return 0;
    }
    return 0;
}

// Runs through its rounds without stopping at the first data, so it also collects what comes late.
// Each read overwrites buf: what remains is the last chunk, not the joined answer, and the result
// is its length, 0 if nothing came.
int GSM_ReadAnswer(char* buf, uint32_t timeoutUs)
{
    int last = 0;
    for (int round = 0; round < kRounds; round++) {
        if (st().fd <= 0 || ioWaitInput(st().fd, timeoutUs) <= 0)
            continue;
        int n = readChunk(buf);
        if (n > 0)
            last = n;
    }
    return last;
}

// Copies the text after the n-th ',' or ':' up to the next comma, line end or the end of the text,
// without its quotes. Example: for +COPS: 0,0,"NET",7 field 3 is NET. A missing field leaves out
// empty; the result is 0 either way, so callers look at out.
int GSM_GetAnswerField(int n, const char* text, size_t len, char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    memset(out, 0, outSize);
    if (!text)
        return 0;
    size_t i = 0;
    for (int seen = 0; seen < n; i++) {
        if (i >= len || text[i] == 0)
            return 0;
        if (text[i] == ',' || text[i] == ':')
            seen++;
    }
    size_t k = 0;
    // A colon separates fields while counting but does not end a copied one. That keeps a time
    // whole: in +CCLK: "24/05/06,14:30:05+04" field 2 is 14:30:05+04.
    for (; i < len && text[i] && text[i] != ',' && text[i] != '\r' && text[i] != '\n'; i++) {
        if (text[i] == '"')
            continue;
        // A field too long for out is cut, with the last byte left as the terminator from the
        // memset.
        if (k + 1 < outSize)
            out[k++] = text[i];
    }
    return 0;
}

// Takes a length because received bytes may contain zeros, at which strstr would stop. An empty
// pattern matches at once.
int GSM_FindString(const char* text, size_t len, const char* pattern)
{
    size_t plen = strlen(pattern);
    if (plen == 0)
        return 1;
    size_t j = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] == pattern[j]) {
            if (++j == plen)
                return 1;
        } else {
            j = 0;
        }
    }
    return 0;
}

// Asks the modem which code it wants and sends that. The result is -1 when a needed code is
// malformed or refused, and 0 when neither is asked for, which includes no answer at all.
int GSM_ManageSimPin()
{
    int n = query("AT+CPIN?\r\n", kRoundUs);
    char field[25];
    answerField(1, n, field, sizeof field);
    if (strstr(field, "SIM PIN"))
        return sendPinCodes(false);
    if (strstr(field, "SIM PUK"))
        return sendPinCodes(true);
    return 0;
}

// Brings the modem to the state the rest of the driver relies on. A failed step is logged and the
// next one still runs, so the result is 0 in every case. The exchanges block, and they consume
// input that GSM_ThreadStep would otherwise read.
int GSM_InitModemUBlox()
{
    modemControlZero();
    clockSleepUs(500);
    logInfo("Init GSM Modem");
    if (GSM_SendATCmd("AT\r\n", kRoundUs) != 1) {
        DEBUG_PRINT(DBG_GSM, "AT Init failed! [LINE %d]", __LINE__);
        // Ends an SMS prompt the modem may still be waiting in.
        GSM_WriteRaw("\x1b\r\n");
    }
    DEBUG_PRINT(DBG_GSM, "HW FLOW: %s", "DISABLED");
    // Flow control, speed and character format are set to match how GSM_OpenUart opened the port;
    // a change to one side needs the same change to the other.
    if (GSM_SendATCmd("AT&K0\r\n", kRoundUs) != 1)
        DEBUG_PRINT(DBG_GSM, "AT&K failed! [LINE %d]", __LINE__);
    if (GSM_SendATCmd("AT+IPR=57600\r\n", kRoundUs) != 1)
        DEBUG_PRINT(DBG_GSM, "AT+IPR failed! [LINE %d]", __LINE__);
    if (GSM_SendATCmd("AT+ICF=3,0\r\n", kRoundUs) != 1)
        DEBUG_PRINT(DBG_GSM, "AT+ICF failed! [LINE %d]", __LINE__);
    // Leaves the network first. The PIN and the automatic time zone update are then in place
    // before AT+COPS=0 starts automatic registration again.
    if (GSM_SendATCmd("AT+COPS=2\r\n", kLongRoundUs) != 1)
        DEBUG_PRINT(DBG_GSM, "AT+COPS failed! [LINE %d]", __LINE__);
    if (getGSMPinEna() == 1) {
        GSM_ManageSimPin();
        setGsmPinCheckRequest(0);
    }
    if (GSM_SendATCmd("AT+CTZU=1\r\n", kRoundUs) != 1)
        DEBUG_PRINT(DBG_GSM, "AT+CTZU failed! [LINE %d]", __LINE__);
    if (GSM_SendATCmd("AT+COPS=0\r\n", kLongRoundUs) != 1)
        DEBUG_PRINT(DBG_GSM, "AT+COPS failed! [LINE %d]", __LINE__);

    char field[GSM_MODEM_TEXT + 1];
    int n = query("AT+UDCONF=20\r\n", kLongRoundUs);
    // The answer has the form "+UDCONF: 20,1", so field 2 is the present setting. The new one is
    // sent just when it differs; without an answer the present setting reads as 0.
    answerField(2, n, field, sizeof field);
    uint32_t current = static_cast<uint32_t>(atoi(field));
    DEBUG_PRINT(DBG_GSM, "Roaming Curr Cfg: %s", current ? "ON" : "OFF");
    uint32_t wanted = getGSMRoamingEna();
    if (wanted != current) {
        char cmd[32];
        snprintf(cmd, sizeof cmd, "AT+UDCONF=20,%u\r\n", wanted);
        if (GSM_SendATCmd(cmd, kLongRoundUs) == 1)
            DEBUG_PRINT(DBG_GSM, "Roaming New Cfg: %s", wanted ? "ON" : "OFF");
        else
            DEBUG_PRINT(DBG_GSM, "Roaming New Cfg: %s", "FAILED");
    }

    n = query("AT+COPS?\r\n", kLongRoundUs);
    answerField(3, n, field, sizeof field);
    storeText(setGsmOperatorName, field);
    setGsmRegistered(1);
    DEBUG_PRINT(DBG_GSM, "Operator Name: %s", shown(field));

    n = query("AT+CSQ\r\n", kLongRoundUs);
    answerField(1, n, field, sizeof field);
    setGsmSignalLevel(static_cast<uint32_t>(atoi(field)) & 0xff);
    DEBUG_PRINT(DBG_GSM, "Signal Strength: %d", atoi(field));

    // Text mode is what lets GSM_SendSms and GSM_SendMultipleSms give a quoted number and plain
    // text. The notify setting below has new messages passed straight to the port, where they
    // arrive as received text.
    DEBUG_PRINT(DBG_GSM, "Set format SMS [ASCII]: %s",
                GSM_SendATCmd("AT+CMGF=1\r\n", kLongRoundUs) == 1 ? "OK" : "FAIL");
    DEBUG_PRINT(DBG_GSM, "Set SMS in-modem notify: %s",
                GSM_SendATCmd("AT+CNMI=1,2,0,0,0\r\n", kLongRoundUs) == 1 ? "OK" : "FAIL");

    n = query("AT+CCID\r\n", kLongRoundUs);
    answerField(1, n, field, sizeof field);
    storeText(setGsmIccid, field);
    DEBUG_PRINT(DBG_GSM, "SIM ICCID: %s", shown(field));

    n = query("AT+CGSN\r\n", kLongRoundUs);
    // The IMEI follows the echoed command; an answer without the echo and
    // fifteen digits after it stores nothing.
    bool imeiOk = n >= 25 && memcmp(st().answer, "AT+CGSN", 7) == 0;
    // The echo "AT+CGSN" with the CR sent and the CR LF before the answer takes 10 characters, so
    // the 15 digits are at positions 10 to 24 and the answer needs at least 25 bytes.
    for (int i = 10; imeiOk && i < 25; i++)
        imeiOk = st().answer[i] >= '0' && st().answer[i] <= '9';
    if (imeiOk) {
        char imei[16] = {};
        memcpy(imei, st().answer + 10, 15);
        storeText(setGsmImei, imei);
        DEBUG_PRINT(DBG_GSM, "IMEI: %s", imei);
    }
    return 0;
}

// Initialises the modem again over the port that is already open. The silent count is left alone:
// it goes back to 0 when GSM_ThreadStep receives something.
int GSM_ResetModem()
{
    logInfo("Gsm Modem Hangs! Reset");
    modemControlZero();
    clockSleepUs(5000);
    if (st().fd > 0)
        GSM_InitModemUBlox();
    return 0;
}

// Writes queries without waiting for answers; these come in through GSM_ThreadStep and are stored
// by GSM_ParseATCmds. Called once a tick, it asks for the operator at count 20, the signal at 40
// and the time at 60, then starts over: one query about every 10 s, a cycle of about 30 s.
int GSM_PollModem()
{
    if (getGsmPinChanged()) {
        GSM_WriteRaw("AT+CPIN?\r\n");
        setGsmPinCheckRequest(0);
    }
    st().pollCounter++;
    if (st().pollCounter == 20) {
        GSM_WriteRaw("AT+COPS?\r\n");
    } else if (st().pollCounter == 40) {
        GSM_WriteRaw("AT+CSQ\r\n");
    } else if (st().pollCounter > 59) {
        GSM_WriteRaw("AT+CCLK?\r\n");
        st().pollCounter = 0;
    }
    return 0;
}

// The blocking counterpart of the query cycle: it reads the answers itself, so they do not pass
// through GSM_ParseATCmds. Each of its two queries can take about 0.3 s.
int GSM_GetNetMeasure()
{
    char field[GSM_MODEM_TEXT + 1];
    int n = query("AT+COPS?\r\n", kRoundUs);
    answerField(3, n, field, sizeof field);
    storeText(setGsmOperatorName, field);
    setGsmRegistered(1);
    DEBUG_PRINT(DBG_GSM, "Operator Name: %s", shown(field));
    n = query("AT+CSQ\r\n", kRoundUs);
    answerField(1, n, field, sizeof field);
    setGsmSignalLevel(static_cast<uint32_t>(atoi(field)) & 0xff);
    DEBUG_PRINT(DBG_GSM, "Signal Strength: %d", atoi(field));
    return 0;
}

// Finds the first table row whose text occurs in the received bytes, acts on it and returns 1,
// also for rows without an action; 0 means no row matched. The case numbers are positions in
// kGsmAnswerRows, so a change to the order of that table must be made here too.
int GSM_ParseATCmds()
{
    const char* buf = st().rx;
    size_t len = st().rxLen;
    char field[GSM_MODEM_TEXT + 1];
    for (int row = 0; row < static_cast<int>(sizeof kGsmAnswerRows / sizeof kGsmAnswerRows[0]); row++) {
        if (!GSM_FindString(buf, len, kGsmAnswerRows[row]))
            continue;
        switch (row) {
        case 0:
            // "+COPS: 0" without an operator has no field 3; the empty field then makes
            // storeOperator record NO SERVICE.
            GSM_GetAnswerField(3, buf, len, field, sizeof field);
            storeOperator(field);
            break;
        case 1:
            GSM_GetAnswerField(1, buf, len, field, sizeof field);
            storeLevel(field);
            break;
        case 2:
            GSM_GetAnswerField(1, buf, len, field, sizeof field);
            if (strstr(field, "SIM PIN"))
                sendPinCodes(false);
            else if (strstr(field, "SIM PUK"))
                sendPinCodes(true);
            break;
        case 13: {
            char date[GSM_MODEM_TEXT + 1], time[GSM_MODEM_TEXT + 1];
            GSM_GetAnswerField(1, buf, len, date, sizeof date);
            GSM_GetAnswerField(2, buf, len, time, sizeof time);
            char joined[2 * GSM_MODEM_TEXT + 2];
            // The comma inside the quoted time splits it into two fields, so they are joined again
            // into the form GSM_ParseNetTime reads.
            snprintf(joined, sizeof joined, "%s,%s", date, time);
            storeText(setGsmNetTime, joined);
            break;
        }
        default:
            break;
        }
        return 1;
    }
    return 0;
}

int GSM_ParseNetTime(const char* text, time_t* out)
{
    // "yy/MM/dd,hh:mm:ss+zz" as local time; the zone suffix is not used.
    int yy, mo, dd, hh, mi, ss;
    // The leading blank in the format skips the space that follows "+CCLK:". The sign check on the
    // numbers is needed because %2d also accepts "-1". Second 60 is allowed as a leap second.
    if (sscanf(text, " %2d/%2d/%2d,%2d:%2d:%2d", &yy, &mo, &dd, &hh, &mi, &ss) != 6 || yy < 0 || mo < 1 ||
        mo > 12 || dd < 1 || dd > 31 || hh < 0 || hh > 23 || mi < 0 || mi > 59 || ss < 0 || ss > 60)
        return -1;
    struct tm t = {};
    // tm_year counts from 1900 and tm_mon from 0: "24/05/06" becomes 124, 4 and 6. The -1 in
    // tm_isdst leaves it to the conversion to find out whether summer time applies.
    t.tm_year = 100 + yy;
    t.tm_mon = mo - 1;
    t.tm_mday = dd;
    t.tm_hour = hh;
    t.tm_min = mi;
    t.tm_sec = ss;
    t.tm_isdst = -1;
    time_t v = mktimeLocal(&t);
    if (v == static_cast<time_t>(-1))
        return -1;
    *out = v;
    return 0;
}

// Uses a stored network time once and then clears it, so the clock is compared again only after a
// new time answer. The result is that of setting the clock, and 0 when nothing had to be set.
int GSM_TimeSync()
{
    uint8_t raw[GSM_MODEM_TEXT + 1] = {};
    getGsmNetTime(raw);
    if (raw[0] == 0)
        return 0;
    int result = 0;
    time_t net = 0;
    // A text that does not parse sets no clock.
    if (GSM_ParseNetTime(reinterpret_cast<const char*>(raw), &net) == 0) {
        time_t now = clockWallSeconds();
        DEBUG_PRINT(DBG_GSM, "CurrTimeLinux %lu", static_cast<unsigned long>(now));
        // Both differences are tested because the clock may be ahead or behind. Exactly 30 s off
        // is still left alone; 31 s sets the clock.
        if (net - now > 30 || now - net > 30) {
            DEBUG_PRINT(DBG_GSM, "GSM SyncTime");
            result = clockSetWall(net);
            if (result != 0)
                logErr("Error on set new time");
            // Copies the system time to the hardware clock, so that the correction outlasts a
            // restart.
            runShellLine("hwclock --systohc");
        }
    }
    uint8_t zero[GSM_MODEM_TEXT] = {};
    setGsmNetTime(zero);
    return result;
}

int GSM_GetUartMsg(int fd)
{
    memset(st().rx, 0, sizeof st().rx);
    // Cleared before the read, so after a failed or over-long read the parsers find an empty
    // buffer instead of the previous message.
    st().rxLen = 0;
    int n = SC_recv_msg(fd, reinterpret_cast<uint8_t*>(st().rx), static_cast<int>(GSM_RX_BUFFER), 1);
    if (n <= 0) {
        DEBUG_PRINT(DBG_GSM, "GSM_GetCmdMsg() -- SC_recv_msg() error");
        return 0;
    }
    if (n > static_cast<int>(GSM_RX_BUFFER))
        return 0;
    st().rxLen = static_cast<size_t>(n);
    if (debugGate(DBG_GSM))
        for (int i = 0; i < n; i++)
            DEBUG_PRINT(DBG_GSM, "%s: raw_buf[%i]=0x%X [%c]", __func__, i, static_cast<uint8_t>(st().rx[i]),
                        st().rx[i]);
    return n;
}

// Both parsers run on the same received bytes, whether or not the first one found an answer. The
// length argument is not used, as the length is kept in the state.
void GSM_ParseRxText(int)
{
    GSM_ParseATCmds();
    GSM_ParseFmCmdMsg();
}

// Returns the live buffer, not a copy: the next GSM_GetUartMsg or GSM_SetRxBuffer overwrites it.
const char* GSM_RxBuffer(size_t* len)
{
    if (len)
        *len = st().rxLen;
    return st().rx;
}

void GSM_SetRxBuffer(const char* bytes, size_t len)
{
    memset(st().rx, 0, sizeof st().rx);
    if (len > GSM_RX_BUFFER)
        len = GSM_RX_BUFFER;
    if (bytes && len)
        memcpy(st().rx, bytes, len);
    st().rxLen = len;
}

// Sends one message directly: the number, the modem's '>' prompt, then the text. The error numbers
// reach just the log: 1 for a failed write or no answer, 2 for an answer without a prompt, 3 for a
// text not confirmed. The caller gets 0 or -1.
int GSM_SendSms(SmsRecord* sms)
{
    char cmd[48];
    snprintf(cmd, sizeof cmd, "AT+CMGS=\"+%d%u\"\r\n", sms->prefix, sms->number);
    int err = 0;
    if (!GSM_WriteRaw(cmd)) {
        DEBUG_PRINT(DBG_GSM, "Send SMS to +%d%u: %s", sms->prefix, sms->number, "FAIL");
        err = 1;
    } else if (GSM_ReadAnswer(st().answer, kLongRoundUs) <= 0) {
        err = 1;
    } else if (strchr(st().answer, '>')) {
        // Room for GSM_SMS_TEXT characters, the Ctrl-Z (0x1a) that ends the entry, and the
        // terminator. A longer text would push out the Ctrl-Z and leave the modem waiting in its
        // prompt.
        char body[GSM_SMS_TEXT + 2];
        snprintf(body, sizeof body, "%s\x1a", sms->text);
        if (GSM_SendATCmd(body, kBodyRoundUs) == 1) {
            DEBUG_PRINT(DBG_GSM, "Send SMS: %s", "OK");
        } else {
            err = 3;
            DEBUG_PRINT(DBG_GSM, "Send SMS to +%d%u: %s", sms->prefix, sms->number, "FAIL");
        }
    } else {
        err = 2;
    }
    if (err) {
        DEBUG_PRINT(DBG_GSM, "Send SMS: Fail [errcode=%d]", err);
        return -1;
    }
    return 0;
}

// Stores the text once in the modem, sends it from there to each flagged slot with a number, then
// deletes it. Returns the number of slots sent, -1 if storing failed, -2 if a slot failed three
// times, or -3 if deleting failed, which replaces -2. With three slots and one failure the result
// is -2, although two messages went out.
int GSM_SendMultipleSms(SmsRecord* sms, const uint8_t sendFlags[GSM_USER_SLOTS])
{
    char cmd[48];
    int result = 0;
    int sent = 0;
    int index = 1;
    snprintf(cmd, sizeof cmd, "AT+CMGW=\"+%d%u\"\r\n", sms->prefix, sms->number);
    bool stored = false;
    if (GSM_WriteRaw(cmd) && GSM_ReadAnswer(st().answer, kRoundUs) > 0 && strchr(st().answer, '>')) {
        char body[GSM_SMS_TEXT + 2];
        snprintf(body, sizeof body, "%s\x1a", sms->text);
        for (int i = 0; i < 3 && !stored; i++) {
            stored = GSM_SendATCmd(body, kStoreRoundUs) == 1;
            DEBUG_PRINT(DBG_GSM, "Store SMS: %s", stored ? "OK" : "FAIL");
        }
        // The message goes out from where the modem stored it.
        if (stored)
            index = storageIndex(st().answer);
    }
    if (!stored)
        result = -1;
    for (int slot = 0; slot < GSM_USER_SLOTS && stored; slot++) {
        uint16_t prefix = static_cast<uint16_t>(getPhoneDestPrefix(static_cast<uint32_t>(slot)));
        uint32_t number = getPhoneDestNr(static_cast<uint32_t>(slot));
        // Slots without a prefix or number, or not flagged, are skipped and count neither as sent
        // nor as failed.
        if (prefix == 0 || number == 0 || !sendFlags[slot])
            continue;
        snprintf(cmd, sizeof cmd, "AT+CMSS=%d,\"+%d%u\"\r\n", index, prefix, number);
        bool ok = false;
        for (int i = 0; i < 3 && !ok; i++) {
            ok = GSM_SendATCmd(cmd, kStoreRoundUs) == 1;
            if (ok)
                DEBUG_PRINT(DBG_GSM, "Send SMS: OK [Slot %d]", slot);
            else
                DEBUG_PRINT(DBG_GSM, "Send SMS: FAIL [Slot %d]", slot);
        }
        if (ok)
            sent++;
        else
            result = -2;
    }
    if (stored) {
        snprintf(cmd, sizeof cmd, "AT+CMGD=%d\r\n", index);
        bool deleted = tries(cmd, kStoreRoundUs, 3);
        DEBUG_PRINT(DBG_GSM, "Delete SMS: %s", deleted ? "OK" : "FAIL");
        if (!deleted)
            return -3;
    }
    return result < 0 ? result : sent;
}

// One pass of the modem's work, meant to be called over and over. The first pass initialises the
// modem; later ones apply the network time, reset a silent modem, do the tick's work and read
// waiting input without blocking for it.
void GSM_ThreadStep()
{
    State& s = st();
    if (!s.started) {
        if (s.fd > 0)
            GSM_InitModemUBlox();
        s.tick = getMonoTimeNow();
        s.started = 1;
    }
    if (getSystemTimeSource() == 4 && s.fd > 0)
        GSM_TimeSync();
    // Resets repeat on every step while the modem stays silent.
    if (s.silentTicks > kSilentTicks)
        GSM_ResetModem();
    struct timespec now = getMonoTimeNow();
    if (s.fd > 0 && getElapsedUs(&s.tick, &now) >= kTickUs) {
        // The count stops at 255: wrapping to 0 would end the repeated resets while the modem is
        // still silent.
        if (s.silentTicks < UINT8_MAX)
            s.silentTicks++;
        GSM_Scheduler();
        GSM_PollModem();
        GSM_SendSmsDispatcher();
        // Taken after the work, not from the earlier reading, so a long SMS exchange is not
        // followed by a burst of overdue ticks.
        s.tick = getMonoTimeNow();
    }
    if (s.fd > 0 && ioWaitInput(s.fd, 0) > 0) {
        int n = GSM_GetUartMsg(s.fd);
        if (n > 0) {
            GSM_ParseRxText(n);
            s.silentTicks = 0;
        }
    }
}
