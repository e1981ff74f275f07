// Measures the power loop of each amplifier family in the running daemon:
// boots every amplifier profile in a sandbox of its own (side by side), puts
// the unit on air at the bottom, the middle and the top of the nominal power
// its amplifier accepts, steps the set power from the middle by +1, -1, -3
// and +3 dB and from the top down by 3, 6 and 10 dB, and prints, per step,
// the time the plant's forward power took to settle within 0.2 dB of the set
// power, its overshoot (the most it rose above the higher of the step's two
// set powers) and undershoot (the most it fell below the lower), and any
// power alarm, lockout or stand-by the step brought, or that the plant
// radiated nothing. A measurement: it prints and exits 0
// whatever the figures are (1 only when no daemon could be run here). Each
// profile has a time budget (300 s, or --budget); steps that would start
// after it are listed as not measured.
//
//   powerSettle [--budget SECONDS] [profile ...]   (default: the six amplifier profiles)
//   powerSettle --help
#include "tools/unit/daemonLauncher.h"
#include "tools/unit/unitDipc.h"
#include "tools/unit/unitPaths.h"
#include "tools/unit/unitPlant.h"
#include "tools/unit/unitSandbox.h"
#include "tools/unit/unitWait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kBandDb = 0.2;
constexpr double kHoldS = 3.0;    // inside the band this long: settled
constexpr double kGiveUpS = 45.0; // a step that has not settled by then
constexpr double kDefaultBudgetS = 300.0; // per profile: later steps are left out
// Bounds of the waits on the daemon, which only bound a hang (those of the
// tests in the plain build): each also ends at once when the daemon ended.
constexpr int kNotifyMs = 40000;
constexpr int kReplyMs = 120000;
constexpr int kPressMs = 10000;
constexpr int kGridMs = 20000;

struct Row {
    std::string step;
    double set = 0;
    double settleS = -1; // -1: not settled
    double overshoot = 0;  // dB above the higher of the step's two set powers
    double undershoot = 0; // dB below the lower
    bool dark = false;     // the plant radiated nothing at some sample
    std::string alarm;
};

void addAlarm(Row& r, const std::string& what)
{
    r.alarm += (r.alarm.empty() ? "" : ", ") + what;
}

