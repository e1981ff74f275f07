// FPGA register windows on the simulated board.
#include "hw/fpgaWindows.h"

#include "sim/simFpga.h"
#include "testing/sandboxTest.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace {

// Checks the FPGA register window layer from both sides of a simulated board. initAxi turns on a
// bridge through its sysfs enable file and maps the window, which fpgaWriteWords and fpgaReadWords
// then use by region and byte offset. The results are compared with what physWord, or a separate
// simctl process, finds at the physical address. The fixture resets the window state after the
// sandbox is set up, so a test starts unmapped and has to call initAxi before its transfers can
// succeed.
const char* const kLw = "/sys/class/fpga-bridge/lwhps2fpga/enable";
const char* const kF2h = "/sys/class/fpga-bridge/fpga2hps/enable";
const char* const kH2f = "/sys/class/fpga-bridge/hps2fpga/enable";

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next call already sees the new text.
void writeSandboxFile(const char* absPath, const char* text)
{
    std::ofstream(sysPath(absPath), std::ios::trunc) << text;
}

// Runs simctl as its own process on the given sandbox root and returns its standard output. If
// popen fails the result is an empty string, which fails a comparison with expected output.
std::string simctl(const std::string& root, const std::string& args)
{
    std::string cmd = "CORVANE_ROOT='" + root + "' " + toolPath("simctl " + args);
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[128];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    return out;
}

uint32_t physWord(uint64_t phys)
{
    // The preset value keeps a read that stores nothing from passing for a register that holds 0,
    // which several tests expect.
    uint32_t v = 0xDEADDEAD;
    simFpgaRead(phys, &v);
    return v;
}

class FpgaWindows : public SandboxTest {
protected:
    FpgaWindows() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        fpgaWindowsResetForTest();
    }
};

TEST_F(FpgaWindows, InitAxiEnablesTheBridgeAndSharesTheWindowWithOtherProcesses)
{
    EXPECT_EQ(readSandboxFile(kLw), "0\n");
    ASSERT_EQ(initAxi(), 0);
    EXPECT_EQ(readSandboxFile(kLw)[0], '1');
    EXPECT_EQ(readSandboxFile(kF2h)[0], '0');
    EXPECT_EQ(readSandboxFile(kH2f)[0], '0');
    // Modes 0, 1 and 3 report '0' here although the lwhps2fpga file now holds 1, so this status
    // does not tell whether the window is mapped.
    for (uint32_t mode : {0u, 1u, 3u})
        EXPECT_EQ(getFpgaBridgeStatus(mode), '0') << mode;
    EXPECT_EQ(fpgaReadVersionWord(), 0xE3010000u);

    // Offset 0 of EthernetSetup is physical 0xFF200100. The word goes out through the window and
    // is read by simctl, then the reverse is done for MpxDigSrc at 0xFF200084.
    uint32_t w = 3;
    ASSERT_EQ(fpgaWriteWords(&w, 1, FpgaWidth::Word32, FpgaRegion::EthernetSetup, 0), 0);
    EXPECT_EQ(simctl(root, "fpga read 0xFF200100"), "0x00000003\n");
    simctl(root, "fpga write 0xFF200084 0x4");
    uint32_t r = 0;
    ASSERT_EQ(fpgaReadWords(&r, 1, FpgaWidth::Word32, FpgaRegion::MpxDigSrc, 0), 0);
    EXPECT_EQ(r, 4u);
}

TEST_F(FpgaWindows, EnabledBridgeIsLeftAlone)
{
    writeSandboxFile(kLw, "1\n");
    writeSandboxFile(kF2h, "1\n");
    ASSERT_EQ(initAxi(), 0);
    // The whole text is compared, newline included, so a rewrite with a bare 1 would show as well.
    EXPECT_EQ(readSandboxFile(kF2h), "1\n") << "no enable file is written";
    EXPECT_EQ(getFpgaBridgeStatus(3), '1');
}

