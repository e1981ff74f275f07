// The one clock: real in service, virtual in tests.
#include "platform/clock.h"

#include "platform/clockSystem.h"

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sched.h>

namespace {

struct ClockState {
    std::atomic<bool> isVirtual{false};
    std::atomic<int64_t> nowNs{0};
    int64_t startNs = 0;
    int64_t wallEpoch = 0;
    std::atomic<uint32_t> sleeps{0}; // virtual sleeps, for their yields
};

ClockState& st()
{
    static ClockState s;
    return s;
}

constexpr int64_t kNsPerSec = 1000000000LL;

void toTs(int64_t ns, struct timespec* ts)
{
    ts->tv_sec = static_cast<time_t>(ns / kNsPerSec);
    ts->tv_nsec = static_cast<long>(ns % kNsPerSec);
}

} // namespace

namespace {

// A virtual-clock reading (monotonic nanoseconds) as the clock asked for.
int virtualTime(clockid_t id, int64_t now, struct timespec* ts)
{
    if (id == CLOCK_REALTIME)
        now = now - st().startNs + st().wallEpoch * kNsPerSec;
    toTs(now, ts);
    return 0;
}

} // namespace

int clockGetTime(clockid_t id, struct timespec* ts)
{
    if (!st().isVirtual.load(std::memory_order_relaxed))
        return clock_gettime(id, ts);
    return virtualTime(id, st().nowNs.fetch_add(1000) + 1000, ts);
}

int clockPeekTime(clockid_t id, struct timespec* ts)
{
    if (!st().isVirtual.load(std::memory_order_relaxed))
        return clock_gettime(id, ts);
    return virtualTime(id, st().nowNs.load(), ts);
}

time_t clockWallSeconds()
{
    struct timespec ts;
    clockGetTime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

void clockSleepTs(const struct timespec* ts)
{
    if (st().isVirtual.load(std::memory_order_relaxed)) {
        st().nowNs.fetch_add(static_cast<int64_t>(ts->tv_sec) * kNsPerSec + ts->tv_nsec);
        // The test's other threads (a simulated device answering) get the
        // CPU now and then; a yield on every sleep would give it away to
        // every other process of a busy machine on each of a test's
        // thousands of sleeps.
        if (st().sleeps.fetch_add(1, std::memory_order_relaxed) % 32 == 0)
            sched_yield();
        return;
    }
    struct timespec req = *ts, rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}

void clockSleepUs(uint64_t us)
{
    struct timespec ts;
    toTs(static_cast<int64_t>(us) * 1000, &ts);
    clockSleepTs(&ts);
}

void clockDelayUs(uint64_t us)
{
    if (st().isVirtual.load(std::memory_order_relaxed)) {
        clockSleepUs(us);
        return;
    }
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int64_t wait = static_cast<int64_t>(us) * 1000;
    do {
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * kNsPerSec + (now.tv_nsec - start.tv_nsec) < wait);
}

int clockSleepUsOrPoll(struct pollfd* fds, unsigned count, uint64_t us)
{
    if (st().isVirtual.load(std::memory_order_relaxed)) {
        clockSleepUs(us);
        return -1;
    }
    struct timespec ts, start, now;
    toTs(static_cast<int64_t>(us) * 1000, &ts);
    clock_gettime(CLOCK_MONOTONIC, &start);
    int n = ppoll(fds, count, &ts, nullptr);
    if (n == 0)
        return 0;
    // The pause keeps its length when a descriptor becomes ready (or a
    // signal or an error ends the wait): a peer that has just connected has
    // the rest of it to send its request before it is served, and a loop
    // paced by the pause takes no extra turn.
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t spentUs = (now.tv_sec - start.tv_sec) * 1000000 + (now.tv_nsec - start.tv_nsec) / 1000;
    if (spentUs >= 0 && static_cast<uint64_t>(spentUs) < us)
        clockSleepUs(us - static_cast<uint64_t>(spentUs));
    return n > 0 ? 1 : -1;
}

int clockSleepUsOrReadable(int fd, uint64_t us)
{
    if (fd < 0) {
        clockSleepUs(us);
        return -1;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int r = clockSleepUsOrPoll(&p, 1, us);
    if (r == 1)
        return (p.revents & POLLIN) ? 1 : -1;
    return r;
}

void clockSleepSeconds(unsigned s)
{
    struct timespec ts = {static_cast<time_t>(s), 0};
    clockSleepTs(&ts);
}

int clockSetWall(time_t seconds)
{
    if (st().isVirtual.load(std::memory_order_relaxed)) {
        // Wall time is the monotonic reading shifted by the epoch.
        int64_t now = st().nowNs.load();
        st().wallEpoch = static_cast<int64_t>(seconds) - (now - st().startNs) / kNsPerSec;
        return 0;
    }
    return systemSetWallClock(seconds);
}

void clockZoneChanged()
{
    systemZoneChanged();
}

void clockUseVirtual(int64_t startNs, int64_t wallEpochSeconds)
{
    st().startNs = startNs;
    st().wallEpoch = wallEpochSeconds;
    st().nowNs.store(startNs);
    st().isVirtual.store(true);
}

void clockUseReal()
{
    st().isVirtual.store(false);
}

void clockAdvanceUs(int64_t us)
{
    st().nowNs.fetch_add(us * 1000);
}
