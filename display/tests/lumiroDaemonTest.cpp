// lumiro started by the real daemon: its frame-buffer lines, the status
// page on the LCD, a key pressed on the simulated panel acknowledged to the
// daemon, and its end with the daemon.
#include "base/dbPool.h"
#include "display/dbView.h"
#include "display/displayMain.h"
#include "display/lcd.h"
#include "display/pageSet.h"
#include "display/pages.h"
#include "display/tests/displayTestSupport.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/netlink.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

class LumiroDaemonTest : public DaemonSandboxTest {
protected:
    std::string out() const
    {
        std::ifstream in(root + "/corvane.out");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<uint16_t> fb() const
    {
        std::ifstream in(root + "/sim/fb0", std::ios::binary);
        std::vector<uint16_t> w(256 * 64);
        in.read(reinterpret_cast<char*>(w.data()), 256 * 64 * 2);
        return w;
    }
    // The daemon's DbPool, mapped from the sandbox's /dev/shm.
    uint32_t* mapDbPool()
    {
        std::string pool;
        if (DIR* d = opendir((root + "/dev/shm").c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).find("DbPool") != std::string::npos)
                    pool = root + "/dev/shm/" + e->d_name;
            closedir(d);
        }
        int fd = pool.empty() ? -1 : open(pool.c_str(), O_RDWR);
        if (fd < 0)
            return nullptr;
        void* p = mmap(nullptr, 16384, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return p == MAP_FAILED ? nullptr : static_cast<uint32_t*>(p);
    }
    // The same screen drawn by this process in a sandbox of its own, with
    // a DbPool whose cells `cells` sets before lumiro's images are read.
    static std::vector<uint16_t> reference(const std::function<void()>& draw,
                                           const std::function<void()>& cells = nullptr)
    {
        std::string mine = makeTestSandbox();
        EXPECT_EQ(lumiro::openFramebuffer(), 0);
        ::initDbAreaContainer();
        if (cells)
            cells();
        lumiro::initDbPool();
        for (uint8_t image = 1; image <= 5; image++)
            lumiro::refreshTableCopy(0, image, 0, nullptr, 1);
        lumiro::resetPages();
        draw();
        std::ifstream in(mine + "/sim/fb0", std::ios::binary);
        std::vector<uint16_t> w(256 * 64);
        in.read(reinterpret_cast<char*>(w.data()), 256 * 64 * 2);
        lumiro::closeDbPool();
        lumiro::closeFramebuffer();
        removeTestSandbox(mine);
        return w;
    }
    // Pixels of a PNG of `scale` that differ from the frame buffer words
    // (all of them when the sizes differ).
    static int differences(const DecodedPng& png, const std::vector<uint16_t>& words, int scale)
    {
        if (png.width != 256 * scale || png.height != 64 * scale)
            return 256 * 64;
        int n = 0;
        for (int i = 0; i < 256 * 64; i++) {
            int r = (words[i] >> 11) & 31, g = (words[i] >> 5) & 63, b = words[i] & 31;
            size_t at = 3 * ((static_cast<size_t>(i / 256) * scale) * png.width + static_cast<size_t>(i % 256) * scale);
            n += png.rgb[at] != ((r << 3) | (r >> 2)) || png.rgb[at + 1] != ((g << 2) | (g >> 4)) ||
                 png.rgb[at + 2] != ((b << 3) | (b >> 2));
        }
        return n;
    }
};

bool processGone(pid_t p)
{
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string s;
    std::getline(stat, s);
    return s.empty() || s.find(") Z ") != std::string::npos;
}

} // namespace

