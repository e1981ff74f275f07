// DCM message codec: golden frames, the encoder's refusals in their order,
// the receive state machine and the decoder's exact layouts, and the codec
// compared with the independent one in dcmCodecRef.py.
#include "links/dcmMsg.h"
#include "testing/testPaths.h"
#include "tools/unit/unitLinkFrames.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies only the first len bytes, so a comparison sees the frame itself and not what lies behind
// it in the fixed buffer.
Bytes frameBytes(const DcmFrameBuf& f)
{
    return Bytes(f.data, f.data + f.len);
}

// Runs one frame through DMSG_FromFrameToMsg in a buffer of its own. `expected` is the number of
// trailing data bytes the message announces beforehand, and `keep` receives the buffer after the
// call so that a test can look at its flag. The caller must keep `bytes` within DcmFrameBuf::data,
// since the copy checks no length.
int decode(const Bytes& bytes, DcmMsg* msg, uint32_t mode = DCM_ADDR_1BYTE, uint8_t expected = 0,
           DcmFrameBuf* keep = nullptr)
{
    DcmFrameBuf f;
    memcpy(f.data, bytes.data(), bytes.size());
    f.len = static_cast<uint16_t>(bytes.size());
    // 0 marks a buffer that holds a frame, 1 a free one. The encoder leaves 0 behind and answers
    // -6 when it is given such a buffer.
    f.flag = 0;
    // The pattern stands for stale contents: a field the decoder fails to set or clear reads back
    // as 0x5A bytes instead of passing as zero. The expected length has to go in after it.
    memset(msg, 0x5A, sizeof *msg);
    msg->dataLen = expected;
    int r = DMSG_FromFrameToMsg(&f, msg, mode, 0);
    if (keep)
        *keep = f;
    return r;
}

// For use after a refused decode. decode() has filled the message with 0x5A, so these zeros come
// from the decoder; dataLen must be zero too, although the caller preset it.
void expectCleared(const DcmMsg& m)
{
    EXPECT_EQ(m.state, 0u);
    EXPECT_EQ(m.address, 0u);
    EXPECT_EQ(m.command, DCM_CMD_EMPTY);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.accessType, 0u);
    EXPECT_EQ(m.dataLen, 0);
    EXPECT_EQ(m.list[0].value, 0u);
}

// Gives a list message without elements. The type is set here because DMSG_AddWriteElement answers
// -9 on a message that has none. READY may come before the elements, as the state is looked at
// when the message is encoded.
DcmMsg listMessage(uint8_t cmd)
{
    DcmMsg m = {};
    DMSG_SetAddrMode(&m, DCM_ADDR_1BYTE);
    DMSG_SetAddress(&m, 10);
    DMSG_SetCommand(&m, cmd);
    DMSG_SetType(&m, DCM_TYPE_WRITE_LIST);
    DMSG_SetState(&m, DCM_STATE_READY);
    return m;
}

// Asks for `count` items of table 3 from element 1, with each data byte equal to `fill`.
// DCM_TYPE_READ_BLOCK serves block writes as well; the command tells the direction. The address
// mode stays zero, which goes out as a one-byte address.
DcmMsg blockMessage(uint8_t cmd, uint32_t size, uint8_t count, uint8_t fill)
{
    DcmMsg m = {};
    DMSG_SetAddress(&m, 10);
    DMSG_SetCommand(&m, cmd);
    DMSG_SetType(&m, DCM_TYPE_READ_BLOCK);
    // Enough for the largest block used here, 63 items of 4 bytes, which takes 252.
    std::vector<uint8_t> data(384, fill);
    EXPECT_EQ(DMSG_SetReadRequest(&m, size, 3, 1, count, data.data()), 0);
    DMSG_SetState(&m, DCM_STATE_READY);
    return m;
}

