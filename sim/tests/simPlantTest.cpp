// The amplifier plant: its knobs, the inputs it drives, its comparators and
// the RF EEPROM image it writes.
#include "sim/simPlant.h"

#include "hw/spiBus.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "power/spsModule.h"
#include "sim/simCplPsu.h"
#include "sim/simModels.h"
#include "sim/simSpsModule.h"
#include "testing/daemonSandbox.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <map>

namespace {

std::map<std::string, std::string> plantNow()
{
    std::map<std::string, std::string> m;
    for (auto& [k, v] : simPlantQuantities())
        m[k] = v;
    return m;
}

uint8_t reg(uint16_t addr, uint32_t r)
{
    uint8_t v = 0;
    simModelOf(simFindDevice(SIM_BUS_I2C1, addr))->peek(r, &v, 1);
    return v;
}

void setReg(uint16_t addr, uint32_t r, uint8_t v)
{
    simModelOf(simFindDevice(SIM_BUS_I2C1, addr))->poke(r, &v, 1);
}

uint32_t eepromBe(uint32_t at, int n)
{
    uint8_t b[4] = {};
    simModelOf(simFindDevice(SIM_BUS_I2C1, 0x52))->peek(at, b, n);
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | b[i];
    return v;
}

// One conversion of the plant's converter (16-bit words, count in bits 4-15
// on the models other than 0).
uint16_t convert()
{
    uint16_t tx = 0, rx = 0;
    SPI_WriteReadData(reinterpret_cast<uint8_t*>(&tx), reinterpret_cast<uint8_t*>(&rx), 2, 1, 2);
    return rx;
}

void writeDac(uint8_t command, uint16_t code)
{
    const uint8_t frame[3] = {command, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    SPI_WriteData(frame, 3, 0, 3);
}

class SimPlantKnobs : public SandboxTest {
protected:
    SimPlantKnobs()
        : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK,
                      profileText("hpa-if3", "ambient=30 tau=5 rl=12 fan=stop interlock=open noise=3 seed=7"))
    {
    }
    std::string simctl(const std::string& args, int* status = nullptr)
    {
        return runInSandbox(root, toolPath("simctl " + args), status);
    }
};

TEST_F(SimPlantKnobs, ProfileOptionsAndSimctlShowAndSetTheKnobs)
{
    int status = -1;
    std::string out = simctl("plant", &status);
    EXPECT_EQ(status, 0);
    for (const char* line : {"model 2\n", "ambient 30.00\n", "tau 5.00\n", "rl 12.00\n", "fan stop\n",
                             "interlock open\n", "noise 3\n", "seed 7\n", "rf off\n", "temp 25.00\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    expectSimctlSets(root, toolPath("simctl"), "plant",
                     {
                         {"plant set temp 50", 0, "temp 50.00\n"},
                         {"plant set ambient -5.5", 0, "ambient -5.50\n"},
                         {"plant set fan run", 0, "fan run\n"},
                         {"plant set interlock closed", 0, "interlock closed\n"},
                         {"plant set rl 3", 0, "rl 3.00\n"},
                         {"plant set tau 0", 1, "tau 5.00\n"},
                         {"plant set fan slow", 1, "fan run\n"},
                         {"plant set volume 3", 1, "rl 3.00\n"},
                         {"plant set rl x", 1, "rl 3.00\n"},
                         {"plant set power 40", 0, "power 40.00\n"},
                         {"plant set gain -2.5", 0, "gain -2.50\n"},
                         {"plant set gain loss", 1, "gain -2.50\n"},
                         {"plant bogus", 2, "power 40.00\n"},
                     });
}

TEST_F(SimPlantKnobs, InterlockSupplyAndFanDriveTheirInputs)
{
    ASSERT_EQ(simPlantSet("power", "48"), 0);
    EXPECT_EQ(reg(0x20, 0) & 1, 0) << "interlock open";
    EXPECT_EQ(plantNow()["rf"], "off") << "no RF with the interlock open";
    ASSERT_EQ(simPlantSet("interlock", "closed"), 0);
    EXPECT_EQ(reg(0x20, 0) & 1, 1);
    EXPECT_EQ(plantNow()["rf"], "on");
    EXPECT_EQ(reg(0x26, 1) & 3, 2) << "AmpliVoltage present, AmpliMute clear";
    ASSERT_EQ(simPlantSet("supply", "0"), 0);
    EXPECT_EQ(reg(0x26, 1) & 2, 0);
    EXPECT_EQ(plantNow()["rf"], "off");

    ASSERT_EQ(simPlantSet("supply", "50"), 0);
    SimFpgaState& fpga = simState()->fpga;
    fpga.frameCount = 1;
    fpga.frame[4].store(0);
    EXPECT_EQ(plantNow()["rf"], "off") << "a control frame with the carrier off";
    fpga.frame[4].store(1u << 16);
    EXPECT_EQ(plantNow()["rf"], "on");

    // The three fans share PWM output 1; the IF board's fault line (0x23
    // input bit 2 on model 2) is high only while they stand.
    auto tach = [&](int n) { return reg(0x2F, 0x2A + 2 * n) | reg(0x2F, 0x2B + 2 * n) << 8; };
    setReg(0x2F, 0x32, 255);
    simPlantSet("fan", "stop");
    EXPECT_EQ(tach(0), 0xFFFF) << "a stopped fan";
    EXPECT_EQ(reg(0x23, 0) & 0x04, 0x04);
    simPlantSet("fan", "run");
    EXPECT_EQ(reg(0x23, 0) & 0x04, 0);
    for (int n = 0; n < 3; n++)
        EXPECT_EQ(tach(n), 900) << "6000 RPM at full duty, fan " << n;
    setReg(0x2F, 0x32, 128);
    setReg(0x2F, 0x33, 0);
    simPlantSet("fan", "run");
    for (int n = 0; n < 3; n++)
        EXPECT_EQ(tach(n), 1792) << "5400000 / (6000 x 128 / 255), truncated, fan " << n;

    // Automatic mode: the minimum duty up to the temperature minimum, then
    // up to the maximum over 20 degrees.
    setReg(0x2F, 0x68, 0x80);
    setReg(0x2F, 0x6A, 64);
    setReg(0x2F, 0x6E, 40);
    setReg(0x2F, 0x38, 255);
    for (auto [temp, duty] : {std::pair{"30", 64}, {"50", 160}, {"70", 255}}) {
        simPlantSet("temp", temp);
        EXPECT_EQ(reg(0x2F, 0x32), duty) << temp << " degrees";
    }
}

TEST_F(SimPlantKnobs, NoiseComesOnlyFromTheSeed)
{
    simPlantSet("interlock", "closed");
    simPlantSet("power", "48");
    // The multiplexer's power-on byte selects channel 3, the reflected detector.
    uint32_t clean = std::stoul(plantNow()["ref_count"]);
    auto series = [] {
        std::vector<int> s;
        for (int i = 0; i < 12; i++)
            s.push_back(convert() >> 4);
        return s;
    };
    simPlantSet("seed", "7");
    auto a = series();
    simPlantSet("seed", "7");
    EXPECT_EQ(series(), a);
    bool varies = false;
    for (int v : a) {
        EXPECT_LE(std::abs(v - static_cast<int>(clean)), 3) << v;
        varies |= v != a[0];
    }
    EXPECT_TRUE(varies);
    simPlantSet("noise", "0");
    EXPECT_EQ(convert() >> 4, static_cast<int>(clean));
}

class SimPlantIf3 : public SandboxTest {
protected:
    SimPlantIf3() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK, profileText("hpa-if3")) {}
};

TEST_F(SimPlantIf3, ComparatorsTripMuteAndAlarmUntilTheRfLineGoesOff)
{
    // The alarm lines are active low: inverted as the controller programs
    // the expander, they read 1 on an alarm.
    setReg(0x24, 2, 0xC0);
    ASSERT_EQ(simPlantSet("power", "48"), 0);
    auto p = plantNow();
    uint32_t fwd = std::stoul(p["fwd_count"]), ref = std::stoul(p["ref_count"]);
    ASSERT_EQ(p["rf"], "on");
    EXPECT_EQ(reg(0x24, 0) >> 6, 0) << "no FWD or REF alarm";

    // Over-power: DAC 1 (channel 3) just above the forward count x 16 holds.
    writeDac(0x16, static_cast<uint16_t>(fwd * 16 + 8));
    convert();
    EXPECT_EQ(plantNow()["tripped"], "0");
    writeDac(0x16, static_cast<uint16_t>(fwd * 16 - 8));
    convert();
    p = plantNow();
    EXPECT_EQ(p["tripped"], "1");
    EXPECT_EQ(p["rf"], "off");
    EXPECT_EQ(p["fwd_count"], "0");
    EXPECT_EQ(reg(0x26, 1) & 1, 1) << "AmpliMute";
    EXPECT_EQ(reg(0x24, 0) >> 6, 2) << "FWD alarm line";

    // The lockout resets with the RF-state line.
    setReg(0x24, 1, 0xF7);
    convert();
    writeDac(0x16, 0xFFFF);
    setReg(0x24, 1, 0xFF);
    convert();
    p = plantNow();
    EXPECT_EQ(p["tripped"], "0");
    EXPECT_EQ(p["rf"], "on");
    EXPECT_EQ(reg(0x26, 1) & 1, 0);

    // Reflected, a falling detector on this model: trips below DAC 2's code.
    writeDac(0x14, static_cast<uint16_t>(ref * 16 - 8));
    convert();
    EXPECT_EQ(plantNow()["tripped"], "0");
    simPlantSet("rl", "5");
    convert();
    EXPECT_EQ(plantNow()["tripped"], "2");
    EXPECT_EQ(reg(0x24, 0) >> 6, 1) << "REF alarm line";
}

// A forward power that jumps past both thresholds passed the lower one
// first, and that comparator's trip muted the RF before the other was
// reached: it trips alone, whichever of the two it is.
TEST_F(SimPlantIf3, AJumpPastBothThresholdsTripsTheOnePassedFirst)
{
    auto countsAt = [](const char* dbm) {
        EXPECT_EQ(simPlantSet("power", dbm), 0);
        convert();
        auto p = plantNow();
        return std::make_pair(std::stoul(p["fwd_count"]), std::stoul(p["ref_count"]));
    };
    auto [fwd49, ref49] = countsAt("49");
    auto [fwd50, ref50] = countsAt("50");
    struct Case {
        unsigned long fwdAt, refAt; // counts of the thresholds' powers
        const char* tripped;
    } cases[] = {{fwd49, ref50, "1"}, {fwd50, ref49, "2"}};
    for (const Case& c : cases) {
        countsAt("48");
        // The lockout resets with the RF-state line.
        setReg(0x24, 1, 0xF7);
        convert();
        setReg(0x24, 1, 0xFF);
        writeDac(0x16, static_cast<uint16_t>(c.fwdAt * 16));
        writeDac(0x14, static_cast<uint16_t>(c.refAt * 16)); // falling: trips below
        convert();
        ASSERT_EQ(plantNow()["tripped"], "0");
        ASSERT_EQ(plantNow()["rf"], "on");
        ASSERT_EQ(simPlantSet("power", "51"), 0); // 3 dB up: past both
        convert();
        EXPECT_EQ(plantNow()["tripped"], c.tripped);
    }
}

// The attenuator (model 2: logical DAC 0 is channel 0): the loop's start
// code gives the low drive, 19 dB below the nominal, under the bottom of the
// range (18 dB below) and above the start of the detector table (20 dB
// below), which the detector reads; the output grows with the code up to
// saturation 5 dB above the nominal, and falls to nothing below the start.
TEST_F(SimPlantIf3, TheStartCodeGivesALowOutputTheDetectorReads)
{
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    auto at = [](uint16_t code) {
        writeDac(0x10, code);
        convert();
        return plantNow();
    };
    auto dbm = [&](uint16_t code) { return std::stod(at(code)["fwd_dbm"]); };
    EXPECT_NEAR(dbm(3000), 48.0 - 19.0, 0.01);
    EXPECT_GT(std::stoul(at(3000)["fwd_count"]), 250u) << "2500 counts at the nominal, 20 dB above the table's start";
    EXPECT_NEAR(dbm(15977), 48.0 + 5.0, 0.01);
    EXPECT_NEAR(dbm(30000), 48.0 + 5.0, 0.01);
    double last = dbm(3000);
    for (uint16_t code = 3200; code <= 15800; code += 400) {
        double now = dbm(code);
        EXPECT_GT(now, last) << code;
        last = now;
    }
    EXPECT_LT(dbm(2600), dbm(3000) - 5.0);
    EXPECT_EQ(at(2100)["fwd_dbm"], "none");
    EXPECT_EQ(at(2100)["fwd_count"], "0");
}

// The gain knob: the same attenuator code gives the output moved by the
// gain, and the detector reads that output as it reads any power (its
// count is the one of a power forced there): a loss of gain does not move
// the detector's calibration. A forced power is not moved by it.
TEST_F(SimPlantIf3, TheGainKnobMovesTheOutputNotTheDetectorsCalibration)
{
    auto countOf = [](double dbm) {
        char v[32];
        snprintf(v, sizeof v, "%.2f", dbm);
        EXPECT_EQ(simPlantSet("power", v), 0);
        convert();
        double c = std::stod(plantNow()["fwd_count"]);
        EXPECT_EQ(simPlantSet("power", "off"), 0);
        return c;
    };
    writeDac(0x10, 9000);
    convert();
    double own = std::stod(plantNow()["fwd_dbm"]);
    for (const char* gain : {"-0.3", "-3", "-20", "1.5", "0"}) {
        ASSERT_EQ(simPlantSet("gain", gain), 0) << gain;
        convert();
        auto p = plantNow();
        EXPECT_EQ(std::stod(p["gain"]), std::stod(gain));
        double dbm = std::stod(p["fwd_dbm"]);
        EXPECT_NEAR(dbm, own + std::stod(gain), 0.01) << gain;
        // The output read to 0.01 dB: a count either way.
        double fwd = std::stod(p["fwd_count"]);
        EXPECT_NEAR(fwd, countOf(dbm), 1.0) << "the detector reads the output the gain gives, " << gain;
    }
    ASSERT_EQ(simPlantSet("gain", "-3"), 0);
    ASSERT_EQ(simPlantSet("power", "40"), 0);
    EXPECT_EQ(plantNow()["fwd_dbm"], "40.00") << "a forced power is the output";
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    for (const char* bad : {"x", "-61", "21", ""})
        EXPECT_EQ(simPlantSet("gain", bad), -1) << bad;
    EXPECT_EQ(plantNow()["gain"], "-3.00");
}

TEST_F(SimPlantIf3, ATripMutesForItsHoldOffThenTheAmplifierTriesAgain)
{
    ASSERT_EQ(simPlantSet("power", "48"), 0);
    uint32_t fwd = std::stoul(plantNow()["fwd_count"]);
    writeDac(0x16, static_cast<uint16_t>(fwd * 16 - 8));
    convert();
    ASSERT_EQ(plantNow()["tripped"], "1");
    // Still over the threshold after the hold-off: it trips again at once,
    // an edge of the lockout line each time.
    clockAdvanceUs(1600000);
    convert();
    EXPECT_EQ(plantNow()["tripped"], "1");
    EXPECT_EQ(reg(0x26, 1) & 1, 1) << "AmpliMute";
    // Muted for less than the hold-off: still tripped, whatever the drive.
    ASSERT_EQ(simPlantSet("power", "45"), 0);
    clockAdvanceUs(1000000);
    convert();
    EXPECT_EQ(plantNow()["tripped"], "1");
    // The hold-off over, at a drive under the threshold: on air again.
    clockAdvanceUs(600000);
    convert();
    auto p = plantNow();
    EXPECT_EQ(p["tripped"], "0");
    EXPECT_EQ(p["rf"], "on");
    EXPECT_EQ(reg(0x26, 1) & 1, 0);
}

class SimPlantSps : public SandboxTest {
protected:
    SimPlantSps() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK, profileText("hpa-compact-sps")) {}
};

