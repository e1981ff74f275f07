#include "tools/unit/unitPowerWatch.h"

#include "ids/alarmIds.h"
#include "ids/dbPoolCells.h"
#include "tools/unit/unitPlant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

PlantSampler::PlantSampler(const std::string& root, int periodMs)
    : root_(root), periodMs_(periodMs), start_(std::chrono::steady_clock::now())
{
    // The first read attaches this process to the sandbox's board: on the
    // caller's thread, before the sampler's own reads.
    samples_.push_back(read(0.0));
    thread_ = std::thread([this] { run(); });
}

PlantSampler::Sample PlantSampler::read(double t) const
{
    Sample s{t, plantForwardDbm(root_)};
    std::string trip = plantQuantity(root_, "fwd_trip_dbm");
    s.tripDbm = trip == "never" ? INFINITY : trip.empty() || trip == "none" ? NAN : atof(trip.c_str());
    s.tripped = plantQuantity(root_, "tripped") != "0";
    return s;
}

PlantSampler::~PlantSampler()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

double PlantSampler::now() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void PlantSampler::run()
{
    while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs_));
        // Stamped when the read starts: a sample stamped after a moment
        // shows the plant as it was after it, however long the read took.
        Sample s = read(now());
        std::lock_guard<std::mutex> g(lock_);
        samples_.push_back(s);
    }
}

std::vector<PlantSampler::Sample> PlantSampler::since(double t) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto from = std::lower_bound(samples_.begin(), samples_.end(), t,
                                 [](const Sample& s, double v) { return s.t < v; });
    return std::vector<Sample>(from, samples_.end());
}

PlantSampler::Sample PlantSampler::last() const
{
    std::lock_guard<std::mutex> g(lock_);
    return samples_.empty() ? Sample{-1, NAN} : samples_.back();
}

namespace {

const char* const kEventLog = "/mnt/ubi0/log/VRL_Event.log";
const char* const kBookLog = "/mnt/ubi0/log/VRL_Book.log";

std::string from(const std::string& text, size_t offset)
{
    return text.substr(std::min(offset, text.size()));
}

} // namespace

double logLineStamp(const std::string& line)
{
    for (size_t i = 0; i + 19 <= line.size(); i++) {
        struct tm tm = {};
        char sep[3] = {};
        if (sscanf(line.c_str() + i, "%4d/%2d/%2d%c%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &sep[0],
                   &tm.tm_hour, &tm.tm_min, &tm.tm_sec) == 7 &&
            sep[0] == '-') {
            tm.tm_year -= 1900;
            tm.tm_mon -= 1;
            return static_cast<double>(timegm(&tm));
        }
    }
    return -1;
}

