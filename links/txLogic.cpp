// The transmitter logic as the link channels reach it.
#include "links/txLogic.h"

#include "base/logs.h"

#include <atomic>

namespace {

// Keeps one process-wide pointer to a services table; txLogic() returns that table, or this one of
// empty functions while the pointer is null, so callers need no null check. The table itself is
// not copied, so a registered one must outlive its use.
const TxLogicServices kNone = {
    [](uint32_t) {},
    [](uint32_t) {},
    [](uint32_t, int32_t, int32_t, void (*)(uint32_t)) {},
    [](uint32_t) -> uint32_t { return 0; },
    [](uint8_t) {},
    [](uint32_t) {},
    [] {},
    []() -> uint8_t { return 0; },
    []() -> uint8_t { return 0; },
    [](uint8_t) {},
    []() -> uint32_t { return 0; },
    []() -> uint32_t { return 0; },
    []() -> uint8_t { return 0; },
    [](uint8_t) {},
};

struct State {
    std::atomic<const TxLogicServices*> services{nullptr};
    std::atomic<bool> missingLogged{false};
};

State& st()
{
    static State s;
    return s;
}

} // namespace

void registerTxLogicServices(const TxLogicServices* services)
{
    st().services = services;
}

const TxLogicServices& txLogic()
{
    const TxLogicServices* s = st().services.load();
    if (s)
        return *s;
    // exchange returns the earlier flag, so of several threads arriving together just one logs.
    if (!st().missingLogged.exchange(true))
        logErr("links - no transmitter logic services registered");
    return kNone;
}
