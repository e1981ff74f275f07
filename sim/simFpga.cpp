// The simulated FPGA: the bridge window behind /dev/mem, its ports and the
// download device's register window.
#include "sim/simFpga.h"

#include "hw/frontPanelKeys.h"
#include "platform/host/ioDevice.h"
#include "platform/clock.h"
#include "platform/host/regHooks.h"
#include "platform/regs.h"
#include "sim/simProfile.h"
#include "sim/simRds.h"
#include "sim/simState.h"
#include "sim/simSwitch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The board's time for a timed key press: read without moving a virtual clock.
int64_t monoRawNs()
{
    struct timespec ts = {};
    clockPeekTime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The page of the lightweight bridge that holds the ports, and the port
// words as byte offsets into it.
constexpr uint64_t kPortPage = 0xFF200000ull;
constexpr size_t kPortPageLen = 0x1000;
constexpr size_t kFrameFirst = 0x004;   // control-frame word 0
// Words 0 to 27 fill 0x004 to 0x073. The write of the last one, at 0x070, completes a frame; the
// first six double as the words of an RDS transfer.
constexpr int kFrameWords = 28;
constexpr int kRdsWords = 6;
constexpr size_t kStatusWord = 0xA00;
constexpr size_t kKeyColumn = 0x07C;
constexpr size_t kKeyRows = 0x080;
constexpr size_t kIdData = 0xBA0;
constexpr size_t kIdStrobe = 0xBA4;
constexpr uint32_t kIdStrobeBit = 8;
constexpr uint32_t kPllAudioLockBit = 1u << 2; // status word 0
// Status word 0: the absence bits of the reference inputs and the busy and
// done bits of the delay measurement; word 7 holds its 24-bit count.
constexpr uint32_t kNo10MHzBit = 1u << 7, kNoPpsBit = 1u << 6, kNoSineBit = 1u << 22;
constexpr uint32_t kDelayBusyBit = 1u << 19, kDelayDoneBit = 1u << 20;
constexpr size_t kDelayCountWord = kStatusWord + 7 * 4;
constexpr int kDelayStartWord = 19;
constexpr uint32_t kDelayStartBit = 1u << 14;
// Control flag C, which the forced DAC level pulses for one frame or more.
constexpr int kControlCWord = 10;
constexpr uint32_t kControlCBit = 1u << 16;
constexpr size_t kGbeFirst = 0xB00, kGbeEnd = 0xB48;
// Audio-processor windows 18 to 24: every write is logged with its time; the
// meter windows 21 to 23 answer the plain words tests and simctl set.
constexpr size_t kApFirst = 0xB80, kApEnd = 0xB9C;
constexpr uint32_t kApFirstWindow = 18;

const char* const kWindowFile = "fpga-bridges.mem";
const char* const kDwlFile = "dwlfpga.mem";

// The part of the window where the FPGA's registers lie (the first 2 MiB of
// the lightweight bridge): reserved on disk, so that a word the daemon
// writes there never meets a full disk. The rest of the window stays a hole
// that only tools reach, through pread and pwrite.
constexpr uint64_t kReservedPhys = 0xFF200000ull;
constexpr size_t kReservedLen = 0x200000;
// Offset of the reserved part in the window file, where byte 0 stands for kSimFpgaPhysBase.
constexpr size_t kReservedAt = kReservedPhys - kSimFpgaPhysBase;

// Size and reserved part of a file of the FPGA.
struct FpgaFile {
    const char* name;
    size_t size;
    size_t reserveAt;
    size_t reserveLen;
};
const FpgaFile kWindow = {kWindowFile, kSimFpgaWindowSize, kReservedAt, kReservedLen};
const FpgaFile kDwl = {kDwlFile, kSimDwlFpgaSize, 0, kSimDwlFpgaSize};

struct FpgaModule {
    // Guards the two fields below, which change together when the sandbox changes.
    std::mutex lock;
    std::string windowPath; // the window file mapped for the FPGA side
    uint8_t* window = nullptr;
};

FpgaModule& mod()
{
    static FpgaModule m;
    return m;
}

// Offsets are in bytes and must be multiples of 4. The atomic access keeps a word whole when
// another mapping of the same file writes it at the same moment.
uint32_t loadWord(const volatile void* page, size_t off)
{
    return __atomic_load_n(reinterpret_cast<const volatile uint32_t*>(static_cast<const volatile uint8_t*>(page) + off),
                           __ATOMIC_SEQ_CST);
}

void storeWord(volatile void* page, size_t off, uint32_t v)
{
    __atomic_store_n(reinterpret_cast<volatile uint32_t*>(static_cast<volatile uint8_t*>(page) + off), v,
                     __ATOMIC_SEQ_CST);
}

// On the board a word access off a word boundary of device memory is a bus
// fault; the simulation counts them so tests can tell.
bool misaligned(SimFpgaState& f, size_t off)
{
    if (off % 4 == 0)
        return false;
    // The handlers decline such an access after counting it, so it runs none of their port logic.
    f.misaligned.fetch_add(1);
    return true;
}

// A frame word as the FPGA checks it: bits 21-23 are the parities of the
// three 6-bit groups, bits 18-20 and 24-31 are 0.
bool wordParityOk(uint32_t w)
{
    // A parity bit is 1 when its group has an odd number of ones. With 0x00200001, group 0 holds a
    // single one, so bit 21 is expected and the word passes; 0x00000001 fails. A word of 0 passes.
    uint32_t expect = 0;
    for (int g = 0; g < 3; g++)
        expect |= static_cast<uint32_t>(__builtin_parity((w >> (6 * g)) & 0x3F)) << (21 + g);
    return (w & 0xFFFC0000u) == expect;
}

void setStatusBits(void* ctx, uint32_t mask, bool on)
{
    uint32_t status = loadWord(ctx, kStatusWord);
    storeWord(ctx, kStatusWord, on ? status | mask : status & ~mask);
}

void referenceInputs(void* ctx, SimFpgaState& f)
{
    // Until the profile or simFpgaSetRefs drives the inputs, the absence bits stay as the window
    // holds them.
    if (!f.refsDriven.load())
        return;
    uint32_t missing = f.refsMissing.load();
    setStatusBits(ctx, kNo10MHzBit, missing & kSimRef10MHz);
    setStatusBits(ctx, kNoPpsBit, missing & kSimRefPps);
    setStatusBits(ctx, kNoSineBit, missing & kSimRefSine);
}

// The measurement unit, one frame on.
void delayUnit(void* ctx, SimFpgaState& f)
{
    bool start = f.frame[kDelayStartWord].load() & kDelayStartBit;
    // The start bit stands in the frame only while a measurement is
    // awaited: the count keeps a record of it for whoever looks later.
    if (start)
        f.delayStartFrames.fetch_add(1);
    uint32_t mode = f.delayMode.load();
    if (mode == SIM_DELAY_AS_WINDOW)
        return;
    // delayHeld allows one run for each rise of the start bit: a start bit left standing after a
    // run does not begin another until a frame without it has passed.
    if (!start)
        f.delayHeld.store(0);
    // Phase 0 is idle; otherwise it counts the frames of the running measurement, which goes on
    // even if the start bit falls. Were kSimDelayBusyFrames 3, the starting frame and the next two
    // would show busy, and the fourth would end the run.
    uint32_t phase = f.delayPhase.load();
    if (phase == 0) {
        if (!start || f.delayHeld.load() || mode == SIM_DELAY_NEVER) {
            if (mode == SIM_DELAY_NEVER)
                setStatusBits(ctx, kDelayBusyBit, false);
            return;
        }
        f.delayHeld.store(1);
        f.delayRuns.fetch_add(1);
        // The done bit of an earlier run goes down first, so that its count is not taken for the
        // result of this one.
        setStatusBits(ctx, kDelayDoneBit, false);
    }
    if (++phase <= kSimDelayBusyFrames) {
        setStatusBits(ctx, kDelayBusyBit, true);
        f.delayPhase.store(phase);
        return;
    }
    setStatusBits(ctx, kDelayBusyBit, false);
    // In the other modes a run ends with busy down and done still clear. Here the count is stored
    // before the done bit, so a reader that sees done finds the new count.
    if (mode == SIM_DELAY_COUNT) {
        storeWord(ctx, kDelayCountWord, f.delayCount.load() & 0xFFFFFF);
        setStatusBits(ctx, kDelayDoneBit, true);
    }
    f.delayPhase.store(0);
}

// Belongs to this process, not to the shared board state, so an observer sees the frames written
// by its own process. A null fn means there is none.
struct FrameObserver {
    std::atomic<void (*)(const uint32_t*, void*)> fn{nullptr};
    std::atomic<void*> ctx{nullptr};
};

FrameObserver& frameObserver()
{
    static FrameObserver o;
    return o;
}

// A complete frame: checked, put into the ring, and the audio-PLL script
// moved on.
void frameReceived(void* ctx, SimFpgaState& f)
{
    // Runs inside the write of the last frame word and takes the whole frame from the window. A
    // parity error is only counted: the frame is still recorded, shown to the observer and acted
    // on.
    bool ok = true;
    uint32_t frame[kFrameWords];
    for (int i = 0; i < kFrameWords; i++) {
        frame[i] = loadWord(ctx, kFrameFirst + 4 * i);
        f.frame[i].store(frame[i]);
        ok = ok && wordParityOk(frame[i]);
    }
    if (!ok)
        f.parityErrors.fetch_add(1);
    struct timespec ts = {};
    clockPeekTime(CLOCK_MONOTONIC, &ts);
    // ringNext counts frames without wrapping to the ring size; the remainder picks the slot, so a
    // full ring loses its oldest record.
    uint32_t n = f.ringNext.load();
    SimFrameRecord& r = f.ring[n % kSimFrameRingSize];
    r.timeNs = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    memcpy(r.words, frame, sizeof r.words);
    // Moved on after the record is filled, so that a reader going by ringNext does not take the
    // slot for a finished record too early.
    f.ringNext.store(n + 1);
    f.frameCount.fetch_add(1);
    if (auto fn = frameObserver().fn.load()) {
        uint32_t words[kFrameWords];
        memcpy(words, r.words, sizeof words);
        fn(words, frameObserver().ctx.load());
    }

    // A pulse may leave the ring before anyone looks: the count keeps it.
    if (frame[kControlCWord] & kControlCBit)
        f.controlCFrames.fetch_add(1);
    referenceInputs(ctx, f);
    delayUnit(ctx, f);

    // The status word is loaded after referenceInputs and delayUnit have changed it. Loaded any
    // earlier, the store at the end would put back their old bits.
    uint32_t frames = f.pllFrames.fetch_add(1) + 1, status = loadWord(ctx, kStatusWord);
    switch (f.pllScript.load()) {
    case SIM_PLL_LOCKED:
        status |= kPllAudioLockBit;
        break;
    case SIM_PLL_AFTER:
        // The frame that reaches the limit already locks: with pllAfter 3, frames 1 and 2 clear
        // the bit and frame 3 sets it. With 0 the first frame locks.
        status = frames >= f.pllAfter.load() ? status | kPllAudioLockBit : status & ~kPllAudioLockBit;
        break;
    case SIM_PLL_NEVER:
        status &= ~kPllAudioLockBit;
        break;
    // With SIM_PLL_AS_WINDOW nothing is stored, so the lock bit stays what a tool or the profile
    // wrote into the window.
    default:
        return;
    }
    storeWord(ctx, kStatusWord, status);
}

bool portWrite(void* ctx, size_t off, uint32_t v)
{
    // A handler that returns true has done the whole access, including the store into the window;
    // false means the offset has no special behaviour here.
    SimBoardState* s = simState();
    if (!s || misaligned(s->fpga, off))
        return false;
    SimFpgaState& f = s->fpga;
    if (off >= kFrameFirst && off < kFrameFirst + 4 * static_cast<size_t>(kFrameWords)) {
        storeWord(ctx, off, v);
        int idx = static_cast<int>((off - kFrameFirst) / 4);
        // Remembered so that portRead can tell a status read that follows the sixth word from
        // other status reads.
        f.lastPortWrite.store(idx);
        // The last word alone triggers the frame, whatever was written before it, so a writer has
        // to store words 0 to 26 first. Those not written again are taken with their old values.
        if (idx == kFrameWords - 1)
            frameReceived(ctx, f);
        return true;
    }
    if (off >= kGbeFirst && off < kGbeEnd) {
        storeWord(ctx, off, v);
        // The log keeps offsets from 0xB00, so a write at 0xB10 is entered as 0x10. gbeWrites is
        // the total of writes and goes up after the entry is complete.
        uint32_t n = f.gbeWrites.load();
        f.gbeLog[n % kSimGbeLogSize][0] = static_cast<uint32_t>(off - kGbeFirst);
        f.gbeLog[n % kSimGbeLogSize][1] = v;
        f.gbeWrites.store(n + 1);
        return true;
    }
    if (off >= kApFirst && off < kApEnd) {
        storeWord(ctx, off, v);
        struct timespec ts = {};
        clockPeekTime(CLOCK_MONOTONIC_RAW, &ts);
        uint32_t n = f.apWrites.load();
        SimApWrite& w = f.apLog[n % kSimApLogSize];
        w.timeNs = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
        // One window a word: a write at 0xB8C gives (0xB8C - 0xB80) / 4 = 3, that is window 21.
        w.window = kApFirstWindow + static_cast<uint32_t>((off - kApFirst) / 4);
        w.value = v;
        f.apWrites.store(n + 1);
        return true;
    }
    if (off == kIdStrobe) {
        storeWord(ctx, off, v);
        uint32_t prev = f.idStrobe.exchange(v);
        // Acts on the rising edge of bit 3 and uses the low three bits as index. Writing 0x5 and
        // then 0xD latches the data word into idWords[5]; a second 0xD latches nothing. The data
        // word must therefore be in place before the strobe rises.
        if ((v & kIdStrobeBit) && !(prev & kIdStrobeBit)) {
            f.idWords[v & 7] = loadWord(ctx, kIdData);
            f.idLatched.fetch_add(1);
        }
        return true;
    }
    return false;
}

bool portRead(void* ctx, size_t off, uint32_t* v)
{
    SimBoardState* s = simState();
    if (!s || misaligned(s->fpga, off))
        return false;
    SimFpgaState& f = s->fpga;
    // The exchange uses up the mark, so a second status read without six new words is no transfer.
    // Word 5 lies at 0x018; after a whole frame the mark is 27 and the read is declined.
    if (off == kStatusWord) {
        // Six words and then a status read are an RDS transfer; after a
        // whole frame the status words are read as the window holds them.
        if (f.lastPortWrite.exchange(-1) != kRdsWords - 1)
            return false;
        for (int i = 0; i < kRdsWords; i++)
            f.rdsWords[i] = loadWord(ctx, kFrameFirst + 4 * i);
        f.rdsCount.fetch_add(1);
        *v = simRdsTransfer(f.rdsWords) | f.rdsStatus.load();
        return true;
    }
    if (off == kKeyRows) {
        // Key bit c * 3 + r joins column c and row r. With column word 2 and key bit 5 held
        // (column 1, row 2), the row word reads 4. Several columns driven at once give their rows
        // ORed together.
        uint32_t column = loadWord(ctx, kKeyColumn), keys = f.keys.load(), rows = 0;
        int64_t now = monoRawNs();
        for (int b = 0; b < kSimKeyBits; b++) {
            // A release time of 0 means the key is held without limit. Otherwise the key reads as
            // up from that time on, even if the process that pressed it has not cleared its bit
            // yet.
            int64_t release = f.keyReleaseNs[b].load();
            if ((keys & (1u << b)) && release != 0 && now >= release)
                keys &= ~(1u << b);
        }
        for (int c = 0; c < 3; c++)
            if (column & (1u << c))
                for (int r = 0; r < 3; r++)
                    if (keys & (1u << (c * 3 + r)))
                        rows |= 1u << r;
        *v = rows;
        return true;
    }
    return false;
}

const RegHooks kPortHooks = {portRead, portWrite, nullptr};

// The MDIO words of /dev/dwlfpga's window, as byte offsets from 0x800.
constexpr size_t kMdioFirst = 0x800, kMdioLen = 0x1C;
// These pairs, like the bit masks below, are indexed by channel: the command word of channel 1
// lies at 0x80C of the device window.
constexpr size_t kMdioWriteData[2] = {0x00, 0x08}, kMdioCommand[2] = {0x04, 0x0C}, kMdioReadData[2] = {0x14, 0x18};
constexpr size_t kMdioStatus = 0x10;
constexpr uint32_t kMdioBusy[2] = {1u << 0, 1u << 1}, kMdioAck[2] = {1u << 2, 1u << 3};
// SimDevice::busy of a switch: 1 the channel stays busy; 2 it goes busy at
// its next command and stays so.
constexpr int32_t kMdioStuck = 1, kMdioHangNext = 2;

// A command runs its transaction at once against the switch of the
// channel; a channel without a switch never acknowledges.
bool mdioWordWrite(void* ctx, size_t off, uint32_t v)
{
    SimBoardState* s = simState();
    // Of the MDIO words, writes to the two command words alone start something. The write-data
    // word has to be stored before its command, which reads it from the window.
    int ch = off == kMdioCommand[0] ? 0 : off == kMdioCommand[1] ? 1 : -1;
    if (!s || ch < 0)
        return false;
    storeWord(ctx, off, v);
    SimDevice* d = simFindDevice(SIM_BUS_MDIO, static_cast<uint16_t>(ch));
    // The exchange turns "hang at the next command" into "stuck" in one step, so a single command
    // makes the change. That command is stored but not run, and neither are those after it while
    // the switch stays stuck.
    int32_t hang = kMdioHangNext;
    if (d && d->busy.compare_exchange_strong(hang, kMdioStuck))
        return true;
    if (d && d->busy.load() == kMdioStuck)
        return true;
    uint16_t data = 0;
    bool ack = false;
    if (d && !d->absent.load()) {
        // Keeps other users of the MDIO bus model out during the transaction.
        SimBusGuard g(SIM_BUS_MDIO);
        ack = simSwitchTransact(d, static_cast<uint16_t>(v), static_cast<uint16_t>(loadWord(ctx, kMdioWriteData[ch])),
                                &data);
    }
    if (ack)
        storeWord(ctx, kMdioReadData[ch], data);
    // The acknowledge bit of the previous command is dropped along with busy, so a failed command
    // cannot show an old one. The other channel's bits are kept. The read data is already stored
    // when acknowledge appears.
    uint32_t status = loadWord(ctx, kMdioStatus) & ~(kMdioBusy[ch] | kMdioAck[ch]);
    storeWord(ctx, kMdioStatus, ack ? status | kMdioAck[ch] : status);
    return true;
}

// The status word, with the busy bit of a channel whose switch is stuck.
bool mdioWordRead(void* ctx, size_t off, uint32_t* v)
{
    SimBoardState* s = simState();
    if (!s || off != kMdioStatus)
        return false;
    // The busy bit is added to the value returned and not to the window, so it disappears at the
    // first read after the switch is no longer stuck.
    s->fpga.mdioStatusReads.fetch_add(1);
    uint32_t status = loadWord(ctx, kMdioStatus);
    for (int ch = 0; ch < 2; ch++) {
        SimDevice* d = simFindDevice(SIM_BUS_MDIO, static_cast<uint16_t>(ch));
        if (d && d->busy.load() == kMdioStuck)
            status |= kMdioBusy[ch];
    }
    *v = status;
    return true;
}

const RegHooks kMdioHooks = {mdioWordRead, mdioWordWrite, nullptr};

// Maps len bytes of a file of the FPGA from offset; nullptr with errno set.
void* mapFile(const FpgaFile& file, size_t len, int prot, int flags, off_t offset)
{
    int fd = simOpenMappedFile(simFilePath(file.name), file.size, file.reserveAt, file.reserveLen);
    if (fd < 0) {
        // A file that cannot be opened at its full reserved size is reported as a full disk,
        // whatever the cause.
        errno = ENOSPC;
        return nullptr;
    }
    void* p = mmap(nullptr, len, prot, flags, fd, offset);
    int e = errno;
    close(fd);
    errno = e;
    return p == MAP_FAILED ? nullptr : p;
}

// The whole window for the FPGA side, mapped once per sandbox.
uint8_t* window()
{
    // Tools and power-on reach the window through this mapping. When the attached sandbox changes,
    // the old mapping is removed and pointers into it die, so callers ask again for each access
    // instead of keeping one. After a failure the path is left empty and the next call tries
    // again.
    FpgaModule& m = mod();
    std::lock_guard<std::mutex> g(m.lock);
    std::string path = simFilePath(kWindowFile);
    if (m.window && m.windowPath == path)
        return m.window;
    if (m.window)
        munmap(m.window, kSimFpgaWindowSize);
    m.window = static_cast<uint8_t*>(mapFile(kWindow, kSimFpgaWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, 0));
    m.windowPath = m.window ? path : "";
    return m.window;
}

class SimMemDevice : public IoDevice {
public:
    void* map(int handle, size_t len, int prot, int flags, off_t offset) override
    {
        (void)handle;
        // The offset is a physical address, as with /dev/mem. It must lie on a 4 KiB boundary, and
        // the whole range must fall inside the window.
        uint64_t start = static_cast<uint64_t>(offset);
        if (offset < 0 || start < kSimFpgaPhysBase || len == 0 ||
            start + len > kSimFpgaPhysBase + kSimFpgaWindowSize || (start & 0xFFF)) {
            errno = EINVAL;
            return nullptr;
        }
        void* p = mapFile(kWindow, len, prot, flags, static_cast<off_t>(start - kSimFpgaPhysBase));
        if (!p)
            return nullptr;
        // Hooks are set if the mapping holds the whole port page. One from 0xFF200000 has it at
        // its start; one from 0xFF201000 gets plain memory without port behaviour.
        if (kPortPage >= start && kPortPage + kPortPageLen <= start + len) {
            void* page = static_cast<uint8_t*>(p) + (kPortPage - start);
            // A copy, because ctx differs for each mapping: it points to the port page inside this
            // one, and the handlers take their offsets from there.
            RegHooks hooks = kPortHooks;
            hooks.ctx = page;
            if (regRegisterHooks(page, kPortPageLen, &hooks) != 0) {
                // A window whose ports would not answer is no window.
                munmap(p, len);
                errno = ENOMEM;
                return nullptr;
            }
            std::lock_guard<std::mutex> g(lock_);
            pages_[p] = page;
        }
        return p;
    }

    int unmap(void* addr, size_t len) override
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = pages_.find(addr);
            if (it != pages_.end()) {
                // The hooks go before the memory does. Left registered, they could catch accesses
                // to another mapping that later gets the same address.
                regUnregisterHooks(it->second);
                pages_.erase(it);
            }
        }
        return munmap(addr, len);
    }

