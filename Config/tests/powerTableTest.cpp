// The measures table: which words are published, and where.
#include "Config/StrutturaDati.h"
#include "Config/keys/rfKeys.h"
#include "base/dbPool.h"
#include "ids/powerTableWords.h"
#include "testing/sandboxTest.h"

#include <cstring>

namespace {

// Checks that words 7 to 10 of the measures table reach cells of section 10 when set, while the
// other words tried are kept without touching cells 0 to 63 there.
class PowerTable : public SandboxTest {
protected:
    PowerTable() : SandboxTest(SANDBOX_DBPOOL) {}
};

TEST_F(PowerTable, WordsSevenToTenArePublishedOnAChange)
{
    // Cells do not follow word order, so each word gets 100 plus its number: a swapped pair would
    // show.
    const struct {
        uint32_t word, section, item;
    } published[] = {{9, 10, 1}, {7, 10, 2}, {10, 10, 6}, {8, 10, 11}};
    for (auto p : published) {
        setPowerTableWord(p.word, 100 + p.word);
        EXPECT_EQ(getPowerTableWord(p.word), 100 + p.word);
        EXPECT_EQ(readDbAreaCell(p.section, p.item), 100 + p.word) << p.word;
    }
    // The other words are kept but reach no cell of section 10.
    std::vector<uint32_t> before;
    for (uint32_t i = 0; i < 64; i++)
        before.push_back(readDbAreaCell(10, i));
    for (uint32_t w : {0u, 1u, 4u, 6u, 11u, 15u})
        setPowerTableWord(w, 0xABC0 + w);
    for (uint32_t i = 0; i < 64; i++)
        EXPECT_EQ(readDbAreaCell(10, i), before[i]) << i;
    // The loop gave word 15 the value 0xABC0 + 15, which is 0xABCF.
    EXPECT_EQ(getPowerTableWord(PTW_REF_DBM_UNFLOORED), 0xABCFu);
    EXPECT_EQ(static_cast<int32_t>((setPowerTableWord(PTW_BOARD_TEMPERATURE, static_cast<uint32_t>(-3)), getPowerTableWord(PTW_BOARD_TEMPERATURE))), -3);
}

} // namespace
