// Frames of the unit links written byte by byte as a peer would, and the
// decoding of the replies, for the change-over and slave responder tests.
#pragma once

#include "links/dcmMsg.h"
#include "testing/ptyPeer.h"
#include "tools/unit/unitLinkFrames.h"

#include <cstdint>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A frame as the peer writes it (tools/unit/unitLinkFrames.h).
inline Bytes linkFrame(uint32_t address, bool fourByte, uint8_t command, const Bytes& body)
{
    return peerLinkFrame(address, fourByte, command, body);
}

struct ListEntry {
    uint8_t table;
    uint8_t element;
    uint8_t sizeType;
};

// Body of a list read: count, then table and element × 4 + size type.
inline Bytes listReadBody(const std::vector<ListEntry>& entries)
{
    Bytes b = {static_cast<uint8_t>(entries.size())};
    for (const ListEntry& e : entries) {
        b.push_back(e.table);
        b.push_back(static_cast<uint8_t>(e.element * 4 + e.sizeType));
    }
    return b;
}

// Body of a one-element list write, the value least significant byte first.
inline Bytes listWriteBody(uint8_t table, uint8_t element, uint8_t sizeType, uint32_t value)
{
    int n = sizeType == 1 ? 1 : sizeType == 2 ? 2 : 4;
    const uint8_t raw[7] = {1,
                            table,
                            static_cast<uint8_t>(element * 4 + sizeType),
                            static_cast<uint8_t>(value),
                            static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 24)};
    return Bytes(raw, raw + 3 + n);
}

// Body of a block read or write: count, table, first × 4 + size type, data.
inline Bytes blockBody(uint8_t count, uint8_t table, uint8_t first, uint8_t sizeType, const Bytes& data = {})
{
    Bytes b(3 + data.size());
    b[0] = count;
    b[1] = table;
    b[2] = static_cast<uint8_t>(first * 4 + sizeType);
    for (size_t i = 0; i < data.size(); i++)
        b[3 + i] = data[i];
    return b;
}

// Decodes a reply frame; a reply with the status data block has 9 bytes
// expected. The message's state is 2 when it decoded.
inline DcmMsg decodeReply(const Bytes& frame, uint32_t addrMode)
{
    DcmMsg m = {};
    if (frame.empty())
        return m;
    uint8_t command = frame[addrMode == DCM_ADDR_4BYTE ? 5 : 2];
    m.dataLen =
        (command == DCM_REPLY_LIST_STATUS || command == DCM_REPLY_ACK_STATUS || command == DCM_REPLY_BLOCK_STATUS) ? 9 : 0;
    DcmFrameBuf f;
    f.flag = 0;
    f.len = static_cast<uint16_t>(frame.size());
    for (size_t i = 0; i < frame.size() && i < sizeof f.data; i++)
        f.data[i] = frame[i];
    DMSG_FromFrameToMsg(&f, &m, addrMode, 0);
    return m;
}

// What the peer reads from its side within waitMs.
inline Bytes peerTake(int fd, int waitMs = 300)
{
    return takeLineBytes(fd, waitMs);
}

// Whole lines "[TaRN_FM] <date and time>-<level>: <text>" of a book log.
inline size_t bookLines(const std::string& log, const std::string& level, const std::string& text)
{
    const std::string prefix = "[TaRN_FM] ";
    const size_t stamp = 20; // "2026/12/11-13:29:04-"
    const std::string tail = level + ": " + text;
    size_t n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.size() != prefix.size() + stamp + tail.size() || line.compare(0, prefix.size(), prefix) != 0 ||
            line.compare(prefix.size() + stamp, std::string::npos, tail) != 0)
            continue;
        if (line.find_first_not_of("0123456789/:-", prefix.size()) == prefix.size() + stamp)
            n++;
    }
    return n;
}

// Lines of a log that carry the "[TaRN_FM]" prefix more than once.
inline std::vector<std::string> doublePrefixed(const std::string& log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t first = line.find("[TaRN_FM]");
        if (first != std::string::npos && line.find("[TaRN_FM]", first + 1) != std::string::npos)
            out.push_back(line);
    }
    return out;
}
