// FPGA register windows.
#include "hw/fpgaWindows.h"

#include "platform/io.h"
#include "platform/regs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>

namespace {

// Maps the FPGA register space from /dev/mem once and copies words between callers' buffers and
// numbered register regions. initAxi must succeed first: it reads the bridge enable files,
// switches on the bridge of the stored mode if needed and keeps the mapping in one shared state.
// Reads and writes both turn a region into an offset through regionOffset, which fails while
// nothing is mapped, so they return an error rather than touch a null base. Nothing here locks
// that state, so callers must keep closeAxi apart from running copies.
constexpr uint64_t kPhysBase = 0xFC000000ull;
constexpr size_t kMapLen = 0x4000000;
// The limit is inclusive: the word at distance 0x40000 is still written, so one call stores at
// most 65537 words.
constexpr uint32_t kMaxWriteDistance = 0x40000;

constexpr const char* kFpga2Hps = "/sys/class/fpga-bridge/fpga2hps/enable";
constexpr const char* kHps2Fpga = "/sys/class/fpga-bridge/hps2fpga/enable";
constexpr const char* kLwHps2Fpga = "/sys/class/fpga-bridge/lwhps2fpga/enable";

// Physical address of each region; 0 marks the missing region 5.
constexpr uint32_t kRegionPhys[kFpgaRegionCount] = {
    0xFF200000, 0xFF200004, 0xFF200A00, 0xFF20008C, 0xFF200074, 0,          0xFF20007C, 0xFF200080, 0xFF200084,
    0xFF200088, 0xFF200098, 0xFF200200, 0xFF200C00, 0xFF200100, 0xFF300000, 0xFF200B00, 0xFF200B00, 0xFF3003FC,
    0xFF200B80, 0xFF200B84, 0xFF200B88, 0xFF200B8C, 0xFF200B90, 0xFF200B94, 0xFF200B98, 0xFF200BA0,
};

struct FpgaWindowsState {
    volatile uint8_t* base = nullptr; // the mapping, for the life of the process
    uint32_t bridgeMode = 3;
    uint8_t bridgeStatus[4] = {}; // last byte read, by mode number
};

FpgaWindowsState& st()
{
    static FpgaWindowsState s;
    return s;
}

// Byte offset of a region in the mapping; false for an unknown region or
// while nothing is mapped.
bool regionOffset(FpgaRegion region, uint64_t* off)
{
    uint8_t n = fpgaRegionNumber(region);
    // The range test must come before the table lookup, since a caller can cast any number to
    // FpgaRegion.
    if (n >= kFpgaRegionCount || kRegionPhys[n] == 0 || !st().base)
        return false;
    *off = kRegionPhys[n] - kPhysBase;
    return true;
}

// n bytes (1, 2 or 4) at byte offset `at` of the mapping, built from aligned
// 32-bit reads: device memory takes no unaligned access.
uint32_t readSpan(uint64_t at, int n)
{
    uint64_t first = at & ~3ull, last = (at + n - 1) & ~3ull;
    // Drops the bytes below `at`. With at = 6 and n = 4, first is 4, last is 8 and shift is 16:
    // the upper half of word 4 becomes the low half of the result, and word 8 is shifted left by
    // 16 to fill the rest.
    unsigned shift = static_cast<unsigned>(at - first) * 8;
    uint64_t v = read32(st().base + first) >> shift;
    // A second word is needed only when the span crosses a word boundary; shift is then 8, 16 or
    // 24, never 0.
    if (last != first)
        v |= static_cast<uint64_t>(read32(st().base + last)) << (32 - shift);
    return n == 4 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v & ((1ull << (8 * n)) - 1));
}

// Whether bytes [at, at + n) lie in the aligned words of the mapping.
bool inMapping(uint64_t at, int n)
{
    // Tests the whole aligned word holding the last byte, because readSpan loads that word even
    // for a single byte.
    return ((at + n - 1) & ~3ull) + 4 <= kMapLen;
}

// The result is that of switching `on`; a failure to switch off the other two only prints its
// line.
int enableBridge(const char* on, const char* off1, const char* off2)
{
    int r = sysfsWriteByte(on, '1');
    sysfsWriteByte(off1, '0');
    sysfsWriteByte(off2, '0');
    return r;
}

} // namespace

int sysfsReadByte(const char* path)
{
    int fd = ioOpen(path, O_RDONLY | O_SYNC);
    if (fd < 0) {
        printf("ERROR: could not open %s\n", path);
        return -1;
    }
    uint8_t byte = 0;
    ssize_t n = ioRead(fd, &byte, 1);
    // Closed before the result is tested, so the failure path leaks no descriptor.
    ioClose(fd);
    if (n < 1) {
        printf("ERROR: read %s failed\n", path);
        return -2;
    }
    // The raw character, not a number: an enabled bridge reads as '1', which is 49.
    return byte;
}

int sysfsWriteByte(const char* path, uint8_t byte)
{
    int fd = ioOpen(path, O_WRONLY | O_SYNC);
    if (fd < 0) {
        printf("ERROR: could not open %s\n", path);
        return -1;
    }
    ssize_t n = ioWrite(fd, &byte, 1);
    ioClose(fd);
    if (n < 1) {
        printf("ERROR: write %s failed\n", path);
        return -2;
    }
    return 0;
}

