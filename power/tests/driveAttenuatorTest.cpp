// The drive-attenuator target of the first amplifier family: the code for a
// power change read off the attenuator's 22-point characteristic (0 to 21
// dB), and the two lines it prints.
#include "power/ampMeasuresOsk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(DriveAttenuatorTarget, CodesOfTheCharacteristicForAPowerChange)
{
    struct Case {
        int16_t nominal, current;
        uint16_t att;
        uint16_t want;
    };
    const Case cases[] = {
        {400, 400, 28762, 28762}, // on target: the code stays (7 dB)
        {430, 400, 28762, 40935}, // 3 dB more: 4 dB of attenuation
        {300, 400, 28762, 8869},  // 10 dB less: 17 dB
        {700, 400, 28762, 65535}, // beyond the characteristic: 0 dB
        {100, 400, 28762, 5540},  // and 21 dB at the other end
        {400, 390, 3000, 6232},   // the reset code counts as 21 dB: 1 dB more gives 20 dB
    };
    for (const Case& c : cases)
        EXPECT_EQ(DriveAttenuatorTarget(c.nominal, c.current, c.att), c.want)
            << c.nominal << " " << c.current << " " << c.att;

    // Between two points the characteristic's curve, 65535 e^(-dB/8.5).
    double between = 65535 * std::exp(-5.5 / 8.5);
    EXPECT_NEAR(DriveAttenuatorTarget(415, 400, 28762), between, 5.0);
}

TEST(DriveAttenuatorTarget, PrintsTheInputsAndTheTargetWithItsStep)
{
    testing::internal::CaptureStdout();
    DriveAttenuatorTarget(430, 400, 28762);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "NominalPower 430, CurrentPower 400, CurrentAtt 28762\n"
                   "VdacTarget 40935.000000, VdacTargetStep 12173\n");
}

} // namespace
