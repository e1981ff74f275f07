// Amplifier detection on each amplifier board profile, the power-class and
// reflected-filter tables, and the reflected filter threshold.
#include "ids/alarmIds.h"
#include "power/hpaDetect.h"

#include "Config/keys/alarmsKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/powerKeys.h"
#include "hw/ampBoard.h"
#include "hw/eepromDevices.h"
#include "power/ampFamily.h"
#include "power/spsModule.h"
#include "platform/clock.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <fstream>
#include <vector>
#include <sstream>

namespace {

// One row is a board profile and what detectHpaSystem must make of it. The model code also selects
// the hpaModelOf and ampBoardOf rows, and the family code the ampFamilyOf row, so a wrong code
// here fails several checks.
struct DetectBoard {
    const char* profile;
    uint32_t model;
    uint32_t family;
    uint32_t hpsCode; // 0: not set by the detection
    const char* line; // book line of the detection
};

// GoogleTest finds this through the argument's namespace, so it must stay beside DetectBoard.
// Failures then name the profile instead of dumping the row's bytes.
void PrintTo(const DetectBoard& b, std::ostream* os)
{
    *os << b.profile;
}

// Models 3 and 4 share family 1 and differ in their hps code, 3 against 1. A null line means that
// no line is looked for in the book, and an hps code of 0 skips that check.
const DetectBoard kDetectBoards[] = {
    {"hpa-osk", 0, 0, 0, nullptr},
    {"hpa-if2", 1, 0, 0, "Detected HPA IF Rev. 2 [0dBm/30dBm]"},
    {"hpa-if3", 2, 0, 0, "Detected HPA IF Rev. 3"},
    {"hpa-compact-ltc", 3, 1, 3, "Detected HPA Zivizor Ivid Edadozid System"},
    {"hpa-compact-sps", 4, 1, 1, "Detected GE SPS module"},
    {"hpa-wideband", 5, 2, 0, "Detected HPA IF Rev. 6 (Generic WideBand IF)"},
};

class HpaDetectBoards : public SandboxTest, public ::testing::WithParamInterface<DetectBoard> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() can already
    // choose the profile that the base class is given.
    HpaDetectBoards() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK, profileText(GetParam().profile)) {}
};

TEST_P(HpaDetectBoards, SetsModelFamilyAndHpsCode)
{
    const DetectBoard& b = GetParam();
    // No row expects 99 or 9, so a detection that left either code unwritten would fail even on
    // the board whose model and family are both 0.
    setHpaModelCode(99);
    setAmpFamily(9);
    detectHpaSystem();
    EXPECT_EQ(getHpaModelCode(), b.model);
    EXPECT_EQ(getAmpFamily(), b.family);
    // The rows of the detected model and family are the ones in force, not
    // those of the codes held before.
    EXPECT_EQ(&hpaModel(), &hpaModelOf(b.model));
    EXPECT_EQ(&ampFamily(), &ampFamilyOf(b.family));
    // The address check above shows that the current row is the looked-up one; this shows that the
    // row looked up carries the code itself, so a table out of order is caught too.
    EXPECT_EQ(ampFamily().code, b.family);
    EXPECT_EQ(&ampBoard(), &ampBoardOf(b.model));
    EXPECT_EQ(ampBoard().model, b.model);
    if (b.hpsCode != 0) {
        EXPECT_EQ(getHpsCode(), b.hpsCode);
    }
    EXPECT_EQ(getPsuInterface(0), b.model == 4 ? 1u : 0u);
    std::string log = book();
    if (b.line != nullptr) {
        EXPECT_NE(log.find(b.line), std::string::npos) << log;
    }
    // The board with the serial module logs this line besides its own, so model 4 needs two lines
    // in the book. For model 3 it is the same line as in its row.
    if (b.model == 3 || b.model == 4) {
        EXPECT_NE(log.find("Detected HPA Zivizor Ivid Edadozid System"), std::string::npos);
    }
    // This row has no line of its own, so the check is that none of the interface revisions was
    // reported instead.
    if (b.model == 0) {
        EXPECT_EQ(log.find("Detected HPA IF"), std::string::npos);
    }
    // The converter is probed once on every board; where it is not fitted
    // the probe's failed read is logged like any other.
    EXPECT_EQ(count(log, "ERR: LTC2451: Error on read!\n"), b.model == 3 ? 0u : 1u) << log;
}

