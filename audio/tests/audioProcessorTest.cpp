// The audio-processor engine at the simulated FPGA: frames and strobes in
// the windows' write log, the equaliser against an independent reference,
// the conversions, the control word, the economy word and the meter step.
#include "Config/eventBitmaps.h"
#include "Config/keys/audioProcessorKeys.h"
#include "Config/keys/inputKeys.h"
#include "audio/audioProcessor.h"
#include "audio/audioProcessorBench.h"
#include "base/dbPool.h"
#include "hw/fpgaWindows.h"
#include "ids/alarmIds.h"
#include "platform/clock.h"
#include "sim/simFpga.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Physical address of the first of the engine's windows; physOf() counts the others from here.
constexpr uint64_t kApWord1Phys = 0xFF200B80;

// Fixture that gives each test a fresh sandbox with logs, the db pool and a virtual clock. The
// window and engine resets come after the sandbox is up and before initAxi(), so no selector or
// mapping from an earlier test carries over.
class ApEngine : public SandboxTest {
protected:
    ApEngine() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        fpgaWindowsResetForTest();
        audioProcessorResetForTest();
        ASSERT_EQ(initAxi(), 0);
    }
    // Returns the window writes logged after mark, a write count taken earlier. The buffer starts
    // at the log's full size and is then cut to the number of entries copied.
    static std::vector<SimApWrite> since(uint32_t mark)
    {
        std::vector<SimApWrite> out(kSimApLogSize);
        out.resize(static_cast<size_t>(simFpgaApLog(mark, out.data(), kSimApLogSize)));
        return out;
    }
    static uint64_t physOf(FpgaRegion w)
    {
        // Regions with consecutive numbers lie one 32-bit word apart. ApControl is number 20 and
        // ApWord1 number 18, so its address is 0xFF200B80 + 4 x 2 = 0xFF200B88.
        return kApWord1Phys + 4u * (fpgaRegionNumber(w) - fpgaRegionNumber(FpgaRegion::ApWord1));
    }
    static void setWindow(FpgaRegion w, uint32_t v) { simFpgaWrite(physOf(w), v); }
    static uint32_t window(FpgaRegion w)
    {
        uint32_t v = 0;
        simFpgaRead(physOf(w), &v);
        return v;
    }
};

// One case of the reference file: the equaliser settings to apply and the 93 words they must
// produce.
struct RefCase {
    std::string name;
    int master = 0;
    int low = 0, high = 0;
    uint32_t freq[6] = {}, q[6] = {};
    int gain[6] = {};
    std::vector<uint32_t> words; // 31 x (word1, word2, word3)
};

// Parses the reference file. Blank lines and lines starting with # are skipped, a line starting
// with "case " opens a new case, and every other line adds three hex words to the case opened
// last, so a case line must come before its data.
std::vector<RefCase> readReference()
{
    std::ifstream in(sourceDir() + "/audio/tests/golden/apEqFrames.txt");
    std::vector<RefCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        if (line.rfind("case ", 0) == 0) {
            RefCase c;
            std::string word;
            // Labels and values alternate on the line; word swallows each label. After the last
            // label come six triples such as 1000,-30,70, read as frequency, gain and q, with
            // comma taking the separators.
            ls >> word >> c.name >> word >> c.master >> word >> c.low >> c.high >> word;
            for (int b = 0; b < 6; b++) {
                char comma;
                ls >> c.freq[b] >> comma >> c.gain[b] >> comma >> c.q[b];
            }
            cases.push_back(c);
            continue;
        }
        for (int k = 0; k < 3; k++) {
            std::string hex;
            ls >> hex;
            // stoul throws when there are no digits, so a data line with fewer than three words
            // ends the test instead of adding a zero.
            cases.back().words.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
        }
    }
    return cases;
}

