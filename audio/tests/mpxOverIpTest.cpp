// MPX-over-IP parameters against the simulated board: what their creation
// and hooks write into the GbE block, the receive-address and destination
// MAC choices, the latency scaling and the status poll with alarm 62.
#include "audio/mpxOverIp.h"

#include "Config/keys/alarmsKeys.h"
#include "Config/keys/mpxIpKeys.h"
#include "Config/xmlLayout.h"
#include "base/dbPool.h"
#include "hw/fpgaWindows.h"
#include "ids/alarmIds.h"
#include "persist/xmlSection.h"
#include "sim/simFpga.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Runs the MPX-over-IP parameters against a simulated register block. GBE_InitParams creates the
// parameter set, a parameter's own set hook writes through to the block, and GBE_PollStatus
// carries the block's status back into DB area 37 and the alarm input. The tests therefore plant
// status words with setWord, poll, and read cells, or call set and read registers with word.
// Offsets are byte offsets from this base. Nearly every test has to call GBE_InitParams first,
// because GBE_GetParams returns null until then.
constexpr uint64_t kGbe = 0xFF200B00;
// Status half bits (word 4 bit 16 + n).
constexpr uint32_t statusBits(uint32_t half) { return half << 16; }
// Bits 6, 7 and 10 of the status half together, which is 0x04C00000 in word 4. The alarm cases
// below start from this value and add or remove single bits.
constexpr uint32_t kLinkGood = statusBits((1u << 6) | (1u << 7) | (1u << 10));

class MpxOverIp : public SandboxTest {
protected:
    MpxOverIp() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK) {}

    // The modules keep their state outside the fixture, so it is reset before the window is
    // mapped. A failed assertion here makes gtest skip the test body, so no test touches an
    // unmapped block.
    void SetUp() override
    {
        SandboxTest::SetUp();
        mpxOverIpResetForTest();
        fpgaWindowsResetForTest();
        ASSERT_EQ(initAxi(), 0);
    }

    static uint32_t word(uint32_t offset)
    {
        // Starts at 0 so that a read which delivers nothing gives a defined value.
        uint32_t v = 0;
        simFpgaRead(kGbe + offset, &v);
        return v;
    }
    static void setWord(uint32_t offset, uint32_t v) { simFpgaWrite(kGbe + offset, v); }

    // The block's writes at one offset since the last call.
    std::vector<uint32_t> writesAt(uint32_t offset)
    {
        // The log is a ring of offset and value pairs, indexed by the running write count modulo
        // its size. The cursor moves past writes at other offsets too, so asking for offset 32
        // also uses up pending writes at 28. More writes than the ring holds between two calls
        // would overwrite entries not yet seen.
        SimFpgaState& f = simState()->fpga;
        std::vector<uint32_t> out;
        uint32_t n = f.gbeWrites.load();
        for (; seen_ < n; seen_++)
            if (f.gbeLog[seen_ % kSimGbeLogSize][0] == offset)
                out.push_back(f.gbeLog[seen_ % kSimGbeLogSize][1]);
        return out;
    }
    // Moves the cursor to the present, so writes made during creation do not show up in the next
    // writesAt.
    void skipWrites() { seen_ = simState()->fpga.gbeWrites.load(); }

    uint32_t seen_ = 0;
};

// Each register is checked beside the cell that publishes the same setting. Word 48 packs two
// ports: 0x1388 is 5000 in the upper half and 0x1389 is 5001 in the lower, matching cells 56 and
// 55.
TEST_F(MpxOverIp, CreationProgramsTheBlockAndPublishesTheInitialValues)
{
    EXPECT_EQ(GBE_GetParams(), nullptr);
    GBE_PollStatus(); // nothing before creation
    EXPECT_EQ(getAlarmInput(ALARM_MPX_OVER_IP), 0);
    GBE_InitParams();
    ASSERT_NE(GBE_GetParams(), nullptr);
    EXPECT_EQ(word(16), 0x0AC80802u);
    EXPECT_EQ(word(20), 0x0AC80801u);
    EXPECT_EQ(word(44), 0xEF000001u);
    EXPECT_EQ(word(48), 0x13881389u);
    EXPECT_EQ(word(28) & 0xff, 10u);
    EXPECT_EQ(word(12) >> 16, 23u);
    EXPECT_EQ(word(40), 0x0AC80802u);
    const std::pair<uint32_t, uint32_t> cells[] = {
        {37, 0x0AC80802}, {38, 0xFFFFFF00}, {39, 0x0AC80801}, {40, 0x0AC80801}, {41, 23},
        {42, 10},         {51, 0x0AC80802}, {52, 0xEF000001}, {55, 5001},      {56, 5000},
        {33, 0} /* a default is not published */,
    };
    for (auto [item, v] : cells)
        EXPECT_EQ(readDbAreaCell(37, item), v) << item;
    EXPECT_EQ(GBE_GetParams()->configFlags.value, 0xFFFFFFFFu);
    EXPECT_EQ(GBE_GetParams()->txDestMacLow.value, 0xFFFFFFFFu);
}