// A fresh unit has no fan count of its own: the fitted amplifier gives its
// model's, so the tachometer variants of the fan control (models 0 and 3)
// watch three fans; a count already set stays.
TEST_P(HpaDetectBoards, AFreshUnitWatchesTheFansOfItsModel)
{
    const DetectBoard& b = GetParam();
    // Zero stands for a count not yet set. Detection has to run before init, because ampFamily()
    // gives the row of the family just detected.
    setNumFan(0);
    detectHpaSystem();
    ampFamily().init();
    EXPECT_EQ(getNumFan(), b.model == 0 || b.model == 3 ? 3u : 0u);
    // Neither 0 nor the model's 3, so a second init that overwrote a count already set would show
    // on every board.
    setNumFan(2);
    ampFamily().init();
    EXPECT_EQ(getNumFan(), 2u);
}

// Both parameterised tests run once for each of the six rows, giving twelve tests. They are
// numbered by row, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Profiles, HpaDetectBoards, ::testing::ValuesIn(kDetectBoards));

// The LTC2451 wins over the serial module when both answer.
class HpaDetectBoth : public SandboxTest {
protected:
    // The serial module's profile gets one more device line, so the converter at 0x14 and the
    // module answer in the same sandbox.
    HpaDetectBoth()
        : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK,
                      profileText("hpa-compact-sps") + "i2c 1 0x14 ltc2451 name=LTC2451\n")
    {
    }
};

TEST_F(HpaDetectBoth, Ltc2451AndSerialModuleGiveModel3)
{
    detectHpaSystem();
    EXPECT_EQ(getHpaModelCode(), 3u);
    EXPECT_EQ(getAmpFamily(), 1u);
    // Only the model follows the converter. The supply interface stays that of the serial module,
    // and the hps code is 1 where the hpa-compact-ltc board gives 3.
    EXPECT_EQ(getPsuInterface(0), 1u);
    EXPECT_EQ(getHpsCode(), 1u); // no expander at 0x23
}

TEST(HpaPowerClass, NominalPowerTable)
{
    // Different powers can share a class, as 100 and 150 do. A power without a class gives -1: 600
    // does not fall back to the class of 540.
    const std::pair<int32_t, int32_t> cases[] = {
        {50, 6},  {100, 17}, {150, 17}, {300, 1}, {330, 9},  {410, 0},  {430, 8},
        {460, 2}, {480, 5},  {510, 3},  {520, 4}, {530, 7},  {540, 13}, {600, -1}, {0, -1},
    };
    for (auto [nominal, code] : cases)
        EXPECT_EQ(hpaPowerClassOf(nominal), code) << nominal;
}

class HpaRflFilter : public SandboxTest {
protected:
    HpaRflFilter() : SandboxTest(SANDBOX_LOGS) {}
};

