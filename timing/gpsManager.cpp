// The GPS receiver manager, its NMEA decoding and the GPS data store.
#include "timing/gpsManager.h"

#include "Config/keys/systemKeys.h"
#include "base/logs.h"
#include "platform/clock.h"
#include "timing/gpsTransport.h"
#include "timing/gpsUbx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t kFixCounterMax = 5;
constexpr uint8_t kFailLogAfter = 10;
constexpr uint8_t kMonVerTriesMax = 19;
constexpr int64_t kTickPeriodUs = 200000;
constexpr int kFieldSize = 32;

// What the manager remembers between calls. GPS_Init clears the store alone; the counters and
// flags after it outlive a new init.
struct State {
    GpsDataStore store = {};
    // GGA sentences with a fix, counted up to kFixCounterMax; one without a fix sets it to 0.
    // While it is 0, RMC sentences are ignored.
    uint16_t fixCounter = 0;
    uint8_t getInfoFailCount = 0;
    uint8_t monVerTries = 0;
    uint8_t getInfoPhase = 0;
    uint8_t prevInitFailed = 0;
    // 0 when nothing is due; otherwise it counts the GPS_LockDate calls since the receiver
    // recovered.
    uint8_t reconfigurePending = 0;
    uint8_t readingEnabled = 1;
    uint8_t firstTick = 1;
    uint8_t tickStarted = 0;
    struct timespec tickStamp = {};
    uint8_t msg[kGpsMsgBufferSize];
    // One byte longer than the message buffer, so that a sentence filling the whole buffer still
    // has room for its terminator.
    char work[kGpsMsgBufferSize + 1];
};

State& st()
{
    static State s;
    return s;
}

#define GPS_DEBUG(...) DEBUG_PRINT(DBG_GPS, __VA_ARGS__)

void trace(const char* func, const char* step, int a, int b, int c)
{
    printf("    [GPS]|DBG| %s() : %s - a=%d - b=%d - c=%d \n", func, step, a, b, c);
}

void traceText(const char* text)
{
    printf("    [GPS]|DBG| %s \n", text);
}

int64_t elapsedUs(const struct timespec& from)
{
    struct timespec now = {};
    clockGetTime(CLOCK_MONOTONIC_RAW, &now);
    // The nanosecond part may be negative and corrects the seconds: from 1.9 s to 2.1 s is 1000000
    // - 800000 = 200000.
    return (static_cast<int64_t>(now.tv_sec) - from.tv_sec) * 1000000 + (now.tv_nsec - from.tv_nsec) / 1000;
}

} // namespace

GpsDataStore* gpsDataStore()
{
    return &st().store;
}

// Returns 1 for success, unlike GPS_Init and GPS_Configure, where 0 is success.
int GPS_Detect()
{
    traceText("GPS Detection ...");
    int ok = GPS_Init() == 0;
    traceText(ok ? "GPS Detection ... OK \n" : "GPS Detection ... FAIL \n");
    return ok;
}

int GPS_Init()
{
    GpsDataStore& d = st().store;
    traceText("GPS Init ... ");
    // Also puts GpsGeneration back to 0, the unknown generation that makes GPS_LockDate ask for
    // the version.
    memset(&d, 0, sizeof d);
    // Failed until proven otherwise: the flag is cleared only once GPS_Configure has returned 0.
    // GPS_LockDate acts on its changes.
    d.initFailed = 1;
    int r = GPS_Configure();
    if (r != 0) {
        GPS_ReqUbxMonVer();
        traceText("GPS Init ... FAIL \n");
    } else {
        d.detected = 1;
        d.initFailed = 0;
        traceText("GPS Init ... OK \n");
    }
    return r;
}

namespace {

// A generation-80 step: up to 3 attempts while negative, each followed by a
// pause and each failure by an INFO line.
template <typename Step>
int32_t stepWithRetry(const char* failFmt, Step step)
{
    int32_t r = -1;
    for (int attempt = 0; attempt < 3; attempt++) {
        r = step();
        clockSleepUs(100);
        if (r >= 0)
            break;
        bookLog(LVL_INFO, failFmt, attempt);
    }
    return r;
}

} // namespace

