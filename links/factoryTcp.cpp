// Factory TCP command server on port 50000: a production or service station
// reads and sets the serial number and the two Ethernet MAC addresses. One
// connection per main-loop turn, never blocking: accept, read the request
// that must already be waiting, answer, close.
#include "links/factoryTcp.h"

#include "Config/keys/networkKeys.h"
#include "Config/keys/unitKeys.h"
#include "hw/unitKeyHooks.h"
#include "base/logs.h"
#include "hw/eeprom.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint16_t kPort = 50000;
constexpr uint8_t kUnitAddress = 88;
constexpr uint8_t kBroadcast = 0xF0;
constexpr uint8_t kStart = 0xFE, kEscape = 0xFC, kEnd = 0xFD;
// Upper bound of the single read that follows the start byte; whatever a client sends beyond it is
// never parsed.
constexpr int kReadMax = 8192;
// A read reply is N + 15 data bytes in a frame of 9 more bytes, counted by
// one length byte.
constexpr int kReadCountMax = 255 - 9 - 15;

// Peer bytes accepted after the address of a long frame; a frame carrying another value is
// abandoned there.
const uint8_t kPeers[24] = {0x00, 0x64, 0x65, 0x68, 0x69, 0x01, 0x02, 0x03, 0x50, 0x51, 0x52, 0x52,
                            0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F};

// The receive state of one frame receiver: 1 start, 2 and 3 the zero bytes
// of a long frame, 4 address, 5 peer byte, 6 command, 7 data; a short frame
// goes from the start to the address and from the address to the command.
struct ChannelRx {
    int state = 1;
    // Set after an unescaped 0xFC: the next byte is then taken literally, even when it equals a
    // delimiter.
    bool escape = false;
    uint8_t addr = 0, peer = 0, command = 0;
    bool broadcast = false;
    // One element longer than the largest data part, because the checksum is stored like data and
    // only told apart when 0xFD arrives.
    uint8_t stored[FTS_DATA_MAX + 1] = {}; // data then the checksum
    int count = 0;
};

struct FactoryState {
    // -1 while no socket is listening; runFactoryTcpServer then returns at once.
    int listenFd = -1;
    // What the main loop's wait saw of listenFd: 1, 0, or -1 unknown.
    int listenSeen = -1;
    ChannelRx rx;
};

FactoryState& st()
{
    static FactoryState s;
    return s;
}

bool isDelimiter(uint8_t b)
{
    return b == kStart || b == kEscape || b == kEnd;
}

// As a data byte one of these must be escaped; as an address it makes the frame builders send the
// data unescaped.
bool isReserved(uint8_t b)
{
    return b >= 0x64 && b <= 0x69;
}

bool isSpecial(uint8_t b)
{
    return isDelimiter(b) || isReserved(b);
}

bool isPeer(uint8_t b)
{
    for (uint8_t p : kPeers)
        if (p == b)
            return true;
    return false;
}

// The frame after the length byte: header bytes, then the data (escaped
// unless `raw`), 0xFC, the checksum and 0xFD. 1, or 0 when it would exceed
// the 255 bytes its length byte counts.
int buildFrame(const uint8_t* header, int headerLen, bool raw, const uint8_t* data, int length, uint8_t* out)
{
    // Needs room for 256 bytes in `out`: the length byte and up to 255 counted ones. The checksum
    // is the low byte of the sum from 0xFE through the closing 0xFC, escapes included. Header FE
    // 00 00 58 00 04 with data 06 02 34 sums to 658, so 0x92 follows the 0xFC, and out[0] becomes
    // 12.
    if (length < 0)
        return 0;
    uint8_t* f = out + 1;
    int n = 0;
    for (int i = 0; i < headerLen; i++)
        f[n++] = header[i];
    for (int i = 0; i < length; i++) {
        int need = !raw && isSpecial(data[i]) ? 2 : 1;
        // The 3 keeps space for 0xFC, the checksum and 0xFD, so once the loop ends the trailer
        // fits.
        if (n + need + 3 > 255)
            return 0;
        if (need == 2)
            f[n++] = kEscape;
        f[n++] = data[i];
    }
    // This 0xFC also escapes the checksum, so a checksum equal to 0xFD or 0xFE is not read as a
    // delimiter by recvFrame.
    f[n++] = kEscape;
    unsigned sum = 0;
    for (int i = 0; i < n; i++)
        sum += f[i];
    f[n++] = static_cast<uint8_t>(sum);
    f[n++] = kEnd;
    out[0] = static_cast<uint8_t>(n);
    return 1;
}

