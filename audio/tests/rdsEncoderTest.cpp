// The RDS encoder core: the data set, the group composers with the vectors
// of their description, the transfer against the simulated FPGA's RDS FIFO,
// and a round trip from the composers to the groups on air, read back by a
// decoder written from the standard (and by rds-ctl of v4l-utils).
#include "audio/rdsComposers.h"
#include "audio/rdsDataSet.h"
#include "audio/rdsSequencer.h"
#include "audio/rdsTransfer.h"
#include "audio/uecpReceiver.h"

#include "Config/StrutturaDati.h"
#include "Config/keyTable.h"
#include "Config/keys/keyIds.h"
#include "audio/rdsKeyHooks.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/synchroKeys.h"
#include "base/locks.h"
#include "base/rfMute.h"
#include "hw/fpgaWindows.h"
#include "links/comChannels.h"
#include "platform/clock.h"
#include "sim/simRds.h"
#include "sim/simState.h"
#include "testing/rdsDecoder.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <set>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Follows RDS data from the data set through the group composers and the software FIFO to the
// simulated FPGA, and in the last tests on to a decoder. Elements are filled by UECP messages, by
// configuration setters or directly; a composer turns them into groups of four 16-bit blocks in a
// queue, writeRdsFifo takes the queue as one batch, and RDS_Comm transfers it. Composers keep
// their position between calls, such as segment, repetition and A/B flag, so the order of calls
// inside a test is part of what it checks.
struct Group {
    uint16_t b[4];
};

class RdsEncoder : public SandboxTest {
protected:
    RdsEncoder() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK) {}

    // Module state is cleared first, then the configuration keys get their defaults, then the
    // locks and the FPGA window are set up. Switching the encoder on comes after that because it
    // clears the data set, so a test has to fill its elements after SetUp, usually with
    // fromConfiguration.
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The encoder's modules and the serial channels as in a fresh process.
        rdsComposersResetForTest();
        rdsSequencerResetForTest();
        rdsTransferResetForTest();
        COM_ResetChannelsForTest();
        for (const CfgKeyDesc& d : cfgKeyTable)
            cfgApplyDefault(&d);
        SemMutexInit();
        fpgaWindowsResetForTest();
        ASSERT_EQ(initAxi(), 0);
        rfMuteState.store(0);
        // Switching the encoder on empties the FIFO and the data set.
        setRdsEncoderOn(1);
        // Starts with no room reported by the FPGA, so the first pass of RDS_Comm in a test takes
        // no group unless the test sets this to 1.
        setRdsFifoFree(0);
    }

    // What the encoder's copy of the configuration puts into the data set.
    static void fromConfiguration(uint8_t d)
    {
        // Writes the element directly instead of going through AddMsgToActiveRdsDataSet, so values
        // that UECP would pack or refuse can be set one by one. The length and the valid flag have
        // to be set along with the data.
        auto put16 = [](int slot, uint16_t v) {
            memcpy(rdsElement(slot)->data, &v, 2);
            rdsElement(slot)->length = 2;
            rdsElement(slot)->valid = 1;
        };
        auto put8 = [](int slot, uint32_t v) {
            rdsElement(slot)->data[0] = static_cast<uint8_t>(v);
            rdsElement(slot)->length = 1;
            rdsElement(slot)->valid = 1;
        };
        put16(RDS_SLOT_PI, getPI(d));
        put16(RDS_SLOT_PIN, getPIN(d));
        put8(RDS_SLOT_PTY, getPTY(d));
        put8(RDS_SLOT_TP, getTP(d));
        put8(RDS_SLOT_TA, getTA(d));
        put8(RDS_SLOT_MS, getMS(d));
        put8(RDS_SLOT_DI, getDI(d));
        put8(RDS_SLOT_AF, getAFN(d));
        put8(RDS_SLOT_ECC, getECC(d));
        // The configuration keeps the name as two 32-bit words with the characters in reverse byte
        // order. Swapping each word makes the copied bytes read in the order they are sent.
        uint32_t w[2] = {swapRdsTextWord(getStaticPS0(d, 0)), swapRdsTextWord(getStaticPS0(d, 1))};
        memcpy(rdsElement(RDS_SLOT_PS)->data, w, 8);
        rdsElement(RDS_SLOT_PS)->valid = 1;
    }

    // Copies exactly eight bytes without a terminator, so the argument must have at least eight
    // characters; shorter names are padded with spaces by the caller.
    static void setPs(const char* ps)
    {
        memcpy(rdsElement(RDS_SLOT_PS)->data, ps, 8);
        rdsElement(RDS_SLOT_PS)->valid = 1;
    }

    // Calls a composer several times, each time with an empty queue, and joins the groups in
    // order. One call may add several groups or none, so the result's size can differ from the
    // number of calls. Each call has to return 0; a composer with another normal return value
    // needs a wrapper, as the EON tests have.
    template <class F>
    static std::vector<Group> compose(F f, int calls)
    {
        std::vector<Group> out;
        for (int k = 0; k < calls; k++) {
            uint16_t q[RDS_QUEUE_BLOCKS];
            uint16_t n = 0;
            EXPECT_EQ(f(q, &n), 0) << "call " << k;
            for (int i = 0; i + 3 < n; i += 4)
                out.push_back({{q[i], q[i + 1], q[i + 2], q[i + 3]}});
        }
        return out;
    }

    void writeRadioText(int n, const std::string& text)
    {
        // The directories are made level by level, and a failing mkdir is ignored because they
        // exist from the second call on. Opening the file truncates it, so a short text fully
        // replaces a longer one, and the temporary stream closes it before the next composer call
        // reads it. Data set index 0 reads file number 1.
        for (const char* dir : {"/mnt", "/mnt/ubi0", "/mnt/ubi0/conf", "/mnt/ubi0/conf/rds"})
            mkdir(host(dir).c_str(), 0755);
        std::ofstream(host(("/mnt/ubi0/conf/rds/rt_rds_" + std::to_string(n)).c_str()), std::ios::binary) << text;
    }

    static SimFpgaState& fpga() { return simState()->fpga; }
};

// ---- Data set ---------------------------------------------------------------------

TEST_F(RdsEncoder, DataSetTakesKnownCodesAndRefusesTheRest)
{
    // The message code selects the element. A two-byte PI must come out valid and with its length
    // recorded.
    const uint8_t pi[2] = {0x12, 0x34};
    EXPECT_EQ(AddMsgToActiveRdsDataSet(0x01, pi, 2), 0);
    EXPECT_EQ(isRdsMecValid(0x01), 1);
    EXPECT_EQ(rdsElement(RDS_SLOT_PI)->length, 2u);

    // TA in bit 0 and TP in bit 1 of one byte, each kept as its own flag.
    for (uint8_t byte : {0, 1, 2, 3}) {
        ASSERT_EQ(AddMsgToActiveRdsDataSet(0x03, &byte, 1), 0);
        EXPECT_EQ(rdsElement(RDS_SLOT_TA)->data[0], byte & 1) << int(byte);
        EXPECT_EQ(rdsElement(RDS_SLOT_TP)->data[0], byte >> 1) << int(byte);
        // One message has to make both elements valid, even when a flag in it is 0.
        EXPECT_EQ(rdsElement(RDS_SLOT_TA)->valid + rdsElement(RDS_SLOT_TP)->valid, 2);
    }

    // One byte more than an element holds. The message is refused whole and the element stays
    // invalid; with 256 bytes it is accepted.
    uint8_t big[257];
    memset(big, 'x', sizeof big);
    EXPECT_EQ(AddMsgToActiveRdsDataSet(0x0A, big, 257), -1);
    EXPECT_EQ(isRdsMecValid(0x0A), 0);
    EXPECT_EQ(AddMsgToActiveRdsDataSet(0x0A, big, 256), 0);
    EXPECT_EQ(rdsElement(RDS_SLOT_RT)->length, 256u);

    // Codes outside the table on both sides, 0 and -1 below and 72 (0x48) above, together with
    // unused codes in between.
    for (int32_t code : {0x3E, 0x09, 0x14, 0x19, 0, -1, 72, 0x08})
        EXPECT_EQ(AddMsgToActiveRdsDataSet(code, pi, 2), -1) << code;
    // A full copy of the set, so the comparison after the loop would notice a change in any
    // element, not just in those of the codes sent.
    RdsDataSet before = getRdsDataSet();
    for (int32_t code = 0x41; code <= 0x47; code++)
        EXPECT_EQ(AddMsgToActiveRdsDataSet(code, pi, 2), 0) << code;
    EXPECT_EQ(memcmp(&before, &getRdsDataSet(), sizeof before), 0) << "0x41..0x47 store nothing";

    // Flagging an element as changed makes it valid and unconsumed but keeps its length.
    // Withdrawing the flag clears the length as well, so old data cannot be sent with a stale
    // size.
    rdsElement(RDS_SLOT_RT)->consumed = 1;
    setRdsMecChanged(RDS_MEC_RT, 1);
    EXPECT_EQ(rdsElement(RDS_SLOT_RT)->valid, 1);
    EXPECT_EQ(rdsElement(RDS_SLOT_RT)->consumed, 0);
    EXPECT_EQ(rdsElement(RDS_SLOT_RT)->length, 256u);
    setRdsMecChanged(RDS_MEC_RT, 0);
    EXPECT_EQ(rdsElement(RDS_SLOT_RT)->valid, 0);
    EXPECT_EQ(rdsElement(RDS_SLOT_RT)->length, 0u);
    setRdsMecChanged(RDS_MEC_PTYN, 1);
    EXPECT_EQ(rdsElement(RDS_SLOT_PTYN)->valid, 1) << "PTYN is flagged though UECP cannot add it";
    setRdsMecChanged(0x29, 1);
    EXPECT_EQ(isRdsMecValid(0x29), 0) << "0x29 is stored but not flagged";
}

