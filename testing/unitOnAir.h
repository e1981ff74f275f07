// What tests and the power-loop measurement do to a running unit as its
// operator and its simulated amplifier see it: press a front-panel key,
// write an element over the IPC channel and read the result, read the
// plant's forward power.
#pragma once

#include <cstdint>
#include <string>

// Presses the key `code` (simctl fpga press) until the book log of the
// sandbox at `root` shows `bookLine` once more than before; false after five
// tries.
bool pressUnitKey(const std::string& root, const char* code, const std::string& bookLine);
// The result word of a write of `value` to element `element` of `table` by
// the client `fd` on `port` (dipcClient.h), -1 without a reply.
int64_t dipcWriteResult(int fd, uint32_t port, uint32_t table, uint32_t element, uint32_t value);
// The forward power the simulated amplifier of the sandbox radiates (dBm),
// NAN while it radiates nothing.
double plantForwardDbm(const std::string& root);
