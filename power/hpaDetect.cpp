// Amplifier detection: which amplifier system is fitted (model and family
// codes, HPS code), its power class and reflected-power filter, and the
// calibration tables the measures and loops read by index.
#include "power/hpaDetect.h"

#include "power/hpaKeyHooks.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/rfKeys.h"
#include "power/rfKeyHooks.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "hw/adt7470.h"
#include "hw/eepromDevices.h"
#include "hw/fpgaMaintenance.h"
#include "hw/ioExpanders.h"
#include "hw/smallDevices.h"
#include "hw/spiConverters.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "platform/paths.h"
#include "power/ampFamily.h"
#include "power/cplShelf.h"
#include "power/powerSettings.h"
#include "power/spsModule.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// I2C addresses on the amplifier side: the EEPROM behind rfRead, the bridge of the serial supply
// module, and the expander that detectHpsCode and detectHpaIfRevision probe.
constexpr uint8_t kRfEeprom = 0x52;
constexpr uint8_t kSpsBridge = 0x2C;
constexpr uint8_t kIfExpander = 0x23;

// The callbacks arrive through the register functions and may stay null, so each use tests them
// first. Each calibration table has the length of its detector table. The detector tables count
// from 0, but tempTable counts from 1 and its element 0 holds no point.
struct State {
    const HpaI2cClientServices* clients = nullptr;
    int (*copyFile)(const char* src, const char* dst) = nullptr;
    std::vector<float> vdetFwd, vdetRef, vdetFwdCal, vdetRefCal, tempTable;
};

State& st()
{
    // Built on the first call, so a callback can be registered at any point of the start-up
    // without depending on the order in which static objects are constructed.
    static State s;
    return s;
}

// A row matches only its exact nominal value; hpaPowerClassOf neither rounds nor interpolates
// between rows.
struct PowerClassRow {
    int32_t nominal;
    int32_t code;
};
// Nominal power (tenths of dBm) to HPA power class.
constexpr PowerClassRow kPowerClass[] = {
    {50, 6},   {100, 17}, {150, 17}, {300, 1}, {330, 9}, {410, 0}, {430, 8},
    {460, 2},  {480, 5},  {510, 3},  {520, 4}, {530, 7}, {540, 13},
};

// One row per power class. A class with no row, such as 7, leaves both stored filter values as
// they were.
struct RflFilterRow {
    uint32_t code;
    int16_t start; // kKeepStart: the start is left as it is
    int16_t filter;
};
// A marker outside any real start value. 0 could not serve, because class 24 has a genuine start
// of 0.
constexpr int16_t kKeepStart = INT16_MIN;
// Reflected-power filter start and width (tenths of dB) by power class.
constexpr RflFilterRow kRflFilter[] = {
    {0, 350, 180},  {1, 240, 180},  {2, 400, 180},  {3, 450, 180},         {4, 460, 180},  {5, 420, 150},
    {8, 370, 180},  {9, 270, 180},  {13, 480, 180}, {14, 480, 180},        {15, 380, 180}, {16, 290, 180},
    {17, kKeepStart, 180},          {18, 540, 180}, {19, 550, 180},        {22, 590, 180}, {24, 0, 180},
};

// Settles the supply interface of slot 0, which detectHpaSystem and initHpaCompactPsu read later.
// The I2C client at the bridge address is removed before the probe and put back only when the
// module answers.
void detectSpsModule()
{
    const HpaI2cClientServices* c = st().clients;
    if (c != nullptr && c->removeClient != nullptr)
        c->removeClient(kSpsBridge);
    clockSleepSeconds(1);
    if (SPS_DetectI2c() >= 1) {
        logInfo("Detected GE SPS module");
        if (c != nullptr && c->insertClient != nullptr)
            c->insertClient(kSpsBridge, "max3107");
        setPsuInterface(0, 1);
    } else {
        setPsuInterface(0, 0);
    }
}

// A detector table of n 16-bit words at stride bytes from addr; empty, with
// one ERR line, when it does not fit in the EEPROM's 64 KiB.
bool tableFits(const char* name, uint32_t addr, uint32_t n, uint32_t stride)
{
    // Tested before the sum below, where n - 1 would wrap to 0xFFFFFFFF. An empty table counts as
    // fitting and gives no error line.
    if (n == 0)
        return true;
    // The last entry needs just its own 2 bytes, not a full stride: 40 entries at 0x100 with
    // stride 20 end at 256 + 780 + 2 = 1038. The 64-bit sum cannot wrap, whatever address and
    // count the EEPROM holds.
    uint64_t end = uint64_t(addr) + uint64_t(stride) * (n - 1) + 2;
    if (end <= 0x10000)
        return true;
    logErr("HPA: %s table (%u entries at 0x%X) does not fit in the RF EEPROM", name, n, addr);
    return false;
}

// Fills one detector table and a zeroed calibration table of the same length. The size word spans
// tenths of a dB while the entries lie 10 apart, so 405 gives 40 entries and the remainder is
// dropped. Both tables stay empty when the range does not fit.
void buildDetectorTable(const char* name, std::vector<float>& t, std::vector<float>& cal, uint32_t addr,
                        uint32_t k1Size, uint16_t vdet0)
{
    uint32_t n = k1Size / 10;
    t.clear();
    cal.clear();
    if (!tableFits(name, addr, n, 20))
        return;
    t.resize(n);
    cal.assign(n, 0.0f);
    // Each word is a ratio in 1/10000 of the reference reading: with vdet0 = 2000 a word of 5000
    // gives 1000.0. A failed read gives 0.0 for that entry, and the loop goes on.
    for (uint32_t i = 0; i < n; ++i)
        t[i] = static_cast<float>(vdet0 * (rfRead(addr + 20 * i, 2) / 10000.0));
}