TEST_F(HpaRflFilter, StartAndWidthByPowerClass)
{
    struct Case {
        uint32_t code;
        int16_t start;
        int16_t filter;
    };
    const Case cases[] = {
        {0, 350, 180},  {1, 240, 180},  {2, 400, 180},  {3, 450, 180},  {4, 460, 180},  {5, 420, 150},
        {8, 370, 180},  {9, 270, 180},  {13, 480, 180}, {14, 480, 180}, {15, 380, 180}, {16, 290, 180},
        {18, 540, 180}, {19, 550, 180}, {22, 590, 180}, {24, 0, 180},
    };
    for (const Case& c : cases) {
        // The cases share one stored start and width, and most widths are 180. Resetting both to
        // -1, which no case expects, keeps a value left by the previous case from passing for a
        // fresh one.
        setHpaRflPwrFilterStart(-1);
        setHpaRflPwrFilter(-1);
        setHpaPowerClass(c.code);
        initHpaRflPwrFilter();
        EXPECT_EQ(getHpaRflPwrFilterStart(), c.start) << c.code;
        EXPECT_EQ(getHpaRflPwrFilter(), c.filter) << c.code;
    }
    // Class 17 keeps its start; an unlisted class changes nothing.
    setHpaRflPwrFilterStart(123);
    // 7 differs from the 180 expected below, which shows that class 17 still writes the width
    // while it leaves the start at 123.
    setHpaRflPwrFilter(7);
    setHpaPowerClass(17);
    initHpaRflPwrFilter();
    EXPECT_EQ(getHpaRflPwrFilterStart(), 123);
    EXPECT_EQ(getHpaRflPwrFilter(), 180);
    // Class 17 has just set the width to 180, so it goes back to 7 before the unlisted class is
    // tried. The start still holds 123.
    setHpaRflPwrFilter(7);
    setHpaPowerClass(6);
    initHpaRflPwrFilter();
    EXPECT_EQ(getHpaRflPwrFilterStart(), 123);
    EXPECT_EQ(getHpaRflPwrFilter(), 7);
}

TEST_F(HpaRflFilter, ThresholdBranches)
{
    // With width 180, start 350 and reference 200 the branches give different results: power 351
    // gives 171, while 350 gives 210 in family 0 and 100 in family 1. A wrong branch therefore
    // cannot match by chance.
    setHpaRflPwrFilter(180);
    setHpaRflPwrFilterStart(350);
    setK1MinPowerRef(200);
    setAmpFamily(0);
    EXPECT_EQ(calcRflPwrFilterThreshold(17, 100), 100 - 180); // class 17: always power - F
    EXPECT_EQ(calcRflPwrFilterThreshold(24, 100), 100 - 180); // class 24 likewise
    EXPECT_EQ(calcRflPwrFilterThreshold(0, 351), 351 - 180);  // above the start
    EXPECT_EQ(calcRflPwrFilterThreshold(0, 350), 200 + 10);   // at the start, families 0 and 2
    setAmpFamily(1);
    EXPECT_EQ(calcRflPwrFilterThreshold(0, 350), 350 - 250); // family 1
    EXPECT_EQ(loadRfEepromStub(), 0);
}

} // namespace

namespace {

// Reads n bytes, most significant first: 00 00 01 31 gives 305. The buffer holds four bytes, so n
// must not exceed 4. A failed read is reported as a test failure, but the function still returns a
// value.
uint32_t eepromBe(uint32_t offset, uint32_t n)
{
    uint8_t b[4] = {};
    EXPECT_EQ(M24LC512_ReadBytes(b, offset, n, 0x52), 0);
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = v << 8 | b[i];
    return v;
}

class HpaInitIf2 : public SandboxTest {
protected:
    HpaInitIf2() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK, profileText("hpa-if2")) {}
};

