/*
 * Drives the SI4769 FM tuner over I2C. Each command function checks its arguments, builds a byte
 * array with the opcode first and hands it to SI4769_send_cmd, which takes the bus lock and runs
 * exchange to write the command, wait for the chip's ready bit and collect the reply. Byte 0 of a
 * reply is the status, so payloads start at byte 1. SI4769_StartUp chains the commands in the
 * order that brings the tuner up, and SI4769_Detect and SI4769_Restart wrap it to keep the
 * receiver's present and mode settings in step.
 */
#include "hw/si4769.h"

#include "Config/keys/hwCodesKeys.h"
#include "base/logs.h"
#include "hw/i2cBus.h"
#include "platform/byteOrder.h"
#include "platform/clock.h"
#include "platform/io.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Transfer errors since the last command write that went through: exchange clears it after a good
// write, so a failed reply leaves it at 1, while failed connects and writes add up. Lock failures
// and commands the chip rejects are not counted.
std::atomic<uint32_t> SI4769_ErrorCount{0};

namespace {

constexpr uint8_t kCts = 0x80;
constexpr uint8_t kErrBit = 0x40;
// The longest reply after the status byte, which is what the RSQ status needs; the buffer in
// exchange is sized from it.
constexpr int kMaxResp = 23;
// The first status read comes 10 ms after the command; a tuner that has not
// set CTS after about 100 ms more of reads (one each millisecond) is reported
// as a read error, so a stuck chip cannot hold bus 0 and the main loop.
constexpr uint64_t kFirstReadUs = 10000;
constexpr uint64_t kPollUs = 1000;
constexpr int kMaxPolls = 100;

// Flushes at once so the message is not held in the output buffer. It only reports; the caller
// still has to return the code.
void fail(const char* fn, const char* why, int err)
{
    printf("[DuRU]|ERR| %s() : %s - err=%d \n\n\n", fn, why, err);
    fflush(stdout);
}

// Counts in both places: the tuner's own counter and the I2C transfer statistics.
void countError()
{
    SI4769_ErrorCount.fetch_add(1);
    i2cCountTransfer(false);
}

// A property the driver accepts, with the test its value must pass.
struct Property {
    uint16_t number;
    bool (*valid)(uint16_t v);
};

bool anyValue(uint16_t)
{
    return true;
}

// The list is also the gate: a number missing here is refused by both SetProperty and GetProperty,
// so a new property needs a row. The tests reject values with forbidden bits, such as bits 14 and
// 15 of INT_CTL_ENABLE, or bits 1 and 2 of AUDIO_MISC_CONFIG set together.
const Property kProperties[] = {
    {SI4769_PROP_INT_CTL_ENABLE, [](uint16_t v) { return !(v & 0x4000) && v < 0x8000; }},
    {SI4769_PROP_AUDIO_DEEMPHASIS, anyValue},
    {SI4769_PROP_AUDIO_MISC_CONFIG, [](uint16_t v) { return !(v & 0x02) || !(v & 0x04); }},
    {SI4769_PROP_ZIF_OUTPUT_CFG,
     [](uint16_t v) {
         // The value is split into a low byte and two nibbles. The 0x0801 used at start-up gives
         // low 1, mid 8 and high 0, and passes.
         unsigned low = v & 0xFF, mid = (v >> 8) & 0xF, high = (v >> 12) & 0xF;
         bool lowOk = low == 1 || low == 17 || low == 19 || low == 29 || low == 31;
         return mid == 8 && (high == 0 || high == 4 || high == 8 || high == 12) && lowOk;
     }},
    {SI4769_PROP_FM_VALID_FREQOFF_SCALE, anyValue},
    {SI4769_PROP_FM_CHBW_BLOCKER_THR, anyValue},
    {SI4769_PROP_FM_RDS_CONFIG, [](uint16_t v) { return !(v & 0x300E) && !(v & 0x4000) && v < 0x8000; }},
};

// Returns a pointer into the static table, or null for a number it does not hold.
const Property* findProperty(uint16_t number)
{
    for (const Property& p : kProperties)
        if (p.number == number)
            return &p;
    return nullptr;
}

// The exchange on the bus descriptor, with the bus lock held.
int exchange(int fd, const uint8_t* cmd, int n, uint8_t* resp, int r)
{
    // n counts the argument bytes after the opcode, hence n + 1; r likewise leaves out the status
    // byte.
    if (ioWrite(fd, cmd, static_cast<size_t>(n + 1)) != n + 1) {
        logErr("Write error in SI4769");
        countError();
        return SI4769_ERR_WRITE;
    }
    // The error run ends as soon as the chip takes the command, before the reply is known.
    SI4769_ErrorCount.store(0);
    i2cCountTransfer(true);
    clockSleepUs(kFirstReadUs);
    uint8_t in[kMaxResp + 1];
    for (int polls = 0;; polls++) {
        // A short read fails at once. A reply without CTS fails only on the 101st read, after 100
        // pauses of 1 ms; until then the whole reply is read again, since its bytes count only
        // once CTS is set.
        if (ioRead(fd, in, static_cast<size_t>(r + 1)) != r + 1 || (!(in[0] & kCts) && polls >= kMaxPolls)) {
            logErr("Read error in SI4769");
            countError();
            fail("SI4769_send_cmd", "Read error in SI4769", SI4769_ERR_READ);
            return SI4769_ERR_READ;
        }
        if (in[0] & kCts)
            break;
        clockSleepUs(kPollUs);
    }
    // The transfer itself worked, so the error counters stay as they are. Only the status byte is
    // handed back; the rest of resp keeps the zeros from SI4769_send_cmd.
    if (in[0] & kErrBit) {
        logErr("Command or Parameter not valid for SI4769");
        fail("SI4769_send_cmd", "Command or Parameter not valid for SI4769", SI4769_ERR_CHIP);
        resp[0] = in[0];
        return SI4769_ERR_CHIP;
    }
    memcpy(resp, in, static_cast<size_t>(r + 1));
    return SI4769_OK;
}

// A command with a retry after `retryUs` when the chip answers with ERR
// (retryUs < 0: no retry on ERR; 0: any failure is retried at once).
int sendWithRetry(const uint8_t* cmd, int n, uint8_t* resp, int r, bool retryOnAny, uint64_t waitUs)
{
    // Sends at most twice, and the second result is final. SI4769_send_cmd releases the bus
    // between the two, so another user may get in during the wait.
    int rc = SI4769_send_cmd(cmd, n, resp, r);
    if (rc == SI4769_ERR_CHIP || (retryOnAny && rc != SI4769_OK)) {
        if (waitUs)
            clockSleepUs(waitUs);
        rc = SI4769_send_cmd(cmd, n, resp, r);
    }
    return rc;
}

bool inSet(uint8_t v, std::initializer_list<uint8_t> set)
{
    for (uint8_t s : set)
        if (v == s)
            return true;
    return false;
}

} // namespace