int GPS_Configure()
{
    traceText("GPS Config ...       ");
    GPS_ConfigureWithRetry(GPS_ConfigureDdcPort, "DDC Port");
    int32_t r = 0;
    if (st().store.GpsGeneration == 80) {
        GPS_ConfigureWithRetry(GPS_ConfigureGnssSystem, "GNSS system");
        r = stepWithRetry("GPS: Configure GNSS system fail! [retry %d]",
                          [] { return GPS_ConfigureGnssSingleId(6, 0, 8, 14, 1); });
        r = stepWithRetry("GPS: Send Ubx reset fail! [retry %d]", [] { return GPS_SendUbxReset(1); });
        r = stepWithRetry("GPS: Configure TP5 fail! [retry %d]", [] { return GPS_ConfigureTp5(1); });
        r = stepWithRetry("GPS: Configure Navigation fail! [retry %d]", [] { return GPS_ConfigureNavSet(); });
        // GPS_Init takes a non-zero result as a failure, so a positive one from the last step is
        // turned into 0.
        if (r > 0)
            r = 0;
    }
    // The sentences with rate 0 are those GPS_ParseNmeaMsg has no branch for. The outcome of
    // setting a rate does not enter the return value.
    static const struct {
        const char* name;
        uint8_t rate;
    } kRates[] = {{"TIMEGPS", 8}, {"RMC", 2}, {"GGA", 1}, {"GSV", 8},
                  {"DTM", 0},     {"GSA", 0}, {"VTG", 0}, {"GLL", 0}};
    for (const auto& m : kRates)
        GPS_ConfigureMsgRateWithRetry(m.name, m.rate);
    traceText(r == 0 ? "GPS Config ... OK    " : "GPS Config ... FAIL  ");
    return r;
}

// Limits GPS_LockDate to one run per 200 ms or more. The period is timed from the call after a
// run, not from the run itself: called every 50 ms, it runs at 0, takes its stamp at 50 and runs
// again at 250.
void GPS_Tick()
{
    State& s = st();
    if (!s.tickStarted) {
        clockGetTime(CLOCK_MONOTONIC_RAW, &s.tickStamp);
        s.tickStarted = 1;
    }
    if (!s.firstTick && elapsedUs(s.tickStamp) < kTickPeriodUs)
        return;
    // GPS_Init sets detected on success, so a receiver that failed its init is not polled from
    // here.
    if (s.store.detected)
        GPS_LockDate();
    s.tickStarted = 0;
    s.firstTick = 0;
}

// One step of the manager: find out the generation, read the stream, then follow the changes of
// initFailed. The two edge cases return early, so a reconfiguration is not counted on in the call
// that sees an edge.
void GPS_LockDate()
{
    State& s = st();
    GpsDataStore& d = s.store;
    if (s.readingEnabled) {
        if (d.GpsGeneration == 0) {
            GPS_ReqUbxMonVer();
            // The twentieth request without a known generation settles on 60, at least about 4 s
            // at the 200 ms tick. A generation other than 0 ends the requests, and the log shows
            // 60 as model 6.0.
            if (++s.monVerTries > kMonVerTriesMax) {
                d.GpsGeneration = 60;
                d.swMajor = 0;
                d.swMinor = 1;
                traceText("Set HW ver Gen = 60    (old GPS module) ");
                logInfo("GPS: Detected Model %u.%u [Sw ver %u.%u]", d.GpsGeneration / 10u, d.GpsGeneration % 10u,
                        d.swMajor, d.swMinor);
            }
        }
        // Reads on every second call, so about every 400 ms.
        if (++s.getInfoPhase > 1) {
            GPS_GetInfo();
            s.getInfoPhase = 0;
        }
    }
    // The receiver has recovered: initFailed went from 1 to 0. This arms the reconfiguration but
    // leaves it to a later call.
    if (s.prevInitFailed == 1 && d.initFailed == 0) {
        s.reconfigurePending = 1;
        s.prevInitFailed = d.initFailed;
        return;
    }
    // The opposite edge, a receiver that has just failed, stops both the version requests and the
    // reading.
    if (s.prevInitFailed == 0 && d.initFailed == 1) {
        s.readingEnabled = 0;
        s.prevInitFailed = d.initFailed;
        return;
    }
    // Armed at 1, the count is 2 on the next call and 3 on the one after, which configures. The
    // left operand keeps an unarmed 0 from counting.
    if (s.reconfigurePending && ++s.reconfigurePending > 2) {
        GPS_DEBUG("Reconfigure GPS\n");
        GPS_Configure();
        s.reconfigurePending = 0;
        s.readingEnabled = 0;
    }
    s.prevInitFailed = d.initFailed;
}