// One sandbox with its daemon, driven as the tests drive one.
class Unit : public DaemonLauncher {
public:
    Unit() { reapMs = 20000; } // what the tests of the plain build give the daemons to go
    bool up(const std::string& profile)
    {
        setenv("CORVANE_BOARD_PROFILE", profile.c_str(), 1);
        if (!openSandbox().empty())
            return false;
        int status = -1;
        tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02", &status);
        if (status != 0 || !start())
            return false;
        if (nextNotify(kNotifyMs, untilDaemonEnds()).rfind("MAINPID=", 0) != 0 ||
            nextNotify(kNotifyMs, untilDaemonEnds()) != "READY=1")
            return false;
        if (!enterNetNamespaceOf(pid))
            return false;
        port = static_cast<uint32_t>(getpid()) | 0x500000u;
        fd = dipcClientOpen(port);
        return fd >= 0;
    }
    void down()
    {
        if (fd >= 0)
            close(fd);
        closeSandbox();
    }
    std::string tool(const std::string& args, int* status = nullptr)
    {
        return runInSandbox(root, toolPath(args + " 2>&1"), status);
    }
    // Sets the power and follows the plant until it settled or gave up.
    Row step(const std::string& name, int32_t tenths, bool switchOn, double before)
    {
        Row r;
        r.step = name;
        r.set = tenths / 10.0;
        double lower = std::isfinite(before) ? std::min(before, r.set) : r.set;
        double higher = std::isfinite(before) ? std::max(before, r.set) : r.set;
        size_t evFrom = file("/mnt/ubi0/log/VRL_Event.log").size();
        size_t bookFrom = file("/mnt/ubi0/log/VRL_Book.log").size();
        int64_t result =
            dipcWriteElement(fd, port, 5, 1, static_cast<uint32_t>(tenths) & 0xFFFFu, kReplyMs, untilDaemonEnds());
        if (result != 0) {
            r.alarm = "refused (" + std::to_string(result) + ")";
            return r;
        }
        if (switchOn && !(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed", kPressMs, untilDaemonEnds()) &&
                          pressUnitKey(root, kKeyOn, "INFO: ON key pressed", kPressMs, untilDaemonEnds()))) {
            r.alarm = "not switched on";
            return r;
        }
        auto t0 = std::chrono::steady_clock::now();
        auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
        double lastOut = 0;
        bool radiated = false;
        bool inside = false;
        for (double t = 0; t < kGiveUpS; t = since()) {
            // The daemon notifies the watchdog on every pass: a socket left
            // full would stop its main loop.
            dropNotifications();
            double p = plantForwardDbm(root);
            t = since();
            if (std::isfinite(p)) {
                radiated = true;
                r.overshoot = std::max(r.overshoot, p - higher);
                r.undershoot = std::max(r.undershoot, lower - p);
            } else if (radiated || !switchOn) {
                // Switched on, the amplifier starts dark; otherwise a sample
                // with nothing radiated is a carrier lost.
                r.dark = true;
            }
            inside = std::isfinite(p) && std::fabs(p - r.set) <= kBandDb;
            if (!inside)
                lastOut = t;
            else if (t - lastOut >= kHoldS)
                break;
            usleep(200000);
        }
        if (inside)
            r.settleS = lastOut;
        r.dark = r.dark || !radiated;
        std::string ev = file("/mnt/ubi0/log/VRL_Event.log");
        ev = ev.substr(std::min(evFrom, ev.size()));
        std::string book = file("/mnt/ubi0/log/VRL_Book.log");
        book = book.substr(std::min(bookFrom, book.size()));
        for (const char* bad : {"Power Alarm <--- In", "Power Warning <--- In", "LOCKOUT", "TX Status -> STBY"})
            if (ev.find(bad) != std::string::npos)
                addAlarm(r, bad);
        if (book.find("Lockout Re-try") != std::string::npos)
            addAlarm(r, "Lockout Re-try");
        if (r.dark)
            addAlarm(r, "no RF radiated");
        return r;
    }

    uint32_t port = 0;
    int fd = -1;
};

int16_t asLevel(uint32_t v)
{
    return static_cast<int16_t>(v & 0xFFFFu);
}