// The identity at 0x1E and the type at 0x29: both at least 1 when an
// amplifier answered.
void detectHpaIdentity()
{
    // Read as signed so that one test rejects both bad cases: a failed read gives 0, and an erased
    // EEPROM of all ones gives -1.
    int32_t id = static_cast<int32_t>(rfRead(0x1E, 4));
    int32_t type = static_cast<int32_t>(rfRead(0x29, 4));
    if (id >= 1 && type >= 1) {
        logInfo("HPA: Id 20%d", id);
        logInfo("HPA: Type %d", type);
        // The most significant byte goes to index 0: an id of 0x01020304 is stored as 1, 2, 3, 4.
        for (uint32_t i = 0; i < 4; ++i)
            setHpaCodeByte(static_cast<uint8_t>(uint32_t(id) >> (24 - 8 * i)), i);
        setHpaDetected(1);
        return;
    }
    logInfo("HPA: Not detected!");
    for (uint32_t i = 0; i < 4; ++i)
        setHpaCodeByte(255, i);
    // As an unsigned value this is 0xFFFFFFFF, which matches no row of the filter table, so
    // initHpaRflPwrFilter then changes nothing.
    setHpaPowerClass(static_cast<uint32_t>(-1));
    setHpaDetected(0);
    setRfOutputEvent(1);
}

// Derives power class, power limits and frequency range from the identity part of the EEPROM. It
// must run before initHpaFreqRange, which publishes the "Dig" range set here, and before
// initHpaTables, which depends on the power class.
void initHpaInfos()
{
    uint32_t type = rfRead(0x29, 4);
    // One part number keeps its nominal frequency and nominal power in the "An" fields and takes
    // its power limits from the "An" minimum; other types use the "Dig" fields for these.
    bool alt = type == kHpaAnPartNumber;
    setHpaTypeWord(type);
    setHpaIdByte1(static_cast<uint8_t>(rfRead(0x22, 1)));
    setHpaIdByte2(static_cast<uint8_t>(rfRead(0x23, 1)));
    setHpaIdByte3(static_cast<uint8_t>(rfRead(0x24, 1)));
    setHpaIdByte4(static_cast<uint8_t>(rfRead(0x25, 1)));
    setHpaIdByte5(static_cast<uint8_t>(rfRead(0x26, 1)));
    setHpaIdByte6(static_cast<uint8_t>(rfRead(0x27, 1)));
    setHpaIdByte7(static_cast<uint8_t>(rfRead(0x28, 1)));
    int32_t minDig = static_cast<int32_t>(rfRead(0x8C, 4));
    int32_t minAn = static_cast<int32_t>(rfRead(0x90, 4));
    uint32_t k1Size = rfRead(0x98, 4);
    uint32_t k2MinDig = rfRead(0xAA, 4);
    uint32_t k2MinAn = rfRead(0xAE, 4);
    uint32_t step = rfRead(0xB2, 4);
    uint32_t k2Size = rfRead(0xB6, 4);
    uint32_t freqNominal = rfRead(alt ? 0x68 : 0x64, 4);
    setHpaNomFreqFlag(freqNominal == 98000 || freqNominal == 650000 ? 1 : 0);
    int16_t nominal = static_cast<int16_t>(rfRead(alt ? 0x6E : 0x6C, 2));
    int32_t code = hpaPowerClassOf(nominal);
    // A nominal power missing from the table gives -1, and the stored power class then stays as it
    // was.
    if (code >= 0)
        setHpaPowerClass(static_cast<uint32_t>(code));
    // Powers are tenths of a dBm, and the K1 table size doubles as the power span. With minDig =
    // 400 and k1Size = 200 the default is 450, the minimum 420 and the maximum 600.
    setHpaDefPowerDig(minDig + 50);
    setHpaDefPowerAn(minAn + 50);
    setHpaMinPowerDig(minDig + 20);
    setHpaMinPowerAn(minAn + 20);
    setHpaMaxPowerDig(static_cast<int32_t>(k1Size) + minDig);
    setHpaMaxPowerAn(static_cast<int32_t>(k1Size) + minAn);
    // The EEPROM gives kHz and the settings hold Hz. A minimum of 87500 with 41 steps of 500 gives
    // 87,500,000 to 108,000,000 Hz.
    setHpaMinFreqDig(1000 * k2MinDig);
    setHpaMinFreqAn(1000 * k2MinAn);
    setHpaMaxFreqDig(1000 * (k2MinDig + step * k2Size));
    setHpaMaxFreqAn(1000 * (k2MinAn + step * k2Size));
    // The limits keep 20 tenths (2 dB) from both ends of the table: a minimum of 400 and a span of
    // 200 give 420 to 580.
    setHpaPowerLimitLow(static_cast<uint32_t>(alt ? minAn + 20 : minDig + 20));
    setHpaPowerLimitHigh(static_cast<uint32_t>((alt ? static_cast<int32_t>(k1Size) + minAn
                                                    : static_cast<int32_t>(k1Size) + minDig) -
                                               20));
    setShelfParam4(2);
    logDebug("HPA: AmpliPowerMinValueDig : %d, AmpliPowerMinValueAn : %d, K1TableSize : %u, "
             "FrequencyNominalValue : %u, Nominal Power : %d",
             minDig, minAn, k1Size, freqNominal, nominal);
}

