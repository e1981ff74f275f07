// The exchange with the FPGA: the control frame out, the status block back,
// and the decode of the status block into the system image; the measure
// words go to the sink their user registers.
#pragma once

#include <cstdint>

constexpr int FPGA_STATUS_BLOCK_BYTES = 84; // an exchange fills bytes 0..29

extern uint8_t FpgaStatusBlock[FPGA_STATUS_BLOCK_BYTES];

// Adds the parity bits to the frame, writes it to region 1 and reads the ten
// status words of region 2 into the block, under SemAxiFpga; the flag is
// ignored. 0, or -1 when the lock could not be taken: nothing was exchanged,
// the block keeps its bytes and the next decode is skipped.
int Fpga_Transfer(uint32_t* frame, uint8_t* status, int flag);
// Decodes the current status block against the previous one, then keeps it
// as the previous block. The block is copied under SemAxiFpga first, so an
// exchange on another thread never changes it halfway through the decode.
void Fpga_ReadConfig();

// The AES/EBU alarm code of the status block: a code of 3 is stored as 0
// while the AES/EBU alarm is 0; publishes (12,1).
void setAesEbuAlCode(uint32_t v);

// The measure words of a status block, 16-bit raw readings as the FPGA gives
// them: the MPX, left, right, auxiliary and pilot levels, the backup path's
// left and right deviation and the receiver's FM deviation.
struct FpgaMeasureWords {
    uint16_t mpxLevel, leftLevel, rightLevel, auxLevel, pilotLevel;
    uint16_t backupL, backupR;
    uint16_t fmDeviation;
};
// Where a decode hands the measure words, registered at start-up by their
// user (audio/audioMeasures.h): on every decode of an exciter (functional
// type 11), and of a repeater (10) whose input route flag is 0, after the
// output FIFO alarm and the input presences and before the delay
// measurement. Without a sink the words are dropped.
using FpgaMeasuresSink = void (*)(const FpgaMeasureWords& words);
void setFpgaMeasuresSink(FpgaMeasuresSink sink);

// Prints a frame and the first seven rows of a status block on standard
// output. Returns 0.
int Fpga_PrintTransfer(const uint32_t* frame, const uint8_t* status);

// One frame step of a sequence: builds the frame with (mute, modulationOff)
// and transfers it, both under SemAxiFpga so that a build from another
// thread never interleaves. Returns the transfer's result.
int Fpga_SendFrame(uint8_t mute, uint8_t modulationOff);

// Tests: no status block read, no exchange failed and no measures sink yet,
// as in a fresh process.
void fpgaTransferResetForTest();