void dropFrame(ChannelRx& r)
{
    r.state = 1;
    r.escape = false;
    r.count = 0;
}

// Overflow drops the whole frame instead of cutting it short; the receiver then waits for the next
// start byte.
void storeByte(ChannelRx& r, uint8_t b)
{
    if (r.count >= static_cast<int>(sizeof r.stored)) {
        dropFrame(r); // more data than any frame of the protocol
        return;
    }
    r.stored[r.count++] = b;
}

// One byte into a frame receiver, long (`longForm`: the request and the
// long-frame channels) or short: 1 when it completed a frame for `unitAddr`
// or 0xF0 with a correct checksum, given in `frame`; else 0.
int recvFrame(ChannelRx& r, uint8_t b, uint8_t unitAddr, bool longForm, FtsFrame* frame)
{
    // A short frame skips the two zero bytes, so its start leads directly to the address state.
    const int restart = longForm ? 2 : 4;
    // The byte that breaks a header may itself be a start byte; it then opens a new frame instead
    // of being lost.
    auto mismatch = [&] { r.state = b == kStart ? restart : 1; };
    switch (r.state) {
    case 1:
        // Outside a frame escapes are still followed, so in FC FE the FE is taken as data and does
        // not start a frame.
        if (r.escape)
            r.escape = false;
        else if (b == kStart)
            r.state = restart;
        else if (b == kEscape)
            r.escape = true;
        return 0;
    case 2:
    case 3:
        if (b == 0x00)
            r.state++;
        else
            mismatch();
        return 0;
    case 4:
        if (!isDelimiter(b) && (b == unitAddr || b == kBroadcast)) {
            r.addr = b;
            r.broadcast = b == kBroadcast;
            r.peer = 0;
            r.state = longForm ? 5 : 6;
        } else {
            mismatch();
        }
        return 0;
    case 5:
        // Only delimiters are shut out here, not the reserved range, since kPeers contains 0x64,
        // 0x65, 0x68 and 0x69.
        if (!isDelimiter(b) && isPeer(b)) {
            r.peer = b;
            r.state = 6;
        } else {
            mismatch();
        }
        return 0;
    case 6:
        if (!isSpecial(b) && b != 1) {
            r.command = b;
            // The data count and the escape flag are cleared here, so leftovers of a frame that a
            // new start byte cut off do not reach this one.
            r.count = 0;
            r.escape = false;
            r.state = 7;
        } else {
            mismatch();
        }
        return 0;
    default:
        break;
    }

    // Must come before the delimiter tests: after an escape, 0xFD is a value to store and not the
    // end of the frame.
    if (r.escape) {
        r.escape = false;
        storeByte(r, b);
        return 0;
    }
    if (b == kStart) {
        r.state = restart;
        return 0;
    }
    if (b == kEscape) {
        r.escape = true;
        return 0;
    }
    if (b != kEnd) {
        storeByte(r, b);
        // A reserved byte must arrive escaped; a bare one ends the frame without a result.
        // Delimiters were handled above, so only 0x64 to 0x69 get here as special.
        if (isSpecial(b))
            r.state = 1;
        return 0;
    }

    // End of frame: the last stored byte is the checksum.
    r.state = 1;
    // At least the checksum must have been stored; without it `len` would be -1.
    if (r.count < 1)
        return 0;
    // Rebuilds the sender's sum from the parsed fields, because the raw bytes are not kept. The
    // two zero bytes of a long frame add nothing, and kEscape stands for the one ahead of the
    // checksum.
    unsigned sum = kStart + r.command + kEscape;
    if (!longForm)
        sum += r.addr;
    else
        sum += r.broadcast ? kBroadcast : r.addr + r.peer;
    int len = r.count - 1;
    for (int i = 0; i < len; i++) {
        sum += r.stored[i];
        // The escape sent ahead of a special byte was summed by the sender but not stored, so it
        // is added back: a data byte 0x65 counts as 0x65 + 0xFC.
        if (isSpecial(r.stored[i]))
            sum += kEscape;
    }
    r.count = 0;
    if ((sum & 0xFF) != r.stored[len])
        return 0;
    frame->addr = r.addr;
    frame->peer = r.peer;
    frame->command = r.command;
    frame->broadcast = r.broadcast ? 1 : 0;
    frame->dataLen = len;
    memcpy(frame->data, r.stored, static_cast<size_t>(len));
    return 1;
}