private:
    std::mutex lock_;
    std::map<void*, void*> pages_; // mapping -> its hooked port page
};

class SimDwlFpgaDevice : public IoDevice {
public:
    int ioctl(int handle, unsigned long request, void* arg) override
    {
        (void)handle;
        if (request != kSimDwlFpgaSelectBank)
            return -ENOTTY;
        SimBoardState* s = simState();
        if (!arg || !s)
            return -EFAULT;
        // The bank is recorded for whoever checks it; the mapped window shows the same words for
        // every bank.
        s->fpga.dwlBank.store(*static_cast<uint8_t*>(arg));
        s->fpga.dwlSelects.fetch_add(1);
        return 0;
    }

    void* map(int handle, size_t len, int prot, int flags, off_t offset) override
    {
        (void)handle;
        if (offset != 0 || len == 0 || len > kSimDwlFpgaSize) {
            errno = EINVAL;
            return nullptr;
        }
        void* p = mapFile(kDwl, len, prot, flags, 0);
        // The hooks need the window up to 0x81C. A shorter mapping still succeeds, but its MDIO
        // words are plain memory.
        if (p && len >= kMdioFirst + kMdioLen) {
            void* mdio = static_cast<uint8_t*>(p) + kMdioFirst;
            RegHooks hooks = kMdioHooks;
            hooks.ctx = mdio;
            if (regRegisterHooks(mdio, kMdioLen, &hooks) != 0) {
                munmap(p, len);
                errno = ENOMEM;
                return nullptr;
            }
            std::lock_guard<std::mutex> g(lock_);
            hooked_[p] = mdio;
        }
        return p;
    }

