// The scripted AT modem of the simulated board (sim/simModem.h).
#include "sim/simModem.h"

#include "platform/clock.h"
#include "platform/host/ioDevice.h"
#include "sim/board.h"
#include "sim/simProfile.h"
#include "sim/simPtyPort.h"
#include "sim/simState.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Ends the message text at the "> " prompt; feed() then sends or stores the text.
constexpr char kCtrlZ = 0x1a;
// Abandons the text at the prompt; outside the prompt it discards the command line typed so far.
constexpr char kEsc = 0x1b;

// Returns the text between the first two double quotes, or "" when either is missing. In
// AT+CMGS="+391234567890" the quotes stand at 8 and 22, so substr(9, 13) gives the number.
std::string quotedArg(const std::string& line)
{
    size_t a = line.find('"');
    size_t b = a == std::string::npos ? a : line.find('"', a + 1);
    return b == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
}

} // namespace

SimModem::SimModem()
{
    // A registered SIM without PIN, roaming off, a fair signal.
    script_["AT+CPIN?"] = {{"+CPIN: READY"}, "OK"};
    script_["AT+UDCONF=20"] = {{"+UDCONF: 20,0"}, "OK"};
    script_["AT+COPS?"] = {{"+COPS: 0,0,\"SimNet\""}, "OK"};
    script_["AT+CSQ"] = {{"+CSQ: 17,99"}, "OK"};
    script_["AT+CCID"] = {{"+CCID: 8939104520000000001"}, "OK"};
    script_["AT+CGSN"] = {{"004999010640000"}, "OK"};
    script_["AT+CCLK?"] = {{"+CCLK: \"26/01/01,00:00:00+00\""}, "OK"};
}

void SimModem::setAnswer(const std::string& cmd, const std::vector<std::string>& lines, const std::string& final)
{
    std::lock_guard<std::mutex> g(lock_);
    script_[cmd] = {lines, final};
}

void SimModem::setSilent(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    silent_ = on;
}

// The offset stays in force until it is set again, and counts from the start of the echo, not of
// the answer.
void SimModem::setSplit(size_t offset)
{
    std::lock_guard<std::mutex> g(lock_);
    split_ = offset;
}

void SimModem::setMissingOk(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    missingOk_ = on;
}

void SimModem::setGarbage(const std::string& bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    garbage_ = bytes;
}

void SimModem::setOverlong(size_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    overlong_ = length;
}

void SimModem::setNextIndex(int index)
{
    std::lock_guard<std::mutex> g(lock_);
    nextIndex_ = index;
}

// The message goes straight to the queue, past push(), so a split offset does not cut it.
void SimModem::injectCmt(const std::string& header, const std::string& text)
{
    std::lock_guard<std::mutex> g(lock_);
    out_.push_back("\r\n+CMT: " + header + "\r\n" + text + "\r\n");
}

void SimModem::injectRaw(const std::string& bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    out_.push_back(bytes);
}

// Queues output, cut in two when the split offset falls inside it: at 5, the 9 bytes
// "AT\r\r\nOK\r\n" become "AT\r\r\n" and "OK\r\n". An offset at or past the end leaves one chunk.
// The caller holds lock_.
void SimModem::push(const std::string& chunk)
{
    if (split_ > 0 && split_ < chunk.size()) {
        out_.push_back(chunk.substr(0, split_));
        out_.push_back(chunk.substr(split_));
    } else {
        out_.push_back(chunk);
    }
}

// Builds the echo, the information lines and the final line as one chunk. AT+CSQ gives
// "AT+CSQ\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n". Garbage wins over an overlong line when both are set,
// and the echo still precedes either. The caller holds lock_.
void SimModem::answer(const std::string& echo, std::vector<std::string> lines, const std::string& final)
{
    if (!garbage_.empty()) {
        push(echo + garbage_);
        return;
    }
    if (overlong_) {
        // One line longer than any buffer of the host, never ended.
        push(echo + "\r\n+" + std::string(overlong_, 'X'));
        return;
    }
    std::string text = echo;
    for (const std::string& l : lines)
        text += "\r\n" + l;
    if (!lines.empty())
        text += "\r\n";
    // The knob drops whatever final line the script holds, an "ERROR" as well as an "OK".
    if (!final.empty() && !missingOk_)
        text += "\r\n" + final + "\r\n";
    push(text);
}

