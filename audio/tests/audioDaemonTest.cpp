// The audio path in the running daemon: the second core's module tool run
// once at start-up (start-up goes on when it fails), and the level measures
// of status words written at the simulated FPGA reaching DbPool.
#include "audio/audioProcessor.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "ids/comtabResults.h"
#include "ids/dbPoolCells.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using AudioDaemon = DaemonSandboxTest;

TEST_F(AudioDaemon, ModuleLoadedOnceAndMeasuresPublished)
{
    // The module tool fails: start-up must still complete.
    mkdir((root + "/var").c_str(), 0755);
    mkdir((root + "/var/lib").c_str(), 0755);
    mkdir((root + "/var/lib/standin").c_str(), 0755);
    mkdir((root + "/var/lib/standin/status").c_str(), 0755);
    std::ofstream(root + "/var/lib/standin/status/insmod") << "1";
    if (!startReady())
        return;
    std::string standIns = file("/var/log/standin.log");
    EXPECT_EQ(countOf(standIns, "insmod /boot/tarn_amp.ko\n"), 1u) << standIns;

    // The nominal deviation and a stereo configuration on air come from the
    // saved configuration: the first run saves it, the second loads it edited.
    const std::string conf = "/mnt/ubi0/conf/configuration.xml";
    std::string main;
    ASSERT_TRUE(waitUntil([&] {
        main = file(conf);
        return main.find("</VrlDataFormat>") != std::string::npos;
    })) << main;
    stop();
    main = std::regex_replace(main, std::regex("<frequency_deviation>\\d+</frequency_deviation>"),
                              "<frequency_deviation>75</frequency_deviation>");
    main = std::regex_replace(main, std::regex("<output_configuration>[^<]*</output_configuration>"),
                              "<output_configuration>Stereo_Analog</output_configuration>");
    std::ofstream(root + conf, std::ios::binary | std::ios::trunc) << main;
    ASSERT_TRUE(startReady());
    ASSERT_EQ(cell(9, 20), 75u);

    // Status words 2, 3 and 4 carry the MPX, left and right readings in their
    // low 16 bits.
    runInSandbox(root, toolPath("simctl fpga write 0xFF200A08 19200 17280 8640"));
    const std::pair<std::pair<uint32_t, uint32_t>, int64_t> expect[] = {
        {{12, 2}, 75000}, {{12, 7}, 0}, {{12, 3}, 67500}, {{12, 8}, 0}, {{12, 4}, 33750}, {{12, 9}, -6}};
    bool all = waitUntil([&] {
        for (auto& e : expect)
            if (static_cast<int32_t>(cell(e.first.first, e.first.second)) != e.second)
                return false;
        return true;
    });
    for (auto& e : expect)
        EXPECT_EQ(static_cast<int32_t>(cell(e.first.first, e.first.second)), e.second)
            << "(" << e.first.first << "," << e.first.second << ")";
    EXPECT_TRUE(all);
}

// The first case of the equalizer reference: its settings as the working
// set's XML element and its 31 coefficient words (word 1 of each frame).
struct EqReference {
    std::string dataset;
    std::vector<uint32_t> word1;
};

EqReference firstEqReference()
{
    std::ifstream in(sourceDir() + "/audio/tests/golden/apEqFrames.txt");
    EqReference ref;
    std::string line;
    bool inCase = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("case ", 0) == 0) {
            if (inCase)
                break;
            inCase = true;
            std::istringstream ls(line);
            std::string word, name;
            int master = 0, low = 0, high = 0;
            ls >> word >> name >> word >> master >> word >> low >> high >> word;
            std::ostringstream x;
            x << "<audio_processor_equalizer_dataset id=\"0\"><ap_eq_gain>" << master << "</ap_eq_gain>"
              << "<ap_eq_ll_shelving>" << low << "</ap_eq_ll_shelving><ap_eq_h_shelving>" << high
              << "</ap_eq_h_shelving><ap_eq_name></ap_eq_name>";
            for (int b = 0; b < 6; b++) {
                uint32_t freq = 0, q = 0;
                int gain = 0;
                char comma;
                ls >> freq >> comma >> gain >> comma >> q;
                x << "<ap_eq_freq_c_" << b << ">" << freq << "</ap_eq_freq_c_" << b << "><ap_eq_gain_" << b << ">"
                  << gain << "</ap_eq_gain_" << b << "><ap_eq_q_factor_" << b << ">" << q
                  << "</ap_eq_q_factor_" << b << ">";
            }
            x << "</audio_processor_equalizer_dataset>";
            ref.dataset = x.str();
            continue;
        }
        std::istringstream ls(line);
        std::string hex;
        ls >> hex;
        ref.word1.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
    }
    return ref;
}