    int unmap(void* addr, size_t len) override
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = hooked_.find(addr);
            if (it != hooked_.end()) {
                regUnregisterHooks(it->second);
                hooked_.erase(it);
            }
        }
        return munmap(addr, len);
    }

private:
    std::mutex lock_;
    std::map<void*, void*> hooked_; // mapping -> its hooked MDIO words
};

} // namespace

IoDevice* simMemDevice()
{
    static SimMemDevice dev;
    return &dev;
}

IoDevice* simDwlFpgaDevice()
{
    static SimDwlFpgaDevice dev;
    return &dev;
}

namespace {

bool inWindow(uint64_t phys)
{
    return phys >= kSimFpgaPhysBase && phys + 4 <= kSimFpgaPhysBase + kSimFpgaWindowSize && (phys & 3) == 0;
}

bool inReserved(uint64_t phys)
{
    return phys >= kReservedPhys && phys + 4 <= kReservedPhys + kReservedLen;
}

// A word outside the reserved part: read or written through the file, so a
// full disk is an error, not SIGBUS.
int fileWord(uint64_t phys, uint32_t* value, bool write)
{
    // The file is opened for each word and not created here, so before the first mapping or
    // power-on made it the access fails. A link in its place is refused, and a transfer of fewer
    // than 4 bytes counts as an error.
    int fd = open(simFilePath(kWindowFile).c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    off_t at = static_cast<off_t>(phys - kSimFpgaPhysBase);
    ssize_t n = write ? pwrite(fd, value, 4, at) : pread(fd, value, 4, at);
    int e = errno;
    close(fd);
    errno = e;
    return n == 4 ? 0 : -1;
}

} // namespace

int simFpgaRead(uint64_t phys, uint32_t* value)
{
    // Works on the window's memory and does not run portRead: the key rows, for example, read as
    // stored and not as the keys held.
    if (!inWindow(phys))
        return -1;
    if (!inReserved(phys))
        return fileWord(phys, value, false);
    uint8_t* w = window();
    if (!w)
        return -1;
    *value = loadWord(w, phys - kSimFpgaPhysBase);
    return 0;
}

int simFpgaWrite(uint64_t phys, uint32_t value)
{
    // Like the read, this bypasses the port handlers. Writing frame word 27 here changes the word
    // but completes no frame and enters nothing in the logs.
    if (!inWindow(phys))
        return -1;
    if (!inReserved(phys))
        return fileWord(phys, &value, true);
    uint8_t* w = window();
    if (!w)
        return -1;
    storeWord(w, phys - kSimFpgaPhysBase, value);
    return 0;
}

int simFpgaPowerOn(const SimProfile& profile)
{
    // The order matters: both files are cleared, then the shared state is reset, and the profile's
    // words are written last, as clearing the window afterwards would wipe them.
    SimBoardState* s = simState();
    if (!s)
        return -1;
    for (const FpgaFile& file : {kWindow, kDwl}) {
        // Zeroes the file without changing its size, so a process that maps
        // it never finds its end: the reserved part is written with zeros,
        // the rest made a hole again.
        std::string path = simFilePath(file.name);
        int fd = simOpenMappedFile(path, file.size, file.reserveAt, file.reserveLen);
        if (fd < 0)
            return -1;
        static const char zeros[65536] = {};
        int r = 0;
        // Goes in blocks of 64 KiB: the 2 MiB reserved in the window take 32 of them. The last
        // block is cut to what remains.
        for (size_t done = 0; r == 0 && done < file.reserveLen; done += sizeof zeros) {
            size_t n = std::min(sizeof zeros, file.reserveLen - done);
            if (pwrite(fd, zeros, n, static_cast<off_t>(file.reserveAt + done)) != static_cast<ssize_t>(n))
                r = -1;
        }
        int mode = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
        size_t end = file.reserveAt + file.reserveLen;
        // Punches the parts before and after the reserved one. An empty part is skipped because
        // fallocate refuses a length of 0; the dwlfpga file is reserved from end to end, so it
        // needs neither call.
        bool punched = r == 0 && (file.reserveAt == 0 || fallocate(fd, mode, 0, static_cast<off_t>(file.reserveAt)) == 0) &&
                       (end == file.size ||
                        fallocate(fd, mode, static_cast<off_t>(end), static_cast<off_t>(file.size - end)) == 0);
        // posix_fallocate returns its error number instead of setting errno, hence the assignment
        // in the condition, which gives the message below its reason.
        if (r == 0 && !punched) {
            // No holes on this file system: truncate it and reserve again.
            if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(file.size)) != 0 ||
                (errno = posix_fallocate(fd, static_cast<off_t>(file.reserveAt), static_cast<off_t>(file.reserveLen))) != 0)
                r = -1;
        }
        if (r != 0)
            fprintf(stderr, "simulated board: cannot clear %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        if (r != 0)
            return -1;
    }
    SimFpgaState& f = s->fpga;
    // No port write yet: with -1 the first status read is not taken for an RDS transfer.
    f.lastPortWrite.store(-1);
    f.frameCount.store(0);
    for (std::atomic<uint32_t>& w : f.frame)
        w.store(0);
    f.rdsCount.store(0);
    memset(f.rdsWords, 0, sizeof f.rdsWords);
    f.rdsStatus.store(0);
    f.keys.store(0);
    for (std::atomic<int64_t>& t : f.keyReleaseNs)
        t.store(0);
    f.idStrobe.store(0);
    f.idLatched.store(0);
    memset(f.idWords, 0, sizeof f.idWords);
    f.dwlBank.store(0);
    f.dwlSelects.store(0);
    f.misaligned.store(0);
    f.parityErrors.store(0);
    f.ringNext.store(0);
    memset(f.ring, 0, sizeof f.ring);
    f.pllScript.store(profile.pllScript);
    f.pllAfter.store(profile.pllAfter);
    f.pllFrames.store(0);
    f.gbeWrites.store(0);
    memset(f.gbeLog, 0, sizeof f.gbeLog);
    simRdsPowerOn(f.rds, kSimRdsDefaultCapacity);
    f.mdioStatusReads.store(0);
    f.refsDriven.store(profile.refsDriven);
    f.refsMissing.store(profile.refsMissing);
    f.delayMode.store(profile.delayMode);
    f.delayCount.store(profile.delayCount);
    f.delayPhase.store(0);
    f.delayHeld.store(0);
    f.delayRuns.store(0);
    f.delayStartFrames.store(0);
    f.controlCFrames.store(0);
    f.apWrites.store(0);
    memset(f.apLog, 0, sizeof f.apLog);
    // A profile word outside the window or off a word boundary makes the whole power-on fail.
    for (const SimProfileWord& w : profile.fpgaWords)
        if (simFpgaWrite(w.phys, w.value) != 0)
            return -1;
    return 0;
}

