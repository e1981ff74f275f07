// System time, time zone and NTP.
#include "core/systemTime.h"

#include "Config/changeGroups.h"
#include "Config/configCycle.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "base/logs.h"
#include "core/children.h"
#include "core/files.h"
#include "core/storage.h"
#include "hw/smallDevices.h"
#include "persist/xmlSection.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/programs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kLocaltimeLink = "/usr/local/conf/localtime";
constexpr const char* kResolvConf = "/usr/local/conf/resolv.conf";
constexpr const char* kNtpServerFile = "/usr/local/conf/default_ntpdate";
constexpr const char* kTimezones = "/usr/local/www/Setup/timezones.xml";
constexpr const char* kDefaultZoneFile = "/usr/share/zoneinfo/Europe/Rome";
constexpr time_t kEpoch2000 = 946684800; // 2000-01-01 00:00:00 UTC
// This is the longest server name without its terminator, so buffers for it take one byte more.
// The "%.256s" formats repeat the number as text and must change together with it.
constexpr size_t kNtpNameMax = 256;

// State of the NTP step, private to "NTP Thread".
struct SystemTimeState {
    // Stays 0 until the first step has run, and is set then whatever the time source is.
    uint8_t ntpStarted = 0;
    // The client state the last step acted on: a difference from it marks a change that is handled
    // once.
    uint32_t lastNtpStatus = 0;
    // Monotonic seconds of the last state change or of the last poll; the poll interval is counted
    // from here.
    int64_t ntpStamp = 0;
};

SystemTimeState& st()
{
    static SystemTimeState s;
    return s;
}

// Intervals are taken from this clock because a synchronisation moves the wall clock, which would
// stretch or cut the wait for the next poll.
int64_t monoRawSeconds()
{
    struct timespec ts;
    clockGetTime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// Reads the first number of a probe's scratch file; 0 when there is none.
int readProbeFile(const char* path)
{
    int v = 0;
    FILE* f = fopen(sysPath(path).c_str(), "r");
    if (!f)
        return 0;
    // The number is read as signed decimal, so "001" gives 1 and "+0200" gives 200.
    if (fscanf(f, "%d", &v) != 1)
        v = 0;
    fclose(f);
    return v;
}

// "ln -sf <target> <link>" with an argument vector: the zone name comes
// from a file of the web root and never reaches a shell. Prints what it
// ran; returns the program's result (-1 not started, -2 fork failed).
int linkZone(const char* target)
{
    // This text is only for the messages and may be cut at 255 characters; the program gets the
    // whole target through argv.
    char shown[256];
    snprintf(shown, sizeof shown, "ln -sf %s  %s", target, kLocaltimeLink);
    const char* const argv[] = {"ln", "-sf", target, kLocaltimeLink, nullptr};
    int r = runProgramWait("/bin/ln", argv);
    printf(">> Executing '%s' ... Return=%d \n", shown, r);
    if (r != 0) {
        printf("ERROR in setLocalTimeOffset(): execution of '%s' failed (err=%d) \n", shown, r);
        fflush(stdout);
        return r;
    }
    fflush(stdout);
    clockZoneChanged();
    return 0;
}

// A line of a system file without its line end.
void stripLineEnd(char* s)
{
    s[strcspn(s, "\r\n")] = 0;
}

} // namespace