int setNonBlocking(int fd, bool listening)
{
    // The current flags are read first so that O_NONBLOCK is added to them rather than replacing
    // them.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        logInfo(listening ? "TCP Error - No flags available on listening socket" : "TCP Error - No flags available");
        return -1;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        if (listening)
            logInfo("TCP Error (%d) - Cannot set socket to non-blocking listening socket", errno);
        else
            logInfo("TCP Error (%d) - Cannot set socket to non-blocking", errno);
        return -1;
    }
    return 0;
}

// The old socket is closed first because it still holds the port. When opening fails, listenFd
// stays -1 and the server stays idle until a later initFactoryTcpSocket succeeds.
void reopenListening()
{
    if (st().listenFd >= 0)
        close(st().listenFd);
    st().listenFd = -1;
    st().listenSeen = -1;
    initFactoryTcpSocket();
}

} // namespace

void FTS_ResetReceiver()
{
    st().rx = ChannelRx{};
}

int FTS_RecvByte(uint8_t b, uint8_t unitAddr, uint8_t* peer, uint8_t* command, uint8_t* data, int* dataLen,
                 int* broadcast)
{
    // The outputs are written only when a frame completes, so the caller's values stay untouched
    // while bytes are still being collected.
    FtsFrame frame;
    if (!recvFrame(st().rx, b, unitAddr, true, &frame))
        return 0;
    *peer = frame.peer;
    *command = frame.command;
    memcpy(data, frame.data, static_cast<size_t>(frame.dataLen));
    *dataLen = frame.dataLen;
    *broadcast = frame.broadcast;
    return 1;
}

int FTS_BuildReply(uint8_t unitAddr, uint8_t peer, uint8_t command, const uint8_t* data, int length, uint8_t* out)
{
    // The 9 is six header bytes plus the three of the trailer. Reply data are sent raw, so the
    // length is known beforehand: 246 data bytes give exactly 255.
    if (command == 1 || length < 0 || length + 9 > 255)
        return 0;
    const uint8_t header[] = {kStart, 0x00, 0x00, unitAddr, peer, command};
    return buildFrame(header, sizeof header, true, data, length, out);
}