// n is the number of argument bytes (at most 7) and r the number of reply bytes after the status
// (at most 23), so resp must hold r + 1 bytes. Once the arguments pass, resp is zeroed, and a
// caller that reads it after a failure finds zeros or the chip's error status.
int SI4769_send_cmd(const uint8_t* cmd, int n, uint8_t* resp, int r)
{
    if (!cmd || !resp || n < 0 || r < 0 || r > kMaxResp || n > 7)
        return SI4769_ERR_ARG;
    memset(resp, 0, static_cast<size_t>(r + 1));
    if (i2cBusLock(SI4769_BUS, SI4769_ADDRESS) != 0) {
        fail("SI4769_send_cmd", "Cannot LOCK the SemI2C", SI4769_ERR_LOCK);
        return SI4769_ERR_LOCK;
    }
    // exchange runs on the bus descriptor while the lock is held. Results -1 and -2 are taken as a
    // failed connect, so the codes exchange returns must stay different from them.
    int rc = i2cTransactionHeld(SI4769_BUS, SI4769_ADDRESS, nullptr,
                                [&](int fd) { return exchange(fd, cmd, n, resp, r); });
    if (rc == -1 || rc == -2) {
        // The connect failed: the transfer did not run.
        logErr("Cannot open SI4769 device");
        countError();
        rc = SI4769_ERR_OPEN;
    }
    // A failed unlock is reported but does not change the result of the command.
    if (i2cBusUnlock(SI4769_BUS, SI4769_ADDRESS) != 0)
        fail("SI4769_send_cmd", "Cannot UnLOCK the SemI2C", rc);
    return rc;
}

