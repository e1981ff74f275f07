// Measures the power loop of each amplifier family in the running daemon:
// boots every amplifier profile in a sandbox of its own (side by side),
// switches the unit ON at the bottom of the nominal power its amplifier
// accepts, then sets the middle and the top, steps the set power from the
// middle by +1, -1, -3 and +3 dB and from the top down by 3, 6 and 10 dB,
// sampling the plant's forward power all along (tools/unit/unitPowerWatch.h).
// It prints, per step, the overshoot (the most the plant rose above the
// higher of the step's two set powers: at the switch-on, on the way up), how
// the power change ended ("TX Power Change <-- STOP" by the loop's lock, or
// by the power-up time when the loop never locked) and when, the time the
// plant took to settle within 0.2 dB of the set power, the undershoot (the
// most it fell below the lower), and any power alarm, lockout, retry or
// stand-by the step brought, or that the plant radiated nothing. A
// measurement: it prints and exits 0 whatever the figures are (1 only when
// no daemon could be run here). Each profile has a time budget (300 s, or
// --budget); steps that would start after it are listed as not measured.
//
//   powerSettle [--budget SECONDS] [profile ...]   (default: the six amplifier profiles)
//   powerSettle --help
#include "tools/unit/daemonLauncher.h"
#include "tools/unit/unitDipc.h"
#include "tools/unit/unitPaths.h"
#include "tools/unit/unitPlant.h"
#include "tools/unit/unitPowerWatch.h"
#include "tools/unit/unitSandbox.h"
#include "tools/unit/unitSideBySide.h"
#include "tools/unit/unitWait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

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
    PowerChange c;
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
        if (fd < 0)
            return false;
        plant = std::make_unique<PlantSampler>(root, 100);
        return true;
    }
    void down()
    {
        plant.reset();
        if (fd >= 0)
            close(fd);
        closeSandbox();
    }
    std::string tool(const std::string& args, int* status = nullptr)
    {
        return runInSandbox(root, toolPath(args + " 2>&1"), status);
    }
    // Sets the power in stand-by, LOCAL and ON, and follows the plant and
    // the logs until the switch-on's power change ended and the plant held,
    // or gave up.
    Row switchOn(const std::string& name, int32_t tenths)
    {
        Row r;
        r.step = name;
        r.set = tenths / 10.0;
        int64_t result =
            dipcWriteElement(fd, port, 5, 1, static_cast<uint32_t>(tenths) & 0xFFFFu, kReplyMs, untilDaemonEnds());
        if (result != 0) {
            r.alarm = "refused (" + std::to_string(result) + ")";
            return r;
        }
        if (!pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed", kPressMs, untilDaemonEnds())) {
            r.alarm = "not switched on";
            return r;
        }
        LogMark mark = logMark(*this);
        double t0 = plant->now();
        if (!pressUnitKey(root, kKeyOn, "INFO: ON key pressed", kPressMs, untilDaemonEnds())) {
            r.alarm = "not switched on";
            return r;
        }
        r.c = watchPowerChange(*this, *plant, mark, t0, NAN, r.set, limits, untilDaemonEnds());
        judge(r);
        return r;
    }
    // Sets the power on air and follows the change as switchOn does.
    Row change(const std::string& name, int32_t tenths, double before)
    {
        Row r;
        r.step = name;
        r.set = tenths / 10.0;
        LogMark mark = logMark(*this);
        double t0 = plant->now();
        int64_t result =
            dipcWriteElement(fd, port, 5, 1, static_cast<uint32_t>(tenths) & 0xFFFFu, kReplyMs, untilDaemonEnds());
        if (result != 0) {
            r.alarm = "refused (" + std::to_string(result) + ")";
            return r;
        }
        r.c = watchPowerChange(*this, *plant, mark, t0, before, r.set, limits, untilDaemonEnds());
        judge(r);
        return r;
    }
    void judge(Row& r)
    {
        for (const char* bad : {"Power Alarm <--- In", "Power Warning <--- In", "LOCKOUT", "TX Status -> STBY",
                                "Re-try"})
            if (r.c.badLines.find(bad) != std::string::npos)
                addAlarm(r, bad);
        if (r.c.badLines.find("<--- In") != std::string::npos && r.alarm.empty())
            addAlarm(r, "alarm");
        if (r.c.dark || std::isnan(r.c.over))
            addAlarm(r, "no RF radiated");
    }

    uint32_t port = 0;
    int fd = -1;
    std::unique_ptr<PlantSampler> plant;
    PowerWatchLimits limits;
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
    // A change that has not ended by the power-up time and 10 s more is
    // given up.
    double powerUpS = u.cell(5, 23);
    u.limits.giveUpS = powerUpS + 10.0;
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
        rows.push_back(&st == steps ? u.switchOn(st.name, st.tenths) : u.change(st.name, st.tenths, before));
        before = st.tenths / 10.0;
    }
    for (const Row& r : rows) {
        bool measured = r.alarm.rfind("refused", 0) != 0 && r.alarm.rfind("not measured", 0) != 0 &&
                        r.alarm.rfind("not switched", 0) != 0;
        char settle[16] = "-", end[32] = "-", over[16] = "-", under[16] = "-";
        if (measured) {
            if (r.c.settleS >= 0)
                snprintf(settle, sizeof settle, "%.1f", r.c.settleS);
            else
                snprintf(settle, sizeof settle, ">%.0f", u.limits.giveUpS);
            // A STOP at the power-up time is a change that never locked.
            if (r.c.stopS < 0)
                snprintf(end, sizeof end, "none in %.0f s", u.limits.giveUpS);
            else
                snprintf(end, sizeof end, "%s %.0f s",
                         r.c.stopLockout ? "lockout" : r.c.stopS >= powerUpS - 1 ? "power-up" : "lock", r.c.stopS);
            if (!std::isnan(r.c.over))
                snprintf(over, sizeof over, "%.2f", std::max(0.0, r.c.over));
            // Switched on, the plant rises from nothing: no undershoot.
            if (!std::isnan(r.c.under) && !r.c.switchOn)
                snprintf(under, sizeof under, "%.2f", std::max(0.0, r.c.under));
        }
        char line[320];
        snprintf(line, sizeof line, "%-6u %-16s %-15s %7.1f %10s %-15s %9s %11s  %s\n", family, profile.c_str(),
                 r.step.c_str(), r.set, over, end, settle, under, r.alarm.empty() ? "none" : r.alarm.c_str());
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
                   "Boots each profile's daemon in a sandbox, switches it ON at the bottom, steps its set power\n"
                   "and prints per step the overshoot (dB; at the switch-on, on the way up), the end of the power\n"
                   "change (by lock or by the power-up time), the settling time, the undershoot (dB) and what the\n"
                   "step brought. Steps that would start after the budget are listed as not measured.\n",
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

    // One process per profile, side by side.
    std::vector<std::string> texts = sideBySide(profiles, [&](const std::string& p) {
        std::string text = measure(p, budgetS);
        return text.empty() ? "-      " + p + "  no daemon could be run here\n" : text;
    });
    PowerWatchLimits shown;
    printf("Power loop settling: overshoot above the higher of the step's two set powers (at a switch-on, the way\n"
           "up); the end of the power change, its STOP by the loop's lock or by the power-up time, after the\n"
           "write or the switch-on; the settling time to within %.1f dB, held %.0f s; undershoot below the lower\n",
           shown.bandDb, shown.holdS);
    printf("%-6s %-16s %-15s %7s %10s %-15s %9s %11s  %s\n", "family", "profile", "step", "set dBm", "overshoot",
           "end", "settle s", "undershoot", "alarm");
    bool any = false;
    for (const std::string& text : texts) {
        any = any || (!text.empty() && text.find("no daemon") == std::string::npos);
        fputs(text.c_str(), stdout);
    }
    return any ? 0 : 1;
}