TEST_F(LumiroDaemonTest, DrawsTheStatusPageTakesAKeyAndEndsWithTheDaemon)
{
    ASSERT_EQ(system(("mkdir -p " + root + "/var/lib/standin").c_str()), 0);
    std::ofstream(root + "/var/lib/standin/lumiro_bin") << lumiroBin() << "\n";
    if (!start())
        GTEST_SKIP() << "no namespaces for the daemon";
    ASSERT_TRUE(waitUntil([&] { return out().find("mapped to memory successfully.") != std::string::npos; }))
        << out();
    // lumiro's lines in their order; the daemon writes to the same file, a
    // line at a time as lumiro does, so its lines may come between them.
    std::string o = out();
    size_t at = 0;
    for (const char* line : {"The framebuffer device was opened successfully.\n", "256x64, 16bpp\n",
                             "The framebuffer device was mapped to memory successfully.\n"}) {
        at = o.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "in order in\n" << o;
    }

    // The status page: page 1's static text is on the screen.
    auto statusShown = [&] {
        std::vector<uint16_t> w = fb();
        for (int y = 48; y < 64; y++)
            for (int x = 0; x < 56; x++) // "Status:"
                if (w[x + 256 * y])
                    return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(statusShown));
    // fbshot of the running sandbox equals its frame buffer (taken again
    // when the screen changed meanwhile).
    DecodedPng png;
    std::vector<uint16_t> words;
    for (int attempt = 0; attempt < 5; attempt++) {
        std::vector<uint16_t> before = fb();
        int status = -1;
        runInSandbox(root, toolPath("fbshot ") + root + "/tmp/lcd.png --scale 1", &status);
        ASSERT_EQ(status, 0);
        words = fb();
        if (words == before)
            break;
    }
    std::string why;
    ASSERT_TRUE(decodePng(root + "/tmp/lcd.png", &png, &why)) << why;
    ASSERT_EQ(png.rgb.size(), 256u * 64 * 3);
    EXPECT_EQ(differences(png, words, 1), 0);

    // A listener on the display's group in the daemon's network namespace.
    int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY);
    ASSERT_GE(ns, 0);
    ASSERT_EQ(setns(ns, CLONE_NEWNET), 0);
    close(ns);
    int listener = openGroupListener();
    ASSERT_GE(listener, 0);

    // ENTER held 150 ms on the simulated panel: the transmitter logic
    // publishes it in (13, 19), lumiro acknowledges it to the daemon.
    uint32_t* pool = mapDbPool();
    ASSERT_NE(pool, nullptr);
    int status = -1;
    runInSandbox(root, toolPath("simctl fpga press 0x0202 150"), &status);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> m;
    bool got = false;
    while (!got && receiveMessage(listener, &m, 3000))
        got = m.size() == 30 && m[16] == 0xFC;
    ASSERT_TRUE(got);
    // The daemon takes the acknowledgement and clears the key cell.
    EXPECT_TRUE(waitUntil([&] { return out().find("reset MtxKeyPress to 0\n") != std::string::npos; }))
        << out();
    EXPECT_TRUE(waitUntil([&] { return pool[12 * 64 + 18] == 0; }));
    nlmsghdr h;
    memcpy(&h, m.data(), sizeof h);
    EXPECT_EQ(h.nlmsg_len, 30u);
    EXPECT_EQ(h.nlmsg_type, 3);
    EXPECT_EQ(h.nlmsg_flags, 1);
    EXPECT_EQ(h.nlmsg_seq, 0u);
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 16, m.end()),
              (std::vector<uint8_t>{0xFC, 0x03, 0x0D, 0, 0, 0, 0x13, 0, 0, 0, 0, 0, 0, 0}));
    pid_t lumiroPid = static_cast<pid_t>(h.nlmsg_pid);
    char exe[512] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(lumiroPid) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    EXPECT_EQ(std::string(exe), lumiroBin());
    ASSERT_TRUE(waitUntil(
        [&] { return out().find("DSPL detectKeyPress : ENTER key pressed \n") != std::string::npos; }));

    // The main menu's text on the screen. A machine too slow to let the key
    // go within the daemon's 270 ms repeat makes it a second press, which
    // lumiro takes as such (once each).
    auto count = [&](const std::string& what) {
        std::string text = out();
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
            n++;
        return n;
    };
    size_t presses = count("\ndetectKeyPress : ENTER key pressed \n");
    if (presses == 1) {
        std::vector<uint16_t> menu = reference([] { lumiro::gotoPage(2, 0); });
        EXPECT_TRUE(waitUntil([&] { return fb() == menu; }));
    } else {
        EXPECT_TRUE(waitUntil([&] { return count("DSPL detectKeyPress : ENTER key pressed \n") == presses; }));
    }
    close(listener);
    munmap(pool, 16384);

    // killall reaches it through its stand-in; the daemon starts it again.
    runInSandbox(root, root + "/usr/bin/killall lumiro", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(waitUntil([&] { return processGone(lumiroPid); }));
    auto starts = [&] {
        std::string text = out();
        size_t n = 0;
        for (size_t at = 0; (at = text.find("256x64, 16bpp\n", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return starts() == 2; })) << out();
    pid_t again = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            DIR* d = opendir("/proc");
            while (dirent* e = d ? readdir(d) : nullptr) {
                char exe[512] = {};
                std::string p = std::string("/proc/") + e->d_name + "/exe";
                if (readlink(p.c_str(), exe, sizeof exe - 1) > 0 && std::string(exe) == lumiroBin() &&
                    atoi(e->d_name) != lumiroPid && !processGone(atoi(e->d_name))) {
                    // readFile: a process that ends while it is read gives
                    // what was read (a stream iterator would throw).
                    std::string all = readFile(std::string("/proc/") + e->d_name + "/environ");
                    if (all.find("CORVANE_ROOT=" + root + std::string(1, '\0')) != std::string::npos)
                        again = atoi(e->d_name);
                }
            }
            if (d)
                closedir(d);
            return again > 0;
        }));

    // The program ends with the daemon that started it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    EXPECT_TRUE(waitUntil([&] { return processGone(again); }));
}