TEST_F(SimPlantSps, SupplyStatusAndAlarmLinesOnTheCompactExpander)
{
    // The alarm lines are active low: inverted as the controller programs
    // the expander, they read 1 on an alarm.
    setReg(0x25, 2, 0x0C);
    ASSERT_EQ(simPlantSet("power", "53"), 0);
    EXPECT_EQ(plantNow()["rf"], "off") << "model 4's RF-state line is on when bit 3 is clear";
    setReg(0x24, 1, 0xF7);
    ASSERT_EQ(simPlantSet("rl", "20"), 0);
    EXPECT_EQ(plantNow()["rf"], "on");
    EXPECT_EQ(reg(0x25, 0) & 0x2C, 0x20) << "supply OK, no FWD or REF alarm";
    uint32_t fwd = std::stoul(plantNow()["fwd_count"]);
    writeDac(0x10, static_cast<uint16_t>(fwd * 16 - 8)); // logical DAC 1 of model 4
    convert();
    EXPECT_EQ(reg(0x25, 0) & 0x0C, 0x08) << "FWD alarm line";
    simPlantSet("supply", "0");
    EXPECT_EQ(reg(0x25, 0) & 0x20, 0);
}

// The log detectors of a compact amplifier with no RF read their floor of
// 0.1 V, never 0; the output knob takes the amplifier's output away while
// its RF line and drive stay on, and gives it back.
TEST_F(SimPlantSps, NoRfReadsTheDetectorFloorAndTheOutputKnobTakesTheOutputAway)
{
    const uint32_t floorCount = 124; // 0.1 V of the 12-bit converter
    ASSERT_EQ(simPlantSet("power", "53"), 0);
    auto p = plantNow();
    EXPECT_EQ(p["rf"], "off");
    EXPECT_EQ(p["fwd_count"], std::to_string(floorCount));
    EXPECT_EQ(p["ref_count"], std::to_string(floorCount));
    setReg(0x24, 1, 0xF7); // RF-state line on
    p = plantNow();
    ASSERT_EQ(p["rf"], "on");
    EXPECT_EQ(p["fwd_dbm"], "53.00");
    EXPECT_GT(std::stoul(p["fwd_count"]), floorCount);
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    p = plantNow();
    EXPECT_EQ(p["output"], "off");
    EXPECT_EQ(p["fwd_dbm"], "none");
    EXPECT_EQ(p["fwd_count"], std::to_string(floorCount));
    EXPECT_EQ(p["ref_count"], std::to_string(floorCount));
    EXPECT_EQ(simPlantSet("output", "half"), -1);
    ASSERT_EQ(simPlantSet("output", "on"), 0);
    EXPECT_EQ(plantNow()["fwd_dbm"], "53.00");
}

