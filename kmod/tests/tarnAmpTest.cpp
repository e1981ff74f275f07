// tarn_amp's start sequence run on recording kernel operations: a small
// device tree, register blocks and on-chip RAM in memory, firmware images
// from memory, and a log of messages, barriers, register writes, CPU
// hot-plug and firmware calls in the order they were made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tarnAmpCore.h"

namespace {

// Runs the probe and remove sequences of tarnAmpCore.c in user space against a fake board. The
// fake operations find the current Board through a global pointer, change its memory and CPU1
// state, and append most calls to one text log. The fixture fills a Board with a complete device
// tree and one image; a test alters it, runs probe or remove, then compares the log, the RAM
// contents, the CPU1 state and the counts of mappings and references. Since order matters to the
// hardware, the expected results are mostly ordered lists of log lines.
constexpr uint32_t kCpu1StartPhys = 0xFFD080C4;
// Preloaded into the cpu1start mapping, so the two reads that probe prints show a known value.
constexpr uint32_t kCpu1StartInitial = 0x12345678;
// Marks RAM that the copy has not touched; windowHolds looks for it behind the image.
constexpr uint8_t kRamFill = 0xEE;

// Stands in for a device-tree node; its address is the opaque handle the core passes around.
struct Node {
    std::map<std::string, uint32_t> u32;
    std::map<std::string, std::string> str;
    bool reg = true;  // has a register range to map
    // Up on find, down on put; must be back at 0 after a probe, or a reference has leaked.
    int refs = 0;
};

// One live mapping. base points either into own or, for the window, into Board::ram, which
// outlives the mapping.
struct Region {
    std::string name;
    uint8_t *base;
    size_t size;
    std::vector<uint8_t> own;
};

struct Board {
    std::vector<std::string> log;
    std::map<std::string, Node> nodes;  // by compatible string
    Node device;                        // the module's own node
    std::map<std::string, std::vector<uint8_t>> files;
    // CPU1 under Linux's hot-plug, and the kernel's answer to a move it
    // already made: 3.10 fails with -EINVAL, later kernels give 1.
    bool cpu1Online = true;
    bool kernel310 = false;
    // fakeCpuDown takes one entry per call from the front; once the queue is empty, the result
    // follows cpu1Online again.
    std::deque<int> cpuDownResults;     // forced in turn, a negative one leaving CPU1 as it is
    std::set<uint32_t> failIoremap;
    // Held by pointer, so a Region stays at its address while the vector grows or shrinks. What is
    // left here after remove is a leaked mapping.
    std::vector<std::unique_ptr<Region>> live;
    std::vector<uint32_t> ioremapped;   // physical addresses asked for
    // The on-chip RAM, one byte beyond the window so a write past it shows.
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, kRamFill);
    // Counts attempts, failed ones included, whereas released counts images given back: a failed
    // request leaves 1 and 0.
    int requested = 0;
    int released = 0;

    Region *find(const void *p) {
        auto *q = static_cast<const uint8_t *>(p);
        for (auto &r : live)
            if (q >= r->base && q < r->base + r->size)
                return r.get();
        return nullptr;
    }
    Region *named(const std::string &name) {
        for (auto &r : live)
            if (r->name == name)
                return r.get();
        return nullptr;
    }
    void *map(const std::string &name, size_t size, uint8_t *base = nullptr) {
        auto r = std::make_unique<Region>();
        r->name = name;
        r->size = size;
        // Without a base the region gets zeroed storage of its own, which disappears when it is
        // unmapped.
        if (!base) {
            r->own.assign(size, 0);
            base = r->own.data();
        }
        r->base = base;
        live.push_back(std::move(r));
        return base;
    }
    // Picks the log entries that begin with "rst+", which are writes to the reset manager at a
    // non-zero offset, in the order they were made.
    std::vector<std::string> rstWrites() const {
        std::vector<std::string> out;
        for (auto &e : log)
            if (e.rfind("rst+", 0) == 0)
                out.push_back(e);
        return out;
    }
};

// The operations carry no context argument, so the fakes reach the board through this pointer.
// SetUp must set it before the first call.
Board *board;