TEST_F(ApEngine, EqualizerFramesMatchTheReferenceBitForBit)
{
    std::vector<RefCase> cases = readReference();
    // If the file can't be opened the list is empty and the loop would pass without checking
    // anything; the count rules that out.
    ASSERT_EQ(cases.size(), 3u);
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.words.size(), 31u * 3);
        // These settings are the same for all three cases; the master gain, the shelving and the
        // six bands come from the reference.
        AudioProcessorBlock b = {};
        b.common[0].on = 1;
        b.common[0].eqOn = 1;
        b.common[0].cmpOn = 1;
        b.common[0].limGainSel = 5;
        b.common[0].limPostCpr = 1;
        b.common[0].limLev = 3;
        b.byte50 = 2;
        b.limByte = 31;
        b.eq[0].gain = c.master;
        b.eq[0].llShelving = static_cast<uint8_t>(c.low);
        b.eq[0].hShelving = static_cast<uint8_t>(c.high);
        for (int k = 0; k < 6; k++)
            b.eq[0].band[k] = {c.freq[k], static_cast<uint32_t>(c.gain[k]), c.q[k]};
        // Taken right before the call, so the slice holds the writes of this call alone.
        uint32_t mark = simFpgaApWrites();
        AP_SetEqualizer(b);
        std::vector<SimApWrite> w = since(mark);
        ASSERT_EQ(w.size(), 31u * 3);
        // Frame n fills log entries 3n to 3n + 2 in the reverse order of the reference: for n = 2,
        // writes 6, 7, 8 are compared with words 8, 7, 6.
        for (size_t n = 0; n < 31; n++) {
            SCOPED_TRACE(n);
            // No strobe: word 3 to window 20, word 2 to 19, word 1 to 18.
            EXPECT_EQ(w[3 * n].window, fpgaRegionNumber(FpgaRegion::ApControl));
            EXPECT_EQ(w[3 * n].value, c.words[3 * n + 2]);
            EXPECT_EQ(w[3 * n + 1].window, fpgaRegionNumber(FpgaRegion::ApWord2));
            EXPECT_EQ(w[3 * n + 1].value, c.words[3 * n + 1]);
            EXPECT_EQ(w[3 * n + 2].window, fpgaRegionNumber(FpgaRegion::ApWord1));
            EXPECT_EQ(w[3 * n + 2].value, c.words[3 * n]);
        }
    }
}

