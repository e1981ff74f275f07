// ADT7470 fan controller.
#include "hw/adt7470.h"

#include "Config/keys/hwCodesKeys.h"
#include "base/logs.h"
#include "hw/ampBoard.h"
#include "hw/boardOptions.h"
#include "hw/i2cBus.h"
#include "platform/clock.h"
#include "platform/io.h"

#include <cmath>

namespace {

// Drives the fan controller over I2C: register access, detection, two set-ups, and conversions of
// speed, duty and temperature. Every access goes through adt7470WriteReg or adt7470ReadReg, which
// run one bus transaction each and turn any failure into -1. Nothing is cached, so each query goes
// to the chip.
constexpr uint8_t kBus = 1;
constexpr uint8_t REG_TEMP0 = 0x20;
constexpr uint8_t REG_TACH0 = 0x2A;
constexpr uint8_t REG_PWM0 = 0x32;
constexpr uint8_t REG_PWM_MAX = 0x38;
constexpr uint8_t REG_ID = 0x3D;
constexpr uint8_t REG_CONFIG = 0x40;
constexpr uint8_t REG_AUTO_MODE = 0x68;
constexpr uint8_t REG_AUTO_A = 0x6A;
constexpr uint8_t REG_AUTO_E = 0x6E;
constexpr uint8_t REG_AUTO_C = 0x7C;
constexpr uint32_t kTachClock = 5400000;

// Reads a register and writes it back with bits set and cleared; a failed
// read writes nothing (the register's other bits are unknown).
int modifyReg(uint8_t reg, uint8_t set, uint8_t clear)
{
    uint8_t v = 0;
    if (adt7470ReadReg(reg, &v) != 0)
        return -1;
    // Clearing comes after setting, so a bit named in both masks ends up 0.
    return adt7470WriteReg(reg, static_cast<uint8_t>((v | set) & ~clear));
}

} // namespace

int adt7470WriteReg(uint8_t reg, uint8_t value)
{
    int r = i2cTransaction(kBus, ADT7470_ADDRESS, "ADT7470", [&](int fd) {
        uint8_t out[2] = {reg, value};
        bool ok = ioWrite(fd, out, 2) == 2;
        if (!ok)
            logErr("ADT7470: Error on write!");
        i2cCountTransfer(ok);
        struct timespec ns5 = {0, 5};
        clockSleepTs(&ns5);
        return ok ? 0 : -1;
    });
    return r == 0 ? 0 : -1;
}

int adt7470ReadReg(uint8_t reg, uint8_t* out)
{
    int r = i2cTransaction(kBus, ADT7470_ADDRESS, "ADT7470", [&](int fd) {
        uint8_t v = 0;
        // The register number is written first, then one byte is read back in the same
        // transaction; *out changes only when both steps succeed.
        bool ok = ioWrite(fd, &reg, 1) == 1 && ioRead(fd, &v, 1) == 1;
        if (!ok)
            logErr("ADT7470: Error on read!");
        i2cCountTransfer(ok);
        if (ok)
            *out = v;
        return ok ? 0 : -1;
    });
    return r == 0 ? 0 : -1;
}

int adt7470Detect()
{
    uint8_t id = 0;
    if (adt7470ReadReg(REG_ID, &id) != 0 || id == 0xFF || id != 0x70)
        return 0;
    logInfo("Detected ADT7470 Fan Control System");
    return 1;
}

int adt7470ConfigDefault()
{
    modifyReg(REG_AUTO_MODE, 0, 0x80);
    return adt7470WriteReg(REG_PWM0, 0x40);
}

int adt7470ConfigAuto()
{
    bool hps3 = getHpsCode() == 3;
    bool boosted = hps3 && hasSelectWriteBits(0x100000) == 1;
    modifyReg(REG_AUTO_MODE, 0x80, 0);
    adt7470WriteReg(REG_AUTO_C, 1);
    // HPS code 3 with the option bit gives 50 and 64, code 3 alone 35 and 128, any other code 42
    // and 0; the bit has no effect without code 3.
    adt7470WriteReg(REG_AUTO_E, boosted ? 50 : hps3 ? 35 : 42);
    adt7470WriteReg(REG_AUTO_A, boosted ? 64 : hps3 ? 128 : 0);
    adt7470WriteReg(REG_PWM_MAX, 255);
    return modifyReg(REG_CONFIG, 0x81, 0);
}

int adt7470Configure()
{
    return ampBoard().configureFanController();
}

uint32_t adt7470ReadFanRpm(int fan)
{
    if (fan < 0 || fan > 2)
        return 0;
    uint8_t low = 0, high = 0;
    uint8_t reg = static_cast<uint8_t>(REG_TACH0 + 2 * fan);
    // A count with one byte missing is no count.
    if (adt7470ReadReg(reg, &low) != 0 || adt7470ReadReg(static_cast<uint8_t>(reg + 1), &high) != 0)
        return 0;
    // Bytes 0x08 low and 0x07 high make 1800, which gives 5,400,000 / 1800 = 3000 rpm. The zero
    // test below prevents a division by zero.
    uint32_t count = static_cast<uint32_t>(high) << 8 | low;
    return count == 0 ? 0 : kTachClock / count;
}

int adt7470SetPwmPercent(uint8_t percent)
{
    return adt7470WriteReg(REG_PWM0, adt7470PercentToPwm(percent));
}

int adt7470GetPwmPercent(int n, uint8_t* out)
{
    uint8_t v = 0;
    int r = adt7470ReadReg(static_cast<uint8_t>(REG_PWM0 + n), &v);
    if (r == 0)
        *out = adt7470PwmToPercent(v);
    return r;
}

int8_t adt7470ReadTemp(int n)
{
    uint8_t v = 0;
    if (n < 0 || n > 2 || adt7470ReadReg(static_cast<uint8_t>(REG_TEMP0 + n), &v) != 0)
        return 0;
    // The raw byte is two's complement: 0xF6 comes back as -10.
    return static_cast<int8_t>(v);
}

uint8_t adt7470PercentToPwm(uint8_t p)
{
    // The result is truncated, so 50 gives 128. At 100 the quotient is about 256.4, more than a
    // byte holds, hence the cap before the cast.
    float v = static_cast<float>(p) / 0.39f;
    return v > 255.0f ? 255 : static_cast<uint8_t>(v);
}

uint8_t adt7470PwmToPercent(uint8_t v)
{
    // One step is 100 / 256 percent, and adding 0.5 before floor rounds to the nearest: 64 gives
    // 25, and 255 gives 99.6 and so 100.
    return static_cast<uint8_t>(std::floor(v * 0.390625 + 0.5));
}
