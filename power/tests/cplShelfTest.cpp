// The PMBus shelf against the simulated modules: the PEC and the bytes on
// the wire, the read PEC rule of each family, detection at the alternate
// address, LINEAR11, the scaling of the status readers, the shelf pass on
// the virtual clock and the PSU event lines.
#include "ids/alarmIds.h"
#include "power/cplShelf.h"
#include "power/cplStatus.h"

#include "Config/StrutturaDati.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "alarms/alarmKeys.h"
#include "alarms/logicaTx.h"
#include "alarms/onStandby.h"
#include "base/dbPool.h"
#include "base/locks.h"
#include "base/timeBase.h"
#include "platform/clock.h"
#include "sim/simCplPsu.h"
#include "sim/simModels.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Slot 0 and 2 CP2xxx, slot 1 CP3xxx, the slot-select expander.
const char* const kShelf = "i2c 1 0x23 cat9534 name=EXP_0x23\n"
                           "i2c 1 0x40 cplpsu name=CPL_0 type=cp2\n"
                           "i2c 1 0x41 cplpsu name=CPL_1 type=cp3\n"
                           "i2c 1 0x42 cplpsu name=CPL_2 type=cp2\n";

// Base fixture for the shelf tests. The board text is a constructor argument, so a derived fixture
// can put other devices on the simulated bus and keep the same set-up. The virtual clock flag is
// what lets the polling tests run through many seconds of cadence without waiting for them.
class CplShelfTest : public SandboxTest {
protected:
    explicit CplShelfTest(const char* board = kShelf)
        : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK, board)
    {
    }
    void SetUp() override
    {
        // The sandbox has to exist before anything else is touched. The three resets then drop
        // what an earlier test in the same process left in the shelf, status and transmitter
        // modules, such as detected types or remembered alarm bytes. The locks follow, since the
        // shelf code takes SemCplLock. The closing advance of zero runs timeThread once without
        // moving the clock.
        SandboxTest::SetUp();
        cplShelfResetForTest();
        cplStatusResetForTest();
        LogicaTx_ResetForTest();
        sem_sys_init();
        SemMutexInit();
        setAdvance(0);
    }
    void TearDown() override
    {
        sem_sys_remove();
        SandboxTest::TearDown();
    }
    static void setAdvance(double s)
    {
        // Seconds become whole microseconds, so 0.08 gives 80000. Moving the clock alone is not
        // enough: timeThread has to run afterwards for the time base to take over the new time.
        clockAdvanceUs(static_cast<int64_t>(s * 1e6));
        timeThread();
    }
    static uint64_t mark()
    {
        // The sequence number of the newest bus record, handed later to busLog so that only
        // traffic after this point is looked at. An empty log gives 0, which stands for everything
        // from the start.
        auto l = busLog(SIM_BUS_I2C1);
        return l.empty() ? 0 : l.back().seq;
    }
    // The bytes of the writes to an address since a mark, as hex text.
    static std::vector<std::string> writes(uint16_t addr, uint64_t after)
    {
        std::vector<std::string> out;
        for (const SimLogRecord& r : busLog(SIM_BUS_I2C1, after)) {
            // Only writes of at least two bytes to the wanted address are kept, so a command byte
            // alone, with neither data nor PEC, does not appear in the result. The text starts at
            // the command: the address is not part of it, although the PEC covers it.
            if (r.op != SIM_OP_WRITE || r.addr != addr || r.dataLen < 2)
                continue;
            std::string t;
            char b[4];
            for (int i = 0; i < r.dataLen; i++) {
                snprintf(b, sizeof b, i ? " %02X" : "%02X", r.data[i]);
                t += b;
            }
            out.push_back(t);
        }
        return out;
    }
    static void poke(uint16_t addr, int reg, uint8_t v)
    {
        // Sets one register straight in the simulated module and not through a bus transfer, so no
        // PEC is needed and the driver under test plays no part in it.
        simModelOf(simFindDevice(SIM_BUS_I2C1, addr))->poke(static_cast<uint32_t>(reg), &v, 1);
    }
    static size_t lines(const std::string& text, const std::string& what) { return count(text, what); }
};

TEST(CplPec, GoldenValuesAndTheIndependentCrc8)
{
    // The PEC runs over the address byte too: 0x80 is address 0x40 shifted left by one with the
    // write bit clear. Then come the command 0x21 and 0x3E80 low byte first, which is 16000, or 40
    // V at 400 per volt. The results 0x15 and 0xBF are the same bytes that the wire test expects
    // at the end of its writes.
    const uint8_t vout[] = {0x80, 0x21, 0x80, 0x3E};
    const uint8_t clear[] = {0x80, 0x03};
    EXPECT_EQ(CPL_Pec8(vout, 4), 0x15);
    EXPECT_EQ(CPL_Pec8(clear, 2), 0xBF);

    // crcmod's CRC-8 (x^8+x^2+x+1, initial 0, not reflected) on random strings.
    std::mt19937 rng(28);
    // The script reads one hex string per line and prints one CRC per line in the same order,
    // which is how answers are paired with cases below. The generator has a fixed seed, so the 64
    // strings of 1 to 40 bytes are the same on every run.
    std::string script = "import crcmod.predefined,sys\nf=crcmod.predefined.mkCrcFun('crc-8')\n"
                         "for l in sys.stdin.read().split():\n    print('%02X' % f(bytes.fromhex(l)))\n";
    FILE* py = fopen("/tmp/cplPecCheck.py", "w");
    ASSERT_NE(py, nullptr);
    fputs(script.c_str(), py);
    fclose(py);
    std::vector<std::vector<uint8_t>> cases;
    std::string input;
    for (int i = 0; i < 64; i++) {
        std::vector<uint8_t> c(1 + rng() % 40);
        for (uint8_t& b : c)
            b = static_cast<uint8_t>(rng());
        char h[3];
        for (uint8_t b : c) {
            snprintf(h, sizeof h, "%02x", b);
            input += h;
        }
        input += "\n";
        cases.push_back(c);
    }
    FILE* in = fopen("/tmp/cplPecCheck.in", "w");
    ASSERT_NE(in, nullptr);
    fputs(input.c_str(), in);
    fclose(in);
    FILE* p = popen("/usr/bin/python3 /tmp/cplPecCheck.py < /tmp/cplPecCheck.in", "r");
    ASSERT_NE(p, nullptr);
    char line[16];
    size_t i = 0;
    // If python or crcmod is not there, nothing is printed and the loop body does not run. The
    // count compared after the loop turns that into a failure, where otherwise the test would pass
    // without having checked anything.
    while (fgets(line, sizeof line, p) != nullptr && i < cases.size()) {
        unsigned want = 0;
        sscanf(line, "%X", &want);
        EXPECT_EQ(CPL_Pec8(cases[i].data(), static_cast<uint32_t>(cases[i].size())), want) << "case " << i;
        i++;
    }
    pclose(p);
    EXPECT_EQ(i, cases.size()) << "python3-crcmod answered every case";
}