TEST_F(HpaInitIf2, IdentityLimitsAndForwardTableFromTheEeprom)
{
    detectHpaSystem();
    // Keeps what initHpa prints out of the test output. The capture must be ended before another
    // starts, since GoogleTest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    initHpa();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(getHpaDetected(), 1);
    std::string log = book();
    EXPECT_NE(log.find("HPA: Id 20"), std::string::npos) << log;
    EXPECT_EQ(getHpaPowerClass(), 1u); // NominalPower 300
    // The stored size is ten times the number of entries, and the division drops the remainder:
    // 305 means 30 entries.
    uint32_t n = eepromBe(0x98, 4) / 10;
    ASSERT_EQ(hpaFwdTableSize(), n);
    // Without an entry the loop below would check nothing and the test would still pass.
    ASSERT_GT(n, 0u);
    uint32_t addr = eepromBe(0x9C, 3);
    double vdet0 = eepromBe(0x74, 2);
    EXPECT_EQ(getVdet0Fwd(), vdet0);
    // Entries lie 20 bytes apart and begin with a two-byte share of vdet0 in ten-thousandths: with
    // vdet0 at 2000, a stored 5000 gives 1000. The expected value is computed from the EEPROM
    // bytes, so it follows the profile's data.
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(hpaVdetFwd(i), static_cast<float>(vdet0 * (eepromBe(addr + 20 * i, 2) / 10000.0))) << i;
    EXPECT_NE(log.find("Vdet_Px_Ch45_Fwd[0] = "), std::string::npos);
    // n is the first index past the end, where the accessor answers 0 instead of reading on.
    EXPECT_EQ(hpaVdetFwd(n), 0.0f); // outside the table
}

TEST_F(HpaInitIf2, TableBeyondTheEepromIsEmptyWithOneLine)
{
    // K1TableSize 305 (30 entries) at 0xFFF0: the entries would run past 64 KiB.
    const uint8_t size[4] = {0, 0, 0x01, 0x31};
    // Thirty entries of 20 bytes need 600 bytes, and only 16 are left between 0xFFF0 and the end
    // at 0x10000.
    const uint8_t addr[3] = {0x00, 0xFF, 0xF0};
    ASSERT_EQ(M24LC512_WriteBytes(size, 0x98, 4, 0x52), 0);
    ASSERT_EQ(M24LC512_WriteBytes(addr, 0x9C, 3, 0x52), 0);
    detectHpaSystem();
    testing::internal::CaptureStdout();
    initHpa();
    testing::internal::GetCapturedStdout();
    // The size field keeps the value read from the EEPROM; only the usable table size drops to 0.
    // Readers of the table must go by hpaFwdTableSize.
    EXPECT_EQ(getK1TableSizeFwd(), 305u);
    EXPECT_EQ(hpaFwdTableSize(), 0u);
    // The reference table is judged separately, so a forward table that does not fit leaves it
    // usable.
    EXPECT_GT(hpaRefTableSize(), 0u);
    EXPECT_NE(book().find("HPA: forward table (30 entries at 0xFFF0) does not fit in the RF EEPROM"), std::string::npos)
        << book();
}

class HpaInitBlank : public SandboxTest {
protected:
    HpaInitBlank() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The tests of this fixture call the init functions without detectHpaSystem, so the
        // detection state is reset here, after the base class has set up the sandbox.
        hpaDetectResetForTest();
    }
};

TEST_F(HpaInitBlank, NoIdentityGivesNotDetectedAndNoTables)
{
    initHpa();
    EXPECT_EQ(getHpaDetected(), 0);
    EXPECT_NE(book().find("HPA: Not detected!"), std::string::npos);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(getHwCodeByte(i), 255);
    // This is -1 as an unsigned number, the answer hpaPowerClassOf gives for a power without a
    // class.
    EXPECT_EQ(getHpaPowerClass(), 0xFFFFFFFFu);
    EXPECT_EQ(hpaFwdTableSize(), 0u);
    EXPECT_EQ(hpaRefTableSize(), 0u);
    EXPECT_EQ(hpaTempTableSize(), 0u);
}

} // namespace

