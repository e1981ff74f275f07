// Front-panel key scan.
#include "hw/frontPanelKeys.h"

#include "base/timeBase.h"
#include "hw/fpgaWindows.h"
#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <mutex>

namespace {

constexpr uint32_t kRepeatUs = 269999;

struct Key {
    uint16_t code;
    bool scanGoesOn; // DOWN and RIGHT let the scan continue towards LOCKOUT
    const char* text;
};

const Key kKeys[] = {
    {KEY_LEFT, false, "detectKeyPress : LEFT key pressed "},
    {KEY_LOCAL, false, "detectKeyPress : LOCAL key pressed "},
    {KEY_UP, false, "detectKeyPress : UP key pressed"},
    {KEY_ENTER, false, "detectKeyPress : ENTER key pressed "},
    {KEY_DOWN, true, "detectKeyPress : DOWN key pressed "},
    {KEY_ON, false, "detectKeyPress : ON key pressed "},
    {KEY_RIGHT, true, "detectKeyPress : RIGHT key pressed "},
    {KEY_STBY, false, "detectKeyPress : STBY key pressed "},
};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

constexpr int kQueueSize = 32;

struct KeysState {
    struct timespec lastReport[kKeyCount] = {};
    bool lockoutStarted = false;
    struct timespec lockoutStamp = {};
    // LOCKOUT was given for the hold that goes on: one hold is one LOCKOUT.
    bool lockoutGiven = false;
    // The scan's state above, the column it drives and the queue belong to
    // the thread that holds this lock.
    std::mutex lock;
    uint16_t queue[kQueueSize] = {};
    int queueHead = 0;
    int queueCount = 0;
    // Time base of the last scan (ns), 0 before the first.
    std::atomic<int64_t> lastScanNs{0};
};

KeysState& st()
{
    static KeysState s;
    return s;
}

int64_t timeBaseNs()
{
    struct timespec now = getMonoTimeNow();
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Under the lock: one scan, its press queued (the oldest dropped when the
// queue is full).
void scanLocked(KeysState& s)
{
    s.lastScanNs.store(timeBaseNs());
    uint16_t code = detectKeyPress();
    if (code == 0)
        return;
    if (s.queueCount == kQueueSize) {
        s.queueHead = (s.queueHead + 1) % kQueueSize;
        s.queueCount--;
    }
    s.queue[(s.queueHead + s.queueCount) % kQueueSize] = code;
    s.queueCount++;
}

long absSeconds(const struct timespec& a, const struct timespec& b)
{
    long d = static_cast<long>(a.tv_sec - b.tv_sec);
    return d < 0 ? -d : d;
}

} // namespace

uint16_t detectKeyPress()
{
    KeysState& s = st();
    uint16_t result = 0, mask = 0;
    for (uint32_t column : {1u, 2u, 4u}) {
        uint32_t rows = 0;
        fpgaWriteWords(&column, 1, FpgaWidth::Word32, FpgaRegion::KeyColumn, 0);
        // The rows settle on the driven column; the scan runs every 10 ms,
        // so the wait is a delay, not a sleep (three more wake-ups a scan).
        clockDelayUs(5);
        fpgaReadWords(&rows, 1, FpgaWidth::Word32, FpgaRegion::KeyRows, 0);
        uint32_t row = rows & 0xFF;
        if (row != 1 && row != 2 && row != 4)
            continue;
        uint16_t code = static_cast<uint16_t>(row << 8 | column);
        for (int k = 0; k < kKeyCount; k++) {
            if (kKeys[k].code != code)
                continue;
            mask |= code;
            struct timespec now;
            clockGetTime(CLOCK_MONOTONIC_RAW, &now);
            if (getElapsedUs(&s.lastReport[k], &now) > kRepeatUs) {
                printf("%s\n", kKeys[k].text);
                s.lastReport[k] = now;
                result = code;
            }
            if (!kKeys[k].scanGoesOn)
                return result;
        }
    }
    if (mask == KEY_LOCKOUT) {
        if (s.lockoutGiven)
            return 0;
        if (!s.lockoutStarted) {
            clockGetTime(CLOCK_MONOTONIC_RAW, &s.lockoutStamp);
            s.lockoutStarted = true;
        }
        if (absSeconds(getMonoTimeNow(), s.lockoutStamp) > 1) {
            printf("detectKeyPress : LOCKOUT key pressed \n");
            s.lockoutStarted = false;
            s.lockoutGiven = true;
            return KEY_LOCKOUT;
        }
        return 0;
    }
    s.lockoutStarted = false;
    s.lockoutGiven = false;
    return result;
}

void sampleKeyPress()
{
    KeysState& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    scanLocked(s);
}

void sampleKeyPressIfStale(uint32_t staleUs)
{
    KeysState& s = st();
    if (timeBaseNs() - s.lastScanNs.load() < static_cast<int64_t>(staleUs) * 1000)
        return;
    std::unique_lock<std::mutex> g(s.lock, std::try_to_lock);
    if (g.owns_lock())
        scanLocked(s);
}

uint16_t takeKeyPress()
{
    KeysState& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.queueCount == 0)
        return 0;
    uint16_t code = s.queue[s.queueHead];
    s.queueHead = (s.queueHead + 1) % kQueueSize;
    s.queueCount--;
    return code;
}

void frontPanelKeysResetForTest()
{
    KeysState& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    for (struct timespec& t : s.lastReport)
        t = {};
    s.lockoutStarted = false;
    s.lockoutGiven = false;
    s.queueHead = s.queueCount = 0;
    s.lastScanNs.store(0);
}
