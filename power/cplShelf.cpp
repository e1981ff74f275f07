// The PMBus power shelf: SMBus transfers with packet error checking, the
// shelf lock with its slot select, detection and platform information, the
// set-up of a detected shelf, the commands and the periodic shelf pass.
#include "power/cplShelf.h"

#include "Config/keys/alarmsKeys.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/rfKeys.h"
#include "power/rfKeyHooks.h"
#include "alarms/alarmKeys.h"
#include "base/locks.h"
#include "base/logs.h"
#include "base/timeBase.h"
#include "hw/adt7470.h"
#include "hw/eepromDevices.h"
#include "hw/i2cBus.h"
#include "hw/ioExpanders.h"
#include "hw/spiConverters.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "power/cplStatus.h"
#include "power/hpaDetect.h"
#include "ids/alarmIds.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <atomic>
#include <new>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Runs up to three PMBus supplies on one I2C bus and keeps their type, presence and health in the
// configuration keys. CPL_Init detects the slots, clears their faults and applies the figures for
// their type. CPL_Task then visits one slot a pass, reads its status, counts failed answers and
// asks for a new CPL_Init when the available count changes or a slot thought empty answers. Both
// wrap their transfers in lockSlot and unlockSlot, which select the slot on a shared bus. The type
// found by identify also decides how CPL_Read checks a reply and how CPL_SetVout scales a voltage.
constexpr uint8_t kBus = 1;
constexpr uint8_t kSlotExpander = 0x23;
constexpr uint8_t kHpaExpander = 0x24;
constexpr uint8_t kShelfEeprom = 0x50;
constexpr uint8_t kBaseAddress = 0x40;
constexpr uint8_t kAltAddress = 0x3F;
constexpr int kSlots = 3;
constexpr int kRetries = 3;

// Standard PMBus command codes, down to the serial number; the two version commands after them are
// the manufacturer's own and serve to tell the supply types apart.
constexpr uint8_t kOperation = 0x01;
constexpr uint8_t kClearFaults = 0x03;
constexpr uint8_t kVoutCommand = 0x21;
constexpr uint8_t kStatusByte = 0x78;
constexpr uint8_t kMfrModel = 0x9A;
constexpr uint8_t kMfrSerial = 0x9E;
constexpr uint8_t kCp3Versions = 0xD5;
constexpr uint8_t kCp2Versions = 0xDD;

struct State {
    bool altAddress = false;
    // Starts at the failed mark, so a slot that does not answer its first visit is flagged at
    // once. One good answer sets it to 0, after which three misses in a row are needed.
    uint16_t failCount[kSlots] = {3, 3, 3};
    uint32_t currentSlot = 0;
    bool stampTaken = false;
    struct timespec stamp = {};
    // Asks the next pass of CPL_Task for a full CPL_Init. It is deferred because the request
    // arises while a slot is locked or after the bus work of the pass is done.
    bool reinitPending = false;
    bool firstPassDone = false;
    uint8_t lastAvailable = 0;
    bool setupDone = false;
    std::atomic<bool> voutRestore{false};
};

State& st()
{
    static State s;
    return s;
}

// A general call goes to address 0, which reaches every supply on the bus. Slot 0 may answer at
// the alternative address instead of 0x40; CPL_DetectAll finds out which and leaves the answer in
// altAddress.
uint8_t slotAddress(uint8_t slot, uint8_t generalCall)
{
    if (generalCall != 0)
        return 0x00;
    if (slot == 0 && st().altAddress)
        return kAltAddress;
    return static_cast<uint8_t>(kBaseAddress + slot);
}

// Decides for both lockSlot and unlockSlot, so its answer must not change between the two: the
// semaphore would stay held, or be released without having been taken. Where no lock is needed,
// lockSlot reports success.
bool lockNeeded()
{
    return getHpsCode() == 3 && getCplSharedBus() == 1;
}