namespace {

// The front panel as an operator uses it: keys pressed on the simulated key
// matrix through simctl, each press waiting for lumiro's acknowledgement.
class FrontPanelDaemonTest : public LumiroDaemonTest {
protected:
    static constexpr uint16_t kLocal = 0x0401, kLeft = 0x0201, kEnter = 0x0202, kUp = 0x0102, kDown = 0x0402,
                              kRight = 0x0204;
    // The default board, or the board of the profile `profile`.
    explicit FrontPanelDaemonTest(const char* profile = nullptr) : boardProfile(profile) {}
    void SetUp() override
    {
        if (boardProfile)
            setenv("CORVANE_BOARD_PROFILE", boardProfile, 1);
        LumiroDaemonTest::SetUp();
    }
    void TearDown() override
    {
        LumiroDaemonTest::TearDown();
        if (boardProfile)
            unsetenv("CORVANE_BOARD_PROFILE");
    }
    // Lines of lumiro's key detection, and of the transmitter logic's.
    size_t acks() const { return lines("\nDSPL detectKeyPress :"); }
    size_t reports() const { return lines("\ndetectKeyPress :"); }
    size_t lines(const std::string& what) const
    {
        std::string text = out();
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
            n++;
        return n;
    }
    // Presses the key, held `holdMs`, until the daemon reports it: a press
    // the daemon's scan did not see at all changed nothing and is given
    // again. The wait before pressing again is long, so that a report a
    // loaded machine delays is never taken for a missed press (a second press
    // would then be a second key).
    void pressUntilReported(uint16_t code, int holdMs)
    {
        size_t reported = reports();
        char cmd[64];
        snprintf(cmd, sizeof cmd, "/simctl fpga press 0x%04x %d", code, holdMs);
        bool seen = false;
        for (int attempt = 0; attempt < 5 && !seen; attempt++) {
            int status = -1;
            runInSandbox(root, toolsDir() + cmd, &status);
            ASSERT_EQ(status, 0);
            seen = waitUntil([&] { return reports() > reported; }, 5000);
        }
        ASSERT_TRUE(seen) << "key 0x" << std::hex << code << " never reported";
    }
    // One press: the daemon reports the key once, lumiro takes it once and
    // acknowledges it, and the daemon clears (13, 19). The key is held 80 ms,
    // well inside the daemon's repeat time (270 ms) even when a loaded machine
    // wakes simctl late to release it. The pause keeps the next press of the
    // same key past the repeat time.
    void press(uint16_t code)
    {
        size_t before = acks(), reported = reports();
        ASSERT_NO_FATAL_FAILURE(pressUntilReported(code, 80));
        ASSERT_TRUE(waitUntil([&] { return acks() > before; })) << "key 0x" << std::hex << code;
        ASSERT_TRUE(waitUntil([&] { return pool[12 * 64 + 18] == 0; })); // (13, 19) acknowledged
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(reports(), reported + 1) << "key 0x" << std::hex << code << " held past the daemon's repeat time";
        ASSERT_EQ(acks(), before + 1) << "key 0x" << std::hex << code << " taken twice";
    }
    void walk(std::initializer_list<std::initializer_list<uint16_t>> groups)
    {
        for (const auto& keys : groups)
            for (uint16_t k : keys)
                ASSERT_NO_FATAL_FAILURE(press(k));
    }
    // The LOCAL key is the daemon's alone (lumiro does not acknowledge it):
    // pressed until reported (it toggles the mode: never given again once
    // seen), then the transmitter logic stores the control mode (EEPROM item
    // 1 of the emulation file's active bank).
    void pressLocal()
    {
        ASSERT_NO_FATAL_FAILURE(pressUntilReported(kLocal, 150));
        ASSERT_TRUE(waitUntil(
            [&] {
                std::string img = file("/mnt/ubi0/conf/EE_File.img");
                return img.size() >= 8320 && img[(img[79] == 0 ? 128 : 4224) + 1] == 1;
            }));
    }
    // After startReady() (its link loop then serves the acknowledgements):
    // lumiro up (the daemon's output starts anew with each run) and DbPool
    // mapped.
    void waitForPanel()
    {
        ASSERT_TRUE(waitUntil([&] { return out().find("mapped to memory successfully.") != std::string::npos; }))
            << out();
        if (pool)
            munmap(pool, 16384);
        pool = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (pool = mapDbPool()) != nullptr; }));
    }
    // The keys that turn the address field shown as `from` into `to` in
    // editing mode, the cursor on the first digit: each differing digit
    // reached the shorter way round and stepped the shorter way (a
    // hundreds digit counts 0 to 2, an octet stops at 255).
    static std::vector<uint16_t> typeAddress(uint32_t from, uint32_t to)
    {
        auto digitOf = [](uint32_t a, int d) {
            int o = static_cast<int>(a >> (24 - 8 * (d / 3)) & 0xFF);
            return d % 3 == 0 ? o / 100 : d % 3 == 1 ? o / 10 % 10 : o % 10;
        };
        auto step = [](uint32_t a, int d, bool up) {
            int shift = 24 - 8 * (d / 3), o = static_cast<int>(a >> shift & 0xFF);
            if (d % 3 == 0)
                o = (o / 100 + (up ? 1 : 2)) % 3 * 100 + o % 100;
            else if (d % 3 == 1)
                o = o / 100 * 100 + (o / 10 % 10 + (up ? 1 : 9)) % 10 * 10 + o % 10;
            else
                o = o / 10 * 10 + (o % 10 + (up ? 1 : 9)) % 10;
            return (a & ~(0xFFu << shift)) | static_cast<uint32_t>(o > 255 ? 255 : o) << shift;
        };
        std::vector<uint16_t> keys;
        int at = 0;
        for (int d = 0; d < 12; d++) {
            if (digitOf(from, d) == digitOf(to, d))
                continue;
            int right = (d - at + 12) % 12;
            keys.insert(keys.end(), right <= 6 ? right : 12 - right, right <= 6 ? kRight : kLeft);
            at = d;
            uint32_t up = from, down = from;
            int nUp = 0, nDown = 0;
            while (digitOf(up, d) != digitOf(to, d) && nUp < 10)
                up = step(up, d, true), nUp++;
            while (digitOf(down, d) != digitOf(to, d) && nDown < 10)
                down = step(down, d, false), nDown++;
            keys.insert(keys.end(), std::min(nUp, nDown), nUp <= nDown ? kUp : kDown);
            from = nUp <= nDown ? up : down;
        }
        EXPECT_EQ(from, to) << "no key sequence found";
        return keys;
    }
    // Element writes (table, element, value) over the IPC channel, as a
    // client sets them, each answered and then read back in its cell.
    void writeOverLink(std::initializer_list<std::array<uint32_t, 3>> writes)
    {
        ASSERT_TRUE(enterNetNamespaceOf(pid));
        uint32_t port = static_cast<uint32_t>(getpid()) | 0x700000u;
        int fd = dipcClientOpen(port);
        ASSERT_GE(fd, 0);
        for (auto [table, element, value] : writes) {
            EXPECT_TRUE(dipcSend(fd, port, dipcWrite(static_cast<uint8_t>(table), static_cast<uint8_t>(element), value)));
            EXPECT_FALSE(dipcReply(fd, 0x83, 3000).empty());
            EXPECT_TRUE(waitUntil([&] {
                return cellOf(static_cast<int>(table), static_cast<int>(element)) == value;
            })) << table << "," << element;
        }
        close(fd);
    }
    bool local() const { return ((__builtin_bswap32(pool[3 * 64]) >> 24) & 1) != 0; }
    uint32_t cellOf(int table, int element) const { return pool[(table - 1) * 64 + element - 1]; }
    uint32_t cellOf(DbCell c) const { return cellOf(c.section, c.index); }
    uint32_t* pool = nullptr;
    const char* boardProfile;
};

} // namespace