namespace {

// A compact amplifier's board with its plant's EEPROM option.
std::string compactProfile(const char* eeprom, const char* profile = "hpa-compact-sps")
{
    // The replacement has the same length and does not contain the text searched for, so searching
    // again from the start ends once every module is changed.
    std::string text = profileText(profile);
    // CP3xxx modules on the PMBus shelf.
    for (size_t at = text.find("type=cp2"); at != std::string::npos; at = text.find("type=cp2"))
        text.replace(at, 8, "type=cp3");
    // The option goes in front of the first "model=" with a space after it. With a null option, or
    // a profile without that key, the text stays as it is.
    size_t at = text.find("model=");
    if (at != std::string::npos && eeprom)
        text.insert(at, std::string("eeprom=") + eeprom + " ");
    return text;
}

class HpaCompact : public SandboxTest {
protected:
    // A null option keeps the plant's own EEPROM contents. Derived fixtures change only the option
    // or the profile.
    explicit HpaCompact(const char* eeprom = nullptr, const char* profile = "hpa-compact-sps")
        : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK, compactProfile(eeprom, profile))
    {
    }
    // Byte 0 is the lowest: bytes 4, 3, 2, 1 give 0x01020304. This is the reverse of the order
    // eepromBe uses.
    static uint32_t codeWord()
    {
        uint32_t w = 0;
        for (uint32_t i = 0; i < 4; ++i)
            w |= uint32_t(getHwCodeByte(i)) << (8 * i);
        return w;
    }
};

TEST_F(HpaCompact, LayoutBFieldsAndTheSerialModuleSearch)
{
    detectHpaSystem();
    ASSERT_EQ(getHpsCode(), 1u);
    initHpaCompact();
    // The plant's layout B: identity 170500005, code word 0x01020304,
    // driver level 63, shelf words 2, 1 and 2, one supply, K2 500 x 42;
    // the serial module's search then sets the code of its amplifier model
    // and shelf word 1.
    EXPECT_EQ(getHpaYear(), 2017u);
    // The identity is split after its first two digits: 17 gives the year 2017, and the remaining
    // 0500005 is the serial number 500005.
    EXPECT_EQ(getHpaSerial(), 500005u);
    EXPECT_EQ(codeWord(), kHpaCodeCompactHps1);
    EXPECT_EQ(getHpaIdByte1(), 14);
    EXPECT_EQ(getHpaIdByte6(), 6);
    EXPECT_EQ(getHpaMinFreq(), 87000000u);
    EXPECT_EQ(getHpaMaxFreq(), 108000000u);
    // The band its limits are held within.
    EXPECT_EQ(getHpaBandMinFreq(), 87000000u);
    EXPECT_EQ(getHpaBandMaxFreq(), 108000000u);
    EXPECT_EQ(getHpaStartFreq(), 87000000u);
    EXPECT_EQ(getShelfParam1(), 1u);
    EXPECT_EQ(getShelfParam2(), 1u);
    EXPECT_EQ(getShelfParam3(), 3u);
    EXPECT_EQ(getShelfParam4(), 2u);
    EXPECT_EQ(getPsuCount(), 1u);
    // K2 adds 500 x 42 = 21000 to the start frequency, giving 87021000. This value is separate
    // from the upper limit of 108 MHz.
    EXPECT_EQ(getHpaMaxFreqDig(), 87000000u + 500u * 42u);
    EXPECT_EQ(getRfEepromBlank(), 0);
    EXPECT_EQ(getHpsShelfSelect(), 0u);
    // The serial module found by its search sets the power limits last.
    EXPECT_NE(book().find("GE_EP16xx: SN EP16SN000042"), std::string::npos) << book();
    // Layout B alone gives 630 and 530, as the CP3xxx test below shows. 615 and 480 therefore
    // prove that the module's limits were written after the layout's.
    EXPECT_EQ(getHpaDriverLevel(), 615);
    EXPECT_EQ(getHpaMinPower(), 480);
    // With the amplifier's own data, its maximum is the unit's.
    EXPECT_EQ(getTxMaxNomPower(), 615);
    EXPECT_EQ(isPsuPresent(0), 1) << "detection sets the fitted module present";
    // The available count and the presence alarm are read after this update, while the presence
    // flag above is already set by the detection.
    SPS_UpdateAvailability();
    EXPECT_EQ(getPsuAvailableCount(), 1);
    EXPECT_EQ(getAlarmInput(ALARM_PSU_1_PRESENCE), 0);
}