// Loads the calibration data of a detected, enabled amplifier. The tables are emptied first, so
// one that does not fit reads as 0.0 through the accessors instead of keeping values from an
// earlier run.
void initHpaTables()
{
    State& s = st();
    s.vdetFwd.clear();
    s.vdetRef.clear();
    s.vdetFwdCal.clear();
    s.vdetRefCal.clear();
    s.tempTable.clear();
    const HpaModel& model = hpaModel();
    // The start routine of the fitted model sets its expander and DAC outputs. The Rev. 2 routine
    // looks at the power class, which initHpaInfos must have stored by now.
    model.driveStartValues();
    setDacOutput(kHpaDac0Start, 0);

    uint32_t t = rfRead(0x7C, 1);
    setHpaCriticalTemp(t);
    setHpaCriticalTempLow(t - 5);
    setHpaCriticalTempHigh(t + 5);

    // Most values exist as a "Dig" and an "An" field side by side, and the model picks the set.
    // The forward K1 minimum, for example, comes from 0x8C or from 0x90.
    bool dig = model.eepromDigFields;
    uint16_t vdet0Fwd = static_cast<uint16_t>(rfRead(dig ? 0x74 : 0x76, 2));
    uint16_t vdet0Ref = static_cast<uint16_t>(rfRead(dig ? 0x78 : 0x7A, 2));
    uint32_t k1MinFwd = rfRead(dig ? 0x8C : 0x90, 4);
    uint32_t k1MinRef = rfRead(dig ? 0xC8 : 0xCC, 4);
    uint32_t k2MinFwd = rfRead(dig ? 0xAA : 0xAE, 4);
    uint32_t k2MinRef = rfRead(dig ? 0xE6 : 0xEA, 4);
    int16_t nominal = static_cast<int16_t>(rfRead(dig ? 0x6C : 0x6E, 2));
    uint16_t refNominal = static_cast<uint16_t>(rfRead(dig ? 0x70 : 0x72, 2));
    // The correction for class 17 comes before the value is stored and before the forward table is
    // built, so the setting and each table entry are scaled by the same reference.
    if (getHpaPowerClass() == 17)
        vdet0Fwd = static_cast<uint16_t>(vdet0Fwd + 220);
    setVdet0Fwd(vdet0Fwd);
    setVdet0Ref(vdet0Ref);
    setK1MinPowerFwd(k1MinFwd);
    setK1MinPowerRef(k1MinRef);
    setK2MinFreqFwd(k2MinFwd);
    setK2MinFreqRef(k2MinRef);
    setNominalPower(nominal);
    setRefNominalPower(refNominal);

    // The forward and reflected blocks have the same layout, the reflected one 0x3C bytes further
    // on: table address at 0x9C and 0xD8, K1 size at 0x98 and 0xD4, K2 size at 0xB6 and 0xF2.
    uint32_t fwdAddr = rfRead(0x9C, 3);
    uint32_t k1SizeFwd = rfRead(0x98, 4);
    uint32_t k2SizeFwd = rfRead(0xB6, 4);
    setK1TableSizeFwd(k1SizeFwd);
    setK2TableSizeFwd(k2SizeFwd);
    setTableWordFwd(0, rfRead(0x94, 4));
    setTableWordFwd(1, rfRead(0xB2, 4));
    rfRead(0xBA, 3); // second forward table address: not used
    buildDetectorTable("forward", s.vdetFwd, s.vdetFwdCal, fwdAddr, k1SizeFwd, vdet0Fwd);

    uint32_t refAddr = rfRead(0xD8, 3);
    uint32_t k1SizeRef = rfRead(0xD4, 4);
    uint32_t k2SizeRef = rfRead(0xF2, 4);
    setK1TableSizeRef(k1SizeRef);
    setK2TableSizeRef(k2SizeRef);
    setTableWordRef(0, rfRead(0xD0, 4));
    setTableWordRef(1, rfRead(0xEE, 4));
    rfRead(0xF6, 3); // second reflected table address: not used
    buildDetectorTable("reflected", s.vdetRef, s.vdetRefCal, refAddr, k1SizeRef, vdet0Ref);

    uint32_t tempAddr = rfRead(0x107, 3);
    uint8_t tempStart = static_cast<uint8_t>(rfRead(0x104, 1));
    uint32_t n = rfRead(0x106, 1);
    setTempTableSize(static_cast<uint8_t>(n));
    setTempTableFirst(tempStart);
    if (tableFits("temperature", tempAddr, n, 2)) {
        // One element more than the count, because the points sit in 1..n. A count of 0 leaves
        // just element 0, which hpaTempTableSize reports as 0 points.
        s.tempTable.assign(n + 1, 0.0f);
        for (uint32_t i = 1; i <= n; ++i)
            s.tempTable[i] = static_cast<float>(rfRead(tempAddr + 2 * (i - 1), 2));
    }

    logDebug("Vdet0Fwd %d, K1MinPowerFwd %d, K2MinFreqFwd %u, K1TableSize %u, K2TableSize %u, NominalPower %d, "
             "Critical Temp %u",
             vdet0Fwd, static_cast<int32_t>(k1MinFwd), k2MinFwd, k1SizeFwd, k2SizeFwd, nominal, t);
    logDebug("Vdet0Ref %d, K1MinPowerRef %d, K2MinFreqRef %u, K1TableSize %u, K2TableSize %u, RefNominalPower %d, "
             "Critical Temp %u",
             vdet0Ref, static_cast<int32_t>(k1MinRef), k2MinRef, k1SizeRef, k2SizeRef, refNominal, t);
    for (size_t i = 0; i < s.vdetFwd.size(); ++i)
        logInfo("Vdet_Px_Ch45_Fwd[%i] = %f\n", static_cast<int>(i), static_cast<double>(s.vdetFwd[i]));
    for (size_t i = 0; i < s.vdetRef.size(); ++i)
        logInfo("Vdet_Px_Ch45_Ref[%i] = %f\n", static_cast<int>(i), static_cast<double>(s.vdetRef[i]));
    for (size_t i = 1; i < s.tempTable.size(); ++i)
        logInfo("TableVTemp[%i] = %f\n", static_cast<int>(i), static_cast<double>(s.tempTable[i]));
}