// The PMBus definition: a 5-bit two's-complement exponent over an 11-bit
// two's-complement mantissa.
double linear11Reference(uint16_t w)
{
    // Worked on 0xFB00: the top five bits are 31, which is -1 once 32 is taken off, and the
    // mantissa is 0x300 = 768, so the value is 768 / 2 = 384. For 0x07FF the exponent is 0 and the
    // mantissa 2047 - 2048 = -1.
    int e = (w >> 11) & 0x1F;
    int m = w & 0x7FF;
    if (e & 0x10)
        e -= 32;
    if (m & 0x400)
        m -= 2048;
    return m * std::pow(2.0, e);
}

TEST(CplLinear11, VectorsAndEveryWord)
{
    EXPECT_EQ(CPL_Linear11ToInt(0x00, 0xFB), 384);
    EXPECT_EQ(CPL_Linear11ToInt(0x64, 0x00), 100);
    EXPECT_EQ(CPL_Linear11ToInt(0xFF, 0x07), -1);
    EXPECT_EQ(CPL_Linear11ToInt(0x03, 0xF0), 1);
    for (uint32_t w = 0; w < 65536; w++) {
        // Adding 0.5 before floor rounds halves upwards, also below zero: 0xF003 is 3 / 4 = 0.75
        // and gives 1, while -0.5 gives 0 and not -1. The largest magnitude, 1024 times 2 to the
        // 15th, fits easily in 32 bits. The low byte is the first argument and the high byte the
        // second.
        int32_t want = static_cast<int32_t>(std::floor(linear11Reference(static_cast<uint16_t>(w)) + 0.5));
        ASSERT_EQ(CPL_Linear11ToInt(static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)), want)
            << "word 0x" << std::hex << w;
    }
}

TEST_F(CplShelfTest, WireBytesOfTheCommandsAndTheVoltageScaleOfEachFamily)
{
    // The type is set by hand because no detection runs here, and it selects the voltage scale.
    // Type 1 uses 400 per volt: 50000 mV is 20000 = 0x4E20, sent as 20 4E. Type 2 uses 512 per
    // volt: the same 50000 mV is 25600 = 0x6400, sent as 00 64.
    setPsuType(0, 1);
    uint64_t m = mark();
    EXPECT_EQ(CPL_SetVout(0, 0, 40000), 0);
    EXPECT_EQ(CPL_ClearFaults(0), 0);
    EXPECT_EQ(CPL_SetVout(0, 0, 50000), 0);
    EXPECT_EQ(writes(0x40, m), (std::vector<std::string>{"21 80 3E 15", "03 BF", "21 20 4E 5A"}));
    setPsuType(1, 2);
    m = mark();
    EXPECT_EQ(CPL_SetVout(1, 0, 50000), 0);
    auto w = writes(0x41, m);
    ASSERT_EQ(w.size(), 1u);
    // Eight characters are the command and its two data bytes. The PEC that follows is left to the
    // module's own count of bad ones, read a few lines below.
    EXPECT_EQ(w[0].substr(0, 8), "21 00 64");

    // The module takes a command only under a correct PEC.
    uint8_t raw[2];
    simModelOf(simFindDevice(SIM_BUS_I2C1, 0x41))->peek(SIM_CPL_VOUT_LO, raw, 2);
    EXPECT_EQ(raw[0] | raw[1] << 8, 0x6400);
    uint8_t badPec = 0;
    simModelOf(simFindDevice(SIM_BUS_I2C1, 0x41))->peek(SIM_CPL_BAD_PEC, &badPec, 1);
    EXPECT_EQ(badPec, 0);

    // OPERATION and the STATUS_BYTE answer.
    EXPECT_EQ(CPL_IsOutputOn(0), 1);
    EXPECT_EQ(CPL_SetOperation(0, 0), 0);
    EXPECT_EQ(CPL_IsOutputOn(0), 0);
    EXPECT_EQ(CPL_IsOff(0), 1);
    // One refused transfer is used up by the call that meets it, so it is set again for the second
    // reader. The two differ on failure: CPL_IsOutputOn has a third, negative answer, while
    // CPL_IsOff folds a failure into 0, so a caller cannot take its 0 as proof that the module is
    // on.
    simFindDevice(SIM_BUS_I2C1, 0x40)->nackNext.store(1);
    EXPECT_LT(CPL_IsOutputOn(0), 0);
    simFindDevice(SIM_BUS_I2C1, 0x40)->nackNext.store(1);
    EXPECT_EQ(CPL_IsOff(0), 0) << "a failure is not off";
}