// "writes N" of `simctl fpga ap`.
uint64_t apWrites(const std::string& log)
{
    unsigned long long n = 0;
    return sscanf(log.c_str(), "writes %llu", &n) == 1 ? n : 0;
}

// Word 1 of the frames in the writes numbered `from` on, by stage and frame
// (the log names the window of each write; the control word in window 20
// addresses the frame: stage in bits 1..3, frame in bits 4..9).
std::map<std::pair<uint32_t, uint32_t>, uint32_t> stageWords(const std::string& log, uint64_t from)
{
    std::istringstream in(log);
    std::string line;
    std::getline(in, line);
    uint64_t total = apWrites(line);
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string time, word, hex;
        uint32_t window = 0;
        if (ls >> time >> word >> window >> hex)
            writes.emplace_back(window, static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
    }
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> words;
    uint32_t control = 0;
    uint64_t first = total - writes.size();
    for (size_t k = 0; k < writes.size(); k++) {
        if (first + k < from)
            continue;
        if (writes[k].first == 20)
            control = writes[k].second;
        else if (writes[k].first == 18)
            words[{control >> 1 & 7, control >> 4 & 0x3F}] = writes[k].second;
    }
    return words;
}

// The element `name` of the first data set (the working set) set to `value`.
std::string setFirst(const std::string& xml, const std::string& name, long value)
{
    return std::regex_replace(xml, std::regex("<" + name + ">[^<]*</" + name + ">"),
                              "<" + name + ">" + std::to_string(value) + "</" + name + ">",
                              std::regex_constants::format_first_only);
}

// The audio-processor settings of audio_processor.xml reach the FPGA at
// start-up: after a restart with edited working sets, the compressor,
// time-constant, limiter and equalizer frames carry those settings.
TEST_F(AudioDaemon, AudioProcessorSettingsReachTheFpgaAtStart)
{
    if (!startReady())
        return;
    const std::string apFile = "/mnt/ubi0/conf/audio_processor.xml";
    std::string ap;
    ASSERT_TRUE(waitUntil([&] {
        ap = file(apFile);
        return ap.find("</audio_processor_compressor_dataset_crate>") != std::string::npos;
    })) << ap;
    stop();
    EqReference ref = firstEqReference();
    ASSERT_EQ(ref.word1.size(), 31u);
    ap = std::regex_replace(ap, std::regex("<audio_processor_equalizer_dataset id=\"0\">.*?"
                                           "</audio_processor_equalizer_dataset>"),
                            ref.dataset, std::regex_constants::format_first_only);
    ASSERT_NE(ap.find(ref.dataset), std::string::npos);
    // Compressor band b: threshold, knee, ratio, attack, release and gain
    // reference of its own (tenths of dB, ratio x 100, microseconds).
    struct Band {
        int32_t th, kw;
        uint32_t rt, attack, release;
        int32_t ref;
    } bands[5];
    for (uint32_t b = 0; b < 5; b++) {
        int32_t i = static_cast<int32_t>(b);
        bands[b] = {-100 - 20 * i, 20 + 10 * i, 150 + 50 * b, 5000 + 1000 * b, 200000 + 50000 * b, -30 - 10 * i};
        std::string n = std::to_string(b);
        ap = setFirst(ap, "ap_cmp_log_th_" + n, bands[b].th);
        ap = setFirst(ap, "ap_cmp_log_kw_" + n, bands[b].kw);
        ap = setFirst(ap, "ap_cmp_lin_rt_" + n, bands[b].rt);
        ap = setFirst(ap, "ap_smoothing_n_attack_" + n, bands[b].attack);
        ap = setFirst(ap, "ap_smoothing_n_release_" + n, bands[b].release);
        ap = setFirst(ap, "ap_gain_log_ref_" + n, bands[b].ref);
    }
    std::ofstream(root + apFile, std::ios::binary | std::ios::trunc) << ap;

    uint64_t mark = apWrites(runInSandbox(root, toolPath("simctl fpga ap")));
    ASSERT_TRUE(startReady());
    auto words = stageWords(runInSandbox(root, toolPath("simctl fpga ap")), mark);
    // Word 1 of a frame written since the restart; none: a value no frame has.
    auto frame = [&](uint32_t stage, uint32_t n) {
        auto it = words.find(std::make_pair(stage, n));
        return it == words.end() ? std::string("none") : std::to_string(it->second);
    };
    const uint32_t kCmpr = 0, kSmoo = 1, kGref = 2, kEqua = 3;
    for (uint32_t b = 0; b < 5; b++) {
        SCOPED_TRACE(b);
        const Band& x = bands[b];
        uint32_t linRt = 0, ext = 0;
        apRatio(x.rt, &linRt, &ext);
        uint32_t cmpr = static_cast<uint16_t>(apGainLog2S(x.th)) | linRt << 16 |
                        static_cast<uint32_t>(apGainLog2U(x.kw) & 0xFF) << 24;
        EXPECT_EQ(frame(kCmpr, b), std::to_string(cmpr)) << "compressor";
        EXPECT_EQ(frame(kSmoo, b), std::to_string(apTimeConstant(x.attack) | apTimeConstant(x.release) << 16))
            << "time constants";
    }
    for (uint32_t k = 0; k < 3; k++) {
        uint32_t odd = 2 * k + 1 < 5 ? static_cast<uint16_t>(apGainLog2S(bands[2 * k + 1].ref)) : 0;
        uint32_t even = static_cast<uint16_t>(apGainLog2S(bands[2 * k].ref));
        EXPECT_EQ(frame(kGref, k), std::to_string(even | odd << 16)) << "limiter " << k;
    }
    for (uint32_t n = 0; n < 31; n++)
        EXPECT_EQ(frame(kEqua, n), std::to_string(ref.word1[n])) << "equalizer frame " << n;
}

