// The tunable band-pass filter settings: the derived words, the band tables
// and the hardware writes of each setting.
#include "hw/tunBpfKeyHooks.h"

#include "Config/changeGroups.h"
#include "Config/configCycle.h"
#include "Config/keyTable.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/systemKeys.h"
#include "Config/keys/tunBpfKeys.h"
#include "Config/keys/unitKeys.h"
#include "hw/tunableBpf.h"

namespace {

// Indexed by coarse code. Codes 6 and 7 fit the three-bit expander field but have no entry here,
// so each user checks the index against 6 first.
const uint32_t kCoarseCapacitance[6] = {150000, 270000, 390000, 560000, 680000, 820000};

bool hwReady()
{
    return getHwReady() == 1;
}

// The result of cfgStore is not looked at, so setting an unchanged value still publishes it, and
// the setters go on to the hardware as well.
void storeAndPublish(const CfgKeyDesc* row, uint32_t v)
{
    cfgStore(row, 0, v);
    cfgPublish(row, 0);
}

} // namespace

uint32_t getTunBpfCurrentBand()
{
    uint32_t mhz = getOutputRFfrequency() / 1000000u;
    // This test must come before the unsigned subtraction: 87 - 88 would wrap to a huge number and
    // be clamped to band 19 instead of 0. At the top, 107 MHz gives 19 and 108 MHz gives 20, which
    // is clamped to 19.
    if (mhz < 89)
        return 0;
    return mhz - 88 > 19 ? 19 : mhz - 88;
}

uint32_t tunBpfCoarseCapacitance(uint32_t code)
{
    return code < 6 ? kCoarseCapacitance[code] : 0;
}

void setTunBpfCoarseA(uint32_t code)
{
    storeAndPublish(KEYROW(TunBpfCoarseA), code);
    // Only the low byte selects the entry: code 2 writes 390000. Codes 6 and 7 skip the
    // capacitance word but still reach the expander below.
    if ((code & 255u) < 6)
        setTunBpfCapWord1(kCoarseCapacitance[code & 255u]);
    if (hwReady())
        setBpfExpanderFieldA(static_cast<uint8_t>(code));
    markConfigChanged(CONFIG_GROUP_FACTORY);
}

void setTunBpfCoarseB(uint32_t code)
{
    storeAndPublish(KEYROW(TunBpfCoarseB), code);
    if ((code & 255u) < 6)
        setTunBpfCapWord2(kCoarseCapacitance[code & 255u]);
    if (hwReady())
        setBpfExpanderFieldB(static_cast<uint8_t>(code));
    markConfigChanged(CONFIG_GROUP_FACTORY);
}

uint8_t getTunBpfCoarseA()
{
    return static_cast<uint8_t>(cfgGetElement(KEYROW(TunBpfCoarseA), 0));
}

uint8_t getTunBpfCoarseB()
{
    return static_cast<uint8_t>(cfgGetElement(KEYROW(TunBpfCoarseB), 0));
}

void setTunBpfFineA(uint32_t v)
{
    storeAndPublish(KEYROW(TunBpfFineA), v);
    // The value is read back as 16 bits, so the hardware, the derived word and the band's record
    // all work from the same stored number.
    uint16_t fine = getTunBpfFineA();
    // Despite its name, applyTunBpfCoarse takes a fine value and sends it with select 0. The
    // coarse codes travel through the expander fields instead.
    if (hwReady())
        applyTunBpfCoarse(fine);
    // A fine value of 100 gives 355 * 100 + 12500 = 48000.
    setTunBpfDerived1(355u * fine + 12500u);
    // selectTunBpfBand reads this record back when the band is chosen again, so the output
    // frequency must already be the one the value was tuned for.
    setTunBpfCpPreFine(getTunBpfCurrentBand(), fine);
}

void setTunBpfFineB(uint32_t v)
{
    storeAndPublish(KEYROW(TunBpfFineB), v);
    uint16_t fine = getTunBpfFineB();
    if (hwReady())
        applyTunBpfFine(fine);
    setTunBpfDerived2(355u * fine + 12500u);
    setTunBpfCpPostFine(getTunBpfCurrentBand(), fine);
}

uint16_t getTunBpfFineA()
{
    return static_cast<uint16_t>(cfgGetElement(KEYROW(TunBpfFineA), 0));
}

uint16_t getTunBpfFineB()
{
    return static_cast<uint16_t>(cfgGetElement(KEYROW(TunBpfFineB), 0));
}

void setTunBpfVeryFine(uint32_t v)
{
    storeAndPublish(KEYROW(TunBpfVeryFine), v);
    uint8_t veryFine = getTunBpfVeryFine();
    if (hwReady())
        setDtcValue(veryFine);
    // The largest value, 31, gives 50 * 31 + 850 = 2400.
    setTunBpfDerived3(50u * veryFine + 850u);
    setTunBpfCsVeryFine(getTunBpfCurrentBand(), veryFine);
    markConfigChanged(CONFIG_GROUP_FACTORY);
}

uint8_t getTunBpfVeryFine()
{
    return static_cast<uint8_t>(cfgGetElement(KEYROW(TunBpfVeryFine), 0));
}

void ignoreSettingByte(uint32_t) {}

uint8_t getTunBpfByte5()
{
    return static_cast<uint8_t>(cfgGetElement(KEYROW(TunBpfByte5), 0));
}

int isValidTunBpfCoarse(uint32_t v)
{
    // One test serves both coarse codes: the limits of row A also stand for code B.
    return cfgIsValidRow(KEYROW(TunBpfCoarseA), v);
}

int isValidTunBpfFine(uint32_t v)
{
    return cfgIsValidRow(KEYROW(TunBpfFineA), v);
}

int isValidTunBpfVeryFine(uint32_t v)
{
    return cfgIsValidRow(KEYROW(TunBpfVeryFine), v);
}

int isValidTunBpfByte5(uint32_t v)
{
    return cfgIsValidRow(KEYROW(TunBpfByte5), v);
}

int detectTunableBpfOption()
{
    int r = detectTunableBpf();
    // The one presence word that the retune, the PLL-mode choice and the
    // filter expander's start-up read.
    if (r == 1)
        setTunableBpfPresent(1);
    // A result of 0 leaves the presence word as it was; this call never clears it.
    return r;
}