TEST_F(CplShelfTest, AReadPassesOnlyUnderItsFamilysPecRule)
{
    // A good read returns 2 whether 2 or 13 bytes were asked for, so the result is a status and
    // not a length. A PEC that does not fit the rule of the type on record gives -2, and a refused
    // transfer is negative as well. Type 0 accepts the answer unchecked, which detection depends
    // on while the family is still unknown.
    uint8_t b[16];
    setPsuType(0, 1);
    EXPECT_EQ(CPL_Read(0, 0x78, b, 2), 2);
    setPsuType(0, 2);
    EXPECT_EQ(CPL_Read(0, 0x78, b, 2), -2) << "a CP2xxx answer under the CP3xxx rule";
    setPsuType(1, 2);
    EXPECT_EQ(CPL_Read(1, 0xD0, b, 13), 2);
    setPsuType(1, 1);
    EXPECT_EQ(CPL_Read(1, 0xD0, b, 13), -2) << "a CP3xxx answer under the CP2xxx rule";
    setPsuType(1, 0);
    EXPECT_EQ(CPL_Read(1, 0xD0, b, 13), 2) << "no rule before detection";
    simFindDevice(SIM_BUS_I2C1, 0x41)->nackNext.store(1);
    EXPECT_LT(CPL_Read(1, 0xD0, b, 13), 0);
}

TEST_F(CplShelfTest, InitDetectsBothFamiliesAndAppliesTheSetUp)
{
    setPsuCount(3);
    setHpsCode(3);
    setCplSharedBus(1);
    CPL_Init();
    EXPECT_EQ(getPsuType(0), 1u);
    EXPECT_EQ(getPsuType(1), 2u);
    EXPECT_EQ(getPsuType(2), 1u);
    EXPECT_NE(book().find("GE_CP2xxx_0: [uC Rev. 1.2] [DSP Rev. 3.4] [I2C Rev. 5.6]"), std::string::npos);
    EXPECT_NE(book().find("GE_CP3xxx_1: [uC Rev. 1.2] [DSP Rev. 3.4] [I2C Rev. 5.6]"), std::string::npos);
    EXPECT_NE(book().find("GE_CP2xxx_2:"), std::string::npos);
    EXPECT_EQ(getHpaPowerClass(), 20u);
    EXPECT_EQ(getHpaMinPower(), 568);
    EXPECT_EQ(getHpaDriverLevel(), 648);
    EXPECT_EQ(getPsuShelfWord1(0), 53000u);
    EXPECT_EQ(getPsuShelfWord2(1), 18000u);
    for (uint8_t j = 0; j < 3; j++)
        EXPECT_EQ(getPsuShelfStatus(j), 0) << "slot " << int(j);
    // Starting from 0xFF makes the check fail if peek delivers nothing. Bit 0x04 is set while a
    // slot is selected and has to be clear again after the set-up.
    uint8_t select = 0xFF;
    simModelOf(simFindDevice(SIM_BUS_I2C1, 0x23))->peek(1, &select, 1);
    EXPECT_EQ(select & 0x04, 0) << "the slot select is released";
    // Trylock reports a lock still held at once, where a plain lock would block the test. When it
    // succeeds the test itself owns the mutex and has to give it back.
    EXPECT_EQ(pthread_mutex_trylock(SemCplLock), 0) << "the shelf lock is free";
    pthread_mutex_unlock(SemCplLock);
}

// The shelf with its EEPROM holding a CP2xxx's platform information.
class CplPlatformTest : public CplShelfTest {
protected:
    CplPlatformTest() : CplShelfTest(kShelfWithEeprom) {}
    // The usual shelf with an EEPROM at 0x50 added. Being a static constant, it can be passed to
    // the base constructor before any member of this object exists.
    static constexpr const char* kShelfWithEeprom = "i2c 1 0x23 cat9534 name=EXP_0x23\n"
                                                    "i2c 1 0x40 cplpsu name=CPL_0 type=cp2\n"
                                                    "i2c 1 0x41 cplpsu name=CPL_1 type=cp3\n"
                                                    "i2c 1 0x42 cplpsu name=CPL_2 type=cp2\n"
                                                    "i2c 1 0x50 m34d64 name=CPL_EEPROM platform=cp2\n";
};