// A strobed frame takes five writes: control, word 2, word 1, control with the strobe, control
// without it. The data words are thus in place before the strobe rises. Five bands give 25 writes,
// and band n starts at entry 5n.
TEST_F(ApEngine, StrobedFramesHoldTheStrobeForAHundredMicroseconds)
{
    AudioProcessorBlock b = {};
    // Band 3 alone gets values, and minGainDec is one bit wider than its field so that the masking
    // shows.
    b.cmp[0].band[3].logTh = -200;
    b.cmp[0].band[3].linRt = 1600;
    b.cmp[0].band[3].logKw = 60;
    b.cmp[0].band[3].minGainDec = 0xF;
    uint32_t mark = simFpgaApWrites();
    AP_SetCompressor(b);
    std::vector<SimApWrite> w = since(mark);
    ASSERT_EQ(w.size(), 25u);
    for (uint32_t band = 0; band < 5; band++) {
        const SimApWrite* f = &w[5 * band];
        uint32_t control = band << 4; // type 0, addr = band
        EXPECT_EQ(f[0].window, fpgaRegionNumber(FpgaRegion::ApControl));
        EXPECT_EQ(f[0].value, control);
        EXPECT_EQ(f[1].window, fpgaRegionNumber(FpgaRegion::ApWord2));
        EXPECT_EQ(f[2].window, fpgaRegionNumber(FpgaRegion::ApWord1));
        EXPECT_EQ(f[3].window, fpgaRegionNumber(FpgaRegion::ApControl));
        EXPECT_EQ(f[3].value, control | AP_CTRL_STROBE);
        EXPECT_EQ(f[4].window, fpgaRegionNumber(FpgaRegion::ApControl));
        EXPECT_EQ(f[4].value, control);
        // Log times are in nanoseconds, so 100000 is the 100 microseconds between raising and
        // dropping the strobe.
        EXPECT_GE(f[4].timeNs - f[3].timeNs, 100000);
    }
    // Band 3: log_th, lin_rt 16 with ext_rt_dyn 1, log_kw split over the words,
    // min_gain_dec masked to 3 bits.
    uint16_t kw = apGainLog2U(60);
    // Band 3 starts at entry 15, so entry 16 is its word 2 and entry 17 its word 1. The cast to 16
    // bits keeps the sign bits of a negative log_th out of the ratio field above it.
    EXPECT_EQ(w[17].value, static_cast<uint32_t>(static_cast<uint16_t>(apGainLog2S(-200))) | 16u << 16 |
                               static_cast<uint32_t>(kw & 0xFF) << 24);
    EXPECT_EQ(w[16].value, static_cast<uint32_t>(kw >> 8) | 7u << 8 | 1u << 11);

    // Limiter: three frames, pairs of bands, the third with an empty upper half.
    b.cmp[0].gainLogRef[4] = 30;
    mark = simFpgaApWrites();
    AP_SetLimiter(b);
    w = since(mark);
    ASSERT_EQ(w.size(), 15u);
    // The third frame is entries 10 to 14. Type 2 in bits 1-3 and address 2 from bit 4 make 0x24.
    // Band 4 has no partner, so the upper half of its word 1 stays zero.
    EXPECT_EQ(w[10].value, 2u << 1 | 2u << 4);
    EXPECT_EQ(w[12].value, static_cast<uint32_t>(static_cast<uint16_t>(apGainLog2S(30))));

    // Time constants: attack in the low half, release in the high half.
    b.cmp[0].smoothing[1] = {0, 1000};
    mark = simFpgaApWrites();
    AP_SetTimeConstants(b);
    w = since(mark);
    ASSERT_EQ(w.size(), 25u);
    // Band 1 is the second frame, entries 5 to 9, with type 1 and address 1, or 0x12. An attack of
    // 0 becomes the smallest constant, 1, and a release of 1000 becomes 25, so word 1 is
    // 0x00190001.
    EXPECT_EQ(w[5].value, 1u << 1 | 1u << 4);
    EXPECT_EQ(w[7].value, 1u | apTimeConstant(1000) << 16);
}

TEST_F(ApEngine, Conversions)
{
    struct {
        // Ratios come in hundredths. Below 16.00 they are coded in sixteenths with ext 0: 800
        // gives 8 x 16 = 128. From 16.00 on they are whole numbers with ext 1: 2000 gives 20. The
        // fraction is cut: 1599 gives 255.84 and so 255, where rounding up would give 256 and
        // overflow the eight-bit field.
        uint32_t r, linRt, ext;
    } ratios[] = {{1600, 16, 1}, {800, 128, 0}, {100, 16, 0}, {1597, 255, 0}, {1599, 255, 0}, {2000, 20, 1},
                  {0, 0, 0}};
    for (auto c : ratios) {
        uint32_t lin, ext;
        apRatio(c.r, &lin, &ext);
        EXPECT_EQ(lin, c.linRt) << c.r;
        EXPECT_EQ(ext, c.ext) << c.r;
    }
    EXPECT_EQ(apTimeConstant(0), 1u);
    // 1 ms at 54 kHz: 1 / (1 - exp(-ln 9 / 54)).
    EXPECT_EQ(apTimeConstant(1000), 25u);
    // Long times stop at 65535, the most that half a frame word can hold.
    EXPECT_EQ(apTimeConstant(100000000), 65535u);
    // Gains are in tenths of a decibel and 4096 stands for 1.0, in the linear as in the log2
    // results.
    EXPECT_EQ(apGainLinearQ12(0), 4096u);
    EXPECT_EQ(apGainLinearQ12(60), 8173u); // +6 dB: 4096 x 10^0.3
    EXPECT_EQ(apGainLog2U(0), 0u);
    EXPECT_EQ(apGainLog2U(60), 4082u); // log2(10^0.3) x 4096 = 4081.5
    EXPECT_EQ(apGainLog2S(0), 23854);  // log2(14500 / 256) x 4096
}