TEST_F(FpgaWindows, BridgeFailuresLeaveTheWindowUnmapped)
{
    struct Case {
        uint32_t mode;
        const char* f2h;  // content of fpga2hps/enable
        bool lwMissing;   // lwhps2fpga/enable removed
    };
    const Case cases[] = {
        {2, "0\n", false}, // no such bridge
        {1, "1\n", true},  // selected bridge on, but the lwhps2fpga read fails
        {3, "0\n", true},  // the selected bridge cannot be enabled
    };
    for (const Case& c : cases) {
        // Each row gets a fresh sandbox, because the row before it has changed or removed enable
        // files.
        std::string r = makeTestSandbox();
        writeSandboxFile(kF2h, c.f2h);
        if (c.lwMissing)
            unlink(sysPath(kLw).c_str());
        setFpgaBridgeMode(c.mode);
        EXPECT_EQ(initAxi(), -1) << c.mode;
        uint32_t v;
        // Without a mapping a read gives -1 but a write gives -2, so callers cannot test both for
        // one code.
        EXPECT_EQ(fpgaReadWords(&v, 1, FpgaWidth::Word32, FpgaRegion::Version, 0), -1) << c.mode;
        EXPECT_EQ(fpgaWriteWords(&v, 1, FpgaWidth::Word32, FpgaRegion::Version, 0), -2) << c.mode;
        removeTestSandbox(r);
    }
    // Leaves mode 3 set whatever row the table ends with.
    setFpgaBridgeMode(3);
}

TEST_F(FpgaWindows, RegionsAndWidthCodes)
{
    uint32_t v = 0x55, dest[2] = {7, 7};
    EXPECT_EQ(closeAxi(), -1) << "nothing mapped yet";
    ASSERT_EQ(initAxi(), 0);
    // Numbers without a usable region are refused before any transfer, with the same codes as an
    // unmapped window.
    for (uint8_t number : {5, 26, 255}) {
        FpgaRegion region = static_cast<FpgaRegion>(number);
        EXPECT_EQ(fpgaWriteWords(&v, 1, FpgaWidth::Word32, region, 0), -2) << int(number);
        EXPECT_EQ(fpgaReadWords(dest, 1, FpgaWidth::Word32, region, 0), -1) << int(number);
    }
    // A write returns 0 for these widths yet stores nothing, so success is no proof that a narrow
    // write arrived.
    for (FpgaWidth width : {FpgaWidth::Top8, FpgaWidth::Upper16, static_cast<FpgaWidth>(3)}) {
        EXPECT_EQ(fpgaWriteWords(&v, 1, width, FpgaRegion::EthernetSetup, 0), 0);
        EXPECT_EQ(physWord(0xFF200100), 0u) << "width " << int(width) << " writes nothing";
    }
    // An unknown width is an error for reads, unlike for writes, and the destination keeps its
    // preset 7.
    EXPECT_EQ(fpgaReadWords(dest, 2, static_cast<FpgaWidth>(3), FpgaRegion::Version, 0), -3);
    EXPECT_EQ(dest[0], 7u);
    EXPECT_EQ(fpgaWriteWords(&v, 1, FpgaWidth::Word32, FpgaRegion::EthernetSetup, 2), -2)
        << "a misaligned store is refused";
    EXPECT_EQ(physWord(0xFF200100), 0u);
    // Regions 15 and 16 are the same block.
    ASSERT_EQ(fpgaWriteWords(&v, 1, FpgaWidth::Word32, FpgaRegion::GbeWrite, 8), 0);
    ASSERT_EQ(fpgaReadWords(dest, 1, FpgaWidth::Word32, FpgaRegion::GbeRead, 8), 0);
    EXPECT_EQ(dest[0], 0x55u);

    // Closing turns the bridge off again as well as dropping the mapping.
    EXPECT_EQ(closeAxi(), 0);
    EXPECT_EQ(readSandboxFile(kLw)[0], '0');
    EXPECT_EQ(fpgaReadWords(dest, 1, FpgaWidth::Word32, FpgaRegion::Version, 0), -1);
}