// Every item of the EEPROM is printed; the four texts are kept in the
// supply's record packed big-endian (the product id and the serial number
// also in its DbPool section) and the nine coefficient records as M, B, R.
TEST_F(CplPlatformTest, Cp2PlatformInformationIsPrintedAndKeptInTheSlotsRecord)
{
    // The capture encloses only the read, so the printed text can be compared whole, including the
    // order of the items and the absence of anything extra.
    testing::internal::CaptureStdout();
    EXPECT_EQ(CPL2_ReadPlatformInfo(2), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "PID: CP2725AC54PE\n"
                   "Part Number: 150033912A\n"
                   "HW Rev: RevB02\n"
                   "Serial Number: LBGE2134000456\n"
                   "Manufact. Location: Plant 3, Line 7\n"
                   "VoltageRead: M 0x1020, B 0x3040, R 0x1\n"
                   "CurrentRead: M 0x1121, B 0x3141, R 0x2\n"
                   "TemperatureRead: M 0x1222, B 0x3242, R 0x3\n"
                   "VoltageSet: M 0x1323, B 0x3343, R 0x4\n"
                   "InVoltageRead: M 0x1424, B 0x3444, R 0x5\n"
                   "InPowerRead: M 0x1525, B 0x3545, R 0x6\n"
                   "FanAdjPerc: M 0x1626, B 0x3646, R 0x7\n"
                   "FanRPM: M 0x1727, B 0x3747, R 0x8\n"
                   "ConvInVoltageRead: M 0x1828, B 0x3848, R 0x9\n");

    // Four characters go into each 32-bit word, first character in the top byte: C, P, 2, 7 are 43
    // 50 32 37. What is left over goes into a 16-bit tail. The ten characters 150033912A therefore
    // fill two words, 1500 and 3391, and leave 2A; the fourteen of the serial number fill three
    // and leave 56.
    const PsuRecord& p = getSystemImage()->hpa.psu[2];
    EXPECT_EQ(p.platformInfo1[0], 0x43503237u); // "CP27"
    EXPECT_EQ(p.platformInfo1[2], 0x35345045u); // "54PE"
    EXPECT_EQ(p.platformInfo2[0], 0x31353030u); // "1500"
    EXPECT_EQ(p.platformInfo2[1], 0x33333931u); // "3391"
    EXPECT_EQ(p.platformInfo2Tail, 0x3241);     // "2A"
    EXPECT_EQ(p.platformInfo3, 0x52657642u);    // "RevB"
    EXPECT_EQ(p.platformInfo3Tail, 0x3032);     // "02"
    EXPECT_EQ(p.platformInfo4[0], 0x4C424745u); // "LBGE"
    EXPECT_EQ(p.platformInfo4Tail, 0x3536);     // "56"
    // The fields a, b and c hold M, B and R. In the EEPROM's pattern each B is its M plus 0x2020,
    // for example 0x1020 and 0x3040, and R counts up from 1, so a record stored in the wrong place
    // or with its fields exchanged shows up at its index.
    const uint16_t m[9] = {0x1020, 0x1121, 0x1222, 0x1323, 0x1424, 0x1525, 0x1626, 0x1727, 0x1828};
    for (int k = 0; k < 9; k++) {
        EXPECT_EQ(p.history[k].a, m[k]) << k;
        EXPECT_EQ(p.history[k].b, m[k] + 0x2020) << k;
        EXPECT_EQ(p.history[k].c, k + 1) << k;
    }
    // In the DbPool section the product id starts at cell 2 and the serial number at cell 5. There
    // is no 16-bit tail here: the last two characters, 56, sit in the upper half of a whole cell
    // with zeros below, so the value differs from the record's 0x3536.
    EXPECT_EQ(readDbAreaCell(33, 2), 0x43503237u);
    EXPECT_EQ(readDbAreaCell(33, 5), 0x4C424745u);
    EXPECT_EQ(readDbAreaCell(33, 7), 0x30303034u); // "0004"
    EXPECT_EQ(readDbAreaCell(33, 8), 0x35360000u);
    // The other slots' records are left alone.
    EXPECT_EQ(getSystemImage()->hpa.psu[0].platformInfo2[0], 0u);
    EXPECT_EQ(getSystemImage()->hpa.psu[0].history[0].a, 0);
}

class CplAltAddressTest : public CplShelfTest {
protected:
    CplAltAddressTest() : CplShelfTest("i2c 1 0x3F cplpsu name=CPL_0 type=cp2\n") {}
};

// Detection has to remember which address answered, because the later voltage command names only
// the slot. The PEC is left out of the comparison: it covers the address byte, 0x7E here instead
// of 0x80, so it is not the 0x15 seen at 0x40. The empty list for 0x40 shows that the usual
// address is not written as well.
TEST_F(CplAltAddressTest, SlotZeroAnsweringOnlyAt0x3FKeepsTheAlternateAddress)
{
    setPsuCount(1);
    setHpsCode(1);
    EXPECT_EQ(CPL_DetectAll(), 1);
    EXPECT_EQ(getPsuType(0), 1u);
    uint64_t m = mark();
    EXPECT_EQ(CPL_SetVout(0, 0, 40000), 0);
    auto w = writes(0x3F, m);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].substr(0, 8), "21 80 3E");
    EXPECT_TRUE(writes(0x40, m).empty());
}

TEST_F(CplShelfTest, LockFailuresReleaseTheMutex)
{
    // After -1 from CPL_Lock the mutex is already free, so the caller must not unlock. If it
    // stayed held, the next user of the shelf would wait for ever.
    simFindDevice(SIM_BUS_I2C1, 0x23)->nackNext.store(1);
    EXPECT_EQ(CPL_Lock(1), -1);
    EXPECT_EQ(pthread_mutex_trylock(SemCplLock), 0);
    pthread_mutex_unlock(SemCplLock);
    EXPECT_EQ(CPL_Lock(1), 0);
    uint8_t select = 0;
    simModelOf(simFindDevice(SIM_BUS_I2C1, 0x23))->peek(1, &select, 1);
    // 0x05 is the slot number 1 in the low bits together with the select bit 0x04. CPL_Unlock also
    // reports a failing expander with -1, yet the mutex is gone by then, so its caller has nothing
    // left to release or repeat.
    EXPECT_EQ(select & 0x07, 0x05);
    simFindDevice(SIM_BUS_I2C1, 0x23)->nackNext.store(1);
    EXPECT_EQ(CPL_Unlock(1), -1);
    EXPECT_EQ(pthread_mutex_trylock(SemCplLock), 0) << "released although the expander failed";
    pthread_mutex_unlock(SemCplLock);
}