// The band reaches 5 degrees to either side of the critical temperature: 75 gives 70 to 80.
void setTemperatureBand(uint32_t critical)
{
    setHpaCriticalTemp(critical);
    setHpaCriticalTempLow(critical - 5);
    setHpaCriticalTempHigh(critical + 5);
}

// Frequency range defaults with no amplifier or a disabled one; `both`
// also sets the "An" pair.
void absentFrequencyRange(bool both)
{
    // A disabled amplifier may still be detected, so the disabled flag is what chooses the
    // wording.
    logInfo("HPA: %s", getHpaDisabled() != 0 ? "disabled!" : "Not detected!");
    setRfOutputEvent(1);
    setHpaMinPower(0);
    setHpaDriverLevel(675);
    bool vhf = getRfBand() == 1;
    uint32_t lo = vhf ? 87500000u : 470000000u, hi = vhf ? 108000000u : 862000000u;
    setHpaMinFreqDig(lo);
    setHpaMaxFreqDig(hi);
    if (both) {
        setHpaMinFreqAn(lo);
        setHpaMaxFreqAn(hi);
    }
}

// The amplifier's band (and HpaMinFreq and HpaMaxFreq) from the "Dig" pair,
// logged in MHz with the
// fraction zero-padded to six digits (88,050,000 Hz is 88.050000).
void publishFrequencyRange()
{
    // The "Dig" pair has to be final here: it comes from the EEPROM, or from absentFrequencyRange
    // when no amplifier is usable.
    uint32_t lo = getHpaMinFreqDig(), hi = getHpaMaxFreqDig();
    setHpaBand(lo, hi);
    logInfo("%s: HpaMinFreq() %u.%06u Mhz, HpaMaxFreq() %u.%06u Mhz", getRfBand() == 1 ? "VHF" : "UHF",
            lo / 1000000, lo % 1000000, hi / 1000000, hi % 1000000);
}

bool hpaAbsentOrDisabled()
{
    return getHpaDetected() != 1 || getHpaDisabled() != 0;
}

// Without an amplifier, or with a disabled one, no amplifier's band bounds
// the frequency limits: the exciter's two RF bands do, from the VHF band's
// low edge to the UHF band's high edge, so that either band can be set (and
// nothing below or above them).
void bandWithoutAmplifier()
{
    if (!hpaAbsentOrDisabled())
        return;
    setHpaBandMinFreq(87500000u);
    setHpaBandMaxFreq(862000000u);
}

// The fans the fan control watches: nothing stores a count, so a fresh unit
// would watch none and never raise a fan alarm; a fitted amplifier gives the
// count of its model.
void initHpaFans()
{
    // A count that is already set is kept; the model's count only replaces 0.
    if (getNumFan() == 0)
        setNumFan(hpaModel().tachFans);
}

// A 4-byte big-endian word at a section address of layout B.
uint32_t sectionWord(uint32_t section, uint32_t offset)
{
    // The mask keeps the section inside the 64 KiB address space of the EEPROM. A failed read
    // comes back as 0, like a stored zero.
    return rfRead((section & 0xFFFF) + offset, 4);
}

void detectCompactInput()
{
    uint8_t v = 0;
    uint32_t select = 0;
    // Select 1 needs HPS code 3, an expander at 0x26 that answers, and bit 1 low. In any other
    // case, a failed read included, the select is 0.
    if (getHpsCode() == 3 && pca9655Read(&v, 1, 0x26) > 0 && (v & 0x02) == 0)
        select = 1;
    setHpsShelfSelect(select);
}

// Factory values of a compact amplifier whose EEPROM holds no sections.
void compactFactoryValues()
{
    // The HPS code separates the two compact cabinets. The classes set below, 22 and 19, have rows
    // in the filter table, so initHpaRflPwrFilter finds a start of 590 or 550 for them afterwards.
    bool hps3 = getHpsCode() == 3;
    setHpaCodeWord(hps3 ? kHpaCodeCompactHps3 : kHpaCodeCompactHps1);
    setShelfParam1(hps3 ? 8 : 2);
    setShelfParam2(1);
    setShelfParam3(3);
    setShelfParam4(2);
    setPsuCount(hps3 ? 3 : 1);
    setHpaMinPower(hps3 ? 570 : 530);
    setHpaDriverLevel(hps3 ? 685 : 630);
    setTxMaxNomPower(hps3 ? 678 : 630);
    setRefPowerCalOffset(static_cast<int16_t>(hps3 ? 0 : -100));
    setHpaPowerClass(hps3 ? 22 : 19);
    setHpaYear(2017);
    setHpaSerial(5000001);
    setHpaIdByte6(6);
    setHpaIdByte7(0);
    setHpaIdByte1(14);
    setHpaIdByte2(3);
    setHpaIdByte3(17);
    setHpaIdByte4(11);
    setHpaIdByte5(0);
    setHpaStartFreq(87000000);
    setHpaBand(87000000, 108000000);
    setTemperatureBand(75);
}