int setSystemTimeFromConfig()
{
    time_t now = clockWallSeconds();
    struct tm t;
    localtime_r(&now, &t);
    // The six words are used as struct tm fields without conversion: month 0 is January and year
    // 124 is 2024. mktime brings out-of-range values into range.
    const uint32_t* req = getTimeRequest();
    t.tm_sec = static_cast<int>(req[0]);
    t.tm_min = static_cast<int>(req[1]);
    t.tm_hour = static_cast<int>(req[2]);
    t.tm_mday = static_cast<int>(req[3]);
    t.tm_mon = static_cast<int>(req[4]);
    t.tm_year = static_cast<int>(req[5]);
    // The season of the requested date decides, not today's.
    t.tm_isdst = -1;
    tzset();
    time_t wanted = mktime(&t);
    if (wanted == static_cast<time_t>(-1)) {
        logInfo("mktime Fails");
        return -1;
    }
    if (clockSetWall(wanted) != 0) {
        perror(" - settimeofday Fails - ");
        logInfo("settimeofday Fails");
        return -1;
    }
    // The -w option copies the system clock to the hardware clock, so this has to follow
    // clockSetWall. With -u the hardware clock is kept in UTC, whatever zone is linked.
    const char* const argv[] = {"hwclock", "-w", "-u", nullptr};
    runProgramWait("/sbin/hwclock", argv);
    logInfo("System time changed");
    return 0;
}

int applySystemTimeRequest()
{
    if (!isTimeSourceNone())
        return -1;
    return setSystemTimeFromConfig() == 0 ? 0 : -1;
}

int getZoneFilePath(uint32_t zoneId, char* out)
{
    if (!out)
        return -1;
    char id[16];
    snprintf(id, sizeof id, "%u", zoneId);
    char name[64] = {};
    int r = xmlReadElementValue("timezone", id, name, kTimezones);
    // A name that climbs out of the zone folder is no zone.
    if (r == 0 && (strstr(name, "..") || name[0] == 0))
        r = -1;
    if (r != 0) {
        // `out` gets a usable path on failure too, but the error is still returned, and
        // setLocalTimeOffset stops on it without linking the default zone.
        snprintf(out, ZONE_FILE_PATH_BYTES, "%s", kDefaultZoneFile);
        return r;
    }
    snprintf(out, ZONE_FILE_PATH_BYTES, "/usr/share/zoneinfo/%s", name);
    return 0;
}

int probeDst()
{
    // perl exits with the summer-time flag of its local time. The shell takes exit status 0 as
    // true, so standard time writes 000 and summer time writes 001.
    runShellCommand("if perl -e 'exit ((localtime)[8])' ; then  echo '000'; else  echo '001'; fi > /tmp/dst.t");
    return readProbeFile("/tmp/dst.t") == 1 ? 1 : 0;
}

int getGmtOffsetHours()
{
    runShellCommand("date '+%z' > /tmp/gmt.t");
    // The division drops the minutes towards zero: +0200 gives 2, +0530 gives 5 and -0330 gives
    // -3.
    return readProbeFile("/tmp/gmt.t") / 100;
}

int getEffectiveGmtOffset()
{
    // Mode 1 holds standard time and mode 2 holds summer time, taking the shift as one hour. For a
    // zone at +1 in winter and +2 in summer, mode 1 gives 1 and mode 2 gives 2 all year.
    int offset = getGmtOffsetHours();
    uint32_t mode = getDaylightSavingTime();
    if (mode == 1 && probeDst())
        offset -= 1;
    else if (mode == 2 && !probeDst())
        offset += 1;
    return offset;
}

int setLocalTimeOffset(uint32_t zoneId, uint32_t dstMode)
{
    // The arguments are compared with the configured values, so this must run before new ones are
    // stored there; otherwise it returns 0 and no link is made.
    if (dstMode == getDaylightSavingTime() && zoneId == getSystemTimezoneID())
        return 0;
    char zoneFile[ZONE_FILE_PATH_BYTES];
    int r = getZoneFilePath(zoneId, zoneFile);
    if (r != 0) {
        printf("ERROR in setLocalTimeOffset() : Input newTimezoneId=%d not valid \n", static_cast<int>(zoneId));
        fflush(stdout);
        return r;
    }
    // The zone itself is linked first because the probes below measure the offset of the zone in
    // force. In modes other than 1 and 2 this link stays, and the zone's own summer-time rules
    // apply.
    r = linkZone(zoneFile);
    if (r != 0)
        return r;
    int offset;
    if (dstMode == 1)
        offset = getGmtOffsetHours() - (probeDst() ? 1 : 0);
    else if (dstMode == 2)
        offset = getGmtOffsetHours() + (probeDst() ? 0 : 1);
    else
        return 0;
    printf(">> offset: %d \n", offset);
    // The POSIX Etc/GMT zones count west as positive.
    char fixed[ZONE_FILE_PATH_BYTES];
    // An offset of 2 gives Etc/GMT-2, -5 gives Etc/GMT+5 and 0 gives Etc/GMT-0. This link replaces
    // the one made above.
    snprintf(fixed, sizeof fixed, "/usr/share/zoneinfo/Etc/GMT%c%d", offset < 0 ? '+' : '-',
             offset < 0 ? -offset : offset);
    return linkZone(fixed);
}

