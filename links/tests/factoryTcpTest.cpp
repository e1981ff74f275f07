// The factory request path: frames through the state machine, the read and
// write commands on the identity over the simulated EEPROM, the reply frame.
#include "links/factoryTcp.h"

#include "Config/keys/networkKeys.h"
#include "Config/keys/unitKeys.h"
#include "hw/unitKeyHooks.h"
#include "hw/tests/boardFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// These are the byte values that request() escapes in the data of a frame. 0x64 to 0x69 belong to
// the set as well as the three framing bytes 0xFE, 0xFC and 0xFD.
bool special(uint8_t b)
{
    return b == 0xFE || b == 0xFC || b == 0xFD || (b >= 0x64 && b <= 0x69);
}

// A request frame built here independently of the server's code.
Bytes request(uint8_t addr, uint8_t peer, uint8_t cmd, const Bytes& data, int checksumDelta = 0)
{
    // The header is six bytes long, which puts the address at index 3 and the peer at index 4. The
    // checksum loop below relies on that position.
    Bytes f = {0xFE, 0x00, 0x00, addr, peer, cmd};
    for (uint8_t b : data) {
        // A special byte goes out behind an 0xFC, so the data 0x35 0x65 0xFE becomes 0x35 0xFC
        // 0x65 0xFC 0xFE.
        if (special(b))
            f.push_back(0xFC);
        f.push_back(b);
    }
    // An 0xFC that is followed by the checksum and 0xFD, not by an escaped byte, ends the data.
    f.push_back(0xFC);
    unsigned sum = 0;
    // The sum runs from the 0xFE through the closing 0xFC, with the escape bytes counted in, and
    // is cut to eight bits. For address 0xF0 the peer byte at index 4 stays out of it.
    for (size_t i = 0; i < f.size(); i++)
        if (!(addr == 0xF0 && i == 4))
            sum += f[i];
    f.push_back(static_cast<uint8_t>(sum + checksumDelta));
    f.push_back(0xFD);
    return f;
}

// What the state machine delivered for one frame. complete stays 0 when no frame was accepted, and
// serve() then stops before it uses the other fields.
struct Taken {
    int complete = 0;
    uint8_t peer = 0, command = 0;
    uint8_t data[FTS_DATA_MAX] = {};
    int len = 0, broadcast = 0;
};

Taken feed(const Bytes& f)
{
    // The receiver keeps its state between bytes, so without this reset a frame cut short in one
    // case would run into the next one.
    FTS_ResetReceiver();
    Taken t;
    for (uint8_t b : f)
        if (FTS_RecvByte(b, 88, &t.peer, &t.command, t.data, &t.len, &t.broadcast)) {
            t.complete = 1;
            break;
        }
    return t;
}

// Runs a frame as the server does: the reply (length byte and frame), empty
// when none is due.
Bytes serve(const Bytes& f)
{
    // The request passes through receiving, executing and building the reply. A refusal at any of
    // the three steps gives an empty result, so a caller that needs to know which step refused has
    // to use feed() as well.
    Taken t = feed(f);
    if (!t.complete)
        return {};
    uint8_t reply[FTS_REPLY_MAX] = {}, out[FTS_REPLY_MAX] = {};
    int replyLen = 0;
    // cmd goes in as the request's command and is then used for the reply: a read, 4, is answered
    // as 0x8C and a write, 3, as 0x8B.
    uint8_t cmd = t.command;
    if (!FTS_ExecuteCommand(t.data, t.len, reply, &replyLen, &cmd))
        return {};
    if (!FTS_BuildReply(t.broadcast ? 0xF0 : 88, t.peer, cmd, reply, replyLen, out))
        return {};
    // out[0] counts the bytes after itself, hence the + 1. In the results the frame therefore
    // starts at index 1, the command is at index 6 and the data begins at index 7.
    return Bytes(out, out + out[0] + 1);
}

