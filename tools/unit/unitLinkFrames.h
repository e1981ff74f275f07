// Frames of the unit's serial links as a peer writes them (the change-over
// controller, the slave link's master), byte by byte.
#pragma once

#include <cstdint>
#include <vector>

// A frame: 0xFE, the address (four bytes most significant first, or one),
// the command, the body with 0xFC before each byte of the delimiter or
// reserved set, 0xFC, the sum of all bytes before it, 0xFD.
std::vector<uint8_t> peerLinkFrame(uint32_t address, bool fourByte, uint8_t command, const std::vector<uint8_t>& body);