// Reads layout B, where five words from 0x14 on point to sections holding the fields. The section
// values are stored first even when the EEPROM turns out blank, since compactFactoryValues then
// replaces the ones it knows at the end.
void initHpaCompactInfos()
{
    uint32_t sec[5];
    bool blank = false;
    for (uint32_t i = 0; i < 5; ++i) {
        // One zero pointer is enough to call the EEPROM blank. rfRead also returns 0 on failure,
        // so a pointer that cannot be read has the same effect.
        sec[i] = rfRead(0x14 + 4 * i, 4) & 0xFFFF;
        blank = blank || sec[i] == 0;
    }
    setHpaIdByte6(static_cast<uint8_t>(rfRead(0x0C, 4)));
    setHpaIdByte7(static_cast<uint8_t>(rfRead(0x10, 4)));

    // Identity number as the text "20%d": characters 1 to 4 are the year,
    // 5 to 12 the serial number.
    char id[24];
    // An identity word of 17001234 becomes "2017001234": the first four characters give the year
    // 2017, and the rest, "001234", the serial number 1234.
    snprintf(id, sizeof id, "20%d", static_cast<int32_t>(sectionWord(sec[0], 0x00)));
    setHpaYear(static_cast<uint32_t>(strtoul(std::string(id).substr(0, 4).c_str(), nullptr, 10)));
    // The length test keeps substr(4) from starting past the end of a short text, which would
    // throw; an identity of 0 gives "200" and a serial number of 0.
    setHpaSerial(strlen(id) > 4 ? static_cast<uint32_t>(strtoul(std::string(id).substr(4, 8).c_str(), nullptr, 10))
                                : 0);
    setHpaIdByte1(static_cast<uint8_t>(sectionWord(sec[0], 0x04)));
    setHpaIdByte2(static_cast<uint8_t>(sectionWord(sec[0], 0x08)));
    setHpaIdByte3(static_cast<uint8_t>(sectionWord(sec[0], 0x0C)));
    setHpaIdByte4(static_cast<uint8_t>(sectionWord(sec[0], 0x10)));
    setHpaIdByte5(static_cast<uint8_t>(sectionWord(sec[0], 0x14)));
    setHpaCodeWord(sectionWord(sec[0], 0x18));
    setHpaBand(sectionWord(sec[0], 0x20), sectionWord(sec[0], 0x24));
    setHpaStartFreq(sectionWord(sec[0], 0x28));
    // Layout B keeps the upper power limit in whole dBm (63, 67); the limits
    // are tenths of a dBm, as the minimum power beside it and the factory
    // values are. A word of 100 or more is taken as tenths already.
    uint32_t driverLevel = sectionWord(sec[0], 0x2C);
    // 67 becomes 670, while 670 stays 670.
    int32_t levelTenths = static_cast<int32_t>(driverLevel < 100 ? driverLevel * 10 : driverLevel);
    for (uint32_t k = 0x30; k <= 0x48; k += 4)
        sectionWord(sec[0], k); // read, not used
    setShelfParam1(sectionWord(sec[1], 0x00));
    setShelfParam2(sectionWord(sec[2], 0x24));
    setShelfParam3(3);
    setShelfParam4(sectionWord(sec[4], 0x00));
    setPsuCount(sectionWord(sec[4], 0x14));
    uint32_t step = sectionWord(sec[3], 0x30);
    uint32_t size = sectionWord(sec[3], 0x34);
    setTableWordFwd(1, step);
    setK2TableSizeFwd(size);
    uint32_t minDig = sectionWord(sec[3], 0x28), minAn = sectionWord(sec[3], 0x2C);
    // Unlike initHpaInfos, this layout stores minimum, step and maximum as read, without a factor
    // of 1000.
    setHpaMinFreqDig(minDig);
    setHpaMinFreqAn(minAn);
    setHpaMaxFreqDig(minDig + step * size);
    setHpaMaxFreqAn(minAn + step * size);
    // Compares the raw word, before the scaling to tenths: 67 gives 570, 63 gives 530, and
    // anything else 480. A word of 40 means an upper limit of 400, so the minimum of 480 is pulled
    // down to 400.
    int32_t minPower = driverLevel == 67 ? 570 : driverLevel == 63 ? 530 : 480;
    // Never inverted bounds: Tx_Max_Nom_Power would accept no value.
    if (minPower > levelTenths)
        minPower = levelTenths;
    setHpaDriverLevel(static_cast<int16_t>(levelTenths));
    setHpaMinPower(static_cast<int16_t>(minPower));
    // initHpaCompact reads this flag later: when it is set, the nominal power from
    // compactFactoryValues stays, 678 for HPS code 3 rather than the driver level of 685.
    setRfEepromBlank(blank ? 1 : 0);
    if (blank)
        compactFactoryValues();
}

