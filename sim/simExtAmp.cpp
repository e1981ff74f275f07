// External RF amplifiers on a pseudo-terminal: DCM block reads and writes
// answered by each amplifier at its bus address.
#include "sim/simExtAmp.h"

#include "sim/simPlant.h"
#include "sim/simProfile.h"
#include "sim/simPtyPort.h"
#include "sim/simState.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The frame bytes: start, escape (also the marker before the checksum),
// end; body bytes of these or of 0x64 to 0x69 travel escaped.
constexpr uint8_t kStart = 0xFE, kEscape = 0xFC, kEnd = 0xFD;
constexpr uint8_t kBlockRead = 4, kBlockWrite = 5, kAckStatus = 139, kBlockStatus = 140;

// The port's pseudo-terminal and what the profile says of the amplifiers
// (a later board of the process may say otherwise while the thread runs).
struct Served {
    int master = -1;
    std::string slave;
    std::atomic<int> count{0};
    std::atomic<uint32_t> model{21100};
    std::atomic<uint32_t> nominalW{1000};
    std::atomic<double> gainDb{20.0};
};

struct Module {
    std::mutex lock;
    Served* served = nullptr; // the port of this process, once started
    int count = 0;            // the attached board's amplifiers
};

Module& mod()
{
    static Module m;
    return m;
}

bool mustEscape(uint8_t b)
{
    return b == kStart || b == kEscape || b == kEnd || (b >= 0x64 && b <= 0x69);
}

// A running amplifier: its RF enabled (table 4 element 2) and no alarm of
// its supplies or voltages (S0) stopping it.
bool running(const SimExtAmpUnit& u)
{
    return u.rfEnable.load() == 1 && u.s0.load() == 0;
}

double plantForward()
{
    if (!simPlantPresent())
        return NAN;
    SimBusGuard g(SIM_BUS_I2C1);
    for (auto& [k, v] : simPlantQuantities())
        if (k == "fwd_dbm")
            return v == "none" || v.empty() ? NAN : atof(v.c_str());
    return NAN;
}

void putU16(std::vector<uint8_t>& d, uint32_t v)
{
    d.push_back(static_cast<uint8_t>(v >> 8));
    d.push_back(static_cast<uint8_t>(v));
}