// Measures one profile; its rows as text lines, "" when no daemon ran.
std::string measure(const std::string& profile, double budgetS)
{
    Unit u;
    std::ostringstream out;
    if (!u.up(profile)) {
        u.down();
        return "";
    }
    // The range the fitted amplifier accepts: its minimum power to the
    // maximum nominal power (second family) or to its driver level.
    pollUntil([&] { return u.cell(40, 47) != 0xDEADBEEF; }, kGridMs, 100, u.untilDaemonEnds());
    std::string dev = u.tool("simctl plant");
    size_t f = dev.find("family ");
    uint32_t family = f == std::string::npos ? 0 : static_cast<uint32_t>(atoi(dev.c_str() + f + 7));
    int32_t low = asLevel(u.cell(40, 47));
    int32_t high = family == 1 ? asLevel(u.cell(5, 22)) : asLevel(u.cell(40, 14));
    int32_t mid = (low + high) / 2;
    // On air at the bottom, then to the middle and the top; steps from the
    // middle; steps down from the top, back to the top after each.
    struct Step {
        const char* name;
        int32_t tenths;
    };
    const Step steps[] = {{"on air, bottom", low}, {"middle", mid},        {"top", high},
                          {"middle", mid},         {"+1 dB", mid + 10},    {"-1 dB", mid},
                          {"-3 dB", mid - 30},     {"+3 dB", mid},         {"top", high},
                          {"-3 dB", high - 30},    {"+3 dB", high},        {"-6 dB", high - 60},
                          {"+6 dB", high},         {"-10 dB", high - 100}};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<Row> rows;
    double before = NAN;
    for (const Step& st : steps) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > budgetS) {
            Row r;
            r.step = st.name;
            r.set = st.tenths / 10.0;
            r.alarm = "not measured (time budget spent)";
            rows.push_back(r);
            continue;
        }
        rows.push_back(u.step(st.name, st.tenths, &st == steps, before));
        before = st.tenths / 10.0;
    }
    for (const Row& r : rows) {
        char settle[16];
        if (r.settleS >= 0)
            snprintf(settle, sizeof settle, "%.1f", r.settleS);
        else
            snprintf(settle, sizeof settle, ">%.0f", kGiveUpS);
        char line[320];
        bool measured = r.alarm.rfind("refused", 0) != 0 && r.alarm.rfind("not measured", 0) != 0;
        snprintf(line, sizeof line, "%-6u %-16s %-15s %7.1f %9s %10.2f %11.2f  %s\n", family, profile.c_str(),
                 r.step.c_str(), r.set, measured ? settle : "-", r.overshoot, r.undershoot,
                 r.alarm.empty() ? "none" : r.alarm.c_str());
        out << line;
    }
    u.down();
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    static const char kUsage[] = "usage: powerSettle [--budget SECONDS] [profile ...]";
    std::vector<std::string> profiles;
    double budgetS = kDefaultBudgetS;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            printf("%s   (default: 300 s, the six amplifier profiles)\n"
                   "Boots each profile's daemon in a sandbox, steps its set power and prints per step the\n"
                   "settling time, the overshoot and undershoot (dB) and what the step brought. Steps that\n"
                   "would start after the budget are listed as not measured.\n",
                   kUsage);
            return 0;
        }
        if (a == "--budget") {
            char* end = nullptr;
            budgetS = i + 1 < argc ? strtod(argv[++i], &end) : 0;
            if (end == nullptr || *end != '\0' || !(budgetS > 0)) {
                fprintf(stderr, "powerSettle: --budget takes a number of seconds above 0\n%s\n", kUsage);
                return 2;
            }
            continue;
        }
        if (a.rfind("-", 0) == 0) {
            fprintf(stderr, "powerSettle: %s is not an option\n%s\n", a.c_str(), kUsage);
            return 2;
        }
        profiles.push_back(a);
    }
    if (profiles.empty())
        profiles = {"hpa-osk", "hpa-if2", "hpa-if3", "hpa-compact-ltc", "hpa-compact-sps", "hpa-wideband"};

    // One process per profile, side by side: each enters its daemon's
    // network namespace and waits mostly on the plant.
    struct Child {
        pid_t pid;
        int fd;
    };
    std::vector<Child> children;
    for (const std::string& p : profiles) {
        int pipefd[2];
        if (pipe(pipefd) != 0)
            return 1;
        pid_t pid = fork();
        if (pid == 0) {
            close(pipefd[0]);
            std::string text = measure(p, budgetS);
            if (text.empty())
                text = "-      " + p + "  no daemon could be run here\n";
            ssize_t left = static_cast<ssize_t>(text.size());
            const char* at = text.data();
            while (left > 0) {
                ssize_t n = ::write(pipefd[1], at, static_cast<size_t>(left));
                if (n <= 0)
                    break;
                at += n;
                left -= n;
            }
            _exit(0);
        }
        close(pipefd[1]);
        children.push_back({pid, pipefd[0]});
    }
    printf("Power loop settling (within %.1f dB, held %.0f s; undershoot below the lower of the step's two set "
           "powers, overshoot above the higher)\n",
           kBandDb, kHoldS);
    printf("%-6s %-16s %-15s %7s %9s %10s %11s  %s\n", "family", "profile", "step", "set dBm", "settle s", "overshoot",
           "undershoot", "alarm");
    bool any = false;
    for (Child& c : children) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(c.fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        close(c.fd);
        waitpid(c.pid, nullptr, 0);
        any = any || text.find("no daemon") == std::string::npos;
        fputs(text.c_str(), stdout);
    }
    return any ? 0 : 1;
}