int GPS_GetInfo()
{
    State& s = st();
    memset(s.msg, 0, sizeof s.msg);
    traceText("-------------------------------");
    trace(__func__, "Read Msg (try n.=a) ...       ", s.getInfoFailCount, 0, 0);
    uint16_t length = 0;
    // A result of 0 means no message was waiting. GPS_AnalyzeNmeaMsg then gets length 0 and
    // returns 0, so a quiet receiver counts as a success and clears the failure count.
    int r = GPS_GetNmeaMsg(s.msg, &length);
    if (r < 0) {
        // Read and analysis failures share this count; the eleventh in a row logs a line and
        // starts the count again.
        if (++s.getInfoFailCount > kFailLogAfter) {
            GPS_DEBUG("GPS: Error on GetNmeaMsg\n");
            s.getInfoFailCount = 0;
        }
        trace(__func__, "Read Msg (try n.=a) ...  FAIL ", s.getInfoFailCount, r, 0);
        return r;
    }
    r = GPS_AnalyzeNmeaMsg(s.msg, r);
    if (r < 0) {
        if (++s.getInfoFailCount > kFailLogAfter) {
            GPS_DEBUG("GPS: Error on AnalyzeNmeaMsg\n");
            s.getInfoFailCount = 0;
        }
        trace(__func__, "Analyze Msg (try n.=a) ...  FAIL ", s.getInfoFailCount, r, 0);
    } else {
        s.getInfoFailCount = 0;
        trace(__func__, "Analyze Msg (try n.=a) ...  OK   ", s.getInfoFailCount, r, 0);
    }
    return r;
}

// Reads the receiver's byte count, then that many bytes of its stream. buffer must hold
// kGpsMsgBufferSize bytes; *length is left untouched when there is no message or the count cannot
// be used.
int GPS_GetNmeaMsg(uint8_t* buffer, uint16_t* length)
{
    uint8_t count[2] = {};
    int r = GPS_ReadBytes(count, kGpsRegCount, 2);
    if (r < 0)
        return r;
    // 0xFD holds the high-order byte, 0xFE the low-order one.
    int16_t n = static_cast<int16_t>(count[0] << 8 | count[1]);
    if (n == 0) {
        trace(__func__, "Get Msg  (len=0) ... NoMsg", 0, 0, 0);
        return 0;
    }
    // The count is signed: bytes 0x01 0x2C make 300, while 0xFF 0xFF make -1 and are refused. The
    // upper limit keeps the read below within the caller's buffer.
    if (n < 0 || n > kGpsMsgBufferSize) {
        GPS_DEBUG("GPS Info not available! MsgLength %d\n", n);
        printf("    [GPS]|ERR| %s() : %s - err=%d \n", __func__, "Get Msg  (err=0) ... FAIL ", -5);
        return -5;
    }
    *length = static_cast<uint16_t>(n);
    return GPS_ReadBytes(buffer, kGpsRegStream, static_cast<uint16_t>(n));
}

// Walks a chunk that may mix NMEA sentences, UBX frames and stray bytes, and hands on each message
// it recognises. length must not exceed kGpsMsgBufferSize, the room in work. The return is the
// last NMEA sentence's result, 0 without one; failed UBX frames do not change it.
int GPS_AnalyzeNmeaMsg(const uint8_t* buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    State& s = st();
    char* work = s.work;
    memset(work, 0, sizeof s.work);
    int result = 0, sentenceLength = 0, ubxFails = 0;
    int i = 0;
    while (i < length) {
        if (buffer[i] == '$') {
            int n = 0, j = i;
            while (j < length && buffer[j] != '*')
                work[n++] = static_cast<char>(buffer[j++]);
            if (j < length) {
                // The "*" and the checksum characters that the input holds.
                for (int k = 0; k < 3 && j < length; k++)
                    work[n++] = static_cast<char>(buffer[j++]);
            }
            work[n] = 0;
            // n equals length only when a sentence starts at the first byte and runs to the last;
            // sentenceLength is then still 0 and GPS_ParseNmeaMsg refuses it.
            if (n < length)
                sentenceLength = n;
            GPS_DEBUG("ParseNmeaMsg [LEN=%d]: %s\n", sentenceLength, work);
            result = GPS_ParseNmeaMsg(work, sentenceLength);
            i = j; // one past the last byte looked at
            continue;
        }
        if (buffer[i] == 0xB5 && i + 1 < length && buffer[i + 1] == 0x62) {
            // The payload length sits in bytes 4 and 5; a header cut off before them cannot be
            // measured, and the scan ends.
            if (i + 5 >= length)
                break;
            int plen = buffer[i + 4] | buffer[i + 5] << 8;
            if (plen < kUbxMaxParsedPayload) {
                // The 8 bytes around the payload are two sync bytes, class, id, two length bytes
                // and two checksum bytes. Length bytes 0x10 0x00 give a payload of 16 and a frame
                // of 24.
                int n = plen + 8;
                // A frame cut off by the end of the chunk is clipped, so that no byte past the
                // buffer is handed on.
                if (n > length - i)
                    n = length - i;
                if (n < length && n > 0 && GPS_ParseUbxMsg(buffer + i, n) != 0)
                    ubxFails++;
                i += n; // the next message may follow at once
                continue;
            }
        }
        // Taken for stray bytes and for a UBX header that claims too long a payload. Moving by one
        // byte lets a message inside that claimed length still be found.
        i++;
    }
    (void)ubxFails;
    trace(__func__, result == 0 ? "Parse Msg ***   (len n.=a) ... OK    " : "Parse Msg ***   (len n.=a) ... FAIL  ",
          length, 0, 0);
    return result;
}