// Runs one complete line under the lock feed() took; lock_ is not recursive, so nothing called
// from here may lock it again.
void SimModem::command(const std::string& line)
{
    transcript_.push_back(line);
    // A silent modem hears but neither echoes nor answers.
    if (silent_)
        return;
    std::string echo = line + "\r";
    // The script is looked up first and by the exact line, so setAnswer() can override the
    // built-in commands below, including the text prompt.
    auto scripted = script_.find(line);
    if (scripted != script_.end()) {
        answer(echo, scripted->second.first, scripted->second.second);
        return;
    }
    if (line.rfind("AT+CMGS=", 0) == 0 || line.rfind("AT+CMGW=", 0) == 0) {
        prompt_ = true;
        skipLf_ = true;
        // Character 6 is the last letter of the command name: S sends the text, W stores it.
        promptStore_ = line[6] == 'W';
        promptDest_ = quotedArg(line);
        body_.clear();
        // The prompt bypasses answer(), so the garbage, overlong and missing-OK knobs do not touch
        // it.
        push(echo + "\r\n> ");
        return;
    }
    if (line.rfind("AT+CMSS=", 0) == 0) {
        // The index starts after the 8 characters of "AT+CMSS=", and atoi stops at the comma
        // before the number.
        int index = atoi(line.c_str() + 8);
        auto it = stored_.find(index);
        if (it == stored_.end()) {
            // The error travels as an information line with an empty final line, so the missing-OK
            // knob does not remove it.
            answer(echo, {"+CMS ERROR: 321"}, "");
            return;
        }
        // A copy is sent under the number given in this command; the stored message stays until
        // AT+CMGD deletes it.
        SimModemSms m = it->second;
        m.dest = quotedArg(line);
        m.index = index;
        sent_.push_back(m);
        answer(echo, {"+CMSS: " + std::to_string(sent_.size())}, "OK");
        return;
    }
    if (line.rfind("AT+CMGD=", 0) == 0) {
        // Deleting an index that holds nothing is also answered with OK.
        stored_.erase(atoi(line.c_str() + 8));
        answer(echo, {}, "OK");
        return;
    }
    // A command neither scripted nor built in is simply accepted.
    answer(echo, {}, "OK");
}

// Takes the host's bytes one at a time. The partial line, the prompt state and the text live in
// members, so a command or a message may arrive over several calls.
void SimModem::feed(const char* bytes, size_t len)
{
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < len; i++) {
        char c = bytes[i];
        // The command ran at its CR, so the LF of a CR LF ending arrives with the prompt already
        // open and would become the first character of the text. Just one byte is examined; if it
        // is not an LF it is handled as text.
        if (prompt_ && skipLf_) {
            // The LF of the command line that opened the prompt.
            skipLf_ = false;
            if (c == '\n')
                continue;
        }
        if (prompt_) {
            if (c == kEsc) {
                // The text is neither recorded nor sent; the next prompt clears body_.
                prompt_ = false;
                push(body_ + "\r\nOK\r\n");
                continue;
            }
            if (c != kCtrlZ) {
                body_ += c;
                continue;
            }
            prompt_ = false;
            transcript_.push_back("<text> " + body_);
            SimModemSms m{promptDest_, body_, 0};
            if (promptStore_) {
                int index = nextIndex_++;
                m.index = index;
                stored_[index] = m;
                answer(body_ + "\x1a", {"+CMGW: " + std::to_string(index)}, "OK");
            } else {
                sent_.push_back(m);
                // The reference is the number of messages sent so far, so it starts again at 1
                // after clearRecords().
                answer(body_ + "\x1a", {"+CMGS: " + std::to_string(sent_.size())}, "OK");
            }
            continue;
        }
        if (c == '\r') {
            // Empty lines get no answer, and an LF after the CR is dropped below.
            if (!line_.empty())
                command(line_);
            line_.clear();
        } else if (c == '\n') {
            continue;
        } else if (c == kEsc) {
            line_.clear();
        } else {
            line_ += c;
        }
    }
}