// The RDS level the displays show is the one the configuration holds and
// the control frame carries, at the first start and after a load.
TEST_F(AudioDaemon, RdsLevelCellShowsTheConfiguredLevel)
{
    const std::string conf = "/mnt/ubi0/conf/configuration.xml";
    std::smatch m;
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        if (!startReady())
            return;
        std::string main;
        ASSERT_TRUE(waitUntil([&] {
            main = file(conf);
            return std::regex_search(main, m, std::regex("<RdsInternalLevel_Percentage>(\\d+)<"));
        })) << main;
        EXPECT_EQ(cell(CELL_RDS_INTERNAL_LEVEL_PERCENTAGE), std::stoul(m[1].str()));
        EXPECT_EQ(cell(CELL_RDS_INTERNAL_LEVEL_PERCENTAGE), 93u) << "the level of the RDS level code 2048 on air";
        // The RDS deviation the auxiliary channel is measured against is that
        // level's share of the deviation (9,20), from the first boot on.
        EXPECT_EQ(cell(9, 43), cell(CELL_RDS_INTERNAL_LEVEL_PERCENTAGE) * cell(9, 20));
        stop();
    }
}

// The RDS level code on air: the low 16 bits of word 4 of the last RDS
// transfer; -1 before the first.
long rdsLevelOnAir(const std::string& root)
{
    std::string rds = runInSandbox(root, toolPath("simctl fpga rds"));
    unsigned transfers = 0, word = 0;
    size_t at = rds.find("word 4 ");
    if (sscanf(rds.c_str(), "transfers %u", &transfers) != 1 || transfers == 0 || at == std::string::npos ||
        sscanf(rds.c_str() + at, "word 4 0x%X", &word) != 1)
        return -1;
    return word & 0xFFFF;
}