TEST(DcmMsgTest, GoldenListFrameEncodesAndDecodesBack)
{
    DcmMsg m = listMessage(DCM_CMD_LIST_WRITE);
    ASSERT_EQ(DMSG_AddWriteElement(&m, DCM_SIZE_8, 7, 3, 0x65), 0);
    DcmFrameBuf f;
    ASSERT_EQ(DMSG_FromMsgToFrame(&m, &f), 0);
    // 0x0D is element 3 * 4 + size code 1. The value 0x65 is reserved in a body, so 0xFC goes
    // before it. The trailer is 0xFC, checksum, 0xFD. The checksum is the low byte of the sum of
    // all bytes before it, the start byte, the escape and the trailer's 0xFC included: 0x37D gives
    // 0x7D.
    EXPECT_EQ(frameBytes(f), (Bytes{0xFE, 0x0A, 0x03, 0x01, 0x07, 0x0D, 0xFC, 0x65, 0xFC, 0x7D, 0xFD}));
    EXPECT_EQ(f.flag, 0u);

    DcmMsg back;
    DcmFrameBuf after;
    ASSERT_EQ(decode(frameBytes(f), &back, DCM_ADDR_1BYTE, 0, &after), 0);
    // Decoding has released the buffer, which went in with flag 0.
    EXPECT_EQ(after.flag, 1u);
    EXPECT_EQ(back.state, DCM_STATE_READY);
    EXPECT_EQ(back.address, 10u);
    EXPECT_EQ(DMSG_FrameGetCommand(&back), 3);
    EXPECT_EQ(back.accessType, DCM_TYPE_WRITE_LIST);
    ASSERT_EQ(back.count, 1);
    EXPECT_EQ(back.list[0].sizeType, DCM_SIZE_8);
    EXPECT_EQ(back.list[0].table, 7);
    EXPECT_EQ(back.list[0].element, 3);
    EXPECT_EQ(back.list[0].value, 0x65u);
}

TEST(DcmMsgTest, GoldenFourByteBlockRequest)
{
    DcmMsg m = {};
    DMSG_SetAddrMode(&m, DCM_ADDR_4BYTE);
    DMSG_SetAddress(&m, 0x01020364); // the upper bytes are not escaped
    DMSG_SetCommand(&m, DCM_CMD_BLOCK_READ);
    DMSG_SetType(&m, DCM_TYPE_READ_BLOCK);
    ASSERT_EQ(DMSG_SetReadRequest(&m, DCM_SIZE_32, 8, 1, 14, nullptr), 0);
    DMSG_SetState(&m, DCM_STATE_READY);
    DcmFrameBuf f;
    ASSERT_EQ(DMSG_FromMsgToFrame(&m, &f), 0);
    // 0x0E is the count, 8 the table and 0x07 element 1 * 4 + size code 3. The bytes up to the
    // trailer's 0xFC add up to 0x285, hence 0x85.
    EXPECT_EQ(frameBytes(f), (Bytes{0xFE, 0x01, 0x02, 0x03, 0x64, 0x04, 0x0E, 0x08, 0x07, 0xFC, 0x85, 0xFD}));

    DcmMsg back;
    // Nothing in the frame tells a four-byte address from a one-byte one, so the decoder has to be
    // given the mode.
    ASSERT_EQ(decode(frameBytes(f), &back, DCM_ADDR_4BYTE), 0);
    EXPECT_EQ(back.addrMode, DCM_ADDR_4BYTE);
    EXPECT_EQ(DMSG_GetAddress(&back), 0x01020364u);
    EXPECT_EQ(back.accessType, DCM_TYPE_READ_BLOCK);
    EXPECT_EQ(back.count, 14);
    EXPECT_EQ(back.block.table, 8);
    EXPECT_EQ(back.block.firstElem, 1);
    EXPECT_EQ(back.block.sizeType, DCM_SIZE_32);
}