uint32_t simFpgaKeyBit(uint16_t code)
{
    // The low byte names the column and the high byte the row, each with exactly one of bits 0 to
    // 2 set. 0x0402 is column 1, row 2, so bit 5 and the result 0x20. An empty byte or one with
    // two bits gives 0, meaning no key.
    int c = -1, r = -1;
    for (int i = 0; i < 3; i++) {
        if ((code & 0xFF) == (1u << i))
            c = i;
        if ((code >> 8) == (1u << i))
            r = i;
    }
    return c < 0 || r < 0 ? 0 : 1u << (c * 3 + r);
}

uint16_t simFpgaKeyCode(const std::string& text)
{
    // Names are tried before numbers and without regard to case. The range check comes before the
    // cast, so that 0x10402 is refused and not cut to the valid code 0x0402. 0 means no such key.
    for (const FrontPanelKeyName& k : kFrontPanelKeyNames)
        if (strcasecmp(text.c_str(), k.name) == 0)
            return k.code;
    uint32_t v;
    return simParseNumber(text, &v) && v <= 0xFFFF && simFpgaKeyBit(static_cast<uint16_t>(v)) != 0
               ? static_cast<uint16_t>(v)
               : 0;
}

std::string simFpgaKeyNames()
{
    std::string names;
    for (const FrontPanelKeyName& k : kFrontPanelKeyNames)
        names += (names.empty() ? "" : " ") + std::string(k.name);
    return names;
}