TEST_F(FrontPanelDaemonTest, LevelSteppedOnThePanelReachesTheCellAndTheFilesOnlyInLocal)
{
    ASSERT_EQ(system(("mkdir -p " + root + "/var/lib/standin").c_str()), 0);
    std::ofstream(root + "/var/lib/standin/lumiro_bin") << lumiroBin() << "\n";
    if (!startReady())
        return;
    ASSERT_NO_FATAL_FAILURE(waitForPanel());
    ASSERT_EQ(cellOf(CELL_FUNCTIONAL_TYPE), 11u); // the default system type: the input settings are offered
    int32_t before = static_cast<int32_t>(cellOf(CELL_LEVEL_LEFT_DBU));
    ASSERT_LE(before + 10, 180);
    ASSERT_GT(before + 100, 180); // a step of the tens digit would pass the top, 18.0 dBu
    // Status page, main menu, CONFIGURATIONS, INPUT SETTINGS, INPUT LEVELS.
    const std::initializer_list<uint16_t> toLevels = {kEnter, kDown, kDown, kEnter, kDown, kEnter, kDown, kEnter};

    // A new unit is in REMOTE: a change opens the notice and the cell keeps its value.
    ASSERT_FALSE(local());
    std::vector<uint16_t> notice = reference([] { lumiro::showNotice(13, 30); });
    ASSERT_NO_FATAL_FAILURE(walk({toLevels, {kEnter}}));
    EXPECT_TRUE(waitUntil([&] { return fb() == notice; }));
    EXPECT_EQ(static_cast<int32_t>(cellOf(CELL_LEVEL_LEFT_DBU)), before);

    // LOCAL on the running daemon; LEFT leaves the notice for its page, then
    // L: UP on its tens digit would pass the top and is not taken, UP on its
    // units digit is; APPLY: the cell, then the file after the save
    // countdown.
    ASSERT_NO_FATAL_FAILURE(pressLocal());
    ASSERT_TRUE(waitUntil([&] { return local(); })) << out();
    ASSERT_NO_FATAL_FAILURE(walk({{kLeft, kEnter, kUp, kRight, kUp, kEnter, kEnter}}));
    EXPECT_TRUE(waitUntil([&] { return static_cast<int32_t>(cellOf(CELL_LEVEL_LEFT_DBU)) == before + 10; }))
        << static_cast<int32_t>(cellOf(CELL_LEVEL_LEFT_DBU));
    std::string want = "<level_left_dBu>" + std::to_string(before + 10) + "</level_left_dBu>";
    std::string saved;
    EXPECT_TRUE(waitUntil(
        [&] { return (saved = file("/mnt/ubi0/conf/configuration.xml")).find(want) != std::string::npos; }))
        << want << " not in the file, which has "
        << saved.substr(std::min(saved.find("<level_left_dBu>"), saved.size()), 40) << "; the cell is "
        << static_cast<int32_t>(cellOf(CELL_LEVEL_LEFT_DBU));
    munmap(pool, 16384);
}

TEST_F(FrontPanelDaemonTest, FrontAddressEnteredOnPage3ReachesTheCellAndTheInterface)
{
    ASSERT_EQ(system(("mkdir -p " + root + "/var/lib/standin").c_str()), 0);
    std::ofstream(root + "/var/lib/standin/lumiro_bin") << lumiroBin() << "\n";
    if (!startReady())
        return;
    ASSERT_NO_FATAL_FAILURE(waitForPanel());
    ASSERT_EQ(cellOf(CELL_FUNCTIONAL_TYPE), 11u); // the configuration menu offers VRL SETUP third
    ASSERT_NO_FATAL_FAILURE(pressLocal());
    ASSERT_TRUE(waitUntil([&] { return local(); })) << out();

    // Status page, main menu, CONFIGURATIONS, VRL SETUP, ETH CONFIGURATION,
    // [FRONT]: page 3 in view mode on the address. The address and then the
    // netmask typed from what the page shows (the cells it reads), the
    // gateway left at 0.0.0.0; ENTER ends each field on APPLY, UP twice
    // goes from APPLY to the netmask.
    constexpr uint32_t kAddress = 0xC0A8010A, kNetmask = 0xFFFFFF00; // 192.168.1.10/24
    ASSERT_EQ(cellOf(CELL_FRONT_ETHERNET_IP_GATEWAY), 0u);
    std::vector<uint16_t> address = typeAddress(cellOf(CELL_FRONT_ETHERNET_IP_ADDRESS), kAddress);
    std::vector<uint16_t> netmask = typeAddress(cellOf(CELL_FRONT_ETHERNET_IP_NETMASK), kNetmask);
    ASSERT_FALSE(HasFailure());
    std::vector<uint16_t> keys = {kEnter, kDown, kDown, kEnter, kDown, kDown, kEnter, kDown, kEnter, kEnter, kEnter};
    keys.insert(keys.end(), address.begin(), address.end());
    keys.insert(keys.end(), {kEnter, kUp, kUp, kEnter});
    keys.insert(keys.end(), netmask.begin(), netmask.end());
    keys.insert(keys.end(), {kEnter, kEnter});
    for (uint16_t k : keys)
        ASSERT_NO_FATAL_FAILURE(press(k));

    // The cells read back the address entered, and eth0 of the daemon's
    // network namespace has it.
    EXPECT_TRUE(waitUntil([&] {
        return cellOf(CELL_FRONT_ETHERNET_IP_ADDRESS) == kAddress && cellOf(CELL_FRONT_ETHERNET_IP_NETMASK) == kNetmask;
    }))
        << std::hex << cellOf(CELL_FRONT_ETHERNET_IP_ADDRESS) << " " << cellOf(CELL_FRONT_ETHERNET_IP_NETMASK);
    EXPECT_EQ(cellOf(CELL_FRONT_ETHERNET_IP_GATEWAY), 0u);
    std::string shown;
    EXPECT_TRUE(waitUntil(
        [&] {
            shown = runInSandbox(root, "nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ip -4 addr show eth0");
            return shown.find("inet 192.168.1.10/24 ") != std::string::npos;
        }))
        << shown;

    // The screen: page 3 in view mode with the address read back, as
    // lumiro draws it from those cells, and DIR/lcd.png (fbshot's picture,
    // as ./run keeps it) shows it. Until the daemon has stored the address
    // the page shows the cells' old values: wait for it to settle.
    std::vector<uint16_t> page3 = reference(
        [] {
            startRecordingTexts();
            lumiro::gotoPage(3, 0);
            stopRecordingTexts();
        },
        [] {
            setDbAreaCell(CELL_FUNCTIONAL_TYPE, 11);
            setDbAreaCell(CELL_FRONT_ETHERNET_IP_ADDRESS, kAddress);
            setDbAreaCell(CELL_FRONT_ETHERNET_IP_NETMASK, kNetmask);
            setDbAreaCell(CELL_FRONT_ETHERNET_IP_GATEWAY, 0);
        });
    EXPECT_TRUE(drew(1, 7, 1, "192.168.  1. 10"));
    EXPECT_TRUE(drew(1, 7, 2, "255.255.255.  0"));
    EXPECT_TRUE(drew(1, 7, 3, "  0.  0.  0.  0"));
    int differing = -1;
    std::string why;
    EXPECT_TRUE(waitUntil(
        [&] {
            int status = -1;
            runInSandbox(root, toolPath("fbshot ") + root + "/lcd.png", &status);
            DecodedPng png;
            differing = status == 0 && decodePng(root + "/lcd.png", &png, &why) ? differences(png, page3, 4) : -1;
            return differing == 0;
        },
        kHangMs, 200))
        << differing << " pixels differ " << why;
    munmap(pool, 16384);
}

