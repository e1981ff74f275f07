// The PMBus rectifier modules of the power shelf: the commands the shelf
// driver uses, the read PEC rule of each family and the write PEC check.
#include "sim/simCplPsu.h"

#include "sim/simPlant.h"
#include "sim/simProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// CRC-8 with polynomial 0x07, most significant bit first; the single byte 0x01 gives 0x07. Passing
// an earlier result as crc continues it, so two calls over two pieces equal one call over both,
// which is how the address bytes get into the PEC.
uint8_t pec8(const uint8_t* d, size_t n, uint8_t crc = 0)
{
    for (size_t i = 0; i < n; i++) {
        crc ^= d[i];
        for (int b = 0; b < 8; b++)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// LINEAR11 (low, high) with the smallest exponent whose mantissa fits.
void linear11(double v, uint8_t* out)
{
    // Starting at the smallest exponent keeps the most precision. For 35 the loop stops at e = -4
    // with mantissa 560 (at -5 it would be 1120), giving the word 0xE230, sent as 0x30, 0xE2. Zero
    // stops at once and gives 0x8000.
    int e = -16;
    while (e < 15 && std::fabs(v * std::ldexp(1.0, -e)) > 1023.0)
        e++;
    long m = std::lround(v * std::ldexp(1.0, -e));
    // Takes effect only when e has reached 15 and the value is still too large; without it the
    // 0x7FF mask would cut the mantissa to an unrelated number.
    m = std::max(-1024L, std::min(1023L, m));
    uint16_t w = static_cast<uint16_t>(((static_cast<unsigned>(e) & 0x1F) << 11) | (static_cast<uint16_t>(m) & 0x7FF));
    out[0] = static_cast<uint8_t>(w & 0xFF);
    out[1] = static_cast<uint8_t>(w >> 8);
}

// A module's output is on: switched on, not shut down, its AC input there.
bool outputOn(const uint8_t* regs)
{
    // Bit 7 alone decides in OPERATION. The registers come as a parameter so that one rule serves
    // this module's store and the copy peeked from a neighbour.
    return regs[SIM_CPL_OPERATION] & 0x80 && regs[SIM_CPL_SHUTDOWN] == 0 && regs[SIM_CPL_AC_LOST] == 0;
}

// Gives def without a plant or without a quantity of that name; text that is not a number reads as
// 0 through atof.
double plantValue(const char* name, double def)
{
    if (!simPlantPresent())
        return def;
    for (auto& [k, v] : simPlantQuantities())
        if (k == name)
            return atof(v.c_str());
    return def;
}

} // namespace

void simCplPlatformInfo(uint8_t* store, size_t size)
{
    struct Text {
        uint32_t at;
        uint32_t n;
        const char* text;
    };
    const Text texts[] = {
        {0x1800, 12, "CP2725AC54PE"},   {0x180C, 10, "150033912A"},      {0x1816, 6, "RevB02"},
        {0x1822, 14, "LBGE2134000456"}, {0x1830, 40, "Plant 3, Line 7"},
    };
    const uint32_t coefficients[9] = {0x1900, 0x1905, 0x190A, 0x1914, 0x1919, 0x191F, 0x1924, 0x1929, 0x192E};
    if (size < 0x1858)
        return;
    for (const Text& t : texts) {
        // Zeroing the field first pads a short text: the location has 15 characters and 25 zeros.
        // The other four texts fill their fields exactly, so no terminator follows them.
        memset(store + t.at, 0, t.n);
        memcpy(store + t.at, t.text, std::min<size_t>(t.n, strlen(t.text)));
    }
    for (uint8_t k = 0; k < 9; k++) {
        // For k = 2 the bytes 0x12, 0x22, 0x32, 0x42, 0x03 go to 0x190A. The gaps between records
        // are uneven, hence the address table.
        const uint8_t record[5] = {static_cast<uint8_t>(0x10 + k), static_cast<uint8_t>(0x20 + k),
                                   static_cast<uint8_t>(0x30 + k), static_cast<uint8_t>(0x40 + k),
                                   static_cast<uint8_t>(k + 1)};
        memcpy(store + coefficients[k], record, sizeof record);
    }
}

namespace {

// A read takes two steps: write() keeps the command code, then read() builds the answer from the
// registers. The electrical state lives in store_ rather than in members because the modules peek
// at one another's registers to find the common supply voltage and the split of the current.
class SimCplPsu : public SimI2cModel {
public:
    explicit SimCplPsu(SimDevice* dev) : SimI2cModel(dev)
    {
        auto o = simParseOptions(dev->opts);
        type_ = o.count("type") && o["type"] == "cp3" ? 2 : 1;
    }
    size_t storeSize() const override { return SIM_CPL_REGS; }
    void powerOn() override
    {
        // The user store survives the power cycle and gives VOUT_COMMAND its
        // power-up value.
        uint8_t user[3] = {store_[SIM_CPL_USER_SET], store_[SIM_CPL_USER_LO], store_[SIM_CPL_USER_HI]};
        memset(store_, 0, SIM_CPL_REGS);
        if (user[0] == 1) {
            store_[SIM_CPL_USER_SET] = 1;
            store_[SIM_CPL_USER_LO] = store_[SIM_CPL_VOUT_LO] = user[1];
            store_[SIM_CPL_USER_HI] = store_[SIM_CPL_VOUT_HI] = user[2];
        }
        store_[SIM_CPL_OPERATION] = 0x80;
        store_[SIM_CPL_TEMP] = 35;
        store_[SIM_CPL_VIN] = 155;
        // Answers and voltage scaling test this register, not type_, so poking it changes the
        // family until the next power-on.
        store_[SIM_CPL_TYPE] = type_;
        lagReads_ = 0;
    }
    int write(const uint8_t* data, size_t len) override
    {
        if (len == 0)
            return 0;
        // Kept before the PEC check, so a write dropped for its PEC still selects what the next
        // read answers.
        command_ = data[0];
        if (len == 1)
            return 1; // the command of a read
        uint8_t addr = static_cast<uint8_t>(dev_->addr << 1);
        // The PEC runs over the address byte with the write bit (0x80 for module 0x40) and all
        // bytes but the last, which is the PEC itself.
        if (pec8(data, len - 1, pec8(&addr, 1)) != data[len - 1]) {
            // The full length is returned all the same, so the sender sees no bus error. The
            // counter is one byte and wraps to 0 after 255.
            store_[SIM_CPL_BAD_PEC]++;
            return static_cast<int>(len);
        }
        if (command_ == 0x21 && len == 4) {
            store_[SIM_CPL_VOUT_LO] = data[1];
            store_[SIM_CPL_VOUT_HI] = data[2];
            feedPlant();
        } else if ((command_ == 0xD6 || command_ == 0xD7) && len == 2) {
            // Two bytes are the code and its PEC; a lone 0xD6 has already returned above as the
            // command of a read.
            store_[SIM_CPL_MFR_MODE] = command_;
        } else if (command_ == 0x17 && len == 3 && data[1] == 0x21) {
            // Storing changes the power-up value, not the present output, so the plant is not fed
            // here.
            store_[SIM_CPL_USER_LO] = store_[SIM_CPL_VOUT_LO];
            store_[SIM_CPL_USER_HI] = store_[SIM_CPL_VOUT_HI];
            store_[SIM_CPL_USER_SET] = 1;
        } else if (command_ == 0x01 && len == 3) {
            // Both states must be taken before OPERATION changes, since they are computed from the
            // registers.
            bool shown = shownOn(), was = on();
            store_[SIM_CPL_OPERATION] = data[1];
            if (!(data[1] & 0x80))
                store_[SIM_CPL_SHUTDOWN] = 0; // switching off clears a latched shutdown
            // Rewriting the same state starts no lag. With SIM_CPL_SLOW at 3, switching off leaves
            // three STATUS_BYTE reads at 0x00 and the fourth gives 0x40. A second switch during
            // the lag goes on showing the state shown so far.
            if (on() != was) {
                lagShownOn_ = shown;
                lagReads_ = store_[SIM_CPL_SLOW];
            }
            feedPlant();
        }
        return static_cast<int>(len);
    }
    // A knob (simctl set, tests) can shut the module down: the plant follows.
    int poke(uint32_t reg, const uint8_t* in, size_t n) override
    {
        int r = SimI2cModel::poke(reg, in, n);
        feedPlant();
        return r;
    }
    int read(uint8_t* data, size_t len) override
    {
        uint8_t r[32];
        memset(r, 0xFF, sizeof r);
        size_t n = answer(r);
        // The PEC of the family over what precedes it in the answer.
        uint8_t head[3] = {static_cast<uint8_t>(dev_->addr << 1), command_,
                           static_cast<uint8_t>(dev_->addr << 1 | 1)};
        // For module 0x40 the cp3 PEC starts over 0x80, the command and 0x81, the cp2 PEC over
        // 0x81 alone.
        uint8_t crc = store_[SIM_CPL_TYPE] == 2 ? pec8(head, 3) : pec8(head + 2, 1);
        // An unknown command (n = 0) gets no PEC, so the whole read stays 0xFF.
        if (n > 0 && n < sizeof r)
            r[n] = pec8(r, n, crc);
        for (size_t i = 0; i < len; i++)
            data[i] = i < sizeof r ? r[i] : 0xFF;
        return static_cast<int>(len);
    }

private:
    bool on() const { return outputOn(store_); }
    bool shownOn() const { return lagReads_ > 0 ? lagShownOn_ : on(); }
    uint16_t voutRaw() const { return on() ? static_cast<uint16_t>(store_[0] | store_[1] << 8) : 0; }
    // The raw unit is 1/400 V on cp2 and 1/512 V on cp3: 54 V is 21600 (0x5460) on one and 27648
    // (0x6C00) on the other.
    double volts() const { return voutRaw() / (store_[SIM_CPL_TYPE] == 2 ? 512.0 : 400.0); }

    // The shelf's modules work in parallel on one bus: the plant sees the
    // highest output of the modules that are on; a module taken out of its
    // slot gives none.
    void feedPlant()
    {
        if (!simPlantPresent())
            return;
        // Stays 0 when no module delivers, and that 0 is passed on, so the plant loses its supply.
        double v = 0;
        for (uint16_t a = 0x40; a <= 0x42; a++) {
            Shelf m = shelfModule(a);
            if (m.on && !m.absent && m.volts > v)
                v = m.volts;
        }
        simPlantSet("supply", std::to_string(v));
    }

    struct Shelf {
        bool on;
        double volts;
        bool absent;
    };
    // Another module of the shelf, read through its registers.
    Shelf shelfModule(uint16_t addr) const
    {
        if (addr == dev_->addr)
            return {on(), volts(), dev_->absent.load() != 0};
        SimDevice* d = simFindDevice(SIM_BUS_I2C1, addr);
        uint8_t r[SIM_CPL_REGS];
        // The kind is checked before the registers are trusted to have this layout; a device of
        // another kind or a short peek counts as an empty slot.
        if (!d || strcmp(d->kind, "cplpsu") != 0 || simModelOf(d)->peek(0, r, SIM_CPL_REGS) != SIM_CPL_REGS)
            return {false, 0, true};
        bool on = outputOn(r);
        double raw = on ? (r[SIM_CPL_VOUT_LO] | r[SIM_CPL_VOUT_HI] << 8) : 0;
        return {on, raw / (r[SIM_CPL_TYPE] == 2 ? 512.0 : 400.0), d->absent.load() != 0};
    }

    // The plant's current shared by the modules that are on.
    double sharedAmps() const
    {
        if (!on())
            return 0.0;
        int n = 0;
        for (uint16_t a = 0x40; a <= 0x42; a++) {
            Shelf m = shelfModule(a);
            if (m.on && !m.absent)
                n++;
        }
        // 30 A over two running modules gives 15 A each. n can be 0 when this module is on but
        // marked absent, hence the guard.
        return plantValue("current", 0.0) / (n > 0 ? n : 1);
    }

    uint8_t status1() const
    {
        return static_cast<uint8_t>(store_[SIM_CPL_STATUS1] | (store_[SIM_CPL_SHUTDOWN] ? 0x10 : 0));
    }

    // The answer bytes without the PEC; their count (0: nothing known).
    size_t answer(uint8_t* r)
    {
        bool cp3 = store_[SIM_CPL_TYPE] == 2;
        double amps = sharedAmps();
        switch (command_) {
        case 0x78:
            r[0] = static_cast<uint8_t>(shownOn() ? 0x00 : 0x40);
            // The lag is counted down by this command alone; other reads leave it as it is.
            if (lagReads_ > 0)
                lagReads_--;
            return 1;
        case 0xDD:
            if (cp3)
                return 0;
            r[0] = 4, r[1] = 12, r[2] = 34, r[3] = 56;
            return 4;
        case 0xD5:
            if (!cp3)
                return 0;
            // Here the first byte counts the six bytes after it, whereas the cp2 version answer
            // above counts itself as well.
            r[0] = 6;
            for (int i = 1; i <= 6; i++)
                r[i] = static_cast<uint8_t>(i);
            return 7;
        case 0xD0:
            if (!cp3) {
                r[0] = 9, r[1] = store_[SIM_CPL_STATUS2], r[2] = status1(), r[3] = store_[SIM_CPL_ALARM2];
                r[4] = store_[SIM_CPL_ALARM1], r[5] = static_cast<uint8_t>(voutRaw() & 0xFF);
                r[6] = static_cast<uint8_t>(voutRaw() >> 8);
                // Steps of 0.2 A: 12.4 A is sent as 62. The cap at 255 (51 A) keeps a larger
                // current from wrapping in the byte.
                r[7] = static_cast<uint8_t>(std::lround(std::min(amps * 5.0, 255.0)));
                r[8] = store_[SIM_CPL_TEMP];
                return 9;
            }
            r[0] = 12, r[1] = store_[SIM_CPL_STATUS2], r[2] = status1(), r[3] = store_[SIM_CPL_ALARM3];
            r[4] = store_[SIM_CPL_ALARM2], r[5] = store_[SIM_CPL_ALARM1];
            r[6] = static_cast<uint8_t>(voutRaw() & 0xFF), r[7] = static_cast<uint8_t>(voutRaw() >> 8);
            linear11(amps, r + 8);
            linear11(store_[SIM_CPL_TEMP], r + 10);
            return 12;
        case 0xDC:
            if (cp3)
                return 0;
            // The input voltage goes out raw, still less its offset of 75. The power is low byte
            // first: 54 V at 10 A gives 594 (0x0252), sent as 0x52, 0x02.
            r[0] = 4, r[1] = store_[SIM_CPL_VIN], r[2] = static_cast<uint8_t>(std::lround(volts() * amps * 1.1)),
            r[3] = static_cast<uint8_t>(std::lround(volts() * amps * 1.1) >> 8);
            return 4;
        case 0xDE:
        case 0xD6:
            r[0] = 4, r[1] = 0x10, r[2] = 0x27, r[3] = 0;
            return 4;
        case 0xE1:
            if (cp3)
                return 0;
            r[0] = 5, r[1] = 40, r[2] = 60, r[3] = 61, r[4] = 0;
            return 5;
        case 0xD4:
            if (!cp3)
                return 0;
            r[0] = 5;
            // The offset is added back here, so a register value of 155 is sent as 230 V in
            // LINEAR11.
            linear11(store_[SIM_CPL_VIN] + 75.0, r + 1);
            linear11(volts() * amps * 1.1, r + 3);
            return 5;
        case 0xD3:
            if (!cp3)
                return 0;
            r[0] = 7;
            linear11(40, r + 1);
            linear11(60, r + 3);
            linear11(61, r + 5);
            return 7;
        case 0x9A:
        case 0x9E:
            if (!cp3)
                return 0;
            r[0] = 16;
            // Both texts are padded with spaces to 15 characters; the terminator is not copied.
            memcpy(r + 1, command_ == 0x9A ? "CP3500AC54TEZ  " : "LBGE2134000123 ", 15);
            return 16;
        default:
            return 0;
        }
    }

    // Kept outside the store because powerOn() clears the registers and needs it to set the family
    // again.
    uint8_t type_ = 1;
    uint8_t command_ = 0;
    int lagReads_ = 0;
    bool lagShownOn_ = false;
};

} // namespace

SimModel* simCplPsuCreate(SimDevice* dev)
{
    return new SimCplPsu(dev);
}
