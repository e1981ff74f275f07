// Serial and socket channels of the unit links: UART set-up and I/O, the COM
// port records the transmitter logic edits, and the UDP and TCP routines.
#include "links/serialChannels.h"

#include "Config/keys/networkKeys.h"
#include "base/logs.h"
#include "hw/boardIo.h"
#include "platform/io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using ComPort = ComPortSettings;

// The four records are COM 1 to 4. The last sender is shared by all UDP sockets, so a datagram on
// one descriptor also redirects answers sent on another.
struct ChannelState {
    ComPort com[4] = {};
    struct sockaddr_in lastSender = {};
    bool haveSender = false;
};

ChannelState& st()
{
    static ChannelState s;
    return s;
}

// Code 6 and any unknown code fall to 57600. Codes 1 and 2 do so too, as only SC_set_baud knows
// them.
speed_t speedOf(uint32_t baudCode)
{
    switch (baudCode) {
    case 3:
        return B9600;
    case 4:
        return B19200;
    case 5:
        return B38400;
    case 7:
        return B115200;
    case 8:
        return B230400;
    case 9:
        return B460800;
    default:
        return B57600;
    }
}

int termiosGet(int fd, struct termios* t)
{
    return ioIoctl(fd, TCGETS, t);
}

// TCFLSH takes its selector as the argument value itself and not through a pointer, hence the
// cast. Bytes received but not yet read are dropped.
int flushInput(int fd)
{
    return ioIoctl(fd, TCFLSH, reinterpret_cast<void*>(static_cast<intptr_t>(TCIFLUSH)));
}

const char* const kEth1 = "eth1";

// The request holds flags, address and netmask in one union, so it is wiped before each use to
// keep an earlier call's result out of the next one.
void ifName(struct ifreq* r, const char* name)
{
    memset(r, 0, sizeof *r);
    snprintf(r->ifr_name, sizeof r->ifr_name, "%s", name);
}

} // namespace

// Opens the port, sets it up as a raw line and returns the descriptor, or -1 with nothing left
// open. The unnamed parameters have no effect.
int SC_open_uart(const char* path, uint8_t, uint32_t masterMode, uint32_t duplexMode, uint32_t baudCode,
                 uint32_t dataBits, uint32_t parity, uint32_t stopBits, uint32_t, uint32_t flowControl,
                 ScReadTiming timing)
{
    // O_NOCTTY keeps the port from becoming the controlling terminal of the process.
    int fd = ioOpen(path, O_RDWR | O_NOCTTY);
    struct termios t = {};
    if (fd < 0 || termiosGet(fd, &t) != 0) {
        logErr("%s\n", strerror(errno));
        if (fd >= 0)
            ioClose(fd);
        return -1;
    }
    speed_t speed = speedOf(baudCode);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);

    // Everything set below is cleared first. CSIZE is a field of several bits, so OR-ing a new
    // size over the old one would mix the two.
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR | CSTOPB | CSIZE | CRTSCTS);
    // Code 2 is even, 3 odd and 4 space parity, where CMSPAR without PARODD holds the parity bit
    // at 0. Any other code means no parity.
    if (parity == 2)
        t.c_cflag |= PARENB;
    else if (parity == 3)
        t.c_cflag |= PARENB | PARODD;
    else if (parity == 4)
        t.c_cflag |= PARENB | CMSPAR;
    // Only code 3 gives two stop bits; the other codes give one.
    if (stopBits == 3)
        t.c_cflag |= CSTOPB;
    t.c_cflag |= dataBits == 1 ? CS5 : dataBits == 2 ? CS6 : dataBits == 3 ? CS7 : CS8;
    if (flowControl == 1)
        t.c_cflag |= CRTSCTS;
    // CREAD switches the receiver on, and CLOCAL makes the line ignore the modem control signals.
    t.c_cflag |= CREAD | CLOCAL;
    // Raw binary traffic: no output processing, line editing, echo, signal characters or XON/XOFF.
    // IGNPAR drops bytes with parity or framing errors.
    t.c_oflag = 0;
    t.c_iflag = IGNPAR;
    t.c_lflag = 0;
    // VTIME counts tenths of a second: 50 hundredths become 5, and anything under 10 becomes 0.
    // The field has 8 bits, so 2550 hundredths is the longest time it can hold.
    t.c_cc[VTIME] = static_cast<cc_t>(timing.timeCs / 10);
    t.c_cc[VMIN] = static_cast<cc_t>(timing.minCount & 0xff);

    // Drops bytes that came in under the old settings before the new ones apply.
    flushInput(fd);
    if (ioIoctl(fd, TCSETS, &t) != 0) {
        logErr("%s\n", strerror(errno));
        ioClose(fd);
        return -1;
    }

    // Only these two ports have board mode switches. They are set last, once the line settings
    // have been accepted.
    if (strcmp(path, "/dev/ttyS2") == 0) {
        printf("UART 2 set to %s  duplex mode \n", duplexMode ? "HALF" : "FULL");
        setDuplexModeUart2(duplexMode ? 1 : 0);
    } else if (strcmp(path, "/dev/ttyS0") == 0) {
        printf("UART 0 set to %s  duplex mode \n", duplexMode ? "HALF" : "FULL");
        setDuplexModeUart0(duplexMode ? 1 : 0);
        // Non-zero selects slave here, despite the parameter's name.
        printf("UART 0 set to %s  Master mode \n", masterMode ? "SLAVE" : "MASTER");
        setMasterModeUart0(masterMode ? 1 : 0);
    }
    return fd;
}