TEST_F(FrontPanelDaemonTest, MeasuresLoadsAndUpgradesEndOnTheirOwnScreens)
{
    ASSERT_EQ(system(("mkdir -p " + root + "/var/lib/standin").c_str()), 0);
    std::ofstream(root + "/var/lib/standin/lumiro_bin") << lumiroBin() << "\n";
    if (!startReady())
        return;
    ASSERT_NO_FATAL_FAILURE(waitForPanel());

    // The boot of the default board: the telecommands' first pass has run
    // (it reports the change-over unit absent) without an error line.
    std::string book;
    ASSERT_TRUE(waitUntil(
        [&] {
            book = file("/mnt/ubi0/log/VRL_Book.log");
            return book.find("INFO: CO_PRES absent\n") != std::string::npos;
        }));
    // The other error lines of this boot are those of a board without the
    // optional devices and of a first start without configuration files.
    for (size_t at = book.find("ERR: "); at != std::string::npos; at = book.find("ERR: ", at + 1)) {
        std::string line = book.substr(at, book.find('\n', at) - at);
        EXPECT_EQ(line.find("TLC"), std::string::npos) << line;
    }

    // The about page's versions: the firmware's version, release and build
    // in (1,4) to (1,6) with its part number and revision in (1,8), (1,9);
    // the FPGA's version as the daemon reported it in (16,4) to (16,6).
    EXPECT_EQ(cellOf(CELL_FW_PART_NUMBER), 0x1BF71F32u);
    EXPECT_EQ(cellOf(CELL_FW_PART_REVISION), 1u);
    unsigned major = 99, minor = 99, revision = 99;
    size_t fpga = book.find("INFO: Program FPGA: FM ver. ");
    ASSERT_NE(fpga, std::string::npos);
    ASSERT_EQ(sscanf(book.c_str() + fpga, "INFO: Program FPGA: FM ver. %u.%u.%u", &major, &minor, &revision), 3);
    EXPECT_EQ(cellOf(CELL_UNIT_WORD[0]), major);
    EXPECT_EQ(cellOf(CELL_UNIT_WORD[1]), minor);
    EXPECT_EQ(cellOf(CELL_UNIT_WORD[2]), revision);

    // MPX at 0 dB, Left at -12 dB and Right without signal on the simulated
    // FPGA (status words 2 to 4); page 9 (DOWN on the status page) shows
    // each bar at its own level, as lumiro draws those cells.
    int status = -1;
    runInSandbox(root, toolPath("simctl fpga write 0xFF200A08 19200 4341 0"), &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            return cellOf(CELL_MEASURED_MPX_LEVEL_DB) == 0 && static_cast<int32_t>(cellOf(CELL_MEASURED_LEFT_LEVEL_DB)) == -12 &&
                   static_cast<int32_t>(cellOf(CELL_MEASURED_RIGHT_LEVEL_DB)) == -180;
        }))
        << static_cast<int32_t>(cellOf(CELL_MEASURED_MPX_LEVEL_DB)) << " "
        << static_cast<int32_t>(cellOf(CELL_MEASURED_LEFT_LEVEL_DB)) << " "
        << static_cast<int32_t>(cellOf(CELL_MEASURED_RIGHT_LEVEL_DB));
    std::vector<uint16_t> bars = reference([] { lumiro::gotoPage(9, 0); },
                                           [] {
                                               setDbAreaCell(CELL_MEASURED_MPX_LEVEL_DB, 0);
                                               setDbAreaCell(CELL_MEASURED_LEFT_LEVEL_DB, static_cast<uint32_t>(-12));
                                               setDbAreaCell(CELL_MEASURED_RIGHT_LEVEL_DB, static_cast<uint32_t>(-180));
                                           });
    auto barEnd = [](const std::vector<uint16_t>& f, int row) {
        int end = 48;
        while (end < 256 && f[static_cast<size_t>(row * 16 + 8) * 256 + static_cast<size_t>(end)] != 0)
            end++;
        return end;
    };
    ASSERT_EQ(barEnd(bars, 1), 228); // under the "0" of the scale
    ASSERT_EQ(barEnd(bars, 2), 132); // under the "-12"
    ASSERT_EQ(barEnd(bars, 3), 48);
    ASSERT_NO_FATAL_FAILURE(press(kDown));
    EXPECT_TRUE(waitUntil([&] { return fb() == bars; }));

    // A USB key whose configuration set lacks configuration.xml: the load
    // (main menu, USB, CONFIGURATION DATA, LOAD, the set, YES) ends on the
    // failure notice within 5 s.
    std::string tree = root + ".keytree"; // beside the sandbox, which holds only its own tree
    ASSERT_EQ(system(("mkdir -p " + tree + "/configuration/config_empty " + tree + "/upgrade && echo x > " + tree +
                      "/upgrade/upgrade_fm_bad.tar")
                         .c_str()),
              0);
    std::string said = runInSandbox(root, toolPath("simctl usb insert ") + tree, &status);
    ASSERT_EQ(status, 0) << said;
    ASSERT_TRUE(waitUntil([&] { return file("/proc/mounts").find("/mnt/usbkey") != std::string::npos; }));
    ASSERT_NO_FATAL_FAILURE(pressLocal());
    ASSERT_TRUE(waitUntil([&] { return local(); })) << out();
    ASSERT_NO_FATAL_FAILURE(walk({{kDown, kEnter, kDown, kDown, kDown, kEnter, kEnter, kDown, kEnter, kEnter, kRight,
                                   kEnter}}));
    std::vector<uint16_t> failed = reference([] { lumiro::showNotice(12, 13); },
                                             [] { setDbAreaCell(CELL_USB_LOAD_STATE, 4); });
    EXPECT_TRUE(waitUntil([&] { return fb() == failed; }))
        << "load state " << cellOf(CELL_USB_LOAD_STATE);
    EXPECT_GE(cellOf(CELL_USB_LOAD_STATE), 3u);

    // A rejected upgrade package from the key: the progress notice shows the
    // failure and LEFT gives the keys back (the key menu).
    ASSERT_NO_FATAL_FAILURE(walk({{kLeft, kLeft, kDown, kEnter, kEnter, kRight, kEnter}}));
    std::vector<uint16_t> rejected = reference([] { lumiro::showNotice(10, 11); },
                                               [] { setDbAreaCell(CELL_UPGRADE_STATE, 3); });
    EXPECT_TRUE(waitUntil([&] { return cellOf(CELL_UPGRADE_STATE) == 3; })) << cellOf(CELL_UPGRADE_STATE);
    EXPECT_TRUE(waitUntil([&] { return fb() == rejected; }));
    ASSERT_NO_FATAL_FAILURE(press(kLeft));
    std::vector<uint16_t> keyMenu = reference([] {
        lumiro::displayState().usbPresent = 1; // the key seen by the loop
        lumiro::gotoPage(11, 0);
    });
    EXPECT_TRUE(waitUntil([&] { return fb() == keyMenu; }));
    munmap(pool, 16384);
    EXPECT_EQ(system(("rm -rf " + tree).c_str()), 0);
}