// A compact unit on a PMBus shelf of CP3xxx modules: the shelf sets no power
// limits of its own, so layout B's stand.
class HpaCompactCp3 : public HpaCompact {
protected:
    HpaCompactCp3() : HpaCompact(nullptr, "hpa-compact-ltc") {}
};

TEST_F(HpaCompactCp3, TheDriverLevelOfLayoutBIsScaledToTenthsOfADbm)
{
    detectHpaSystem();
    ASSERT_EQ(getHpsCode(), 3u);
    initHpaCompact();
    // The plant's driver level 63 (dBm) beside a minimum of 530.
    EXPECT_EQ(getHpaDriverLevel(), 630);
    EXPECT_EQ(getHpaMinPower(), 530);
    EXPECT_EQ(getTxMaxNomPower(), 630);
    // Both ends of the range are allowed: 530 and 630 pass, and one step beyond either, 529 or
    // 631, is refused.
    EXPECT_EQ(isValidTxMaxNomPower(600), 1);
    EXPECT_EQ(isValidTxMaxNomPower(630), 1);
    EXPECT_EQ(isValidTxMaxNomPower(530), 1);
    EXPECT_EQ(isValidTxMaxNomPower(631), 0);
    EXPECT_EQ(isValidTxMaxNomPower(529), 0);
}

class HpaCompactBlank : public HpaCompact {
protected:
    // compactProfile turns this into "eeprom=blank" on the serial module's board, so detection
    // runs as usual and only the EEPROM contents differ.
    HpaCompactBlank() : HpaCompact("blank") {}
};

TEST_F(HpaCompactBlank, FactoryValuesReplaceABlankEeprom)
{
    detectHpaSystem();
    initHpaCompact();
    EXPECT_EQ(getRfEepromBlank(), 1);
    EXPECT_EQ(codeWord(), kHpaCodeCompactHps1);
    EXPECT_EQ(getRefPowerCalOffset(), -100);
    EXPECT_EQ(getPsuCount(), 1u);
    EXPECT_EQ(getHpaYear(), 2017u);
    EXPECT_EQ(getHpaSerial(), 5000001u);
    EXPECT_EQ(getHpaCriticalTempLow(), 70u);
    EXPECT_EQ(getHpaCriticalTempHigh(), 80u);
    EXPECT_EQ(getHpaMaxFreq(), 108000000u);
    EXPECT_EQ(getHpaBandMinFreq(), 87000000u);
    EXPECT_EQ(getHpaBandMaxFreq(), 108000000u);
}

class HpaWideband : public SandboxTest {
protected:
    HpaWideband() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK, profileText("hpa-wideband")) {}
};

TEST_F(HpaWideband, FixedValuesAndTheRangeLine)
{
    detectHpaSystem();
    initHpaWideband();
    EXPECT_EQ(getHpaDetected(), 1);
    // Class 24 is the one whose reflected filter starts at 0 and whose threshold is the power less
    // the filter width, as the filter tests above expect.
    EXPECT_EQ(getHpaPowerClass(), 24u);
    // The minimum is below zero, so the power limits have to be kept and compared as signed
    // values.
    EXPECT_EQ(getHpaMinPower(), -100);
    EXPECT_EQ(getHpaDriverLevel(), 700);
    EXPECT_EQ(getHpaMinFreq(), 87000000u);
    EXPECT_EQ(getHpaMaxFreq(), 108000000u);
    EXPECT_EQ(getHpaBandMinFreq(), 87000000u);
    EXPECT_EQ(getHpaBandMaxFreq(), 108000000u);
    EXPECT_NE(book().find("HPA_WB: Type "), std::string::npos);
    EXPECT_NE(book().find("UHF: HpaMinFreq() 87.000000 Mhz, HpaMaxFreq() 108.000000 Mhz"), std::string::npos)
        << book();
}