void registerSystemTimeServices()
{
    registerLocalTimeOffset([](uint32_t zoneId, uint32_t dstMode) { return setLocalTimeOffset(zoneId, dstMode); });
}

int writeDnsNtpFiles()
{
    const uint8_t* dns = getDNSServerAddress();
    // The longest line, with four three-digit octets, is 26 characters plus the terminator.
    char line[32];
    snprintf(line, sizeof line, "nameserver %hhu.%hhu.%hhu.%hhu", dns[0], dns[1], dns[2], dns[3]);
    char server[kNtpNameMax + 1];
    snprintf(server, sizeof server, "%.256s", getNTPNameServer());
    int r = writeStringToFile(kResolvConf, line);
    // The second file is written even when the first one failed; the OR keeps either error for the
    // result.
    r |= writeStringToFile(kNtpServerFile, server);
    return r == 0 ? 0 : -1;
}

int readDnsFile()
{
    char* line = getStringFromFile(kResolvConf);
    if (!line)
        return 1;
    // Parsed into a local copy first, so a line that yields fewer than four numbers leaves the
    // configured address untouched.
    uint8_t a[4];
    int n = sscanf(line, "nameserver %hhu.%hhu.%hhu.%hhu", &a[0], &a[1], &a[2], &a[3]);
    free(line);
    if (n != 4)
        return 1;
    uint8_t* dns = getDNSServerAddress();
    if (memcmp(dns, a, 4) == 0)
        return 0;
    memcpy(dns, a, 4);
    return 1;
}

int readNtpServerFile()
{
    char* line = getStringFromFile(kNtpServerFile);
    if (!line)
        return 1;
    stripLineEnd(line);
    // Only a matching name turns this into 0. A line shorter than 5 characters, an empty one
    // included, leaves the configuration alone and still returns 1.
    int r = 1;
    if (strlen(line) >= 5) {
        char* server = getNTPNameServer();
        if (strncmp(line, server, kNtpNameMax) == 0) {
            r = 0;
        } else {
            // The configuration's buffer must hold kNtpNameMax + 1 bytes, as a longer line is cut
            // to 256 characters and terminated.
            snprintf(server, kNtpNameMax + 1, "%.256s", line);
        }
    }
    free(line);
    return r;
}

int applyNtpConfig()
{
    if (!isTimeSourceNtp())
        return 1;
    // The files take precedence over the configuration here. Both are read before runNtpdate,
    // which takes the server name from the configuration. Their results are not needed, since 1
    // can mean a missing file as well as a changed value.
    readDnsFile();
    readNtpServerFile();
    killNtpClient();
    markConfigChanged(CONFIG_GROUP_NETWORK);
    runNtpdate(1);
    return 0;
}

void systemTimeResetForTest()
{
    st() = SystemTimeState{};
}