// Restarts keep what was on air: with a deviation other than 75 kHz the RDS
// and pilot levels, their cells and the RDS level code stay as they were
// set; and after every start the auxiliary deviation of a configuration
// with that channel is the one the simulated FPGA reports, the primary
// deviation the MPX one less it.
TEST_F(AudioDaemon, LevelsAndAuxiliaryDeviationAreKeptAcrossRestarts)
{
    const std::string conf = "/mnt/ubi0/conf/configuration.xml";
    if (!startReady())
        return;
    std::string main;
    ASSERT_TRUE(waitUntil([&] {
        main = file(conf);
        return main.find("</VrlDataFormat>") != std::string::npos;
    })) << main;
    stop();
    // A configuration with the internal RDS (the auxiliary channel) on air.
    main = std::regex_replace(main, std::regex("<output_configuration>[^<]*</output_configuration>"),
                              "<output_configuration>Stereo_Analog_RdsInt</output_configuration>");
    std::ofstream(root + conf, std::ios::binary | std::ios::trunc) << main;

    // Status words 2 and 5: the MPX reading (60 kHz) and the auxiliary one.
    auto measuresAfterStart = [&](uint32_t auxHz) {
        runInSandbox(root, toolPath("simctl fpga write 0xFF200A08 15360"));
        runInSandbox(root, toolPath("simctl fpga write 0xFF200A14 768"));
        EXPECT_TRUE(waitUntil([&] { return cell(CELL_MEASURED_AUX_DEVIATION) == auxHz && cell(12, 14) == 60000 - auxHz; }))
            << "auxiliary " << cell(CELL_MEASURED_AUX_DEVIATION) << " Hz, primary " << cell(12, 14) << " Hz, MPX "
            << cell(CELL_MEASURED_MPX_DEVIATION);
    };
    ASSERT_TRUE(startReady());
    ASSERT_EQ(cell(9, 20), 75u);
    measuresAfterStart(3000);

    ASSERT_TRUE(enterNetNamespaceOf(pid));
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x710000u;
    int fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);
    for (auto [element, value] : {std::pair{20u, 73u}, {12u, 930u}, {13u, 103u}}) {
        ASSERT_TRUE(dipcSend(fd, port, dipcWrite(9, element, value)));
        ASSERT_FALSE(dipcReply(fd, 0x83).empty());
    }
    close(fd);
    // 930 per mille is the RDS level code 20404.
    EXPECT_TRUE(waitUntil([&] { return rdsLevelOnAir(root) == 20404; })) << rdsLevelOnAir(root);
    const uint32_t rdsHz = cell(9, 43), pilotHz = cell(9, 42);
    EXPECT_EQ(rdsHz, 67890u);
    ASSERT_TRUE(waitUntil([&] {
        main = file(conf);
        return main.find("<RdsInternalLevel_Percentage>930<") != std::string::npos &&
               main.find("<level_pilot_percentage>103<") != std::string::npos &&
               main.find("<frequency_deviation>73<") != std::string::npos;
    })) << "the settings saved";

    for (int restart = 1; restart <= 2; restart++) {
        SCOPED_TRACE(restart);
        stop();
        ASSERT_TRUE(startReady());
        EXPECT_EQ(cell(9, 20), 73u);
        EXPECT_EQ(cell(CELL_RDS_INTERNAL_LEVEL_PERCENTAGE), 930u);
        EXPECT_EQ(cell(CELL_LEVEL_PILOT_PERCENTAGE), 103u);
        EXPECT_EQ(cell(9, 43), rdsHz);
        EXPECT_EQ(cell(9, 42), pilotHz);
        EXPECT_TRUE(waitUntil([&] { return rdsLevelOnAir(root) == 20404; })) << rdsLevelOnAir(root);
        // 768 counts are 2920 Hz at 73 kHz.
        measuresAfterStart(2920);
    }
}

// A client of the daemon's IPC channel, in its network namespace.
DipcClient dipcClientOf(pid_t daemon, uint32_t tag)
{
    EXPECT_TRUE(enterNetNamespaceOf(daemon));
    uint32_t port = static_cast<uint32_t>(getpid()) | tag;
    int fd = dipcClientOpen(port);
    EXPECT_GE(fd, 0);
    return DipcClient{fd, port};
}

