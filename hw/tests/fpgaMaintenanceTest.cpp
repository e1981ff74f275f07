// FPGA sequences on the simulated board: the Morse identity and its loader,
// the version text, the FSK schedule, the pulse sequences, the bank lookup
// and the marker-file handlers.
#include "hw/fpgaMaintenance.h"
#include "Config/keys/unitKeys.h"

#include "Config/keyTable.h"
#include "Config/keys/keyIds.h"
#include "Config/keys/systemKeys.h"
#include "Config/StrutturaDati.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/inputKeys.h"
#include "Config/keys/rdsKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/synchroKeys.h"
#include "Config/keys/systemKeys.h"
#include "Config/keys/tunBpfKeys.h"
#include "Config/keys/unitKeys.h"
#include "base/locks.h"
#include "base/timeBase.h"
#include "hw/fpgaWindows.h"
#include "platform/clock.h"
#include "platform/host/ioDevice.h"
#include "platform/paths.h"
#include "sim/simFpga.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Checks the FPGA sequences by what reaches the simulated board. Tests run a sequence, then look
// at the ring of received control frames with their times, at the keys and at the log book; the
// encoder and the version text are tested without the fixture. SetUp creates the mutexes, opens
// the FPGA windows afresh and runs timeThread once, so that sequences find locks, windows and a
// time base ready.
class FpgaMaintenance : public SandboxTest {
protected:
    FpgaMaintenance() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK) {}

    void SetUp() override
    {
        SandboxTest::SetUp();
        SemMutexInit();
        fpgaWindowsResetForTest();
        ASSERT_EQ(initAxi(), 0);
        timeThread();
    }

    static std::vector<SimFrameRecord> ring()
    {
        std::vector<SimFrameRecord> r(kSimFrameRingSize);
        // Cut to the number of records actually returned, so that size() counts the frames and
        // back() is the latest one.
        r.resize(static_cast<size_t>(simFpgaRing(r.data(), kSimFrameRingSize)));
        return r;
    }

    // Frames that carried the FSK trigger bit.
    static int triggers()
    {
        // The count covers the whole ring, so tests compare running totals and not the triggers of
        // the last call.
        int n = 0;
        for (const SimFrameRecord& f : ring())
            n += f.words[26] >> 7 & 1;
        return n;
    }
};

TEST(MorseIdentity, EncodedStreams)
{
    struct {
        const char* id;
        // The stream fills each word from its lowest bit: a dot is 1, a dash 111, with one 0
        // inside a letter and three after it. E takes four bits and gives 0x1, S takes eight and
        // gives 0x15, O takes fourteen and gives 0x777. In the last case T takes six bits and five
        // As of eight bits follow, 46 in all, so the fourth A runs over into word 1.
        uint32_t words[5];
    } cases[] = {
        {"EEEEEE", {0x00111111, 0, 0, 0, 0}},
        {"SOSSOS", {0x45477715, 0x0151DDC5, 0, 0, 0}},
        {"EE\0\0\0\0", {0x00111111, 0, 0, 0, 0}}, // characters outside the table repeat the one before
        {"TA    ", {0x47474747, 0x00000747, 0, 0, 0}}, // A repeated, across a word
    };
    for (auto& c : cases) {
        uint32_t w[5] = {};
        Fpga_EncodeRegion25Words(c.id, w);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(w[i], c.words[i]) << c.id << " word " << i;
    }
    // The widest patterns still end inside the stream.
    uint32_t w[5] = {};
    // A 0 is five dashes, 19 bits and a gap of 3, so six of them take 132 of the 160 bits. The
    // last dash ends at bit 128, the lowest bit of word 4.
    Fpga_EncodeRegion25Words("000000", w);
    EXPECT_NE(w[4], 0u);
}

TEST_F(FpgaMaintenance, IdentityLoadedIntoTheFpgaSlots)
{
    struct {
        const char* id;
        const char* slots;
    } cases[] = {
        {"EEEEEE", "slot 0 0x00111111\nslot 1 0x00000000\nslot 2 0x00000000\nslot 3 0x00000000\nslot 4 0x00000000\n"},
        {"SOSSOS", "slot 0 0x45477715\nslot 1 0x0151DDC5\nslot 2 0x00000000\nslot 3 0x00000000\nslot 4 0x00000000\n"},
    };
    for (auto& c : cases) {
        uint32_t w[5] = {};
        Fpga_EncodeRegion25Words(c.id, w);
        EXPECT_EQ(Fpga_LoadRegion25(w), 0);
        // The slots are read back by a separate process, so the words must have reached the shared
        // board state.
        std::string out = runInSandbox(root, toolPath("simctl fpga id"));
        EXPECT_NE(out.find(c.slots), std::string::npos) << c.id << "\n" << out;
    }
}

