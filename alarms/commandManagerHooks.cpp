// The command manager as the transmitter logic reaches it.
#include "alarms/commandManagerHooks.h"

#include "base/logs.h"

#include <atomic>

namespace {

// Keeps one registered hook table and forwards the manager's start-up and step through it. Both
// fetch the pointer through hooks(), so a run before registration is skipped, not queued.
struct State {
    std::atomic<const CommandManagerHooks*> hooks{nullptr};
    std::atomic<bool> missingLogged{false};
};

State& st()
{
    static State s;
    return s;
}

const CommandManagerHooks* hooks()
{
    const CommandManagerHooks* h = st().hooks.load();
    // The exchange lets one caller alone write the line, even when two threads find no table.
    if (!h && !st().missingLogged.exchange(true))
        logErr("alarms - no command manager registered");
    return h;
}

} // namespace

void registerCommandManagerHooks(const CommandManagerHooks* hooks)
{
    st().hooks = hooks;
}

void runCommandManagerInit()
{
    if (const CommandManagerHooks* h = hooks())
        h->init();
}

void runCommandManagerTask()
{
    if (const CommandManagerHooks* h = hooks())
        h->task();
}