TEST_F(HpaInitBlank, NoAmplifierTakesTheBandsDefaultRangeWithSixDigitFractions)
{
    struct Row {
        uint8_t band;
        const char* line;
        uint32_t lo, hi;
    } rows[] = {
        {0, "UHF: HpaMinFreq() 470.000000 Mhz, HpaMaxFreq() 862.000000 Mhz", 470000000, 862000000},
        {1, "VHF: HpaMinFreq() 87.500000 Mhz, HpaMaxFreq() 108.000000 Mhz", 87500000, 108000000},
    };
    for (const Row& r : rows) {
        // The band must be set before initHpaFreqRange, which picks the default range from it. The
        // book keeps both rows' lines, and their UHF and VHF prefixes stop the first from
        // satisfying the second.
        setRfBand(r.band);
        initHpaFreqRange();
        EXPECT_EQ(getHpaMinFreq(), r.lo);
        EXPECT_EQ(getHpaMaxFreq(), r.hi);
        // No amplifier's band: the limits may span both RF bands.
        EXPECT_EQ(getHpaBandMinFreq(), 87500000u);
        EXPECT_EQ(getHpaBandMaxFreq(), 862000000u);
        EXPECT_EQ(getHpaMinFreqAn(), r.lo);
        EXPECT_EQ(getHpaDriverLevel(), 675);
        EXPECT_EQ(getHpaMinPower(), 0);
        EXPECT_NE(book().find(r.line), std::string::npos) << book();
    }
}

TEST_F(HpaInitIf2, BackupMirrorsAValidEepromAndRestoresACorruptOne)
{
    // The image states its own length at offset 6, and the dump is compared over exactly that many
    // bytes.
    uint32_t length = eepromBe(0x06, 2);
    ASSERT_GT(length, 3u);
    std::vector<uint8_t> image(length);
    ASSERT_EQ(M24LC512_ReadBytes(image.data(), 0, length, 0x52), 0);

    // The checksum is valid on this first call, so it makes the dump that the second call restores
    // from. Without it there would be nothing to write back.
    backupRfEeprom();
    EXPECT_NE(book().find("Creating the RF EEPROM dump file"), std::string::npos);
    EXPECT_EQ(readSandboxFile(kRfEepromDumpPath), std::string(image.begin(), image.end()));

    // A flipped byte fails the checksum: the dump is written back.
    uint8_t bad = static_cast<uint8_t>(image[0x40] ^ 0x5A);
    // Only the EEPROM is changed, and the dump keeps the good bytes. An XOR with a value other
    // than zero always alters the byte.
    ASSERT_EQ(M24LC512_WriteBytes(&bad, 0x40, 1, 0x52), 0);
    backupRfEeprom();
    EXPECT_NE(book().find("RF EEPROM checksum invalid - CRC Read: "), std::string::npos);
    EXPECT_NE(book().find("RF EEPROM restored"), std::string::npos);
    std::vector<uint8_t> after(length);
    ASSERT_EQ(M24LC512_ReadBytes(after.data(), 0, length, 0x52), 0);
    // The whole image is compared, so a restore that mended the flipped byte but disturbed another
    // would fail.
    EXPECT_EQ(after, image);
}

TEST_F(HpaInitIf2, ResetPulsesTheFlagAndWaitsHalfASecond)
{
    struct timespec before, after;
    clockGetTime(CLOCK_MONOTONIC, &before);
    resetHpaAndWait();
    clockGetTime(CLOCK_MONOTONIC, &after);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.4 s is 1000 - 500 =
    // 500 ms. The times come from clockGetTime because the fixture runs on the sandbox's virtual
    // clock.
    int64_t ms = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    EXPECT_GE(ms, 500);
    EXPECT_EQ(getHpaResetActive(), 0);
}

} // namespace
