// The system region's hooks (rows: Config/keys/system.def) and the status
// operations that do not fit a row.
#include "hw/systemKeyHooks.h"

#include "ids/alarmIds.h"
#include "Config/changeGroups.h"
#include "Config/configCycle.h"
#include "Config/keyTable.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/networkKeys.h"
#include "hw/unitKeyHooks.h"
#include "base/commandQueue.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "hw/boardIo.h"
#include "hw/eeprom.h"
#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Carries out the system settings that need more than a plain table write. A typical setter stores
// through cfgStore, takes a result of 1 as a change, then refreshes dependent flags, publishes the
// value and marks its row for the configuration cycle. The flags are computed from the stored
// configuration, so the store has to come first. Time-zone changes also pass through a registered
// service, which must accept them before they are stored once the hardware is ready. The state
// here is that service pointer and the self-shutdown stamp, both atomic, so threads can share them
// without a lock.
struct SystemKeysState {
    std::atomic<int64_t> selfShutdownStampNs{0};
    std::atomic<LocalTimeOffsetFn> localTimeOffset{nullptr};
};

SystemKeysState& st()
{
    static SystemKeysState s;
    return s;
}

} // namespace

void refreshRefValid(uint32_t, uint32_t, uint32_t)
{
    updateRefValid();
}