// The serial module's AC input taken away and given back: the plant's
// supply goes with it, and comes back at what the module was set, whatever
// the supply was meanwhile; a module switched off stays off.
TEST_F(SimPlantSps, SupplyGivenBackIsWhatTheModuleIsSet)
{
    SimSpsKnobs* k = simSpsAt("/dev/ttyMAX0");
    ASSERT_NE(k, nullptr);
    auto supply = [] { return std::stod(plantNow()["supply"]); };
    // The controller sets the module to 50 V over its port.
    int fd = ioOpen("/dev/ttyMAX0", O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const uint8_t vout[3] = {0x13, 0x4E, 0x20}; // 20000: 50 V
    uint8_t f[16];
    size_t n = SPS_BuildFrame(f, 0xF6, 'W', vout, 3);
    ASSERT_EQ(ioWrite(fd, f, n), static_cast<ssize_t>(n));
    EXPECT_TRUE(waitUntil([&] { return supply() == 50.0; }, kHangMs, 10)) << supply();
    ioClose(fd);

    std::string sandbox = root;
    auto simctl = [&](const std::string& args) { return runInSandbox(sandbox, toolPath("simctl sps " + args)); };
    simctl("acfail 1");
    EXPECT_EQ(supply(), 0.0);
    EXPECT_NE(simctl("").find("acfail 1\n"), std::string::npos);
    ASSERT_EQ(simPlantSet("supply", "21"), 0); // a stale value, as one read before
    simctl("acfail 0");
    EXPECT_EQ(supply(), 50.0);

    k->mode = 1; // switched off
    simctl("acfail 1");
    simctl("acfail 0");
    EXPECT_EQ(supply(), 0.0);
}

class SimPlantLtc : public SandboxTest {
protected:
    SimPlantLtc() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK, profileText("hpa-compact-ltc")) {}
};