// Copies each listed file from the Xml directory into its hpa subdirectory through the registered
// callback, and asks the system to flush after each one. With no callback registered nothing is
// copied.
int installHpaXmlFiles()
{
    constexpr char kXmlDir[] = "/usr/local/www/Xml";
    for (const char* name : kHpaXmlFiles) {
        std::string src = std::string(kXmlDir) + "/" + name;
        std::string dst = std::string(kXmlDir) + "/hpa/" + name;
        if (st().copyFile != nullptr)
            st().copyFile(src.c_str(), dst.c_str());
        sync();
    }
    return 0;
}

} // namespace

// Reads a big-endian number of n bytes; n must be at most 4, the size of the buffer. The bytes
// 0x01 0x5E give 350. A failed read returns 0, which callers cannot tell from a stored zero, so
// the detection code treats 0 as absent.
uint32_t rfRead(uint32_t offset, uint32_t n)
{
    uint8_t b[4] = {0, 0, 0, 0};
    if (M24LC512_ReadBytes(b, offset, n, kRfEeprom) != 0)
        return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = v << 8 | b[i];
    return v;
}

void driveStartValuesIfRev2()
{
    // The output register is cleared before the direction register is written, so pins that become
    // outputs start low. On this expander a 1 in register 3 makes an input: 0x80 leaves bit 7 as
    // input and drives the other seven.
    ioExpWrite(0, 1, 0x24);
    ioExpWrite(0x80, 3, 0x24);
    printf("Set ConfReg = 0x%X\n", 0x80);
    readAdcDummy();
    // Only classes 17 and 1 set DAC channel 2 here, class 1 from the word stored at 0x7F. For
    // other classes the channel keeps its value.
    if (getHpaPowerClass() == 17)
        setDacOutput(0, 2);
    else if (getHpaPowerClass() == 1)
        setDacOutput(static_cast<uint16_t>(static_cast<int16_t>(rfRead(0x7F, 2))), 2);
}

void driveStartValuesIfRev3()
{
    ioExpWrite(0, 1, 0x23);
    readAdcDummy();
    setDacOutput(0xFFFF, 1);
    setDacOutput(35000, 2);
}

void driveStartValuesDefault()
{
    ioExpWrite(0, 1, 0x24);
    // With 0xE0 bits 5 to 7 are inputs and bits 0 to 4 outputs, already low from the write above.
    ioExpWrite(0xE0, 3, 0x24);
    setDacOutput(0xFFFF, 1);
    setDacOutput(0xFFFF, 2);
}

// The order matters: identity first, then the infos that give class and range, then the published
// range, then the tables, which use the class. The filter comes last because it is looked up by
// class. A detected but disabled amplifier gets its infos but no tables.
void initHpa()
{
    detectHpaIdentity();
    if (getHpaDetected() == 1) {
        initHpaInfos();
        initHpaFans();
    }
    initHpaFreqRange();
    if (getHpaDetected() == 1 && getHpaDisabled() == 0)
        initHpaTables();
    initHpaRflPwrFilter();
}

void initHpaFreqRange()
{
    if (hpaAbsentOrDisabled())
        absentFrequencyRange(true);
    publishFrequencyRange();
    // Comes after the range is published, because publishing sets the band from the "Dig" pair and
    // would otherwise overwrite the wider limits of a unit without an amplifier.
    bandWithoutAmplifier();
}

// The HPS code must be known beforehand, since it chooses the input select and the factory values.
// The filter follows the infos because compactFactoryValues may change the power class.
void initHpaCompact()
{
    initHpaFans();
    detectCompactInput();
    initHpaCompactInfos();
    setDacOutput(0xFFFF, 1);
    setDacOutput(0xFFFF, 2);
    initHpaRflPwrFilter();
    initHpaCompactPsu();
    // With the amplifier's own data, its maximum (the driver level the supply
    // set-up leaves) is the unit's until the operator lowers it; a saved
    // value loads after this. Nothing else sets it, and at 0 the
    // transmitter's nominal power would accept no value at all.
    if (getRfEepromBlank() == 0)
        setTxMaxNomPower(static_cast<uint32_t>(static_cast<int32_t>(getHpaDriverLevel())));
    installHpaXmlFiles();
}

void initHpaWideband()
{
    logInfo("HPA_WB: Id 20%d", static_cast<int32_t>(rfRead(0x1E, 4)));
    logInfo("HPA_WB: Type %d", static_cast<int32_t>(rfRead(0x29, 4)));
    // The wideband amplifier counts as detected whatever its identity words hold; they are only
    // logged. Its values are constants rather than EEPROM fields, so no detector tables are loaded
    // on this path.
    setHpaDetected(1);
    if (getHpaDetected() == 1) {
        setHpaCodeWord(kHpaCodeWideband);
        setHpaPowerClass(24);
        setHpaNomFreqFlag(1);
        setHpaStartFreq(87000000);
        setHpaMinFreqDig(87000000);
        setHpaMaxFreqDig(108000000);
        setHpaMinPower(-100);
        setHpaDriverLevel(700);
        setTxMaxNomPower(700);
        setTemperatureBand(75);
        setShelfParam4(2);
        initHpaFans();
    }
    // Still reached by a disabled amplifier. With false only the "Dig" pair is replaced, as this
    // path sets no "An" pair.
    if (hpaAbsentOrDisabled())
        absentFrequencyRange(false);
    publishFrequencyRange();
    bandWithoutAmplifier();
    if (hpaModel().widebandIf) {
        ioExpWrite(0, 1, kIfExpander);
        readAdcDummy();
        setDacOutput(0xFFFF, 1);
        setDacOutput(10000, 2);
        setDacOutput(0, 3);
    }
    initHpaRflPwrFilter();
}