// The receiver of a repeater on the full board, with the front panel.
class ReceiverPanelDaemonTest : public FrontPanelDaemonTest {
protected:
    ReceiverPanelDaemonTest() : FrontPanelDaemonTest("full") {}
};

// A unit with an amplifier, in LOCAL and ON from the front panel, whose
// reflected power stays too high: the lockout puts it in stand-by, and the
// settings pages take changes again, as in any stand-by in LOCAL.
class LockoutPanelDaemonTest : public FrontPanelDaemonTest {
protected:
    static constexpr uint16_t kOn = 0x0104;
    LockoutPanelDaemonTest() : FrontPanelDaemonTest("hpa-osk") {}
    // Bit b of image-1 word 0 (DbPool (4, 1), bytes reversed).
    bool imageBit(int b) const { return ((__builtin_bswap32(pool[3 * 64]) >> b) & 1) != 0; }
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    // A unit with its identity and lumiro, in stand-by; `started` stays
    // false when the daemon cannot run here.
    void startWithPanel(bool* started)
    {
        *started = false;
        int status = -1;
        std::string made = runInSandbox(
            root, toolPath("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02"),
            &status);
        ASSERT_EQ(status, 0) << made;
        ASSERT_EQ(system(("mkdir -p " + root + "/var/lib/standin").c_str()), 0);
        std::ofstream(root + "/var/lib/standin/lumiro_bin") << lumiroBin() << "\n";
        if (!startReady())
            return;
        *started = true;
        ASSERT_NO_FATAL_FAILURE(waitForPanel());
    }
    // The same, then switched ON in LOCAL from the panel.
    void startOnAirInLocal(bool* started)
    {
        ASSERT_NO_FATAL_FAILURE(startWithPanel(started));
        if (!*started)
            return;
        ASSERT_NO_FATAL_FAILURE(pressLocal());
        ASSERT_TRUE(waitUntil([&] { return local(); })) << out();
        ASSERT_NO_FATAL_FAILURE(pressUntilReported(kOn, 150));
        ASSERT_TRUE(waitUntil([&] { return imageBit(25); })) << "ON not confirmed\n" << eventLog();
    }
};

TEST_F(LockoutPanelDaemonTest, SettingsPagesTakeChangesInLocalOnceALockoutPutTheUnitInStandby)
{
    bool started = false;
    ASSERT_NO_FATAL_FAILURE(startOnAirInLocal(&started));
    if (!started)
        return;
    ASSERT_EQ(cellOf(CELL_FUNCTIONAL_TYPE), 11u); // the input settings are offered
    int status = -1;

    // One retry, 2 s after the stand-by, as a client sets them; then a bad
    // load: the reflected-power alarm comes back with the retry's ON, and the
    // unit locks out.
    ASSERT_NO_FATAL_FAILURE(writeOverLink({{5, 13, 1}, {5, 14, 2}}));
    ASSERT_EQ(runInSandbox(root, toolPath("simctl plant set rl 8"), &status), "");
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitUntil([&] { return imageBit(20); })) << "no lockout\n" << eventLog();
    EXPECT_NE(eventLog().find("TX Status -> STBY"), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return !imageBit(25); })) << "ON status still published in lockout";
    EXPECT_TRUE(local());

    // Input levels: L stepped by its tens digit and APPLY reach the cell; no
    // notice in between.
    int32_t before = static_cast<int32_t>(cellOf(CELL_LEVEL_LEFT_DBU));
    ASSERT_LE(before + 10, 180);
    std::vector<uint16_t> notice = reference([] { lumiro::showNotice(13, 30); });
    ASSERT_NO_FATAL_FAILURE(walk({{kEnter, kDown, kDown, kEnter, kDown, kEnter, kDown, kEnter}, {kEnter}}));
    EXPECT_NE(fb(), notice) << "SYSTEM IS REMOTE/ON in LOCAL and stand-by";
    ASSERT_NO_FATAL_FAILURE(walk({{kRight, kUp, kEnter, kEnter}}));
    EXPECT_TRUE(waitUntil([&] { return static_cast<int32_t>(cellOf(CELL_LEVEL_LEFT_DBU)) == before + 10; }))
        << static_cast<int32_t>(cellOf(CELL_LEVEL_LEFT_DBU));
    EXPECT_TRUE(imageBit(20)) << "still locked out";
    munmap(pool, 16384);
}