// The shelf's modules feed the plant's supply with the highest output of
// those in their slots, on and with their AC input: the AC taken away from
// all gives none, given back each gives what it was set, and a module taken
// out of its slot gives nothing.
TEST_F(SimPlantLtc, ShelfSupplyGivenBackIsWhatItsModulesAreSet)
{
    auto supply = [] { return std::stod(plantNow()["supply"]); };
    auto setVout = [](uint16_t addr, uint16_t raw) { // cp2: volts x 400
        setReg(addr, SIM_CPL_VOUT_LO, static_cast<uint8_t>(raw & 0xFF));
        setReg(addr, SIM_CPL_VOUT_HI, static_cast<uint8_t>(raw >> 8));
    };
    setVout(0x40, 20000);
    setVout(0x41, 20800);
    setVout(0x42, 20000);
    EXPECT_EQ(supply(), 52.0);
    for (uint16_t a = 0x40; a <= 0x42; a++)
        setReg(a, SIM_CPL_AC_LOST, 1);
    EXPECT_EQ(supply(), 0.0);
    simFindDevice(SIM_BUS_I2C1, 0x41)->absent.store(1);
    for (uint16_t a = 0x40; a <= 0x42; a++)
        setReg(a, SIM_CPL_AC_LOST, 0);
    EXPECT_EQ(supply(), 50.0) << "the 52 V module is out of its slot";
    simFindDevice(SIM_BUS_I2C1, 0x41)->absent.store(0);
    setReg(0x40, SIM_CPL_AC_LOST, 0);
    EXPECT_EQ(supply(), 52.0);
}