// Builds the data of a write: a count, then one triple of table, element code and value for each
// byte. The element code stays the same throughout the list, and the order of the triples gives
// the byte's place in the item. Element 13 is coded as 13 * 4 + 1 = 53, so a six-byte MAC gives 6,
// 2, 53, first byte, 2, 53, second byte and so on.
Bytes writeList(uint8_t table, uint8_t element, const Bytes& values)
{
    Bytes d = {static_cast<uint8_t>(values.size())};
    for (uint8_t v : values) {
        d.push_back(table);
        d.push_back(static_cast<uint8_t>(element * 4 + 1));
        d.push_back(v);
    }
    return d;
}

class FactoryTcp : public BoardFixture {
protected:
    // The length is passed explicitly because a short serial number holds NUL bytes, which would
    // otherwise end the string early and hide a difference in the padding.
    static std::string serial()
    {
        uint8_t s[12];
        getSerialNumber(s);
        return std::string(reinterpret_cast<char*>(s), 12);
    }
};

TEST(FactoryFrames, ReplyFrameGolden)
{
    const uint8_t data[] = {0x00, 0x01};
    uint8_t out[FTS_REPLY_MAX] = {};
    ASSERT_EQ(FTS_BuildReply(88, 0x50, 0x8B, data, 2, out), 1);
    // The length byte 11 covers six header bytes, two data bytes and the closing three. The sum is
    // 0x32E, of which 0x2E is sent.
    const Bytes want = {11, 0xFE, 0x00, 0x00, 0x58, 0x50, 0x8B, 0x00, 0x01, 0xFC,
                        static_cast<uint8_t>(0xFE + 0x58 + 0x50 + 0x8B + 0x01 + 0xFC), 0xFD};
    EXPECT_EQ(Bytes(out, out + 12), want);
    EXPECT_EQ(FTS_BuildReply(88, 0x50, 1, data, 2, out), 0);
    uint8_t big[FTS_REPLY_MAX] = {};
    // 246 data bytes and nine bytes of framing make 255, the largest value the length byte can
    // hold. One more byte of data has to be refused.
    EXPECT_EQ(FTS_BuildReply(88, 0x50, 0x8C, big, 246, out), 1);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(FTS_BuildReply(88, 0x50, 0x8C, big, 247, out), 0);
}

TEST(FactoryFrames, StateMachineTakesOnlyWholeCheckedFrames)
{
    // 0x65 and 0xFE are in the data so that the frame carries two escapes, which must not show up
    // in t.data or in its length.
    const Bytes data = {6, 2, 13 * 4 + 1, 0x65, 0xFE};
    Taken t = feed(request(88, 0x50, 4, data));
    ASSERT_EQ(t.complete, 1);
    EXPECT_EQ(Bytes(t.data, t.data + t.len), data); // escapes taken out
    EXPECT_EQ(t.peer, 0x50);
    EXPECT_EQ(t.broadcast, 0);

    Taken b = feed(request(0xF0, 0x53 - 1, 4, data));
    EXPECT_EQ(b.complete, 1);
    EXPECT_EQ(b.broadcast, 1);

    // Each entry departs from an acceptable frame in one respect. The overlong frame has a correct
    // checksum, so its length is what must get it dropped.
    const struct {
        const char* what;
        Bytes frame;
    } dropped[] = {
        {"checksum", request(88, 0x50, 4, data, 1)},
        {"peer 0x53", request(88, 0x53, 4, data)},
        {"command 1", request(88, 0x50, 1, data)},
        {"other unit", request(89, 0x50, 4, data)},
        {"cut", Bytes{0xFE, 0x00, 0x00, 88, 0x50, 4, 6, 2}},
        {"overlong", request(88, 0x50, 4, Bytes(FTS_DATA_MAX + 5, 0x11))},
    };
    for (const auto& d : dropped)
        EXPECT_EQ(feed(d.frame).complete, 0) << d.what;
    // Command 7 is taken but gets no reply.
    EXPECT_EQ(feed(request(88, 0x50, 7, data)).complete, 1);
    // The frame passes the state machine, as the check before shows, so the empty result comes
    // from a later step in serve().
    EXPECT_TRUE(serve(request(88, 0x50, 7, data)).empty());
}