TEST_F(RdsEncoder, GroupCodesAndTextWords)
{
    // A code is twice the group type plus the version, so 29 is 14 * 2 + 1, "14B". From 200 on the
    // number takes all three characters and the version letter is dropped. 255 and above have no
    // group and give "_".
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {{0, " 0A"}, {4, " 2A"}, {29, "14B"}, {31, "15B"}, {199, "99B"}, {200, "100"}, {254, "127"}, {255, "_"}, {300, "_"}};
    for (const auto& c : cases) {
        // Room for three characters and the terminator.
        char t[4] = {};
        formatRdsGroupCode(c.code, t);
        EXPECT_STREQ(t, c.text) << c.code;
    }
    uint8_t type = 0, version = 0;
    splitRdsGroupCode(29, &type, &version);
    EXPECT_EQ(type, 14);
    EXPECT_EQ(version, 1);
    splitRdsGroupCode(255, &type, &version);
    // Both outputs are bytes, so a sum of 510 means that each is 255, the mark for no group.
    EXPECT_EQ(type + version, 510);
    EXPECT_EQ(swapRdsTextWord(0x74617266u), 0x66726174u);
}

TEST_F(RdsEncoder, ResetEmptiesTheDataSetAndTheFifo)
{
    // The reset is done twice to show that the set can be filled and emptied again. It leaves the
    // set marked as initialised, while clearRdsDataSet leaves it unmarked.
    const uint8_t pi[2] = {1, 2};
    const uint16_t q[4] = {1, 2, 3, 4};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x01, pi, 2), 0);
    ASSERT_EQ(writeRdsFifo(q, 4), 8);
    resetRdsEncoderData(0);
    EXPECT_EQ(isRdsMecValid(0x01), 0);
    EXPECT_EQ(getRdsFifoUsed(), 0u);
    EXPECT_EQ(getRdsDataSet().initialised, 1);
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x01, pi, 2), 0);
    resetRdsEncoderData(0);
    EXPECT_EQ(isRdsMecValid(0x01), 0);
    clearRdsDataSet();
    EXPECT_EQ(getRdsDataSet().initialised, 0);
}

// ---- Composers --------------------------------------------------------------------

TEST_F(RdsEncoder, Group0ACarriesPsSegmentsDiAndAlternativeFrequencies)
{
    // Each 0A group carries two characters of the name, with the segment number in bits 0-1 of
    // block 2 and one DI bit in bit 2. "RADIO  1" goes out as "RA", "DI", "O " and " 1", and DI
    // 1001 as 1, 0, 0, 1.
    fromConfiguration(0);
    setPs("RADIO  1");
    rdsElement(RDS_SLOT_DI)->data[0] = 0b1001;
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType0A(0, q, n); }, 4);
    ASSERT_EQ(g.size(), 4u);
    const uint16_t ps[4] = {0x5241, 0x4449, 0x4F20, 0x2031};
    const int di[4] = {1, 0, 0, 1};
    for (int s = 0; s < 4; s++) {
        EXPECT_EQ(g[s].b[3], ps[s]) << s;
        EXPECT_EQ(g[s].b[1] & 3, s);
        EXPECT_EQ((g[s].b[1] >> 2) & 1, di[s]) << s;
        EXPECT_EQ(g[s].b[0], getPI(0));
    }

    // Method A: 224 + N first, codes in pairs, back to the start.
    setAFL(0, 0, 0x0A141E00u);
    // Three codes, 0x0A, 0x14 and 0x1E, are in use. 224 + 3 is 0xE3, so the list is E3 0A, then 14
    // 1E, and the third group starts over.
    rdsElement(RDS_SLOT_AF)->data[0] = 3;
    setAFM(0, 0);
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType0A(0, q, n); }, 3);
    EXPECT_EQ(g[0].b[2], 0xE30A);
    EXPECT_EQ(g[1].b[2], 0x141E);
    EXPECT_EQ(g[2].b[2], 0xE30A);
    // With no frequencies both halves of block 3 carry the filler code 0xCD.
    rdsElement(RDS_SLOT_AF)->data[0] = 0;
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType0A(0, q, n); }, 2);
    EXPECT_EQ(g[0].b[2], 0xCDCD);
    EXPECT_EQ(g[1].b[2], 0xCDCD);

    // Method B on 98.0 MHz: the tuned frequency in every pair.
    getSystemImage()->rf.outputRFfrequency = 98000000;
    setAFM(0, 1);
    // 98.0 MHz is code (98.0 - 87.5) / 0.1 = 105, or 0x69. Two frequencies make two pairs plus the
    // tuned frequency itself, five codes, hence the header 224 + 5 = 0xE5. After the pairs 0A 69
    // and 14 69 the list starts again.
    rdsElement(RDS_SLOT_AF)->data[0] = 2;
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType0A(0, q, n); }, 5);
    const uint16_t b[5] = {0xE569, 0x0A69, 0x1469, 0xE569, 0x0A69};
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(g[k].b[2], b[k]) << k;
}

TEST_F(RdsEncoder, UecpTpTaFitTheirBitsOfBlock2)
{
    fromConfiguration(0);
    // Both flags set is the case where an unsplit byte would do harm: 3 shifted to TP at bit 10
    // would also set bit 11 and turn the group into version B, and 3 shifted to TA at bit 4 would
    // change the lowest PTY bit.
    const uint8_t both = 3;
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x03, &both, 1), 0);
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType0A(0, q, n); }, 1);
    EXPECT_EQ(g[0].b[1] & 0x0800, 0) << "version A";
    EXPECT_EQ((g[0].b[1] >> 10) & 1, 1) << "TP";
    EXPECT_EQ((g[0].b[1] >> 5) & 31, getPTY(0)) << "PTY untouched";
    EXPECT_EQ((g[0].b[1] >> 4) & 1, 1) << "TA";
}

TEST_F(RdsEncoder, Group4AFromTheElementAndFromTheClock)
{
    fromConfiguration(0);
    setCustomCT(0);
    // 2026-12-07 22:30 UTC, local time one hour ahead (two half hours).
    const uint8_t ct[8] = {26, 12, 7, 22, 30, 0, 0, 2};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x0D, ct, 8), 0);
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType4A(q, n); }, 1);
    ASSERT_EQ(g.size(), 1u);
    // The day is MJD 61381. Its bits 15-16 are 1 and go into block 2. The low 15 bits, 28613, are
    // shifted up by one and joined by the top bit of hour 22, which gives 0xDF8B. Block 4 is the
    // low hour bits 6, minute 30 shifted by six, and offset 2: 0x6782.
    EXPECT_EQ(g[0].b[1] & 0xF803, 0x4001) << "type 4A, MJD bits 15-16";
    EXPECT_EQ(g[0].b[2], 0xDF8B);
    EXPECT_EQ(g[0].b[3], 0x6782);
    EXPECT_EQ(isRdsMecValid(0x0D), 0) << "one group per arming";

    // In the Etc zone names the sign is reversed, so GMT-1 is one hour ahead of UTC. The link must
    // exist before clockZoneChanged, which makes the clock take the zone up.
    ASSERT_EQ(symlink("/usr/share/zoneinfo/Etc/GMT-1", host("/usr/local/conf/localtime").c_str()), 0);
    clockZoneChanged();
    clockUseVirtual(1000000000LL, 1796682600LL); // 2026-12-07 22:30:00 UTC
    setCustomCT(1);
    // With the clock as source the element's bytes are not used; its valid flag just arms one
    // group. The expected blocks are the same as from the element.
    rdsElement(RDS_SLOT_CT)->valid = 1;
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType4A(q, n); }, 1);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].b[2], 0xDF8B);
    EXPECT_EQ(g[0].b[3], 0x6782);
}