// With both VTIME and VMIN at 0, a read returns at once with whatever is there, or with 0 bytes
// when nothing is.
int SC_set_no_wait(int fd)
{
    struct termios t = {};
    if (termiosGet(fd, &t) != 0)
        return -1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VMIN] = 0;
    return ioIoctl(fd, TCSETS, &t);
}

int SC_set_baud(int fd, uint32_t baudCode)
{
    if (fd < 1)
        return -1;
    struct termios t = {};
    termiosGet(fd, &t);
    // Adds codes 1 and 2, which speedOf would turn into 57600.
    speed_t speed = baudCode == 1 ? B2400 : baudCode == 2 ? B4800 : speedOf(baudCode);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    flushInput(fd);
    ioIoctl(fd, TCSETS, &t);
    return 0;
}

// The count is reported in 8 bits, so no more than 255 bytes are taken per
// call: a larger read would lose the bytes above the reported count.
int SC_recv_msg(int fd, uint8_t* buf, int size, int keepInput)
{
    if (size <= 0)
        return 0;
    ssize_t n = ioRead(fd, buf, static_cast<size_t>(size > 255 ? 255 : size));
    // Unless the caller asks to keep it, input beyond this read is thrown away, including the part
    // of a message above 255 bytes. A second call then starts on fresh data.
    if (!keepInput)
        flushInput(fd);
    // A read error and an empty line both come back as 0.
    return n > 0 ? static_cast<int>(n) : 0;
}

// A short write counts as a failure and the rest is not sent, so after -1 part of the message may
// already be on the line.
int SC_send_msg(int fd, const uint8_t* bytes, int length)
{
    if (length <= 0)
        return -1;
    ssize_t n = ioWrite(fd, bytes, static_cast<size_t>(length));
    if (n < 0) {
        logErr("%s\n", strerror(errno));
        return -1;
    }
    if (n != length) {
        logErr("Wrong number of transmitted bytes {expected [%d] -- sent [%d]}\n\n", length, static_cast<int>(n));
        return -1;
    }
    return 0;
}

// Returns -1 for a port other than 0 and 2, 1 for an unknown parameter, 11 for a value out of
// range and 0 when accepted. With checkOnly the value is judged but not stored.
int COM_SetPortParam(int param, uint32_t value, int checkOnly, int port)
{
    if (port != 0 && port != 2)
        return -1;
    // Lowest and highest value for parameters 1 to 7, in the order of the switch below. Parameter
    // 2, the baud code, accepts 3 to 9, so 10 gives 11.
    static const struct {
        uint32_t lo, hi;
    } kRange[] = {{2, 255}, {3, 9}, {1, 4}, {1, 2}, {1, 3}, {0, 1}, {0, 1}};
    int result = 0;
    if (param < 1 || param > 7)
        result = 1;
    else if (value < kRange[param - 1].lo || value > kRange[param - 1].hi)
        result = 11;
    if (result == 0 && !checkOnly) {
        ComPort& c = st().com[port];
        switch (param) {
        case 1:
            c.address = static_cast<uint8_t>(value);
            break;
        case 2:
            c.baudCode = value;
            break;
        case 3:
            c.dataBits = value;
            break;
        case 4:
            c.parity = value;
            break;
        case 5:
            c.stopBits = value;
            break;
        case 6:
            c.masterMode = value;
            break;
        default:
            c.duplexMode = value;
            break;
        }
    }
    // Prints the record after refusals and trial calls too, so the output shows what is really
    // stored.
    COM_PrintPortConfig(port);
    return result;
}

void COM_StorePortSettings(int record, const ComPortSettings* settings, int keepAddress)
{
    if (record < 0 || record > 3 || !settings)
        return;
    ComPort& c = st().com[record];
    // The whole record is overwritten next, so the address has to be saved beforehand.
    uint8_t address = c.address;
    c = *settings;
    if (keepAddress)
        c.address = address;
}

