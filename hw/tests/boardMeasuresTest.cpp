// Board temperature and board inputs on the virtual clock.
#include "hw/boardMeasures.h"

#include "ids/alarmIds.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/systemKeys.h"
#include "base/dbPool.h"
#include "hw/tests/boardFixture.h"
#include "ids/powerTableWords.h"
#include "testing/dbPoolReader.h"

namespace {

// Loads values into the simulated sensor and expander, moves the clock, and checks what the
// measuring calls publish. A temperature goes from setSensor() through BoardTemperatureMeasure()
// to word9() and the over-temperature alarm input; port levels go through readBoardInputs() to
// inputs A and B. The measuring code keeps its timing and toggle count between calls, so SetUp()
// resets it once the base fixture is up, and the order of calls within a test matters.
class BoardMeasures : public BoardFixture {
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        boardMeasuresResetForTest();
    }
    // The sensor's temperature register, sign and magnitude.
    static void setSensor(uint8_t hi, uint8_t lo)
    {
        uint8_t v[2] = {hi, lo};
        model(0x48)->poke(0, v, 2);
    }
    static int32_t word9() { return static_cast<int32_t>(getPowerTableWord(PTW_BOARD_TEMPERATURE)); }
    static uint32_t sensorReads() { return device(0x48)->transfers.load(); }
};

TEST_F(BoardMeasures, FirstCallMeasuresAtOnceThenEvery16SecondsAfterTheStampingCall)
{
    BoardTemperatureMeasure();
    EXPECT_EQ(word9(), 25);
    std::vector<uint32_t> cells;
    ASSERT_EQ(readDbPoolCellsInChild({CELL_BOARD_TEMPERATURE}, &cells), 0);
    EXPECT_EQ(cells[0], 25u) << "published for the other programs";

    setSensor(0x1E, 0x00);
    // The transfer count proves that the early call leaves the sensor alone, not just that the old
    // value is kept.
    uint32_t reads = sensorReads();
    BoardTemperatureMeasure(); // stamps
    clockAdvanceUs(15'000'000);
    BoardTemperatureMeasure();
    EXPECT_EQ(sensorReads(), reads);
    EXPECT_EQ(word9(), 25);
    clockAdvanceUs(1'000'000);
    BoardTemperatureMeasure();
    EXPECT_EQ(word9(), 30);
}

TEST_F(BoardMeasures, OverTemperatureConditionHasHysteresis)
{
    struct Step {
        uint8_t degrees;
        // The condition carries over from step to step, so the order matters: 65 raises it, 62
        // keeps it and 60 clears it.
        uint8_t alarm;
    } steps[] = {{64, 0}, {65, 1}, {62, 1}, {60, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.degrees));
        setSensor(s.degrees, 0x80);
        BoardTemperatureMeasure(); // measures (first call) or stamps
        clockAdvanceUs(16'000'000);
        BoardTemperatureMeasure();
        EXPECT_EQ(word9(), s.degrees);
        EXPECT_EQ(getAlarmInput(ALARM_BOARD_OVER_TEMPERATURE), s.alarm);
    }
}

TEST_F(BoardMeasures, FailedSensorReadKeepsTheLastTemperatureAndTheCondition)
{
    setSensor(70, 0);
    BoardTemperatureMeasure();
    ASSERT_EQ(getAlarmInput(ALARM_BOARD_OVER_TEMPERATURE), 1);
    device(0x48)->absent.store(1);
    BoardTemperatureMeasure();
    clockAdvanceUs(16'000'000);
    BoardTemperatureMeasure();
    // One line for two calls: the first only stamps the time, and the second, 16 s later, tries
    // the sensor.
    EXPECT_EQ(count(book(), "ERR: Error on BoardTemperatureMeasure\n"), 1u);
    EXPECT_EQ(word9(), 70);
    EXPECT_EQ(getAlarmInput(ALARM_BOARD_OVER_TEMPERATURE), 1);
}

TEST_F(BoardMeasures, NegativeTemperaturesAreSignAndMagnitude)
{
    // 0x99 is the sign bit plus 0x19, so -25; two's complement would give -103. The low byte does
    // not reach the result.
    setSensor(0x99, 0x80);
    BoardTemperatureMeasure();
    EXPECT_EQ(word9(), -25);
}

TEST_F(BoardMeasures, BoardInputsFollowPowerAndBatteryStatus)
{
    setReg(0x26, 1, 0x0C);
    readBoardInputs();
    EXPECT_EQ(getBoardInputA(), 1u);
    EXPECT_EQ(getBoardInputB(), 1u);
    EXPECT_EQ(getAlarmInput(ALARM_PRIMARY_POWER_SOURCE), 0);
    // Clearing bit 3 drops input A and raises the primary power alarm, while bit 2 still holds
    // input B at 1.
    setReg(0x26, 1, 0x04);
    readBoardInputs();
    EXPECT_EQ(getBoardInputA(), 0u);
    EXPECT_EQ(getBoardInputB(), 1u);
    EXPECT_EQ(getAlarmInput(ALARM_PRIMARY_POWER_SOURCE), 1);

    // A failed read changes neither.
    device(0x26)->absent.store(1);
    readBoardInputs();
    EXPECT_EQ(getBoardInputA(), 0u);
    device(0x26)->absent.store(0);
}

TEST_F(BoardMeasures, BatteryStatusTogglingElevenTimesReadsUnstableForGood)
{
    // The first read (bit set) is the first change from the initial 0.
    uint8_t bit = 0;
    // 300 changes go past 255, where an 8-bit count would start again from 0.
    for (int change = 1; change <= 300; change++) {
        bit ^= 1;
        setReg(0x26, 1, static_cast<uint8_t>(0x08 | (bit << 2)));
        readBoardInputs();
        if (change < 11)
            ASSERT_EQ(getBoardInputB(), bit) << change;
        else
            ASSERT_EQ(getBoardInputB(), 2u) << change << ": the count must not wrap back to stable";
    }
}

} // namespace
