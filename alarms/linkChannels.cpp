// The link channels as the transmitter logic reaches them.
#include "alarms/linkChannels.h"

#include "base/logs.h"

#include <atomic>

namespace {

// Gives callers a service table by reference, so they need no null test: the registered one, or
// this fallback. Its entries are matched by position and must follow the member order of
// LinkChannelServices.
const LinkChannelServices kNone = {
    [] {},
    [] {},
    [](int) { return -1; },
    [](int) { return -1; },
    [] {},
    [] {},
    [](uint8_t, uint32_t, uint32_t, int32_t*) { return -1; },
    [] {},
    [] {},
    [] {},
    [] {},
    [] {},
    [] {},
};

struct State {
    std::atomic<const LinkChannelServices*> services{nullptr};
    std::atomic<bool> missingLogged{false};
};

State& st()
{
    static State s;
    return s;
}

} // namespace

void registerLinkChannelServices(const LinkChannelServices* services)
{
    // Keeps the pointer, not a copy: the table must outlive its use.
    st().services = services;
}

const LinkChannelServices& linkChannels()
{
    const LinkChannelServices* s = st().services.load();
    if (s)
        return *s;
    if (!st().missingLogged.exchange(true))
        logErr("alarms - no link channel services registered");
    return kNone;
}