// Copies comma-separated field n, where field 0 is the "$" and the sentence name: field 2 of
// "$GPGGA,123519,4807.038,N" is "4807.038". out must hold kFieldSize bytes; a longer field is cut
// to 31 characters, and a missing one gives "".
void GPS_GetNmeaField(const char* sentence, int n, char* out)
{
    memset(out, 0, kFieldSize);
    int i = 0, field = 0;
    while (field < n && i < kGpsMsgBufferSize && sentence[i] && sentence[i] != '*') {
        if (sentence[i] == ',')
            field++;
        i++;
    }
    if (field < n)
        return;
    int k = 0;
    while (i < kGpsMsgBufferSize && sentence[i] && sentence[i] != ',' && sentence[i] != '*' && k < kFieldSize - 1)
        out[k++] = sentence[i++];
}

// Reads up to count digits from position start and stops at the first other character, so an empty
// field gives 0. "4807.038" from 2 for 2 characters gives 7.
uint32_t GPS_ParseNmeaNumber(const char* field, int start, int count)
{
    uint32_t v = 0;
    for (int i = start; i < start + count && i < kFieldSize - 1; i++) {
        if (field[i] < '0' || field[i] > '9')
            break;
        v = v * 10 + static_cast<uint32_t>(field[i] - '0');
    }
    return v;
}

void GPS_ParseVersionNumbers(const char* text, uint16_t* major, uint16_t* minor)
{
    *major = 0;
    *minor = 0;
    if (!text)
        return;
    const char* p = text;
    while (*p && (*p < '0' || *p > '9'))
        p++;
    if (!*p)
        return;
    unsigned a = 0, b = 0;
    // One number is enough: "SW 3.01" gives 3 and 1, "SW 7" gives 7 and 0. Text without a digit
    // has already left both at 0.
    if (sscanf(p, "%u.%u", &a, &b) >= 1) {
        *major = static_cast<uint16_t>(a);
        *minor = static_cast<uint16_t>(b);
    }
}