void simFpgaSetKeys(uint32_t mask)
{
    SimBoardState* s = simState();
    if (!s)
        return;
    // The mask replaces the whole set of held keys. Release times of the keys now held are cleared
    // first, or one left by a timed press would make the key read as up.
    for (int b = 0; b < kSimKeyBits; b++)
        if (mask & (1u << b))
            s->fpga.keyReleaseNs[b].store(0);
    s->fpga.keys.store(mask);
}

void simFpgaPressKey(uint32_t bit, uint32_t ms)
{
    SimBoardState* s = simState();
    // Takes the lowest set bit: 0x20 gives b = 5, while 0 gives -1 and is ignored.
    int b = __builtin_ffs(static_cast<int>(bit)) - 1;
    if (!s || b < 0 || b >= kSimKeyBits)
        return;
    SimFpgaState& f = s->fpga;
    // The release time is set before the key goes down, so the key ends on time even if this
    // process dies in the sleep. The call blocks for the whole press. Afterwards the key bit goes
    // first; with the time cleared first, the key would briefly count as held without limit.
    f.keyReleaseNs[b].store(monoRawNs() + static_cast<int64_t>(ms) * 1000000LL);
    f.keys.fetch_or(1u << b);
    clockSleepUs(static_cast<uint64_t>(ms) * 1000);
    f.keys.fetch_and(~(1u << b));
    f.keyReleaseNs[b].store(0);
}

