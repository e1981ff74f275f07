// dcmcodec: the DCM frame codec behind text lines, for comparing it with
// another implementation. One answer line per input line:
//   enc M A C BODY [d=HEX]   ->  the frame in lower-case hex, or "err R"
//   dec M N HEX              ->  M A C BODY [d=HEX], or "err R"
// M address mode, A address, C command, N the preset data length. BODY is
// "list" followed by elements s/t/e/v (size type, table, element, value),
// "block s/t/f/n" (size type, table, first element, count) with "x=HEX" when
// the block carries data, or "none" (no access type). Numbers are decimal.
// A line that cannot be read is answered "bad".
#include "links/dcmMsg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Translates between text lines and DCM messages, leaving the frame format itself to the two DMSG
// functions. main() picks encode() or decode() by the first word and hands over the rest of the
// line as a stream. Both fill a zeroed message, call the codec and turn a non-zero result into
// "err R", while input that does not parse or would overrun a buffer gets "bad" before the codec
// is called. The helpers parse and print the hex and slash-separated fields, and no state is kept
// from one line to the next.
bool parseHex(const std::string& s, std::vector<uint8_t>* out)
{
    if (s.size() % 2)
        return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        std::string byte = s.substr(i, 2);
        unsigned long v = strtoul(byte.c_str(), &end, 16);
        // Parsing must reach the terminator: "4g" stops at the g and is refused. Bytes already
        // appended stay in out, so callers drop it on failure.
        if (*end)
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    // Two digits and the terminator.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// Reads exactly n decimal numbers separated by slashes: with n = 4, "3/1/0/5" passes, while
// "3/1/0" and "3/1/0/5/" fail. On failure v may be partly filled.
bool parseNums(const std::string& s, unsigned long* v, int n)
{
    const char* p = s.c_str();
    for (int i = 0; i < n; i++) {
        char* end = nullptr;
        v[i] = strtoul(p, &end, 10);
        // No digits leaves end at p; otherwise a slash must follow each number but the last, which
        // must end the string.
        if (end == p || (i < n - 1 ? *end != '/' : *end != 0))
            return false;
        p = end + 1;
    }
    return true;
}

// Used by decode() alone, to decide whether a block is printed with its x= data.
bool blockCarriesData(uint8_t c)
{
    return c == DCM_CMD_BLOCK_WRITE || c == DCM_REPLY_BLOCK || c == DCM_REPLY_BLOCK_STATUS || c == DCM_REPLY_ACK ||
           c == DCM_REPLY_ACK_STATUS;
}

std::string encode(std::istringstream& in)
{
    unsigned long mode, addr, cmd;
    std::string body;
    if (!(in >> mode >> addr >> cmd >> body))
        return "bad";
    // Fields the line does not mention stay zero, including block data beyond a short x= value.
    DcmMsg msg = {};
    msg.addrMode = static_cast<uint32_t>(mode);
    msg.state = DCM_STATE_READY;
    msg.address = static_cast<uint32_t>(addr);
    msg.command = static_cast<uint8_t>(cmd);
    std::string tok;
    if (body == "list") {
        msg.accessType = DCM_TYPE_WRITE_LIST;
    } else if (body == "block") {
        unsigned long v[4];
        if (!(in >> tok) || !parseNums(tok, v, 4))
            return "bad";
        // Blocks use this access type in both directions; whether data goes along depends on the
        // command, not on the type.
        msg.accessType = DCM_TYPE_READ_BLOCK;
        msg.block.sizeType = static_cast<uint32_t>(v[0]);
        msg.block.table = static_cast<uint8_t>(v[1]);
        msg.block.firstElem = static_cast<uint8_t>(v[2]);
        msg.count = static_cast<uint8_t>(v[3]);
    } else if (body != "none") {
        return "bad";
    }
    int elems = 0;
    while (in >> tok) {
        std::vector<uint8_t> bytes;
        if (tok.rfind("d=", 0) == 0) {
            // The size is checked before the copy because dataBlock is a fixed array.
            if (!parseHex(tok.substr(2), &bytes) || bytes.size() > kDcmDataBlockMax)
                return "bad";
            msg.dataLen = static_cast<uint8_t>(bytes.size());
            // An empty vector may return a null pointer, which memcpy must not be given even for
            // zero bytes.
            if (!bytes.empty())
                memcpy(msg.dataBlock, bytes.data(), bytes.size());
        } else if (tok.rfind("x=", 0) == 0) {
            if (!parseHex(tok.substr(2), &bytes) || bytes.size() > kDcmBlockDataMax)
                return "bad";
            if (!bytes.empty())
                memcpy(msg.block.data, bytes.data(), bytes.size());
        } else {
            unsigned long v[4];
            // The count field has 8 bits, so 255 elements are the most it can express; a 256th
            // makes the line "bad" instead of wrapping the count to 0.
            if (body != "list" || !parseNums(tok, v, 4) || elems >= 255)
                return "bad";
            // More than the list holds only counts: the encoder refuses it.
            if (elems < kDcmListMax)
                msg.list[elems] = DcmWriteElem{static_cast<uint32_t>(v[0]), static_cast<uint8_t>(v[1]),
                                               static_cast<uint8_t>(v[2]), static_cast<uint32_t>(v[3])};
            elems++;
        }
    }
    // Set only now because the elements follow the body word; the count includes those that were
    // not stored.
    if (body == "list")
        msg.count = static_cast<uint8_t>(elems);
    DcmFrameBuf frame;
    int r = DMSG_FromMsgToFrame(&msg, &frame);
    if (r != 0)
        return "err " + std::to_string(r);
    return hex(frame.data, frame.len);
}

std::string decode(std::istringstream& in)
{
    unsigned long mode, preset;
    std::string h;
    if (!(in >> mode >> preset))
        return "bad";
    in >> h; // an empty frame is allowed
    std::vector<uint8_t> bytes;
    if (!parseHex(h, &bytes) || bytes.size() > kDcmFrameMax)
        return "bad";
    DcmFrameBuf frame;
    if (!bytes.empty())
        memcpy(frame.data, bytes.data(), bytes.size());
    // Only the first len bytes of the frame are filled, so the length must match the copy above.
    frame.len = static_cast<uint16_t>(bytes.size());
    frame.flag = 0;
    DcmMsg msg = {};
    // Goes in before the call, since the codec receives the preset through the message it fills.
    msg.dataLen = static_cast<uint8_t>(preset);
    int r = DMSG_FromFrameToMsg(&frame, &msg, static_cast<uint32_t>(mode), 0);
    if (r != 0)
        return "err " + std::to_string(r);
    // Fields are written in the order encode() reads them, so an answer that is not an error can
    // be put after "enc" to go the other way.
    std::string out = std::to_string(msg.addrMode) + " " + std::to_string(msg.address) + " " +
                      std::to_string(msg.command) + " ";
    if (msg.accessType == DCM_TYPE_WRITE_LIST) {
        out += "list";
        for (int i = 0; i < msg.count; i++) {
            const DcmWriteElem& e = msg.list[i];
            out += " " + std::to_string(e.sizeType) + "/" + std::to_string(e.table) + "/" +
                   std::to_string(e.element) + "/" + std::to_string(e.value);
        }
    } else if (msg.accessType == DCM_TYPE_READ_BLOCK) {
        out += "block " + std::to_string(msg.block.sizeType) + "/" + std::to_string(msg.block.table) + "/" +
               std::to_string(msg.block.firstElem) + "/" + std::to_string(msg.count);
        if (blockCarriesData(msg.command)) {
            // Size types 1, 2 and 3 mean 1, 2 and 4 bytes per element: type 3 with a count of 5
            // prints 20 bytes as 40 digits. Another type gives 0 and an empty x=.
            uint32_t size = msg.block.sizeType == 1 ? 1 : msg.block.sizeType == 2 ? 2 : msg.block.sizeType == 3 ? 4 : 0;
            out += " x=" + hex(msg.block.data, msg.count * size);
        }
    } else {
        out += "none";
    }
    // dataLen started as the caller's preset, so a non-zero value alone does not prove that data
    // arrived; the command must also lie in the data replies. The range test relies on the numeric
    // order of those constants.
    if (msg.dataLen && msg.command >= DCM_REPLY_DATA && msg.command <= DCM_REPLY_BLOCK_STATUS)
        out += " d=" + hex(msg.dataBlock, msg.dataLen);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        static const char kUsage[] =
            "usage: dcmcodec < LINES\n"
            "  one answer line per input line:\n"
            "  enc M A C BODY [d=HEX]   the frame in lower-case hex, or \"err R\"\n"
            "  dec M N HEX              M A C BODY [d=HEX], or \"err R\"\n"
            "  M address mode, A address, C command, N the preset data length; BODY is \"list\" and\n"
            "  elements s/t/e/v, \"block s/t/f/n\" with x=HEX when it carries data, or \"none\".\n"
            "  A line that cannot be read is answered \"bad\".\n";
        // Requested help goes to stdout with status 0; any other argument is a usage error, on
        // stderr with status 2.
        bool help = argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"));
        fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        // An empty line leaves verb empty and is answered "bad", which keeps answers and input
        // lines paired.
        std::string answer = verb == "enc" ? encode(in) : verb == "dec" ? decode(in) : "bad";
        // Flushed per line so that a program driving this through pipes can wait for each answer
        // before sending the next line.
        std::cout << answer << '\n' << std::flush;
    }
    return 0;
}