// The lock and the unlock with the callers' three attempts.
bool lockSlot(uint8_t slot)
{
    if (!lockNeeded())
        return true;
    for (int a = 0; a < kRetries; a++)
        if (CPL_Lock(slot) >= 0)
            return true;
    return false;
}

void unlockSlot(uint8_t slot)
{
    if (!lockNeeded())
        return;
    for (int a = 0; a < kRetries; a++)
        if (CPL_Unlock(slot) >= 0)
            return;
}

// Carries the arguments through the void pointer of i2cTransaction, whose callback captures
// nothing.
struct WriteCtx {
    const uint8_t* bytes;
    size_t n;
};

struct ReadCtx {
    uint8_t address;
    uint8_t command;
    uint8_t* buf;
    uint8_t count;
};

// A text field of up to n bytes into big-endian words (zero padded).
void packWords(const uint8_t* text, size_t n, uint32_t* words, size_t nWords)
{
    for (size_t w = 0; w < nWords; w++) {
        uint32_t v = 0;
        for (size_t b = 0; b < 4; b++) {
            size_t k = 4 * w + b;
            // Text "A1B2C" in two words becomes 0x41314232 and 0x43000000: the first character
            // lands in the top byte and missing ones are zeros.
            v = v << 8 | (k < n ? text[k] : 0);
        }
        words[w] = v;
    }
}

// The key takes three words and a 16-bit rest, so 14 characters are kept: 12 in the words and the
// last two in the rest. Shorter text is zero padded and longer text is cut. The part number and
// the hardware revision are split the same way.
void storeSerialNumber(uint8_t slot, const uint8_t* text, size_t n)
{
    uint8_t field[14] = {};
    memcpy(field, text, n < sizeof field ? n : sizeof field);
    uint32_t words[3];
    packWords(field, 12, words, 3);
    setPsuInfoRecord(slot, words, static_cast<uint16_t>(field[12] << 8 | field[13]));
}

void storeProductId(uint8_t slot, const uint8_t* text, size_t n)
{
    uint8_t field[12] = {};
    memcpy(field, text, n < sizeof field ? n : sizeof field);
    uint32_t words[3];
    packWords(field, 12, words, 3);
    setPsuPlatformInfo1(slot, words);
}

void storePartNumber(uint8_t slot, const uint8_t* text, size_t n)
{
    uint8_t field[10] = {};
    memcpy(field, text, n < sizeof field ? n : sizeof field);
    uint32_t words[2];
    packWords(field, 8, words, 2);
    setPsuPlatformInfo2(slot, words, static_cast<uint16_t>(field[8] << 8 | field[9]));
}

void storeHwRevision(uint8_t slot, const uint8_t* text, size_t n)
{
    uint8_t field[6] = {};
    memcpy(field, text, n < sizeof field ? n : sizeof field);
    uint32_t word;
    packWords(field, 4, &word, 1);
    setPsuPlatformInfo3(slot, word, static_cast<uint16_t>(field[4] << 8 | field[5]));
}

void storeVersions(uint8_t slot, const uint8_t v[6])
{
    for (uint32_t k = 0; k < 6; k++)
        setPsuIdentityByte(slot, k, v[k]);
}

// One slot of the detection: type 1 (CP2xxx), 2 (CP3xxx) or 0.
uint32_t identify(uint8_t slot)
{
    uint8_t b[8] = {};
    if (CPL_Read(slot, kCp2Versions, b, 5) > 0 && b[0] == 4) {
        // This type packs each revision into one byte as major times ten plus minor: 23 is shown
        // as 2.3. The other type sends six separate bytes, so both end up in the same six identity
        // bytes.
        uint8_t v[6] = {static_cast<uint8_t>(b[1] / 10), static_cast<uint8_t>(b[1] % 10),
                        static_cast<uint8_t>(b[2] / 10), static_cast<uint8_t>(b[2] % 10),
                        static_cast<uint8_t>(b[3] / 10), static_cast<uint8_t>(b[3] % 10)};
        logInfo("GE_CP2xxx_%d: [uC Rev. %d.%d] [DSP Rev. %d.%d] [I2C Rev. %d.%d]", slot, v[0], v[1], v[2], v[3], v[4],
                v[5]);
        setPsuType(slot, 1);
        storeVersions(slot, v);
        return 1;
    }
    memset(b, 0, sizeof b);
    if (CPL_Read(slot, kCp3Versions, b, 8) > 0 && b[0] == 6) {
        logInfo("GE_CP3xxx_%d: [uC Rev. %d.%d] [DSP Rev. %d.%d] [I2C Rev. %d.%d]", slot, b[1], b[2], b[3], b[4], b[5],
                b[6]);
        setPsuType(slot, 2);
        storeVersions(slot, b + 1);
        return 2;
    }
    return 0;
}

