// Table search, interpolation and curve fitting; the frequency power offset.
#include "power/curveFit.h"

#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/rfKeys.h"
#include "base/logs.h"
#include "power/ampFamily.h"
#include "power/powerThresholds.h"
#include "power/rfKeyHooks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Returns the index j of the interval that holds v, low - 1 for v before the table and high + 1
// for v at or past its end. The table must be monotonic. With 10, 20, 30, 40 at indexes 1 to 4, v
// = 25 narrows 1..4 to 2..4, then 2..3, and gives 2.
int bisection(const int32_t* t, int32_t v, uint32_t low, uint32_t high)
{
    if (low > high) {
        fprintf(stderr, "'Warning!  Function 'bisection' returned -10 because low > high.\n");
        return -10;
    }
    uint32_t mid = (low + high) / 2;
    int lo = static_cast<int>(low), hi = static_cast<int>(high);
    // The end points decide the direction; equal ends take the rising branch, where one of the two
    // range tests then returns.
    if (t[high] < t[low]) { // falling
        if (v > t[low])
            return lo - 1;
        if (v <= t[high])
            return hi + 1;
        if (high - low == 1)
            return lo;
        return t[mid] >= v ? bisection(t, v, mid, high) : bisection(t, v, low, mid);
    }
    if (v < t[low])
        return lo - 1;
    if (v >= t[high])
        return hi + 1;
    // Two neighbours end the recursion; without this stop mid would equal low and the same range
    // could be searched forever.
    if (high - low == 1)
        return lo;
    return t[mid] <= v ? bisection(t, v, mid, high) : bisection(t, v, low, mid);
}

// Looks v up in y and gives the matching x. Tables count from 1, so an index below 1 is a miss. On
// -1 the result is left unwritten.
int interpolateLinear(const int32_t* y, const int32_t* x, uint32_t low, uint32_t n, int32_t v, int32_t* result,
                      int32_t* error)
{
    *error = 0;
    int j = bisection(y, v, low, n);
    int last = static_cast<int>(n);
    // f is the weight of point j in ten-thousandths. For y 10 and 20, x 100 and 200 and v = 12, f
    // is 8000 and the result (2000 * 200 + 8000 * 100) / 10000 = 120.
    if (j >= 1 && j <= last - 1 && y[j + 1] != y[j]) {
        // 64-bit steps: detector counts times 10000 may leave 32 bits.
        int64_t f = 10000LL * (static_cast<int64_t>(y[j + 1]) - v) / (static_cast<int64_t>(y[j + 1]) - y[j]);
        *result = static_cast<int32_t>(((10000 - f) * x[j + 1] + f * x[j]) / 10000);
        return 0;
    }
    // bisection puts v equal to the last point past the end, so that point is handled here. On a
    // falling table values below the last one also pass and are held at x[n].
    if (j == last + 1 && y[n] >= v) {
        *result = x[n];
        return 0;
    }
    return -1;
}

namespace {

// Index of the table point closest to x (the first of equals).
int closest(const float* xa, int n, float x)
{
    int ns = 1;
    float best = std::fabs(x - xa[1]);
    for (int i = 2; i <= n; i++) {
        float h = std::fabs(x - xa[i]);
        if (h < best) {
            ns = i;
            best = h;
        }
    }
    return ns;
}

} // namespace

// Rational interpolation over points 1 to n, refined column by column in c and d. Element 0 of
// both arrays must exist, because it is overwritten even when n is refused.
int interpolateRational(float* xa, float* ya, int n, float* result, float* error, float x)
{
    constexpr float kTiny = 0.0001f;
    xa[0] = 0;
    ya[0] = 0;
    if (n < 1)
        return -1;
    std::vector<float> c(n + 1), d(n + 1);
    for (int i = 1; i <= n; i++) {
        // An exact hit must return here: the distance to a table point is a divisor further down.
        if (x == xa[i]) {
            *result = ya[i];
            *error = 0;
            return 0;
        }
        c[i] = ya[i];
        // The small addition keeps a table value of zero from leading to zero divided by zero.
        d[i] = ya[i] + kTiny;
    }
    int ns = closest(xa, n, x);
    float y = ya[ns--];
    float dy = 0;
    for (int m = 1; m < n; m++) {
        for (int i = 1; i <= n - m; i++) {
            float w = c[i + 1] - d[i];
            float h = xa[i + m] - x;
            float t = (xa[i] - x) * d[i] / h;
            float dd = t - c[i + 1];
            // A zero denominator means the rational function has a pole at x; the outputs stay
            // untouched.
            if (dd == 0.0f)
                return -1;
            dd = w / dd;
            d[i] = c[i + 1] * dd;
            c[i] = t * dd;
        }
        // Chooses the correction that keeps the path centred on the closest point. The last one
        // added becomes the error estimate, with its sign.
        dy = 2 * ns < n - m ? c[ns + 1] : d[ns--];
        y += dy;
    }
    *result = y;
    *error = dy;
    return 0;
}