// hpa-osk on air at its factory power, the load's reflection as the plant
// gives it: page 5 (UP on the status page) shows the forward and reflected
// powers and percentages of (6,2), (6,5), (6,3) and (6,6), each in its own
// field, as the daemon publishes them.
TEST_F(LockoutPanelDaemonTest, PowerPageShowsEachPublishedPowerInItsOwnField)
{
    bool started = false;
    ASSERT_NO_FATAL_FAILURE(startOnAirInLocal(&started));
    if (!started)
        return;
    ASSERT_NO_FATAL_FAILURE(press(kUp));

    // The cells page 5 reads: (6,1) to (6,6), the family (17,1) and the
    // event word (4,2). The screen the running lumiro shows must be the one
    // drawn here from the same cells, whose fields are checked one by one.
    const DbCell shown[] = {CELL_TX_FWD_DBM, CELL_TX_FWD_MW,    CELL_TX_FWD_PERCENT, CELL_TX_REF_DBM,
                            CELL_TX_REF_MW,  CELL_TX_REF_PERCENT, CELL_HPS_TYPE_CODE, CELL_EVENT_BITMAP[1]};
    uint32_t cells[std::size(shown)] = {};
    std::string why;
    bool fieldsRight = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (size_t i = 0; i < std::size(shown); i++)
                cells[i] = cellOf(shown[i]);
            uint32_t fwd = cells[1], fwdPct = cells[2], ref = cells[4], refPct = cells[5];
            // On air with a reflection: the four values tell the fields apart.
            if (fwd == 0 || ref == 0 || fwdPct == ref || refPct == fwdPct)
                return false;
            lumiro::PowerText f, r;
            if (!lumiro::formatPower(fwd, &f) || !lumiro::formatPower(ref, &r))
                return false;
            char fp[8], rp[8];
            snprintf(fp, sizeof fp, "%3u", fwdPct > 999 ? 999 : fwdPct);
            snprintf(rp, sizeof rp, "%3u", refPct > 999 ? 999 : refPct);
            std::vector<uint16_t> page = reference(
                [&] {
                    startRecordingTexts();
                    lumiro::gotoPage(5, 0);
                    stopRecordingTexts();
                    fieldsRight = drew(3, 7, 2, f.number) && drew(3, 14, 2, r.number) && drew(1, 8, 4, fp) &&
                                  drew(1, 21, 4, rp);
                },
                [&] {
                    for (size_t i = 0; i < std::size(shown); i++)
                        setDbAreaCell(shown[i], cells[i]);
                });
            why = std::string("forward ") + f.number + f.unit + " " + fp + "%, reflected " + r.number + r.unit +
                  " " + rp + "%";
            return fieldsRight && fb() == page;
        },
        kHangMs, 200))
        << why << (fieldsRight ? "" : " not in their fields");
    // The plant's 20 dB return loss: the reflection is about 1% of the
    // forward power, and its percentage below the forward one.
    EXPECT_NEAR(static_cast<double>(cells[4]) / cells[1], 0.01, 0.005) << why;
    EXPECT_LT(cells[5], cells[2]) << why;
    munmap(pool, 16384);
}

