// SPI converters and DAC outputs.
#include "hw/spiConverters.h"

#include "base/logs.h"
#include "hw/ampBoard.h"
#include "hw/i2cBus.h"
#include "hw/ioExpanders.h"
#include "hw/spiBus.h"
#include "platform/clock.h"

namespace {

// Builds the byte frames for two DAC chip selects and reads the amplifier ADC, whose select line
// is an output bit of an I2C expander. An ADC reading therefore crosses two buses: adcSelect
// lowers the bit, adcTransfer clocks the word and adcDeselect raises the bit again. One state byte
// carries the port value from select to deselect. Logical DAC numbers go through the board's route
// table to a channel frame, while the command words live in a static block that is changed first
// and sent later.
constexpr uint8_t kAdcCs = 2;
constexpr uint8_t kDacCs = 3;
constexpr uint8_t kDacWordsCs = 25;
constexpr uint8_t kAdcCsBit = 0x10;
constexpr uint8_t kChannelCommand[4] = {0x10, 0x12, 0x14, 0x16};
constexpr uint8_t kAltCommand[2] = {0x10, 0x24};
constexpr uint32_t kWord1Strobe = 0x200000;

struct ConvertersState {
    uint32_t dacWords[DAC_WORD_COUNT] = {0x000C80, 0x1F4001, 0x1F8092, 0x1F8093};
};

ConvertersState& st()
{
    static ConvertersState s;
    return s;
}

void sendDacFrame(uint8_t command, uint16_t value)
{
    uint8_t tx[3] = {command, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    SPI_WriteData(tx, 3, 0, kDacCs);
}

void sendDacWord(uint32_t word)
{
    // Only the low 24 bits leave: 0x1F8092 goes out as 1F 80 92, and bits 24 to 31 are dropped.
    uint8_t tx[3] = {static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    SPI_WriteData(tx, 3, 0, kDacWordsCs);
}

// One 16-bit word transfer on the ADC's chip select. With 16-bit words the
// SPI layer hands the received word over in the host's byte order, not as
// wire bytes.
uint16_t adcTransfer()
{
    uint16_t tx = 0, rx = 0;
    SPI_WriteReadData(reinterpret_cast<const uint8_t*>(&tx), reinterpret_cast<uint8_t*>(&rx), 2, 1, kAdcCs);
    return rx;
}

} // namespace

void spiConvertersResetForTest()
{
    st() = ConvertersState{};
}

uint8_t adcSelectExpander()
{
    return ampBoard().adcSelectExpander;
}

// The remainder keeps the low 12 bits, so 0xFABC gives 0xABC. readAdc takes the high 12 bits of
// its word instead, so the two results are not interchangeable.
int readAdcRaw(uint16_t* out)
{
    *out = static_cast<uint16_t>(adcTransfer() % 4096);
    return 0;
}

int adcSelect(uint8_t* state)
{
    uint8_t address = adcSelectExpander();
    // The lock spans the read and the write, so no other holder of it can change the port between
    // them. The Held calls rely on this lock being taken already.
    i2cBusLock(1, address);
    ioExpReadHeld(state, CAT9534_OUT, address);
    *state = static_cast<uint8_t>(*state & ~kAdcCsBit);
    int r = ioExpWriteHeld(*state, CAT9534_OUT, address);
    i2cBusUnlock(1, address);
    clockSleepUs(1);
    return r;
}

// Needs the byte adcSelect filled in: the port is not read again, and the other seven outputs are
// written from that byte.
int adcDeselect(uint8_t* state)
{
    *state = static_cast<uint8_t>(*state | kAdcCsBit);
    return ioExpWrite(*state, CAT9534_OUT, adcSelectExpander());
}

int readAdc(uint16_t* out)
{
    uint8_t state = 0;
    adcSelect(&state);
    uint16_t word = adcTransfer();
    adcDeselect(&state);
    *out = static_cast<uint16_t>(word >> 4);
    return 0;
}

int readAdcDummy()
{
    uint8_t state = 0;
    uint8_t tx = 0, rx = 0;
    adcSelect(&state);
    adcDeselect(&state);
    SPI_WriteReadData(&tx, &rx, 1, 0, kAdcCs);
    clockSleepUs(1);
    return 0;
}

int dacWriteChannel(uint16_t value, uint8_t channel)
{
    if (channel > 3)
        return 1;
    sendDacFrame(kChannelCommand[channel], value);
    return 0;
}

int dacWriteChannelAlt(uint16_t value, uint8_t index)
{
    if (index > 1)
        return 1;
    sendDacFrame(kAltCommand[index], value);
    return 0;
}

int setDacOutput(uint16_t value, int32_t dac)
{
    // A number outside 1 to 4, negative ones included, uses route 0, so the index stays inside the
    // table.
    const DacRoute& r = ampBoard().dacRoutes[dac >= 1 && dac < DAC_ROUTE_COUNT ? dac : 0];
    switch (r.kind) {
    case DacRoute::CH: dacWriteChannel(value, r.n); break;
    case DacRoute::ALT: dacWriteChannelAlt(value, r.n); break;
    case DacRoute::MISSING: logErr("DAC not exists! [%d]", dac); break;
    case DacRoute::NONE: break;
    }
    return 0;
}

int dacWordSetReg(uint32_t index, uint32_t value)
{
    if (index >= DAC_WORD_COUNT)
        return -1;
    st().dacWords[index] = value;
    return 0;
}

int dacWordsSend()
{
    uint32_t* w = st().dacWords;
    for (uint32_t i = 0; i < DAC_WORD_COUNT; i++)
        sendDacWord(w[i]);
    // Word 1 again with its strobe bit raised, then lowered.
    w[1] |= kWord1Strobe;
    // The strobe is a pulse on bit 21: with the start-up value, 0x3F4001 is sent and then
    // 0x1F4001. The stored word ends with the bit clear, even if dacWordSetReg had set it.
    sendDacWord(w[1]);
    w[1] &= ~kWord1Strobe;
    sendDacWord(w[1]);
    return 0;
}

int dacWordsDump(uint32_t* pairs, uint32_t* count)
{
    for (uint32_t i = 0; i < DAC_WORD_COUNT; i++) {
        pairs[2 * i] = i;
        pairs[2 * i + 1] = st().dacWords[i];
    }
    *count = DAC_WORD_COUNT;
    return 0;
}

int dacWordsInit()
{
    return dacWordsSend();
}