// Returns 1 when a reply is due, including one that reports a refusal, and 0 for a command or read
// request that gets no answer. On 1, `command` has been replaced by the reply's command, so a
// caller that needs the request's command must save it first.
int FTS_ExecuteCommand(const uint8_t* request, int reqLen, uint8_t* reply, int* replyLen, uint8_t* command)
{
    if (*command == 4) {
        // The limit on N keeps the N + 15 reply bytes within what FTS_BuildReply can frame.
        if (reqLen < 3 || request[0] > kReadCountMax)
            return 0;
        int n = request[0];
        // The upper six bits of the third byte are the element, the lower two its size: 0x34 >> 2
        // gives element 13.
        uint8_t table = request[1], element = static_cast<uint8_t>(request[2] >> 2);
        uint8_t item[12] = {};
        int itemLen = 0;
        if (table == 2 && element == 1) {
            getSerialNumber(item);
            itemLen = 12;
        } else if (table == 2 && element == 13) {
            getFrontMacActive(item);
            itemLen = 6;
        } else if (table == 2 && element == 19) {
            getRearMacActive(item);
            itemLen = 6;
        }
        // Zeroing first means an unknown table or element is answered with zeros, and an N above
        // the item's length is padded with them. An N of 12 for a MAC address gives its 6 bytes,
        // then zeros.
        memset(reply, 0, static_cast<size_t>(n + 15));
        reply[0] = request[0];
        reply[1] = request[1];
        reply[2] = element;
        for (int i = 0; i < n && i < itemLen; i++)
            reply[3 + i] = item[i];
        *replyLen = n + 15;
        *command = 140;
        return 1;
    }
    if (*command == 3 || *command == 5) {
        // N list elements of (table, element x 4 + size, value byte).
        int n = reqLen >= 1 ? request[0] : 0;
        // N elements need 1 + 3 x N bytes, so a 12-byte serial number takes 37 and a MAC address
        // 19. Table and element are taken from the first list element only.
        bool whole = reqLen >= 3 && reqLen >= 1 + 3 * n;
        uint8_t table = reqLen >= 3 ? request[1] : 0, element = reqLen >= 3 ? static_cast<uint8_t>(request[2] >> 2) : 0;
        uint8_t value[12] = {};
        // Value bytes sit at offsets 3, 6, 9 and so on; those past the twelfth are ignored.
        for (int i = 0; whole && i < n && i < 12; i++)
            value[i] = request[3 + 3 * i];
        // 1 means refused and 0 stored; it travels as the first byte of the reply.
        int status = 1;
        if (whole && table == 2 && element == 1 && n >= 12) {
            if (isAcceptableSerialNumber(value)) {
                setSerialNumber(value);
                status = 0;
            }
        } else if (whole && table == 2 && (element == 13 || element == 19) && n >= 6 && isAcceptableMacAddress(value)) {
            if (element == 13) {
                // The address is handed over in two parts, the second starting at its fifth byte;
                // the commit below comes after both, so it does not see half an address.
                setFrontMacReceivedHead(value);
                setFrontMacReceivedTail(value + 4);
            } else {
                setRearMacReceivedHead(value);
                setRearMacReceivedTail(value + 4);
            }
            commitMacAddresses();
            status = 0;
        }
        // Runs only after a value was stored; a refused write leaves the header alone.
        if (status == 0)
            EepromHeaderUpdate();
        memset(reply, 0, 14);
        reply[0] = static_cast<uint8_t>(status);
        *replyLen = 14;
        *command = 139;
        return 1;
    }
    return 0;
}

// ---- Frame codecs of the factory protocol on other channels ----------------

namespace {

struct ChannelDetect {
    int state = 1;
    bool escape = false;
};

// Each channel has separate receivers per frame form, so bytes fed to one do not disturb a frame
// half received by another. longRx and longRxB parse the same form but keep independent progress.
struct CodecState {
    ChannelRx shortRx[FTS_CHANNELS];
    ChannelRx longRx[FTS_CHANNELS];
    ChannelRx longRxB[FTS_CHANNELS];
    ChannelDetect detect[FTS_CHANNELS];
};

CodecState& codecs()
{
    static CodecState s;
    return s;
}

bool validChannel(int ch)
{
    return ch >= 0 && ch < FTS_CHANNELS;
}

// A reserved address is let through, as it selects unescaped data; commands are held to the same
// rule recvFrame applies on reception.
bool refusedHeader(uint8_t addr, uint8_t command)
{
    return isDelimiter(addr) || isSpecial(command) || command == 1;
}

} // namespace

int FTS_BuildShortFrame(uint8_t addr, uint8_t command, const uint8_t* data, int length, uint8_t* out)
{
    if (refusedHeader(addr, command))
        return 0;
    const uint8_t header[] = {kStart, addr, command};
    return buildFrame(header, sizeof header, isReserved(addr), data, length, out);
}