namespace {

// Degrees, minutes and seconds of a coordinate field whose degrees take
// degDigits characters; the seconds come from the first two decimals of the
// minutes.
void coordinate(const char* f, int degDigits, uint16_t out[3])
{
    out[0] = static_cast<uint16_t>(GPS_ParseNmeaNumber(f, 0, degDigits));
    out[1] = static_cast<uint16_t>(GPS_ParseNmeaNumber(f, degDigits, 2));
    // The 3 skips the two minute digits and the point. "01131.500" with three degree digits gives
    // 11 degrees, 31 minutes and 50 * 60 / 100 = 30 seconds.
    out[2] = static_cast<uint16_t>(GPS_ParseNmeaNumber(f, degDigits + 3, 2) * 60 / 100);
}

// Splits six digits into three pairs: "123519" is 12, 35, 19. RMC's date has the same shape, so
// "230394" gives day 23, month 3 and year 94, with the century left out.
void timeOf(const char* f, uint16_t t[3])
{
    t[0] = static_cast<uint16_t>(GPS_ParseNmeaNumber(f, 0, 2));
    t[1] = static_cast<uint16_t>(GPS_ParseNmeaNumber(f, 2, 2));
    t[2] = static_cast<uint16_t>(GPS_ParseNmeaNumber(f, 4, 2));
}

// The hemisphere letter is the field after its coordinate, so the caller names just the two
// coordinate fields. Empty fields are stored as zeros.
void storePosition(const char* s, int latField, int lonField)
{
    char f[kFieldSize], card[kFieldSize];
    uint16_t lon[3], lat[3];
    GPS_GetNmeaField(s, lonField, f);
    coordinate(f, 3, lon);
    GPS_GetNmeaField(s, lonField + 1, card);
    GPS_DEBUG("LON: DEGREE %d, MIN %d, SEC %d, CARD %c\n", lon[0], lon[1], lon[2], card[0]);
    GPS_SetLongitude(lon[0], lon[1], lon[2], static_cast<uint8_t>(card[0]));
    GPS_GetNmeaField(s, latField, f);
    coordinate(f, 2, lat);
    GPS_GetNmeaField(s, latField + 1, card);
    GPS_DEBUG("LAT: DEGREE %d, MIN %d, SEC %d, CARD %c\n", lat[0], lat[1], lat[2], card[0]);
    GPS_SetLatitude(lat[0], lat[1], lat[2], static_cast<uint8_t>(card[0]));
}

void storeTime(const char* s)
{
    char f[kFieldSize];
    uint16_t t[3];
    GPS_GetNmeaField(s, 1, f);
    timeOf(f, t);
    GPS_DEBUG("HOUR: %d, MIN: %d, SEC: %d\n", t[0], t[1], t[2]);
    GPS_SetTime(t[0], t[1], t[2], 1);
}

} // namespace

// Checks the frame and checksum, then stores what the sentence carries. -1 means malformed; 0 also
// covers a valid sentence that is ignored. Order matters: RMC counts only after a GGA has reported
// a fix.
int GPS_ParseNmeaMsg(const char* sentence, int length)
{
    State& s = st();
    if (!sentence || length < 1 || sentence[0] != '$')
        return -1;
    uint8_t x = 0;
    int star = 1;
    // The checksum is the XOR of the characters between "$" and "*", both left out: "$A*41" is
    // valid, since "A" is 0x41.
    while (star < length - 1 && sentence[star] != '*')
        x ^= static_cast<uint8_t>(sentence[star++]);
    if (sentence[star] != '*' || star + 2 >= length)
        return -1;
    char hex[3] = {sentence[star + 1], sentence[star + 2], 0};
    char* end = nullptr;
    long expected = strtol(hex, &end, 16);
    // strtol would accept "+5" or " 5" as two used characters, so a leading sign or blank is
    // refused separately.
    if (end != hex + 2 || hex[0] == '-' || hex[0] == '+' || hex[0] == ' ' || expected != x) {
        GPS_DEBUG("GPS NMEA msg: Wrong Checksum!\n");
        return -1;
    }
    // Talker and name take positions 1 to 5, so a "*" before position 6 leaves no full name to
    // compare.
    if (star < 6)
        return 0;
    char talker[3] = {sentence[1], sentence[2], 0};
    char name[4] = {sentence[3], sentence[4], sentence[5], 0};
    char f[kFieldSize];
    if (strcmp(name, "RMC") == 0) {
        if (s.fixCounter == 0)
            return 0;
        storeTime(sentence);
        uint16_t date[3];
        GPS_GetNmeaField(sentence, 9, f);
        timeOf(f, date);
        GPS_DEBUG("DOW: %d, MON: %d, YEAR: %d\n", date[0], date[1], date[2]);
        GPS_SetDate(date[0], date[1], date[2]);
        storePosition(sentence, 3, 5);
    } else if (strcmp(name, "GSV") == 0 && strcmp(talker, "GP") == 0) {
        // Sentences of other talkers carry counts of their own satellites and would overwrite the
        // GPS one.
        GPS_GetNmeaField(sentence, 3, f);
        uint32_t n = GPS_ParseNmeaNumber(f, 0, kFieldSize - 1);
        GPS_DEBUG("SAT IN VIEW: %d\n", static_cast<int>(n));
        GPS_SetSatInView(static_cast<uint8_t>(n));
    } else if (strcmp(name, "GGA") == 0) {
        GPS_GetNmeaField(sentence, 6, f);
        uint32_t q = GPS_ParseNmeaNumber(f, 0, kFieldSize - 1);
        GPS_DEBUG("FIX: %d\n", static_cast<int>(q));
        // Quality 1 or 2 counts as a fix; an empty field or another value drops the counter to 0
        // at once, even from 5.
        if ((q == 1 || q == 2) && f[0]) {
            if (s.fixCounter < kFixCounterMax)
                s.fixCounter++;
        } else {
            s.fixCounter = 0;
        }
        if (s.fixCounter == 0) {
            // Losing the fix clears the satellites in use, while the last position and time stay
            // in the store.
            GPS_SetSatInUse(0);
            return 0;
        }
        storeTime(sentence);
        storePosition(sentence, 2, 4);
        GPS_GetNmeaField(sentence, 7, f);
        uint32_t sats = GPS_ParseNmeaNumber(f, 0, kFieldSize - 1);
        GPS_DEBUG("SAT IN USE: %d\n", static_cast<int>(sats));
        GPS_GetNmeaField(sentence, 9, f);
        // atoi stops at the decimal point, so "545.4" is kept as 545 whole metres.
        int alt = atoi(f);
        GPS_DEBUG("ALTITUDE: %d\n", alt);
        GPS_SetAltitude(static_cast<uint16_t>(alt));
        GPS_SetSatInUse(static_cast<uint8_t>(sats));
    }
    return 0;
}