TEST_F(CplShelfTest, StatusReadersScaleIntoTheRecord)
{
    setHpsCode(3);
    // The readers skip a slot that is not marked present, and the type decides the PEC rule, so
    // both have to be set before a status read can succeed. The two readers fill the same record
    // fields in the same units: input voltage in mV, 220 V becoming 220000, and output voltage in
    // mV.
    for (uint8_t j = 0; j < 3; j++)
        setPsuPresent(j, 1);
    setPsuType(0, 1);
    setPsuType(1, 2);
    CPL_SetVout(0, 0, 48000);
    CPL_SetVout(1, 0, 50000);
    poke(0x40, SIM_CPL_VIN, 145);
    EXPECT_GT(CPL2_ReadFullStatus(0), 0);
    EXPECT_EQ(getPsuReadingWord1(0), 220000u) << "(145 + 75) V";
    EXPECT_EQ(getPsuVoutMeasured(0), 48000);
    EXPECT_EQ(getPsuReadingByte(0), 35u);
    EXPECT_EQ(getPsuReadingWord(0, 0), 40u);
    EXPECT_EQ(getPsuReadingWord(0, 1), 6000u);
    EXPECT_EQ(getPsuReading24(0), 0x2710u);
    EXPECT_GT(CPL3_ReadFullStatus(1), 0);
    EXPECT_EQ(getPsuVoutMeasured(1), 50000) << "0x6400 / 512 V";
    EXPECT_EQ(getPsuReadingByte(1), 35u);
    EXPECT_EQ(getPsuReadingWord1(1), 230000u);

    // A slot that is not present is not read.
    setPsuPresent(2, 0);
    setPsuType(2, 1);
    EXPECT_EQ(CPL2_ReadFullStatus(2), 0);
    // Status 2 is also what a confirmed fault gives, so a slot that is skipped does not count as
    // working.
    EXPECT_EQ(getPsuStatus(2), 2u);
}

TEST_F(CplShelfTest, AlarmBitsCountOnlyWhenReadTwiceAndOverCurrentOnlyWhileThePowerIsSteady)
{
    setHpsCode(3);
    setPsuPresent(1, 1);
    setPsuType(1, 1);
    // The board has the other family at 0x41. The simulated module is switched to the type just
    // put on record, otherwise its answers would fail the PEC rule and no alarm byte would reach
    // the test.
    poke(0x41, SIM_CPL_TYPE, 1);
    poke(0x41, SIM_CPL_ALARM1, 0x08);
    CPL_SetVout(1, 0, 48000);
    EXPECT_GT(CPL2_ReadFullStatus(1), 0);
    EXPECT_EQ(getPsuStatus(1), 0u) << "one read only arms the test";
    EXPECT_EQ(eventLog().find("Over Current"), std::string::npos);
    EXPECT_GT(CPL2_ReadFullStatus(1), 0);
    EXPECT_EQ(getPsuStatus(1), 2u);
    EXPECT_EQ(getPsuStatusByte(1, 2), 0x08);
    EXPECT_EQ(lines(eventLog(), "EVENT: Alm PSU_2 Over Current [Vin 230V, Vout 48.00V, Iout 0.00A] [alarm1 0x8] <--- In"),
              1u);
    EXPECT_EQ(lines(book(), "Alm PSU_2 Over Current"), 1u);

    // While the power changes over-current is no fault and nothing is logged.
    LogicaTx_SetTxStatus(1);
    EXPECT_GT(CPL2_ReadFullStatus(1), 0);
    EXPECT_EQ(getPsuStatus(1), 0u);
    // The fault goes away while the power is still changing, and this read writes no line: the
    // count stays at the single In from before. The Out is put off, not lost. It comes once the
    // transmitter status is 0 again and two reads in a row agree.
    poke(0x41, SIM_CPL_ALARM1, 0x00);
    CPL2_ReadFullStatus(1);
    EXPECT_EQ(lines(eventLog(), "Over Current"), 1u);
    LogicaTx_SetTxStatus(0);
    CPL2_ReadFullStatus(1); // differs from the last remembered: arms
    CPL2_ReadFullStatus(1);
    EXPECT_EQ(lines(eventLog(), "EVENT: Alm PSU_2 Over Current [Vin 230V, Vout 48.00V, Iout 0.00A] ---> Out"), 1u);

    // Over-temperature always counts and raises alarm 147.
    poke(0x41, SIM_CPL_ALARM1, 0x20);
    CPL2_ReadFullStatus(1);
    EXPECT_EQ(getAlarmInput(ALARM_PSU_OVER_TEMPERATURE), 0);
    CPL2_ReadFullStatus(1);
    EXPECT_EQ(getAlarmInput(ALARM_PSU_OVER_TEMPERATURE), 1);
    EXPECT_EQ(getPsuStatus(1), 2u);
    EXPECT_EQ(lines(eventLog(), "Alm PSU_2 OverTemperature Shutdown <--- In"), 1u);
}

TEST_F(CplShelfTest, Cp3Alarm3BitsTwoAndFourNeitherCountNorLog)
{
    setHpsCode(3);
    setPsuPresent(1, 1);
    setPsuType(1, 2);
    // 0x06 is the two ignored bits together. Reading twice matters: after a single read the
    // silence could just as well come from the rule that an alarm must be seen twice. The raw byte
    // is still stored, so only the counting and the event line leave these bits out. The same two
    // reads with 0x40 do raise a fault.
    poke(0x41, SIM_CPL_ALARM3, 0x06);
    CPL3_ReadFullStatus(1);
    CPL3_ReadFullStatus(1);
    EXPECT_EQ(getPsuStatus(1), 0u);
    EXPECT_EQ(getPsuStatusByte(1, 4), 0x06);
    EXPECT_EQ(lines(eventLog(), "Alm PSU_2"), 0u);
    poke(0x41, SIM_CPL_ALARM3, 0x40);
    CPL3_ReadFullStatus(1);
    CPL3_ReadFullStatus(1);
    EXPECT_EQ(getPsuStatus(1), 2u);
    EXPECT_EQ(lines(eventLog(), "Alm PSU_2 Fuse Fail <--- In"), 1u);
}