void resetHpaAndWait()
{
    // The flag reaches the hardware only with the FPGA configuration, so each edge of the reset
    // needs its own send. The pulse lasts at least 100 µs, followed by half a second of waiting
    // before the fan controller is probed and configured again.
    setHpaResetActive(1);
    Fpga_SendConfigCurrent();
    clockSleepUs(100);
    setHpaResetActive(0);
    Fpga_SendConfigCurrent();
    clockSleepUs(500000);
    if (adt7470Detect() == 1)
        adt7470Configure();
}

// Keeps a dump file of the EEPROM and uses it in both directions: a valid EEPROM refreshes the
// dump, and one with a wrong checksum is rewritten from it. A type word of all ones counts as an
// erased device and ends the routine before either step.
void backupRfEeprom()
{
    if (rfRead(0x29, 4) == 0xFFFFFFFFu)
        return;
    // The image length is stored in the EEPROM itself at 0x06. A value of 0 selects 0xBFF, that is
    // 3071 bytes.
    uint32_t length = rfRead(0x06, 2);
    if (length == 0)
        length = 0xBFF;
    if (length < 3)
        return; // no room for the checksum: nothing to check or mirror
    std::vector<uint8_t> image(length, 0);
    M24LC512_ReadBytes(image.data(), 0, length, kRfEeprom);
    // The first three bytes hold the sum of all bytes after them, most significant first. The
    // length has 16 bits, so the sum stays below 65535 * 255 = 16,711,425 and fits in 24 bits.
    uint32_t stored = uint32_t(image[0]) << 16 | uint32_t(image[1]) << 8 | image[2];
    uint32_t sum = 0;
    for (uint32_t i = 3; i < length; ++i)
        sum += image[i];
    std::string path = sysPath(kRfEepromDumpPath);
    FILE* f = fopen(path.c_str(), "rb");
    if (sum == stored) {
        uint8_t head[3] = {0, 0, 0};
        bool same = false;
        if (f != nullptr) {
            // The dump counts as current when its three checksum bytes equal those of the EEPROM;
            // the remaining bytes are not compared.
            same = fread(head, 1, 3, f) == 3 && memcmp(head, image.data(), 3) == 0;
            fclose(f);
            if (same)
                return;
            logInfo("Updating the RF EEPROM dump file");
        } else {
            logInfo("Creating the RF EEPROM dump file");
        }
        // Written aside and renamed, so that a cut leaves the old dump whole.
        std::string tmp = std::string(kRfEepromDumpPath) + ".tmp";
        FILE* out = ioFopen(tmp.c_str(), "wb");
        if (out == nullptr)
            return;
        bool ok = fwrite(image.data(), 1, image.size(), out) == image.size();
        // The data must reach the disk before the rename, or a power cut could leave the final
        // name on an incomplete file. When any step fails, the temporary file is removed and the
        // old dump stays.
        ok = fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
        fclose(out);
        if (!ok || ioRename(tmp.c_str(), kRfEepromDumpPath) != 0)
            ioUnlink(tmp.c_str());
        return;
    }
    logInfo("RF EEPROM checksum invalid - CRC Read: %X - CRC Computed: %X", stored, sum);
    // Without a dump there is nothing to restore from, and the EEPROM is left as it is.
    if (f == nullptr)
        return;
    struct stat sb;
    std::vector<uint8_t> dump;
    // The EEPROM holds 64 KiB: a larger file is no dump of it.
    if (fstat(fileno(f), &sb) == 0 && sb.st_size > 0 && sb.st_size <= 0x10000) {
        dump.resize(static_cast<size_t>(sb.st_size));
        // A short read empties the buffer, so a partly read dump is never written to the EEPROM.
        if (fread(dump.data(), 1, dump.size(), f) != dump.size())
            dump.clear();
    }
    fclose(f);
    if (dump.empty())
        return;
    if (M24LC512_WriteBytes(dump.data(), 0, static_cast<uint32_t>(dump.size()), kRfEeprom) == 0)
        logInfo("RF EEPROM restored");
}

// Relies on detectSpsModule having set the interface of slot 0: 1 searches for the serial supply
// modules, anything else starts the CPL shelf.
void initHpaCompactPsu()
{
    if (getPsuInterface(0) == 1) {
        // The serial module is fitted in slot 0: present from detection on,
        // so its availability does not wait for its first answer.
        setPsuPresent(0, 1);
        SPS_Search();
    } else
        CPL_Init();
}

void registerHpaFileCopy(int (*copy)(const char* src, const char* dst))
{
    st().copyFile = copy;
}

void registerHpaI2cClientServices(const HpaI2cClientServices* services)
{
    st().clients = services;
}

uint32_t detectHpsCode()
{
    uint8_t v = 0;
    // Only whether the expander answers counts; the value read is ignored. No answer means code 1,
    // an answer code 3.
    return pca9655Read(&v, 3, kIfExpander) < 0 ? 1 : 3;
}