TEST_F(RdsEncoder, RadioTextIsSentFourTimesAMessage)
{
    // Ten characters and a carriage return make eleven, filled up to twelve, so a pass is three
    // groups and four transmissions are twelve. Bits 0-3 of block 2 count the segments 0, 1, 2 in
    // each pass.
    fromConfiguration(0);
    setCustomRT(0);
    setRTABFlagMode(0, 0);
    // A UECP RadioText of 10 characters, 4 transmissions.
    const uint8_t rt[11] = {4 << 1, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x0A, rt, 11), 0);
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 12);
    ASSERT_EQ(g.size(), 12u);
    for (int k = 0; k < 12; k++) {
        EXPECT_EQ(g[k].b[1] & 15, k % 3) << k;
        EXPECT_EQ(g[k].b[2], k % 3 == 0 ? 0x3031 : k % 3 == 1 ? 0x3435 : 0x3839) << k;
    }
    // The last two positions are the carriage return and the filler, which is a carriage return
    // too.
    EXPECT_EQ(g[2].b[3], 0x0D0D);

    // The configured text: the file's lines of up to 64 characters; 100
    // characters make two messages of 64.
    setCustomRT(1);
    writeRadioText(1, std::string(64, 'a') + "\n" + std::string(36, 'b') + "\n");
    // Asks the composer to read the file again. It clears the flag itself once it has done so.
    setRadioTextFlag(0, 1);
    // Sixteen groups a message: four passes of the first are groups 0 to 63, and the further
    // sixteen are one pass of the second.
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 4 * 16 + 16);
    EXPECT_EQ(getRadioTextFlag(0), 0);
    EXPECT_EQ(g[0].b[2], 0x6161);
    EXPECT_EQ(g[63].b[1] & 15, 15);
    EXPECT_EQ(g[64].b[2], 0x6262) << "the second message after four of the first";
    // Group 73 is the tenth of the second message and covers positions 36 to 39, just past its 36
    // letters.
    EXPECT_EQ(g[73].b[3], 0x2020) << "the line's end as spaces";
    EXPECT_NE(g[0].b[1] & 0x10, g[64].b[1] & 0x10) << "A/B toggles between the messages";
}

TEST_F(RdsEncoder, RadioTextFollowsItsSourceAndTheDataSet)
{
    fromConfiguration(0);
    setRTABFlagMode(0, 0);
    setCustomRT(1);
    writeRadioText(1, "config\n");
    setRadioTextFlag(0, 1);
    uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
    auto first = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 1);
    EXPECT_EQ(first[0].b[2], 0x636F) << "co";

    // Switched to UECP with no RadioText element: nothing to send, every
    // call, and the configured message is not sent on.
    setCustomRT(0);
    // Withdraws the element, so the UECP source has no text. The composer has to report -6 and
    // leave the queue untouched on every call, not just on the first.
    setRdsMecChanged(RDS_MEC_RT, 0);
    for (int k = 0; k < 4; k++) {
        n = 0;
        EXPECT_EQ(composeGroupsType2A(0, q, &n), -6) << k;
        EXPECT_EQ(n, 0);
    }

    // A UECP text, then back to the configuration: the file's text again,
    // though its flag was not set, with the A/B flag changed.
    const uint8_t rt[5] = {0, 'u', 'e', 'c', 'p'};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x0A, rt, 5), 0);
    auto uecp = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 1);
    EXPECT_EQ(uecp[0].b[2], 0x7565) << "ue";
    setCustomRT(1);
    // The flag being 0 shows that the change of source alone brings the configured text back.
    ASSERT_EQ(getRadioTextFlag(0), 0);
    auto back = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 1);
    EXPECT_EQ(back[0].b[2], 0x636F);
    EXPECT_NE(back[0].b[1] & 0x10, uecp[0].b[1] & 0x10);

    // A data-set clear takes the UECP messages away for good...
    setCustomRT(0);
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x0A, rt, 5), 0);
    // One call lets the composer take the message over from the element. Without it the clear that
    // follows would have nothing but the element to remove.
    compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 1);
    clearRdsDataSet();
    // The clear also emptied PI, PTY and the other elements, so they are filled again before
    // composing.
    fromConfiguration(0);
    n = 0;
    EXPECT_EQ(composeGroupsType2A(0, q, &n), -6);
    // ... and makes the configured text be read from its file again.
    setCustomRT(1);
    compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 1);
    // The file changes without its flag being set. "ot" in the next group therefore shows that the
    // reset, and not the flag, caused the reading.
    writeRadioText(1, "other\n");
    resetRdsEncoderData(0);
    fromConfiguration(0);
    auto reread = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 1);
    EXPECT_EQ(reread[0].b[2], 0x6F74) << "ot";
}

TEST_F(RdsEncoder, RadioTextAbModesAndUecpAppend)
{
    fromConfiguration(0);
    setCustomRT(0);
    // Three appended messages of one transmission each, the toggle asked:
    // mode 0 flips A/B between them, modes 1 and 2 hold it at A and B.
    auto appended = [](char c) {
        // Configuration 2 (append), one transmission, toggle requested; three
        // characters and the end marker make one group a message.
        const uint8_t rt[4] = {static_cast<uint8_t>(2 << 5 | 1 << 1 | 1), static_cast<uint8_t>(c), 'x', 'y'};
        EXPECT_EQ(AddMsgToActiveRdsDataSet(0x0A, rt, 4), 0);
        uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
        // The message has to be taken over here, because the next one uses the same element. This
        // call also puts one group out, so the cycle has already started when the six groups below
        // are composed.
        EXPECT_EQ(composeGroupsType2A(0, q, &n), 0);
    };
    setRTABFlagMode(0, 0);
    for (char c : {'a', 'b', 'c'})
        appended(c);
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 6);
    std::string order;
    for (const Group& x : g)
        order += static_cast<char>(x.b[2] >> 8);
    // The first of the six groups may belong to any of the three messages. Six in a row from a
    // cycle of three contain "abc" from every starting point.
    EXPECT_NE(order.find("abc"), std::string::npos) << order;
    for (size_t k = 1; k < g.size(); k++)
        EXPECT_NE(g[k].b[1] & 0x10, g[k - 1].b[1] & 0x10) << "mode 0 flips at each message, " << k;
    for (uint32_t mode : {1u, 2u}) {
        setRTABFlagMode(0, mode);
        g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 4);
        // Mode 1 must give flag 0 and mode 2 flag 1. The first group after the change of mode is
        // left out of the comparison.
        for (size_t k = 1; k < g.size(); k++)
            EXPECT_EQ((g[k].b[1] >> 4) & 1, mode - 1) << "mode " << mode << ", " << k;
    }
}

// The configuration's element is written to the file as it is, so its
// line has no end: the text stops at the file's end, not 64 positions on.
TEST_F(RdsEncoder, ConfiguredRadioTextEndsWithItsCarriageReturn)
{
    fromConfiguration(0);
    setRTABFlagMode(0, 0);
    setCustomRT(1);
    writeRadioText(1, "0123456789");
    setRadioTextFlag(0, 1);
    // Fifteen groups are five passes of three; the first twelve, the four transmissions, are
    // compared in full.
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 15);
    ASSERT_EQ(g.size(), 15u);
    for (int k = 0; k < 12; k++) {
        EXPECT_EQ(g[k].b[1] & 15, k % 3) << k;
        EXPECT_EQ(g[k].b[2], k % 3 == 0 ? 0x3031 : k % 3 == 1 ? 0x3435 : 0x3839) << k;
        EXPECT_EQ(g[k].b[3], k % 3 == 0 ? 0x3233 : k % 3 == 1 ? 0x3637 : 0x0D0D) << k;
    }
    // Eleven characters: the odd one is followed by a carriage return.
    writeRadioText(1, "0123456789A");
    setRadioTextFlag(0, 1);
    // Positions 8 to 11 are "89A" and the carriage return, which fill the last segment exactly, so
    // 0x410D has no filler after it.
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 3);
    EXPECT_EQ(g[2].b[3], 0x410D);
}