TEST_F(CplShelfTest, EventTableGoldenRows)
{
    // The arguments are the slot (0 prints as PSU_1), the bit to test, the index of the status
    // byte, its value and the remembered state. A line is written only when the tested bit differs
    // from the state, so the repeated call adds nothing.
    uint8_t state = 0;
    CPL_PsuAlarmEvent(0, 0x10, 0, 0x10, &state);
    CPL_PsuAlarmEvent(0, 0x10, 0, 0x10, &state); // no edge
    CPL_PsuAlarmEvent(0, 0x10, 0, 0x00, &state);
    EXPECT_EQ(lines(eventLog(), "EVENT: Alm PSU_1 Shutdown Occurred [status_1 0x10] <--- In\n"), 1u);
    EXPECT_EQ(lines(eventLog(), "EVENT: Alm PSU_1 Shutdown Occurred ---> Out\n"), 1u);
    uint8_t a2 = 0;
    CPL_PsuAlarmEvent(2, 0x40, 3, 0xC0, &a2);
    // The value was 0xC0, but only the tested bit enters the state. Bit 0x80 is left for its own
    // call, which would otherwise see no edge.
    EXPECT_EQ(a2, 0x40);
    EXPECT_EQ(lines(eventLog(), "EVENT: Alm PSU_3 No Primary <--- In\n"), 1u);
    uint8_t a3 = 0;
    CPL_PsuAlarmEvent(1, 0x02, 4, 0x02, &a3);
    EXPECT_EQ(a3, 0x02) << "the state follows every bit";
    CPL_PsuAlarmEvent(1, 0x80, 4, 0xFF, &a3);
    // 0xFF has bit 0x80 set and would look like an interlock alarm. It is taken as a read without
    // data, so the state stays as it was and the real 0x80 that follows still counts as an edge.
    EXPECT_EQ(a3, 0x02) << "0xFF is no data";
    CPL_PsuAlarmEvent(1, 0x80, 4, 0x80, &a3);
    EXPECT_EQ(lines(eventLog(), "EVENT: Alm PSU_2 Interlock Open <--- In\n"), 1u);
    EXPECT_EQ(lines(eventLog(), "Alm PSU_2"), 1u) << "bit 0x02 of alarm3 has no line";
}

// CLEAR_FAULTS writes (one per shelf pass) to an address, or to any slot.
size_t clearFaults(const std::vector<SimLogRecord>& log, int addr = -1)
{
    size_t n = 0;
    // A CLEAR_FAULTS is exactly two bytes, the command 0x03 and its PEC. An address of -1 adds up
    // the three slots, which gives the number of passes, as a pass serves one slot.
    for (const SimLogRecord& r : log)
        if (r.op == SIM_OP_WRITE && r.addr >= 0x40 && r.addr <= 0x42 && (addr < 0 || r.addr == addr) &&
            r.dataLen == 2 && r.data[0] == 0x03)
            n++;
    return n;
}

class CplPassTest : public CplShelfTest {
protected:
    void SetUp() override
    {
        CplShelfTest::SetUp();
        setHpsCode(3);
        setPsuCount(3);
        // Slot 1 gets type 2 and the others type 1, matching the modules on the board, so passes
        // work without a detection first. Presence is left to each test.
        for (uint8_t j = 0; j < 3; j++)
            setPsuType(j, j == 1 ? 2 : 1);
    }
    // The VASK loop's cadence: a call every 80 ms.
    static void runFor(double seconds)
    {
        // The clock moves before the call, so each CPL_Task sees a later time than the one before.
        // A run of 0.08 s is exactly one call, which the tests use to stop right after the step
        // that changed something.
        for (double t = 0; t < seconds; t += 0.08) {
            setAdvance(0.08);
            CPL_Task();
        }
    }
};

TEST_F(CplPassTest, OneSupplyAvailableIsPolledEverySecond)
{
    setPsuPresent(0, 1);
    for (uint16_t a : {0x41, 0x42})
        simFindDevice(SIM_BUS_I2C1, a)->absent.store(1);
    // The interval depends on how many supplies are available, so the count has to settle before
    // the log is marked. The 80 ms steps do not divide a second evenly and the window may open at
    // any point of an interval, hence a range of passes and not an exact ten.
    runFor(3.0);
    EXPECT_EQ(getPsuAvailableCount(), 1);
    uint64_t m = mark();
    runFor(10.0);
    size_t passes = clearFaults(busLog(SIM_BUS_I2C1, m));
    EXPECT_GE(passes, 8u);
    EXPECT_LE(passes, 10u);
}

TEST_F(CplPassTest, MoreSuppliesAvailableArePolledEveryTwoSeconds)
{
    for (uint8_t j = 0; j < 3; j++)
        setPsuPresent(j, 1);
    runFor(3.0);
    EXPECT_EQ(getPsuAvailableCount(), 3);
    uint64_t m = mark();
    runFor(10.0);
    // The writes of all three addresses are added up and still give only about one every 2 s. The
    // slots take turns, so a single supply is visited about every 6 s, and that sets how soon its
    // loss can be noticed.
    size_t passes = clearFaults(busLog(SIM_BUS_I2C1, m));
    EXPECT_GE(passes, 4u);
    EXPECT_LE(passes, 5u);
}

