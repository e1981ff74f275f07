// Runs the power walker (tools/unit/powerWalker.h) on the amplifier
// profiles: per profile, walks of successive seeds (from --first, or else
// from one the clock gives, printed, so that each run walks new ones), each
// in a fresh sandbox
// of its own, until the profile's minutes are spent (by the clock, each
// walk's start-up with it) or the seeds asked for were walked, whichever
// comes first, the profiles side by side. Prints a table per
// profile: walks, events, refused writes, power changes, comparator trips,
// invariant breaks and the time from each change's START to its STOP
// (median and max, by the daemon's log clock) and the seeds walked; then
// each walk that broke an invariant with its seed, its breaks and its last
// events (each also on the standard error as soon as it broke). A measurement:
// exits 0 whatever the figures are (1 only when no daemon could be run).
//
//   powerWalk [--minutes M] [--seeds N] [--first SEED] [--walk SECONDS] [--verbose] [profile ...]
//   powerWalk --help
#include "tools/unit/daemonLauncher.h"
#include "tools/unit/powerWalker.h"
#include "tools/unit/unitSideBySide.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Walks one profile; the table row and the broken walks as text.
std::string walkProfile(const std::string& profile, double minutes, long seeds, unsigned long long first,
                        double walkS, bool verbose)
{
    auto t0 = std::chrono::steady_clock::now();
    int walks = 0, events = 0, refused = 0, changes = 0, trips = 0, breaks = 0;
    std::vector<double> lock;
    std::string broken, notRun;
    unsigned long long last = first;
    for (long i = 0; seeds <= 0 || i < seeds; i++) {
        double spentS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Whichever comes first: the profile's minutes or its walks.
        if (spentS >= minutes * 60)
            break;
        DaemonLauncher unit;
        unit.reapMs = 20000;
        setenv("CORVANE_BOARD_PROFILE", profile.c_str(), 1);
        std::string why = unit.openSandbox();
        WalkerReport r;
        if (why.empty()) {
            WalkerOptions o;
            o.profile = profile;
            o.seed = first + static_cast<unsigned long long>(i);
            o.eventsS = walkS;
            r = walkPower(unit, o, unit.untilDaemonEnds());
        } else {
            r.setupError = why;
        }
        std::string ended = unit.daemonEnded();
        unit.closeSandbox();
        if (!r.setupError.empty()) {
            notRun = r.setupError;
            if (walks == 0)
                break;
            continue;
        }
        walks++;
        last = r.seed;
        events += r.events;
        refused += r.refused;
        changes += r.changes;
        trips += r.trips;
        breaks += r.breakCount;
        lock.insert(lock.end(), r.lockS.begin(), r.lockS.end());
        if (r.breakCount > 0 || !ended.empty() || verbose) {
            std::string text = r.summary() + (ended.empty() ? "" : "  the daemon ended: " + ended + "\n");
            broken += text;
            // At once as well, for a long bench.
            if (r.breakCount > 0 || !ended.empty())
                fprintf(stderr, "%s", text.c_str());
        }
    }
    char med[16] = "-", max[16] = "-";
    if (!lock.empty()) {
        std::sort(lock.begin(), lock.end());
        snprintf(med, sizeof med, "%.0f", lock[lock.size() / 2]);
        snprintf(max, sizeof max, "%.0f", lock.back());
    }
    char seedsRun[48] = "-";
    if (walks > 0)
        snprintf(seedsRun, sizeof seedsRun, "%llu-%llu", first, last);
    char row[320];
    snprintf(row, sizeof row, "%-24s %6d %7d %8d %8d %6d %7d %10s %8s  %s%s\n", profile.c_str(), walks, events,
             refused, changes, trips, breaks, med, max, seedsRun, walks == 0 ? ("  not run: " + notRun).c_str() : "");
    return std::string(row) + "\x1f" + broken;
}

} // namespace

int main(int argc, char** argv)
{
    static const char kUsage[] =
        "usage: powerWalk [--minutes M] [--seeds N] [--first SEED] [--walk SECONDS] [--verbose] [profile ...]";
    double minutes = 30, walkS = 120;
    long seeds = 0;
    unsigned long long first = 0;
    bool firstGiven = false;
    std::vector<std::string> profiles;
    bool verbose = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--verbose") {
            verbose = true;
            continue;
        }
        auto number = [&](double* v) {
            char* end = nullptr;
            *v = i + 1 < argc ? strtod(argv[++i], &end) : 0;
            return end != nullptr && *end == '\0' && *v > 0;
        };
        double v = 0;
        if (a == "--help" || a == "-h") {
            printf("%s\n"
                   "Walks each amplifier profile (default: all eight, side by side) with seeds from --first on\n"
                   "(without it, from a seed the clock gives, printed: each run walks new seeds), each walk\n"
                   "--walk seconds of events (120), until --minutes of each profile are spent (30) or --seeds\n"
                   "walks were made. Prints per profile: walks, events, refused, changes, trips, invariant\n"
                   "breaks, START to STOP (s, median and max) and the seeds walked; then each walk that broke\n"
                   "an invariant (with --verbose every walk, with its last events).\n",
                   kUsage);
            return 0;
        }
        if (a == "--minutes" || a == "--walk" || a == "--seeds" || a == "--first") {
            if (!number(&v)) {
                fprintf(stderr, "powerWalk: %s takes a number above 0\n%s\n", a.c_str(), kUsage);
                return 2;
            }
            if (a == "--minutes")
                minutes = v;
            else if (a == "--walk")
                walkS = v;
            else if (a == "--seeds")
                seeds = static_cast<long>(v);
            else {
                first = static_cast<unsigned long long>(v);
                firstGiven = true;
            }
            continue;
        }
        if (a.rfind("-", 0) == 0) {
            fprintf(stderr, "powerWalk: %s is not an option\n%s\n", a.c_str(), kUsage);
            return 2;
        }
        profiles.push_back(a);
    }
    if (profiles.empty())
        profiles.assign(kWalkerProfiles, kWalkerProfiles + 8);
    // New seeds each run: the clock's seconds, past the small seeds the
    // suite keeps.
    if (!firstGiven)
        first = 1000 + static_cast<unsigned long long>(
                           std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() %
                           1000000);
    std::string again = firstGiven ? "" : " (from the clock; --first " + std::to_string(first) + " walks them again)";
    printf("seeds from %llu%s\n", first, again.c_str());
    fflush(stdout);

    std::vector<std::string> texts = sideBySide(
        profiles, [&](const std::string& p) { return walkProfile(p, minutes, seeds, first, walkS, verbose); });
    printf("%-24s %6s %7s %8s %8s %6s %7s %10s %8s  %s\n", "profile", "walks", "events", "refused", "changes",
           "trips", "breaks", "lock med s", "max s", "seeds");
    std::string details;
    bool any = false;
    for (const std::string& text : texts) {
        size_t cut = text.find('\x1f');
        std::string row = text.substr(0, cut);
        any = any || (!row.empty() && row.find("not run") == std::string::npos);
        fputs(row.c_str(), stdout);
        if (cut != std::string::npos)
            details += text.substr(cut + 1);
    }
    if (!details.empty())
        printf("\n%s:\n%s", verbose ? "The walks" : "Walks that broke an invariant", details.c_str());
    return any ? 0 : 1;
}