TEST(DcmMsgTest, EncoderRefusalsInOrder)
{
    // Each row breaks one rule and every rule checked after it, so the row's
    // own code shows that its check comes first.
    struct Row {
        const char* what;
        int expected;
    };
    // The rows stand in the order in which the encoder checks, which is not the numeric order of
    // its codes.
    const Row rows[] = {{"not ready", -1},      {"command 1", -2},   {"64 items", -5}, {"first element 0", -7},
                        {"buffer not free", -6}, {"command 6", -8},   {"list type", -4}, {"too long", -3}};
    const int n = sizeof rows / sizeof rows[0];
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(rows[i].what);
        // A block with data that escapes to more than 384 bytes.
        DcmMsg m = blockMessage(DCM_CMD_BLOCK_WRITE, DCM_SIZE_32, 63, 0xFD);
        DcmFrameBuf f;
        // Works from the last row back to row i, so where several rows write one field the
        // earliest check has the last word. For row 1 the command becomes DCM_REPLY_BLOCK, then 6,
        // then DCM_CMD_NEVER. The "too long" row needs no step: 252 data bytes of 0xFD double to
        // 504.
        for (int k = n - 1; k >= i; k--) {
            switch (rows[k].expected) {
            case -4:
                m.command = DCM_REPLY_BLOCK;
                m.accessType = 0;
                break;
            case -8:
                m.command = 6;
                break;
            case -6:
                f.flag = 0;
                break;
            case -7:
                // The "list type" row may just have set the type to 0; the first element is a
                // matter of blocks, so the block type has to come back.
                m.accessType = DCM_TYPE_READ_BLOCK;
                m.block.firstElem = 0;
                break;
            case -5:
                // 63 is the limit for a block. A list is refused from 33 elements on, as the end
                // of this test shows.
                m.accessType = DCM_TYPE_READ_BLOCK;
                m.count = 64;
                break;
            case -2:
                m.command = DCM_CMD_NEVER;
                break;
            case -1:
                m.state = DCM_STATE_BUILDING;
                break;
            default:
                break;
            }
        }
        EXPECT_EQ(DMSG_FromMsgToFrame(&m, &f), rows[i].expected);
    }

    // The other rules of the address and command bytes, and of lists.
    struct Single {
        uint32_t address;
        uint8_t cmd;
        uint8_t element;
        int expected;
    };
    const uint8_t kList = DCM_CMD_LIST_WRITE;
    // In one-byte mode the low address byte counts: 0x1FC fails for its 0xFC, while 0xFFFFFF0A
    // passes as 0x0A. Elements run from 1 to 63, as 64 * 4 no longer fits a byte. Element 63 with
    // the 16-bit size code gives 254 = 0xFE, a delimiter that the encoder takes in the body but
    // refuses as an address.
    const Single singles[] = {{0xFE, kList, 1, -2}, {0x1FC, kList, 1, -2}, {0x7FD, kList, 1, -2}, {10, 0xFC, 1, -2},
                              {10, 0x64, 1, -2},    {10, 0x69, 1, -2},     {10, kList, 0, -7},     {10, kList, 64, -7},
                              {10, 141, 1, -8},     {0xFFFFFF0A, kList, 63, 0}};
    for (const Single& s : singles) {
        DcmMsg m = listMessage(s.cmd);
        m.address = s.address;
        // The result is not checked: elements 0 and 64 have to reach the encoder, whose refusal is
        // the one under test.
        DMSG_AddWriteElement(&m, DCM_SIZE_16, 1, s.element, 0xFFFF);
        DcmFrameBuf f;
        EXPECT_EQ(DMSG_FromMsgToFrame(&m, &f), s.expected) << s.address << " " << int(s.cmd);
    }
    // Four-byte addresses go out unescaped whole: a delimiter in any byte is
    // refused, a reserved byte is not. One-byte mode sends the low byte only.
    struct Wide {
        uint32_t mode, address;
        int expected;
    };
    for (const Wide& w : {Wide{DCM_ADDR_4BYTE, 0xFEE9C746, -2}, Wide{DCM_ADDR_4BYTE, 0x0AFC0B0C, -2},
                          Wide{DCM_ADDR_4BYTE, 0x0A0BFD0C, -2}, Wide{DCM_ADDR_4BYTE, 0x64690A0B, 0},
                          Wide{DCM_ADDR_1BYTE, 0xFEFCFD0A, 0}}) {
        DcmMsg m = listMessage(DCM_CMD_LIST_WRITE);
        DMSG_SetAddrMode(&m, w.mode);
        m.address = w.address;
        DMSG_AddWriteElement(&m, DCM_SIZE_8, 1, 1, 0);
        DcmFrameBuf f;
        EXPECT_EQ(DMSG_FromMsgToFrame(&m, &f), w.expected) << std::hex << w.address;
    }
    DcmMsg m = listMessage(DCM_CMD_LIST_WRITE);
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(DMSG_AddWriteElement(&m, DCM_SIZE_8, 1, 1, 0), 0);
    EXPECT_EQ(DMSG_AddWriteElement(&m, DCM_SIZE_8, 1, 1, 0), -11);
    // Raising the count by hand gets past the setter's limit of 32 and reaches the encoder's own
    // check.
    m.count = 33;
    DcmFrameBuf f;
    EXPECT_EQ(DMSG_FromMsgToFrame(&m, &f), -5);
}