class SimPlantEeprom : public SandboxTest {
protected:
    SimPlantEeprom() : SandboxTest(SANDBOX_LOGS, profileText("hpa-if2")) {}
};

TEST_F(SimPlantEeprom, LayoutAFromTheDetectorLaw)
{
    struct Field {
        uint32_t at;
        int bytes;
        uint32_t value;
    };
    const uint32_t fwdStart = 300 - 200, refStart = 300 - 150 - 200;
    const Field fields[] = {
        {0x1E, 4, 170500002}, {0x29, 4, 3101},      {0x64, 4, 98000},    {0x6C, 2, 300},      {0x6E, 2, 300},
        {0x70, 2, 150},       {0x74, 2, 2500},      {0x78, 2, 2500},     {0x7C, 1, 75},       {0x7F, 2, 0},
        {0x8C, 4, fwdStart},  {0x94, 4, 10000},     {0x98, 4, 250},      {0xAA, 4, 87500},    {0xB2, 4, 500},
        {0xB6, 4, 41},        {0xC8, 4, refStart},  {0xD4, 4, 250},      {0x104, 1, 0xEC},    {0x106, 1, 25},
    };
    for (const Field& f : fields)
        EXPECT_EQ(eepromBe(f.at, f.bytes), f.value) << std::hex << f.at;

    uint32_t fwd = eepromBe(0x9C, 3), ref = eepromBe(0xD8, 3), k2 = eepromBe(0xBA, 3), temp = eepromBe(0x107, 3);
    // Forward K1 words: 10000 at nominal, 1000 twenty dB below, 0.1 dB steps.
    EXPECT_EQ(eepromBe(fwd + 2 * 200, 2), 10000u);
    EXPECT_EQ(eepromBe(fwd, 2), 1000u);
    EXPECT_EQ(eepromBe(fwd + 2 * 210, 2), 11220u);
    // Model 1's reflected detector falls: 10000 at the reflected nominal,
    // 200 less per dB above it.
    EXPECT_EQ(eepromBe(ref + 2 * 200, 2), 10000u);
    EXPECT_EQ(eepromBe(ref + 2 * 210, 2), 9800u);
    EXPECT_EQ(eepromBe(k2, 2), 10000u);
    EXPECT_EQ(eepromBe(k2 + 2 * 41, 2), 10000u);
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(eepromBe(temp + 2 * i, 2), static_cast<uint32_t>(3000 - 20 * (-20 + 5 * i))) << i;

    uint32_t len = eepromBe(0x06, 2), sum = 0;
    for (uint32_t i = 3; i < len; i++)
        sum += eepromBe(i, 1);
    EXPECT_EQ(eepromBe(0, 3), sum & 0xFFFFFF);
}