// After a restart with a steady programme, left, right and pilot are those
// of the configuration loaded (73 kHz, code 26 with the auxiliary channel),
// not of the defaults that the first readings of the start were converted
// with: the profile's readings 0x3C00 and 0x6C0 are 58,400 Hz and 6,570 Hz.
TEST_F(AudioDaemon, SteadyReadingsFollowTheDeviationLoadedAtStart)
{
    useBoardProfile("hpa-osk");
    if (!startReady())
        return;
    DipcClient c = dipcClientOf(pid, 0x730000u);
    EXPECT_EQ(c.writeElement(9, 20, 73), COMTAB_OK);
    close(c.fd);
    const std::string conf = "/mnt/ubi0/conf/configuration.xml";
    std::string main;
    ASSERT_TRUE(waitUntil([&] {
        main = file(conf);
        return main.find("<frequency_deviation>73<") != std::string::npos;
    })) << main;
    stop();
    main = std::regex_replace(main, std::regex("<output_configuration>[^<]*</output_configuration>"),
                              "<output_configuration>Stereo_Analog_RdsInt</output_configuration>");
    std::ofstream(root + conf, std::ios::binary | std::ios::trunc) << main;

    ASSERT_TRUE(startReady());
    EXPECT_EQ(cell(9, 20), 73u);
    EXPECT_TRUE(waitUntil([&] {
        return cell(CELL_MEASURED_LEFT_DEVIATION) == 58400 && cell(CELL_MEASURED_RIGHT_DEVIATION) == 58400 &&
               cell(CELL_MEASURED_PILOT_DEVIATION) == 6570;
    })) << "left " << cell(CELL_MEASURED_LEFT_DEVIATION) << " Hz, right " << cell(CELL_MEASURED_RIGHT_DEVIATION)
        << " Hz, pilot " << cell(CELL_MEASURED_PILOT_DEVIATION) << " Hz";
    EXPECT_EQ(static_cast<int32_t>(cell(CELL_MEASURED_LEFT_LEVEL_DB)), 0);
    EXPECT_EQ(static_cast<int32_t>(cell(CELL_MEASURED_RIGHT_LEVEL_DB)), 0);
}

// A deviation written while running converts the steady readings again:
// left and pilot follow it without a change of the input (the factory
// output configuration carries no right channel).
TEST_F(AudioDaemon, SteadyReadingsFollowTheDeviationWrittenWhileRunning)
{
    useBoardProfile("hpa-osk");
    if (!startReady())
        return;
    ASSERT_TRUE(waitUntil([&] {
        return cell(CELL_MEASURED_LEFT_DEVIATION) == 60000 && cell(CELL_MEASURED_PILOT_DEVIATION) == 6750;
    })) << "left " << cell(CELL_MEASURED_LEFT_DEVIATION) << " Hz, pilot " << cell(CELL_MEASURED_PILOT_DEVIATION)
        << " Hz";
    DipcClient c = dipcClientOf(pid, 0x750000u);
    EXPECT_EQ(c.writeElement(9, 20, 73), COMTAB_OK);
    close(c.fd);
    EXPECT_TRUE(waitUntil([&] {
        return cell(CELL_MEASURED_LEFT_DEVIATION) == 58400 && cell(CELL_MEASURED_PILOT_DEVIATION) == 6570;
    })) << "left " << cell(CELL_MEASURED_LEFT_DEVIATION) << " Hz, pilot " << cell(CELL_MEASURED_PILOT_DEVIATION)
        << " Hz";
}