// The RF settings page of hpa-osk (23.0 to 44.0 dBm: 1 to 25 W) at 25 W: a
// DOWN on the hundreds digit would leave the limits and keeps the set power;
// a DOWN on the units digit then gives 24 W, which APPLY writes to (5,1).
// Before it, a frequency set by a client off the page's kHz (98,100,500 Hz)
// stepped up by 1 MHz: the page shows 99.100 and sends what it shows.
TEST_F(LockoutPanelDaemonTest, RfPageStepPastThePowerLimitsKeepsTheSetPower)
{
    bool started = false;
    ASSERT_NO_FATAL_FAILURE(startWithPanel(&started));
    if (!started)
        return;
    // 44.0 dBm written over the link in REMOTE, as a client sets it.
    ASSERT_NO_FATAL_FAILURE(writeOverLink({{5, 1, 440}, {5, 11, 98100500}}));
    ASSERT_NO_FATAL_FAILURE(pressLocal());
    ASSERT_TRUE(waitUntil([&] { return local(); })) << out();

    // Status page, main menu, CONFIGURATIONS, RF SETTINGS; the frequency
    // edited on its 1 MHz digit; then the power field edited from its
    // hundreds digit.
    ASSERT_NO_FATAL_FAILURE(walk({{kEnter, kDown, kDown, kEnter, kEnter}, {kEnter, kRight, kRight, kUp, kEnter, kEnter}}));
    EXPECT_TRUE(waitUntil([&] { return cellOf(CELL_OUTPUT_RF_FREQUENCY) == 99100000; }))
        << cellOf(CELL_OUTPUT_RF_FREQUENCY);
    EXPECT_NE(out().find("POST: freq_mhz=99 | freq_khz=100 [freq=99100000]\n"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(walk({{kDown, kEnter, kRight, kRight, kDown}}));
    EXPECT_TRUE(waitUntil([&] {
        return out().find("pwr_temp_watt=25 [L=1,H=25] | pwr_dig_0=0 | pwr_dig_1=0 | pwr_dig_2=0 | pwr_dig_3=2 | "
                          "pwr_dig_4=5\n") != std::string::npos;
    })) << out();
    EXPECT_EQ(cellOf(CELL_TRANSMITTER_NOMINAL_POWER), 440u);
    ASSERT_NO_FATAL_FAILURE(walk({{kRight, kRight, kDown, kEnter, kEnter}}));
    EXPECT_TRUE(waitUntil([&] { return cellOf(CELL_TRANSMITTER_NOMINAL_POWER) == 438; })) // 24 W
        << cellOf(CELL_TRANSMITTER_NOMINAL_POWER);
    EXPECT_EQ(out().find("pwr_temp_watt=1 "), std::string::npos) << "the page's minimum was reached";
    munmap(pool, 16384);
}

// A repeater's receiver on the full board: page 52 (main menu, MEASURES, RX
// MEASURE) shows each measure under its own label, from the cell the daemon
// publishes it in, while the other cells of the receiver's record hold values
// of their own. The tuner's readings are made distinct: the frequency it
// reports (98.01 MHz, tuned to the nominal 98 MHz), offset R5, RSSI R6 (63 dBuV), SNR R7 (27 dB), R9, R10, the adjacent-channel
// level (R15 with no R19: 17 dB) and the pilot R17.
TEST_F(ReceiverPanelDaemonTest, RxMeasurePageShowsEachReceiverMeasureUnderItsLabel)
{
    ASSERT_EQ(system(("mkdir -p " + root + "/var/lib/standin").c_str()), 0);
    std::ofstream(root + "/var/lib/standin/lumiro_bin") << lumiroBin() << "\n";
    if (!startReady())
        return;
    ASSERT_NO_FATAL_FAILURE(waitForPanel());
    // A repeater, as a client sets it: its receiver runs from the next start.
    ASSERT_NO_FATAL_FAILURE(writeOverLink({{3, 3, 10}}));
    ASSERT_TRUE(waitUntil([&] {
        return file("/mnt/ubi0/conf/configuration.xml").find("<Functional_type>REPEATER</Functional_type>") !=
               std::string::npos;
    }));
    stop();
    ASSERT_TRUE(startReady());
    ASSERT_NO_FATAL_FAILURE(waitForPanel());
    // Listening to 98.0 MHz, as a client sets it.
    ASSERT_NO_FATAL_FAILURE(writeOverLink({{46, 1, 98000}}));
    ASSERT_TRUE(waitUntil([&] { return cellOf(46, 45) == 2; }))
        << "receiver state " << cellOf(46, 45) << "\n" << tailOf(root + "/mnt/ubi0/log/VRL_Book.log", 20);

    const std::pair<const char*, const char*> readings[] = {
        {"0x01", "0x26"}, {"0x02", "0x49"}, {"0x14", "3"},  {"0x15", "170"}, {"0x16", "27"},
        {"0x18", "41"},   {"0x19", "52"},   {"0x1E", "8"},  {"0x20", "68"},  {"0x22", "0"},
    };
    for (auto [reg, value] : readings) {
        int status = -1;
        runInSandbox(root, toolPath(std::string("simctl set SI4769 ") + reg + " " + value), &status);
        ASSERT_EQ(status, 0) << reg;
    }
    ASSERT_TRUE(waitUntil([&] {
        return cellOf(CELL_FMRX_STATUS[2]) == 63 && cellOf(CELL_FMRX_STATUS[3]) == 27 && cellOf(CELL_FMRX_STATUS[6]) == 17 && cellOf(CELL_FMRX_STATUS[0]) == 98010 &&
               cellOf(CELL_FMRX_STATUS[11]) != 0;
    })) << cellOf(CELL_FMRX_STATUS[2]) << " " << cellOf(CELL_FMRX_STATUS[3]) << " " << cellOf(CELL_FMRX_STATUS[6]) << " " << cellOf(CELL_FMRX_STATUS[0]);
    std::set<uint32_t> distinct;
    for (int e : {1, 3, 4, 5, 6, 7, 8, 9})
        distinct.insert(cellOf(46, e));
    ASSERT_EQ(distinct.size(), 8u) << "(46,1) to (46,9) hold distinct values";

    ASSERT_NO_FATAL_FAILURE(walk({{kEnter, kDown, kEnter, kDown, kEnter}}));
    // The screen the running lumiro shows is the one drawn here from the same
    // cells, where each label has its own quantity: the MPX deviation in kHz
    // and the pilot in Hz, shown in kHz.
    uint32_t record[17] = {};
    bool labelsRight = false;
    std::string why;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (int e = 1; e <= 17; e++)
                record[e - 1] = cellOf(46, e);
            // Both positive here; 12 columns, blanks after a shorter value.
            char value[64], mpx[16], pilot[16];
            snprintf(value, sizeof value, "MPX  +%0.3f", static_cast<int32_t>(record[12]) * 1.0);
            snprintf(mpx, sizeof mpx, "%-12.12s", value);
            snprintf(value, sizeof value, "PIL  +%0.3f", static_cast<int32_t>(record[13]) / 1000.0);
            snprintf(pilot, sizeof pilot, "%-12.12s", value);
            std::vector<uint16_t> page = reference(
                [&] {
                    startRecordingTexts();
                    lumiro::gotoPage(52, 0);
                    stopRecordingTexts();
                    labelsRight = drew(1, 1, 2, "RSSI +63.000   ") && drew(1, 1, 3, "SNR  +27.000   ") &&
                                  drew(1, 1, 4, "ASSI +17.000   ") && drew(1, 21, 2, mpx) &&
                                  drew(1, 21, 3, pilot) && drew(1, 31, 1, "St");
                },
                [&] {
                    for (uint8_t e = 1; e <= 17; e++)
                        setDbAreaCell(DbCell{46, e}, record[e - 1]);
                });
            why = std::string(mpx) + ", " + pilot;
            return labelsRight && fb() == page;
        },
        kHangMs, 200))
        << why << (labelsRight ? "" : ": not under their labels");
    munmap(pool, 16384);
}