TEST(DcmMsgTest, FrameLengthLimitCountsTheTrailer)
{
    // 47 items of 4 bytes: 9 bytes of frame around 188 data bytes, of which
    // `escaped` are doubled. 187 escaped make 384 bytes; 188 make 385.
    for (int escaped : {187, 188}) {
        // The nine bytes are start, address, command, count, table, element byte and the three of
        // the trailer. The zero fill needs no escape, so 9 + 188 + 187 = 384.
        DcmMsg m = blockMessage(DCM_CMD_BLOCK_WRITE, DCM_SIZE_32, 47, 0x00);
        memset(m.block.data, 0xFD, static_cast<size_t>(escaped));
        DcmFrameBuf f;
        if (escaped == 187) {
            ASSERT_EQ(DMSG_FromMsgToFrame(&m, &f), 0);
            EXPECT_EQ(f.len, 384);
            EXPECT_EQ(f.data[383], 0xFD);
            DcmMsg back;
            EXPECT_EQ(decode(frameBytes(f), &back), 0);
            EXPECT_EQ(memcmp(back.block.data, m.block.data, 188), 0);
        } else {
            EXPECT_EQ(DMSG_FromMsgToFrame(&m, &f), -3);
            // The refused encode leaves the buffer free for the next message.
            EXPECT_EQ(f.flag, 1u);
        }
    }
}

TEST(DcmMsgTest, SettersRefuseWhatTheMessageCannotHold)
{
    DcmMsg m = {};
    // The access type is still 0, and both setters want it set first.
    EXPECT_EQ(DMSG_AddWriteElement(&m, 1, 1, 1, 1), -9);
    EXPECT_EQ(DMSG_SetReadRequest(&m, 1, 1, 1, 1, nullptr), -9);
    DMSG_SetType(&m, DCM_TYPE_READ_BLOCK);
    EXPECT_EQ(DMSG_SetReadRequest(&m, 0, 1, 1, 1, nullptr), -11);
    // 200 items of 4 bytes would be 800 data bytes.
    EXPECT_EQ(DMSG_SetReadRequest(&m, DCM_SIZE_32, 1, 1, 200, nullptr), -21);
    // 64 one-byte items fit the message, so the setter takes them; the encoder below stops them
    // with -5. The call after this one gets -11 because the message already holds a request.
    EXPECT_EQ(DMSG_SetReadRequest(&m, DCM_SIZE_8, 1, 1, 64, nullptr), 0);
    EXPECT_EQ(DMSG_SetReadRequest(&m, DCM_SIZE_8, 1, 1, 1, nullptr), -11);
    DMSG_SetAddress(&m, 9);
    DMSG_SetCommand(&m, DCM_CMD_BLOCK_READ);
    DMSG_SetState(&m, DCM_STATE_READY);
    DcmFrameBuf f;
    EXPECT_EQ(DMSG_FromMsgToFrame(&m, &f), -5);

    // 16 data bytes are the most a message takes. The two block calls have no length argument, so
    // the length must be set before them.
    EXPECT_EQ(DMSG_SetDataLen(&m, 17), -1);
    ASSERT_EQ(DMSG_SetDataLen(&m, 4), 0);
    const uint8_t in[4] = {1, 2, 3, 4};
    uint8_t out[4] = {};
    DMSG_SetDataBlock(&m, in);
    DMSG_GetDataBlock(&m, out);
    EXPECT_EQ(memcmp(in, out, 4), 0);
    DMSG_Clear(&m);
    EXPECT_EQ(m.state, 0u);
    EXPECT_EQ(m.dataLen, 0);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.accessType, 0u);
}

