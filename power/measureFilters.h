// Measurement toolbox of the amplifier measures: the multiplexer channel
// read, the smoothing filters and the level conversions.
#pragma once

#include <cstdint>

// The thresholds of a moving mean (the HPA model row holds its own).
struct MeanThresholds {
    int jump;         // a sample this far from samples[0] is discarded
    int ceiling;      // ... while samples[0] is at most this
    int outlier;      // entries this far from the mean count as the mean once stable
    int stableBand;   // |history mean - mean| within this: one more stable pass
    int stablePasses; // stable once the count exceeds this
    int unstableBand; // |history mean - mean| at least this: unstable again
};

// Moving mean with jump rejection and outlier replacement, by the thresholds
// of the HPA model in force on every call. The caller owns the state, all
// zero at start: samples (N, newest first, 0 = never filled), the output
// mean, an optional history of M outputs (null for none), the stable pass
// count, the stable flag and the consecutive discard count. The sixth jump
// in a row restarts the filter from that sample, which the mean then reads
// until the window is full again. Returns 1 when a new mean was computed (or
// the filter restarted), 0 when the sample was discarded or the window is
// not full. MovingMean serves the second family's measures, MovingMeanTrel
// the third family's (their debug lines carry their own names).
int MovingMean(uint16_t sample, uint16_t* samples, uint16_t n, uint16_t* mean, uint16_t* means, uint16_t m,
               uint16_t* stableCount, uint8_t* stable, uint16_t* discardCount);
int MovingMeanTrel(uint16_t sample, uint16_t* samples, uint16_t n, uint16_t* mean, uint16_t* means, uint16_t m,
                   uint16_t* stableCount, uint8_t* stable, uint16_t* discardCount);

// Filters an amplifier temperature (°C) in place: steps of more than 3 °C are
// held back (at most 8 times between two accepted steps) and the output is
// the mean of the last 16 values. One history per process.
void FilterTemperature(int16_t* temperature);
// Forgets the temperature history (tests).
void filterTemperatureReset();

// Plain mean over a window of n entries (newest first). While the window is
// not full the output is the sample itself and the result 0; then the mean
// and 1.
int windowedMean(uint16_t sample, uint16_t n, uint16_t* window, uint16_t* output);

// A level in 0.1 dB (0.1 dBm) as linear power: whole units (mW; 0 below 1)
// and hundredths (0.01 mW), both truncated.
void dbToLinear(int16_t tenthsDb, uint32_t* wholeOut, uint32_t* hundredthsOut);

// Volts per count of the amplifier converters.
constexpr double kAdc12VoltsPerCount = 0.000805664;  // SPI converter, 3.3 V / 4096
constexpr double kLtc2451VoltsPerCount = 7.6294e-5;  // LTC2451, 5 V / 65536

// Whether a log detector (second and third families) reads its floor: with
// no RF at its input it rests at about 0.1 V, which its law would show as a
// power some 15 to 70 dB below the calibration point. A reading within 20 mV
// of the floor, in the converter counts of the model in force, is no power.
bool logDetectorAtFloor(uint16_t counts);
// Whether a log detector's raw sample lies above its floor by more than its
// noise (3 mV, a few counts): RF is at its input, though within the floor's
// margin, below the range its law is read over.
bool logDetectorAboveFloor(uint16_t counts);

// Channels of the amplifier measurement multiplexer.
// First family (models 0, 1, 2): the four signals below.
// Second family (models 3, 4): the multiplexer byte itself, 0 to 7, and 0x80
// to 0x87 for the current multiplexer of the 4U cabinet.
// Third family (model 5): ampAdcBankChannel(bank, channel).
enum AmpAdcChannel : uint16_t {
    AMP_ADC_FWD = 0x100,
    AMP_ADC_REF,
    AMP_ADC_CURRENT,
    AMP_ADC_TEMP,
};
constexpr uint16_t ampAdcBankChannel(unsigned bank, unsigned channel)
{
    return static_cast<uint16_t>(0x200 | (bank & 1) << 4 | (channel & 3));
}
// Or'ed into a second-family channel of model 3: pause only after the first
// of the two LTC2451 reads (the 2U cabinet's forward detector).
constexpr uint16_t AMP_ADC_NO_LEAD_PAUSE = 0x1000;

// Selects a channel on the multiplexer of the fitted HPA model and reads one
// converter sample into *dest, by the model's reader below. 0, or the
// expander driver's error (dest kept); -1 for a channel the model does not
// have. A first-family signal the model does not wire (model 1 has no
// reflected and no current channel) returns 0 and keeps *dest.
int readAmpAdcChannel(uint16_t channel, uint16_t* dest);

// The readers of the amplifier boards. Bit 3 of the multiplexer byte is the
// RF state (inverted where the model row says so).
// The model's multiplexer byte of a first-family signal written whole to
// 0x24, then the raw converter read (model 0).
int readAmpAdcByByte(uint16_t channel, uint16_t* dest);
// The signal's channel into bits 0-1 of 0x24 (read-modify-write, the ADC
// select bit high), then the converter read (models 1 and 2).
int readAmpAdcBySelect(uint16_t channel, uint16_t* dest);
// A second-family byte written whole, then the converter read (model 4) or
// two LTC2451 reads, the first dropped (model 3).
int readAmpAdcCompact(uint16_t channel, uint16_t* dest);
int readAmpAdcLtc2451(uint16_t channel, uint16_t* dest);
// The bank on bit 4 of 0x23 and the channel on bits 0-1 of 0x24, both
// read-modify-write, then the converter read after 20 ms (model 5).
int readAmpAdcByBank(uint16_t channel, uint16_t* dest);