TEST_F(MpxOverIp, ReceiveAddressIsTheGatewayOutsideTheOwnSubnet)
{
    GBE_InitParams();
    GbeParams* p = GBE_GetParams();
    // The mask in cell 38 is 0xFFFFFF00. 0x0AC80905 masks to 0x0AC80900, not the own 0x0AC80800,
    // so word 24 gets the gateway; 0x0AC80807 is inside and is used itself. Word 40 holds the
    // destination either way.
    struct {
        uint32_t dest, rx;
    } cases[] = {{0x0AC80905, 0x0AC80801}, {0x0AC80807, 0x0AC80807}};
    for (auto c : cases) {
        p->txDestIpAddr.set(&p->txDestIpAddr, c.dest);
        EXPECT_EQ(word(24), c.rx) << std::hex << c.dest;
        EXPECT_EQ(word(40), c.dest);
    }
}

TEST_F(MpxOverIp, DestinationMacIsMulticastResolvedOrNone)
{
    GBE_InitParams();
    GbeParams* p = GBE_GetParams();
    p->txEnable.set(&p->txEnable, 1);
    EXPECT_EQ(word(28) >> 16, 1u);
    p->txMulticastEnable.set(&p->txMulticastEnable, 1);
    EXPECT_EQ((word(28) >> 8) & 0x80, 0x80u);
    // A multicast MAC takes just the low 23 bits of the group, so these two groups, which differ
    // in bit 23, must give the same address.
    for (uint32_t group : {0xEF010203u, 0xEF810203u}) {
        p->txMulticastGrp.set(&p->txMulticastGrp, group);
        GBE_PollStatus();
        EXPECT_EQ(readDbAreaCell(37, 53), 0x0100u);
        EXPECT_EQ(readDbAreaCell(37, 54), 0x5E010203u);
        EXPECT_EQ(readDbAreaCell(37, 57), 0u);
    }
    // Unicast: the resolved words while the block reports them valid.
    p->txMulticastEnable.set(&p->txMulticastEnable, 0);
    setWord(0, 0x44332211);
    // Status bit 0 marks the resolved address as valid; the low half of word 4 holds its upper 16
    // bits.
    setWord(4, statusBits(1) | 0x6655);
    GBE_PollStatus();
    EXPECT_EQ(readDbAreaCell(37, 53), 0x6655u);
    EXPECT_EQ(readDbAreaCell(37, 54), 0x44332211u);
    EXPECT_EQ(readDbAreaCell(37, 57), 0u);
    // The address words stay in the registers and just the valid bit goes, so zeros in the cells
    // prove that the poll looks at the bit. Cell 57 then reports the missing address.
    setWord(4, 0x6655);
    GBE_PollStatus();
    EXPECT_EQ(readDbAreaCell(37, 53), 0u);
    EXPECT_EQ(readDbAreaCell(37, 54), 0u);
    EXPECT_EQ(readDbAreaCell(37, 57), 1u);
}

TEST_F(MpxOverIp, LatencyScalesBySampleRateCode)
{
    GBE_InitParams();
    GbeParams* p = GBE_GetParams();
    // The code sits in the status half from bit 1 up. The poll copies it into rxSampleRate, so it
    // has to run before the latency is set.
    setWord(4, kLinkGood | statusBits(4 << 1)); // sample-rate code 4
    GBE_PollStatus();
    EXPECT_EQ(p->rxSampleRate.value, 4);
    skipWrites();
    p->latency.set(&p->latency, 100);
    // 100 times 192 is 19200. It is written first with bit 0 set and then with it clear, and the
    // order of the two writes matters here.
    EXPECT_EQ(writesAt(32), (std::vector<uint32_t>{19201, 19200}));
    setWord(4, kLinkGood); // code 0
    GBE_PollStatus();
    p->latency.set(&p->latency, 101);
    std::vector<uint32_t> w = writesAt(32);
    ASSERT_FALSE(w.empty());
    // With code 0 the scaled latency is 0, whatever value was set.
    EXPECT_EQ(w.back() & 0xffff, 0u);
}

