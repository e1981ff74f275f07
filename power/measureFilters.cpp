// Measurement toolbox of the amplifier measures.
#include "power/measureFilters.h"

#include "Config/keys/rfKeys.h"
#include "base/logs.h"
#include "hw/ioExpanders.h"
#include "hw/smallDevices.h"
#include "hw/spiConverters.h"
#include "platform/clock.h"
#include "power/ampFamily.h"

#include <cmath>
#include <cstdlib>

namespace {

// Moves entries 0..n-2 one place down; an empty (0) entry does not overwrite
// its successor.
void shiftNonZero(uint16_t* a, uint16_t n)
{
    for (int i = n - 2; i >= 0; i--)
        if (a[i] != 0)
            a[i + 1] = a[i];
}

int movingMean(const char* func, const MeanThresholds& t, uint16_t sample, uint16_t* samples, uint16_t n, uint16_t* mean,
               uint16_t* means, uint16_t m, uint16_t* stableCount, uint8_t* stable, uint16_t* discardCount)
{
    int head = samples[0], s = sample;
    if (head != 0 && head <= t.ceiling && (s + t.jump < head || s - t.jump > head)) {
        debugPrintf(func, DBG_POWER_MNG, DBG_POWER_MNG, "Measure sample %d [MeadData_0=%d] -- DISCARDED\n", s, head);
        if (++*discardCount < 6)
            return 0;
        // Six jumps in a row: the detector has moved for good (a step of
        // the drive, or the RF gone). The filter starts again from this
        // sample, and the mean reads it until the window is full again,
        // rather than go on reading a power that is no longer there.
        for (uint16_t i = 0; i < n; i++)
            samples[i] = 0;
        for (uint16_t i = 0; means && i < m; i++)
            means[i] = 0;
        samples[0] = sample;
        *mean = sample;
        *discardCount = 0;
        *stable = 0;
        *stableCount = 0;
        return 1;
    }
    *discardCount = 0;
    shiftNonZero(samples, n);
    samples[0] = sample;
    if (samples[n - 1] == 0)
        return 0;

    int current = *mean;
    bool replace = current != 0 && *stable;
    uint32_t sum = 0;
    for (uint16_t i = 0; i < n; i++) {
        int e = samples[i];
        sum += replace && (e > current + t.outlier || e < current - t.outlier) ? current : e;
    }
    *mean = static_cast<uint16_t>(sum / n);
    if (!means)
        return 1;
    shiftNonZero(means, m);
    means[0] = *mean;

    if (means[m - 1] != 0) {
        uint32_t hist = 0;
        for (uint16_t i = 0; i < m; i++)
            hist += means[i];
        int d = static_cast<int>(hist / m) - *mean;
        if (d >= -t.stableBand && d <= t.stableBand) {
            if (++*stableCount > t.stablePasses)
                *stable = 1;
            return 1;
        }
        if (d > -t.unstableBand && d < t.unstableBand)
            return 1;
    }
    *stable = 0;
    *stableCount = 0;
    return 1;
}

constexpr int kTempHistory = 16;
constexpr int kTempMaxRejections = 8;
constexpr int kTempMaxStep = 3;

struct State {
    int16_t tempHistory[kTempHistory] = {};
    bool tempFilled = false;
    uint8_t tempRejections = 0;
};

State& st()
{
    static State s;
    return s;
}

} // namespace

int MovingMean(uint16_t sample, uint16_t* samples, uint16_t n, uint16_t* mean, uint16_t* means, uint16_t m,
               uint16_t* stableCount, uint8_t* stable, uint16_t* discardCount)
{
    return movingMean(__func__, hpaModel().meanThresholds, sample, samples, n, mean, means, m, stableCount, stable,
                      discardCount);
}

int MovingMeanTrel(uint16_t sample, uint16_t* samples, uint16_t n, uint16_t* mean, uint16_t* means, uint16_t m,
                   uint16_t* stableCount, uint8_t* stable, uint16_t* discardCount)
{
    return movingMean(__func__, hpaModel().meanThresholds, sample, samples, n, mean, means, m, stableCount, stable,
                      discardCount);
}

void FilterTemperature(int16_t* temperature)
{
    State& s = st();
    int16_t* h = s.tempHistory;
    if (!s.tempFilled) {
        for (int i = 0; i < kTempHistory; i++) {
            h[i] = *temperature;
            DEBUG_PRINT(DBG_TEMPERATURE, "TempMeasures[%d] %d\n", i, h[i]);
        }
        s.tempFilled = true;
    }
    int diff = *temperature - h[0];
    if (s.tempRejections < kTempMaxRejections) {
        if (std::abs(diff) > kTempMaxStep) {
            *temperature = h[0];
            s.tempRejections++;
        }
    } else {
        s.tempRejections = 0;
    }
    DEBUG_PRINT(DBG_TEMPERATURE, "TempDiff %d,*TempMeasureSample %d,  TempMeasures[0] %d, TempStabilize %d\n", diff,
                *temperature, h[0], s.tempRejections);
    int sum = 0;
    for (int i = kTempHistory - 1; i > 0; i--) {
        h[i] = h[i - 1];
        sum += h[i];
    }
    h[0] = *temperature;
    sum += h[0];
    *temperature = static_cast<int16_t>(sum >> 4);
}

void filterTemperatureReset()
{
    st() = State{};
}

namespace {

// A log detector's output with no RF at its input.
constexpr double kLogFloorV = 0.1;

} // namespace

bool logDetectorAtFloor(uint16_t counts)
{
    constexpr double kMarginV = 0.02;
    return counts * hpaModel().adcVoltsPerCount <= kLogFloorV + kMarginV;
}

