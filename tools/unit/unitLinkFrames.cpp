/*
 * Builds a frame front to back, so that the sum covers the body with its stuffing already in
 * place.
 */
#include "tools/unit/unitLinkFrames.h"

std::vector<uint8_t> peerLinkFrame(uint32_t address, bool fourByte, uint8_t command, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> f = {0xFE};
    if (fourByte) {
        for (int s = 24; s >= 0; s -= 8)
            f.push_back(static_cast<uint8_t>(address >> s));
    } else {
        f.push_back(static_cast<uint8_t>(address));
    }
    f.push_back(command);
    for (uint8_t b : body) {
        if (b >= 0xFC || (b >= 0x64 && b <= 0x69))
            f.push_back(0xFC);
        f.push_back(b);
    }
    f.push_back(0xFC);
    // Wraps at 256: address 1, command 0x10 and no body give FE+01+10+FC, sent as 0B.
    uint8_t sum = 0;
    for (uint8_t b : f)
        sum = static_cast<uint8_t>(sum + b);
    f.push_back(sum);
    f.push_back(0xFD);
    return f;
}