bool SimModem::nextChunk(std::string* out)
{
    std::lock_guard<std::mutex> g(lock_);
    if (out_.empty())
        return false;
    *out = out_.front();
    out_.pop_front();
    return true;
}

bool SimModem::hasOutput()
{
    std::lock_guard<std::mutex> g(lock_);
    return !out_.empty();
}

std::vector<std::string> SimModem::transcript()
{
    std::lock_guard<std::mutex> g(lock_);
    return transcript_;
}

std::vector<SimModemSms> SimModem::sent()
{
    std::lock_guard<std::mutex> g(lock_);
    return sent_;
}

std::map<int, SimModemSms> SimModem::stored()
{
    std::lock_guard<std::mutex> g(lock_);
    return stored_;
}

// Stored messages and the next storage index survive, so AT+CMSS still works on messages written
// earlier.
void SimModem::clearRecords()
{
    std::lock_guard<std::mutex> g(lock_);
    transcript_.clear();
    sent_.clear();
}

namespace {

// The modem as a device of the I/O seam.
class ModemDevice : public IoDevice {
public:
    explicit ModemDevice(SimModem* m) : modem_(m) {}

    // Takes a new chunk only once the last one is used up, so two chunks are not merged in one
    // read and a split answer stays split. A 9-byte chunk read with a 4-byte buffer comes as 4, 4
    // and 1. Returns 0 when nothing is queued.
    ssize_t read(int, void* buf, size_t len) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (pending_.empty() && !modem_->nextChunk(&pending_))
            return 0;
        size_t n = pending_.size() < len ? pending_.size() : len;
        memcpy(buf, pending_.data(), n);
        pending_.erase(0, n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(int, const void* buf, size_t len) override
    {
        modem_->feed(static_cast<const char*>(buf), len);
        return static_cast<ssize_t>(len);
    }

    int ioctl(int, unsigned long request, void* arg) override
    {
        // The caller gets zeroed settings rather than whatever its buffer held.
        if (request == TCGETS)
            memset(arg, 0, sizeof(struct termios));
        return 0;
    }

    int waitInput(int, uint32_t timeoutUs) override
    {
        {
            // The device's lock is taken before the modem's, here as in read(); the modem does not
            // call back into the device, so the order cannot reverse.
            std::lock_guard<std::mutex> g(lock_);
            if (!pending_.empty() || modem_->hasOutput())
                return 1;
        }
        // Sleeps with the lock released. Output queued during the sleep is reported by the next
        // call.
        clockSleepUs(timeoutUs);
        return 0;
    }

private:
    SimModem* modem_;
    std::mutex lock_;
    std::string pending_;
};

// The serving thread keeps a plain pointer to this object, so it lives on the heap, where moving
// its unique_ptr leaves its address unchanged.
struct PtyModem {
    SimModem* modem = nullptr;
    int master = -1;
    std::string transcriptFile;
    std::atomic<bool> stop{false};
    std::thread thread;