std::string format(const char *fmt, va_list ap) {
    char buf[512];
    // Text beyond 511 characters is cut, which also loses the newline and so fails the check
    // below.
    vsnprintf(buf, sizeof buf, fmt, ap);
    std::string s(buf);
    EXPECT_FALSE(s.empty() || s.back() != '\n') << "kernel line without newline: " << s;
    // The newline is taken off so that expected lines can be written without it.
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

std::string hex32(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Keeps the low 32 bits, as the core's own addr32 does, so printed addresses compare equal on a
// 64-bit host too.
std::string addr32(const void *p) { return hex32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }

extern "C" {

void fakeInfo(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    board->log.push_back("INFO " + format(fmt, ap));
    va_end(ap);
}

void fakeErr(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    board->log.push_back("ERR " + format(fmt, ap));
    va_end(ap);
}

void *fakeFindNode(const char *compatible) {
    auto it = board->nodes.find(compatible);
    if (it == board->nodes.end())
        return nullptr;
    // Counted here because a found node carries a reference that the core has to put back.
    it->second.refs++;
    return &it->second;
}

void fakeNodePut(void *node) { static_cast<Node *>(node)->refs--; }

// Gives -22 (-EINVAL) for a missing property and leaves *value alone, so the core itself must set
// the address to 0.
int fakeReadU32(void *node, const char *name, uint32_t *value) {
    auto &n = *static_cast<Node *>(node);
    auto it = n.u32.find(name);
    if (it == n.u32.end())
        return -22;
    *value = it->second;
    return 0;
}

int fakeReadString(void *node, const char *name, const char **value) {
    auto &n = *static_cast<Node *>(node);
    auto it = n.str.find(name);
    if (it == n.str.end())
        return -22;
    *value = it->second.c_str();
    return 0;
}

void *fakeOfIomap(void *node, int index) {
    EXPECT_EQ(index, 0);
    auto *n = static_cast<Node *>(node);
    if (!n->reg)
        return nullptr;
    // The node is recognised by its address in the map, which yields the compatible string. The
    // module's own node is not in that map and would end in the failure below.
    for (auto &[compatible, candidate] : board->nodes)
        if (&candidate == n)
            return board->map(compatible.substr(5, 3), 0x100);  // "altr,rst-mgr" -> "rst"
    ADD_FAILURE() << "of_iomap of an unknown node";
    return nullptr;
}

void *fakeIoremap(uint32_t phys, size_t size) {
    // Recorded before a forced failure, so ProbeCases can check that physical address 0 was not
    // even asked for.
    board->ioremapped.push_back(phys);
    if (board->failIoremap.count(phys))
        return nullptr;
    if (phys == TARN_AMP_RAM_PHYS) {
        EXPECT_EQ(size, TARN_AMP_WINDOW_SIZE);
        // Maps the board's RAM itself instead of a copy, so the image can still be inspected after
        // the window is unmapped.
        return board->map("window", size, board->ram.data());
    }
    if (phys == kCpu1StartPhys && size == 4) {
        void *p = board->map("cpu1start", 4);
        // Written at each mapping, so a second probe starts from the initial value and not from
        // the address the first one stored.
        memcpy(p, &kCpu1StartInitial, 4);
        return p;
    }
    ADD_FAILURE() << "ioremap of " << hex32(phys) << " size " << size;
    return nullptr;
}

void fakeIounmap(void *addr) {
    for (auto it = board->live.begin(); it != board->live.end(); ++it)
        if ((*it)->base == addr) {
            board->live.erase(it);
            return;
        }
    ADD_FAILURE() << "iounmap of an address never mapped";
}

uint32_t fakeReadl(void *addr) {
    Region *r = board->find(addr);
    if (!r) {
        ADD_FAILURE() << "readl outside every mapping";
        return 0;
    }
    uint32_t v;
    // memcpy reads the word without demanding alignment or a uint32_t object in the byte storage.
    memcpy(&v, addr, 4);
    return v;
}

void fakeWritel(uint32_t value, void *addr) {
    Region *r = board->find(addr);
    if (!r) {
        ADD_FAILURE() << "writel outside every mapping";
        return;
    }
    memcpy(addr, &value, 4);
    size_t off = static_cast<uint8_t *>(addr) - r->base;
    char buf[32];
    snprintf(buf, sizeof buf, "+0x%zX", off);
    // Offset 0 is left out of the entry: a write of 2 at 0x10 of "rst" gives "rst+0x10 :=
    // 0x00000002", one to the start register "cpu1start := 0xFFFF0000".
    board->log.push_back(r->name + (off ? buf : "") + " := " + hex32(value));
}

// Byte writes are not logged, as an image can have 65,535 of them; windowHolds checks their effect
// instead.
void fakeWriteb(uint8_t value, void *addr) {
    Region *r = board->find(addr);
    if (!r || r->name != "window") {
        ADD_FAILURE() << "writeb outside the window";
        return;
    }
    *static_cast<uint8_t *>(addr) = value;
}

void fakeDsb() { board->log.push_back("dsb"); }
void fakeDmb() { board->log.push_back("dmb"); }
void fakeWmb() { board->log.push_back("wmb"); }
void fakeFlushCacheAll() { board->log.push_back("v7_flush_kern_cache_all"); }
void fakeOuterCleanRange(uint32_t start, uint32_t end) {
    board->log.push_back("outer_clean_range(" + hex32(start) + ", " + hex32(end) + ")");
}

int fakeCpuDown(unsigned int cpu) {
    board->log.push_back("cpu_down(" + std::to_string(cpu) + ")");
    // A forced result replaces the normal behaviour for this one call. A negative one keeps CPU1
    // as it is, online or offline, so result and state can disagree as they may on a real kernel.
    if (!board->cpuDownResults.empty()) {
        int r = board->cpuDownResults.front();
        board->cpuDownResults.pop_front();
        if (r >= 0)
            board->cpu1Online = false;
        return r;
    }
    // CPU1 already offline: an error on 3.10 and 1 later. The core therefore has to ask cpu_online
    // and not trust the result.
    if (!board->cpu1Online)
        return board->kernel310 ? -22 : 1;
    board->cpu1Online = false;
    return 0;
}

int fakeCpuUp(unsigned int cpu) {
    board->log.push_back("cpu_up(" + std::to_string(cpu) + ")");
    // The mirror case for a CPU that already is online; remove meets it after a probe that left
    // CPU1 with Linux.
    if (board->cpu1Online)
        return board->kernel310 ? -22 : 1;
    board->cpu1Online = true;
    return 0;
}

// Leaves no log entry, so the expected sequences do not show where the core asks.
int fakeCpuOnline(unsigned int) { return board->cpu1Online ? 1 : 0; }

int fakeRequestFirmware(tarn_amp_image *image, const char *name, void *dev) {
    // probe() passes the fixture's Board as the device; this checks that the core hands it on
    // unchanged.
    EXPECT_EQ(dev, static_cast<void *>(board));
    board->requested++;
    board->log.push_back(std::string("request_firmware(") + name + ")");
    auto it = board->files.find(name);
    if (it == board->files.end())
        return -2;
    image->data = it->second.data();
    image->size = it->second.size();
    // The handle is the file's name, the key in the map, so the release can log which image it was
    // given. It is only read through this pointer.
    image->handle = const_cast<std::string *>(&it->first);
    return 0;
}

void fakeReleaseFirmware(tarn_amp_image *image) {
    board->released++;
    board->log.push_back("release_firmware(" + *static_cast<std::string *>(image->handle) + ")");
}

}  // extern "C"

// Filled by position, so the order must follow struct tarn_amp_ops. Swapping two fakes of the same
// type, such as the barriers, would still compile.
const tarn_amp_ops kOps = {
    fakeInfo, fakeErr, fakeFindNode, fakeNodePut, fakeReadU32, fakeReadString, fakeOfIomap,
    fakeIoremap, fakeIounmap, fakeReadl, fakeWritel, fakeWriteb, fakeDsb, fakeDmb, fakeWmb,
    fakeFlushCacheAll, fakeOuterCleanRange, fakeCpuDown, fakeCpuUp, fakeCpuOnline, fakeRequestFirmware,
    fakeReleaseFirmware,
};

// Byte i is i * 7 + seed modulo 256: seed 1 gives 1, 8, 15 and so on, and index 37 wraps from 260
// to 4. Neighbouring bytes differ, so a shifted or repeated copy is noticed.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
}

// The board of the controller: every node and property present, a 16-byte
// image named by the module's node.
class TarnAmp : public ::testing::Test {
protected:
    Board b;
    tarn_amp_state st{};

    // Also called by hand for each entry of ProbeCases, so it has to set up everything a fresh
    // Board lacks.
    void SetUp() override {
        board = &b;
        b.nodes["altr,sys-mgr"].u32["cpu1-start-addr"] = kCpu1StartPhys;
        // Indexing alone creates the node, with a register range and no properties.
        b.nodes["altr,rst-mgr"];
        b.nodes["altr,clk-mgr"];
        b.nodes["altr,sdr-ctl"];
        b.device.str["firmware"] = "tarn_bm.bin";
        b.files["tarn_bm.bin"] = pattern(16, 1);
    }
    void TearDown() override { board = nullptr; }

    // The module's node and the device are separate handles: the node supplies the "firmware"
    // property, the device goes to the firmware request.
    int probe() { return tarn_amp_probe(&st, &kOps, &b.device, &b); }
    int remove() { return tarn_amp_remove(&st, &kOps); }

    // The log from the first entry equal to the argument to the end; empty if there is none.
    std::vector<std::string> logFrom(const std::string &first) const {
        auto it = std::find(b.log.begin(), b.log.end(), first);
        return {it, b.log.end()};
    }
    // True if the RAM begins with the image and the rest still has the fill value. An empty image
    // therefore means untouched RAM, and a 65,535-byte one leaves a single byte to check, the one
    // beyond the window.
    bool windowHolds(const std::vector<uint8_t> &image) const {
        return std::equal(image.begin(), image.end(), b.ram.begin()) &&
               std::all_of(b.ram.begin() + image.size(), b.ram.end(), [](uint8_t c) { return c == kRamFill; });
    }
    void expectNodesPut() const {
        for (auto &[compatible, node] : b.nodes)
            EXPECT_EQ(node.refs, 0) << compatible;
    }
};

// The full log of a successful start_cpu1: hold, set address, flush, release, then a pass through
// Linux's hot-plug and a second hold and release. The outer-cache range ends at 0xFFFF0000 +
// 0xFFFF = 0xFFFFFFFF and is cleaned in the first round only.
const std::vector<std::string> kStart = {
    "INFO TarnAMP: Prepare to JUMP",
    "wmb",
    "rst+0x10 := 0x00000002",
    "cpu1start := 0xFFFF0000",
    "v7_flush_kern_cache_all",
    "dmb",
    "outer_clean_range(0xFFFF0000, 0xFFFFFFFF)",
    "INFO TarnAMP: jump to FFFF0000",
    "wmb",
    "rst+0x10 := 0x00000000",
    "cpu_up(1)",
    "cpu_down(1)",
    "wmb",
    "rst+0x10 := 0x00000002",
    "cpu1start := 0xFFFF0000",
    "v7_flush_kern_cache_all",
    "dmb",
    "wmb",
    "rst+0x10 := 0x00000000",
};

// Compares the complete log, so an added, dropped or moved message, barrier or register write
// fails here.
TEST_F(TarnAmp, ProbeWithEveryPropertyCopiesTheImageAndStartsCpu1) {
    EXPECT_EQ(probe(), 0);

    // Built after the probe because the addresses come from the mappings it made.
    std::vector<std::string> expected = {
        "INFO TarnAMP : PROBE",
        "INFO Initialize CycloneV registers...",
        "INFO socfpga_cpu1start_addr = 0xFFD080C4",
        "INFO cpu1start = " + addr32(b.named("cpu1start")->base),
        "INFO sys_manager_base_addr = " + addr32(b.named("sys")->base),
        "INFO rst_manager_base_addr = " + addr32(b.named("rst")->base),
        "INFO sdr_ctl_base_addr = " + addr32(b.named("sdr")->base),
        "INFO cpu1start value = 0x12345678",
        "dsb",
        "INFO cpu1start value = 0x12345678",
        "cpu_down(1)",
        "INFO cpu_down(1) = 0",
        "INFO Physical Addr 0xFFFF0000 = Virtual " + addr32(b.ram.data()),
        "INFO Firmware <tarn_bm.bin> will be loaded.",
        "request_firmware(tarn_bm.bin)",
        "INFO Copy firmware into RAM",
        "release_firmware(tarn_bm.bin)",
    };
    expected.insert(expected.end(), kStart.begin(), kStart.end());
    EXPECT_EQ(b.log, expected);

    EXPECT_TRUE(windowHolds(b.files["tarn_bm.bin"]));
    EXPECT_EQ(st.cpu1, TARN_CPU1_IMAGE);
    EXPECT_EQ(st.fw.data, nullptr);
    // The clock manager is mapped but its address is not printed, so the log alone would not show
    // it.
    EXPECT_NE(b.named("clk"), nullptr);
    // Four register blocks, the start register and the RAM window.
    EXPECT_EQ(b.live.size(), 6u);
    expectNodesPut();
}

// One altered board and what probe must leave behind: setup changes the defaults, and the
// remaining fields are compared afterwards.
struct ProbeCase {
    const char *name;
    std::function<void(Board &)> setup;
    std::vector<std::string> lines;  // in this order among the log
    // The complete list of reset writes, unlike lines, which may skip log entries. An empty list
    // means CPU1's reset was not touched.
    std::vector<std::string> rstWrites;
    enum { kCopied, kUntouched } window;
    int requested;
    int released;
    tarn_amp_cpu1 cpu1;
};

// Two rounds of hold and release, the mark of a start that ran to its end.
const std::vector<std::string> kStarted = {"rst+0x10 := 0x00000002", "rst+0x10 := 0x00000000",
                                           "rst+0x10 := 0x00000002", "rst+0x10 := 0x00000000"};

// Each entry changes one condition of the complete board and checks how far probe gets. Probe
// returns 0 throughout, so the outcome shows in the log, the RAM and the CPU1 state. A missing or
// refused image does not stop the start; a missing start address or reset manager, or a CPU1 still
// online, does.
TEST_F(TarnAmp, ProbeCases) {
    const std::vector<ProbeCase> cases = {
        {"no firmware property", [](Board &x) { x.device.str.clear(); },
         {"INFO Firmware property not found", "INFO TarnAMP: Prepare to JUMP"},
         kStarted, ProbeCase::kUntouched, 0, 0, TARN_CPU1_IMAGE},
        {"failed request", [](Board &x) { x.files.clear(); },
         {"INFO Firmware <tarn_bm.bin> will be loaded.", "request_firmware(tarn_bm.bin)",
          "INFO Error while loading firmware.", "INFO TarnAMP: Prepare to JUMP"},
         kStarted, ProbeCase::kUntouched, 1, 0, TARN_CPU1_IMAGE},
        {"65,535-byte image", [](Board &x) { x.files["tarn_bm.bin"] = pattern(0xFFFF, 3); },
         {"INFO Copy firmware into RAM", "release_firmware(tarn_bm.bin)", "INFO TarnAMP: Prepare to JUMP"},
         kStarted, ProbeCase::kCopied, 1, 1, TARN_CPU1_IMAGE},
        {"65,536-byte image", [](Board &x) { x.files["tarn_bm.bin"] = pattern(0x10000, 3); },
         {"request_firmware(tarn_bm.bin)",
          "ERR TarnAMP: firmware <tarn_bm.bin> has 65536 bytes, more than the 0xFFFF-byte window; not loaded",
          "release_firmware(tarn_bm.bin)", "INFO TarnAMP: Prepare to JUMP"},
         kStarted, ProbeCase::kUntouched, 1, 1, TARN_CPU1_IMAGE},
        {"missing cpu1-start-addr", [](Board &x) { x.nodes["altr,sys-mgr"].u32.clear(); },
         {"INFO Initialize CycloneV registers...", "ERR SMP: Need cpu1-start-addr in device tree.",
          "INFO socfpga_cpu1start_addr = 0x00000000", "INFO cpu1start = 0x00000000", "INFO cpu_down(1) = 0",
          "INFO Copy firmware into RAM"},
         {}, ProbeCase::kCopied, 1, 1, TARN_CPU1_OFFLINE},
        {"cpu1-start-addr of 0", [](Board &x) { x.nodes["altr,sys-mgr"].u32["cpu1-start-addr"] = 0; },
         {"ERR SMP: Need cpu1-start-addr in device tree.", "INFO cpu1start = 0x00000000"},
         {}, ProbeCase::kCopied, 1, 1, TARN_CPU1_OFFLINE},
        {"failing cpu_down", [](Board &x) { x.cpuDownResults = {-16}; },
         {"INFO cpu_down(1) = -16", "ERR TarnAMP: CPU1 still runs Linux, it is not started",
          "INFO Copy firmware into RAM"},
         {}, ProbeCase::kCopied, 1, 1, TARN_CPU1_LINUX},
        {"failing second cpu_down", [](Board &x) { x.cpuDownResults = {0, -16}; },
         {"INFO TarnAMP: jump to FFFF0000", "cpu_up(1)", "cpu_down(1)",
          "ERR TarnAMP: cpu_down(1) = -16, CPU1 runs Linux and is not started"},
         {"rst+0x10 := 0x00000002", "rst+0x10 := 0x00000000"}, ProbeCase::kCopied, 1, 1, TARN_CPU1_LINUX},
        {"CPU1 already offline", [](Board &x) { x.cpu1Online = false; },
         {"INFO cpu_down(1) = 1", "INFO TarnAMP: Prepare to JUMP"},
         kStarted, ProbeCase::kCopied, 1, 1, TARN_CPU1_IMAGE},
        {"CPU1 already offline, 3.10 kernel",
         [](Board &x) {
             x.cpu1Online = false;
             x.kernel310 = true;
         },
         {"INFO cpu_down(1) = -22", "INFO TarnAMP: Prepare to JUMP"},
         kStarted, ProbeCase::kCopied, 1, 1, TARN_CPU1_IMAGE},
        {"CPU1 already offline, 3.10 kernel with hot-plug disabled",
         [](Board &x) {
             x.cpu1Online = false;
             x.kernel310 = true;
             // Used up by the first cpu_down, which fails while CPU1 is offline, so the start goes
             // on. By the second call cpu_up has brought CPU1 online and the queue is empty, so
             // that one gives 0.
             x.cpuDownResults = {-16};
         },
         {"INFO cpu_down(1) = -16", "INFO TarnAMP: Prepare to JUMP"},
         kStarted, ProbeCase::kCopied, 1, 1, TARN_CPU1_IMAGE},
        {"failing cpu_down, 3.10 kernel",
         [](Board &x) {
             x.kernel310 = true;
             // Same result as in the case before, but CPU1 is online here, so it must not be put
             // in reset.
             x.cpuDownResults = {-16};
         },
         {"INFO cpu_down(1) = -16", "ERR TarnAMP: CPU1 still runs Linux, it is not started",
          "INFO Copy firmware into RAM"},
         {}, ProbeCase::kCopied, 1, 1, TARN_CPU1_LINUX},
        {"reset manager not mapped", [](Board &x) { x.nodes["altr,rst-mgr"].reg = false; },
         {"INFO rst_manager_base_addr = 0x00000000", "INFO Copy firmware into RAM",
          "ERR TarnAMP: reset manager not mapped, CPU1 not started"},
         {}, ProbeCase::kCopied, 1, 1, TARN_CPU1_OFFLINE},
        {"no reset manager node", [](Board &x) { x.nodes.erase("altr,rst-mgr"); },
         {"ERR TarnAMP: reset manager not mapped, CPU1 not started"},
         {}, ProbeCase::kCopied, 1, 1, TARN_CPU1_OFFLINE},
        {"window not mapped", [](Board &x) { x.failIoremap.insert(TARN_AMP_RAM_PHYS); },
         {"INFO Physical Addr 0xFFFF0000 = Virtual 0x00000000", "INFO Firmware <tarn_bm.bin> will be loaded.",
          "ERR TarnAMP: firmware window not mapped, firmware not copied", "INFO TarnAMP: Prepare to JUMP"},
         kStarted, ProbeCase::kUntouched, 0, 0, TARN_CPU1_IMAGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Board fresh;
        // Moves into the fixture's own Board, so the address held by the global pointer and passed
        // as the device stays the same.
        b = std::move(fresh);
        SetUp();
        st = tarn_amp_state{};
        // Has to follow SetUp, as it alters or removes the defaults set there.
        c.setup(b);

        EXPECT_EQ(probe(), 0);
        auto at = b.log.begin();
        for (const auto &line : c.lines) {
            // The search resumes behind the previous match, which enforces the order but allows
            // other entries in between. A line not found leaves the position alone, so later lines
            // are still checked.
            auto found = std::find(at, b.log.end(), line);
            EXPECT_NE(found, b.log.end()) << "missing or out of order: " << line;
            if (found != b.log.end())
                at = found + 1;
        }
        EXPECT_EQ(b.rstWrites(), c.rstWrites);
        if (c.rstWrites == kStarted) {
            // A completed start must also be the last thing probe does, so the end of the log has
            // to equal kStart.
            EXPECT_EQ(std::vector<std::string>(b.log.end() - kStart.size(), b.log.end()), kStart);
        }
        // An image that was refused or not loaded must leave no byte behind, so the empty vector
        // asks for fill values throughout.
        EXPECT_TRUE(windowHolds(c.window == ProbeCase::kCopied ? b.files["tarn_bm.bin"] : std::vector<uint8_t>{}));
        EXPECT_EQ(b.requested, c.requested);
        EXPECT_EQ(b.released, c.released);
        EXPECT_EQ(st.cpu1, c.cpu1);
        EXPECT_EQ(st.fw.data, nullptr);
        for (uint32_t phys : b.ioremapped)
            EXPECT_NE(phys, 0u) << "physical address 0 mapped";
        expectNodesPut();

        EXPECT_EQ(remove(), 0);
        // Unmapping is not logged, so cpu_up is the last entry, even for a probe that stopped
        // early.
        EXPECT_EQ(std::vector<std::string>(b.log.end() - 2, b.log.end()),
                  (std::vector<std::string>{"INFO TarnAMP : REMOVE", "cpu_up(1)"}));
        EXPECT_TRUE(b.live.empty()) << b.live.size() << " mappings left after remove";
        // Holds for the failed starts too: remove goes by cpu_online, not by the result of cpu_up.
        EXPECT_EQ(st.cpu1, TARN_CPU1_LINUX);
    }
}

// Uses the same state object for both probes, without clearing it, so remove has to leave it fit
// for a new start.
TEST_F(TarnAmp, LoadUnloadAndLoadAgainRestartsCpu1) {
    EXPECT_EQ(probe(), 0);
    EXPECT_EQ(st.cpu1, TARN_CPU1_IMAGE);

    b.log.clear();
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(b.log, (std::vector<std::string>{"INFO TarnAMP : REMOVE", "cpu_up(1)"}));
    EXPECT_EQ(st.cpu1, TARN_CPU1_LINUX);
    EXPECT_TRUE(b.live.empty());

    // A new image between the loads: the second probe copies it again.
    b.files["tarn_bm.bin"] = pattern(32, 9);
    b.log.clear();
    EXPECT_EQ(probe(), 0);
    EXPECT_EQ(logFrom("cpu_down(1)").front(), "cpu_down(1)");
    // A result of 0 means CPU1 was online and was moved; had remove not brought it back, this fake
    // would give 1.
    EXPECT_NE(std::find(b.log.begin(), b.log.end(), "INFO cpu_down(1) = 0"), b.log.end());
    EXPECT_EQ(std::vector<std::string>(b.log.end() - kStart.size(), b.log.end()), kStart);
    // The RAM keeps its contents across the unload. The new image's 32 bytes cover the 16 old
    // ones, so the rest is still fill.
    EXPECT_TRUE(windowHolds(b.files["tarn_bm.bin"]));
    EXPECT_EQ(st.cpu1, TARN_CPU1_IMAGE);
    // Six again, not twelve: the first set of mappings was released by remove.
    EXPECT_EQ(b.live.size(), 6u);
    expectNodesPut();

    EXPECT_EQ(remove(), 0);
    EXPECT_TRUE(b.live.empty());
}

}  // namespace
