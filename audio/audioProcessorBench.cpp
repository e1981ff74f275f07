// Bench operations on the audio processor's windows: a readable dump of a
// frame, a raw poke of one frame word and the clear of the processor's
// enable bit.
#include "audio/audioProcessorBench.h"

#include "hw/fpgaWindows.h"

#include <cstdio>

namespace {

// Looks at bit 0 alone, so callers can pass a shifted word without masking it.
const char* onOff(uint32_t bit)
{
    return bit & 1u ? "ON " : "OFF ";
}

uint32_t bits(uint32_t word, int at, int count)
{
    // count must stay below 32, as a shift by the full word width is undefined; the widest field
    // read here is 16 bits.
    return (word >> at) & ((1u << count) - 1u);
}

} // namespace

void AP_DumpFrame(ApFrame frame)
{
    static const char* const kStages[] = {"CMPR ", "SMOO ", "GREF ", "EQUA "};
    uint32_t c = frame.word3, w1 = frame.word1, w2 = frame.word2;
    uint32_t type = bits(c, 1, 3);
    // The field positions mirror apControlWord. Bits 13 to 20 are not printed. The type field has
    // three bits but the table four names, so types 4 to 7 print "?" and fall to the default
    // branch, which also serves the equaliser.
    printf("ap:%stype:%saddr:%d eq:%scmp:%scmp_w_en:%slim_lev:%d cmp_sub_band_out:%d dummy_ap_set:0x%X\n",
           onOff(c), type < 4 ? kStages[type] : "? ", static_cast<int>(bits(c, 4, 6)), onOff(c >> 10),
           onOff(c >> 11), onOff(c >> 12), static_cast<int>(bits(c, 21, 3)), static_cast<int>(bits(c, 24, 5)),
           bits(c, 29, 3));
    switch (type) {
    case AP_STAGE_CMPR: {
        // Rejoins the two bytes that AP_SetCompressor splits: 0x0F and 0xF2 print as log_kw 4082.
        uint32_t kwl = bits(w1, 24, 8), kwh = bits(w2, 0, 8);
        printf("  log_th:%u lin_rt:%u log_kwl:%u log_kwh:%u min_gain_dec:%u ext_rt_dyn:%u dum:0x%X log_kw:%d\n",
               bits(w1, 0, 16), bits(w1, 16, 8), kwl, kwh, bits(w2, 8, 3), bits(w2, 11, 1), w2 >> 12,
               static_cast<int>(kwh << 8 | kwl));
        break;
    }
    case AP_STAGE_SMOO:
        printf("  n_attack:%u n_release:%u dummy:0x%lX\n", bits(w1, 0, 16), w1 >> 16, static_cast<unsigned long>(w2));
        break;
    case AP_STAGE_GREF:
        printf("  banda_0_2_4:%u banda_1_3:%u dummy_data_h:0x%lX\n", bits(w1, 0, 16), w1 >> 16,
               static_cast<unsigned long>(w2));
        break;
    default:
        printf("  par:%lu dummy_data_h:0x%lX\n", static_cast<unsigned long>(w1), static_cast<unsigned long>(w2));
        break;
    }
    fflush(stdout);
}

void AP_TestWrite(uint32_t selector, uint32_t value)
{
    // Printed before the selector is checked, so a refused selector still leaves its line.
    printf("ap_test: 0x%x 0x%lx\n", selector, static_cast<unsigned long>(value));
    fflush(stdout);
    static const FpgaRegion kWindows[] = {FpgaRegion::ApControl, FpgaRegion::ApWord2, FpgaRegion::ApWord1};
    if (selector < 1 || selector > 3)
        return;
    // The value goes out as given, without the strobe sequence of writeApFrame; a strobe bit
    // written through selector 1 stays set until another write clears it.
    fpgaWriteWords(&value, 1, FpgaWidth::Word32, kWindows[selector - 1], 0);
}

void AP_ClearControlBit0()
{
    uint32_t word = 0;
    fpgaReadWords(&word, 1, FpgaWidth::Word32, FpgaRegion::ApControl, 0);
    // The stored settings are not touched, so the next control word built by apControlWord sets
    // the bit again if the processor is switched on and not bypassed.
    word &= ~1u;
    fpgaWriteWords(&word, 1, FpgaWidth::Word32, FpgaRegion::ApControl, 0);
}