TEST(DcmMsgTest, ReceiverRestartsAndHunts)
{
    DcmMsg m = {};
    // Returns how many frames were completed. The receive state lives in m and is not reset
    // between the cases below, so each one also shows that the machine recovered from the one
    // before.
    auto feed = [&](const Bytes& bytes, uint32_t mode = DCM_ADDR_1BYTE) {
        int ends = 0;
        for (uint8_t b : bytes)
            ends += DMSG_RecvByte(&m, b, mode);
        return ends;
    };
    // A bare 0xFE in the body starts again at the address.
    Bytes second = peerLinkFrame(0x0B, false, DCM_CMD_LIST_WRITE, {1, 7, 13, 0x20});
    Bytes both{0xFE, 0x0A, 0x03, 0x01};
    for (uint8_t b : second)
        both.push_back(b);
    EXPECT_EQ(feed(both), 1);
    EXPECT_EQ(m.address, 0x0Bu);
    // The decoder sums from its start offset, so the aborted part counts.
    both[both.size() - 2] = static_cast<uint8_t>(both[both.size() - 2] + 0xFE + 0x0A + 0x03 + 0x01);
    DcmMsg d;
    // Alone, the second frame has the checksum 0x3D. The four aborted bytes add 0x10C, so the
    // decoder wants 0x49.
    ASSERT_EQ(decode(both, &d), 0);
    EXPECT_EQ(d.address, 0x0Bu);
    EXPECT_EQ(d.list[0].value, 0x20u);

    // A reserved byte unescaped in the body, a command 1 or a reserved
    // command, and a body longer than 384 bytes return to hunting.
    Bytes reserved = peerLinkFrame(0x0A, false, DCM_CMD_LIST_WRITE, {1, 7, 13, 0x20});
    // Index 6 is the value, 0x20 until now, behind start, address, command, count, table and
    // element byte.
    reserved[6] = 0x66;
    EXPECT_EQ(feed(reserved), 0);
    // 17 stands for a frame that fails as such. A sound frame whose body does not suit its command
    // gets other codes, such as 117.
    EXPECT_EQ(decode(reserved, &d), 17);
    EXPECT_EQ(decode(peerLinkFrame(0x0A, false, DCM_CMD_NEVER, {}), &d), 17);
    EXPECT_EQ(decode(peerLinkFrame(0x0A, false, 0x68, {}), &d), 17);
    // Bytes 3 to 392 make a body of 390, six over the limit. The trailer behind them must not
    // complete a frame any more.
    Bytes longBody(396, 0x11);
    longBody[0] = 0xFE;
    longBody[1] = 0x0A;
    longBody[2] = 0x05;
    longBody[393] = 0xFC;
    longBody[394] = 0x00;
    longBody[395] = 0xFD;
    EXPECT_EQ(feed(longBody), 0);
    // An escaped 0xFE, and a checksum that is itself a delimiter, are data.
    Bytes esc = peerLinkFrame(0x0A, false, DCM_CMD_LIST_WRITE, {1, 7, 13, 0xFE});
    EXPECT_EQ(feed(esc), 1);
    ASSERT_EQ(decode(esc, &d), 0);
    EXPECT_EQ(d.list[0].value, 0xFEu);
    // Four-byte mode fills the address most significant byte first.
    EXPECT_EQ(feed(peerLinkFrame(0x11223344, true, DCM_CMD_EMPTY, {}), DCM_ADDR_4BYTE), 1);
    EXPECT_EQ(m.address, 0x11223344u);
    EXPECT_EQ(m.addrMode, DCM_ADDR_4BYTE);
}