// Each new text, from either source, goes out with the other A/B value than
// the last group on air, so a receiver drops the text it holds.
TEST_F(RdsEncoder, RadioTextAbFlipsOncePerNewText)
{
    fromConfiguration(0);
    setRTABFlagMode(0, 0);
    setCustomRT(1);
    writeRadioText(1, "config");
    setRadioTextFlag(0, 1);
    // Composes one group and returns its A/B flag, or -1 if none came out, so that a missing group
    // is not taken for flag A.
    auto rt = [] {
        auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, 1);
        return g.empty() ? -1 : (g[0].b[1] >> 4) & 1;
    };
    int ab = rt();
    const uint8_t uecp[5] = {0, 'u', 'e', 'c', 'p'};
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps build on each other: each starts from the source, the text and the flag the one
    // before left behind, so their order cannot be changed freely.
    const Step steps[] = {
        {"configured text to a UECP replace, nothing on air between",
         [&] {
             setCustomRT(0);
             uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
             // This call sends nothing, yet the composer sees that its text is gone. The new
             // message must still flip against the last group that was sent.
             EXPECT_EQ(composeGroupsType2A(0, q, &n), -6);
             ASSERT_EQ(AddMsgToActiveRdsDataSet(0x0A, uecp, 5), 0);
         }},
        {"a replace by another text",
         [&] {
             const uint8_t other[5] = {0, 'n', 'e', 'x', 't'};
             ASSERT_EQ(AddMsgToActiveRdsDataSet(0x0A, other, 5), 0);
         }},
        {"back to the configured text", [&] { setCustomRT(1); }},
        {"a new configured text",
         [&] {
             writeRadioText(1, "other");
             setRadioTextFlag(0, 1);
         }},
    };
    for (const Step& s : steps) {
        s.change();
        int now = rt();
        // A failed assertion inside a step leaves just that step's function. Checking the value
        // here stops the test if the step produced no text.
        ASSERT_GE(now, 0) << s.what;
        EXPECT_NE(now, ab) << s.what;
        ab = now;
        // These texts take two groups each, so the two further calls reach the end of the first
        // pass and the start of a repetition; neither may flip the flag.
        EXPECT_EQ(rt(), ab) << s.what << ": the text's further groups keep it";
        ab = rt();
    }
}

// A text read again unchanged keeps its flag, from either source, and a
// fixed mode keeps the flag through a new text and all its transmissions.
TEST_F(RdsEncoder, RadioTextAbHoldsForTheSameTextAndInFixedModes)
{
    fromConfiguration(0);
    setRTABFlagMode(0, 0);
    setCustomRT(1);
    writeRadioText(1, "config");
    setRadioTextFlag(0, 1);
    // Collects the distinct flag values of several groups. A set of size 1 means that the flag did
    // not move within them.
    auto flags = [](int groups) {
        auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType2A(0, q, n); }, groups);
        std::set<int> ab;
        for (const Group& x : g)
            ab.insert((x.b[1] >> 4) & 1);
        return ab;
    };
    std::set<int> first = flags(3);
    ASSERT_EQ(first.size(), 1u);
    for (int k = 0; k < 3; k++) {
        // The file is read again with the same content. The composer has to compare the text and
        // not take a reading for a change.
        setRadioTextFlag(0, 1);
        EXPECT_EQ(flags(3), first) << "configured text read again, " << k;
    }
    // CustomRT off, with no UECP text to send, and on again: the configured
    // text that comes back is the last one sent.
    for (int k = 0; k < 3; k++) {
        setCustomRT(0);
        uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
        EXPECT_EQ(composeGroupsType2A(0, q, &n), -6);
        setCustomRT(1);
        EXPECT_EQ(flags(3), first) << "CustomRT off and on, " << k;
    }

    setCustomRT(0);
    const uint8_t uecp[5] = {0, 'u', 'e', 'c', 'p'};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x0A, uecp, 5), 0);
    // Remembers the flag of the UECP text, so the repeats below can be held against it and not
    // just against each other.
    std::set<int> studio = flags(3);
    ASSERT_EQ(studio.size(), 1u);
    EXPECT_NE(studio, first) << "a new text changes it";
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(AddMsgToActiveRdsDataSet(0x0A, uecp, 5), 0);
        EXPECT_EQ(flags(3), studio) << "the same UECP text again, " << k;
    }

    // Fixed modes: every group of a new text, through its four transmissions
    // and its repetitions, has the mode's flag.
    setCustomRT(1);
    const char* texts[] = {"fixed one", "fixed two", "fixed three"};
    int t = 0;
    for (uint32_t mode : {1u, 2u}) {
        setRTABFlagMode(0, mode);
        for (int k = 0; k < 2; k++) {
            // The index runs on over both modes, so each text differs from the one before it and
            // counts as new.
            writeRadioText(1, texts[t++ % 3]);
            setRadioTextFlag(0, 1);
            // Each of these texts takes three groups, so thirty groups are ten passes, well beyond
            // the four transmissions.
            EXPECT_EQ(flags(30), std::set<int>{static_cast<int>(mode - 1)}) << "mode " << mode << ", text " << k;
        }
    }
}

TEST_F(RdsEncoder, Group8ARenewsTheTmcStamp)
{
    fromConfiguration(0);
    const uint8_t tmc[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x30, tmc, 6), 0);
    // The stamp as at start: taken now on this test's clock.
    stampTmcTime();
    struct timespec before = getTmcStamp();
    // Moves the clock 200 s on, so a stamp the composer did not renew would show a difference of
    // 0.
    clockAdvanceUs(200000000);
    uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
    ASSERT_EQ(composeGroupsType8A(q, &n), 0);
    EXPECT_GE(getTmcStamp().tv_sec - before.tv_sec, 200);
}

TEST_F(RdsEncoder, InHouseTdcAndTmcComposers)
{
    fromConfiguration(0);
    // 6A: seven data bytes are cut to six; one group carries bytes 0..4,
    // always as version A.
    const uint8_t ih[8] = {1, 0x1F, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x25, ih, 8), 0);
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType6A(q, n); }, 1);
    EXPECT_EQ(g[0].b[1] & 0xF81F, 0x601F);
    EXPECT_EQ(g[0].b[2], 0xA1A2);
    EXPECT_EQ(g[0].b[3], 0xA3A4);
    uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
    EXPECT_EQ(composeGroupsType6A(q, &n), -6) << "sent once";

    // 5A with six bytes: bytes past the data go as 0.
    const uint8_t tdc[7] = {0, 0x03, 1, 2, 3, 4, 5};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x26, tdc, 7), 0);
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType5AB(q, n); }, 2);
    // The first data byte goes out twice: its low five bits as the channel in block 2, and whole
    // at the start of block 3. Six bytes at four a group need two groups, and the second ends in
    // 0000.
    EXPECT_EQ(g[0].b[1] & 0xF81F, 0x5003);
    EXPECT_EQ(g[0].b[2], 0x0301);
    EXPECT_EQ(g[0].b[3], 0x0203);
    EXPECT_EQ(g[1].b[2], 0x0405);
    EXPECT_EQ(g[1].b[3], 0x0000);
    EXPECT_EQ(composeGroupsType5AB(q, &n), -6);

    // An urgent TMC message repeating until replaced: three groups a call.
    const uint8_t tmc[6] = {0x80, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x30, tmc, 6), 0);
    // Two calls give six groups, and the second call still finds the message. This element is not
    // used up by sending, unlike the two above.
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType8A(q, n); }, 2);
    ASSERT_EQ(g.size(), 6u);
    for (const Group& x : g) {
        EXPECT_EQ(x.b[1] & 0xF81F, 0x8011);
        EXPECT_EQ(x.b[2], 0x2233);
        EXPECT_EQ(x.b[3], 0x4455);
    }
}