// Several inputs are wider than their fields, to show that the surplus bits are dropped and don't
// reach a neighbour: limLev 9 leaves 1 in bits 21-23, and limByte 0x3F leaves 0x1F from bit 24.
TEST_F(ApEngine, ControlWordFieldsAndTheBypassOfMpxSources)
{
    AudioProcessorBlock b = {};
    b.common[0] = {};
    b.common[0].on = 3; // only bit 0 counts
    b.common[0].eqOn = 1;
    b.common[0].cmpOn = 1;
    b.common[0].limGainSel = 0xF;
    b.common[0].limPostCpr = 1;
    b.common[0].eqPostCpr = 1;
    b.common[0].limLev = 9;
    b.byte50 = 4;
    b.limByte = 0x3F;
    AP_SetCommonStage(b);
    uint32_t expect = 1u | 1u << 10 | 1u << 11 | 4u << 13 | 1u << 16 | 1u << 17 | 7u << 18 | 1u << 21 | 0x1Fu << 24;
    EXPECT_EQ(window(FpgaRegion::ApControl), expect);
    // Sources 2 and 3 clear the on, equaliser and compressor bits and the three-bit field at bit
    // 18; the other fields keep their values.
    const uint32_t switches = 1u | 1u << 10 | 1u << 11 | 7u << 18;
    for (uint32_t source : {2u, 3u}) {
        getSystemImage()->input.mpxChSrc = source;
        AP_SetCommonStage(b);
        EXPECT_EQ(window(FpgaRegion::ApControl), expect & ~switches) << source;
    }
    // Another source brings the full word back from the same block, so the source is looked up at
    // each call and the block's settings are not lost.
    getSystemImage()->input.mpxChSrc = 5;
    AP_SetCommonStage(b);
    EXPECT_EQ(window(FpgaRegion::ApControl), expect);
}

TEST_F(ApEngine, EconomyWordFollowsTheRfOutputEvent)
{
    AudioProcessorBlock b = {};
    b.econOn = 3;
    b.econReference = 0xF;
    b.econRatio = 0x7;
    // Filled with ones first, so that the zero below proves a write and not an untouched window.
    setWindow(FpgaRegion::ApEcon, 0xFFFF);
    AP_SetEconMode(b);
    EXPECT_EQ(window(FpgaRegion::ApEcon), 0u);
    setEventBit(1, EVENT_RF_OUTPUT);
    AP_SetEconMode(b);
    // The inputs are cut to one, three and two bits at positions 0, 1 and 4, which makes 0x3F.
    EXPECT_EQ(window(FpgaRegion::ApEcon), 1u | 7u << 1 | 3u << 4);
}

TEST_F(ApEngine, MeterStepReadsOneBandPerCall)
{
    // Meter word: flags in bits 0, 1 and 7, value 0b10110 in bits 2-6, gain
    // reduction -4096 (-6.02 dB) in bits 8-23.
    setWindow(FpgaRegion::ApMeter, 1u | 0u << 1 | 1u << 7 | 0x16u << 2 | 0xF000u << 8);
    // The sum is 4.799 dB; in tenths the fraction is cut, giving 47 and not 48.
    setWindow(FpgaRegion::ApLevel, 1073741824); // half of full scale: -3.01 + 7.809 dB
    // Taking 0 as 1 keeps the logarithm finite: the peak reads -90.3 dB.
    setWindow(FpgaRegion::ApPeak, 0);          // counts as 1
    uint32_t mark = simFpgaApWrites();
    AP_ReadMeters();
    EXPECT_EQ(getApMeterFlag0(), 1);
    EXPECT_EQ(getApMeterFlag1(), 0);
    EXPECT_EQ(getApMeterFlag7(), 1);
    EXPECT_EQ(getApMeterValue(), 0x16);
    EXPECT_EQ(getApBandGainReduction(0), -60);
    EXPECT_EQ(static_cast<int32_t>(getApOutputLevel()), 47);
    EXPECT_EQ(static_cast<int32_t>(getApPeakLevel()), -903);
    // The band selector was 0 already: no control word yet.
    EXPECT_EQ(simFpgaApWrites(), mark);

    setWindow(FpgaRegion::ApMeter, 0x1000u << 8); // +6.02 dB
    // The second call moves the selector to 1, writes it to bits 13-15 of the control word and
    // files the gain reduction under band 1, leaving band 0 for the next round.
    AP_ReadMeters();
    EXPECT_EQ(getApMeterBandSel(), 1);
    EXPECT_EQ(window(FpgaRegion::ApControl) >> 13 & 7, 1u);
    EXPECT_EQ(getApBandGainReduction(1), 60);
    EXPECT_EQ(readDbAreaCell(57, 50), 1u);
    // Four more calls take the selector through 2, 3 and 4 back to 0.
    for (int k = 0; k < 4; k++)
        AP_ReadMeters();
    EXPECT_EQ(getApMeterBandSel(), 0); // wrapped after band 4
}

} // namespace