void simFpgaSetPllScript(uint32_t script, uint32_t after)
{
    if (SimBoardState* s = simState()) {
        // The script is stored last, so a frame that sees it also finds its limit and a count that
        // starts again from 0.
        s->fpga.pllAfter.store(after);
        s->fpga.pllFrames.store(0);
        s->fpga.pllScript.store(script);
    }
}

int simFpgaRing(SimFrameRecord* out, int max)
{
    SimBoardState* s = simState();
    if (!s)
        return 0;
    uint32_t next = s->fpga.ringNext.load();
    // Copies the newest records, oldest of them first. With 10 frames received and max 3, the ring
    // holding at least that many, it returns frames 7, 8 and 9 counted from 0.
    uint32_t count = next < kSimFrameRingSize ? next : kSimFrameRingSize;
    if (count > static_cast<uint32_t>(max))
        count = static_cast<uint32_t>(max);
    for (uint32_t i = 0; i < count; i++)
        out[i] = s->fpga.ring[(next - count + i) % kSimFrameRingSize];
    return static_cast<int>(count);
}

int simFpgaApLog(uint32_t after, SimApWrite* out, int max)
{
    SimBoardState* s = simState();
    if (!s)
        return 0;
    uint32_t next = s->fpga.apWrites.load();
    // `after` is a number of writes already seen, so with 5 writes logged and after 3 the entries
    // 3 and 4 come back. Entries the ring has overwritten are skipped. If max is too small the
    // oldest are returned, unlike in simFpgaRing.
    uint32_t oldest = next > static_cast<uint32_t>(kSimApLogSize) ? next - kSimApLogSize : 0;
    uint32_t from = after > oldest ? after : oldest;
    int n = 0;
    for (uint32_t i = from; i < next && n < max; i++)
        out[n++] = s->fpga.apLog[i % kSimApLogSize];
    return n;
}