void stampSelfShutdown(uint32_t, uint32_t value, uint32_t)
{
    // A request cleared to 0 keeps the earlier stamp.
    if (value == 0)
        return;
    struct timespec ts;
    clockGetTime(CLOCK_MONOTONIC_RAW, &ts);
    // Seconds and nanoseconds are packed into one number, so a reader cannot get the seconds of
    // one stamp with the nanoseconds of another: 5 s and 250 ns become 5000000250.
    st().selfShutdownStampNs.store(static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

// Splits the packed count again, 5000000250 into 5 s and 250 ns. Before any request both fields
// are 0. The time base is the raw monotonic clock, so compare it with that clock and not with the
// time of day.
struct timespec getSelfShutdownStamp()
{
    int64_t ns = st().selfShutdownStampNs.load();
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return ts;
}

void updateRefValid()
{
    // One bit present in both words is enough: mask 6 with state 4 gives 1, mask 6 with state 1
    // gives 0.
    setRefValid((getRefMaskWord() & getRefStateWord()) != 0);
}

void updateMaskedFlag()
{
    const SystemRegion& s = getSystemImage()->sys;
    setMaskedFlag((s.maskedFlagMask & s.maskedFlagState) != 0);
}

void setPortWord(uint32_t i, uint32_t v)
{
    if (i > 1)
        return;
    // An unchanged word ends here, so the network address is not published again for nothing.
    if (cfgStore(KEYROW(PortWord), i, v) != 1)
        return;
    dbUpdateNetworkPortAddress();
    cfgPublish(KEYROW(PortWord), i); // the port words have no cell of their own
}

uint32_t getPortWord(uint32_t i)
{
    return cfgGetElement(KEYROW(PortWord), i == 1 ? 1 : 0);
}

void setTimeReqSecond(uint32_t v)
{
    getSystemImage()->sys.timeRequest[0] = v;
}

void setTimeReqMinute(uint32_t v)
{
    getSystemImage()->sys.timeRequest[1] = v;
}

void setTimeReqHour(uint32_t v)
{
    getSystemImage()->sys.timeRequest[2] = v;
}

void setTimeReqDay(uint32_t v)
{
    getSystemImage()->sys.timeRequest[3] = v;
}

void setTimeReqMonth(uint32_t m)
{
    // struct tm counts months from 0, so January, given as 1, is kept as 0.
    getSystemImage()->sys.timeRequest[4] = m - 1;
}

void setTimeReqYear(uint32_t y)
{
    // struct tm counts years from 1900, so 2024 is kept as 124.
    getSystemImage()->sys.timeRequest[5] = y - 1900;
}

// Hands out the live record inside the system image, not a copy: later setter calls show through
// the pointer.
uint32_t* getTimeRequest()
{
    return getSystemImage()->sys.timeRequest;
}

uint8_t getTelecommandInput(uint32_t k)
{
    // Beyond 2 no command is requested; k = 2, the last one accepted, requests command 14.
    if (k > 2)
        return 128;
    return static_cast<uint8_t>(CMD_Request(static_cast<int>(12 + k), 1));
}

// ---- Time, clock sources, time zone, UART 1, banks --------------------------

void timeSyncStateDone(uint32_t, uint32_t value, uint32_t)
{
    // Another state does not clear the done word here, and isTimeSynchronised accepts that word on
    // its own for sources 1 and 2.
    if (value == 1)
        setTimeSyncDone(1);
}

void logRunningBank(uint32_t, uint32_t value, uint32_t)
{
    logDebug("Set Running Bank = %u", value);
}

void registerLocalTimeOffset(LocalTimeOffsetFn fn)
{
    st().localTimeOffset.store(fn);
}

namespace {

int applyLocalTimeOffset(uint32_t zoneId, uint32_t dstMode)
{
    // The pointer is loaded once, so the one tested is the one called even if another thread
    // registers a new service meanwhile. The -1 below counts as a refusal for the setters, which
    // stop before storing.
    LocalTimeOffsetFn fn = st().localTimeOffset.load();
    if (!fn) {
        logErr("setLocalTimeOffset - no time-zone service registered");
        return -1;
    }
    return fn(zoneId, dstMode);
}

bool isGpsLike(uint32_t source)
{
    return source == 1 || source == 2;
}

} // namespace

// Reads both sources from the system image, so call it after the new source is stored. One source
// of 1 or 2 is enough: time source 3 with clock source 2 gives 1.
void setTimeSyncCapable()
{
    const SystemRegion& s = getSystemImage()->sys;
    cfgSet(KEYROW(TimeSyncCapable), 0, isGpsLike(s.systemTimeSource) || isGpsLike(s.systemClockSource) ? 1 : 0);
}

void setClockInternal()
{
    cfgSet(KEYROW(ClockInternal), 0, getSystemClockSource() == 0 ? 1 : 0);
}

void setClockInternalB()
{
    cfgSet(KEYROW(ClockInternalB), 0, getSystemClockSource() == 0 ? 1 : 0);
}

void setSystemTimeSource(uint32_t v)
{
    const CfgKeyDesc* row = KEYROW(SystemTimeSource);
    if (cfgStore(row, 0, v) != 1)
        return;
    setTimeSyncCapable();
    updateRefValid();
    cfgPublish(row, 0);
    cfgMark(row);
    // Only a change to source 1 runs the network hook, with 1 and then 0; by then the new source
    // is stored, published and marked.
    if (v == 1) {
        networkSettingsHook(1);
        networkSettingsHook(0);
    }
}

void cfgHandSet_SystemTimeSource(uint32_t, uint32_t v)
{
    setSystemTimeSource(v);
}

void setSystemClockSource(uint32_t v)
{
    const CfgKeyDesc* row = KEYROW(SystemClockSource);
    cfgStore(row, 0, v);
    // The three derived bytes look at the stored clock source, so they come after cfgStore; run
    // earlier, they would describe the previous source.
    setTimeSyncCapable();
    setClockInternal();
    setClockInternalB();
    cfgPublish(row, 0);
    cfgMark(row); // the miscellaneous group, then network and system
}

void cfgHandSet_SystemClockSource(uint32_t, uint32_t v)
{
    setSystemClockSource(v);
}

uint32_t setUart1ConnSel(uint32_t v)
{
    // The override replaces the value before it is stored, so the configuration, the selector and
    // the returned value all follow the forced 0.
    if (getUartOverride() != 0)
        v = 0;
    const CfgKeyDesc* row = KEYROW(Uart1ConnSel);
    cfgStore(row, 0, v);
    // Selection 3 is stored and returned as 3; only the selector is given 0 for it.
    setUart1SelHw(v == 3 ? 0 : v);
    cfgMark(row);
    printf("%s select %s", "setUart1ConnSel", v == 0 ? "DEBUG Console" : v == 1 ? "GPS" : "UECP");
    fflush(stdout);
    return v;
}

void cfgHandSet_Uart1ConnSel(uint32_t, uint32_t v)
{
    setUart1ConnSel(v);
}

void setSystemTimezoneID(uint32_t id)
{
    const CfgKeyDesc* row = KEYROW(SystemTimezoneID);
    // Before the hardware is ready the service is not called and the row is not marked, so a zone
    // can be taken over before a service is registered.
    if (getHwReady() != 1) {
        if (cfgStore(row, 0, id) == 1)
            cfgPublish(row, 0);
        return;
    }
    // The service gets the low 16 bits while the whole number is stored: 0x10005 applies zone 5
    // and keeps 0x10005. A refusal leaves the old zone stored.
    if (applyLocalTimeOffset(id & 0xffffu, getDaylightSavingTime()) != 0)
        return;
    if (cfgStore(row, 0, id) != 1)
        return;
    cfgPublish(row, 0);
    cfgMark(row);
}

void cfgHandSet_SystemTimezoneID(uint32_t, uint32_t v)
{
    setSystemTimezoneID(v);
}

void setDaylightSavingTime(uint32_t m)
{
    if (m > 2) {
        printf("ERROR in setDaylightSavingTime: input val=%d is not valid \n", static_cast<int>(m));
        fflush(stdout);
        return;
    }
    // Applied together with the zone already stored. Unlike the zone setter there is no branch for
    // hardware that is not ready, so without a service the mode is refused at that stage too.
    if (applyLocalTimeOffset(getSystemTimezoneID(), m) != 0)
        return;
    const CfgKeyDesc* row = KEYROW(DaylightSavingTime);
    if (cfgStore(row, 0, m) != 1)
        return;
    cfgPublish(row, 0);
    cfgMark(row);
}

void cfgHandSet_DaylightSavingTime(uint32_t, uint32_t v)
{
    setDaylightSavingTime(v);
}

// Points into the system image: a write through it changes the address without the store, publish
// and mark steps.
uint8_t* getDNSServerAddress()
{
    return getSystemImage()->sys.dnsServerAddress;
}

const char* getDNSServerAddressKey()
{
    return cfgElementName(KEYROW(DNSServerAddress), 0);
}

int isTimeSourceGps()
{
    return isGpsLike(getSystemTimeSource()) ? 1 : 0;
}

int isTimeSourceNone()
{
    uint32_t s = getSystemTimeSource();
    return s != 1 && s != 2 && s != 3 ? 1 : 0;
}

int isTimeSourceNtp()
{
    return getSystemTimeSource() == 3 ? 1 : 0;
}

int isTimeSynchronised()
{
    uint32_t s = getSystemTimeSource();
    if (isGpsLike(s))
        return getTimeSyncState() == 1 || getTimeSyncDone() == 1 ? 1 : 0;
    if (s == 3)
        return static_cast<int>(getNtpDateError());
    return 0;
}

void setTimeSyncFlag(uint32_t v)
{
    if (cfgStore(KEYROW(TimeSyncFlag), 0, v) == 1)
        markConfigChanged(CONFIG_GROUP_MISC);
}

uint32_t getTimeSyncFlag()
{
    return cfgGetElement(KEYROW(TimeSyncFlag), 0);
}

void raiseTimeAuxWord()
{
    if (getTimeAuxWord() == 1)
        setTimeAuxWord(1);
}

void setGpsInfoRecord(const uint32_t* words)
{
    // The length comes from the record, so the caller must supply all of its words; a null pointer
    // leaves the record as it was.
    if (words)
        memcpy(getSystemImage()->sys.gpsInfoRecord, words, sizeof getSystemImage()->sys.gpsInfoRecord);
}

const uint32_t* getGpsInfoRecord()
{
    return getSystemImage()->sys.gpsInfoRecord;
}

uint8_t setActiveBank(uint32_t b)
{
    // Bank 0 or 5, for example, becomes 1 before the comparison with the stored bank.
    if (b != 1 && b != 2)
        b = 1;
    if (cfgStore(KEYROW(ActiveBank), 0, b) == 1) {
        // The unit information byte is set before the header save, so that the save finds the new
        // bank there. An unchanged bank skips both and spares an EEPROM write.
        getUnitInfo()[0] = static_cast<uint8_t>(b);
        EepromHeaderSave(nullptr, 1);
        logDebug("Set Active Bank = %u\n\n", b);
    }
    return getActiveBank();
}

uint8_t getActiveBank()
{
    return static_cast<uint8_t>(cfgGetElement(KEYROW(ActiveBank), 0));
}

// The version words are version, release, build, part number and part
// revision: section 1 shows the three numbers of the version in (1,4) to
// (1,6) and the part number and revision in (1,8), (1,9); the references
// go to (16,8) to (16,12) in the same order.
void publishVersionWords()
{
    const UnitRegion& u = getSystemImage()->unit;
    static const DbCell wordCells[5] = {CELL_FW_VERSION, CELL_FW_RELEASE, CELL_FW_BUILD, CELL_FW_PART_NUMBER,
                                        CELL_FW_PART_REVISION};
    for (int k = 0; k < 5; k++)
        setDbAreaCell(wordCells[k], u.versionWord[k]);
}

void checkVersionsAlarm()
{
    const UnitRegion& u = getSystemImage()->unit;
    bool same = true;
    // One differing word is enough to raise the alarm input, and five equal ones lower it again.
    for (int k = 0; k < 5; k++)
        same = same && u.versionWord[k] == u.versionRef[k];
    setAlarmInput(ALARM_FW_VERSIONS, same ? 0 : 1);
    publishVersionWords();
    static const uint8_t refItems[5] = {8, 9, 10, 11, 12};
    for (int k = 0; k < 5; k++)
        setDbAreaCell(16, refItems[k], u.versionRef[k]);
}

// ---- Shared range checks ------------------------------------------------------

int isValidClipperOvershootByte(uint32_t v)
{
    // Only the low byte is judged: 110 passes and 111 fails, but 306 passes because its low byte
    // is 50.
    return (v & 255u) <= 110 ? 1 : 0;
}

int isValidRange0to2(uint32_t v)
{
    return v <= 2 ? 1 : 0;
}

int isValidFlag0to1(uint32_t v)
{
    return v <= 1 ? 1 : 0;
}

int isValidFlag0to1B(uint32_t v)
{
    return v <= 1 ? 1 : 0;
}

int isValidUpgradeRequest(uint32_t v)
{
    return v <= 2 ? 1 : 0;
}

int isValidUpgradeParam(uint32_t v)
{
    return v <= 1 ? 1 : 0;
}

int isValidRange0to8(uint32_t v)
{
    // The value is unsigned, so a negative number converted to it is very large and fails here, as
    // 9 does.
    return v <= 8 ? 1 : 0;
}