// The outputs of the single supply back to their start values.
void resetSingleSupplyOutputs()
{
    ioExpWrite(0x70, 3, kHpaExpander);
    setDacOutput(0xFFFF, 1);
    setDacOutput(0xFFFF, 2);
    setVoltageAPC(getVoltageAPCLimit(1), 1);
    adt7470Configure();
}

// Expects the slot to be locked, since it reads the platform information over the bus. A slot with
// type 0 gets nothing. The CP2xxx branch also sets power limits and class for the whole amplifier,
// while the CP3xxx branch sets just the words of its slot.
void applySetup(uint8_t slot, uint32_t type, uint32_t hps)
{
    if (type == 1) {
        CPL2_ReadPlatformInfo(slot);
        if (hps == 3) {
            setPsuShelfWord2(slot, 20000);
            setPsuShelfWord1(slot, 53000);
            setHpaMinPower(568);
            setHpaDriverLevel(648);
            setRefPowerCalOffset(0);
            setShelfParam1(8);
            setShelfParam2(1);
            setShelfParam3(3);
            setShelfParam4(2);
            setPsuCount(3);
            setHpaPowerClass(20);
        } else if (hps == 1) {
            setPsuShelfWord1(slot, 50000);
            setPsuShelfWord2(slot, 20000);
            setHpaMinPower(480);
            setHpaDriverLevel(600);
            setShelfParam1(1);
            setHpaCodeWord(kHpaCodeCompactHps1);
            setHpaPowerClass(18);
            // Remains set until cplClearVoutRestore. With hps 1 both supply types raise it, at
            // start-up and again after each new set-up.
            st().voutRestore = true;
        }
    } else if (type == 2) {
        CPL3_ReadPlatformInfo(slot);
        setPsuShelfWord2(slot, 18000);
        setPsuShelfWord1(slot, 51000);
        if (hps == 1)
            st().voutRestore = true;
    }
}

} // namespace