TEST_F(CplPassTest, ASlotIsUnavailableOnItsThirdFailedPassOrItsFirstBeforeItAnswered)
{
    for (uint8_t j = 0; j < 3; j++)
        setPsuPresent(j, 1);
    simFindDevice(SIM_BUS_I2C1, 0x42)->absent.store(1);
    uint64_t m = mark();
    // One call at a time, to stop at the very first attempt on slot 2 and show that this one
    // failure is enough. The bound of 200 calls, 16 s of virtual time, ends the loop if the slot
    // is not tried at all.
    for (int i = 0; i < 200 && clearFaults(busLog(SIM_BUS_I2C1, m), 0x42) == 0; i++)
        runFor(0.08);
    EXPECT_EQ(getPsuShelfStatus(2), 1) << "never answered: flagged at once";
    EXPECT_EQ(getPsuEnabled(2), 0);
    EXPECT_EQ(getAlarmInput(ALARM_PSU_3_PRESENCE), 1);
    EXPECT_EQ(getPsuStatus(2), 3u);
    EXPECT_EQ(getAlarmInput(ALARM_PSU_1_PRESENCE), 0);

    // Gives slot 0 time to answer before it is taken away. Without an earlier answer its first
    // failure would flag it, and the count of three attempts checked below would be one.
    runFor(8.0);
    simFindDevice(SIM_BUS_I2C1, 0x40)->absent.store(1);
    m = mark();
    for (int i = 0; i < 600 && getPsuShelfStatus(0) == 0; i++)
        runFor(0.08);
    EXPECT_EQ(clearFaults(busLog(SIM_BUS_I2C1, m), 0x40), 3u);
    EXPECT_EQ(getAlarmInput(ALARM_PSU_1_PRESENCE), 1);
    EXPECT_EQ(getPsuEnabled(0), 0);
    EXPECT_EQ(pthread_mutex_trylock(SemCplLock), 0) << "the shelf lock is free";
    pthread_mutex_unlock(SemCplLock);
}

// Two supplies taken away: the detection that follows the change of the
// available count finds their slots empty. Given back, they answer the
// shelf pass again: detected once more, they come back into service and
// their alarms go out.
TEST_F(CplPassTest, SuppliesGivenBackComeBackIntoService)
{
    CPL_Init();
    runFor(3.0);
    ASSERT_EQ(getPsuAvailableCount(), 3);
    for (uint16_t a : {0x41, 0x42})
        simFindDevice(SIM_BUS_I2C1, a)->absent.store(1);
    // The available count falls during the shelf passes, while presence is cleared by the
    // detection that follows. Waiting for the count alone would stop between the two. The limit is
    // 500 calls, 40 s of virtual time.
    for (int i = 0; i < 500 && (getPsuAvailableCount() != 1 || isPsuPresent(1) || isPsuPresent(2)); i++)
        runFor(0.08);
    runFor(10.0); // the detection that follows the last change, and more passes
    ASSERT_EQ(getPsuAvailableCount(), 1);
    EXPECT_EQ(isPsuPresent(1), 0) << "the detection after the change finds the slot empty";
    EXPECT_EQ(getAlarmInput(ALARM_PSU_2_PRESENCE), 1);
    EXPECT_EQ(getAlarmInput(ALARM_PSU_3_PRESENCE), 1);

    for (uint16_t a : {0x41, 0x42})
        simFindDevice(SIM_BUS_I2C1, a)->absent.store(0);
    // Nothing is called by hand to bring the supplies back: CPL_Task alone has to notice them,
    // detect them again and restore presence, enable and alarms.
    for (int i = 0; i < 500 && getPsuAvailableCount() != 3; i++)
        runFor(0.08);
    EXPECT_EQ(getPsuAvailableCount(), 3);
    for (uint8_t j = 0; j < 3; j++) {
        EXPECT_EQ(isPsuPresent(j), 1) << "slot " << int(j);
        EXPECT_EQ(getPsuEnabled(j), 1) << "slot " << int(j);
    }
    EXPECT_EQ(getAlarmInput(ALARM_PSU_2_PRESENCE), 0);
    EXPECT_EQ(getAlarmInput(ALARM_PSU_3_PRESENCE), 0);
}

} // namespace