TEST_F(FactoryTcp, ReadsTheIdentity)
{
    // The address contains 0x64 and 0xFE on purpose: the reply carries them without an escape, and
    // the fixed offsets below depend on that.
    const uint8_t mac[6] = {0x00, 0x1B, 0x64, 0xFE, 0x10, 0x22};
    setFrontMacActive(mac);
    Bytes r = serve(request(88, 0x50, 4, {6, 2, 13 * 4 + 1}));
    // 31 bytes are the length byte, six header bytes, 21 data bytes and three closing bytes. The
    // data is three bytes of count, table and element, then the six MAC bytes and 12 zeros.
    ASSERT_EQ(r.size(), 31u);
    EXPECT_EQ(r[0], 30);
    EXPECT_EQ(r[6], 0x8C);
    Bytes want = {6, 2, 13, 0x00, 0x1B, 0x64, 0xFE, 0x10, 0x22};
    want.resize(21, 0);
    EXPECT_EQ(Bytes(r.begin() + 7, r.begin() + 28), want);
    unsigned sum = 0;
    // Index 0, the length byte, is not part of the sum; index 28 is the closing 0xFC, the last
    // byte that counts.
    for (size_t i = 1; i < 29; i++)
        sum += r[i];
    EXPECT_EQ(r[29], static_cast<uint8_t>(sum));

    // Broadcast: answered as 0xF0; a count past the item reads zeros.
    r = serve(request(0xF0, 0x51, 4, {8, 2, 13 * 4 + 1}));
    ASSERT_EQ(r.size(), 33u);
    EXPECT_EQ(r[4], 0xF0);
    EXPECT_EQ(r[5], 0x51);
    EXPECT_EQ(r[15], 0x22);
    EXPECT_EQ(r[16], 0);
    EXPECT_EQ(r[17], 0);
    // A count whose reply would not fit the length byte is dropped.
    EXPECT_EQ(serve(request(88, 0x50, 4, {231, 2, 5})).size(), 256u);
    // A read reply has 15 data bytes beyond the count. 231 gives 246, which just fits the frame,
    // and 232 gives 247, which does not.
    EXPECT_TRUE(serve(request(88, 0x50, 4, {232, 2, 5})).empty());
}

