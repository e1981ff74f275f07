// Automatic reference choice and input-delay measurement, tick by tick on the
// virtual clock against the system image.
#include "timing/autoReference.h"

#include "audio/synchroKeyHooks.h"
#include "Config/keys/systemKeys.h"
#include "base/dbPool.h"
#include "platform/clock.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the switching logic one call at a time. The clock is virtual, so ticks are exactly as far
// apart as a test makes them, and the database pool lets the tests read the published cells.
class AutoReference : public SandboxTest {
protected:
    AutoReference() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        // The module state is reset last, on a finished sandbox. The tick counter outlives a
        // single call, so without the reset one test would start with the count another one left.
        SandboxTest::SetUp();
        autoReferenceResetForTest();
    }
};

// Ticks with the absence flags as given, then the active references expected.
struct Step {
    // The three flags report absence: 0 means the signal is there, 1 means it is missing. They
    // hold for all ticks of the step, and the expected values are checked once, after its last
    // tick.
    int ticks;
    uint32_t no10MHz, noPps, noSine;
    uint32_t freqSrc, timeSrc;
};

// freqRef and timeRef are the configured settings, where 8 is Auto. freqSrc and timeSrc are the
// active references in force before the first tick, which lets a row start in a state that stops a
// branch.
struct Case {
    const char* name;
    uint32_t freqRef, timeRef, freqSrc, timeSrc;
    std::vector<Step> steps;
};