void putU32(std::vector<uint8_t>& d, uint32_t v)
{
    for (int k = 3; k >= 0; k--)
        d.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The items of a table as the amplifier `u` (address `address`) holds
// them; false for a table it has not.
bool tableData(const Served& p, SimExtAmpUnit& u, int address, uint8_t table, std::vector<uint8_t>* d)
{
    switch (table) {
    case 1:
        d->assign(25, 0);
        (*d)[0] = 43; // unit kind: an FM amplifier
        (*d)[3] = 0x21;
        (*d)[4] = static_cast<uint8_t>(address);
        return true;
    case 2: {
        uint8_t st[3];
        simExtAmpStatus(u, st);
        d->assign(st, st + 3);
        return true;
    }
    case 3: {
        // Element 8: forward power in percent of the reference power, the
        // exciter's power raised by the gain; element 9 the reflected one
        // (a good load: 30 dB down).
        double fwd = plantForward();
        double pct = 0;
        if (running(u) && std::isfinite(fwd))
            pct = 100.0 * std::pow(10.0, (fwd + p.gainDb.load() - 30.0) / 10.0) / p.nominalW.load();
        for (int e = 1; e <= 26; e++) {
            uint32_t v = 0;
            if (e == 8)
                v = static_cast<uint32_t>(std::lround(std::min(pct, 300.0)));
            else if (e == 9)
                v = static_cast<uint32_t>(std::lround(pct / 1000.0));
            else if (e == 6)
                v = 350; // temperature, tenths of a degree
            putU16(*d, v);
        }
        return true;
    }
    case 4:
        *d = {static_cast<uint8_t>(u.table4Byte.load()), static_cast<uint8_t>(u.rfEnable.load())};
        return true;
    case 8: {
        const uint32_t words[14] = {0, 1000u + static_cast<uint32_t>(address), p.model.load(), 88, 108,
                                    p.nominalW.load(), p.nominalW.load(), u.supplyDv.load() / 10,
                                    u.frequencyMhz.load(), 0, 0, 0, 0, 0};
        for (uint32_t w : words)
            putU32(*d, w);
        return true;
    }
    case 9:
        for (int i = 0; i < 11; i++)
            putU32(*d, 0);
        return true;
    default:
        return false;
    }
}

void applyWrite(SimExtAmpUnit& u, uint8_t table, uint8_t element, uint32_t v)
{
    if (table == 4 && element == 1)
        u.table4Byte = v;
    else if (table == 4 && element == 2)
        u.rfEnable = v;
    else if (table == 5 && element >= 1 && element <= 7)
        u.table5[element - 1] = v;
    else if (table == 8 && element == 8)
        u.supplyDv = v;
    else if (table == 8 && element == 9)
        u.frequencyMhz = v;
}

void sendFrame(const Served& p, uint8_t address, uint8_t command, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> f = {kStart, address, command};
    for (uint8_t b : body) {
        if (mustEscape(b))
            f.push_back(kEscape);
        f.push_back(b);
    }
    f.push_back(kEscape);
    uint32_t sum = 0;
    for (uint8_t b : f)
        sum += b;
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(kEnd);
    if (::write(p.master, f.data(), f.size()) < 0)
        return;
}

// One request frame: address, command and the unescaped body.
void handle(const Served& p, SimExtAmpKnobs& k, uint8_t address, uint8_t command, const std::vector<uint8_t>& b)
{
    if (address < 1 || address > p.count || b.size() < 3)
        return;
    SimExtAmpUnit& u = k.units[address - 1];
    if (u.silent.load())
        return;
    uint8_t count = b[0], table = b[1], first = static_cast<uint8_t>(b[2] >> 2), size = b[2] & 3u;
    uint8_t st[3];
    simExtAmpStatus(u, st);
    std::vector<uint8_t> status(st, st + 3);
    if (command == kBlockRead) {
        std::vector<uint8_t> d;
        if (first != 1 || !tableData(p, u, address, table, &d))
            return;
        u.reads++;
        std::vector<uint8_t> body = {count, table, b[2]};
        size_t bytes = static_cast<size_t>(count) * (size == 3 ? 4 : size);
        d.resize(bytes, 0);
        body.insert(body.end(), d.begin(), d.end());
        body.insert(body.end(), status.begin(), status.end());
        sendFrame(p, address, kBlockStatus, body);
    } else if (command == kBlockWrite) {
        size_t n = size == 3 ? 4 : size;
        if (count != 1 || n == 0 || b.size() < 3 + n)
            return;
        uint32_t v = 0;
        for (size_t i = 0; i < n; i++)
            v = v << 8 | b[3 + i];
        applyWrite(u, table, first, v);
        u.writes++;
        std::vector<uint8_t> body = {0};
        body.insert(body.end(), status.begin(), status.end());
        sendFrame(p, address, kAckStatus, body);
    }
}

void serve(Served* p)
{
    // The frame being received: its raw bytes (for the checksum) and its
    // unescaped bytes after the start.
    std::vector<uint8_t> raw, bytes;
    bool inFrame = false, escape = false;
    uint8_t buf[256];
    for (;;) {
        struct pollfd pfd = {p->master, POLLIN, 0};
        int r = ::poll(&pfd, 1, 50);
        if (r <= 0 || !(pfd.revents & POLLIN)) {
            if (r > 0 && (pfd.revents & (POLLHUP | POLLERR)))
                usleep(20000); // no slave open yet
            continue;
        }
        ssize_t n = ::read(p->master, buf, sizeof buf);
        for (ssize_t i = 0; i < n; i++) {
            uint8_t c = buf[i];
            if (!inFrame) {
                if (c == kStart) {
                    inFrame = true;
                    escape = false;
                    raw = {c};
                    bytes.clear();
                }
                continue;
            }
            if (escape) {
                escape = false;
                raw.push_back(c);
                bytes.push_back(c);
                continue;
            }
            if (c == kStart) {
                raw = {c};
                bytes.clear();
                continue;
            }
            if (c == kEscape) {
                escape = true;
                raw.push_back(c);
                continue;
            }
            if (c != kEnd) {
                raw.push_back(c);
                bytes.push_back(c);
                continue;
            }
            // The end: the last byte was the checksum of all before it.
            inFrame = false;
            SimExtAmpKnobs* k = simExtAmpKnobs();
            if (!k || bytes.size() < 3 || raw.size() < 2)
                continue;
            uint32_t sum = 0;
            for (size_t j = 0; j + 1 < raw.size(); j++)
                sum += raw[j];
            if (static_cast<uint8_t>(sum) != raw.back()) {
                k->badFrames++;
                continue;
            }
            std::vector<uint8_t> body(bytes.begin() + 2, bytes.end() - 1);
            handle(*p, *k, bytes[0], bytes[1], body);
        }
    }
}

} // namespace