TEST_F(FactoryTcp, WritesSerialAndMacsAndRefusesShortOrUnknownWrites)
{
    const std::string before = serial();
    // The full list has 1 + 12 * 3 = 37 bytes. After the cut 35 remain while the count byte still
    // says 12, so the write must be refused as a whole.
    Bytes cut = writeList(2, 1, {'C', 'V', '2', '6', '0', '0', '0', '0', '1', '2', '3', '4'});
    cut.erase(cut.end() - 2, cut.end()); // 12 elements announced, the last value missing
    const Bytes sn = {'C', 'V', '2', '6', '0', '0', '0', '0', '1', '2', '3', '4'};
    // A refused write is still answered, with status 1 in the first data byte, unlike a bad frame,
    // which gets no reply.
    const struct {
        const char* what;
        Bytes data;
        uint8_t status;
    } refused[] = {
        {"table 5", writeList(5, 1, sn), 1},
        {"11 elements", writeList(2, 1, Bytes(sn.begin(), sn.end() - 1)), 1},
        {"cut list", cut, 1},
        {"5 MAC bytes", writeList(2, 13, {1, 2, 3, 4, 5}), 1},
        {"serial with a line break", writeList(2, 1, {'C', 'V', '2', '6', '\n', '[', 'T', 'a', 'R', 'N', '_', 'F'}), 1},
        {"serial with DEL", writeList(2, 1, {'C', 'V', 0x7F, '6', '0', '0', '0', '0', '1', '2', '3', '4'}), 1},
        {"serial with a byte above ASCII", writeList(2, 1, {'C', 'V', 0xE9, '6', '0', '0', '0', '0', '1', '2', '3', '4'}), 1},
        {"serial with text after its padding", writeList(2, 1, {'C', 'V', 0, '6', '0', '0', '0', '0', '1', '2', '3', '4'}), 1},
        {"multicast front MAC", writeList(2, 13, {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}), 1},
        {"broadcast rear MAC", writeList(2, 19, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 1},
        {"zero rear MAC", writeList(2, 19, {0, 0, 0, 0, 0, 0}), 1},
    };
    // All three items are compared after each refusal, so a write that is turned down halfway or
    // lands on the wrong item is noticed too.
    uint8_t frontBefore[6], rearBefore[6];
    getFrontMacActive(frontBefore);
    getRearMacActive(rearBefore);
    for (const auto& c : refused) {
        Bytes r = serve(request(88, 0x50, 3, c.data));
        ASSERT_EQ(r.size(), 24u) << c.what;
        EXPECT_EQ(r[6], 0x8B) << c.what;
        EXPECT_EQ(r[7], c.status) << c.what;
        EXPECT_EQ(serial(), before) << c.what;
        uint8_t front[6], rear[6];
        getFrontMacActive(front);
        getRearMacActive(rear);
        EXPECT_EQ(Bytes(front, front + 6), Bytes(frontBefore, frontBefore + 6)) << c.what;
        EXPECT_EQ(Bytes(rear, rear + 6), Bytes(rearBefore, rearBefore + 6)) << c.what;
    }
    // A shorter serial number is NUL-padded.
    const Bytes padded = {'S', 'N', '7', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // NULs are accepted here because nothing follows them; the refused list above has a NUL with
    // text after it.
    EXPECT_EQ(serve(request(88, 0x50, 3, writeList(2, 1, padded)))[7], 0);
    EXPECT_EQ(serial(), std::string(padded.begin(), padded.end()));

    Bytes r = serve(request(88, 0x50, 3, writeList(2, 1, sn)));
    ASSERT_EQ(r.size(), 24u);
    // The 14 data bytes of a write reply are the status, 0 for success, and 13 zeros.
    Bytes wantData(14, 0);
    EXPECT_EQ(Bytes(r.begin() + 7, r.begin() + 21), wantData);
    EXPECT_EQ(serial(), std::string(sn.begin(), sn.end()));

    // The lowest bit of the first byte, 0x02, is clear, so this is a unicast address, unlike the
    // refused multicast and broadcast ones.
    const Bytes mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Command 5 takes the same list as command 3 and also carries out the write.
    r = serve(request(88, 0x50, 5, writeList(2, 19, mac)));
    ASSERT_EQ(r.size(), 24u);
    EXPECT_EQ(r[7], 0);
    uint8_t active[6] = {};
    getRearMacActive(active);
    EXPECT_EQ(Bytes(active, active + 6), mac);
}

} // namespace

namespace {

// Feeds `f` to a receiver on channel `ch`: 1 and the frame when one was taken.
template <typename Recv>
int feedChannel(Recv recv, int ch, const Bytes& f, FtsFrame* frame, uint8_t unit = 88)
{
    // Nothing is reset here, so a frame may be spread over several calls. A result of -1 for a bad
    // channel counts as no frame and ends up as 0.
    for (uint8_t b : f)
        if (recv(ch, b, unit, frame) == 1)
            return 1;
    return 0;
}

} // namespace

TEST(FactoryCodecs, ShortAndLongFrameGolden)
{
    uint8_t out[FTS_REPLY_MAX];
    // Short frame to 0x58, command 0x8C, data 0x01 0xFE 0x66: both special
    // bytes escaped; checksum 0xFE+0x58+0x8C+0x01+0xFC+0xFE+0xFC+0x66+0xFC.
    const uint8_t data[] = {0x01, 0xFE, 0x66};
    ASSERT_EQ(FTS_BuildShortFrame(0x58, 0x8C, data, 3, out), 1);
    const Bytes shortGolden = {11, 0xFE, 0x58, 0x8C, 0x01, 0xFC, 0xFE, 0xFC, 0x66, 0xFC, 0x3B, 0xFD};
    EXPECT_EQ(Bytes(out, out + out[0] + 1), shortGolden);

    // Long frame to 88 from peer 0x50, command 0x8B, data 0x00 0xFD.
    const uint8_t data2[] = {0x00, 0xFD};
    ASSERT_EQ(FTS_BuildFrame(0x58, 0x50, 0x8B, data2, 2, out), 1);
    const Bytes longGolden = {12, 0xFE, 0x00, 0x00, 0x58, 0x50, 0x8B, 0x00, 0xFC, 0xFD, 0xFC, 0x26, 0xFD};
    EXPECT_EQ(Bytes(out, out + out[0] + 1), longGolden);

    // An address in the reserved set leaves the data unescaped.
    ASSERT_EQ(FTS_BuildShortFrame(0x65, 0x10, data, 3, out), 1);
    const Bytes reservedGolden = {9, 0xFE, 0x65, 0x10, 0x01, 0xFE, 0x66, 0xFC, 0xD4, 0xFD};
    EXPECT_EQ(Bytes(out, out + out[0] + 1), reservedGolden);

    // Refused headers, and data that would not fit the length byte.
    EXPECT_EQ(FTS_BuildShortFrame(0xFD, 0x10, data, 3, out), 0);
    // The command is checked like the address: 0x01 is refused here, and 0x66 from the reserved
    // range in the long frame below.
    EXPECT_EQ(FTS_BuildShortFrame(0x58, 0x01, data, 3, out), 0);
    EXPECT_EQ(FTS_BuildFrame(0x58, 0x50, 0x66, data, 3, out), 0);
    const Bytes big(130, 0xFE);
    EXPECT_EQ(FTS_BuildFrame(0x58, 0x50, 0x10, big.data(), 130, out), 0) << "260 escaped bytes";
    // 120 bytes double to 240 when escaped, and nine bytes of framing bring the length to 249.
    EXPECT_EQ(FTS_BuildFrame(0x58, 0x50, 0x10, big.data(), 120, out), 1);
    EXPECT_EQ(out[0], 249);
}

TEST(FactoryCodecs, ReceiversTakeWholeCheckedFramesPerChannel)
{
    FTS_ResetChannels();
    FtsFrame frame = {};
    Bytes shortFrame = {0xFE, 0x58, 0x8C, 0x01, 0xFC, 0xFE, 0xFC, 0x66, 0xFC, 0x3B, 0xFD};
    ASSERT_EQ(feedChannel(FTS_RecvShortFrame, 0, shortFrame, &frame), 1);
    EXPECT_EQ(frame.addr, 0x58);
    EXPECT_EQ(frame.command, 0x8C);
    EXPECT_EQ(Bytes(frame.data, frame.data + frame.dataLen), (Bytes{0x01, 0xFE, 0x66}));

    Bytes longFrame = {0xFE, 0x00, 0x00, 0x58, 0x50, 0x8B, 0x00, 0xFC, 0xFD, 0xFC, 0x26, 0xFD};
    for (auto recv : {FTS_RecvFrameOnChannel, FTS_RecvFrameOnChannelB}) {
        // Clearing the frame keeps the second receiver from passing on what the first one left
        // there.
        frame = {};
        ASSERT_EQ(feedChannel(recv, 4, longFrame, &frame), 1);
        EXPECT_EQ(frame.peer, 0x50);
        EXPECT_EQ(frame.command, 0x8B);
        EXPECT_EQ(Bytes(frame.data, frame.data + frame.dataLen), (Bytes{0x00, 0xFD}));
    }

    // A broadcast's long-frame sum leaves the peer byte out.
    Bytes broadcast = request(0xF0, 0x51, 0x04, {0x06, 0x02, 0x34});
    ASSERT_EQ(feedChannel(FTS_RecvFrameOnChannel, 1, broadcast, &frame), 1);
    EXPECT_EQ(frame.broadcast, 1);

    // Refused: a wrong checksum, another unit, peer 0x53, a bad channel.
    Bytes wrongSum = shortFrame;
    // Index 9 is the checksum, which goes from 0x3B to 0x3C; the rest of the frame stays valid.
    wrongSum[9]++;
    EXPECT_EQ(feedChannel(FTS_RecvShortFrame, 0, wrongSum, &frame), 0);
    EXPECT_EQ(feedChannel(FTS_RecvShortFrame, 0, shortFrame, &frame, 0x59), 0);
    EXPECT_EQ(feedChannel(FTS_RecvFrameOnChannel, 1, request(88, 0x53, 4, {1, 2, 3}), &frame), 0);
    // A channel out of range is reported as -1, apart from the 0 of a byte that completes no
    // frame. Channel 4 was accepted above, 5 is not.
    EXPECT_EQ(FTS_RecvShortFrame(5, 0xFE, 88, &frame), -1);
    EXPECT_EQ(FTS_RecvFrameOnChannelB(-1, 0xFE, 88, &frame), -1);
    EXPECT_EQ(FTS_DetectAddress(5, 0xFE, 88), -1);

    // Channels keep their states apart: half a frame on channel 2 does not
    // disturb channel 3, and finishes later.
    Bytes half(longFrame.begin(), longFrame.begin() + 6), rest(longFrame.begin() + 6, longFrame.end());
    // The first half ends after the command byte, so channel 2 has to keep the header and the sum
    // so far while channel 3 takes a whole frame.
    EXPECT_EQ(feedChannel(FTS_RecvFrameOnChannel, 2, half, &frame), 0);
    EXPECT_EQ(feedChannel(FTS_RecvFrameOnChannel, 3, longFrame, &frame), 1);
    EXPECT_EQ(feedChannel(FTS_RecvFrameOnChannel, 2, rest, &frame), 1);

    // More data than any frame holds drops the frame.
    Bytes flood = {0xFE, 0x00, 0x00, 0x58, 0x50, 0x10};
    flood.insert(flood.end(), FTS_DATA_MAX + 2, 0x11);
    flood.insert(flood.end(), {0xFC, 0x00, 0xFD});
    EXPECT_EQ(feedChannel(FTS_RecvFrameOnChannel, 0, flood, &frame), 0);
}

TEST(FactoryCodecs, DetectAddressFollowsFrameStarts)
{
    FTS_ResetChannels();
    // An 0xFE counts as a frame start unless an 0xFC escapes it. In 0xFC 0xFE 0x58 it is escaped
    // and nothing is detected; in 0xFC 0xFC 0xFE 0x58 the first 0xFC escapes the second, so the
    // 0xFE starts a frame. A repeated 0xFE starts afresh, and 0xF0 matches as the broadcast
    // address.
    struct Case {
        Bytes bytes;
        int detected; // the result of the last byte
    } cases[] = {
        {{0xFE, 0x58}, 1}, {{0xFE, 0xF0}, 1},       {{0xFE, 0x59}, 0},       {{0xFC, 0xFE, 0x58}, 0},
        {{0xFE, 0xFE, 0x58}, 1}, {{0x11, 0x58}, 0}, {{0xFC, 0xFC, 0xFE, 0x58}, 1},
    };
    for (const Case& c : cases) {
        // An escape or a start left over from the previous case would change how the first byte of
        // this one is read.
        FTS_ResetChannels();
        int last = 0;
        for (uint8_t b : c.bytes)
            last = FTS_DetectAddress(1, b, 88);
        EXPECT_EQ(last, c.detected) << int(c.bytes.size()) << " bytes, first " << int(c.bytes[0]);
    }
}