// Neville's scheme for the polynomial through all n points. For (1, 10) and (3, 30) at x = 2 it
// starts from 10, adds the correction 10 and gives 20 with error 10.
int interpolatePolynomial(float* xa, float* ya, int n, float* result, float* error, float x)
{
    if (n < 1)
        return -1;
    std::vector<float> c(n + 1), d(n + 1);
    for (int i = 1; i <= n; i++)
        c[i] = d[i] = ya[i];
    int ns = closest(xa, n, x);
    float y = ya[ns--];
    float dy = 0;
    for (int m = 1; m < n; m++) {
        for (int i = 1; i <= n - m; i++) {
            float ho = xa[i] - x;
            float hp = xa[i + m] - x;
            float w = c[i + 1] - d[i];
            float den = ho - hp;
            // Two points with the same x make this zero.
            if (den == 0.0f)
                return -1;
            den = w / den;
            d[i] = hp * den;
            c[i] = ho * den;
        }
        dy = 2 * ns < n - m ? c[ns + 1] : d[ns--];
        y += dy;
    }
    *result = y;
    *error = dy;
    return 0;
}

int interpolateBest(float* xa, float* ya, int n, float* result, float* error, float x)
{
    float yr = 0, er = 0, yp = 0, ep = 0;
    int rr = interpolateRational(xa, ya, n, &yr, &er, x);
    // The rational result is preferred, but only under a tight error limit; the polynomial is
    // tried next with a far wider one.
    if (rr == 0 && std::fabs(er) < 0.2f) {
        *result = yr;
        *error = er;
        return 0;
    }
    int rp = interpolatePolynomial(xa, ya, n, &yp, &ep, x);
    if (rp == 0 && std::fabs(ep) < 15.0f) {
        *result = yp;
        *error = ep;
        return 0;
    }
    // The smaller error of the runs that gave a result; a failed run has
    // none to offer.
    bool rational = rr == 0 && (rp != 0 || std::fabs(er) < std::fabs(ep));
    if (rational) {
        *result = yr;
        *error = er;
    } else if (rp == 0) {
        *result = yp;
        *error = ep;
    }
    return rp;
}

// The line is not limited to the two points, so x outside them extrapolates. Equal x values give
// -1 and leave y unwritten.
int lineThroughPoints(float* y, float x, float x1, float x2, float y1, float y2)
{
    if (x2 == x1)
        return -1;
    float slope = (y2 - y1) / (x2 - x1);
    *y = slope * x + (y1 - slope * x1);
    return 0;
}

uint32_t swapBytes32(uint32_t v)
{
    return (v >> 24) | (v >> 8 & 0xFF00u) | (v << 8 & 0xFF0000u) | (v << 24);
}

namespace {

// The same centre in two units; both must change together.
constexpr uint32_t kCentreHz = 98000000;
constexpr uint32_t kCentreKHz = 98000;

// offset x along the span toward `end`, never beyond it.
int offsetToward(int16_t end, double x)
{
    // Written as a negation so that a NaN also gives 0.
    if (!(x > 0))
        return 0;
    int offset = static_cast<int>(end * x);
    // A fraction above 1 would pass the end value, so it is held there, for either sign.
    if ((end < 0 && offset < end) || (end > 0 && offset > end))
        offset = end;
    return offset;
}

} // namespace

int freqPowerOffsetFor(int16_t firstFreq, int16_t lastFreq)
{
    return freqPowerOffsetAt(getOutputRFfrequency() + getFrequencyOffset() + getFrequencyCalibOffset(), firstFreq,
                             lastFreq);
}

// The offset grows linearly from 0 at 98 MHz to lastFreq at 108 MHz and firstFreq at 87.5 MHz. At
// 103 MHz with lastFreq -12 the fraction is 0.5 and the result -6, which is -0.6 dB.
int freqPowerOffsetAt(uint32_t f, int16_t firstFreq, int16_t lastFreq)
{
    if (ampFamily().thresholdsByCalibration)
        return 0;
    // Comparing first keeps the unsigned subtraction in each branch from wrapping below zero.
    if (f > kCentreHz)
        return offsetToward(lastFreq, (f / 1000 - kCentreKHz) / 10000.0);
    if (f < kCentreHz)
        return offsetToward(firstFreq, (kCentreKHz - f / 1000) / 10500.0);
    return 0;
}

// Families with calibrated thresholds get -1 and their stored offset stays as it is. Otherwise the
// new offset is stored and logged, and a non-zero recompute also makes the power chain follow it.
int adjustPowerOffsetForFreq(int recompute)
{
    if (ampFamily().thresholdsByCalibration)
        return -1;
    int offset = freqPowerOffsetFor(getPowerOffsetFirstFreq(), getPowerOffsetLastFreq());
    setFreqPowerOffset(static_cast<int16_t>(offset));
    // The sign is printed once, so -0.5 dB is not "0.-5".
    logInfo("Freq.changed: Adjust power offset to %s%d.%d\n", offset < 0 ? "-" : "", std::abs(offset) / 10,
            std::abs(offset) % 10);
    // The offset moves the power the loop regulates to: the comparators
    // follow by the one rule, raised at once and lowered by the loop's lock.
    if (recompute)
        followPowerChain();
    return 0;
}
