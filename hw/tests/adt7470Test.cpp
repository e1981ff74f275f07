// ADT7470 fan controller on the simulated board.
#include "hw/adt7470.h"

#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "hw/boardOptions.h"
#include "hw/tests/boardFixture.h"

#include <utility>

namespace {

// Drives the ADT7470 functions against a simulated chip at bus address 0x2F. Register values are
// planted in the model, a driver function is called, and its result, the registers, the log book
// or the exact bus traffic is checked. The cases cover the conversions, normal and failing
// transfers, and the set-up chosen by the hardware codes.
class Adt7470 : public BoardFixture {};

TEST_F(Adt7470, Conversions)
{
    EXPECT_EQ(adt7470PercentToPwm(100), 255);
    // Half of 255 is 127.5, expected rounded up to 128. Above 100 percent the result is held at
    // 255, and 64 of 255 is 25.1 percent, given as 25.
    EXPECT_EQ(adt7470PercentToPwm(50), 128);
    EXPECT_EQ(adt7470PercentToPwm(0), 0);
    EXPECT_EQ(adt7470PercentToPwm(255), 255);
    EXPECT_EQ(adt7470PwmToPercent(255), 100);
    EXPECT_EQ(adt7470PwmToPercent(64), 25);
    EXPECT_EQ(adt7470PwmToPercent(0), 0);
}

TEST_F(Adt7470, DetectionTachometerTemperatureAndPwm)
{
    EXPECT_EQ(adt7470Detect(), 1);
    EXPECT_EQ(count(book(), "INFO: Detected ADT7470 Fan Control System\n"), 1u);

    // The low byte is in 0x2C and the high byte in 0x2D. The speed is 5400000 divided by the
    // count, so 5400 gives 1000.
    setReg(0x2F, 0x2C, 0x18); // fan 1: 5400 = 0x1518
    setReg(0x2F, 0x2D, 0x15);
    EXPECT_EQ(adt7470ReadFanRpm(1), 1000u);
    EXPECT_EQ(adt7470ReadFanRpm(0), 0u) << "a count of 0";
    EXPECT_EQ(adt7470ReadFanRpm(3), 0u);
    // The temperature is a signed byte: 0xF6 is 246, and 246 - 256 is -10.
    setReg(0x2F, 0x21, 0xF6);
    EXPECT_EQ(adt7470ReadTemp(1), -10);
    EXPECT_EQ(adt7470ReadTemp(5), 0);

    EXPECT_EQ(adt7470SetPwmPercent(50), 0);
    EXPECT_EQ(reg(0x2F, 0x32), 128);
    uint8_t pct = 0;
    EXPECT_EQ(adt7470GetPwmPercent(0, &pct), 0);
    EXPECT_EQ(pct, 50);

    // One byte of the count missing gives no count, not half of one.
    device(0x2F)->nackNext.store(1);
    EXPECT_EQ(adt7470ReadFanRpm(1), 0u);
    uint64_t from = logHead();
    device(0x2F)->absent.store(1);
    // A marker value: a failed read must leave the caller's byte untouched.
    pct = 7;
    EXPECT_EQ(adt7470GetPwmPercent(0, &pct), -1);
    EXPECT_EQ(pct, 7);
    EXPECT_EQ(adt7470Detect(), 0);
    EXPECT_EQ(adt7470ReadTemp(1), 0);
    EXPECT_EQ(adt7470WriteReg(0x32, 1), -1);
    // Four reads have failed by now: the fan count, the PWM value, the detection and the
    // temperature.
    EXPECT_GE(count(book(), "ERR: ADT7470: Error on read!\n"), 4u);
    EXPECT_EQ(count(book(), "ERR: ADT7470: Error on write!\n"), 1u);
    EXPECT_GT(busLog(SIM_BUS_I2C1, from).size(), 0u);
}

TEST_F(Adt7470, SetUpChosenByTheHardwareCodes)
{
    // The last two numbers are the bytes expected in registers 0x6E and 0x6A; the trace shows them
    // in hex, so 50 and 64 appear as 32 and 40.
    struct Case {
        uint32_t hps;
        uint32_t selectBit;
        uint8_t e, a;
    } cases[] = {{3, 1, 50, 64}, {3, 0, 35, 128}, {1, 1, 42, 0}};
    setPsuTypeCode(1);
    setHpaModelCode(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hps * 10 + c.selectBit);
        setHpsCode(c.hps);
        setSelectWriteBits(0x100000, c.selectBit);
        // The planted bits must survive: 0x01 becomes 0x81 with bit 7 added, and 0x10 becomes 0x91
        // with bits 7 and 0 added.
        setReg(0x2F, 0x68, 0x01);
        setReg(0x2F, 0x40, 0x10);
        uint64_t from = logHead();
        EXPECT_EQ(adt7470Configure(), 0);
        std::string t = trace(from);
        char want[256];
        snprintf(want, sizeof want,
                 "W 2F 68\nR 2F 01\nW 2F 68 81\nW 2F 7C 01\nW 2F 6E %02X\nW 2F 6A %02X\nW 2F 38 FF\n"
                 "W 2F 40\nR 2F 10\nW 2F 40 91\n",
                 c.e, c.a);
        EXPECT_EQ(t, want);
    }

    // The first family's models: the default set-up.
    for (uint32_t model : {0u, 1u, 2u}) {
        SCOPED_TRACE(model);
        setHpaModelCode(model);
        setPsuTypeCode(0);
        // All bits set shows that only bit 7 is cleared, giving 0x7F. The PWM register starts at
        // 0, so the 0x40 found later must come from the set-up.
        setReg(0x2F, 0x68, 0xFF);
        setReg(0x2F, 0x32, 0x00);
        EXPECT_EQ(adt7470Configure(), 0);
        EXPECT_EQ(reg(0x2F, 0x68), 0x7F);
        EXPECT_EQ(reg(0x2F, 0x32), 0x40);
    }

    // Model 4 of the second family and the third family's model: nothing.
    const std::pair<uint32_t, uint32_t> untouched[] = {{4, 1}, {5, 2}};
    for (auto [model, family] : untouched) {
        SCOPED_TRACE(model);
        setHpaModelCode(model);
        setPsuTypeCode(family);
        uint64_t from = logHead();
        EXPECT_EQ(adt7470Configure(), 0);
        // An empty trace proves that not even a read was sent, which the result 0 alone would not
        // show.
        EXPECT_EQ(trace(from), "");
    }
}

} // namespace