TEST(DcmMsgTest, DecoderChecksTheExactLayout)
{
    struct Row {
        const char* what;
        uint8_t cmd;
        Bytes body;
        uint8_t expected; // preset data length
        int result;
    };
    // Count, table and element byte, 63 * 4 = 252 block bytes, then 16 status bytes. The two fills
    // differ, so a boundary off by one shows up.
    Bytes big140(3 + 252 + 16, 0x42);
    big140[0] = 63;
    big140[1] = 2;
    big140[2] = 1 * 4 + 3;
    for (int i = 255; i < 271; i++)
        big140[i] = 0x43;
    // 259 is 256 + 3: a body length cut to one byte would look like the valid three-byte request.
    Bytes body259(259, 0);
    body259[0] = 1;
    body259[1] = 2;
    body259[2] = 7;
    // Element bytes 5, 6 and 7 mean element 1 with 8, 16 and 32 bits; 4 has size code 0 and gives
    // 93. Command 139 wants the status byte plus exactly the preset data length, while 136 takes
    // any length shown here up to the preset. Command 129 carries one byte for its value although
    // 7 says 32 bits.
    const Row rows[] = {
        {"131 status 0", DCM_REPLY_ACK, {0}, 0, 0},
        {"131 status not 0", DCM_REPLY_ACK, {1}, 0, 117},
        {"131 two bytes", DCM_REPLY_ACK, {0, 0}, 0, 117},
        {"139 exactly 5", DCM_REPLY_ACK_STATUS, {0, 1, 2, 3, 4}, 4, 0},
        {"139 short", DCM_REPLY_ACK_STATUS, {0, 1, 2, 3}, 4, 117},
        {"139 long", DCM_REPLY_ACK_STATUS, {0, 1, 2, 3, 4, 5}, 4, 117},
        {"127", DCM_CMD_UNSUPPORTED, {}, 0, 109},
        {"0 empty", DCM_CMD_EMPTY, {}, 0, 0},
        {"128 not empty", DCM_REPLY_EMPTY, {1}, 0, 117},
        {"4 three bytes", DCM_CMD_BLOCK_READ, {1, 2, 7}, 0, 0},
        {"4 259 bytes", DCM_CMD_BLOCK_READ, body259, 0, 117},
        {"5 items", DCM_CMD_BLOCK_WRITE, {2, 2, 6, 0xAA, 0xBB, 0xCC, 0xDD}, 0, 0},
        {"5 one item short", DCM_CMD_BLOCK_WRITE, {2, 2, 6, 0xAA, 0xBB, 0xCC}, 0, 117},
        {"140 body of 271 bytes", DCM_REPLY_BLOCK_STATUS, big140, 16, 0},
        {"2 header", DCM_CMD_LIST_READ, {2, 1, 5, 1, 6}, 0, 0},
        {"2 size type 0", DCM_CMD_LIST_READ, {1, 1, 4}, 0, 93},
        {"3 value short", DCM_CMD_LIST_WRITE, {1, 1, 7, 1, 2, 3}, 0, 117},
        {"3 33 elements", DCM_CMD_LIST_WRITE, {33}, 0, 117},
        {"129 one byte values", DCM_REPLY_ERROR, {1, 1, 7, 9}, 0, 0},
        {"137 list and data", DCM_REPLY_ERROR_STATUS, {1, 1, 5, 9, 0xD1, 0xD2}, 2, 0},
        {"138 data missing", DCM_REPLY_LIST_STATUS, {1, 1, 5, 9}, 2, 117},
        {"136 within expected", DCM_REPLY_DATA, {1, 2, 3}, 4, 0},
        {"136 above expected", DCM_REPLY_DATA, {1, 2, 3, 4, 5}, 4, 117},
        {"unknown command", 6, {}, 0, 117},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DcmMsg m;
        DcmFrameBuf f;
        int r = decode(peerLinkFrame(0x21, false, row.cmd, row.body), &m, DCM_ADDR_1BYTE, row.expected, &f);
        EXPECT_EQ(r, row.result);
        if (r == 0) {
            EXPECT_EQ(m.state, DCM_STATE_READY);
            EXPECT_EQ(m.command, row.cmd);
            EXPECT_EQ(f.flag, 1u);
        } else {
            expectCleared(m);
            EXPECT_EQ(f.flag, 0u); // left for the next receive
        }
    }

    DcmMsg m;
    // Decoded once more for the contents: the last byte of each part shows where the split fell.
    ASSERT_EQ(decode(peerLinkFrame(0x21, false, DCM_REPLY_BLOCK_STATUS, big140), &m, DCM_ADDR_1BYTE, 16), 0);
    EXPECT_EQ(m.count, 63);
    EXPECT_EQ(m.block.data[251], 0x42);
    EXPECT_EQ(m.dataBlock[15], 0x43);
    // Values arrive low byte first. The size code in 7 makes the first one four bytes long, so the
    // next element starts at the following 2.
    ASSERT_EQ(
        decode(peerLinkFrame(0x21, false, DCM_CMD_LIST_WRITE, {2, 1, 7, 0x78, 0x56, 0x34, 0x12, 2, 6, 0xCD, 0xAB}), &m),
        0);
    EXPECT_EQ(m.list[0].value, 0x12345678u);
    EXPECT_EQ(m.list[1].value, 0xABCDu);
    EXPECT_EQ(m.list[1].element, 1);
    EXPECT_EQ(m.list[1].sizeType, DCM_SIZE_16);
}