uint32_t simFpgaApWrites()
{
    SimBoardState* s = simState();
    // The total since power-on. Passed later to simFpgaApLog as `after`, it selects the writes
    // made since this call.
    return s ? s->fpga.apWrites.load() : 0;
}

int simParsePllScript(const std::string& text, uint32_t* script, uint32_t* after)
{
    // Takes "locked", "never", "window" or "after N". Any further word is an error, found after
    // the outputs are set, so they count only when 0 is returned.
    std::istringstream words(text);
    std::string kind;
    words >> kind;
    *after = 0;
    if (kind == "locked")
        *script = SIM_PLL_LOCKED;
    else if (kind == "never")
        *script = SIM_PLL_NEVER;
    else if (kind == "window")
        *script = SIM_PLL_AS_WINDOW;
    else if (kind == "after") {
        std::string n, rest;
        if (!(words >> n) || !simParseNumber(n, after))
            return -1;
        *script = SIM_PLL_AFTER;
    } else
        return -1;
    std::string extra;
    return words >> extra ? -1 : 0;
}

int simParseRefs(const std::string& text, uint32_t current, uint32_t* missing)
{
    std::istringstream words(text);
    std::string w;
    // Starts from the current set, so inputs not named keep their state: "pps=off" adds the PPS
    // bit and leaves the others. The result is stored only when every word was valid and there was
    // at least one.
    uint32_t m = current;
    bool any = false;
    while (words >> w) {
        size_t eq = w.find('=');
        if (eq == std::string::npos)
            return -1;
        std::string name = w.substr(0, eq), value = w.substr(eq + 1);
        uint32_t bit = name == "10mhz" ? kSimRef10MHz : name == "pps" ? kSimRefPps : name == "sine" ? kSimRefSine : 0;
        if (!bit || (value != "on" && value != "off"))
            return -1;
        m = value == "on" ? m & ~bit : m | bit;
        any = true;
    }
    if (!any)
        return -1;
    *missing = m;
    return 0;
}

