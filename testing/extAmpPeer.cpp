// A simulated external amplifier on a pseudo-terminal.
#include "testing/extAmpPeer.h"

#include "alarms/unitSlots.h"
#include "links/dcm.h"

#include <cstring>
#include <poll.h>
#include <unistd.h>

bool ExtAmpPeer::open()
{
    if (!line.openWithSlave())
        return false;
    // When this fails the pseudo-terminal stays open until close(), which skips the unregistering
    // for a channel that is not above 0.
    channel = DCM_RegisterChannel(line.slave, DCM_CH_UART);
    return channel > 0;
}

void ExtAmpPeer::close()
{
    // Unregistered before the ends are closed, so that the DCM layer does not hold a channel on a
    // closed descriptor.
    if (channel > 0)
        DCM_UnregisterChannel(channel);
    line.closeEnds();
    channel = 0;
}

std::vector<uint8_t> ExtAmpPeer::sendNext()
{
    std::vector<uint8_t> out;
    // A failed send also gives an empty result, just as an empty queue does.
    if (DCM_PendingCount() == 0 || DCM_SendReq() != 0)
        return out;
    uint8_t buf[kDcmFrameMax];
    struct pollfd p = {line.master, POLLIN, 0};
    // A frame may arrive in pieces: they are gathered until the last byte so far is kDcmEnd, or
    // until nothing has come for 200 ms.
    while (poll(&p, 1, 200) > 0) {
        ssize_t n = read(line.master, buf, sizeof buf);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
        if (out.back() == kDcmEnd)
            break;
    }
    return out;
}

std::vector<std::vector<uint8_t>> ExtAmpPeer::sendAll()
{
    std::vector<std::vector<uint8_t>> frames;
    // Runs until the DCM layer's pending count is 0; a send that fails shows up as an empty frame
    // in the result.
    while (DCM_PendingCount() > 0)
        frames.push_back(sendNext());
    return frames;
}

// Returns -100 when the message cannot be made into a frame and -101 when the write falls short,
// in both cases before anything is received or a slot is marked.
int ExtAmpPeer::reply(DcmMsg msg)
{
    DcmFrameBuf frame;
    msg.state = DCM_STATE_READY;
    if (DMSG_FromMsgToFrame(&msg, &frame) != 0)
        return -100;
    if (write(line.master, frame.data, frame.len) != frame.len)
        return -101;
    struct pollfd p = {line.slave, POLLIN, 0};
    // Gives the frame up to 200 ms to reach the slave side. The result is not looked at, so
    // DCM_RecvReply is called after a timeout too.
    poll(&p, 1, 200);
    // Starts outside the slot range 0 to 4, so a reply that matches no request marks no slot.
    uint8_t slot = 0xFF;
    int r = DCM_RecvReply(channel, &slot);
    if (slot < 5) {
        if (r == 0)
            UnitSlot_SetConnected(slot);
        else
            UnitSlot_SetDisconnected(slot);
    }
    return r;
}

namespace {

DcmMsg base(uint8_t address, DcmCommand command)
{
    DcmMsg m;
    // Fields that a reply builder does not set go out as 0.
    memset(&m, 0, sizeof m);
    m.addrMode = DCM_ADDR_1BYTE;
    m.address = address;
    m.command = command;
    return m;
}

void setBlock(DcmMsg& m, uint8_t table, uint32_t sizeType, uint8_t count, const std::vector<uint8_t>& data)
{
    m.accessType = DCM_TYPE_READ_BLOCK;
    m.count = count;
    m.block.sizeType = sizeType;
    m.block.table = table;
    m.block.firstElem = 1;
    // Data beyond the block's size is cut off, and shorter data leaves the rest at the zeros from
    // base(). The count is the caller's and is not checked against the data.
    memcpy(m.block.data, data.data(), data.size() < sizeof m.block.data ? data.size() : sizeof m.block.data);
}

void setStatus(DcmMsg& m, uint8_t s0, uint8_t s1, uint8_t s2)
{
    m.dataLen = 3;
    m.dataBlock[0] = s0;
    m.dataBlock[1] = s1;
    m.dataBlock[2] = s2;
}

} // namespace

DcmMsg extAmpBlockStatusReply(uint8_t address, uint8_t table, uint32_t sizeType, uint8_t count,
                              const std::vector<uint8_t>& data, uint8_t s0, uint8_t s1, uint8_t s2)
{
    DcmMsg m = base(address, DCM_REPLY_BLOCK_STATUS);
    setBlock(m, table, sizeType, count, data);
    setStatus(m, s0, s1, s2);
    return m;
}

DcmMsg extAmpBlockReply(uint8_t address, uint8_t table, uint32_t sizeType, uint8_t count,
                        const std::vector<uint8_t>& data)
{
    DcmMsg m = base(address, DCM_REPLY_BLOCK);
    setBlock(m, table, sizeType, count, data);
    return m;
}

DcmMsg extAmpStatusReply(uint8_t address, uint8_t s0, uint8_t s1, uint8_t s2)
{
    DcmMsg m = base(address, DCM_REPLY_ERROR_STATUS);
    m.accessType = DCM_TYPE_WRITE_LIST;
    m.count = 0;
    setStatus(m, s0, s1, s2);
    return m;
}

DcmMsg extAmpErrorReply(uint8_t address)
{
    DcmMsg m = base(address, DCM_REPLY_ERROR);
    m.accessType = DCM_TYPE_WRITE_LIST;
    m.count = 1;
    m.list[0] = DcmWriteElem{DCM_SIZE_8, 8, 1, 5};
    return m;
}

DcmMsg extAmpAckReply(uint8_t address)
{
    DcmMsg m = base(address, DCM_REPLY_ACK);
    m.accessType = DCM_TYPE_READ_BLOCK;
    // One item whose value stays 0, as no data is copied in.
    m.count = 1;
    m.block.sizeType = DCM_SIZE_8;
    m.block.firstElem = 1;
    return m;
}

std::vector<uint8_t> extAmpIdentity(uint32_t model, uint32_t setPointMhz, uint32_t extSupply, uint32_t supplyV,
                                    uint32_t table9Enable)
{
    // The order differs from the parameters: the supply voltage comes before the set point, as
    // words 7 and 8 counted from 0.
    const uint32_t words[14] = {12, 34567, model, 88, 108, 1000, 900, supplyV, setPointMhz, extSupply, 0, 0, 0,
                                table9Enable};
    std::vector<uint8_t> out;
    // Each word goes out high byte first, 56 bytes in all: 34567 is 0x8707 and becomes 00 00 87
    // 07.
    for (uint32_t w : words) {
        out.push_back(static_cast<uint8_t>(w >> 24));
        out.push_back(static_cast<uint8_t>(w >> 16));
        out.push_back(static_cast<uint8_t>(w >> 8));
        out.push_back(static_cast<uint8_t>(w));
    }
    return out;
}
