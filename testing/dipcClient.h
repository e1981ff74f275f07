// A client of the daemon's IPC channel as the display is one, for the tests:
// the unit driver's client (tools/unit/unitDipc.h: enterNetNamespaceOf,
// dipcClientOpen, dipcSend, dipcWrite), its waits scaled by testTimeScale()
// and ended by the tests' wait watch.
#pragma once

#include "testing/testSupport.h"
#include "tools/unit/unitDipc.h"

#include <cstdint>

// The next reply of type `type` (of element `element`, when not 0), or empty
// after `timeoutMs` (scaled by testTimeScale()) or once the wait watch gives
// up (the daemon ended). Replies to the group's other members reach it too.
DipcBytes dipcReply(int fd, uint8_t type, int timeoutMs = kHangMs, uint8_t element = 0);

// A client's bound socket (dipcClientOpen) and its port.
struct DipcClient {
    int fd = -1;
    uint32_t port = 0;

    // Writes `value` to element `element` of `table` and waits for the
    // reply (kHangMs, or until the wait watch gives up): the reply's result
    // word (0: taken), -1 when no reply came.
    int64_t writeElement(uint32_t table, uint32_t element, uint32_t value) const;
};
