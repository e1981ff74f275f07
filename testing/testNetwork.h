// A private network for a test: the board's two Ethernet ports as a veth
// pair, none of the machine's interfaces in reach.
#pragma once

#include <cstdint>
#include <functional>

// Moves the calling thread into a new network namespace with lo, eth0 and
// eth1 up; false when the machine allows no such namespace (or the thread
// would still be in the machine's own one).
bool enterBoardNetwork();
// Runs `body` in a forked child that entered such a network. The child's
// failed expectations fail the calling test (see the child's output); the
// test is skipped where no namespace of its own can be made.
void inBoardNetwork(const std::function<void()>& body);
// A status request to the remote link on `address`, port 6011, from the
// calling thread's network namespace: true when its 11-byte reply comes
// within a second.
bool remoteLinkAnswers(const char* address);
// A process-data write ('Y', command 3) of `value` to element (`table`,
// `element`) of the remote link on `address`, port 6011, from the calling
// thread's network namespace: 1 when it was taken, 0 when the link answered
// its error reply, -1 when no reply came within a second.
int remoteLinkWrite(const char* address, uint8_t table, uint8_t element, uint32_t value);
