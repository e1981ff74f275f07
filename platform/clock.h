// The one clock of the system. Monotonic-raw, monotonic, wall and local time
// and every sleep come from here, so tests can run on a virtual clock.
#pragma once

#include <cstdint>
#include <ctime>

struct pollfd;

int clockGetTime(clockid_t id, struct timespec* ts);
// The same reading for an observer that must not move the virtual clock
// (the simulated board's transaction logs): no step on a read.
int clockPeekTime(clockid_t id, struct timespec* ts);
time_t clockWallSeconds();
void clockSleepUs(uint64_t us);
void clockSleepSeconds(unsigned s);
void clockSleepTs(const struct timespec* ts);
// Waits `us` microseconds without giving up the CPU, for a settle time of a
// few microseconds between two device accesses: a sleep that short costs a
// wake-up and lasts the timer slack (tens of microseconds) besides. The
// virtual clock advances as for a sleep.
void clockDelayUs(uint64_t us);
// Sleeps as clockSleepUs and tells whether `fd` became readable meanwhile:
// one wait for a loop that both paces itself and listens. Neither a
// readable `fd` nor a signal shortens the sleep. Returns 1 when `fd` is
// readable, 0 when the time ran out, -1 when it cannot tell: `fd` < 0 (a
// plain sleep), a signal or an error ended the wait, or the clock is virtual
// (the sleep advances it and looks at no descriptor).
int clockSleepUsOrReadable(int fd, uint64_t us);
// The same for several descriptors: sleeps as clockSleepUs and tells
// whether any of the `count` entries of `fds` (a poll table: entries with
// a negative descriptor are skipped) reported one of its events meanwhile.
// An event does not shorten the sleep, nor does a signal. Returns 1 when an
// entry reported an event (the table's revents as the wait saw them when
// it first ended; an entry may have become ready after that), 0 when the
// time ran out with none, -1 when it cannot tell: an error or a signal
// ended the wait, or the clock is virtual (the sleep advances it and looks
// at no descriptor).
int clockSleepUsOrPoll(struct pollfd* fds, unsigned count, uint64_t us);
// Sets the wall clock: 0, or -1 with errno. The virtual clock moves its wall
// time; the host simulation never sets the machine's clock (it says so and
// succeeds); the board sets the system clock.
int clockSetWall(time_t seconds);
// The local time zone changed (its link was replaced): local time follows it
// from the next conversion. In the host simulation local time follows the
// sandbox's /usr/local/conf/localtime, as the board's follows its own.
void clockZoneChanged();

// Virtual clock for tests: time stands still except when a test advances it,
// when something sleeps (the sleep advances it instead of waiting), and by
// one microsecond on every read, so that polling loops end.
void clockUseVirtual(int64_t startNs = 1000000000LL, int64_t wallEpochSeconds = 1767225600LL);
void clockUseReal();
void clockAdvanceUs(int64_t us);
