// The simulated FPGA window and its ports.
#include "hw/frontPanelKeys.h"
#include "platform/io.h"
#include "platform/regs.h"
#include "sim/simFpga.h"
#include "sim/simProfile.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

namespace {

// 64 MiB from 0xFC000000, which reaches exactly to the top of the 32-bit address space.
constexpr size_t kLen = 0x4000000;

class SimFpga : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        int fd = ioOpen("/dev/mem", O_RDWR | O_SYNC);
        ASSERT_GE(fd, 0);
        void* p = ioMap(fd, kLen, PROT_READ | PROT_WRITE, MAP_SHARED, 0xFC000000);
        // The mapping outlives the descriptor, so the descriptor can be closed at once.
        ioClose(fd);
        // Checked before base is set, so base never holds MAP_FAILED.
        ASSERT_NE(p, MAP_FAILED);
        base = static_cast<uint8_t*>(p);
    }
    void TearDown() override
    {
        ioUnmap(base, kLen);
        SandboxTest::TearDown();
    }

    // Takes a physical address and gives its place in the mapping: 0xFF200000 is at offset
    // 0x3200000. There is no range check, so the address must lie in the mapped window.
    volatile uint32_t* word(uint64_t phys) { return reinterpret_cast<volatile uint32_t*>(base + (phys - 0xFC000000)); }

    uint8_t* base = nullptr;
};

TEST_F(SimFpga, WindowIsSharedAndStartsFromTheProfile)
{
    EXPECT_EQ(read32(word(0xFF200000)), 0xE3010000u) << "version word of the profile";
    write32(word(0xFF200100), 0x12345678);
    uint32_t v = 0;
    // The port functions and the mapping reach the same words, checked here in one direction and
    // below in the other.
    ASSERT_EQ(simFpgaRead(0xFF200100, &v), 0);
    EXPECT_EQ(v, 0x12345678u);
    ASSERT_EQ(simFpgaWrite(0xFF300000, 0xC1070101), 0);
    EXPECT_EQ(read32(word(0xFF300000)), 0xC1070101u);
    // The last word below the window, 4 bytes before 0xFC000000.
    EXPECT_EQ(simFpgaRead(0xFBFFFFFC, &v), -1);

    int fd = ioOpen("/dev/mem", O_RDWR);
    EXPECT_EQ(ioMap(fd, 0x1000, PROT_READ, MAP_SHARED, 0x80000000), MAP_FAILED) << "outside the bridges";
    EXPECT_EQ(errno, EINVAL);
    ioClose(fd);
}

TEST_F(SimFpga, ControlPortTellsFramesFromRdsTransfers)
{
    SimFpgaState& f = simState()->fpga;
    // A frame is 28 words, written in order from 0xFF200004 to 0xFF200070; the last one carries
    // 0x100 + 27 = 0x11B.
    for (uint32_t i = 0; i < 28; i++)
        write32(word(0xFF200004 + 4 * i), 0x100 + i);
    EXPECT_EQ(f.frameCount.load(), 1u);
    EXPECT_EQ(f.frame[27].load(), 0x11Bu);
    EXPECT_EQ(read32(word(0xFF200A00)), 0x1Eu) << "after a frame the status words read as set";

    // Six words to the same port followed by a status read make an RDS transfer and not the start
    // of a frame. That one read gives the RDS status, and the next gives the ordinary status word
    // again.
    f.rdsStatus.store(0x000201);
    for (uint32_t i = 0; i < 6; i++)
        write32(word(0xFF200004 + 4 * i), 0x200 + i);
    EXPECT_EQ(read32(word(0xFF200A00)), 0x020201u) << "the knob's bits with the empty RDS FIFO's almost empty";
    EXPECT_EQ(f.rdsCount.load(), 1u);
    EXPECT_EQ(f.rdsWords[5], 0x205u);
    EXPECT_EQ(f.frameCount.load(), 1u);
    EXPECT_EQ(read32(word(0xFF200A00)), 0x1Eu) << "one RDS status per transfer";
}

// The audio-PLL lock script moves bit 2 of status word 0 as frames arrive;
// a script set by simctl from another process holds for the daemon's frames.
TEST_F(SimFpga, AudioPllLockScript)
{
    // Sends one whole frame. The script advances with the number of frames, so the words can all
    // be zero.
    auto frame = [&] {
        for (uint32_t i = 0; i < 28; i++)
            write32(word(0xFF200004 + 4 * i), 0);
    };
    int status = -1;
    runInSandbox(root, toolPath("simctl fpga pll after 2"), &status);
    ASSERT_EQ(status, 0);
    frame();
    // 0x1E with bit 2 clear is 0x1A. With "after 2" the lock shows from the second frame on.
    EXPECT_EQ(read32(word(0xFF200A00)), 0x1Au) << "not locked after the first frame";
    frame();
    EXPECT_EQ(read32(word(0xFF200A00)), 0x1Eu);
    simFpgaSetPllScript(SIM_PLL_NEVER, 0);
    frame();
    EXPECT_EQ(read32(word(0xFF200A00)), 0x1Au);
    simFpgaSetPllScript(SIM_PLL_LOCKED, 0);
    frame();
    EXPECT_EQ(read32(word(0xFF200A00)), 0x1Eu);
    // A script word that simctl does not know must give a failing exit status.
    runInSandbox(root, toolPath("simctl fpga pll sometimes"), &status);
    EXPECT_NE(status, 0);

    SimProfile prof;
    std::string error;
    EXPECT_EQ(simProfileParse("fpga-pll after 3\n", &prof, &error), 0) << error;
    EXPECT_EQ(prof.pllScript, static_cast<uint32_t>(SIM_PLL_AFTER));
    EXPECT_EQ(prof.pllAfter, 3u);
    EXPECT_EQ(simProfileParse("fpga-pll\n", &prof, &error), -1);
    EXPECT_NE(error.find("fpga-pll"), std::string::npos) << error;
}