TEST_F(RdsEncoder, EonTaChangeSendsFour14BBeforeFurther14A)
{
    fromConfiguration(0);
    setEON(1);
    // Links the first EON entry of data set 0 to data set number 2. Numbers count from 1 and the
    // getters from 0, so the linked network is read below with index 1.
    setDataSetEONText(0, 0, 2);
    auto eon = [](uint8_t restart) {
        return [restart](uint16_t* q, uint16_t* n) {
            // composeGroupsType14AB returns 1 as well as 0 in normal operation. Both become 0
            // here, so compose rejects just the other codes.
            int r = composeGroupsType14AB(0, 0, restart, q, n);
            return r == 1 ? 0 : r;
        };
    };
    auto g = compose(eon(1), 1);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].b[1] & 0xF80F, 0xE000) << "14A variant 0";
    EXPECT_EQ(g[0].b[3], getPI(1));
    setTA(1, 1);
    // Two calls give five groups: the TA change puts four 14B in front, and the variants then go
    // on at 1 without starting over.
    g = compose(eon(0), 2);
    ASSERT_EQ(g.size(), 5u);
    for (int k = 0; k < 4; k++) {
        // Bit 3 is the other network's TA. TP of that network, in bit 4, is 0.
        EXPECT_EQ(g[k].b[1] & 0xF81F, 0xE808) << "14B with TA of the other network";
        EXPECT_EQ(g[k].b[2], getPI(0));
        EXPECT_EQ(g[k].b[3], getPI(1));
    }
    EXPECT_EQ(g[4].b[1] & 0xF80F, 0xE001) << "then 14A goes on";
    // The change has already been reported and used up; a further call answers 0 until TA moves
    // again.
    EXPECT_EQ(detectEonTaChange(0), 0);
    setTA(1, 0);
    EXPECT_EQ(detectEonTaChange(0), 2) << "the data-set number, not its index";
}

TEST_F(RdsEncoder, OdaTableSendsItsEntriesInTurn)
{
    fromConfiguration(0);
    uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
    EXPECT_EQ(composeGroupsType3A(0, q, &n), -2);
    // Bytes 1 and 2 are the application number sent in block 4, byte 3 is the configuration, where
    // 2 adds an entry, and bytes 4 and 5 are the message sent in block 3.
    const uint8_t a[7] = {0x0B, 0xCD, 0x46, 2, 0x12, 0x34, 0};
    const uint8_t b[7] = {0x0D, 0x4B, 0xD7, 2, 0x00, 0x01, 0};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x40, a, 7), 0);
    // Composing between the two messages matters: the composer moves the entry from the element
    // into the table, and the second message uses the same element.
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType3A(0, q, n); }, 1);
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x40, b, 7), 0);
    auto h = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType3A(0, q, n); }, 3);
    EXPECT_EQ(g[0].b[3], 0xCD46);
    EXPECT_EQ(g[0].b[1] & 31, 0x0B);
    EXPECT_EQ(getRdsOdaTable()->count, 2);
    std::vector<uint16_t> aids;
    for (const Group& x : h)
        aids.push_back(x.b[3]);
    // The entry just added goes first, then the table is sent in turn.
    EXPECT_EQ(aids, (std::vector<uint16_t>{0x4BD7, 0xCD46, 0x4BD7}));
}

TEST_F(RdsEncoder, Group0BCarriesPiInBlock3And10AThePtyn)
{
    fromConfiguration(0);
    setPs("RADIO  1");
    rdsElement(RDS_SLOT_TA)->data[0] = 1;
    // The segments are those of 0A, but block 3 repeats the PI, so this version carries no
    // alternative frequencies.
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType0B(q, n); }, 4);
    const uint16_t ps[4] = {0x5241, 0x4449, 0x4F20, 0x2031};
    for (int s = 0; s < 4; s++) {
        EXPECT_EQ(g[s].b[1] & 0xF813, 0x0810 | s) << "0B, TA, segment " << s;
        EXPECT_EQ(g[s].b[2], getPI(0)) << "block 3 is the PI";
        EXPECT_EQ(g[s].b[3], ps[s]);
    }

    uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
    EXPECT_EQ(composeGroupsType10A(q, &n), -6) << "no PTYN";
    // Written straight into the element, as UECP has no way to add a PTYN. Eight characters take
    // two groups of four, with bit 0 of block 2 as the segment.
    memcpy(rdsElement(RDS_SLOT_PTYN)->data, "Football", 8);
    rdsElement(RDS_SLOT_PTYN)->valid = 1;
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType10A(q, n); }, 2);
    EXPECT_EQ(g[0].b[1] & 0xF801, 0xA000);
    EXPECT_EQ(g[0].b[2], 0x466F);
    EXPECT_EQ(g[0].b[3], 0x6F74);
    EXPECT_EQ(g[1].b[1] & 1, 1);
    EXPECT_EQ(g[1].b[2], 0x6261);
    EXPECT_EQ(g[1].b[3], 0x6C6C);
    // A new name flips the A/B flag, so receivers drop the old one.
    memcpy(rdsElement(RDS_SLOT_PTYN)->data, "Jazz    ", 8);
    auto h = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType10A(q, n); }, 1);
    EXPECT_NE(h[0].b[1] & 0x10, g[1].b[1] & 0x10);
}

TEST_F(RdsEncoder, Group1AVariantsFromTheLabellingCodes)
{
    fromConfiguration(0);
    setLA(0, 1);
    setCustomLanguage(0);
    // The variants to send, in this order. The 2 in the next call is the group code of 1A.
    const uint8_t list[4] = {2, 3, 6, 7};
    setRdsVarCodeSeqGroup(0, 2, list, 4);
    setRdsSequenceParam(0, 2, 0x123, 0);
    setRdsSequenceParam(0, 6, 0x456, 0);
    setRdsSequenceParam(0, 7, 0x789, 0);
    uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
    EXPECT_EQ(composeGroupsType1A(0, q, &n), -6) << "no labelling element: nothing of 2, 3, 6, 7";
    const uint8_t labelling[2] = {0x20, 0x01};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x1A, labelling, 2), 0);
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType1A(0, q, n); }, 4);
    // Block 3: LA, variant in bits 12-14, the variant's 12 bits.
    const uint16_t want[4] = {0xA123, 0xB123, 0xE456, 0xF789};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(g[k].b[1] & 0xF81F, 0x1000) << k;
        EXPECT_EQ(g[k].b[2], want[k]) << k;
        EXPECT_EQ(g[k].b[3], getPIN(0)) << k;
    }
    // The configured language code takes variant 3 over.
    setCustomLanguage(1);
    rdsElement(RDS_SLOT_LANGUAGE)->data[0] = 0x09;
    rdsElement(RDS_SLOT_LANGUAGE)->valid = 1;
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType1A(0, q, n); }, 4);
    // Variant 3 now ends in the language code 0x09 in place of 0x123; its upper four bits stay as
    // they were.
    EXPECT_EQ(g[1].b[2], 0xB009);
}

TEST_F(RdsEncoder, EonVariantsOfTheLinkedDataSet)
{
    fromConfiguration(0);
    setEON(1);
    setDataSetEONText(0, 0, 2);
    setTP(1, 1);
    setAFN(1, 3);
    setAFL(1, 0, 0x0A141E00u);
    setAFM(1, 0);
    setLA(1, 1);
    setEGI(1, 0);
    setILS(1, 2);
    setLSN(1, 0x345);
    setPTY(1, 10);
    setTA(1, 0);
    setTF(1, 105);
    uint8_t restart = 1;
    // Asks for a restart on the first call and lets the variants run on afterwards. The flag is
    // held by reference, so the test can set it again for the second sequence.
    auto eon = [&restart](uint16_t* q, uint16_t* n) {
        int r = composeGroupsType14AB(0, 0, restart, q, n);
        restart = 0;
        return r == 1 ? 0 : r;
    };
    // Method A: PS in variants 0..3, the AF pairs in variant 4, no mapped
    // frequencies, then linkage (12), PTY and TA (13) and PIN (14).
    auto g = compose(eon, 10);
    std::vector<std::pair<int, uint16_t>> got;
    for (const Group& x : g) {
        EXPECT_EQ(x.b[1] & 0xF810, 0xE010) << "14A with TP of the other network";
        EXPECT_EQ(x.b[3], getPI(1));
        got.push_back({x.b[1] & 15, x.b[2]});
    }
    const std::vector<std::pair<int, uint16_t>> want = {
        {0, 0x7461}, {1, 0x726E}, {2, 0x2076}, {3, 0x726C}, {4, 0xE30A}, {4, 0x141E},
        {12, 0xA345}, {13, 10 << 11}, {14, getPIN(1)}};
    EXPECT_EQ(got, want);

    // Method B: no variant 4; variants 5..8 map the tuned frequency onto
    // each AF.
    setAFM(1, 1);
    restart = 1;
    g = compose(eon, 9);
    got.clear();
    for (const Group& x : g)
        got.push_back({x.b[1] & 15, x.b[2]});
    const std::vector<std::pair<int, uint16_t>> mapped = {
        {0, 0x7461}, {1, 0x726E}, {2, 0x2076}, {3, 0x726C}, {5, 0x690A}, {6, 0x6914}, {7, 0x691E}, {12, 0xA345}};
    EXPECT_EQ(got, mapped);
}