// The first call only synchronises, without asking for the hardware clock to be written. Later
// calls follow the client state: 0 is idle, 4 is set around a poll and 3 means ended. A change of
// state restarts the interval, and a change to 3 without an error records the time of
// synchronisation.
void ntpThreadStep()
{
    SystemTimeState& s = st();
    if (!s.ntpStarted) {
        if (isTimeSourceNtp())
            runNtpdate(0);
        s.ntpStarted = 1;
        return;
    }
    if (!isTimeSourceNtp())
        return;
    uint32_t status = getNtpProcState();
    if (status != s.lastNtpStatus) {
        s.ntpStamp = monoRawSeconds();
        s.lastNtpStatus = status;
        if (status == 3 && getNtpDateError() == 0) {
            time_t now = clockWallSeconds();
            // The time is stored as seconds since 2000, so 946684860 becomes 60. An earlier clock
            // would wrap round in the unsigned value and is printed instead.
            if (now >= kEpoch2000)
                setLastNtpSyncTime(static_cast<uint32_t>(now - kEpoch2000));
            else
                printf("NTP date ERROR (%lu)\n", static_cast<unsigned long>(now));
            fflush(stdout);
        }
    }
    if (status == 3) {
        int64_t elapsed = monoRawSeconds() - s.ntpStamp;
        if (elapsed < 0)
            elapsed = -elapsed;
        // The interval is in minutes and must be exceeded: with 10, a poll starts once more than
        // 600 whole seconds have been counted. The cast makes the product 64-bit.
        if (elapsed > static_cast<int64_t>(getNTPPollIval()) * 60) {
            setNtpProcState(4);
            // Remembering 4 here makes the 3 set below look like a change at the next step, which
            // is where a successful poll gets its synchronisation time recorded.
            s.lastNtpStatus = 4;
            runNtpdate(1);
            s.ntpStamp = monoRawSeconds();
            // ntpdate has ended: the next interval starts from here.
            setNtpProcState(3);
        }
    } else if (status == 0) {
        // An idle client counts as ended, so the poll interval starts.
        setNtpProcState(3);
    }
}

int initRtcFromConfig()
{
    Rtc_SetCalibration(0, 0, 0);
    Rtc_SetSquareWave(0, 0);
    const RtcTime noAlarm = {};
    Rtc_SetAlarm(&noAlarm, 0, 0, 0);
    RtcFlags f = {};
    Rtc_ReadFlags(&f);
    // The flags just read select which bits are cleared, each followed by 0 as its new value; with
    // none of them set the call is left out.
    if (f.stop || f.reg4Bit7 || f.halt)
        Rtc_SetControlBits(f.stop, 0, f.reg4Bit7, 0, f.halt, 0);
    if (f.watchdog)
        Rtc_SetWatchdog(0, 0, 0);
    // The alarm flag is cleared by the flag read itself; a low battery is
    // the battery's state and stays.
    const uint32_t* req = getTimeRequest();
    struct tm t = {};
    t.tm_sec = static_cast<int>(req[0]);
    t.tm_min = static_cast<int>(req[1]);
    t.tm_hour = static_cast<int>(req[2]);
    t.tm_mday = static_cast<int>(req[3]);
    t.tm_mon = static_cast<int>(req[4]);
    t.tm_year = static_cast<int>(req[5]);
    // Normalised as a calendar date only, for the weekday and out-of-range
    // words; the RTC keeps local time as the words give it.
    time_t asUtc = timegm(&t);
    // By now the calibration, alarm and flags have been cleared, so this failure leaves only the
    // date and time unwritten.
    if (asUtc == static_cast<time_t>(-1))
        return -1;
    struct tm n;
    gmtime_r(&asUtc, &n);
    RtcTime rtc = {};
    rtc.seconds = static_cast<uint8_t>(n.tm_sec);
    rtc.minutes = static_cast<uint8_t>(n.tm_min);
    rtc.hours = static_cast<uint8_t>(n.tm_hour);
    // struct tm counts weekdays from Sunday as 0 and months from January as 0, while the RTC
    // fields start at 1. Words for 30 February of year 124 normalise to Friday, 1 March 2024:
    // weekday 6, date 1, month 3, year 24.
    rtc.weekday = static_cast<uint8_t>(n.tm_wday + 1);
    rtc.date = static_cast<uint8_t>(n.tm_mday);
    rtc.month = static_cast<uint8_t>(n.tm_mon + 1);
    rtc.year = static_cast<uint8_t>(n.tm_year % 100);
    return Rtc_SetTime(&rtc, 0, 0);
}