TEST_F(SimFpga, KeyMatrixAnswersTheDrivenColumn)
{
    // The two keys sit at mirrored places, so column 2 must answer row 4 and column 4 row 2, while
    // column 1 has no key down and answers 0.
    simFpgaSetKeys(simFpgaKeyBit(0x0402) | simFpgaKeyBit(0x0204)); // DOWN and RIGHT
    EXPECT_EQ(simFpgaKeyBit(0x0303), 0u) << "two rows is no key code";
    const uint32_t rows[][2] = {{1, 0}, {2, 4}, {4, 2}};
    for (auto [column, expected] : rows) {
        // The column has to be driven before the rows are read, since the answer depends on the
        // last column written.
        write32(word(0xFF20007C), column);
        EXPECT_EQ(read32(word(0xFF200080)), expected) << column;
    }
}

TEST(SimFpgaKeys, EachKeyIsTakenByItsNameOrItsCode)
{
    // Gathers the matrix bits of the keys seen so far. Each new bit is compared with it before it
    // is added, so two keys in one place are found.
    uint32_t bits = 0;
    for (const FrontPanelKeyName& k : kFrontPanelKeyNames) {
        EXPECT_EQ(simFpgaKeyCode(k.name), k.code) << k.name;
        std::string lower = k.name;
        for (char& c : lower)
            c = static_cast<char>(tolower(c));
        EXPECT_EQ(simFpgaKeyCode(lower), k.code) << lower;
        // "0x" with four digits and the closing zero takes 7 bytes.
        char hex[8];
        snprintf(hex, sizeof hex, "0x%04X", k.code);
        EXPECT_EQ(simFpgaKeyCode(hex), k.code) << hex;
        uint32_t bit = simFpgaKeyBit(k.code);
        EXPECT_NE(bit, 0u) << k.name;
        EXPECT_EQ(bits & bit, 0u) << k.name << " shares its matrix place";
        bits |= bit;
        EXPECT_NE(simFpgaKeyNames().find(k.name), std::string::npos) << k.name;
    }
    EXPECT_EQ(__builtin_popcount(bits), 8) << "eight keys on the panel";
    // A code of 0 means refused. 0x10401 is wider than 16 bits and must not be cut down to 0x0401,
    // and a list such as "ON,UP" is not one key.
    for (const char* bad : {"", "UPP", "LOCKOUT", "0x0303", "0x10401", "0", "ON,UP"})
        EXPECT_EQ(simFpgaKeyCode(bad), 0) << bad;
}

TEST_F(SimFpga, IdentityLoaderLatchesOnARisingStrobe)
{
    SimFpgaState& f = simState()->fpga;
    for (uint32_t i = 0; i < 5; i++) {
        // Each word takes three writes: its index with the strobe (bit 3) low, the data, then the
        // same index with the strobe high. The rise from low to high stores the data.
        write32(word(0xFF200BA4), i);
        write32(word(0xFF200BA0), 0xA0 + i);
        write32(word(0xFF200BA4), i | 8);
    }
    // The strobe is still high from the last round, so writing it high again is no rise: the count
    // stays at 5 and word 4 keeps 0xA4 instead of 0xEE.
    write32(word(0xFF200BA0), 0xEE);
    write32(word(0xFF200BA4), 4 | 8); // strobe still high: nothing latched
    EXPECT_EQ(f.idLatched.load(), 5u);
    EXPECT_EQ(f.idWords[0], 0xA0u);
    EXPECT_EQ(f.idWords[4], 0xA4u);
}

TEST_F(SimFpga, DownloadDeviceSelectsBanksAndMapsItsWindow)
{
    int fd = ioOpen("/dev/dwlfpga", O_RDWR);
    ASSERT_GE(fd, 0);
    // The ioctl takes the bank through a pointer to a single byte.
    uint8_t bank = 12;
    EXPECT_EQ(ioIoctl(fd, kSimDwlFpgaSelectBank, &bank), 0);
    EXPECT_EQ(simState()->fpga.dwlBank.load(), 12u);
    void* p = ioMap(fd, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    ASSERT_NE(p, MAP_FAILED);
    write32(static_cast<uint8_t*>(p) + 0x800, 0xBEEF);
    // A second mapping made while the first is still in place must show its write, so both reach
    // the same memory and neither has a private copy.
    void* q = ioMap(fd, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    EXPECT_EQ(read32(static_cast<uint8_t*>(q) + 0x800), 0xBEEFu);
    ioUnmap(p, 4096);
    ioUnmap(q, 4096);
    ioClose(fd);
}

} // namespace