int FTS_BuildFrame(uint8_t addr, uint8_t peer, uint8_t command, const uint8_t* data, int length, uint8_t* out)
{
    if (refusedHeader(addr, command))
        return 0;
    const uint8_t header[] = {kStart, 0x00, 0x00, addr, peer, command};
    return buildFrame(header, sizeof header, isReserved(addr), data, length, out);
}

int FTS_RecvShortFrame(int ch, uint8_t byte, uint8_t unitAddr, FtsFrame* frame)
{
    // -1 marks a channel out of range, as distinct from 0 for a frame not complete yet.
    return validChannel(ch) ? recvFrame(codecs().shortRx[ch], byte, unitAddr, false, frame) : -1;
}

int FTS_RecvFrameOnChannel(int ch, uint8_t byte, uint8_t unitAddr, FtsFrame* frame)
{
    return validChannel(ch) ? recvFrame(codecs().longRx[ch], byte, unitAddr, true, frame) : -1;
}

int FTS_RecvFrameOnChannelB(int ch, uint8_t byte, uint8_t unitAddr, FtsFrame* frame)
{
    return validChannel(ch) ? recvFrame(codecs().longRxB[ch], byte, unitAddr, true, frame) : -1;
}

// Reports 1 on the address byte directly after a start byte, without waiting for the rest or
// checking a checksum. With unit address 0x58, FE 58 gives 1 at the second byte, while FC FE 58
// gives 0 because the FE is escaped.
int FTS_DetectAddress(int ch, uint8_t byte, uint8_t unitAddr)
{
    if (!validChannel(ch))
        return -1;
    ChannelDetect& d = codecs().detect[ch];
    if (d.state == 2) {
        if (!isDelimiter(byte) && (byte == unitAddr || byte == kBroadcast)) {
            d.state = 1;
            return 1;
        }
        // A repeated start byte keeps waiting for an address; an escape makes the next byte be
        // skipped.
        d.state = byte == kStart ? 2 : 1;
        d.escape = byte == kEscape;
        return 0;
    }
    if (d.escape)
        d.escape = false;
    else if (byte == kStart)
        d.state = 2;
    else if (byte == kEscape)
        d.escape = true;
    return 0;
}

void FTS_ResetChannels()
{
    codecs() = CodecState{};
}

int initFactoryTcpSocket()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logErr("TCP Error - Cannot open socket");
        return -1;
    }
    int one = 1;
    // Has to be set before bind, so that the port can be taken again while old connections linger
    // in TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        logInfo("TCP Error - Cannot configure socket");
        close(fd);
        return -1;
    }
    if (setNonBlocking(fd, true) != 0) {
        close(fd);
        return -1;
    }
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(kPort);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        logInfo("TCP Error on binding");
        close(fd);
        return -1;
    }
    if (listen(fd, 20) != 0) {
        logInfo("TCP Error on listening");
        close(fd);
        return -1;
    }
    // Recorded only after every step succeeded; the failure paths close their own descriptor. A
    // socket recorded earlier is not closed here, which is why reopenListening does it first.
    st().listenFd = fd;
    return 0;
}

int factoryTcpListenFd()
{
    return st().listenFd;
}

void factoryTcpListenSeen(int readable)
{
    st().listenSeen = readable;
}

