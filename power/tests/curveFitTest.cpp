// Table search, interpolation and the frequency power offset.
#include "power/curveFit.h"

#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/rfKeys.h"
#include "power/rfKeyHooks.h"
#include "testing/sandboxTest.h"

#include <cmath>

namespace {

// Runs the fitting helpers and the frequency offset on small tables with hand-computable answers,
// comparing status and outputs together so that a failing call is also seen to leave its result
// alone. The arrays count from 1, so slot 0 is filler that callers must still allocate. The offset
// test drives shared settings through setters, which have to be in place before the adjustment
// reads them.
class CurveFit : public SandboxTest {
protected:
    CurveFit() : SandboxTest(SANDBOX_LOGS) {}
};

TEST_F(CurveFit, BisectionOnRisingAndFallingTables)
{
    // Searched over entries 1 to 4. The answer is the entry that starts the interval holding the
    // value: 250 lies between t[2] = 200 and t[3] = 300, giving 2. A value before the first entry
    // gives 0, and one equal to the last entry gives 5, one past the end, not 4.
    const int32_t rising[] = {0, 100, 200, 300, 400};
    const int32_t falling[] = {0, 400, 300, 200, 100};
    struct Case {
        const int32_t* t;
        int32_t v;
        int j;
    };
    const Case cases[] = {
        {rising, 99, 0},   {rising, 100, 1},  {rising, 250, 2},  {rising, 399, 3},
        {rising, 400, 5},  {falling, 401, 0}, {falling, 400, 1}, {falling, 250, 2},
        {falling, 101, 3}, {falling, 100, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bisection(c.t, c.v, 1, 4), c.j) << (c.t == rising ? "rising " : "falling ") << c.v;
    // A first index above the last is an empty range, with its own code, distinct from the 0 of a
    // value before the table.
    EXPECT_EQ(bisection(rising, 100, 2, 1), -10);
}

TEST_F(CurveFit, InterpolateLinearGoldenTable)
{
    const int32_t y[] = {0, 100, 200, 300};
    const int32_t x[] = {0, 0, 10, 20};
    // The ends differ by direction: below its last entry the falling table holds at x = 20 and
    // succeeds, while the rising table fails beyond either end. Inside, 250 gives 0 + 10 * 50 /
    // 100 = 5 here and 10 + 10 * 50 / 100 = 15 on the rising table.
    const int32_t yFalling[] = {0, 300, 200, 100};
    struct Case {
        const int32_t* y;
        int32_t v;
        int status;
        int32_t result;
    };
    const Case cases[] = {
        {y, 250, 0, 15},         {y, 300, 0, 20},         {y, 100, 0, 0},        {y, 99, -1, -77},
        {y, 301, -1, -77},       {yFalling, 250, 0, 5},   {yFalling, 100, 0, 20}, {yFalling, 50, 0, 20},
        {yFalling, 301, -1, -77},
    };
    for (const Case& c : cases) {
        // Both start at values no case expects, so an untouched result shows as -77 and the error
        // must really be cleared, on failure too.
        int32_t result = -77, error = 5;
        EXPECT_EQ(interpolateLinear(c.y, x, 1, 3, c.v, &result, &error), c.status) << c.v;
        EXPECT_EQ(result, c.result) << c.v;
        EXPECT_EQ(error, 0);
    }
    int32_t result = -77, error;
    EXPECT_EQ(interpolateLinear(y, x, 1, 0, 100, &result, &error), -1) << "an empty table fails";
    EXPECT_EQ(result, -77);
}

TEST_F(CurveFit, PolynomialIsExactOnQuadraticDataAndRationalOnReciprocalData)
{
    // Six slots for five points, because the data occupies 1 to 5.
    float xa[6], quad[6], recip[6];
    for (int i = 1; i <= 5; i++) {
        xa[i] = static_cast<float>(i);
        quad[i] = 2 * xa[i] * xa[i] - 3 * xa[i] + 1;
        recip[i] = 1.0f / (xa[i] + 2.0f);
    }
    float y = 0, dy = 0;
    ASSERT_EQ(interpolatePolynomial(xa, quad, 5, &y, &dy, 2.5f), 0);
    EXPECT_NEAR(y, 6.0f, 1e-4);
    // The rational run overwrites slot 0 of both arrays with 0; the 9s make that visible. A caller
    // can't keep data there.
    xa[0] = 9;
    recip[0] = 9;
    ASSERT_EQ(interpolateRational(xa, recip, 5, &y, &dy, 3.3f), 0);
    // Within the bias of the 0.0001 that starts the d column.
    EXPECT_NEAR(y, 1.0f / 5.3f, 1e-4);
    EXPECT_EQ(xa[0], 0.0f);
    EXPECT_EQ(recip[0], 0.0f);

    // A point of the table is returned directly, with no error estimate, hence the exact
    // comparisons.
    ASSERT_EQ(interpolateRational(xa, recip, 5, &y, &dy, 4.0f), 0) << "an exact point";
    EXPECT_EQ(y, recip[4]);
    EXPECT_EQ(dy, 0.0f);

    ASSERT_EQ(interpolateBest(xa, recip, 5, &y, &dy, 1.5f), 0);
    EXPECT_NEAR(y, 1.0f / 3.5f, 1e-4);
    ASSERT_EQ(interpolateBest(xa, quad, 5, &y, &dy, 4.5f), 0);
    EXPECT_NEAR(y, 2 * 4.5f * 4.5f - 3 * 4.5f + 1, 1e-3);
}

TEST_F(CurveFit, PolynomialFailsOnCoincidentPoints)
{
    float xa[] = {0, 1, 2, 2, 3};
    float ya[] = {0, 1, 4, 5, 9};
    float y = -1, dy = -1;
    // Points 2 and 3 share x = 2, which leaves a zero difference to divide by; y keeps its earlier
    // value.
    EXPECT_EQ(interpolatePolynomial(xa, ya, 4, &y, &dy, 2.5f), -1);
    EXPECT_EQ(y, -1.0f);
}

TEST_F(CurveFit, BestTakesTheRunThatGaveAResult)
{
    // Coincident x: the polynomial fails; the rational run succeeds with an
    // error above its acceptance limit and is the only result there is.
    float xa[] = {0, 1, 2, 2, 3};
    float ya[] = {0, 1, 4, 5, 9};
    float y = -1, dy = -1;
    // A status of -1 doesn't mean y is unset here: the rational result is stored all the same.
    EXPECT_EQ(interpolateBest(xa, ya, 4, &y, &dy, 1.5f), -1) << "the polynomial run's status";
    EXPECT_NEAR(y, 1.2857f, 1e-3);
    EXPECT_NEAR(dy, 0.2858f, 1e-3);
}

TEST_F(CurveFit, LineThroughPointsAndByteSwap)
{
    float y = -1;
    // Arguments after the output are x, x1, x2, y1, y2: the line through (1, 2) and (3, 6) gives 4
    // at x = 2. Equal x1 and x2 fail below and leave y alone.
    EXPECT_EQ(lineThroughPoints(&y, 2.0f, 1.0f, 3.0f, 2.0f, 6.0f), 0);
    EXPECT_FLOAT_EQ(y, 4.0f);
    y = -1;
    EXPECT_EQ(lineThroughPoints(&y, 2.0f, 1.0f, 1.0f, 2.0f, 6.0f), -1);
    EXPECT_EQ(y, -1.0f);
    EXPECT_EQ(swapBytes32(0x12345678u), 0x78563412u);
    // With the top bit set, a sign-extending shift would spill ones into the upper bytes.
    EXPECT_EQ(swapBytes32(0xFF000001u), 0x010000FFu);
}

TEST_F(CurveFit, FrequencyPowerOffsetTable)
{
    // Offsets are in tenths, as the printed text shows. They are zero at 98 MHz and grow linearly
    // to `first` at 87.5 MHz and `last` at 108 MHz: 103 MHz gives 20 * 5 / 10 = 10, and 96 MHz
    // gives -30 * 2 / 10.5 = -5.7, cut to -5.
    struct Case {
        uint32_t family, hz, freqOffset;
        int16_t first, last;
        int status;
        int16_t stored;
        const char* printed;
    };
    const Case cases[] = {
        {1, 108000000, 0, 0, 20, 0, 20, "2.0"},
        {1, 103000000, 0, 0, 20, 0, 10, "1.0"},
        {2, 87500000, 0, -30, 0, 0, -30, "-3.0"},
        {2, 96000000, 0, -30, 0, 0, -5, "-0.5"},      // the sign printed once
        {1, 98000000, 0, -30, 20, 0, 0, "0.0"},
        {1, 110000000, 0, 0, 20, 0, 20, "2.0"},       // never beyond the end offset
        {1, 80000000, 0, 30, 0, 0, 30, "3.0"},
        {2, 98000000, 5000000, 0, 20, 0, 10, "1.0"},  // the frequency offsets count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        setAmpFamily(c.family);
        setOutputRFfrequency(c.hz, 0);
        setFrequencyOffset(c.freqOffset);
        setPowerOffsetFirstFreq(c.first);
        setPowerOffsetLastFreq(c.last);
        EXPECT_EQ(adjustPowerOffsetForFreq(1), c.status);
        EXPECT_EQ(getFreqPowerOffset(), c.stored);
        // The class name is needed because the local variable hides the method within its own
        // initializer.
        std::string book = SandboxTest::book();
        std::string line = std::string("INFO: Freq.changed: Adjust power offset to ") + c.printed + "\n";
        EXPECT_NE(book.rfind(line), std::string::npos) << book;
    }
    setFrequencyOffset(0);
    setAmpFamily(0);
    // A nonzero value shows that the refused call leaves the stored offset as it was.
    setFreqPowerOffset(7);
    EXPECT_EQ(adjustPowerOffsetForFreq(1), -1) << "the first family has no frequency power offset";
    EXPECT_EQ(getFreqPowerOffset(), 7);
}

} // namespace
