/*
 * Both waits alternate between looking for the awaited thing and asking the watch, and look at
 * least once even when the time is already up.
 */
#include "tools/unit/unitWait.h"

#include <algorithm>
#include <poll.h>
#include <thread>

bool WaitWatch::abandoned() const
{
    std::string reason = why ? why() : std::string();
    if (reason.empty())
        return false;
    if (fail)
        fail(reason);
    return true;
}

bool pollUntil(const std::function<bool()>& done, int timeoutMs, int stepMs, const WaitWatch& watch)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (watch.why && !watch.why().empty()) {
            if (done())
                return true;
            watch.abandoned();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

bool pollReadable(int fd, std::chrono::steady_clock::time_point deadline, const WaitWatch& watch)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        // Sleeps at most 100 ms a round so that the watch is asked regularly: 250 ms left gives
        // rounds of about 100, 100 and 50. A passed deadline clamps to 0, which still picks up
        // input already there.
        if (poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 100))) > 0)
            return true;
        if (watch.abandoned() || left.count() <= 0)
            return false;
    }
}
