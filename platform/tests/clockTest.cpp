// The clock's paced wait on a poll table: it tells whether an entry became
// ready and which, skips unused entries, keeps its length when an entry is
// ready, and on the virtual clock advances the time by the whole pause
// without looking at the descriptors.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int64_t peekNs()
{
    struct timespec ts;
    clockPeekTime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

TEST(ClockSleepUsOrPoll, TellsWhetherAnEntryOfTheTableWasReady)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    // An unused entry on each side of the watched one.
    struct pollfd table[3] = {{-1, POLLIN, 0}, {pair[0], POLLIN, 0}, {-1, POLLIN, 0}};

    EXPECT_EQ(clockSleepUsOrPoll(table, 3, 1000), 0) << "nothing sent";
    EXPECT_EQ(table[1].revents, 0);
    EXPECT_EQ(clockSleepUsOrReadable(pair[0], 1000), 0);

    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(clockSleepUsOrPoll(table, 3, 1000), 1);
    EXPECT_EQ(table[0].revents, 0);
    EXPECT_TRUE(table[1].revents & POLLIN);
    EXPECT_EQ(table[2].revents, 0);
    EXPECT_EQ(clockSleepUsOrReadable(pair[0], 1000), 1);
    // A table of unused entries is a plain sleep that saw nothing.
    EXPECT_EQ(clockSleepUsOrPoll(table, 1, 1000), 0);

    // The virtual clock sleeps the whole pause and cannot tell.
    clockUseVirtual();
    int64_t before = peekNs();
    EXPECT_EQ(clockSleepUsOrPoll(table, 3, 10000), -1);
    EXPECT_EQ(peekNs() - before, 10000 * 1000LL);
    clockUseReal();
    close(pair[0]);
    close(pair[1]);
}

// A descriptor that stays ready does not shorten the pause: each of a run
// of pauses lasts its whole length, so a loop paced by it never spins.
TEST(ClockSleepUsOrPoll, ADescriptorReadyKeepsThePauseItsLength)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1); // never read: ready all along
    struct pollfd table[1] = {{pair[0], POLLIN, 0}};
    auto nowUs = [] {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    };
    constexpr uint64_t kPauseUs = 10000;
    for (int i = 0; i < 20; i++) {
        int64_t start = nowUs();
        EXPECT_EQ(clockSleepUsOrPoll(table, 1, kPauseUs), 1);
        EXPECT_GE(nowUs() - start, static_cast<int64_t>(kPauseUs)) << "pause " << i;
        start = nowUs();
        EXPECT_EQ(clockSleepUsOrReadable(pair[0], kPauseUs), 1);
        EXPECT_GE(nowUs() - start, static_cast<int64_t>(kPauseUs)) << "pause " << i;
    }
    close(pair[0]);
    close(pair[1]);
}

} // namespace
