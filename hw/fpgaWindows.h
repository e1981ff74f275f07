// FPGA register windows: the one mapping of the FPGA bridges and the word
// copies that address a register by region number and byte offset.
#pragma once

#include <cstdint>

// Region numbers: 0 to 25, region 5 does not exist. Each names one register
// window by its role; regions 15 and 16 are the same block (15 the name of
// its writes, 16 of its reads).
enum class FpgaRegion : uint8_t {
    Version = 0,        // FPGA version word (read)
    ControlFrame = 1,   // write port: the 28-word control frame and the 6-word RDS transfer
    StatusPort = 2,     // read port: 10 status words after a control frame, 1 after an RDS transfer
    Spare3 = 3,         // no fixed user; reachable by number
    Spare4 = 4,         // no fixed user; reachable by number
    KeyColumn = 6,      // front-panel key column drive (write)
    KeyRows = 7,        // front-panel key rows (read)
    MpxDigSrc = 8,      // MPX digital source, twice the source number
    AesStatus = 9,      // one status word of the status decode
    ModemControl = 10,  // one word of the modem control
    Spare11 = 11,       // no fixed user; reachable by number
    MpxResampler = 12,  // MPX digital resampler: words 0 and 4 read, word 8 written
    EthernetSetup = 13, // one word written and read back by the Ethernet set-up
    Mailbox = 14,       // FPGA register mailbox
    GbeWrite = 15,      // GbE block, writes
    GbeRead = 16,       // GbE block, reads (the same block as GbeWrite)
    DigMpxGain = 17,    // digital MPX gain, a 32-bit float
    ApWord1 = 18,       // audio processor: frame word 1
    ApWord2 = 19,       // audio processor: frame word 2
    ApControl = 20,     // audio processor: control word (frame word 3)
    ApMeter = 21,       // audio processor: meter selection
    ApLevel = 22,       // audio processor: level meter
    ApPeak = 23,        // audio processor: peak meter
    ApEcon = 24,        // audio processor: economy-mode word
    MorseIdentity = 25, // Morse identity loader: data at offset 0, index and strobe at 4
};
constexpr uint8_t kFpgaRegionCount = 26;
// The number of a region, as the simulated FPGA's logs record it.
constexpr uint8_t fpgaRegionNumber(FpgaRegion region)
{
    return static_cast<uint8_t>(region);
}

// Width codes of the word copies.
enum class FpgaWidth : uint8_t {
    Top8 = 0,    // the top byte (bits 24-31) of each word
    Upper16 = 1, // the upper half (bits 16-31) of each word
    Word32 = 2,  // whole 32-bit words
};

// One byte of a sysfs attribute: 0 to 255, -1 when the file cannot be
// opened, -2 when nothing could be read.
int sysfsReadByte(const char* path);
// 0, -1 when the file cannot be opened, -2 when the byte was not written.
int sysfsWriteByte(const char* path, uint8_t byte);

// Enables the bridge of the bridge mode and maps the window; 0 or negative.
int initAxi();
// Undoes the mapping and disables the three bridges: 0, -1 nothing mapped,
// -2 /dev/mem cannot be opened, -3 the unmap failed.
int closeAxi();
// Tests: nothing mapped and the bridge mode of a fresh process, the bridges'
// enable files left as they are.
void fpgaWindowsResetForTest();

// Copies count 32-bit words to a region from a byte offset (FpgaWidth::Word32;
// any other width writes nothing and returns 0). -2 for an unknown or
// unmapped region or a misaligned offset; -1 when words beyond 0x40000 bytes
// of the start or beyond the mapping were left out; else 0.
int fpgaWriteWords(const uint32_t* words, uint32_t count, FpgaWidth width, FpgaRegion region, uint32_t offset);
// Reads count values: Word32 the 32-bit words at byte i * 4, Upper16 the
// upper halves (uint16_t) of the words at byte i * 2, Top8 the top bytes
// (uint8_t) of the words at byte i. -1 for an unknown or unmapped region or
// when values beyond the mapping were left out, -3 for another width, else 0.
int fpgaReadWords(void* dest, uint32_t count, FpgaWidth width, FpgaRegion region, uint32_t offset);
// The FPGA version word (FpgaRegion::Version); 0 when nothing is mapped.
uint32_t fpgaReadVersionWord();

// The bridge mode item (0 hps2fpga, 1 fpga2hps, 3 lwhps2fpga; 3 from the
// system defaults) and the last byte read from each bridge's enable file.
uint32_t getFpgaBridgeMode();
void setFpgaBridgeMode(uint32_t mode);
uint8_t getFpgaBridgeStatus(uint32_t mode);