void simExtAmpStatus(const SimExtAmpUnit& u, uint8_t out[3])
{
    out[0] = static_cast<uint8_t>(u.s0.load());
    out[1] = static_cast<uint8_t>(u.s1.load() | (running(u) ? 0x80u : 0u));
    out[2] = static_cast<uint8_t>(u.s2.load());
}

SimExtAmpKnobs* simExtAmpKnobs()
{
    SimBoardState* s = simState();
    return s ? &s->extAmp : nullptr;
}

int simExtAmpCount()
{
    std::lock_guard<std::mutex> g(mod().lock);
    return mod().count;
}

void simExtAmpPowerOn(SimExtAmpKnobs* k)
{
    for (SimExtAmpUnit& u : k->units) {
        u.s0 = 0;
        u.s1 = 0x10;
        u.s2 = 0;
        u.silent = 0;
        u.frequencyMhz = 98;
        u.supplyDv = 500;
        u.rfEnable = 0;
        u.table4Byte = 8;
        for (std::atomic<uint32_t>& v : u.table5)
            v = 0;
        u.reads = 0;
        u.writes = 0;
    }
    k->badFrames = 0;
}

void simExtAmpAttach(const std::string& profileText)
{
    SimProfile prof;
    const SimProfileUart* line = nullptr;
    if (simProfileParse(profileText, &prof, nullptr) == 0)
        for (const SimProfileUart& u : prof.uarts)
            if (u.kind == "extamp" && u.path == "/dev/ttyS0")
                line = &u;
    std::lock_guard<std::mutex> g(mod().lock);
    if (!line) {
        // A board without them: the port is the board's own again.
        mod().count = 0;
        simLinkPort0()->serveWith("");
        return;
    }
    auto o = simParseOptions(line->opts);
    bool start = !mod().served;
    if (start) {
        char slave[128];
        int master = simOpenPty(slave, sizeof slave, true);
        if (master < 0) {
            fprintf(stderr, "simulated board: no pseudo-terminal for /dev/ttyS0\n");
            return;
        }
        mod().served = new Served(); // lives as long as the process, as its thread
        mod().served->master = master;
        mod().served->slave = slave;
    }
    Served* p = mod().served;
    int count = o.count("count") ? atoi(o["count"].c_str()) : 1;
    p->count = count < 1 ? 1 : count > kSimExtAmpMax ? kSimExtAmpMax : count;
    p->model = o.count("model") ? static_cast<uint32_t>(strtoul(o["model"].c_str(), nullptr, 0)) : 21100u;
    uint32_t nominal = o.count("nominal") ? static_cast<uint32_t>(strtoul(o["nominal"].c_str(), nullptr, 0)) : 1000u;
    p->nominalW = nominal == 0 ? 1000u : nominal;
    p->gainDb = o.count("gain") ? atof(o["gain"].c_str()) : 20.0;
    mod().count = p->count;
    if (start)
        std::thread(serve, p).detach();
    simLinkPort0()->serveWith(p->slave);
}