TEST_F(MpxOverIp, PollPublishesStatusAndRaisesAlarm62UnlessTheLinkIsGood)
{
    GBE_InitParams();
    struct {
        uint32_t word4;
        uint8_t alarm;
        uint32_t flags; // published StatusFlags, 0xffffffff: not refreshed
    } cases[] = {
        {kLinkGood, 0, 0x13},
        {kLinkGood | statusBits(1), 0, 0x10013},
        {kLinkGood | statusBits(1u << 8), 1, 0x17},
        {statusBits((1u << 7) | (1u << 10)), 1, 0xffffffff}, // link down, whatever else
        {0xffffffff & ~statusBits(1u << 6), 1, 0xffffffff},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.word4);
        // A marker the poll would overwrite. With status bit 6 clear it must survive, which shows
        // that the flags are left alone while the link is down.
        setDbAreaCell(37, 1, 0xffffffff);
        setWord(4, c.word4);
        // Two counts share word 64, the second starting at bit 17. Both are refreshed in every
        // case, link or not.
        setWord(64, (0x5Au << 17) | 0x1234);
        GBE_PollStatus();
        EXPECT_EQ(getAlarmInput(ALARM_MPX_OVER_IP), c.alarm);
        EXPECT_EQ(readDbAreaCell(37, 1), c.flags);
        EXPECT_EQ(readDbAreaCell(37, 59), 0x1234u);
        EXPECT_EQ(readDbAreaCell(37, 60), 0x5Au);
    }
}

TEST_F(MpxOverIp, RequestInitCreatesOnceFromTheIdleState)
{
    GBE_RequestInit(-1);
    EXPECT_EQ(GBE_GetParams(), nullptr);
    GBE_RequestInit(2);
    ASSERT_NE(GBE_GetParams(), nullptr);
    GbeParams* p = GBE_GetParams();
    // 33 differs from the default of 10, so a second creation would be seen as the value falling
    // back.
    p->ttl.set(&p->ttl, 33);
    GBE_RequestInit(-1); // holds 2: stays
    GBE_RequestInit(1);
    EXPECT_EQ(p->ttl.value, 33); // not made again
    GBE_RequestInit(-1);
    GBE_RequestInit(1); // idle, but the parameters exist
    EXPECT_EQ(p->ttl.value, 33);
}

// A section writer's output in a memory document.
std::string writtenSection(uint8_t section)
{
    xmlBufferPtr b = xmlBufferCreate();
    xmlTextWriterPtr w = xmlNewTextWriterMemory(b, 0);
    EXPECT_EQ(xmlSectionWriter(section)(w, 0), 0);
    xmlTextWriterFlush(w);
    // Freeing the writer leaves the buffer alive. Its content is copied into the string before the
    // buffer itself is freed.
    xmlFreeTextWriter(w);
    std::string s(reinterpret_cast<const char*>(xmlBufferContent(b)), static_cast<size_t>(xmlBufferLength(b)));
    xmlBufferFree(b);
    return s;
}

TEST_F(MpxOverIp, XmlSectionCarriesTheParametersAsPlainNumbersAndAppliesThemOnlyWithTheBlock)
{
    GBE_InitParams();
    GbeParams* p = GBE_GetParams();
    std::string text = writtenSection(XS_GBE_VIDEO_IP);
    EXPECT_EQ(text.rfind("<gbe_video_ip><GBE_ConfigFlags>", 0), 0u) << text;
    EXPECT_NE(text.find("</GBE_Latency><GBE_TTL>10</GBE_TTL><GBE_IpAddr>" + std::to_string(p->ipAddr.value) +
                        "</GBE_IpAddr>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("</GBE_TX_SRC_UDP_PORT><GBE_SYNC_TIMESTAMP_OFFSET>"), std::string::npos);
    // 43 is the length of the two closing tags, 28 and 15 characters, so nothing may follow the
    // last parameter.
    EXPECT_EQ(text.substr(text.size() - 43), "</GBE_SYNC_TIMESTAMP_OFFSET></gbe_video_ip>");

    XmlSectionReader read = xmlSectionReader(XS_GBE_VIDEO_IP);
    testing::internal::CaptureStdout();
    read(nullptr, "GBE_TTL", "20");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n {GbEv03} From XML :  GBE_TTL = 20 \n");
    EXPECT_EQ(p->ttl.value, 10) << "no block: printed, not applied";
    setGbeBlockFitted(1);
    testing::internal::CaptureStdout();
    read(nullptr, "GBE_TTL", "20");
    uint16_t port = p->txDestUdpPort.value;
    // Cut to 16 bits, 70000 would become 4464; the port must keep the value read just before.
    read(nullptr, "GBE_TX_DEST_UDP_PORT", "70000"); // wider than its 16 bits: refused
    read(nullptr, "GBE_NoSuchKey", "1");
    testing::internal::GetCapturedStdout();
    setGbeBlockFitted(0);
    EXPECT_EQ(p->ttl.value, 20);
    EXPECT_EQ(word(28) & 0xff, 20u) << "the hook programmed the block";
    EXPECT_EQ(p->txDestUdpPort.value, port) << "a number wider than its parameter is not cut to it";
}

} // namespace
