// The rows of the amplifier families and HPA models.
#include "power/ampFamily.h"

#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "power/fanControl.h"
#include "power/hpaDetect.h"
#include "power/powerThresholds.h"
#include "power/rfLoopOsk.h"
#include "power/rfLoopTrel.h"
#include "power/rfLoopVask.h"

namespace {

constexpr AmpFamily kNoFamily = {0xFF, "none", nullptr, nullptr, false, nullptr, nullptr, false, 0.0};

constexpr HpaModel kHpaModels[] = {
    {0, 0, 0.0, SystemFanControl_MAN},
    {1, 0, 0.0, SystemFanControl_IF2},
    {2, 0, 0.0, SystemFanControl_IF3},
    {3, 1, 0.001907349, SystemFanControl_AUTO},
    {4, 1, 0.026855467, SystemFanControl_IF5},
    {5, 2, 0.0055182464, SystemFanControl_IF6},
};

} // namespace

const AmpFamily kAmpFamilies[3] = {
    {0, "OSK", initHpa, RFControlLoop_OSK, true, calcOverPowerThreshold_OSK, calcRefPowerThreshold_OSK, true, 0.0},
    {1, "VASK", initHpaCompact, RFControlLoop_VASK, false, calcOverPowerThreshold_VASK, calcRefPowerThreshold_VASK,
     false, 13.1072},
    {2, "TREL", initHpaWideband, RFControlLoop_TREL, true, calcOverPowerThreshold_TREL, calcRefPowerThreshold_TREL,
     false, 19.8594},
};

const AmpFamily& ampFamilyOf(uint32_t code)
{
    for (const AmpFamily& f : kAmpFamilies)
        if (f.code == code)
            return f;
    return kNoFamily;
}

const AmpFamily& ampFamily()
{
    return ampFamilyOf(getAmpFamily());
}

const HpaModel& hpaModelOf(uint32_t code)
{
    for (const HpaModel& m : kHpaModels)
        if (m.code == code)
            return m;
    return kHpaModels[0];
}

const HpaModel& hpaModel()
{
    return hpaModelOf(getHpaModelCode());
}

void recalcPowerThresholds(const AmpFamily& family)
{
    if (family.calcOverPowerThreshold)
        family.calcOverPowerThreshold();
    if (family.calcRefPowerThreshold)
        family.calcRefPowerThreshold();
}