// Returns a copy, so changing it does not touch the stored record. An index out of range gives an
// all-zero record.
ComPortSettings COM_GetPortSettings(int record)
{
    return record >= 0 && record <= 3 ? st().com[record] : ComPortSettings{};
}

void COM_PrintPortConfig(int record)
{
    if (record < 0 || record > 3)
        return;
    const ComPort& c = st().com[record];
    // Records count from 0 and the printed names from 1: record 2 appears as COM 3.
    printf("\t COM %d configuration \n", record + 1);
    printf("address %d [%.2x] \n", c.address, c.address);
    printf("baud_rate %d \n", static_cast<int>(c.baudCode));
    printf("data_bits %d \n", static_cast<int>(c.dataBits));
    printf("parity %d \n", static_cast<int>(c.parity));
    printf("stop_bit %d \n", static_cast<int>(c.stopBits));
    printf("tx_rx_en %d \n", static_cast<int>(c.txRxEnable));
    printf("master_mode %d \n", static_cast<int>(c.masterMode));
    printf("duplex_mode %d \n", static_cast<int>(c.duplexMode));
    printf("flow_ctrl %d \n", static_cast<int>(c.flowControl));
}

// Gives eth1 its address and netmask, then binds a non-blocking UDP socket to that address.
// Failure is 0 here, unlike the -1 of the other socket routines.
int init_sk_udp_ch(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "TrnSocket -- init_sk_udp_ch() Errore nella creazione del socket \n");
        return 0;
    }
    printf("Socket created");
    struct ifreq r;
    ifName(&r, kEth1);
    if (ioctl(fd, SIOCGIFFLAGS, &r) != 0) {
        printf("Ioctl failed. Errno = %d\n", errno);
        close(fd);
        return 0;
    }
    // An interface that is down ends the set-up here; it is not brought up for the caller.
    if (!(r.ifr_flags & IFF_UP)) {
        printf("%s is DOWN\n", kEth1);
        close(fd);
        return 0;
    }
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        fprintf(stderr, "TrnSocket -- setsockopt (SO_RESUSEADDR)\n");
        close(fd);
        return 0;
    }
    // Reads the flags first so that O_NONBLOCK is added to them. With no datagram waiting,
    // recv_msg_sk_udp then returns -1 at once.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    // Both values go into s_addr without a byte swap, so they have to be in network order already.
    uint32_t addr = getRearEthernetIPAddress();
    uint32_t mask = getRearEthernetIPNetmask();
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addr;
    ifName(&r, kEth1);
    memcpy(&r.ifr_addr, &a, sizeof a);
    ioIoctl(fd, SIOCSIFADDR, &r);
    // The netmask has to follow the address, because Linux resets the mask to the class default
    // when an address is set.
    a.sin_addr.s_addr = mask;
    ifName(&r, kEth1);
    memcpy(&r.ifr_netmask, &a, sizeof a);
    ioIoctl(fd, SIOCSIFNETMASK, &r);
    ifName(&r, kEth1);
    // The current flags are fetched again so that only IFF_UP and IFF_RUNNING are added and the
    // others stay as they are.
    if (ioctl(fd, SIOCGIFFLAGS, &r) == 0) {
        r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_RUNNING);
        ioIoctl(fd, SIOCSIFFLAGS, &r);
    }

    // A bind to a particular address normally needs an interface that owns it, so it has to come
    // after the set-up above.
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = addr;
    local.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
        fprintf(stderr, "TrnSocket -- bind() error \n");
        close(fd);
        return 0;
    }
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    printf("Socket bind to address %s:%d\n", text, port);
    return fd;
}

// Binds to an address the host already has and leaves the interface alone. The socket stays
// blocking, and failure is -1.
int init_sk_udp_ch_addr(const char* address, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "TrnSocket -- init_sk_udp_ch() Errore nella creazione del socket ");
        return -1;
    }
    printf("Socket created");
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        fprintf(stderr, "TrnSocket -- setsockopt (SO_RESUSEADDR)");
        close(fd);
        return -1;
    }
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // The address text is parsed first, so a malformed one skips the bind and ends in the same
    // error message.
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1
        || bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
        fprintf(stderr, "TrnSocket -- bind() error ");
        close(fd);
        return -1;
    }
    printf("Socket bind to address %s:%d\n", address, port);
    return fd;
}