TEST_F(RdsEncoder, Group5BCarriesPiInBlock3)
{
    fromConfiguration(0);
    // A leading 1 selects version B. Block 3 is then taken by the PI, so each group has room for
    // two data bytes: five bytes need three groups, and the last is filled with 00.
    const uint8_t tdc[6] = {1, 0x05, 0xAA, 0xBB, 0xCC, 0xDD};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x26, tdc, 6), 0);
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType5AB(q, n); }, 3);
    const uint16_t data[3] = {0x05AA, 0xBBCC, 0xDD00};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(g[k].b[1] & 0xF81F, 0x5805) << "5B, channel 5";
        EXPECT_EQ(g[k].b[2], getPI(0));
        EXPECT_EQ(g[k].b[3], data[k]) << k;
    }
    uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
    EXPECT_EQ(composeGroupsType5AB(q, &n), -6) << "a one-shot message";
}

TEST_F(RdsEncoder, OdaConfigurationsSendOnceIgnoreOrReplace)
{
    fromConfiguration(0);
    uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
    // 1: nothing sent, nothing kept.
    const uint8_t ignored[7] = {0x0B, 0xCD, 0x46, 1, 0x12, 0x34, 0};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x40, ignored, 7), 0);
    // Returns 0 with an empty queue: the message was accepted and used up, which differs from the
    // error given when there is no ODA at all.
    EXPECT_EQ(composeGroupsType3A(0, q, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(getRdsOdaTable()->count, 0);
    // 0: its own values once, not kept.
    const uint8_t once[7] = {0x0C, 0x4B, 0xD7, 0, 0xAB, 0xCD, 0};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x40, once, 7), 0);
    auto g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType3A(0, q, n); }, 1);
    EXPECT_EQ(g[0].b[1] & 31, 0x0C);
    EXPECT_EQ(g[0].b[2], 0xABCD);
    EXPECT_EQ(g[0].b[3], 0x4BD7);
    EXPECT_EQ(getRdsOdaTable()->count, 0);
    // 2 adds; 3 replaces the entries of its type.
    const uint8_t added[7] = {0x0B, 0xCD, 0x46, 2, 0x12, 0x34, 0};
    const uint8_t replacing[7] = {0x0B, 0x11, 0x11, 3, 0x00, 0x07, 0};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x40, added, 7), 0);
    compose([](uint16_t* q, uint16_t* n) { return composeGroupsType3A(0, q, n); }, 1);
    // Same group type, 0x0B, but another application number. The count staying at 1 shows that the
    // old entry went.
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x40, replacing, 7), 0);
    g = compose([](uint16_t* q, uint16_t* n) { return composeGroupsType3A(0, q, n); }, 3);
    EXPECT_EQ(getRdsOdaTable()->count, 1);
    for (const Group& x : g) {
        EXPECT_EQ(x.b[3], 0x1111);
        EXPECT_EQ(x.b[2], 0x0007);
    }
}

// ---- Transfer ---------------------------------------------------------------------

TEST_F(RdsEncoder, WordsCarryParityLevelMuteAndFifoEnable)
{
    // Words 0 to 3 of a frame carry the blocks in their low halves. Word 4 carries the level
    // there, with the on-air bit at 16 and the FIFO enable at 17.
    const uint16_t blocks[4] = {0x1234, 0, 0, 0};
    setRdsGroupBlocks(blocks);
    // Lets the transfer run as if the FPGA had room; SetUp left this at 0.
    setRdsFifoFree(1);
    rfMuteState.store(1);
    RDS_Comm();
    EXPECT_EQ(fpga().rdsWords[0], 0x00E01234u);
    EXPECT_EQ(fpga().rdsWords[5], 0x00200001u);
    EXPECT_EQ(fpga().rdsWords[4] & (1u << 16), 0u) << "muted";
    rfMuteState.store(0);
    RDS_Comm();
    EXPECT_EQ(fpga().rdsWords[4] & (3u << 16), 3u << 16) << "on air, FIFO enabled";
    EXPECT_EQ(fpga().rdsWords[4] & 0xFFFF, getRdsInternalLevelCode());
    // The simulated FPGA checks the parity of the words it receives, so this covers every word of
    // the transfers above.
    EXPECT_EQ(fpga().rds.parityErrors.load(), 0u);
}

TEST_F(RdsEncoder, DefaultConfigurationGivesTheFirst0AGroup)
{
    fromConfiguration(0);
    uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
    ASSERT_EQ(composeGroupsType0A(0, q, &n), 0);
    ASSERT_EQ(writeRdsFifo(q, n), 8);
    setRdsFifoFree(1);
    RDS_Comm();
    // The low halves are the group itself: PI 0x5201, then 0x0168 with PTY 11 and the music bit
    // for segment 0, then two filler codes as there are no frequencies, then "ta".
    const uint32_t want[4] = {0x00605201, 0x00000168, 0x0060CDCD, 0x00807461};
    SimRdsState& r = fpga().rds;
    ASSERT_GE(r.taken.load(), 1u);
    // The first transfer took the group; later passes repeat it.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(fpga().rdsWords[i], want[i]) << i;
}

TEST_F(RdsEncoder, FifoTakesWholeBatchesOnly)
{
    uint16_t q[RDS_QUEUE_BLOCKS];
    for (int i = 0; i < RDS_QUEUE_BLOCKS; i++)
        q[i] = static_cast<uint16_t>(0x100 + i);
    // The return value counts bytes: 76 blocks of two bytes are 152. The third batch still fits,
    // as 304 bytes used leave 176 free.
    EXPECT_EQ(writeRdsFifo(q, RDS_QUEUE_BLOCKS), 152) << "19 groups into an empty FIFO";
    EXPECT_EQ(writeRdsFifo(q, RDS_QUEUE_BLOCKS), 152);
    EXPECT_EQ(writeRdsFifo(q, RDS_QUEUE_BLOCKS), 152);
    EXPECT_EQ(getRdsFifoUsed(), 456u);
    initRdsFifo();
    EXPECT_EQ(writeRdsFifo(q, 76), 152);
    EXPECT_EQ(writeRdsFifo(q, 76), 152);
    EXPECT_EQ(writeRdsFifo(q, 12), 24);
    // 480 - 328 = 152 bytes free: a batch of 152 bytes is refused whole.
    EXPECT_EQ(writeRdsFifo(q, 76), 0);
    EXPECT_EQ(getRdsFifoUsed(), 328u);

    // The last place in the queue: 72 + 4 is the full 76, so the next group gets -1 and leaves the
    // count alone. A group of four zero blocks is refused with -2.
    uint16_t n = 72;
    EXPECT_EQ(addGroupToBlocksQueue(q, &n, 1, 2, 3, 4), 0);
    EXPECT_EQ(addGroupToBlocksQueue(q, &n, 1, 2, 3, 4), -1);
    EXPECT_EQ(n, 76);
    n = 0;
    EXPECT_EQ(addGroupToBlocksQueue(q, &n, 0, 0, 0, 0), -2);
    EXPECT_EQ(n, 0);
}