namespace {

TEST_F(ApEngine, BenchOperationsDumpPokeAndClear)
{
    // A compressor frame: log_th 0xFF38, lin_rt 16, log_kw 0x0123, min_gain_dec
    // 5, ext_rt_dyn 1; control: ap on, CMPR, block 2, cmp on, lim_lev 3.
    ApFrame cmpr = {0x2310FF38u, 0x0D01u, 1u | 2u << 4 | 1u << 11 | 3u << 21};
    testing::internal::CaptureStdout();
    AP_DumpFrame(cmpr);
    AP_DumpFrame({0x00200010u, 0, 1u << 1});
    AP_DumpFrame({123456u, 0, 3u << 1 | 1u << 12});
    std::string out = testing::internal::GetCapturedStdout();
    // log_th is printed unsigned, so 0xFF38 shows as 65336. log_kw joins its two parts: 1 x 256 +
    // 35 = 291.
    EXPECT_EQ(out,
              "ap:ON type:CMPR addr:2 eq:OFF cmp:ON cmp_w_en:OFF lim_lev:3 cmp_sub_band_out:0 dummy_ap_set:0x0\n"
              "  log_th:65336 lin_rt:16 log_kwl:35 log_kwh:1 min_gain_dec:5 ext_rt_dyn:1 dum:0x0 log_kw:291\n"
              "ap:OFF type:SMOO addr:0 eq:OFF cmp:OFF cmp_w_en:OFF lim_lev:0 cmp_sub_band_out:0 dummy_ap_set:0x0\n"
              "  n_attack:16 n_release:32 dummy:0x0\n"
              "ap:OFF type:EQUA addr:0 eq:OFF cmp:OFF cmp_w_en:ON lim_lev:0 cmp_sub_band_out:0 dummy_ap_set:0x0\n"
              "  par:123456 dummy_data_h:0x0\n");

    // The poke: selector 1, 2, 3 write windows 20, 19, 18; others nothing.
    testing::internal::CaptureStdout();
    uint32_t mark = simState()->fpga.apWrites.load();
    AP_TestWrite(1, 0x11);
    AP_TestWrite(2, 0x22);
    AP_TestWrite(3, 0x33);
    // Selector 4 still prints its line but writes no window, hence four lines and three log
    // entries.
    AP_TestWrite(4, 0x44);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ap_test: 0x1 0x11\nap_test: 0x2 0x22\nap_test: 0x3 0x33\nap_test: 0x4 0x44\n");
    std::vector<SimApWrite> w = since(mark);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(window(FpgaRegion::ApControl), 0x11u);
    EXPECT_EQ(window(FpgaRegion::ApWord2), 0x22u);
    EXPECT_EQ(window(FpgaRegion::ApWord1), 0x33u);

    // The clear keeps every other bit of the control word.
    setWindow(FpgaRegion::ApControl, 0xA5A5A5A5u);
    AP_ClearControlBit0();
    EXPECT_EQ(window(FpgaRegion::ApControl), 0xA5A5A5A4u);
}

} // namespace