uint32_t detectHpaIfRevision()
{
    uint8_t v = 0;
    // The wideband board answers at the same address as Rev. 3, so it must be tested first. It
    // shows bit 7 high and bit 6 low: 0x9F matches, while 0xC0 falls through to the next test.
    if (pca9655Read(&v, 0, kIfExpander) > 0 && (v & 0xC0) == 0x80) {
        logInfo("Detected HPA IF Rev. 6 (Generic WideBand IF)");
        return 5;
    }
    if (pca9655Read(&v, 3, kIfExpander) > 0) {
        logInfo("Detected HPA IF Rev. 3");
        return 2;
    }
    // With no expander at 0x23 the nominal power decides: 10, 15 or 30 dBm in tenths means model
    // 1. A failed read gives 0 and so ends in the default model 0.
    uint32_t nominal = rfRead(0x6C, 2);
    if (nominal == 100 || nominal == 150 || nominal == 300) {
        logInfo("Detected HPA IF Rev. 2 [0dBm/30dBm]");
        return 1;
    }
    return 0;
}

void detectHpaSystem()
{
    // Must come first, since the interface of slot 0 tested below is what it sets.
    detectSpsModule();
    // The compact system answers by its serial supply module (model 4) or
    // its LTC2451 converter (model 3, which wins); its cabinet has an HPS
    // code. Any other amplifier is told by its IF board.
    bool sps = getPsuInterface(0) == 1;
    bool ltc = Hpa_DetectLtc2451() == 1;
    if (sps || ltc) {
        logInfo("Detected HPA Zivizor Ivid Edadozid System");
        // If both the module and the converter answer, the converter decides and the model is 3.
        uint32_t model = ltc ? 3 : 4;
        setHpaModelCode(model);
        setAmpFamily(hpaModelOf(model).family);
        setHpsCode(detectHpsCode());
        return;
    }
    uint32_t model = detectHpaIfRevision();
    setHpaModelCode(model);
    setAmpFamily(hpaModelOf(model).family);
}

// Returns -1 for a power that is not listed: 460 gives class 2, but 461 gives -1.
int32_t hpaPowerClassOf(int32_t nominalPower)
{
    for (const PowerClassRow& r : kPowerClass)
        if (r.nominal == nominalPower)
            return r.code;
    return -1;
}

// Needs the final power class. Class 17 has a row but keeps its start, so only the width is set
// for it.
void initHpaRflPwrFilter()
{
    uint32_t code = getHpaPowerClass();
    for (const RflFilterRow& r : kRflFilter) {
        if (r.code != code)
            continue;
        if (r.start != kKeepStart)
            setHpaRflPwrFilterStart(r.start);
        setHpaRflPwrFilter(r.filter);
        return;
    }
}

// Gives the reflected-power threshold for a power in tenths of a dBm. Above the filter start it
// lies one filter width below the power: with start 400 and width 180, a power of 450 gives 270.
// Classes 17 and 24 use this rule at any power.
int16_t calcRflPwrFilterThreshold(uint8_t code, int16_t power)
{
    int32_t f = getHpaRflPwrFilter();
    int32_t s = getHpaRflPwrFilterStart();
    int32_t r;
    if (code == 17 || code == 24 || power > s)
        r = power - f;
    else if (ampFamily().rflThresholdBelowPower)
        r = power - 250;
    else
        r = static_cast<int32_t>(getK1MinPowerRef()) + 10;
    return static_cast<int16_t>(r);
}

int loadRfEepromStub()
{
    return 0;
}

namespace {
// An index past the end reads as 0.0, so the accessors work on empty tables too, before detection
// or without an amplifier.
float at(const std::vector<float>& t, uint32_t i)
{
    return i < t.size() ? t[i] : 0.0f;
}
} // namespace

uint32_t hpaFwdTableSize() { return static_cast<uint32_t>(st().vdetFwd.size()); }
uint32_t hpaRefTableSize() { return static_cast<uint32_t>(st().vdetRef.size()); }
// Leaves out the unused element 0; valid indices for hpaTempTable are therefore 1 up to and
// including this size.
uint32_t hpaTempTableSize() { return st().tempTable.empty() ? 0 : static_cast<uint32_t>(st().tempTable.size() - 1); }
float hpaVdetFwd(uint32_t i) { return at(st().vdetFwd, i); }
float hpaVdetRef(uint32_t i) { return at(st().vdetRef, i); }
float hpaTempTable(uint32_t i) { return at(st().tempTable, i); }
float hpaVdetFwdCal(uint32_t i) { return at(st().vdetFwdCal, i); }
float hpaVdetRefCal(uint32_t i) { return at(st().vdetRefCal, i); }
// Changes entries within the existing table only. Its length is fixed when the detector table is
// built, which also resets each calibration value to 0.0.
void setHpaVdetFwdCal(uint32_t i, float v)
{
    if (i < st().vdetFwdCal.size())
        st().vdetFwdCal[i] = v;
}
void setHpaVdetRefCal(uint32_t i, float v)
{
    if (i < st().vdetRefCal.size())
        st().vdetRefCal[i] = v;
}

// Empties the tables only; the registered copy function and I2C client services remain in place.
void hpaDetectResetForTest()
{
    State& s = st();
    for (std::vector<float>* t : {&s.vdetFwd, &s.vdetRef, &s.vdetFwdCal, &s.vdetRefCal, &s.tempTable})
        t->clear();
}

// The least significant byte goes to index 0, the reverse of the order in detectHpaIdentity:
// 0x11223344 is stored as 0x44, 0x33, 0x22, 0x11.
void setHpaCodeWord(uint32_t word)
{
    for (uint32_t i = 0; i < 4; ++i)
        setHpaCodeByte(static_cast<uint8_t>(word >> (8 * i)), i);
}