// A new unit's first boot loads no file, and still publishes what its next
// boot, which loads the files it saved, does: the total delay (55,8) of the
// delays 0 and 0, and, with the deviation changed while running, the RDS
// deviation and the auxiliary level measured against it. Status word 5 of
// 760 counts is 2889 Hz at 73 kHz: -7 dB against 93 per mille of 73 kHz.
TEST_F(AudioDaemon, ANewUnitsFirstBootPublishesWhatItsNextBootDoes)
{
    useBoardProfile("hpa-osk");
    if (!startReady())
        return;
    auto auxLevelIsSeven = [&] {
        runInSandbox(root, toolPath("simctl fpga write 0xFF200A14 760"));
        EXPECT_TRUE(waitUntil([&] {
            return cell(CELL_MEASURED_AUX_DEVIATION) == 2889 && static_cast<int32_t>(cell(12, 10)) == -7;
        })) << "auxiliary " << cell(CELL_MEASURED_AUX_DEVIATION) << " Hz, " << static_cast<int32_t>(cell(12, 10))
            << " dB";
    };
    EXPECT_EQ(cell(55, 8), 9660u);
    DipcClient c = dipcClientOf(pid, 0x760000u);
    EXPECT_EQ(c.writeElement(CELL_OUTPUT_CONFIGURATION.section, CELL_OUTPUT_CONFIGURATION.index, 26), COMTAB_OK);
    EXPECT_EQ(c.writeElement(9, 20, 73), COMTAB_OK);
    close(c.fd);
    EXPECT_EQ(cell(9, 43), 6789u);
    auxLevelIsSeven();
    const std::string conf = "/mnt/ubi0/conf/configuration.xml";
    ASSERT_TRUE(waitUntil([&] { return file(conf).find("<frequency_deviation>73<") != std::string::npos; }))
        << "the deviation saved";

    stop();
    ASSERT_TRUE(startReady());
    EXPECT_EQ(cell(55, 8), 9660u);
    EXPECT_EQ(cell(9, 20), 73u);
    EXPECT_EQ(cell(9, 43), 6789u);
    auxLevelIsSeven();
}

// Pilot and RDS deviations written in Hz: one the percentage kept for it
// cannot hold is refused; one it can hold reads the same after a restart, in
// its cell, in the file and in the auxiliary level measured against it.
TEST_F(AudioDaemon, DeviationsWrittenInHzSurviveARestart)
{
    if (!startReady())
        return;
    ASSERT_EQ(cell(9, 20), 75u);
    DipcClient c = dipcClientOf(pid, 0x740000u);
    EXPECT_EQ(c.writeElement(9, 42, 20000), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(c.writeElement(9, 43, 80000), COMTAB_OUT_OF_RANGE);
    // Neither is a whole step of its percentage at 75 kHz (10,000 Hz is 133
    // of 200 steps, 7,110 Hz 95 per mille).
    EXPECT_EQ(c.writeElement(CELL_OUTPUT_CONFIGURATION.section, CELL_OUTPUT_CONFIGURATION.index, 26), COMTAB_OK);
    EXPECT_EQ(c.writeElement(9, 42, 10000), COMTAB_OK);
    EXPECT_EQ(c.writeElement(9, 43, 7110), COMTAB_OK);
    close(c.fd);
    EXPECT_EQ(cell(9, 42), 10000u);
    EXPECT_EQ(cell(9, 43), 7110u);
    runInSandbox(root, toolPath("simctl fpga write 0xFF200A14 760"));
    int32_t aux = 0;
    ASSERT_TRUE(waitUntil([&] {
        aux = static_cast<int32_t>(cell(12, 10));
        return cell(CELL_MEASURED_AUX_DEVIATION) != 0 && aux < 0;
    })) << "auxiliary " << cell(CELL_MEASURED_AUX_DEVIATION) << " Hz, " << aux << " dB";
    const std::string conf = "/mnt/ubi0/conf/configuration.xml";
    auto savedWith = [&](const char* element) {
        return waitUntil([&] {
            std::string main = file(conf);
            return main.find(element) != std::string::npos &&
                   main.find("<pilot_dev_hz>10000<") != std::string::npos &&
                   main.find("<rds_dev_hz>7110<") != std::string::npos &&
                   main.find("<RdsInternalLevel_Percentage>95<") != std::string::npos;
        });
    };
    ASSERT_TRUE(savedWith("<level_pilot_percentage>133<")) << file(conf);

    stop();
    ASSERT_TRUE(startReady());
    EXPECT_EQ(cell(9, 42), 10000u);
    EXPECT_EQ(cell(9, 43), 7110u);
    runInSandbox(root, toolPath("simctl fpga write 0xFF200A14 760"));
    EXPECT_TRUE(waitUntil([&] { return static_cast<int32_t>(cell(12, 10)) == aux; }))
        << "auxiliary " << static_cast<int32_t>(cell(12, 10)) << " dB after the restart, " << aux << " before";
    // A later save writes them back as they were written.
    c = dipcClientOf(pid, 0x740001u);
    EXPECT_EQ(c.writeElement(9, 44, 119), COMTAB_OK);
    close(c.fd);
    EXPECT_TRUE(savedWith("<level_reference_anl>119<")) << file(conf);
}

} // namespace