void simFpgaSetRefs(uint32_t missing)
{
    if (SimBoardState* s = simState()) {
        // The set goes in before the switch that applies it, or a frame in between would show the
        // old one. The status bits themselves change at the next frame.
        s->fpga.refsMissing.store(missing);
        s->fpga.refsDriven.store(1);
    }
}

int simParseDelayMode(const std::string& text, uint32_t* mode, uint32_t* count)
{
    std::istringstream words(text);
    std::string w, extra;
    // Exactly one word is accepted: "fail", "never" or the count to deliver, up to 24 bits. No
    // word selects SIM_DELAY_AS_WINDOW, which therefore has to come from elsewhere, such as the
    // profile.
    if (!(words >> w) || (words >> extra))
        return -1;
    *count = 0;
    if (w == "fail")
        *mode = SIM_DELAY_FAIL;
    else if (w == "never")
        *mode = SIM_DELAY_NEVER;
    else if (simParseNumber(w, count) && *count <= 0xFFFFFF)
        *mode = SIM_DELAY_COUNT;
    else
        return -1;
    return 0;
}

void simFpgaSetDelayMode(uint32_t mode, uint32_t count)
{
    if (SimBoardState* s = simState()) {
        // The count is stored before the mode, so a measurement that ends under the new mode
        // delivers the new count.
        s->fpga.delayCount.store(count);
        s->fpga.delayMode.store(mode);
    }
}

void simFpgaSetFrameObserver(void (*fn)(const uint32_t* words, void* ctx), void* ctx)
{
    // The context goes in before the function, because frameReceived loads fn first; in the other
    // order the new function could be called with the earlier context. A null fn ends the calls.
    frameObserver().ctx.store(ctx);
    frameObserver().fn.store(fn);
}