int initAxi()
{
    FpgaWindowsState& s = st();
    const char* files[] = {kFpga2Hps, kHps2Fpga, kLwHps2Fpga};
    // Mode numbers in the order of `files`, so each byte lands in the slot of its own mode.
    const uint32_t modes[] = {1, 0, 3};
    int status = 0;
    for (int i = 0; i < 3; i++) {
        status = sysfsReadByte(files[i]);
        if (status >= 0)
            s.bridgeStatus[modes[i]] = static_cast<uint8_t>(status);
    }
    uint32_t mode = s.bridgeMode;
    bool known = mode == 0 || mode == 1 || mode == 3;
    // `known` is tested first and keeps the index inside the four slots. Enabling a bridge below
    // does not refresh its slot, which holds the byte read above until the next call.
    if (!known || s.bridgeStatus[mode] != '1') {
        if (mode == 1)
            status = enableBridge(kFpga2Hps, kHps2Fpga, kLwHps2Fpga);
        else if (mode == 0)
            status = enableBridge(kHps2Fpga, kFpga2Hps, kLwHps2Fpga);
        else if (mode == 3)
            status = enableBridge(kLwHps2Fpga, kFpga2Hps, kHps2Fpga);
        else
            status = -1;
    }
    if (status < 0)
        return status;
    if (s.base)
        return 0; // mapped by an earlier call: keep that mapping
    int fd = ioOpen("/dev/mem", O_RDWR | O_SYNC);
    // Descriptor 0 is refused as well as a failed open, but being a real descriptor it has to be
    // closed.
    if (fd < 1) {
        printf("%s:%d open failed -> return %d", "initAxi", 186, fd);
        if (fd == 0)
            ioClose(fd);
        return -1;
    }
    void* p = ioMap(fd, kMapLen, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<off_t>(kPhysBase));
    if (p == MAP_FAILED) {
        printf("%s:%d mmap failed -> return %p (errno %s)\n", "initAxi", 181, p, strerror(errno));
        ioClose(fd);
        return -1;
    }
    s.base = static_cast<volatile uint8_t*>(p);
    // The mapping stays valid after its descriptor is closed.
    ioClose(fd);
    return 0;
}

int closeAxi()
{
    FpgaWindowsState& s = st();
    if (!s.base)
        return -1;
    int fd = ioOpen("/dev/mem", O_RDWR | O_SYNC);
    // On this failure the mapping and the bridges stay as they were, so the call can be repeated.
    if (fd < 0) {
        printf("ERROR: could not open \"/dev/mem\"...");
        return -2;
    }
    int r = 0;
    if (ioUnmap(const_cast<uint8_t*>(s.base), kMapLen) != 0) {
        printf("ERROR: munmap() failed...");
        r = -3;
    }
    // Cleared even when the unmap failed, and before the bridges go off, so later copies are
    // refused by regionOffset.
    s.base = nullptr;
    ioClose(fd);
    sysfsWriteByte(kLwHps2Fpga, '0');
    sysfsWriteByte(kFpga2Hps, '0');
    sysfsWriteByte(kHps2Fpga, '0');
    return r;
}

void fpgaWindowsResetForTest()
{
    if (st().base)
        ioUnmap(const_cast<uint8_t*>(st().base), kMapLen);
    st() = FpgaWindowsState{};
}

int fpgaWriteWords(const uint32_t* words, uint32_t count, FpgaWidth width, FpgaRegion region, uint32_t offset)
{
    uint64_t start;
    if (!regionOffset(region, &start))
        return -2;
    if (width != FpgaWidth::Word32)
        return 0;
    if (offset & 3)
        return -2; // an unaligned store to device memory faults
    start += offset;
    for (uint32_t i = 0; i < count; i++) {
        // Computed in 64 bits, so a large index cannot wrap round to a small distance.
        uint64_t distance = 4ull * i;
        // Words before the limit have already been written when this returns -1.
        if (distance > kMaxWriteDistance || !inMapping(start + distance, 4))
            return -1;
        write32(st().base + start + distance, words[i]);
    }
    return 0;
}

// `dest` must be an array of the element type of the width: uint32_t, uint16_t or uint8_t, with
// room for count elements. Unlike a write, a read takes any offset, as readSpan assembles
// unaligned values.
int fpgaReadWords(void* dest, uint32_t count, FpgaWidth width, FpgaRegion region, uint32_t offset)
{
    uint64_t start;
    if (!regionOffset(region, &start))
        return -1;
    if (width != FpgaWidth::Word32 && width != FpgaWidth::Upper16 && width != FpgaWidth::Top8)
        return -3;
    start += offset;
    bool whole = width == FpgaWidth::Word32, half = width == FpgaWidth::Upper16;
    for (uint32_t i = 0; i < count; i++) {
        // The word at byte b: Word32 all of it, Upper16 its upper half (the
        // two bytes from b + 2), Top8 its top byte (the byte at b + 3).
        uint64_t at = whole ? start + 4ull * i : half ? start + 2ull * i + 2 : start + i + 3;
        int n = whole ? 4 : half ? 2 : 1;
        if (!inMapping(at, n))
            return -1;
        uint32_t v = readSpan(at, n);
        if (whole)
            static_cast<uint32_t*>(dest)[i] = v;
        else if (half)
            static_cast<uint16_t*>(dest)[i] = static_cast<uint16_t>(v);
        else
            static_cast<uint8_t*>(dest)[i] = static_cast<uint8_t>(v);
    }
    return 0;
}

uint32_t fpgaReadVersionWord()
{
    uint32_t v = 0;
    // The result can be ignored because a failed read leaves v at 0.
    fpgaReadWords(&v, 1, FpgaWidth::Word32, FpgaRegion::Version, 0);
    return v;
}

uint32_t getFpgaBridgeMode()
{
    return st().bridgeMode;
}

// Only stores the mode; the bridges change at the next initAxi, which returns -1 for a value other
// than 0, 1 or 3.
void setFpgaBridgeMode(uint32_t mode)
{
    st().bridgeMode = mode;
}

uint8_t getFpgaBridgeStatus(uint32_t mode)
{
    return mode < 4 ? st().bridgeStatus[mode] : 0;
}