TEST_F(RdsEncoder, CommSendsAtMostTenGroupsAndStopsWhenAlmostFull)
{
    // A large simulated FIFO, so the ten-group limit of RDS_Comm stops the loop and not a full
    // FPGA.
    simRdsSetCapacity(64);
    uint16_t q[RDS_QUEUE_BLOCKS];
    uint16_t n = 0;
    for (int i = 0; i < 15; i++)
        addGroupToBlocksQueue(q, &n, 0x5201, static_cast<uint16_t>(i), 0, 0);
    ASSERT_EQ(writeRdsFifo(q, n), 120);
    uint32_t before = fpga().rdsCount.load();
    EXPECT_EQ(RDS_Comm(), 0);
    EXPECT_EQ(fpga().rdsCount.load() - before, 10u);
    // The first pass of all finds FIFO_EN 0 and takes nothing.
    EXPECT_EQ(fpga().rds.taken.load(), 9u);
    // Ten transfers but nine groups taken leave 15 - 9 = 6 groups of eight bytes in the software
    // FIFO.
    EXPECT_EQ(getRdsFifoUsed(), 6u * 8);

    fpga().rdsStatus.store(1); // almost full
    before = fpga().rdsCount.load();
    EXPECT_EQ(RDS_Comm(), 1);
    EXPECT_EQ(fpga().rdsCount.load() - before, 1u);
    // One transfer was enough to read the status. The result is remembered, so the next call
    // starts without free space again.
    EXPECT_EQ(getRdsFifoFree(), 0u);
    fpga().rdsStatus.store(0);
    before = fpga().rds.taken.load();
    RDS_Comm();
    EXPECT_EQ(getRdsFifoUsed(), 0u);
    // Group 14 was the last in the FIFO; the empty FIFO repeats it.
    EXPECT_EQ(fpga().rdsWords[1] & 0xFFFF, 14u);
    // Ten passes, of which the first takes nothing: the six groups left and then group 14 three
    // more times.
    EXPECT_EQ(fpga().rds.taken.load() - before, 9u);

    setRdsEncoderOn(0);
    before = fpga().rdsCount.load();
    EXPECT_EQ(RDS_Comm(), 0);
    EXPECT_EQ(fpga().rdsCount.load(), before) << "encoder off";
}

TEST_F(RdsEncoder, LockNotTakenReadsStatusZero)
{
    // Without a mutex the lock cannot be taken, which forces the failing path. It is put back
    // before the first check, so the fixture is whole again whatever the checks find.
    pthread_mutex_t* lock = SemAxiFpga;
    SemAxiFpga = nullptr;
    // A value that must not show up in the result. The status bytes start at 9 for the same
    // reason: zeros can come just from the call.
    setRdsFifoAlmostFullFpga(1);
    uint32_t frame[6] = {1, 2, 3, 4, 5, 6};
    uint8_t status[3] = {9, 9, 9};
    uint32_t before = fpga().rdsCount.load();
    transferRdsFpgaWords(frame, status);
    SemAxiFpga = lock;
    EXPECT_EQ(fpga().rdsCount.load(), before);
    EXPECT_EQ(status[0] + status[1] + status[2], 0);
}

// ---- Round trip ----------------------------------------------------------------------

std::string bitsOf(const SimRdsAirGroup* g, int n)
{
    // A block on air is 26 bits, 16 of information above 10 of check word, sent from the highest
    // bit. A group gives 104 characters, and no gap is left between groups.
    std::string s;
    for (int k = 0; k < n; k++)
        for (int b = 0; b < 4; b++)
            for (int i = 25; i >= 0; i--)
                s += (g[k].blocks[b] >> i) & 1u ? '1' : '0';
    return s;
}

// Plays the part of the encoder's main loop on the virtual clock: it composes a given sequence of
// groups, transfers them, lets the simulated transmitter send them and decodes the resulting bit
// stream. The codes in a sequence are twice the group type plus the version.
class RdsRoundTrip : public RdsEncoder {
protected:
    // Batches of the test's sequence while the software FIFO runs low, one
    // transfer every 200 ms, until `seconds` have gone on air.
    void run(double seconds, const std::vector<int>& sequence)
    {
        int64_t endUs = static_cast<int64_t>(seconds * 1e6);
        for (int64_t t = 0; t < endUs; t += 200000) {
            // Never below ten groups, so no transfer finds the FIFO empty
            // (which would send the last group again).
            while (getRdsFifoUsed() < 20 * 8) {
                uint16_t q[RDS_QUEUE_BLOCKS], n = 0;
                for (int code : sequence)
                    composeEntry(code, q, &n);
                // Composing 4A clears the flag, so each arming gives one time group, placed after
                // the sequence.
                if (isRdsElementValid(rdsElement(RDS_SLOT_CT)))
                    composeGroupsType4A(q, &n);
                // 0 means that the FIFO took nothing. The fill level would not rise, and without
                // leaving here the loop would not end.
                if (writeRdsFifo(q, n) == 0)
                    break;
            }
            // Transfer first, then move the clock, then let the transmitter catch up: the groups
            // sent in a step are those that were there when it began.
            RDS_Comm();
            clockAdvanceUs(200000);
            simRdsAdvance();
        }
    }

    void composeEntry(int code, uint16_t* q, uint16_t* n)
    {
        // Return values are ignored on purpose: a composer with nothing to send adds no group, and
        // the batch goes on with the next entry.
        switch (code) {
        case 0: composeGroupsType0A(0, q, n); break;
        case 1: composeGroupsType0B(q, n); break;
        case 2: composeGroupsType1A(0, q, n); break;
        case 4: composeGroupsType2A(0, q, n); break;
        case 16: composeGroupsType8A(q, n); break;
        case 28:
            // 1 marks the end of the variants, so the next call starts again at variant 0. Any
            // other result continues where it was.
            if (composeGroupsType14AB(0, 0, eonRestart_, q, n) == 1)
                eonRestart_ = 1;
            else
                eonRestart_ = 0;
            break;
        default: break;
        }
    }

    RdsDecoded decoded(std::vector<SimRdsAirGroup>* groups = nullptr)
    {
        // Static, so the log does not go on the stack. A caller that wants the raw groups gets a
        // copy, because the next call writes over this array.
        static SimRdsAirGroup air[kSimRdsAirLog];
        int n = simRdsAirGroups(air, kSimRdsAirLog);
        if (groups)
            groups->assign(air, air + n);
        return rdsDecodeBits(bitsOf(air, n));
    }

    uint8_t eonRestart_ = 1;
};

