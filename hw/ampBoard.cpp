// The amplifier board rows of the HPA models.
#include "hw/ampBoard.h"

#include "Config/keys/hpaKeys.h"
#include "hw/adt7470.h"
#include "hw/ioExpanders.h"

namespace {

#include "hw/gen/ampExpanderInit.inc"

// Holds one constant row of board facts per amplifier model and finds the row for a model code.
// The code in force is fetched on every ampBoard() call, and callers get a reference into the
// constant table, so there is nothing to free. Each row names a fan set-up function; models
// without one point to this stub, which lets adt7470Configure call through the pointer without a
// null test.
int noFanController()
{
    return 0;
}

// Logical DAC routes.
constexpr DacRoute ch(uint8_t n)
{
    return {DacRoute::CH, n};
}
constexpr DacRoute alt(uint8_t n)
{
    return {DacRoute::ALT, n};
}
constexpr DacRoute kNowhere = {DacRoute::NONE, 0};
constexpr DacRoute kMissing = {DacRoute::MISSING, 0};

} // namespace

// Route lists start with DAC 0: in model 1, DAC 0 goes to ALT 1, DAC 1 nowhere and DAC 2 to ALT 0.
// Model 3 is the one row whose two expander lists differ.
const AmpBoard kAmpBoards[6] = {
    // No IF board identified.
    {.model = 0, .spiAdcSettings = false, .adcSelectExpander = EXP_CAT9534_HPA,
     .dacRoutes = {ch(2), ch(0), ch(1), kNowhere, kNowhere}, .configureFanController = adt7470ConfigDefault,
     .expanders = &kAmpExpandersDefault, .expandersHps3 = &kAmpExpandersDefault},
    // IF revision 2.
    {.model = 1, .spiAdcSettings = true, .adcSelectExpander = EXP_CAT9534_HPA,
     .dacRoutes = {alt(1), kNowhere, alt(0), kNowhere, kNowhere}, .configureFanController = adt7470ConfigDefault,
     .expanders = &kAmpExpandersDefault, .expandersHps3 = &kAmpExpandersDefault},
    // IF revision 3.
    {.model = 2, .spiAdcSettings = true, .adcSelectExpander = EXP_CAT9534_HPA,
     .dacRoutes = {ch(0), ch(3), ch(2), kNowhere, kNowhere}, .configureFanController = adt7470ConfigDefault,
     .expanders = &kAmpExpandersIfRev3, .expandersHps3 = &kAmpExpandersIfRev3},
    // Compact with the LTC2451 converter.
    {.model = 3, .spiAdcSettings = false, .adcSelectExpander = EXP_CAT9534_HPA,
     .dacRoutes = {kMissing, ch(0), ch(1), ch(2), ch(3)}, .configureFanController = adt7470ConfigAuto,
     .expanders = &kAmpExpandersLtc2451, .expandersHps3 = &kAmpExpandersLtc2451Hps3},
    // Compact with the serial supply module.
    {.model = 4, .spiAdcSettings = false, .adcSelectExpander = EXP_PCA9654_ALM,
     .dacRoutes = {kMissing, ch(0), ch(1), ch(2), kNowhere}, .configureFanController = noFanController,
     .expanders = &kAmpExpandersSpsModule, .expandersHps3 = &kAmpExpandersSpsModule},
    // Wideband, IF revision 6.
    {.model = 5, .spiAdcSettings = false, .adcSelectExpander = EXP_CAT9534_HPA,
     .dacRoutes = {kNowhere, ch(3), ch(2), ch(0), kNowhere}, .configureFanController = noFanController,
     .expanders = &kAmpExpandersIfRev6, .expandersHps3 = &kAmpExpandersIfRev6},
};

const AmpBoard& ampBoardOf(uint32_t model)
{
    // Rows are matched by their model field, so their order matters only for the fallback: the
    // first row must stay the default.
    for (const AmpBoard& b : kAmpBoards)
        if (b.model == model)
            return b;
    return kAmpBoards[0];
}

const AmpBoard& ampBoard()
{
    return ampBoardOf(getHpaModelCode());
}