TEST_F(AutoReference, TickSequences)
{
    // Each step reads ticks, no10MHz, noPps, noSine, then the two references. {1, 0, 1, 0, 3, 3}
    // is one tick with only 1PPS missing, after which both references are 3. Splitting a run into
    // 11 and 1 pins the switch to the 12th tick.
    const std::vector<Case> cases = {
        {"both external present: ticks 1-11 change nothing, the 12th switches to 1",
         8, 8, 0, 0, {{11, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 1}}},
        {"the active time reference already 1 stops the branch",
         8, 8, 5, 1, {{20, 0, 0, 0, 5, 1}}},
        {"the active frequency reference already 1 stops the branch",
         8, 8, 1, 0, {{20, 0, 0, 0, 1, 0}}},
        {"19 kHz sine present with an external one missing switches to 3 on the 12th tick",
         8, 8, 0, 0, {{11, 1, 0, 0, 0, 0}, {1, 0, 1, 0, 3, 3}}},
        {"the active reference already 3 stops the sine branch",
         8, 8, 3, 0, {{20, 1, 1, 0, 3, 0}}},
        {"1PPS and sine missing: nothing changes and no counter moves",
         8, 8, 0, 0, {{11, 0, 0, 0, 0, 0}, {30, 0, 1, 1, 0, 0}, {1, 0, 0, 0, 1, 1}}},
        {"alternating presence with the sine present never switches",
         8, 8, 0, 0,
         {{5, 0, 0, 0, 0, 0}, {5, 1, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, {5, 0, 1, 0, 0, 0},
          {11, 0, 0, 0, 0, 0}, {11, 1, 1, 0, 0, 0}, {11, 0, 0, 0, 0, 0}}},
        {"freq_ref 2 with time_ref Auto: frequency follows at once, time keeps its value",
         2, 8, 0, 3, {{1, 0, 0, 0, 2, 3}}},
        {"time_ref 1 with freq_ref Auto: time follows, frequency keeps its value",
         8, 1, 5, 0, {{1, 1, 1, 1, 5, 1}}},
        {"no Auto: both configured references are copied",
         4, 2, 0, 0, {{1, 0, 0, 0, 4, 2}}},
    };
    for (const Case& c : cases) {
        // The counter must restart for each row. A row that ends after 20 steady ticks would
        // otherwise let the next one switch before its 12th tick.
        autoReferenceResetForTest();
        setFreqRef(c.freqRef);
        setTimeRef(c.timeRef);
        setFreqRefSource(c.freqSrc);
        setTimeRefSource(c.timeSrc);
        int tick = 0;
        for (const Step& s : c.steps) {
            setNoExt10MHz(s.no10MHz);
            setNoExtPps(s.noPps);
            setNoExt19kHzSinus(s.noSine);
            for (int i = 0; i < s.ticks; i++, tick++) {
                selectAutoReferences();
                clockAdvanceUs(250000);
            }
            // Checked per step and not per tick, so a change inside a step shows only if it lasts
            // to the end of the step.
            EXPECT_EQ(getFreqRefSource(), s.freqSrc) << c.name << ", after tick " << tick;
            EXPECT_EQ(getTimeRefSource(), s.timeSrc) << c.name << ", after tick " << tick;
        }
    }
    // The active references reach their cells.
    EXPECT_EQ(readDbAreaCell(55, 5), 4u);
    // Both cells hold the result of the last row, frequency 4 and time 2. A row added after it
    // changes what is expected here.
    EXPECT_EQ(readDbAreaCell(55, 4), 2u);
}

// The counter is neither advanced nor cleared while the settings are not Auto, so a single tick
// after the return to Auto is enough to switch again.
TEST_F(AutoReference, CounterKeptWhileNotAutoSwitchesOnReturn)
{
    setFreqRef(8);
    setTimeRef(8);
    // The clock stands still in this loop, which shows that the switch depends on the number of
    // calls and not on elapsed time.
    for (int i = 0; i < 12; i++)
        selectAutoReferences();
    ASSERT_EQ(getFreqRefSource(), 1u);
    // Leaving Auto copies the settings; the counter still stands at 12.
    setFreqRef(0);
    setTimeRef(0);
    selectAutoReferences();
    // Has to hold before Auto is restored. If the reference were still 1, the final checks would
    // pass without any switch.
    ASSERT_EQ(getFreqRefSource(), 0u);
    setFreqRef(8);
    setTimeRef(8);
    selectAutoReferences();
    EXPECT_EQ(getFreqRefSource(), 1u);
    EXPECT_EQ(getTimeRefSource(), 1u);
}

// The FPGA's side of a measurement as the status block reports it.
struct Fpga {
    uint32_t busy, ok, count;
};

// Drives the measurement through its states with hand-made FPGA answers. A test calls request()
// once, then gives one tick() per state change and reads the state from cell (55, 11).
class InputDelayMeasurement : public AutoReference {
protected:
    // One tick with the FPGA flags given, 250 ms later than the previous.
    void tick(Fpga f)
    {
        // The flags are stored before the call, so the step sees them in the same tick. The clock
        // moves afterwards, so the first tick runs at the starting time.
        setDelMeasBusy(static_cast<uint8_t>(f.busy));
        setDelMeasOk(static_cast<uint8_t>(f.ok));
        setDelMeasValue(f.count);
        measureInputDelay();
        clockAdvanceUs(250000);
    }
    void request()
    {
        setInputDelayMeasReq(1);
    }
};

// Follows one successful run: the first tick consumes the request, raises the start bit and
// publishes 0, the busy report gives 1, and the end with the success flag gives 2 and the delay.
TEST_F(InputDelayMeasurement, CountOf16384GivesInputDelay10000)
{
    // A value other than the expected one, so that 10000 can come only from the measurement.
    setInputDelay(1);
    request();
    tick({0, 0, 0});
    EXPECT_EQ(getDelMeasStart(), 1);
    EXPECT_EQ(getInputDelayMeasReq(), 0u);
    EXPECT_EQ(readDbAreaCell(55, 11), 0u);
    tick({1, 0, 0});
    EXPECT_EQ(readDbAreaCell(55, 11), 1u);
    EXPECT_EQ(getDelMeasStart(), 1); // cleared on the next tick
    tick({1, 0, 0});
    EXPECT_EQ(getDelMeasStart(), 0);
    tick({0, 1, 16384});
    EXPECT_EQ(readDbAreaCell(55, 11), 2u);
    EXPECT_EQ(getInputDelay(), 10000u);
    EXPECT_EQ(readDbAreaCell(55, 6), 10000u);
    // The published state stays until the next start publishes 0.
    tick({0, 1, 16384});
    EXPECT_EQ(readDbAreaCell(55, 11), 2u);
    request();
    tick({0, 0, 0});
    EXPECT_EQ(readDbAreaCell(55, 11), 0u);
}

TEST_F(InputDelayMeasurement, RoundingOfTheCount)
{
    // The delay is count * 10000 / 16384, rounded to nearest: 8191 gives 4999.39 and so 4999, 8193
    // gives 5000.61 and so 5001. The product for 0xFFFFFF does not fit in 32 bits.
    const struct {
        uint32_t count, delay;
    } rows[] = {{0, 0}, {1, 1}, {16383, 9999}, {0xFFFFFF, 10239999}, {8191, 4999}, {8193, 5001}};
    for (const auto& r : rows) {
        autoReferenceResetForTest();
        setInputDelayMeasReq(0);
        request();
        tick({0, 0, 0});
        tick({1, 0, 0});
        tick({0, 1, r.count});
        EXPECT_EQ(getInputDelay(), r.delay) << r.count;
    }
}

// When busy ends without the success flag, the state is 3 and the count is ignored; 77 would have
// given a delay of 47.
TEST_F(InputDelayMeasurement, DoneWithoutSuccessFails)
{
    request();
    tick({0, 0, 0});
    tick({1, 0, 0});
    tick({0, 0, 77});
    EXPECT_EQ(readDbAreaCell(55, 11), 3u);
    EXPECT_EQ(getInputDelay(), 0u);
}

TEST_F(InputDelayMeasurement, NoBusyReportForMoreThanThreeWholeSecondsFails)
{
    request();
    tick({0, 0, 0});
    // Seconds fields 3 apart: still waiting.
    clockAdvanceUs(3000000 - 250000 - 100);
    // tick() has already moved the clock by 250 ms, so this call comes 2.9999 s after the start.
    tick({0, 0, 0});
    EXPECT_EQ(readDbAreaCell(55, 11), 0u);
    EXPECT_EQ(getDelMeasStart(), 1);
    // The next call comes 2.9999 + 0.25 + 1 = 4.2499 s after the start. That is at least four
    // seconds fields later wherever in a second the clock began.
    clockAdvanceUs(1000000);
    tick({0, 0, 0});
    EXPECT_EQ(readDbAreaCell(55, 11), 3u);
    EXPECT_EQ(getDelMeasStart(), 0);
}

TEST_F(InputDelayMeasurement, RequestDuringAMeasurementIsDroppedAndANewOneStarts)
{
    request();
    tick({0, 0, 0});
    tick({1, 0, 0});
    request(); // not served while measuring: the measuring step clears it
    tick({1, 0, 0});
    EXPECT_EQ(getInputDelayMeasReq(), 0u);
    EXPECT_EQ(getDelMeasStart(), 0);
    // 1638 * 10000 / 16384 is 999.76, which rounds to 1000. The start bit stays 0 afterwards, so
    // the dropped request does not come back once the measurement is over.
    tick({0, 1, 1638});
    EXPECT_EQ(getInputDelay(), 1000u);
    EXPECT_EQ(getDelMeasStart(), 0);
    request();
    tick({0, 0, 0});
    EXPECT_EQ(getDelMeasStart(), 1);
    EXPECT_EQ(readDbAreaCell(55, 11), 0u);
}

} // namespace