TEST_F(RdsRoundTrip, DecoderReadsBackWhatWasSet)
{
    fromConfiguration(0);
    setPs("RADIO  1");
    rdsElement(RDS_SLOT_PTY)->data[0] = 10;
    setAFL(0, 0, 0x0A141E00u);
    setAFM(0, 0);
    rdsElement(RDS_SLOT_AF)->data[0] = 3;
    setCustomRT(1);
    writeRadioText(1, "Hello RDS world\n");
    setRadioTextFlag(0, 1);
    setCustomCT(1);
    setCustomECC(1);
    rdsElement(RDS_SLOT_ECC)->data[0] = 0xE0;
    rdsElement(RDS_SLOT_CT)->valid = 1;
    setEON(1);
    // Makes 14A carry data set index 1, whose name is checked at the end.
    setDataSetEONText(0, 0, 2);

    // Half of the sequence is 0A, which needs four groups for a name; 2A comes twice a round.
    run(30, {0, 0, 4, 0, 2, 0, 28, 4});
    std::vector<SimRdsAirGroup> air;
    RdsDecoded d = decoded(&air);
    // 30 s at 1187.5 bit/s and 104 bits a group are about 342 groups.
    ASSERT_GT(d.groups.size(), 300u);
    EXPECT_EQ(d.syndromeErrors, 0);
    EXPECT_EQ(d.pi, getPI(0));
    EXPECT_EQ(d.ps, "RADIO  1");
    EXPECT_EQ(d.pty, 10);
    EXPECT_EQ(d.tp, 0);
    EXPECT_EQ(d.ta, 0);
    EXPECT_EQ(d.di, getDI(0));
    EXPECT_EQ(d.afMethod, 0);
    EXPECT_EQ(d.afCodes, (std::set<int>{10, 20, 30}));
    ASSERT_FALSE(d.radioTexts.empty());
    // The text ends in a newline in its file, so it is filled with spaces to 64 characters: 15 +
    // 49.
    EXPECT_EQ(d.radioTexts[0].text, "Hello RDS world" + std::string(49, ' '));
    EXPECT_EQ(d.ecc, 0xE0);
    EXPECT_EQ(d.pin, getPIN(0));
    // 40587 is the MJD of the Unix epoch and 1767225600 / 86400 is 20454 days, so the expected day
    // is 61041.
    EXPECT_EQ(d.mjd, 40587 + 1767225600L / 86400) << "the virtual clock's date";
    int ct = 0;
    for (const RdsDecodedGroup& g : d.groups)
        ct += g.type == 4;
    EXPECT_EQ(ct, 1) << "one 4A per arming";
    EXPECT_EQ(d.eonPs[getPI(1)], "tarn vrl");

    // UECP TP/TA bytes 2 and 3.
    for (uint8_t byte : {2, 3}) {
        // Byte 2 is TP without TA, byte 3 both. PTY lies between the two bits in block 2, so it is
        // checked again for overflow from either.
        ASSERT_EQ(AddMsgToActiveRdsDataSet(0x03, &byte, 1), 0);
        run(8, {0, 0, 0, 0});
        d = decoded();
        EXPECT_EQ(d.tp, 1) << int(byte);
        EXPECT_EQ(d.ta, byte & 1) << int(byte);
        EXPECT_EQ(d.pty, 10) << int(byte);
        EXPECT_EQ(d.syndromeErrors, 0);
    }

    // rds-ctl of v4l-utils reads the same from V4L2 RDS block records.
    if (access("/usr/bin/rds-ctl", X_OK) != 0)
        GTEST_SKIP() << "rds-ctl (v4l-utils) is not installed";
    std::string rec;
    // The groups kept from the first run, before the TP and TA changes. A record is three bytes:
    // information low byte, high byte and block number.
    for (const SimRdsAirGroup& g : air) {
        uint16_t info1 = static_cast<uint16_t>(g.blocks[1] >> 10);
        for (int b = 0; b < 4; b++) {
            uint16_t info = static_cast<uint16_t>(g.blocks[b] >> 10);
            // In version B groups the third block uses the other offset, C', which V4L2 numbers 4.
            // The version is bit 11 of block 2.
            int id = b == 2 && (info1 & 0x0800) ? 4 : b;
            rec += static_cast<char>(info & 255);
            rec += static_cast<char>(info >> 8);
            rec += static_cast<char>(id);
        }
    }
    std::string file = root + "/rds.bin";
    std::ofstream(file, std::ios::binary) << rec;
    std::string out;
    FILE* p = popen(("TZ=UTC /usr/bin/rds-ctl --file " + file + " --print-block --read-rds 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t got;
    // Reads to the end of the output before closing the pipe, so the tool is not cut off while
    // printing.
    while ((got = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, got);
    pclose(p);
    char pi[16];
    snprintf(pi, sizeof pi, "PI: %04X", getPI(0));
    // The cast gives all list entries the same type, as the loop needs. The frequencies are codes
    // 10, 20 and 30: 87.5 MHz plus 1, 2 and 3 MHz.
    for (const char* want : {static_cast<const char*>(pi), "PS: RADIO  1", "PTY: 10 -> Pop Music",
                             "RT: Hello RDS world", "Announced AFs: 3", "AF00: 88.5MHz", "AF01: 89.5MHz",
                             "AF02: 90.5MHz", "ECC: E0"})
        EXPECT_NE(out.find(want), std::string::npos) << want;
}

// Every configured text shorter than 64 characters goes on air through its
// carriage return, whatever its length modulo 4, so a receiver takes it as
// complete: our decoder and rds-ctl of v4l-utils read each text back. A text
// of 64 characters fills every segment and needs none.
TEST_F(RdsRoundTrip, EveryRadioTextShorterThan64EndsWithItsMarkerOnAir)
{
    fromConfiguration(0);
    setCustomRT(1);
    setRTABFlagMode(0, 0);
    // The lengths are 4, 8, 16, 19, 60, 62, 63 and 64: multiples of four, where the marker needs a
    // segment of its own, and lengths where it falls inside the last one.
    const std::string texts[] = {"Rock",
                                 "Eight ch",
                                 "Fourth text here",
                                 "Nineteen characters",
                                 std::string(60, 'w'),
                                 std::string(62, 'v'),
                                 std::string(63, 'u'),
                                 std::string(64, 't')};
    std::vector<SimRdsAirGroup> all;
    for (const std::string& text : texts) {
        writeRadioText(1, text);
        setRadioTextFlag(0, 1);
        run(8, {4, 4, 4, 4});
        std::vector<SimRdsAirGroup> air;
        RdsDecoded d = decoded(&air);
        EXPECT_EQ(d.syndromeErrors, 0);
        ASSERT_FALSE(d.radioTexts.empty()) << text;
        EXPECT_EQ(d.radioTexts.back().text, text);
        // The marker itself: the 2A group of the text's last segment carries
        // 0x0D right after the text (for 64 characters, no group past 15).
        bool marker = false;
        for (const SimRdsAirGroup& g : air) {
            uint16_t b2 = static_cast<uint16_t>(g.blocks[1] >> 10);
            // The segment after the last full one, 19 / 4 = 4 for 19 characters. For 64 characters
            // this is 16, which four bits cannot hold, so no group matches.
            if ((b2 & 0xF800) != 0x2000 || (b2 & 15) != text.size() / 4)
                continue;
            // The remainder selects the block and its parity the byte: 19 % 4 is 3, so the marker
            // is the low byte of block 4. With 4 characters it is the high byte of block 3 in
            // segment 1.
            uint16_t w = static_cast<uint16_t>(g.blocks[text.size() % 4 < 2 ? 2 : 3] >> 10);
            marker = marker || (text.size() % 2 ? w & 255 : w >> 8) == 0x0D;
        }
        EXPECT_EQ(marker, text.size() < 64) << text.size() << " characters";
        // The transmitter's log goes on over the runs, so the last copy holds every text for the
        // tool to read.
        all = air;
    }

    if (access("/usr/bin/rds-ctl", X_OK) != 0)
        GTEST_SKIP() << "rds-ctl (v4l-utils) is not installed";
    std::string rec;
    for (const SimRdsAirGroup& g : all)
        for (int b = 0; b < 4; b++) {
            uint16_t info = static_cast<uint16_t>(g.blocks[b] >> 10);
            rec += static_cast<char>(info & 255);
            rec += static_cast<char>(info >> 8);
            // These runs send 2A groups, version A, so the third block keeps number 2.
            rec += static_cast<char>(b);
        }
    std::string file = root + "/rds-rt.bin";
    std::ofstream(file, std::ios::binary) << rec;
    std::string out = runInSandbox(root, "/usr/bin/rds-ctl --file " + file + " --read-rds 2>&1");
    // rds-ctl prints the marker of a 63-character text, its 64th position.
    for (const std::string& text : texts)
        EXPECT_TRUE(out.find("RT: " + text + "\n") != std::string::npos ||
                    out.find("RT: " + text + "\r\n") != std::string::npos)
            << text.size() << " characters\n"
            << out;
}

TEST_F(RdsRoundTrip, RadioTextRepeatsToggleAndUrgentTmc)
{
    fromConfiguration(0);
    setCustomRT(1);
    setRTABFlagMode(0, 0);
    // Two lines give two messages, each filled to 64 characters or sixteen groups, so a message
    // stays on air for 64 of its groups before the other takes over.
    writeRadioText(1, std::string(64, 'x') + "\n" + std::string(36, 'y') + "\n");
    setRadioTextFlag(0, 1);
    const uint8_t tmc[6] = {0x80, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(AddMsgToActiveRdsDataSet(0x30, tmc, 6), 0);

    // A round is four 2A groups and one 8A entry that gives three groups, so the radio text has to
    // keep its place across the interruptions.
    run(60, {4, 4, 4, 4, 16});
    RdsDecoded d = decoded();
    EXPECT_EQ(d.syndromeErrors, 0);
    ASSERT_GE(d.radioTexts.size(), 12u);
    // Each message four times, the A/B flag flipping between them.
    for (size_t k = 0; k + 4 <= 12; k += 4) {
        for (size_t i = 1; i < 4; i++) {
            EXPECT_EQ(d.radioTexts[k + i].text, d.radioTexts[k].text) << k + i;
            EXPECT_EQ(d.radioTexts[k + i].ab, d.radioTexts[k].ab) << k + i;
        }
        EXPECT_NE(d.radioTexts[k + 4].text.substr(0, 1), d.radioTexts[k].text.substr(0, 1)) << k;
        EXPECT_NE(d.radioTexts[k + 4].ab, d.radioTexts[k].ab) << k;
    }
    EXPECT_EQ(d.radioTexts[0].text, std::string(64, 'x'));
    EXPECT_EQ(d.radioTexts[4].text, std::string(36, 'y') + std::string(28, ' '));
    // Urgent TMC: three 8A groups a call, in a row.
    int run8 = 0, longest = 0;
    // Counts 8A groups in a row. Exactly three means that a call's groups stay together and that
    // 2A groups separate them from those of the next call.
    for (const RdsDecodedGroup& g : d.groups) {
        run8 = g.type == 8 ? run8 + 1 : 0;
        longest = std::max(longest, run8);
        if (g.type != 8 && run8 == 0)
            continue;
    }
    EXPECT_EQ(longest, 3);
}

} // namespace