TEST(SimPlantLayoutB, CompactImageAndItsBlankVariant)
{
    for (bool blank : {false, true}) {
        SCOPED_TRACE(blank ? "blank" : "written");
        std::string root = makeTestSandboxWithProfile(profileText("hpa-compact-ltc", blank ? "eeprom=blank" : ""));
        EXPECT_EQ(eepromBe(0x0C, 4), 6u);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(eepromBe(0x14 + 4 * i, 4), blank ? 0u : 0x100u + 0x80u * i) << i;
        if (!blank) {
            EXPECT_EQ(eepromBe(0x100, 4), 170500004u);
            EXPECT_EQ(eepromBe(0x120, 4), 87000000u);
            EXPECT_EQ(eepromBe(0x124, 4), 108000000u);
            EXPECT_EQ(eepromBe(0x280 + 0x30, 4), 500u);
            EXPECT_EQ(eepromBe(0x280 + 0x34, 4), 42u);
            EXPECT_EQ(eepromBe(0x300 + 0x14, 4), 3u) << "the three supply slots of the profile";
        }
        removeTestSandbox(root);
    }
}

using SimPlantDaemon = DaemonSandboxTest;

TEST_F(SimPlantDaemon, BootsOnTheAmplifierBoard)
{
    setenv("CORVANE_BOARD_PROFILE", "hpa-if2", 1);
    bool ready = startReady();
    unsetenv("CORVANE_BOARD_PROFILE");
    if (!ready)
        return;
    int status = -1;
    std::string out = runInSandbox(root, toolPath("simctl plant"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("model 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("nominal 300\n"), std::string::npos) << out;
}

} // namespace