namespace {

// The time stamp of the line that holds `at`, in seconds; -1 without one.
double stampOfLine(const std::string& log, size_t at)
{
    size_t begin = log.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = log.find('\n', at);
    return logLineStamp(log.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

} // namespace

bool rfOutputLockedBit(const DaemonLauncher& unit)
{
    uint32_t n = EVENT_RF_OUTPUT - 1u, word = unit.cell(CELL_EVENT_BITMAP[n / 32].section, CELL_EVENT_BITMAP[n / 32].index);
    if (word == 0xDEADBEEFu)
        return false;
    uint8_t byte = static_cast<uint8_t>(word >> (8 * (n % 32 / 8)));
    return (byte >> (n % 8) & 1) != 0;
}

double logSecondsBetween(const std::string& log, size_t offset, const std::string& fromText, const std::string& toText,
                         std::string* toLine)
{
    size_t a = log.find(fromText, std::min(offset, log.size()));
    if (a == std::string::npos)
        return -1;
    size_t b = log.find(toText, a + fromText.size());
    if (b == std::string::npos)
        return -1;
    if (toLine) {
        size_t begin = log.rfind('\n', b);
        begin = begin == std::string::npos ? 0 : begin + 1;
        *toLine = log.substr(begin, log.find('\n', b) - begin);
    }
    double ta = stampOfLine(log, a), tb = stampOfLine(log, b);
    return ta < 0 || tb < 0 ? -1 : tb - ta;
}

LogMark logMark(const DaemonLauncher& unit)
{
    return {unit.file(kEventLog).size(), unit.file(kBookLog).size()};
}

namespace {

// The lines of `text` that `keep` holds for, one a line.
std::string linesWhere(const std::string& text, const std::function<bool(const std::string&)>& keep)
{
    std::string out;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (keep(line))
            out += line + "\n";
        begin = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// The lines of `text` holding any of `texts`.
std::string linesHolding(const std::string& text, std::initializer_list<const char*> texts)
{
    return linesWhere(text, [&](const std::string& line) {
        for (const char* t : texts)
            if (line.find(t) != std::string::npos)
                return true;
        return false;
    });
}

} // namespace

namespace {

// What an alarm's edge line names: the text between the log's "EVENT: " and
// the edge; "" for any other line.
std::string edgeLabel(const std::string& line, const char* edge)
{
    size_t at = line.find(edge);
    size_t begin = line.find("EVENT: ");
    if (at == std::string::npos || begin == std::string::npos || begin + 7 > at)
        return "";
    return line.substr(begin + 7, at - begin - 7);
}

// The summary lines of the event log since `from` ("TX Alarm <--- In", "TX
// Warning <--- In"), each followed by what stood behind it: the alarms and
// warnings whose last edge before it in the whole log came in, and the
// event bits of the summary's inputs set now. A summary names no alarm of
// its own.
std::string summaryCauses(const DaemonLauncher& unit, size_t from)
{
    const std::string log = unit.file(kEventLog);
    std::vector<std::string> standing;
    std::string out;
    size_t begin = 0;
    while (begin < log.size()) {
        size_t end = log.find('\n', begin);
        std::string line = log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        std::string in = edgeLabel(line, " <--- In"), out_ = edgeLabel(line, " ---> Out");
        bool summary = in == "TX Alarm" || in == "TX Warning";
        if (summary && begin >= from) {
            out += "  behind \"" + in + " <--- In\":";
            for (const std::string& a : standing)
                out += " [" + a + "]";
            out += standing.empty() ? " no alarm line in\n" : "\n";
        } else if (!in.empty() && in != "TX Alarm" && in != "TX Warning") {
            if (std::find(standing.begin(), standing.end(), in) == standing.end())
                standing.push_back(in);
        } else if (!out_.empty()) {
            standing.erase(std::remove(standing.begin(), standing.end(), out_), standing.end());
        }
        begin = end == std::string::npos ? log.size() : end + 1;
    }
    if (out.empty())
        return out;
    // The transmitter logic sums its summaries up from the first five bytes
    // of the event bitmap (1-based bits).
    out += "  event bits 1 to 40 set now:";
    for (uint32_t bit = 1; bit <= 40; bit++) {
        uint32_t byte = (bit - 1u) / 8u;
        uint32_t word = unit.cell(CELL_EVENT_BITMAP[byte / 4].section, CELL_EVENT_BITMAP[byte / 4].index);
        uint8_t b = static_cast<uint8_t>(word >> (8u * (byte % 4u)));
        if (b >> ((bit - 1u) % 8u) & 1u)
            out += " " + std::to_string(bit);
    }
    return out + "\n";
}

} // namespace

std::string badPowerLines(const DaemonLauncher& unit, const LogMark& mark)
{
    // Every alarm and warning logs its coming in as "<--- In"; a lockout
    // logs LOCKOUT (an external amplifier's or detector's, "lockout
    // detected") in the event log, and its retries and one found at
    // start-up in the book log. A summary line comes with what stood behind
    // it.
    std::string lines = linesHolding(from(unit.file(kEventLog), mark.event),
                                     {"LOCKOUT", "Lockout", "lockout detected", "TX Status -> STBY", "<--- In"}) +
                        linesHolding(from(unit.file(kBookLog), mark.book),
                                     {"Re-try", "Lockout", "LOCKOUT detected from EEPROM"});
    return lines.empty() ? lines : lines + summaryCauses(unit, mark.event);
}

bool isTripLine(const std::string& line)
{
    for (const char* trip : kTripLines)
        if (line.find(trip) != std::string::npos)
            return true;
    return false;
}

std::string tripLinesIn(const std::string& text)
{
    return linesWhere(text, isTripLine);
}

std::string tripLinesSince(const DaemonLauncher& unit, const LogMark& mark)
{
    return tripLinesIn(from(unit.file(kEventLog), mark.event)) + tripLinesIn(from(unit.file(kBookLog), mark.book));
}

PowerChange watchPowerChange(DaemonLauncher& unit, const PlantSampler& plant, const LogMark& mark, double actionT,
                             double fromDbm, double toDbm, const PowerWatchLimits& limits, const WaitWatch& watch)
{
    PowerChange c;
    c.from = fromDbm;
    c.to = toDbm;
    c.switchOn = std::isnan(fromDbm);
    double higher = c.switchOn ? toDbm : std::max(fromDbm, toDbm);
    double lower = c.switchOn ? toDbm : std::min(fromDbm, toDbm);
    const char* startLine = c.switchOn ? "TX Status -> ON" : "TX Power Change --> START";
    std::string stopLine;
    double stopSeen = -1;
    auto over = [&] {
        std::string ev = unit.file(kEventLog);
        c.stopS = logSecondsBetween(ev, mark.event, startLine, "TX Power Change <-- STOP", &stopLine);
        // A write while a change still runs starts no new one (no START
        // line) but restarts its power-up time: the change then runs from
        // the action, and its STOP is timed from when it was first seen.
        size_t stop = ev.find("TX Power Change <-- STOP", std::min(mark.event, ev.size()));
        if (stop != std::string::npos && stopSeen < 0)
            stopSeen = plant.now();
        if (c.stopS < 0 && stop != std::string::npos && ev.find(startLine, mark.event) == std::string::npos) {
            c.stopS = stopSeen - actionT;
            size_t begin = ev.rfind('\n', stop);
            begin = begin == std::string::npos ? 0 : begin + 1;
            stopLine = ev.substr(begin, ev.find('\n', stop) - begin);
        }
        c.stopLockout = stopLine.find("[LOCKOUT]") != std::string::npos;
        std::vector<PlantSampler::Sample> s = plant.since(actionT);
        // Inside the band from the last sample outside it on.
        double lastOut = actionT;
        int held = 0;
        for (const PlantSampler::Sample& x : s) {
            bool inside = std::isfinite(x.dbm) && std::fabs(x.dbm - toDbm) <= limits.bandDb;
            if (!inside) {
                lastOut = x.t;
                held = 0;
            } else {
                held++;
            }
        }
        c.held = held;
        c.settleS = held > 0 ? lastOut - actionT : -1;
        double inside = held > 0 && !s.empty() ? s.back().t - lastOut : 0;
        return c.stopS >= 0 && inside >= limits.holdS;
    };
    pollUntil(
        [&] {
            unit.dropNotifications();
            return over() || plant.now() - actionT >= limits.giveUpS;
        },
        static_cast<int>(limits.giveUpS * 1000) + 5000, 250, watch);
    c.ended = over();

    // Every sample of the change: the plant comes from nothing at a
    // switch-on (a sample without power is a carrier lost only once it
    // radiated), never more than the limit above the higher set power. A
    // carrier coming back from nothing (a switch-on, or after a dark spell,
    // itself counted as lost) rises as at a switch-on: it is judged below
    // the lower set power only once it has reached the band.
    bool radiated = false;
    bool rising = c.switchOn;
    char buf[64];
    int n = 0;
    for (const PlantSampler::Sample& x : plant.since(actionT)) {
        if ((n++ % 4) == 0 && c.trace.size() < 2400) {
            snprintf(buf, sizeof buf, " %.1f:%.2f", x.t - actionT, x.dbm);
            c.trace += buf;
        }
        if (!std::isfinite(x.dbm)) {
            c.dark = c.dark || radiated || !c.switchOn;
            rising = true;
            continue;
        }
        radiated = true;
        if (rising && std::fabs(x.dbm - toDbm) <= limits.bandDb)
            rising = false;
        double o = x.dbm - higher, u = lower - x.dbm;
        if (std::isnan(c.over) || o > c.over) {
            c.over = o;
            c.overAt = x.t - actionT;
        }
        if (!rising && (std::isnan(c.under) || u > c.under))
            c.under = u;
        c.lastDbm = x.dbm;
    }
    c.badLines = badPowerLines(unit, mark);
    return c;
}