// CRC-8 with polynomial 0x07 and start value 0, as SMBus packet error checking defines it. A
// single byte 0x01 is shifted up seven times to 0x80, and the eighth shift folds in the
// polynomial, giving 0x07. No bytes give 0.
uint8_t CPL_Pec8(const uint8_t* data, uint32_t count)
{
    uint8_t crc = 0;
    for (uint32_t i = 0; i < count; i++) {
        crc ^= data[i];
        for (int b = 0; b < 8; b++)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

int CPL_Write(uint8_t slot, uint8_t generalCall, uint8_t command, const uint8_t* data, uint8_t count)
{
    uint8_t address = slotAddress(slot, generalCall);
    uint8_t frame[260];
    frame[0] = static_cast<uint8_t>(address << 1);
    frame[1] = command;
    if (count > 0)
        memcpy(frame + 2, data, count);
    // The PEC covers the address byte too, which is why frame[0] holds it, but the bus driver
    // sends the address itself, so the transfer starts at frame + 1. Clear faults to slot 0 builds
    // 0x80 0x03 with PEC 0xBF and sends 0x03 0xBF. The largest count, 255, needs 258 bytes of the
    // frame.
    frame[count + 2] = CPL_Pec8(frame, count + 2u);
    WriteCtx ctx{frame + 1, count + 2u};
    return i2cTransaction(
        kBus, address, "GE_CPL_uC",
        [](int fd, void* p) {
            WriteCtx* c = static_cast<WriteCtx*>(p);
            ssize_t n = ioWrite(fd, c->bytes, c->n);
            // A short write counts as a failure, as the supply would have received a frame without
            // its PEC.
            bool ok = n == static_cast<ssize_t>(c->n);
            i2cCountTransfer(ok);
            return ok ? 0 : -1;
        },
        &ctx);
}

// count includes the PEC byte, so callers ask for one more byte than the data they want. A
// positive result is success, -2 a PEC mismatch, other negative values a failed transfer. The
// buffer is filled before the check, so its content must not be used when the result is -2.
int CPL_Read(uint8_t slot, uint8_t command, uint8_t* buf, uint8_t count)
{
    if (count == 0)
        return -1;
    uint8_t address = slotAddress(slot, 0);
    ReadCtx ctx{address, command, buf, count};
    int r = i2cTransaction(
        kBus, address, "GE_CPL_uC",
        [](int fd, void* p) {
            ReadCtx* c = static_cast<ReadCtx*>(p);
            // Command and reply go as two messages of one transfer, joined by a repeated start; a
            // stop between them would let another master in.
            struct i2c_msg msgs[2] = {
                {c->address, 0, 1, &c->command},
                {c->address, I2C_M_RD, c->count, c->buf},
            };
            struct i2c_rdwr_ioctl_data rdwr = {msgs, 2};
            int rc = ioIoctl(fd, I2C_RDWR, &rdwr);
            i2cCountTransfer(rc >= 0);
            return rc < 0 ? -1 : rc;
        },
        &ctx);
    if (r <= 0)
        return r;
    // The PEC covers what the slot's type puts under it.
    uint8_t pecIn[264];
    uint32_t n = 0;
    uint32_t type = getPsuType(slot);
    // The CP3xxx type computes its PEC over the whole exchange, including the write address and
    // the command. The CP2xxx type starts at the read address. A slot without a type has no check,
    // and its reply is accepted as it is.
    if (type == 2) {
        pecIn[n++] = static_cast<uint8_t>(address << 1);
        pecIn[n++] = command;
    }
    if (type == 1 || type == 2) {
        pecIn[n++] = static_cast<uint8_t>(address << 1 | 1);
        memcpy(pecIn + n, buf, count - 1u);
        n += count - 1u;
        if (CPL_Pec8(pecIn, n) != buf[count - 1])
            return -2;
    }
    return r;
}

// On a failure after the semaphore was taken it is released here, so a caller that gets a negative
// result must not unlock. On success the caller holds it until CPL_Unlock.
int CPL_Lock(uint8_t i)
{
    int r = SemLock(SemCplLock, "SemCplLock");
    if (r != 0)
        return r;
    uint8_t v = 0;
    if (pca9655Read(&v, 1, kSlotExpander) < 0) {
        SemUnlock(SemCplLock, "SemCplLock");
        return -1;
    }
    // The two low bits choose the slot and bit 2 switches the selection on; the other five bits
    // belong to other users and are kept. A port reading 0xF9 becomes 0xFE for slot 2.
    v = static_cast<uint8_t>((v & ~0x07) | (i & 3) | 0x04);
    if (ioExpWrite(v, 1, kSlotExpander) < 0) {
        SemUnlock(SemCplLock, "SemCplLock");
        return -2;
    }
    clockSleepUs(500);
    return 0;
}

int CPL_Unlock(uint8_t)
{
    uint8_t v = 0;
    int r = 0;
    if (pca9655Read(&v, 1, kSlotExpander) < 0)
        r = -1;
    else if (ioExpWrite(static_cast<uint8_t>(v & ~0x04), 1, kSlotExpander) < 0)
        r = -2;
    // Released after the select bit has been cleared, so the next holder does not start with this
    // slot still selected.
    SemUnlock(SemCplLock, "SemCplLock");
    clockSleepUs(500);
    return r;
}

int CPL_DetectAll()
{
    State& s = st();
    // Each detection starts from the normal address, so a supply swapped for one at 0x40 is found
    // again.
    s.altAddress = false;
    int found = 0;
    for (uint32_t j = 0; j < getPsuCount() && j < kSlots; j++) {
        uint8_t slot = static_cast<uint8_t>(j);
        // A slot that could not be locked keeps the type and presence of the last detection, since
        // nothing was learned about it.
        if (!lockSlot(slot))
            continue;
        setPsuType(slot, 0);
        uint32_t type = identify(slot);
        // Just slot 0 has a second address. The flag has to be set before the retry because
        // slotAddress reads it, and it stays set when the supply answers there, so later transfers
        // use the same address.
        if (type == 0 && slot == 0) {
            s.altAddress = true;
            type = identify(slot);
            if (type == 0)
                s.altAddress = false;
        }
        if (type != 0)
            found = 1;
        // The detection says which slots are fitted.
        setPsuPresent(slot, type != 0 ? 1 : 0);
        unlockSlot(slot);
    }
    return found;
}

// Reads the shelf EEPROM, whose address is the same for each slot, so the caller must hold the
// slot's lock. A failed read leaves the stored key unchanged, and the loop carries on with the
// next field. The result is that of the last coefficient read, not a verdict on the whole.
int CPL2_ReadPlatformInfo(uint8_t slot)
{
    struct Text {
        const char* label;
        uint32_t at;
        uint32_t n;
        void (*store)(uint8_t slot, const uint8_t* text, size_t n); // none: printed only
    };
    const Text texts[] = {
        {"PID", 0x1800, 12, storeProductId},
        {"Part Number", 0x180C, 10, storePartNumber},
        {"HW Rev", 0x1816, 6, storeHwRevision},
        {"Serial Number", 0x1822, 14, storeSerialNumber},
        {"Manufact. Location", 0x1830, 40, nullptr},
    };
    int r = 0;
    for (const Text& t : texts) {
        // One byte longer than the longest field, so the text printed below is terminated.
        uint8_t b[41] = {};
        r = M34D64_ReadBytes(b, t.at, t.n, kShelfEeprom);
        printf("%s: %s\n", t.label, reinterpret_cast<char*>(b));
        if (r == 0 && t.store)
            t.store(slot, b, t.n);
    }
    struct Coefficient {
        const char* name;
        uint32_t at;
    };
    const Coefficient coefficients[] = {
        {"VoltageRead", 0x1900},   {"CurrentRead", 0x1905},   {"TemperatureRead", 0x190A},
        {"VoltageSet", 0x1914},    {"InVoltageRead", 0x1919}, {"InPowerRead", 0x191F},
        {"FanAdjPerc", 0x1924},    {"FanRPM", 0x1929},        {"ConvInVoltageRead", 0x192E},
    };
    // The position in the table is the index under which the coefficient is stored, so the order
    // must not change. Five bytes hold M and B, high byte first, then R: 0x01 0x90 at the start
    // makes M 400.
    for (uint32_t k = 0; k < sizeof coefficients / sizeof coefficients[0]; k++) {
        const Coefficient& c = coefficients[k];
        uint8_t b[5] = {};
        r = M34D64_ReadBytes(b, c.at, 5, kShelfEeprom);
        printf("%s: M 0x%X%X, B 0x%X%X, R 0x%X\n", c.name, b[0], b[1], b[2], b[3], b[4]);
        if (r == 0)
            setPsuCoefficient(slot, k, static_cast<uint16_t>(b[0] << 8 | b[1]), static_cast<uint16_t>(b[2] << 8 | b[3]),
                              b[4]);
    }
    return r;
}

int CPL3_ReadPlatformInfo(uint8_t slot)
{
    printf("\n ***** GE CPL Platform info ***** ");
    uint8_t b[18] = {};
    int r = CPL_Read(slot, kMfrModel, b, 17);
    if (r > 0) {
        // The 17 bytes are a length, 15 characters and the PEC. CPL_Read has already checked the
        // PEC, so its place can take the terminator of the printed text. Of the 15 characters the
        // product id keeps 12 and the serial number 14.
        b[16] = 0;
        printf("PID: %s\n", reinterpret_cast<char*>(b + 1));
        storeProductId(slot, b + 1, 15);
    }
    memset(b, 0, sizeof b);
    r = CPL_Read(slot, kMfrSerial, b, 17);
    if (r > 0) {
        b[16] = 0;
        printf("Serial Number: %s\n", reinterpret_cast<char*>(b + 1));
        storeSerialNumber(slot, b + 1, 15);
    }
    return r;
}

void CPL_Init()
{
    State& s = st();
    CPL_DetectAll();
    uint32_t hps = getHpsCode();
    // The count is read anew on each turn, as applySetup may set it to 3 while the loop runs.
    for (uint32_t j = 0; j < getPsuCount() && j < kSlots; j++) {
        uint8_t slot = static_cast<uint8_t>(j);
        if (!lockSlot(slot))
            continue;
        setPsuShelfStatus(slot, CPL_ClearFaults(slot) < 0 ? 1 : 0);
        applySetup(slot, getPsuType(slot), hps);
        // At start-up the outputs are left alone. A repeated set-up means the single supply was
        // lost or has come back, so the outputs and the APC voltage return to their start values.
        if (hps == 1 && s.setupDone)
            resetSingleSupplyOutputs();
        unlockSlot(slot);
    }
    s.setupDone = true;
}

// v is in millivolts and the command wants counts, 400 to the volt or 512 for CP3xxx, low byte
// first. 50 V is 20000 = 0x4E20 and goes out as 0x20 0x4E; for CP3xxx it is 25600. A general call
// is scaled by the type of slot i, so the supplies it reaches must share that type.
int CPL_SetVout(uint8_t i, uint8_t generalCall, uint32_t v)
{
    double scale = getPsuType(i) == 2 ? 512.0 : 400.0;
    uint32_t value = static_cast<uint32_t>(scale * v / 1000.0);
    uint8_t data[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8 & 0xFF)};
    return CPL_Write(i, generalCall, kVoutCommand, data, 2);
}

// Sets the voltage through an analogue pin instead of the bus: a straight line from 0.1 at 18 V to
// 3.0 at 53 V, times 13107.2 counts. 18 V gives code 1311 and 53 V gives 39322.
int CPL_SetVoutPinMargin(uint32_t v)
{
    double m = 0.08285714 * (v / 1000.0 - 18.0) + 0.1;
    int code = static_cast<int>(std::floor(m * 13107.2 + 0.5));
    DEBUG_PRINT(DBG_POWER_MNG, "PinMargin: Vout %d, DAC_Vout %d\n", static_cast<int>(v), code);
    printf("PinMargin: Vout %d, DAC_Vout %d\n", static_cast<int>(v), code);
    setDacOutput(static_cast<uint16_t>(code), 4);
    return 0;
}

int CPL_SetOperation(uint8_t i, uint8_t m)
{
    uint8_t data = m != 0 ? 0x80 : 0x00;
    return CPL_Write(i, 0, kOperation, &data, 1);
}

int CPL_IsOutputOn(uint8_t i)
{
    uint8_t b[2] = {};
    int r = CPL_Read(i, kStatusByte, b, 2);
    if (r < 0)
        return r;
    // Bit 6 of the PMBus status byte means the output is off. The second byte requested is the
    // PEC.
    return b[0] & 0x40 ? 0 : 1;
}

// A failed read gives 0 as well, so 0 does not prove that the output is on; CPL_IsOutputOn tells
// the two apart.
int CPL_IsOff(uint8_t i)
{
    return CPL_IsOutputOn(i) == 0 ? 1 : 0;
}

int CPL_ClearFaults(uint8_t i)
{
    return CPL_Write(i, 0, kClearFaults, nullptr, 0);
}

// Works from the status bytes and failure marks already stored and does no bus transfer. A supply
// counts as available when it is present, answers and shows none of the tested fault bits. With
// any hps code other than 1 or 3 the count is 0.
void CPL_UpdateAvailability()
{
    uint32_t hps = getHpsCode();
    uint8_t count = 0;
    if (hps == 1) {
        bool ok = isPsuPresent(0) && getPsuShelfStatus(0) == 0 && (getPsuStatusByte(0, 2) & 0x60) == 0 &&
                  (getPsuStatusByte(0, 3) & 0x40) == 0;
        setPsuEnabled(0, ok ? 1 : 0);
        setAlarmInput(ALARM_PSU_1_PRESENCE, ok ? 0 : 1);
        count = ok ? 1 : 0;
    } else if (hps == 3) {
        for (uint8_t j = 0; j < kSlots; j++) {
            bool ok = isPsuPresent(j) && getPsuShelfStatus(j) == 0 && (getPsuStatusByte(j, 0) & 0x10) == 0 &&
                      (getPsuStatusByte(j, 2) & 0x40) == 0 && (getPsuStatusByte(j, 3) & 0x40) == 0;
            setPsuEnabled(j, ok ? 1 : 0);
            // Relies on the three presence alarms having consecutive ids.
            setAlarmInput(ALARM_PSU_1_PRESENCE + j, ok ? 0 : 1);
            if (ok)
                count++;
            else
                setPsuStatus(j, 3);
        }
    }
    setPsuAvailableCount(count);
}

void CPL_Task()
{
    State& s = st();
    if (!s.stampTaken) {
        clockGetTime(CLOCK_MONOTONIC_RAW, &s.stamp);
        s.stampTaken = true;
    }
    // A lone available supply is watched at twice the rate. The stamp is dropped at the end of a
    // pass and taken again on the next call, so the wait counts from there.
    long period = getPsuAvailableCount() == 1 ? 1 : 2;
    if (getMonoTimeNow().tv_sec - s.stamp.tv_sec < period)
        return;

    if (getHPSMngMode() == 0) {
        if (s.reinitPending) {
            CPL_Init();
            s.reinitPending = false;
        }
        // With a single supply and none available, each pass tries the whole set-up again until
        // the supply answers.
        if (s.firstPassDone && getHpsCode() == 1 && getPsuAvailableCount() == 0)
            CPL_Init();
        uint8_t slot = static_cast<uint8_t>(s.currentSlot);
        if (slot < kSlots && lockSlot(slot)) {
            uint32_t type = getPsuType(slot);
            if (type == 1)
                CPL2_ReadFullStatus(slot);
            else if (type == 2)
                CPL3_ReadFullStatus(slot);
            // Clearing faults doubles as the sign of life: the status was read just before, so
            // nothing is lost, and whether the command is accepted decides if the slot counts as
            // answering.
            if (CPL_ClearFaults(slot) >= 0) {
                s.failCount[slot] = 0;
                setPsuShelfStatus(slot, 0);
                // A slot the last detection found empty answers: a supply
                // given back. The detection runs again and brings it into
                // service; the available count alone would never change.
                if (!isPsuPresent(slot) && !s.reinitPending) {
                    logInfo("PSU_%d: answering again: detection\n", slot + 1);
                    s.reinitPending = true;
                }
            } else if (++s.failCount[slot] > 2) {
                setPsuShelfStatus(slot, 1);
                s.failCount[slot] = 3;
            }
            unlockSlot(slot);
        }
    }
    // Runs in the other management modes too, where the bus is left alone, so the availability and
    // its alarms stay current.
    CPL_UpdateAvailability();

    s.currentSlot++;
    if (s.currentSlot >= getPsuCount())
        s.currentSlot = 0;

    uint8_t available = getPsuAvailableCount();
    if (!s.firstPassDone) {
        s.lastAvailable = available;
        s.firstPassDone = true;
    }
    // A supply lost or regained, say from 3 to 2, brings a new set-up on the next pass. The drop
    // to 0 of the single supply is left out because the retry above already covers it; otherwise
    // CPL_Init would run twice in one pass.
    if (available != s.lastAvailable && !(available == 0 && getHpsCode() == 1))
        s.reinitPending = true;
    s.lastAvailable = available;
    s.stampTaken = false;
}

bool cplVoutRestorePending()
{
    return st().voutRestore.load();
}

void cplSetVoutRestore()
{
    st().voutRestore = true;
}

void cplClearVoutRestore()
{
    st().voutRestore = false;
}

void cplShelfResetForTest()
{
    // The state holds an atomic: rebuilt in place from its initialisers.
    State& s = st();
    s.~State();
    new (&s) State();
}

// ---- Bench and service operations of the shelf ----

namespace {

constexpr uint8_t kMfrStatus = 0xD0;
constexpr uint8_t kMfrModeSet = 0xD6;
constexpr uint8_t kMfrModeClear = 0xD7;
constexpr uint8_t kStoreUserCode = 0x17;
constexpr uint32_t kTestVout = 40000;

} // namespace

// Not called by the daemon: a mode switch kept for bench and service use.
int CPL_SetMfrMode(uint8_t i, uint8_t set)
{
    return CPL_Write(i, 0, set != 0 ? kMfrModeSet : kMfrModeClear, nullptr, 0);
}

// Not called by the daemon: the shelf pass reads 0xD0 through the status
// readers; this reads it alone for bench and service use.
int CPL_ReadMfrStatus(uint8_t i, uint8_t* buf)
{
    // The buffer must hold CPL_MFR_STATUS_BYTES bytes, and as in any CPL_Read the last one is
    // taken as the PEC.
    return CPL_Read(i, kMfrStatus, buf, CPL_MFR_STATUS_BYTES);
}

// Not called by the daemon: the operation exists for service use.
int CPL_StoreMinVout(uint8_t i)
{
    // The store command saves the present setting of the command named in its data byte, so the
    // minimum has to be set first. The output therefore really goes to the minimum voltage, and
    // stays there.
    int r = CPL_SetVout(i, 0, getPsuVoutMin(i));
    if (r != 0)
        return r;
    const uint8_t code = kVoutCommand;
    return CPL_Write(i, 0, kStoreUserCode, &code, 1);
}

// Not called by the daemon: the routine exists for bench use.
int CPL_TestModule(uint8_t i)
{
    if (!lockSlot(i))
        return -1;
    printf("\nFW Rev:");
    // Identification needs the type at 0, as in CPL_DetectAll, but the alternative address is not
    // tried here: slot 0 is asked at the address the last detection settled on.
    setPsuType(i, 0);
    uint32_t type = identify(i);
    int r = -1;
    if (type != 0) {
        uint8_t v[6];
        for (uint32_t k = 0; k < 6; k++)
            v[k] = getPsuIdentityByte(i, k);
        printf("Detected GE CP2700/CP3500 System [uC Rev. %d.%d] [DSP Rev. %d.%d] [I2C Rev. %d.%d]\n", v[0], v[1],
               v[2], v[3], v[4], v[5]);
        if (type == 1)
            CPL2_ReadPlatformInfo(i);
        else
            CPL3_ReadPlatformInfo(i);
        printf("Setting Vout to 40.000 Volt\n");
        // The module is left at 40 V after the test. The type found above fixes the scale: 16000
        // counts, or 20480 for CP3xxx.
        r = CPL_SetVout(i, 0, kTestVout);
    }
    unlockSlot(i);
    return r;
}

// Not called by the daemon: HPA start-up detects the shelf through CPL_Init.
int CPL_DetectCompactMode()
{
    int found = CPL_DetectAll();
    // The log names slot 0 alone, while the result is 1 if a supply was found in any slot.
    uint32_t type = getPsuType(0);
    if (type == 1)
        logInfo("Detected HPA Compact Mode with GE CP2xxx System");
    else if (type == 2)
        logInfo("Detected HPA Compact Mode with GE CP3xxx System");
    return found;
}