TEST_F(FpgaWindows, WritesStopAtTheDistanceLimitAndTheEndOfTheMapping)
{
    ASSERT_EQ(initAxi(), 0);
    // Word i holds i + 1 and lands at distance 4 * i. Index 0x10000 is therefore at 0x40000 with
    // value 0x10001, and index 0x10001 at 0x40004 is the first one refused. The call returns -1
    // although all words before that one are stored.
    std::vector<uint32_t> words(0x10002);
    for (size_t i = 0; i < words.size(); i++)
        words[i] = static_cast<uint32_t>(i + 1);
    EXPECT_EQ(fpgaWriteWords(words.data(), 0x10002, FpgaWidth::Word32, FpgaRegion::Mailbox, 0), -1);
    EXPECT_EQ(physWord(0xFF300000 + 0x40000), 0x10001u) << "the word at distance 0x40000 is written";
    EXPECT_EQ(physWord(0xFF300000 + 0x40004), 0u);

    // Region 14 lies 0xD00000 bytes before the end of the mapping.
    uint32_t pair[2] = {0xAAAA, 0xBBBB}, back[2] = {1, 1};
    // 0xFF300000 + 0xCFFFFC is 0xFFFFFFFC, the last word of the mapping. The first word of the
    // pair fits and is transferred, the second does not, so -1 can follow a partial transfer.
    EXPECT_EQ(fpgaWriteWords(pair, 2, FpgaWidth::Word32, FpgaRegion::Mailbox, 0xCFFFFC), -1);
    EXPECT_EQ(physWord(0xFFFFFFFC), 0xAAAAu);
    EXPECT_EQ(fpgaReadWords(back, 2, FpgaWidth::Word32, FpgaRegion::Mailbox, 0xCFFFFC), -1);
    EXPECT_EQ(back[0], 0xAAAAu);
    EXPECT_EQ(back[1], 1u) << "nothing read beyond the mapping";
    // Added to the region base in 32 bits, this offset would wrap to 0xFF2FFFF0, a mapped address
    // below the region, so the range check must not wrap.
    EXPECT_EQ(fpgaWriteWords(pair, 1, FpgaWidth::Word32, FpgaRegion::Mailbox, 0xFFFFFFF0), -1);
    EXPECT_EQ(fpgaReadWords(back, 1, FpgaWidth::Top8, FpgaRegion::Mailbox, 0xFFFFFFF0), -1);
}

TEST_F(FpgaWindows, NarrowReadsAreBuiltFromAlignedWords)
{
    ASSERT_EQ(initAxi(), 0);
    // In little-endian order the bytes from offset 0 are 11 22 33 44 55 66 77 88 99 AA BB CC.
    const uint32_t words[3] = {0x44332211, 0x88776655, 0xCCBBAA99};
    ASSERT_EQ(fpgaWriteWords(words, 3, FpgaWidth::Word32, FpgaRegion::Spare11, 0), 0); // 0xFF200200, in the port page

    uint16_t halves[4] = {};
    ASSERT_EQ(fpgaReadWords(halves, 4, FpgaWidth::Upper16, FpgaRegion::Spare11, 0), 0);
    // Element i starts at byte 2 + 2 * i: bytes 2 and 3 give 0x4433, bytes 4 and 5 give 0x6655.
    // The upper half is skipped to only once, not in each word.
    const uint16_t expectHalves[4] = {0x4433, 0x6655, 0x8877, 0xAA99};
    EXPECT_EQ(memcmp(halves, expectHalves, sizeof halves), 0);

    uint8_t tops[5] = {};
    ASSERT_EQ(fpgaReadWords(tops, 5, FpgaWidth::Top8, FpgaRegion::Spare11, 0), 0);
    // Element i is byte 3 + i, so the five results run from 0x44 at byte 3 to 0x88 at byte 7.
    const uint8_t expectTops[5] = {0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(memcmp(tops, expectTops, sizeof tops), 0);

    uint32_t shifted = 0;
    ASSERT_EQ(fpgaReadWords(&shifted, 1, FpgaWidth::Word32, FpgaRegion::Spare11, 1), 0);
    // Bytes 1 to 4 are 22 33 44 55, joined from two neighbouring words.
    EXPECT_EQ(shifted, 0x55443322u);
    EXPECT_EQ(simState()->fpga.misaligned.load(), 0u) << "every access on a word boundary";
}

} // namespace