namespace {

uint16_t voutRegister(uint16_t addr)
{
    // The set voltage as the module holds it, low byte first, in the scale of its family. It is
    // read from the model and not over the bus, so it shows what the module accepted and not what
    // the driver believes it sent.
    uint8_t raw[2] = {};
    simModelOf(simFindDevice(SIM_BUS_I2C1, addr))->peek(SIM_CPL_VOUT_LO, raw, 2);
    return static_cast<uint16_t>(raw[0] | raw[1] << 8);
}

uint8_t modelByte(uint16_t addr, int reg)
{
    uint8_t v = 0;
    simModelOf(simFindDevice(SIM_BUS_I2C1, addr))->peek(static_cast<uint32_t>(reg), &v, 1);
    return v;
}

TEST_F(CplShelfTest, ManufacturerModeCommandsAndTheStatusReadAlone)
{
    setPsuType(0, 1);
    uint64_t m = mark();
    // Switching the mode on and off are two separate commands, D6 and D7, with no data byte, so
    // each write is the command and its PEC alone.
    EXPECT_EQ(CPL_SetMfrMode(0, 1), 0);
    EXPECT_EQ(modelByte(0x40, SIM_CPL_MFR_MODE), 0xD6);
    EXPECT_EQ(CPL_SetMfrMode(0, 0), 0);
    EXPECT_EQ(modelByte(0x40, SIM_CPL_MFR_MODE), 0xD7);
    EXPECT_EQ(writes(0x40, m), (std::vector<std::string>{"D6 9A", "D7 9D"}));
    EXPECT_EQ(modelByte(0x40, SIM_CPL_BAD_PEC), 0);

    poke(0x40, SIM_CPL_ALARM1, 0x20);
    uint8_t b[CPL_MFR_STATUS_BYTES] = {};
    // As with CPL_Read, 2 means success. The block count arrives as the first byte of the buffer,
    // which moves the status bytes up by one or more places: alarm 1 is at index 4.
    EXPECT_EQ(CPL_ReadMfrStatus(0, b), 2);
    EXPECT_EQ(b[0], 9) << "the block count of a CP2xxx";
    EXPECT_EQ(b[4], 0x20) << "alarm 1";
    simFindDevice(SIM_BUS_I2C1, 0x40)->nackNext.store(1);
    EXPECT_LT(CPL_ReadMfrStatus(0, b), 0);
}

TEST_F(CplShelfTest, TheMinimumVoltageStoredAsThePowerUpValueSurvivesAPowerCycle)
{
    setPsuType(0, 1);
    setPsuVoutMin(0, 20000);
    uint64_t m = mark();
    EXPECT_EQ(CPL_StoreMinVout(0), 0);
    // First the minimum is set, 20 V times 400 = 8000 = 0x1F40, then 0x17 stores the value now in
    // force for command 0x21. The order matters, because the store takes whatever is set at that
    // moment. The later 50 V changes only the working value, and the power cycle brings 0x1F40
    // back.
    EXPECT_EQ(writes(0x40, m), (std::vector<std::string>{"21 40 1F 1F", "17 21 D0"}));
    EXPECT_EQ(CPL_SetVout(0, 0, 50000), 0);
    EXPECT_EQ(voutRegister(0x40), 0x4E20);
    simModelsPowerOn();
    EXPECT_EQ(voutRegister(0x40), 0x1F40) << "8000: 20000 mV at 400 per volt";
    EXPECT_EQ(voutRegister(0x42), 0) << "a module that stored nothing";

    simFindDevice(SIM_BUS_I2C1, 0x42)->nackNext.store(1);
    m = mark();
    // When the set is refused the store must not follow: it would make the voltage that happens to
    // be in force the power-up value. SIM_CPL_USER_SET still at 0 confirms it from the module's
    // side.
    EXPECT_LT(CPL_StoreMinVout(2), 0);
    for (const std::string& w : writes(0x42, m))
        EXPECT_NE(w.substr(0, 2), "17") << "no STORE_USER_CODE after a failed set";
    EXPECT_EQ(modelByte(0x42, SIM_CPL_USER_SET), 0);
}

TEST_F(CplShelfTest, TestRoutinePrintsTheModuleAndSetsFortyVolts)
{
    struct Case {
        uint8_t slot;
        uint16_t addr;
        const char* vout;   // the VOUT_COMMAND write
        const char* info;   // a line of the platform information
    };
    // 40 V is 16000 = 0x3E80 at 400 per volt and 20480 = 0x5000 at 512 per volt. The shelf has no
    // EEPROM here, so for slot 0 only the start of the coefficient line is looked for.
    const Case cases[] = {
        {0, 0x40, "21 80 3E 15", "VoltageRead: M 0x"},
        {1, 0x41, "21 00 50 82", "PID: CP3500AC54TEZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.slot));
        uint64_t m = mark();
        testing::internal::CaptureStdout();
        EXPECT_EQ(CPL_TestModule(c.slot), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("\nFW Rev:Detected GE CP2700/CP3500 System [uC Rev. 1.2] [DSP Rev. 3.4] [I2C Rev. 5.6]\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(c.info), std::string::npos) << out;
        EXPECT_NE(out.find("Setting Vout to 40.000 Volt\n"), std::string::npos);
        auto w = writes(c.addr, m);
        ASSERT_FALSE(w.empty());
        // The voltage has to be the last thing written, as it is the state in which the routine
        // leaves the module.
        EXPECT_EQ(w.back(), c.vout);
    }
    // No type was set in this test, so the routine has found the family itself.
    EXPECT_EQ(getPsuType(1), 2u);

    simFindDevice(SIM_BUS_I2C1, 0x42)->nackNext.store(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CPL_TestModule(2), -1) << "a module that does not answer";
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Setting Vout"), std::string::npos);
}

struct CompactBoard {
    const char* profile;
    const char* line;
};

// The test framework finds this by the namespace of its argument, so it has to stay beside the
// struct. Failures then show the expected line and not the raw bytes of two pointers.
void PrintTo(const CompactBoard& b, std::ostream* os)
{
    *os << b.line;
}

class CplCompactTest : public CplShelfTest, public ::testing::WithParamInterface<CompactBoard> {
protected:
    // GetParam can be used this early because the framework sets the parameter before it
    // constructs the fixture.
    CplCompactTest() : CplShelfTest(GetParam().profile) {}
};

TEST_P(CplCompactTest, DetectionVariantNamesTheFamilyOfTheSingleSupply)
{
    setPsuCount(1);
    setHpsCode(1);
    EXPECT_EQ(CPL_DetectCompactMode(), 1);
    EXPECT_EQ(count(book(), std::string("INFO: ") + GetParam().line + "\n"), 1u) << book();
}

const CompactBoard kCompactBoards[] = {
    {"i2c 1 0x40 cplpsu name=CPL_0 type=cp2\n", "Detected HPA Compact Mode with GE CP2xxx System"},
    {"i2c 1 0x40 cplpsu name=CPL_0 type=cp3\n", "Detected HPA Compact Mode with GE CP3xxx System"},
};
// The names follow the position in kCompactBoards, so reordering the table would swap them, and a
// third entry would need a name of its own, since duplicate test names are refused.
INSTANTIATE_TEST_SUITE_P(Families, CplCompactTest, ::testing::ValuesIn(kCompactBoards),
                         [](const auto& info) { return info.index == 0 ? "cp2" : "cp3"; });

class CplNoShelfTest : public CplShelfTest {
protected:
    CplNoShelfTest() : CplShelfTest("i2c 1 0x23 cat9534 name=EXP_0x23\n") {}
};

TEST_F(CplNoShelfTest, DetectionVariantWithoutAModuleLogsNoFamily)
{
    setPsuCount(1);
    setHpsCode(1);
    EXPECT_EQ(CPL_DetectCompactMode(), 0);
    // The text is matched without a family, so a line naming either one would fail the test.
    EXPECT_EQ(count(book(), "Detected HPA Compact Mode"), 0u);
}

} // namespace