// One code step is 250 units of load, starting at 5000: 15250 gives 645750 / 15750 = 41, and 20750
// gives 63, the highest six-bit code. Loads between steps round down. The 64-bit arithmetic keeps
// the product from overflowing and lets the difference go negative; the range check is left to the
// caller.
uint8_t SI4769_LoadCode(uint32_t load)
{
    int64_t code = (static_cast<int64_t>(load) * 63 - 315000) / 15750;
    return static_cast<uint8_t>(code & 0x3F);
}

// Sends the arguments unchecked. If the chip answers with an error, the command is repeated once
// after 100 microseconds.
int SI4769_cmd_PowerUp(uint8_t flags, uint8_t xcLoad, uint8_t options, uint8_t clkMode1, uint8_t clkMode2)
{
    const uint8_t cmd[6] = {0x01, flags, xcLoad, options, clkMode1, clkMode2};
    uint8_t resp[1];
    int rc = sendWithRetry(cmd, 5, resp, 0, false, 100);
    if (rc)
        fail("SI4769_cmd_PowerUp", "POWER_UP Failed", rc);
    return rc;
}

int SI4769_cmd_PowerUp_dflt(uint32_t load)
{
    // Outside these limits the load code would leave 0..63 and the six-bit mask would turn it into
    // a different load.
    if (load < 5000 || load > 20750) {
        fail("SI4769_cmd_PowerUp_dflt", "Load input parameter not in range ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    return SI4769_cmd_PowerUp(0x77, SI4769_LoadCode(load), 0x27, 0x12, 0x11);
}

// Accepts mode 0 or 1, and repeats the command once after 100 microseconds when the chip answers
// with an error.
int SI4769_PowerDown(uint8_t mode)
{
    if (mode > 1) {
        fail("SI4769_PowerDown", "Mode input parameter not in range ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    const uint8_t cmd[2] = {0x11, mode};
    uint8_t resp[1];
    int rc = sendWithRetry(cmd, 1, resp, 0, false, 100);
    if (rc)
        fail("SI4769_PowerDown", "POWER_DOWN Failed", rc);
    return rc;
}

// Copies the 8 bytes after the status to out, which may be null and is written only on success.
// Any failure, not just a chip error, is retried once without a pause.
int SI4769_cmd_PartInfo(uint8_t* out)
{
    const uint8_t cmd[1] = {0x02};
    uint8_t resp[9];
    int rc = sendWithRetry(cmd, 0, resp, 8, true, 0);
    if (rc)
        fail("SI4769_cmd_PartInfo", "PART_INFO Failed", rc);
    else if (out)
        memcpy(out, resp + 1, 8);
    return rc;
}

// Works like SI4769_cmd_PartInfo, with 6 bytes after the status.
int SI4769_cmd_FuncInfo(uint8_t* out)
{
    const uint8_t cmd[1] = {0x12};
    uint8_t resp[7];
    int rc = sendWithRetry(cmd, 0, resp, 6, true, 0);
    if (rc)
        fail("SI4769_cmd_FuncInfo", "FUNC_INFO Failed", rc);
    else if (out)
        memcpy(out, resp + 1, 6);
    return rc;
}

int SI4769_cmd_SetProperty(uint16_t number, uint16_t value)
{
    // Number and value are checked before the bus is used, so a refused property never reaches the
    // chip.
    const Property* p = findProperty(number);
    if (!p || !p->valid(value)) {
        fail("SI4769_cmd_SetProperty", "SET_PROPERTY: Property or Data not valid ", SI4769_ERR_PROPVAL);
        return SI4769_ERR_PROPVAL;
    }
    // Number and value go high byte first: a value of 246 is sent as 00 F6.
    const uint8_t cmd[6] = {0x13,
                            0,
                            static_cast<uint8_t>(number >> 8),
                            static_cast<uint8_t>(number),
                            static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value)};
    uint8_t resp[1];
    return SI4769_send_cmd(cmd, 5, resp, 0);
}

// Accepts the same numbers as SI4769_cmd_SetProperty. *value is written only on success.
int SI4769_cmd_GetProperty(uint16_t number, uint16_t* value)
{
    if (!value) {
        fail("SI4769_cmd_GetProperty", "Output parameter missing ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    if (!findProperty(number)) {
        fail("SI4769_cmd_GetProperty", "GET_PROPERTY: Property not valid ", SI4769_ERR_PROPNUM);
        return SI4769_ERR_PROPNUM;
    }
    const uint8_t cmd[4] = {0x14, 0, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    uint8_t resp[4];
    int rc = SI4769_send_cmd(cmd, 3, resp, 3);
    // The value is big-endian in reply bytes 2 and 3, after the status and one more byte.
    if (rc == SI4769_OK)
        *value = getU16BE(resp + 2);
    return rc;
}

// Writes the property and then reads it back through a second command; a failure of the write
// returns before the read.
int SI4769_cmd_SetPropertyAndCheck(uint16_t number, uint16_t value, const char* name)
{
    (void)name; // the caller's step message names the property
    int rc = SI4769_cmd_SetProperty(number, value);
    if (rc) {
        fail("SI4769_cmd_SetPropertyAndCheck", "Set Property Failed", rc);
        return rc;
    }
    uint16_t back = 0;
    rc = SI4769_cmd_GetProperty(number, &back);
    if (rc) {
        fail("SI4769_cmd_SetPropertyAndCheck", "Get Property Failed", rc);
        return rc;
    }
    if (back != value)
        fail("SI4769_cmd_SetPropertyAndCheck", "Set Property not correctly performed ", rc);
    return rc;
}

// The answer is the status byte alone. *status is written even on failure, when it holds 0 or the
// status that carried the error bit.
int SI4769_cmd_GetIntStatus(uint8_t* status)
{
    const uint8_t cmd[1] = {0x15};
    uint8_t resp[1];
    int rc = SI4769_send_cmd(cmd, 0, resp, 0);
    if (status)
        *status = resp[0];
    return rc;
}

// out may be null; otherwise it receives the 5 bytes after the status, on success only.
int SI4769_cmd_AgcStatus(uint8_t* out)
{
    const uint8_t cmd[1] = {0x17};
    uint8_t resp[6];
    int rc = SI4769_send_cmd(cmd, 0, resp, 5);
    if (rc == SI4769_OK && out)
        memcpy(out, resp + 1, 5);
    return rc;
}

// Sets four pins at once. All four modes are checked before anything is sent, so one bad mode
// leaves every pin unchanged. echo may be null and receives the chip's 4 reply bytes.
int SI4769_cmd_ZifPinCfg(const uint8_t modes[4], uint8_t* echo)
{
    if (!modes) {
        fail("SI4769_cmd_ZifPinCfg", "Input parameter missing ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    for (int i = 0; i < 4; i++)
        if (!inSet(modes[i], {0, 1, 20, 21, 22})) {
            fail("SI4769_cmd_ZifPinCfg", "Pin mode not valid ", SI4769_ERR_ARG);
            return SI4769_ERR_ARG;
        }
    const uint8_t cmd[5] = {0x19, modes[0], modes[1], modes[2], modes[3]};
    uint8_t resp[5];
    int rc = SI4769_send_cmd(cmd, 4, resp, 4);
    if (rc == SI4769_OK && echo)
        memcpy(echo, resp + 1, 4);
    return rc;
}

int SI4769_cmd_ZifPinCfg_dflt()
{
    const uint8_t modes[4] = {21, 21, 22, 22};
    uint8_t echo[4] = {};
    int rc = SI4769_cmd_ZifPinCfg(modes, echo);
    // Bit 7 of the echo is masked off before the comparison, so 0x95 still counts as mode 21
    // (0x15).
    if (rc == SI4769_OK && (echo[0] & 0x7F) != 21) {
        fail("SI4769_cmd_ZifPinCfg_dflt", "ZIF_PIN_CFG do not set the configuration ", SI4769_ERR_PINCFG);
        return SI4769_ERR_PINCFG;
    }
    return rc;
}

// Same pattern as SI4769_cmd_ZifPinCfg for two pins, with its own set of allowed modes.
int SI4769_cmd_IntBPinCfg(const uint8_t modes[2], uint8_t* echo)
{
    if (!modes) {
        fail("SI4769_cmd_IntBPinCfg", "Input parameter missing ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    for (int i = 0; i < 2; i++)
        if (!inSet(modes[i], {0, 1, 10, 40})) {
            fail("SI4769_cmd_IntBPinCfg", "Pin mode not valid ", SI4769_ERR_ARG);
            return SI4769_ERR_ARG;
        }
    const uint8_t cmd[3] = {0x1C, modes[0], modes[1]};
    uint8_t resp[3];
    int rc = SI4769_send_cmd(cmd, 2, resp, 2);
    if (rc == SI4769_OK && echo)
        memcpy(echo, resp + 1, 2);
    return rc;
}

int SI4769_cmd_IntBPinCfg_dflt()
{
    const uint8_t modes[2] = {1, 1};
    uint8_t echo[2] = {};
    int rc = SI4769_cmd_IntBPinCfg(modes, echo);
    // Here the whole echoed byte must equal the mode; no bit is masked off.
    if (rc == SI4769_OK && (echo[0] != 1 || echo[1] != 1)) {
        fail("SI4769_cmd_IntBPinCfg_dflt", "INTB_PIN_CFG do not set the configuration ", SI4769_ERR_PINCFG);
        return SI4769_ERR_PINCFG;
    }
    return rc;
}

// The frequency is in units of 10 kHz, so 6400 to 10800 is accepted. 9850 means 98.5 MHz and goes
// out as 26 7A.
int SI4769_cmd_FMTuneFreq(uint8_t flags, uint16_t freq10kHz)
{
    uint32_t kHz = freq10kHz * 10u;
    if (kHz < 64000 || kHz > 108000) {
        fail("SI4769_cmd_FMTuneFreq", "Frequency input parameter not in range ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    // Bits 4-5 hold the tune mode and bit 2 the smooth flag: 0x10 is refused, 0x14 and 0x00 pass.
    if ((flags & 0x30) && !(flags & 0x04)) {
        fail("SI4769_cmd_FMTuneFreq", "Smooth must be set when TuneMode is not VALIDATE_TUNE ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    const uint8_t cmd[4] = {0x30, flags, static_cast<uint8_t>(freq10kHz >> 8), static_cast<uint8_t>(freq10kHz)};
    uint8_t resp[1];
    return SI4769_send_cmd(cmd, 3, resp, 0);
}

int SI4769_cmd_FMTuneFreq_dflt(uint16_t freq10kHz)
{
    uint32_t kHz = freq10kHz * 10u;
    // Checked here as well, so the message names this function rather than the one it calls.
    if (kHz < 64000 || kHz > 108000) {
        fail("SI4769_cmd_FMTuneFreq_dflt", "Frequency input parameter not in range ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    return SI4769_cmd_FMTuneFreq(0, freq10kHz);
}

// Unpacks a 23-byte RSQ reply into the flat record the accessors below read by offset. resp must
// point past the status byte, and R(n) counts from 1, so R(1) is resp[0]. Bytes that get no value,
// such as 15 and 35, stay 0. Changing an offset here means changing the accessors and the callers
// that pass one.
void SI4769_DecodeRsq(const uint8_t* resp, int a, SI4769_RsqRecord* out)
{
    auto R = [&](int n) { return resp[n - 1]; };
    uint8_t* b = out->bytes;
    memset(b, 0, sizeof out->bytes);
    // One flag per byte, highest bit first: bit 7 of R(1) lands in b[0] and bit 0 in b[7].
    for (int i = 0; i < 8; i++)
        b[i] = (R(1) >> (7 - i)) & 1;
    // Bit 7 of R(2) goes to b[8] and bits 5-0 to b[9] to b[14]; bit 6 is skipped.
    b[8] = (R(2) >> 7) & 1;
    for (int i = 0; i < 6; i++)
        b[9 + i] = (R(2) >> (5 - i)) & 1;
    // The reply counts in 10 kHz, high byte first; the record holds kHz. 26 7A is 9850 and is
    // stored as 98500.
    putU32LE(static_cast<uint32_t>(R(3) * 256 + R(4)) * 10, b + 16);
    // Sign-extends the byte to 32 bits, so 0xFE is stored as -2.
    putU32LE(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(R(5)))), b + 20);
    // May go below zero and wrap: 150 gives 43, while 100 gives 0xF9, which SI4769_RsqRssi reads
    // as -7.
    b[24] = static_cast<uint8_t>(R(6) - 107);
    b[25] = R(7);
    b[26] = R(8);
    b[27] = R(9);
    b[28] = R(10);
    // Only codes 9 to 120 give a width: 9 is 15, 58 is 750 and 120 is 1680. Other codes store
    // 0xFFFF, and w must not enter the logarithm below.
    bool wValid = R(19) >= 9 && R(19) <= 120;
    uint16_t w = wValid ? static_cast<uint16_t>(R(19) * 15 - 120) : 0xFFFF;
    // A valid width adds between 1 and 5: w = 15 adds 1, and 750 up to 1680 adds 5, so R(15) = 20
    // with w = 750 gives 34. Without a valid width only the 9 is added.
    int adj = R(15) + 9;
    if (wValid)
        adj += static_cast<int>(std::floor(2.0f * std::log10(static_cast<float>(w) / 750.0f) + 5.0f));
    b[29] = static_cast<uint8_t>(adj & 0xFF);
    b[30] = R(11);
    b[31] = R(12);
    putU16LE(static_cast<uint16_t>(R(21) * 256 + R(22)), b + 32);
    b[34] = R(16);
    putU16LE(static_cast<uint16_t>(R(17) * 100), b + 36);
    putU16LE(static_cast<uint16_t>(R(18) * 100), b + 38);
    putU16LE(w, b + 40);
    // a chooses the scale, 2.75 or 5.55 per step, and the division comes last to keep the
    // precision: 101 gives 277 when a is set and 560 when it is 0. The largest result, 1415, fits
    // the 16-bit field.
    putU16LE(static_cast<uint16_t>(R(20) * (a ? 275 : 555) / 100), b + 42);
    b[44] = R(23);
}

// Copies the bytes instead of casting the pointer, so alignment does not matter. The record is
// little-endian and the copy takes host order, so the two must agree.
uint32_t SI4769_RsqFreqKHz(const SI4769_RsqRecord& r)
{
    uint32_t v;
    memcpy(&v, r.bytes + 16, 4);
    return v;
}

// The decoder has already sign-extended this field, so negative offsets come out right.
int32_t SI4769_RsqOffset(const SI4769_RsqRecord& r)
{
    int32_t v;
    memcpy(&v, r.bytes + 20, 4);
    return v;
}

// The byte is stored modulo 256; the signed cast brings back values below zero.
int8_t SI4769_RsqRssi(const SI4769_RsqRecord& r)
{
    return static_cast<int8_t>(r.bytes[24]);
}

int8_t SI4769_RsqSnr(const SI4769_RsqRecord& r)
{
    return static_cast<int8_t>(r.bytes[25]);
}

// at is not checked and must lie inside the record.
uint8_t SI4769_RsqByte(const SI4769_RsqRecord& r, int at)
{
    return r.bytes[at];
}

// Reads bytes at and at + 1, so both must lie inside the record. It fits the 16-bit fields at 32,
// 36, 38, 40 and 42.
uint16_t SI4769_RsqWord(const SI4769_RsqRecord& r, int at)
{
    uint16_t v;
    memcpy(&v, r.bytes + at, 2);
    return v;
}

int SI4769_cmd_FMRsqStatus(int a, uint8_t opts, SI4769_RsqRecord* out)
{
    if (!out) {
        fail("SI4769_cmd_FMRsqStatus", "Output parameter missing ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    // Only the low six option bits are passed on to the chip.
    const uint8_t cmd[2] = {0x32, static_cast<uint8_t>(opts & 0x3F)};
    uint8_t resp[24];
    int rc = SI4769_send_cmd(cmd, 1, resp, 23);
    // resp + 1 skips the status byte, as the decoder expects. On failure *out is left untouched.
    if (rc == SI4769_OK)
        SI4769_DecodeRsq(resp + 1, a, out);
    return rc;
}

// A nonzero ack sets bit 0 of the argument. The three outputs are written only on success. Reply
// byte 7 carries two of them: 0x9E gives acf 1 and level 30.
int SI4769_cmd_FMAcfStatus(int ack, uint8_t* status, uint8_t* acf, uint8_t* level)
{
    if (!status || !acf || !level) {
        fail("SI4769_cmd_FMAcfStatus", "Output parameter missing ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    const uint8_t cmd[2] = {0x35, static_cast<uint8_t>(ack ? 1 : 0)};
    uint8_t resp[9];
    int rc = SI4769_send_cmd(cmd, 1, resp, 8);
    if (rc == SI4769_OK) {
        *status = resp[0];
        *acf = (resp[7] >> 7) & 1;
        *level = resp[7] & 0x7F;
    }
    return rc;
}

// sync is bit 1 of reply byte 2. record may be null; otherwise it receives the 16 bytes after the
// status. Both are written only on success.
int SI4769_cmd_FMRdsStatus(uint8_t* sync, uint8_t* record)
{
    if (!sync) {
        fail("SI4769_cmd_FMRdsStatus", "Output parameter missing ", SI4769_ERR_ARG);
        return SI4769_ERR_ARG;
    }
    const uint8_t cmd[2] = {0x36, 0};
    uint8_t resp[17];
    int rc = SI4769_send_cmd(cmd, 1, resp, 16);
    if (rc == SI4769_OK) {
        *sync = (resp[2] >> 1) & 1;
        if (record)
            memcpy(record, resp + 1, 16);
    }
    return rc;
}

// Powers the tuner down first so that power-up starts from a known state, then sets properties and
// pins. The first failing step ends the sequence and its code is returned, with the tuner left as
// that step found it. load is range-checked only at power-up, after the power-down.
int SI4769_StartUp(int verbose, uint32_t load)
{
    const char* fn = "SI4769_StartUp";
    int rc = SI4769_PowerDown(0);
    if (rc) {
        fail(fn, "POWER_DOWN of SI4769 device ... Failed", rc);
        return rc;
    }
    if ((rc = SI4769_cmd_PowerUp_dflt(load))) {
        fail(fn, "POWER_UP of SI4769 device ... Failed", rc);
        return rc;
    }
    if ((rc = SI4769_cmd_SetPropertyAndCheck(SI4769_PROP_ZIF_OUTPUT_CFG, 0x0801, "ZIF_OUTPUT_CFG"))) {
        fail(fn, "Set Property 'ZIF_OUTPUT_CFG' Failed", rc);
        return rc;
    }
    if ((rc = SI4769_cmd_ZifPinCfg_dflt())) {
        fail(fn, "Cmd 'ZIF_PIN_CFG' Failed", rc);
        return rc;
    }
    if ((rc = SI4769_cmd_IntBPinCfg_dflt())) {
        fail(fn, "Cmd 'INTB_PIN_CFG' Failed", rc);
        return rc;
    }
    // One property to set and read back, with the message for its failure.
    struct Step {
        uint16_t number;
        uint16_t value;
        const char* name;
        const char* failure;
    };
    // Applied in this order. Each value must pass its test in kProperties; only the frequency
    // offset scale comes from the configuration.
    const Step steps[] = {
        {SI4769_PROP_INT_CTL_ENABLE, 0, "INT_CTL_ENABLE", "Set Property 'INT_CTL_ENABLE' Failed"},
        {SI4769_PROP_AUDIO_DEEMPHASIS, 1, "AUDIO_DEEMPHASIS", "Set Property 'AUDIO_DEEMPHASIS' Failed"},
        {SI4769_PROP_AUDIO_MISC_CONFIG, 0, "AUDIO_MISC_CONFIG", "Set Property 'AUDIO_MISC_CONFIG' Failed"},
        {SI4769_PROP_FM_RDS_CONFIG, 1, "FM_RDS_CONFIG", "Set Property 'FM_RDS_CONFIG' Failed"},
        {SI4769_PROP_FM_VALID_FREQOFF_SCALE, getFreqOffsetScale(), "FM_VALID_FREQOFF_SCALE",
         "Set Property 'FM_VALID_FREQOFF_SCALE' Failed"},
        {SI4769_PROP_FM_CHBW_BLOCKER_THR, 246, "FM_CHBW_BLOCKER_THR", "Set Property 'FM_CHBW_BLOCKER_THR' Failed"},
    };
    for (const Step& s : steps)
        if ((rc = SI4769_cmd_SetPropertyAndCheck(s.number, s.value, s.name))) {
            fail(fn, s.failure, rc);
            return rc;
        }
    // Confirms that the tuner still answers after the set-up; only the return code matters here.
    uint8_t status = 0;
    if ((rc = SI4769_cmd_GetIntStatus(&status))) {
        fail(fn, "Cmd 'GET_INT_STATUS' Failed", rc);
        return rc;
    }
    // The part and function queries below serve the printout alone, so a quiet start skips them
    // and cannot fail on them.
    if (!verbose)
        return SI4769_OK;
    uint8_t part[8];
    if ((rc = SI4769_cmd_PartInfo(part))) {
        fail(fn, "Cmd 'PART_INFO' Failed", rc);
        return rc;
    }
    printf("     > ChipRev    = %2d   PartNum = %2d   BuildVer = %2d \n", part[0], part[1], part[4]);
    printf("     > FW Version = %02d.%02d.%02d    Patch   = %2d \n", part[2], part[3], part[4], part[5]);
    // Each nibble becomes one character, so 0x42 prints as 4.2.
    printf("     > Revision   = %c.%c  RomId   = %2d \n", '0' + (part[6] >> 4), '0' + (part[6] & 0xF), part[7]);
    uint8_t func[6];
    if ((rc = SI4769_cmd_FuncInfo(func))) {
        fail(fn, "Cmd 'FUNC_INFO' Failed", rc);
        return rc;
    }
    const char* mode = func[3] == 0 ? "FM Receiver" : func[3] == 1 ? "AM or WB Receiver" : "Boot Loader";
    printf("     > Mode = %s \n", mode);
    fflush(stdout);
    return SI4769_OK;
}

// Clears the receiver settings first, so a failed start leaves the tuner marked absent. With
// powerDown set, a tuner that was found is switched off and marked absent again, so the return
// value, not the setting, tells whether it is there.
int SI4769_Detect(int verbose, int powerDown)
{
    setFmRxMode(0);
    setFmRxPresent(0);
    // A load of 15250 becomes code 41 in SI4769_LoadCode.
    int rc = SI4769_StartUp(verbose, 15250);
    if (rc)
        return rc;
    setFmRxPresent(1);
    if (powerDown) {
        setFmRxMode(0);
        setFmRxPresent(0);
        SI4769_PowerDown(0);
    }
    return SI4769_OK;
}

// Marks the receiver absent before touching the chip and present again only after a complete
// start. The mode stays 0 afterwards, so whoever used the tuner has to set its mode again.
int SI4769_Restart(uint32_t load)
{
    setFmRxMode(0);
    setFmRxPresent(0);
    int rc = SI4769_PowerDown(0);
    if (rc)
        return rc;
    rc = SI4769_StartUp(0, load);
    if (rc == SI4769_OK)
        setFmRxPresent(1);
    return rc;
}

// The load takes effect only at power-up, hence the full restart, which also drops the current
// tuning. A load outside 5000 to 20750 is refused only after the power-down, so the tuner then
// stays off and marked absent.
int SI4769_SetXCLoad(uint32_t load)
{
    int rc = SI4769_Restart(load);
    if (rc)
        fail("SI4769_SetXCLoad", "Set XcLoad in SI4769 device ... Failed in Restart", rc);
    return rc;
}