void runFactoryTcpServer()
{
    // Any peer may connect and close or reset at once: what its connections
    // make the server write has a budget of its own.
    LogBudgetScope budget(kBudgetLinkErrors);
    int lfd = st().listenFd;
    int ready = st().listenSeen;
    // The observation is good for one turn only; if the main loop reports nothing before the next,
    // the server polls for itself.
    st().listenSeen = -1;
    if (lfd < 0)
        return;
    if (ready < 0) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(lfd, &set);
        // A zero timeout makes select a poll that returns at once.
        struct timeval zero = {0, 0};
        ready = select(lfd + 1, &set, nullptr, nullptr, &zero);
    }
    if (ready < 0) {
        logInfo("TCP error (%d) while selecting listening socket, re-initializing socket\n\n", errno);
        reopenListening();
        return;
    }
    if (ready == 0)
        return;
    int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    // A client that gave up between the check and the accept leaves
    // nothing to serve.
    if (c < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED))
        return;
    if (c < 0) {
        logInfo("TCP error (%d) while accepting connection, re-initializing socket\n\n", errno);
        reopenListening();
        return;
    }
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so without
    // this a silent client would stall the main loop in recv.
    if (setNonBlocking(c, false) != 0) {
        close(c);
        return;
    }

    static uint8_t buf[kReadMax];
    uint8_t first = 0;
    ssize_t got = recv(c, &first, 1, 0);
    if (got != 1) {
        // Saved before close and the log calls can change errno. It has no meaning when recv
        // returned 0, so that case is tested on `got`.
        int e = errno;
        if (got == 0 || e == EAGAIN || e == EWOULDBLOCK) {
            logInfo("TCP Error receiving command: Timeout");
        } else if (e == EINTR) {
            logInfo("TCP Error receiving command: Transfer interrupted");
        } else if (e == EBADF || e == ENOTCONN || e == ECONNREFUSED || e == ENOTSOCK) {
            close(c);
            logInfo("TCP error, re-initializing socket");
            reopenListening();
            return;
        } else {
            logInfo("TCP error receiving command: %d\n\n", e);
        }
        close(c);
        return;
    }
    if (first != kStart) {
        close(c);
        return;
    }
    printf("Ricevuto Eth cmd\n");
    // Read once and not repeated: a request whose remaining bytes have not arrived yet stays
    // incomplete and gets no reply.
    ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) {
        close(c);
        return;
    }

    // Clears what an unfinished request of the previous connection left, so each connection starts
    // by looking for a start byte.
    FTS_ResetReceiver();
    uint8_t peer = 0, command = 0;
    static uint8_t data[FTS_DATA_MAX];
    int dataLen = 0, broadcast = 0;
    int complete = FTS_RecvByte(first, kUnitAddress, &peer, &command, data, &dataLen, &broadcast);
    for (ssize_t i = 0; !complete && i < n; i++)
        complete = FTS_RecvByte(buf[i], kUnitAddress, &peer, &command, data, &dataLen, &broadcast);

    uint8_t reply[FTS_REPLY_MAX];
    int valid = 0;
    if (complete && isPeer(peer)) {
        printf("Ricevuto RxResult_uc 1 \n");
        uint8_t replyData[FTS_REPLY_MAX];
        int replyLen = 0;
        // Taken from the request before the call below, with the length checked because `data` is
        // static and keeps old bytes.
        uint8_t element = dataLen >= 3 ? static_cast<uint8_t>(data[2] >> 2) : 0;
        uint8_t table = dataLen >= 2 ? data[1] : 0;
        int due = FTS_ExecuteCommand(data, dataLen, replyData, &replyLen, &command);
        if (due && command == 139 && table == 2 && element == 19)
            logInfo("MAC addresses have been updated and processed");
        // A request sent to 0xF0 is answered with 0xF0 as the address instead of the unit's own.
        uint8_t addr = broadcast ? kBroadcast : kUnitAddress;
        printf("TxAddr_uc 0x%X on command 0x%X [NumDataTx_suc 0x%X]\n", addr, command, due ? replyLen : 0);
        if (due && replyLen > 0)
            valid = FTS_BuildReply(addr, peer, command, replyData, replyLen, reply);
    }
    printf("ValidTx_uc %d\n", valid);
    if (valid) {
        // The length byte does not count itself, hence the 1.
        size_t total = static_cast<size_t>(reply[0]) + 1;
        // MSG_NOSIGNAL turns a connection closed by the client into an error return instead of a
        // SIGPIPE; a partial send is reported as an error too and not resumed.
        if (send(c, reply, total, MSG_NOSIGNAL) != static_cast<ssize_t>(total)) {
            logInfo("Error writing data on TCP channel");
            printf("Error writing data on TCP channel\n");
        }
    }
    close(c);
}