// With listenMode 0 it connects to the address as a client; otherwise it binds there and listens.
// The connect blocks until it succeeds or fails.
int init_sk_ch(const char* address, uint16_t port, int listenMode)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "TrnSocket -- init_sk_ch() \n\tErrore nella creazione del socket");
        return -1;
    }
    // Lets a listener bind again while connections of an earlier run are still in TIME_WAIT.
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        fprintf(stderr, "TrnSocket -- setsockopt (SO_RESUSEADDR)\n");
        close(fd);
        return -1;
    }
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bool addrOk = inet_pton(AF_INET, address, &a.sin_addr) == 1;
    if (!listenMode) {
        if (!addrOk || connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
            fprintf(stderr, "TrnSocket -- init_sk_ch() \n\tErrore di connessione al server");
            close(fd);
            return -1;
        }
        return fd;
    }
    if (!addrOk || bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        fprintf(stderr, "TrnSocket -- init_sk_ch() \n\tBinding socket error");
        close(fd);
        return -1;
    }
    if (listen(fd, 1) != 0) {
        fprintf(stderr, "listen() failed");
        close(fd);
        return -1;
    }
    return fd;
}

int close_sk_ch(int fd)
{
    int r = close(fd);
    if (r != 0)
        fprintf(stderr, "TrnSocket -- close() error \n");
    return r;
}

int accept_sk_ch(int fd)
{
    // An accepted socket does not inherit close-on-exec from the listener, so the flag is given
    // again. The peer's address is not collected.
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        fprintf(stderr, "TrnSocket -- accept() error \n");
    return c;
}

// Takes one datagram and remembers where it came from, which is where send_msg_sk_udp will answer.
// Bytes beyond the buffer size are lost, as UDP hands over a datagram only once.
int recv_msg_sk_udp(int fd, uint8_t* buf, int size, struct sockaddr_in* sender)
{
    struct sockaddr_storage from = {};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, size > 0 ? static_cast<size_t>(size) : 0, 0,
                         reinterpret_cast<struct sockaddr*>(&from), &len);
    // Zero is included because an empty datagram is valid and also has a sender. On an error
    // neither the remembered sender nor the caller's copy changes.
    if (n >= 0) {
        if (from.ss_family == AF_INET) {
            memcpy(&st().lastSender, &from, sizeof st().lastSender);
            st().haveSender = true;
        }
        if (sender) {
            if (from.ss_family == AF_INET)
                memcpy(sender, &from, sizeof *sender);
            else
                memset(sender, 0, sizeof *sender);
        }
    }
    return static_cast<int>(n);
}

// Answers the sender of the last datagram, so it returns -1 until one has been received. Length 0
// is accepted and sends an empty datagram, while send_msg_sk refuses it.
int send_msg_sk_udp(int fd, const uint8_t* bytes, int length)
{
    if (!st().haveSender || length < 0)
        return -1;
    ssize_t n = sendto(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                       reinterpret_cast<const struct sockaddr*>(&st().lastSender), sizeof st().lastSender);
    if (n < 0) {
        printf("send_msg_sk_udp() \n\t send failed");
        return -1;
    }
    if (n != length) {
        printf("Wrong number of transmitted bytes {expected [%d] -- sent [%d]}\n", length, static_cast<int>(n));
        return -1;
    }
    return 0;
}

int send_msg_sk(int fd, const uint8_t* bytes, int length)
{
    if (length <= 0)
        return -1;
    // MSG_NOSIGNAL turns a connection broken by the peer into an error return; the default SIGPIPE
    // would end the process.
    ssize_t n = send(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0) {
        printf("send_msg_sk() \n\t send failed");
        return -1;
    }
    // A partial send is reported as -1 although some bytes have gone out, so repeating the whole
    // message would duplicate them.
    return n == length ? 0 : -1;
}

int recv_msg_sk(int fd, uint8_t* buf, int size)
{
    // MSG_DONTWAIT makes this one call non-blocking, even though the sockets from init_sk_ch and
    // accept_sk_ch are blocking.
    ssize_t n = recv(fd, buf, size > 0 ? static_cast<size_t>(size) : 0, MSG_DONTWAIT);
    // Zero bytes mean the peer has ended the stream. The descriptor is closed here, so the
    // caller's ownership of it ends with this call.
    if (n == 0) {
        printf("socket close by remote peer ");
        close(fd);
        return 0;
    }
    if (n < 0)
        return 0;
    printf("socket receive %d bytes\n", static_cast<int>(n));
    return static_cast<int>(n);
}

// The socket serves only as a handle for the interface query and is closed again. Failures count
// as not up.
int isEth1Up()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("Socket failed. Errno = %d\n", errno);
        return 0;
    }
    struct ifreq r;
    ifName(&r, kEth1);
    int up = 0;
    if (ioctl(fd, SIOCGIFFLAGS, &r) != 0)
        printf("Ioctl failed. Errno = %d\n", errno);
    else
        up = (r.ifr_flags & IFF_UP) && (r.ifr_flags & IFF_RUNNING) ? 1 : 0;
    close(fd);
    return up;
}