    // The thread must have ended before the descriptor it polls is closed. After simModemStopPty()
    // it is already joined and just the close remains.
    ~PtyModem()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (master >= 0)
            close(master);
    }
};

// The pseudo-terminals go first at exit, before the modems they serve.
struct ModemsState {
    std::mutex lock;
    // Members are destroyed in reverse order, so owned must stay declared before the devices and
    // pseudo-terminals that point to its modems.
    std::map<std::string, std::unique_ptr<SimModem>> owned; // modems of the profile
    std::map<std::string, std::unique_ptr<ModemDevice>> devices;
    std::map<std::string, std::unique_ptr<PtyModem>> ptys;
};

ModemsState& mods()
{
    static ModemsState s;
    return s;
}

void writeTranscript(PtyModem* p)
{
    std::string text;
    for (const std::string& l : p->modem->transcript())
        text += l + "\n";
    simWriteFile(p->transcriptFile, text);
}

void serve(PtyModem* p)
{
    char buf[256];
    size_t lines = 0;
    while (!p->stop.load()) {
        struct pollfd pfd = {p->master, POLLIN, 0};
        // The 20 ms limit bounds how long a stop request or an injected message waits when the
        // host sends nothing.
        int r = ::poll(&pfd, 1, 20);
        if (r > 0 && (pfd.revents & POLLIN)) {
            ssize_t n = ::read(p->master, buf, sizeof buf);
            if (n > 0)
                p->modem->feed(buf, static_cast<size_t>(n));
        }
        std::string chunk;
        while (p->modem->nextChunk(&chunk)) {
            size_t done = 0;
            while (done < chunk.size()) {
                // A write may take part of the chunk, so the loop goes on from where it stopped;
                // on an error the rest of that chunk is dropped.
                ssize_t n = ::write(p->master, chunk.data() + done, chunk.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
        }
        size_t now = p->modem->transcript().size();
        // The file follows the line count, so clearing the records rewrites it too.
        if (now != lines) {
            lines = now;
            writeTranscript(p);
        }
    }
}

} // namespace

// Each call makes a new device, kept until exit under its own address as key. Devices on the same
// modem share one output queue, so a chunk read through one is gone for the others.
IoDevice* simModemDevice(SimModem* modem)
{
    std::lock_guard<std::mutex> g(mods().lock);
    auto dev = std::make_unique<ModemDevice>(modem);
    IoDevice* d = dev.get();
    mods().devices[std::to_string(reinterpret_cast<uintptr_t>(d))] = std::move(dev);
    return d;
}

int simModemStartPty(SimModem* modem, const char* path)
{
    // The master side passes bytes as they are.
    char slave[128];
    int master = simOpenPty(slave, sizeof slave, true);
    if (master < 0) {
        fprintf(stderr, "simulated board: no pseudo-terminal for %s\n", path);
        return -1;
    }
    auto p = std::make_unique<PtyModem>();
    p->modem = modem;
    p->master = master;
    std::string name = path;
    // "/dev/ttyS1" gives "ttyS1.transcript". Without a slash rfind returns npos, and npos + 1
    // wraps to 0, which keeps the whole name.
    name = name.substr(name.rfind('/') + 1) + ".transcript";
    p->transcriptFile = simFilePath(name.c_str());
    // The thread reads the fields above without a lock, so they must be set before it starts.
    p->thread = std::thread(serve, p.get());
    ioRegisterHostNode(path, slave);
    std::lock_guard<std::mutex> g(mods().lock);
    // An entry already at this path is destroyed here, which stops its thread.
    mods().ptys[path] = std::move(p);
    return 0;
}

void simModemStopPty(const char* path)
{
    std::unique_ptr<PtyModem> p;
    {
        std::lock_guard<std::mutex> g(mods().lock);
        auto it = mods().ptys.find(path);
        if (it == mods().ptys.end())
            return;
        // Taken out of the map under the lock but joined after its release, so other callers do
        // not wait for the thread to end.
        p = std::move(it->second);
        mods().ptys.erase(it);
    }
    ioRegisterHostNode(path, "");
    p->stop = true;
    p->thread.join();
    // Written after the join, when the serving thread can no longer write the same file.
    writeTranscript(p.get());
}

// Finds a modem while its pseudo-terminal is registered; one reached just through simModemDevice()
// is not found.
SimModem* simModemAt(const char* path)
{
    std::lock_guard<std::mutex> g(mods().lock);
    auto it = mods().ptys.find(path);
    return it == mods().ptys.end() ? nullptr : it->second->modem;
}

void simModemsAttach(const std::string& profileText)
{
    SimProfile prof;
    if (simProfileParse(profileText, &prof, nullptr) != 0)
        return;
    for (const SimProfileUart& u : prof.uarts) {
        // Paths already served are skipped, so attaching the same profile again starts no second
        // thread.
        if (u.kind != "atmodem" || simModemAt(u.path.c_str()))
            continue;
        SimModem* m;
        {
            // This scope must close before simModemStartPty(), which takes the same lock. A modem
            // whose pseudo-terminal was stopped is reused with its script and records.
            std::lock_guard<std::mutex> g(mods().lock);
            auto& slot = mods().owned[u.path];
            if (!slot)
                slot = std::make_unique<SimModem>();
            m = slot.get();
        }
        simModemStartPty(m, u.path.c_str());
    }
}