void GPS_SetTime(uint16_t hour, uint16_t minute, uint16_t second, uint8_t valid)
{
    GpsDataStore& d = st().store;
    d.hour = hour;
    d.minute = minute;
    d.second = second;
    d.timeValid = valid;
}

void GPS_SetDate(uint16_t day, uint16_t month, uint16_t year)
{
    GpsDataStore& d = st().store;
    d.day = day;
    d.month = month;
    d.year = year;
}

namespace {

// Fixes the order that GPS_PublishToConfig reads back by index. The cardinal is the letter's
// character code, 78 for "N".
void GPS_SetCoord(uint16_t* c, uint16_t degrees, uint16_t minutes, uint16_t seconds, uint16_t cardinal)
{
    c[0] = degrees;
    c[1] = minutes;
    c[2] = seconds;
    c[3] = cardinal;
}

} // namespace

void GPS_SetLatitude(uint16_t degrees, uint16_t minutes, uint16_t seconds, uint16_t cardinal)
{
    GPS_SetCoord(st().store.latitude, degrees, minutes, seconds, cardinal);
}

void GPS_SetLongitude(uint16_t degrees, uint16_t minutes, uint16_t seconds, uint16_t cardinal)
{
    GPS_SetCoord(st().store.longitude, degrees, minutes, seconds, cardinal);
}

void GPS_SetAltitude(uint16_t metres)
{
    st().store.altitude = metres;
}

void GPS_SetSatInUse(uint8_t n)
{
    st().store.satInUse = n;
}

void GPS_SetSatInView(uint8_t n)
{
    st().store.satInView = n;
}

uint8_t GPS_GetDateTime(uint32_t record[11])
{
    const GpsDataStore& d = st().store;
    // The five elements after the year are zero, by aggregate initialisation. The record is filled
    // even when the time is not valid; the return value tells.
    uint32_t r[11] = {d.second, d.minute, d.hour, d.day, d.month, d.year};
    memcpy(record, r, sizeof r);
    return d.timeValid;
}

// Copies the store into the configuration. The position and satellites in use go out as they
// stand, even without a fix; satellites in view are not published.
void GPS_PublishToConfig()
{
    const GpsDataStore& d = st().store;
    setGpsLonDeg(d.longitude[0]);
    setGpsLonMin(d.longitude[1]);
    setGpsLonSec(static_cast<float>(d.longitude[2]));
    setGpsLonCard(static_cast<uint8_t>(d.longitude[3]));
    setGpsLatDeg(d.latitude[0]);
    setGpsLatMin(d.latitude[1]);
    setGpsLatSec(static_cast<float>(d.latitude[2]));
    setGpsLatCard(static_cast<uint8_t>(d.latitude[3]));
    setGpsAltitude(static_cast<float>(d.altitude));
    // Without a valid time the configured date and time keep their last value.
    if (d.timeValid) {
        uint32_t record[11];
        GPS_GetDateTime(record);
        setGpsDateTime(record);
    }
    setGpsSatInUse(d.satInUse);
}

void gpsManagerResetForTest()
{
    st() = State{};
}

uint16_t gpsFixCounter()
{
    return st().fixCounter;
}
