// Waiting on what runs in real time (a daemon, its children, a peer socket),
// with a watch that ends a wait early once what it waits for can no longer
// come. The timeouts are plain milliseconds: a caller that scales its
// deadlines scales them before.
#pragma once

#include <chrono>
#include <functional>
#include <string>

// What ends a wait early: `why` says why the awaited thing can no longer
// come ("" while it still can; none: never), `fail` is told that reason when
// a wait gives up on it (none: nobody is told).
struct WaitWatch {
    std::function<std::string()> why;
    std::function<void(const std::string&)> fail;

    // For a wait in rounds, after a round that brought nothing: true when
    // `why` gives a reason, which `fail` is then told.
    bool abandoned() const;
};

// Checks `done` every `stepMs` until it holds or `timeoutMs` have passed;
// returns whether it held. It gives up at once when the watch gives a
// reason, after a last look at `done` (what ended the wait may also have
// brought it: a wait for the daemon's own end).
bool pollUntil(const std::function<bool()>& done, int timeoutMs, int stepMs, const WaitWatch& watch);
// Waits until `fd` has input (or its peer hung up), `deadline` passes or the
// watch gives up: true when there is input. Input that came before the
// watch gave up is still taken.
bool pollReadable(int fd, std::chrono::steady_clock::time_point deadline, const WaitWatch& watch);