bool logDetectorAboveFloor(uint16_t counts)
{
    constexpr double kNoiseV = 0.003;
    return counts * hpaModel().adcVoltsPerCount > kLogFloorV + kNoiseV;
}

int windowedMean(uint16_t sample, uint16_t n, uint16_t* window, uint16_t* output)
{
    for (int i = n - 1; i > 0; i--)
        window[i] = window[i - 1];
    window[0] = sample;
    if (window[n - 1] == 0) {
        *output = sample;
        return 0;
    }
    double sum = 0;
    for (uint16_t i = 0; i < n; i++)
        sum += window[i];
    *output = static_cast<uint16_t>(sum / n);
    return 1;
}

namespace {

// Truncation of a non-negative double into 32 bits; values beyond the range
// saturate instead of being undefined.
uint32_t truncU32(double v)
{
    if (!(v >= 0))
        return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
}

} // namespace

void dbToLinear(int16_t tenthsDb, uint32_t* wholeOut, uint32_t* hundredthsOut)
{
    double p = std::pow(10.0, tenthsDb / 100.0);
    *wholeOut = p < 1.0 ? 0 : truncU32(p);
    *hundredthsOut = truncU32(p * 100.0);
}

// readAmpAdcChannel --------------------------------------------------------

namespace {

constexpr uint8_t kMuxExpander = 0x24;  // multiplexer byte, output register 1
constexpr uint8_t kBankExpander = 0x23; // model 5: bank select on bit 4
constexpr uint8_t kRegInput = 0;
constexpr uint8_t kRegOutput = 1;
constexpr uint8_t kRfStateBit = 0x08;

// Bit 3 of the multiplexer byte: the RF state, inverted on the models that
// say so.
uint8_t withRfState(uint8_t byte)
{
    bool on = getTxOnState() == 1;
    if (hpaModel().rfStateInverted)
        on = !on;
    return static_cast<uint8_t>(on ? byte | kRfStateBit : byte & ~kRfStateBit);
}

// The first-family signal of a channel: the model's multiplexer entry, -1
// when the model does not wire it, or -2 for a channel that is no signal.
int firstFamilySignal(uint16_t channel)
{
    if (channel < AMP_ADC_FWD || channel > AMP_ADC_TEMP)
        return -2;
    return hpaModel().adcSignals[channel - AMP_ADC_FWD];
}

// The byte of a second-family channel written whole, the RF state in it; -1
// for a channel that is no multiplexer byte.
int writeCompactByte(uint16_t channel)
{
    uint16_t byte = channel & ~AMP_ADC_NO_LEAD_PAUSE;
    if ((byte & 0x78) != 0 || byte > 0x87)
        return -1;
    int err = ioExpWrite(withRfState(static_cast<uint8_t>(byte)), kRegOutput, kMuxExpander);
    return err < 0 ? err : 0;
}

} // namespace

int readAmpAdcByByte(uint16_t channel, uint16_t* dest)
{
    int signal = firstFamilySignal(channel);
    if (signal < 0)
        return -1;
    // The port is written whole: bits 3-4 cleared, then the RF state.
    uint8_t byte = withRfState(static_cast<uint8_t>(signal & ~0x18));
    int err = ioExpWrite(byte, kRegOutput, kMuxExpander);
    if (err < 0)
        return err;
    return readAdcRaw(dest);
}

int readAmpAdcBySelect(uint16_t channel, uint16_t* dest)
{
    int ch = firstFamilySignal(channel);
    if (ch == -2)
        return -1;
    if (ch < 0)
        return 0; // not wired on this model: the caller keeps its value
    uint8_t port;
    int err = pca9655Read(&port, kRegInput, kMuxExpander);
    if (err < 0)
        return err;
    // Channel bits 0-1, the ADC chip select (bit 4) high until the read.
    uint8_t byte = withRfState(static_cast<uint8_t>((port & ~0x03) | 0x10 | ch));
    err = ioExpWrite(byte, kRegOutput, kMuxExpander);
    if (err < 0)
        return err;
    clockSleepUs(1);
    return readAdc(dest);
}

int readAmpAdcCompact(uint16_t channel, uint16_t* dest)
{
    int err = writeCompactByte(channel);
    if (err != 0)
        return err;
    clockSleepUs(1);
    return readAdc(dest);
}

int readAmpAdcLtc2451(uint16_t channel, uint16_t* dest)
{
    int err = writeCompactByte(channel);
    if (err != 0)
        return err;
    // The first conversion still holds the previous channel; it is read and
    // dropped.
    uint16_t v;
    if (!(channel & AMP_ADC_NO_LEAD_PAUSE))
        clockSleepUs(25000);
    LTC2451_Read(&v);
    clockSleepUs(25000);
    err = LTC2451_Read(&v);
    if (err == 0)
        *dest = v;
    return err;
}

int readAmpAdcByBank(uint16_t channel, uint16_t* dest)
{
    if ((channel & 0xFF00) != 0x200)
        return -1;
    unsigned bank = channel >> 4 & 1, ch = channel & 3;
    uint8_t port;
    int err = pca9655Read(&port, kRegInput, kBankExpander);
    if (err < 0)
        return err;
    err = ioExpWrite(static_cast<uint8_t>(bank ? port | 0x10 : port & ~0x10), kRegOutput, kBankExpander);
    if (err < 0)
        return err;
    err = pca9655Read(&port, kRegInput, kMuxExpander);
    if (err < 0)
        return err;
    err = ioExpWrite(withRfState(static_cast<uint8_t>((port & ~0x03) | ch)), kRegOutput, kMuxExpander);
    if (err < 0)
        return err;
    clockSleepUs(20000);
    return readAdc(dest);
}

int readAmpAdcChannel(uint16_t channel, uint16_t* dest)
{
    return hpaModel().readAdcChannel(channel, dest);
}