TEST(FpgaVersion, Text)
{
    char text[64];
    // The top byte is the type, 0xE3 or 227, and the three bytes below it are the major, minor and
    // revision numbers.
    fpgaVersionText(0xE3010203, text, sizeof text);
    EXPECT_STREQ(text, "FM ver. 1.2.3 [HwType E3]");
    // The prefix is FM for type 0 too, although fpgaStandardName has no standard for 0.
    fpgaVersionText(0, text, sizeof text);
    EXPECT_STREQ(text, "FM ver. 0.0.0 [HwType 0]");
    char name[16];
    EXPECT_STREQ(fpgaStandardName(227, name), "FM");
    EXPECT_STREQ(fpgaStandardName(247, name), "Repeater");
    EXPECT_STREQ(fpgaStandardName(0, name), "UNKNOWN TYPE");
}

TEST_F(FpgaMaintenance, PrintVersionStoresTheVersion)
{
    simFpgaWrite(0xFF200000, 0xE3010203);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Fpga_PrintVersion(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Program FPGA: FM ver. 1.2.3 [HwType E3]\n");
    EXPECT_NE(book().find("INFO: Program FPGA: FM ver. 1.2.3 [HwType E3]\n"), std::string::npos);
    EXPECT_EQ(getFpgaVerMajor(), 1);
    EXPECT_EQ(getFpgaVerMinor(), 2);
    EXPECT_EQ(getFpgaVerRevision(), 3);
    for (uint32_t k = 0; k < 3; k++)
        EXPECT_EQ(getUnitWord(k), 1 + k) << "the version in the unit words, published to (16,4) to (16,6)";
}

TEST_F(FpgaMaintenance, FskScheduleOnLocalTime)
{
    // The schedule runs on local time, so without a fixed zone the start minute would depend on
    // the host.
    setenv("TZ", "UTC", 1);
    tzset();
    // The virtual wall clock starts at midnight.
    setFSKSignTimeStart(2);
    setFSKSignTimePeriod(0); // 300 s
    checkFskSignSchedule();
    EXPECT_EQ(triggers(), 0); // disabled
    setFSKSignEna(1);
    checkFskSignSchedule();
    EXPECT_EQ(triggers(), 0); // before the start minute
    // Start minute 2 is 120 s after midnight, so this step just reaches it.
    clockAdvanceUs(120 * 1000000LL);
    checkFskSignSchedule();
    EXPECT_EQ(triggers(), 1);
    // 298 s after the first signature is still short of the 300 s period; the 2 s added next
    // complete it.
    clockAdvanceUs(298 * 1000000LL);
    checkFskSignSchedule();
    EXPECT_EQ(triggers(), 1);
    clockAdvanceUs(2 * 1000000LL);
    checkFskSignSchedule();
    EXPECT_EQ(triggers(), 2);
    // An index outside the table: every step signs.
    setFSKSignTimePeriod(10);
    checkFskSignSchedule();
    checkFskSignSchedule();
    EXPECT_EQ(triggers(), 4);
    // Index 9 is one day. An index beyond it gives 0 s, which leaves no time to wait and fits the
    // signing at every step above.
    EXPECT_EQ(fskSignPeriodSeconds(9), 86400u);
    EXPECT_EQ(fskSignPeriodSeconds(10), 0u);
}

TEST_F(FpgaMaintenance, PulseSequences)
{
    // A signature in progress: one frame with the trigger clear.
    setFskSignBusy(1);
    EXPECT_EQ(Fpga_TriggerFskSign(), 1);
    EXPECT_EQ(ring().size(), 1u);
    EXPECT_EQ(triggers(), 0);
    setFskSignBusy(0);
    EXPECT_EQ(Fpga_TriggerFskSign(), 0);
    // One frame is from the busy call, so a free signature sends three, and just one of them
    // carries the trigger.
    EXPECT_EQ(ring().size(), 4u);
    EXPECT_EQ(triggers(), 1);

    // Control C stays raised while the DAC level mode is set.
    EXPECT_EQ(Fpga_PulseControlC(), 0);
    EXPECT_EQ(ring().back().words[10] >> 16 & 1, 0u);
    setDacLevelMode(1);
    // The result tells how the bit was left, 1 for still raised, and the flag key holds the same
    // state.
    EXPECT_EQ(Fpga_PulseControlC(), 1);
    EXPECT_EQ(ring().back().words[10] >> 16 & 1, 1u);
    EXPECT_EQ(getFpgaControlCFlag(), 1u);

    // The reset pulse: two frames 5 ms apart, with the carrier on.
    size_t before = ring().size();
    EXPECT_EQ(Fpga_ResetPulse(), 0);
    std::vector<SimFrameRecord> f = ring();
    ASSERT_EQ(f.size(), before + 2);
    // Bit 16 of word 6 is the reset, raised in the first frame and dropped in the second. Indexing
    // from before skips the frames of earlier sequences.
    EXPECT_EQ(f[before].words[6] >> 16 & 1, 1u);
    EXPECT_EQ(f[before + 1].words[6] >> 16 & 1, 0u);
    EXPECT_EQ(f[before].words[4] >> 16 & 1, 1u);
    EXPECT_GE(f[before + 1].timeNs - f[before].timeNs, 5000000);

    // The mute resets send one frame twice.
    before = ring().size();
    EXPECT_EQ(MuteResetOn(), 0);
    f = ring();
    ASSERT_EQ(f.size(), before + 2);
    EXPECT_EQ(memcmp(f[before].words, f[before + 1].words, sizeof f[before].words), 0);
    EXPECT_NE(book().find("INFO: MuteResetOn: ResetMute FPGA\n"), std::string::npos);
    // The counter is not cleared in between, so this covers every frame sent in the test.
    EXPECT_EQ(simState()->fpga.parityErrors.load(), 0u);
}

// A flash partition holding an FPGA image with its standard code.
class FpgaImage : public IoDevice {
public:
    // Byte 4 holds an offset counted from byte 8, so the code lands at byte 24 of the 64.
    explicit FpgaImage(uint8_t code) : mem(64)
    {
        mem[4] = 0x10; // the code sits at 8 + 0x10
        mem[8 + 0x10] = code;
    }
    // The origin argument is ignored and each offset is taken from the start, so this device
    // serves absolute seeks only.
    off_t lseek(int handle, off_t off, int) override
    {
        pos[handle] = static_cast<size_t>(off);
        return off;
    }
    ssize_t read(int handle, void* buf, size_t len) override
    {
        size_t& p = pos[handle];
        // A read across the end is cut short, and one at or past the end returns 0.
        size_t n = p >= mem.size() ? 0 : std::min(len, mem.size() - p);
        memcpy(buf, mem.data() + p, n);
        p += n;
        return static_cast<ssize_t>(n);
    }
    std::vector<uint8_t> mem;
    // Each handle has its own position, so two opens of one image do not disturb each other.
    std::map<int, size_t> pos;
};

TEST_F(FpgaMaintenance, BankLookup)
{
    FpgaImage dvb(240), fm(227), dab(246);
    const char* paths[] = {"/dev/mtd11", "/dev/mtd12", "/dev/mtd13"};
    FpgaImage* images[] = {&dvb, &fm, &dab};
    for (int i = 0; i < 3; i++)
        ioRegisterDevice(paths[i], images[i]);
    cfgSetElement(KEYROW(ActiveBank), 0, 1); // active bank 1
    // The result is the number of the bank that holds the FM code 227, here the second of the
    // three.
    EXPECT_EQ(Fpga_LocateFmDesign(), 2);
    EXPECT_EQ(getFpgaBank1Std(), 240);
    EXPECT_EQ(getFpgaBank2Std(), 227);
    EXPECT_EQ(getFpgaBank3Std(), 246);
    std::string log = book();
    EXPECT_NE(log.find("INFO: FPGA bank 1 - standard found: DVB-T\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO: FPGA bank 2 - standard found: FM\n"), std::string::npos);
    EXPECT_NE(log.find("INFO: FPGA bank 3 - standard found: DAB\n"), std::string::npos);

    // With no FM code left in any bank, the lookup logs an error and falls back to bank 1.
    fm.mem[8 + 0x10] = 0;
    EXPECT_EQ(Fpga_LocateFmDesign(), 1);
    EXPECT_NE(book().find("ERR: FPGA Type not found! Start first FPGA\n"), std::string::npos);
    // Active bank 2 gives 0, not the fallback of 1.
    cfgSetElement(KEYROW(ActiveBank), 0, 2);
    EXPECT_EQ(Fpga_LocateFmDesign(), 0);
    // The images are locals of this test, so they must be unregistered before they are destroyed.
    for (const char* p : paths)
        ioRegisterDevice(p, nullptr);
}

TEST_F(FpgaMaintenance, MarkerFileHandlers)
{
    EXPECT_NE(Fpga_ResetAudioProcessor(), 0); // no request
    // The temporary stream closes at the end of the statement, so the file is in place before the
    // handler looks for it.
    std::ofstream(sysPath("/dev/shm/rst_audio_proc")) << "";
    EXPECT_EQ(Fpga_ResetAudioProcessor(), 0);
    EXPECT_NE(book().find("INFO: Reset Audio processor\n"), std::string::npos);
    // The handler removes the marker, so one request leads to one reset.
    EXPECT_NE(access(sysPath("/dev/shm/rst_audio_proc").c_str(), F_OK), 0);
    std::vector<SimFrameRecord> f = ring();
    ASSERT_EQ(f.size(), 4u); // sync pulse, reset pulse
    EXPECT_EQ(f[0].words[19] >> 17 & 1, 1u);
    EXPECT_EQ(f[2].words[6] >> 16 & 1, 1u);
    // The reset is held for at least 100 ms here, against the 5 ms checked for Fpga_ResetPulse.
    EXPECT_GE(f[3].timeNs - f[2].timeNs, 100000000);

    std::ofstream(sysPath("/dev/shm/rst_audio_pll")) << "";
    EXPECT_EQ(Fpga_ResetAudioPll(), 0);
    EXPECT_NE(book().find("INFO: Reset Audio PLL\n"), std::string::npos);
    EXPECT_NE(book().find("INFO: Lock Pll Audio OK\n"), std::string::npos);
    EXPECT_NE(access(sysPath("/dev/shm/rst_audio_pll").c_str(), F_OK), 0);
}

} // namespace