TEST(DcmMsgTest, ChecksumOffByOneClearsTheMessage)
{
    Bytes f = peerLinkFrame(0x0A, false, DCM_CMD_LIST_WRITE, {1, 7, 13, 0x65});
    // The checksum stands just before the end byte. It is one too high now, with the framing left
    // as it was.
    f[f.size() - 2]++;
    DcmMsg m;
    DcmFrameBuf after;
    EXPECT_EQ(decode(f, &m, DCM_ADDR_1BYTE, 0, &after), 17);
    expectCleared(m);
    // Unlike the layout refusals above, which leave the flag at 0, a bad checksum frees the
    // buffer.
    EXPECT_EQ(after.flag, 1u);

    DcmFrameBuf empty;
    // A new buffer is marked free, so there is nothing to decode.
    EXPECT_EQ(DMSG_FromFrameToMsg(&empty, &m, DCM_ADDR_1BYTE, 0), -1);
}

TEST(DcmMsgTest, AgreesWithTheIndependentCodec)
{
    // A fixed seed keeps the run repeatable; DCM_COMPARE_SEED explores others.
    const char* given = getenv("DCM_COMPARE_SEED");
    // Text that is not a number gives seed 0.
    unsigned seed = given ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : 1u;
    printf("dcmCompare seed %u\n", seed);
    // The script's error output is merged into the pipe, so a Python traceback ends up in the
    // failure message.
    std::string cmd = "/usr/bin/python3 " + sourceDir() + "/links/tests/dcmCompare.py " +
                      toolsDir() + "/dcmcodec --rounds 4000 --seed " + std::to_string(seed) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    // Reads to the end before pclose, so the script does not lose its pipe halfway and the exit
    // status is its own.
    while (fgets(buf, sizeof buf, p))
        out += buf;
    int rc = pclose(p);
    printf("%s", out.c_str());
    EXPECT_EQ(rc, 0) << out;
    // A zero exit is not enough, the summary has to be there too. The comma and space keep ", 10
    // mismatches" from matching.
    EXPECT_NE(out.find(", 0 mismatches"), std::string::npos) << out;
}

} // namespace
