// Link channels: opening them, the poll table and its 10 ms turn, and the
// request handler of the IPC channel.
#include "links/comChannels.h"

#include "Config/keys/logicaTxKeys.h"
#include "power/powerKeyHooks.h"
#include "Config/keys/networkKeys.h"
#include "Config/keys/rdsKeys.h"
#include "audio/uecpReceiver.h"
#include "comtab/comtab.h"
#include "base/logs.h"
#include "links/changeOver.h"
#include "links/dcm.h"
#include "links/dipc.h"
#include "links/netlink.h"
#include "links/remoteLtx.h"
#include "links/serialChannels.h"
#include "links/slaveLink.h"
#include "links/txLogic.h"
#include "platform/clock.h"
#include "platform/io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint8_t kMaxStringLength = DIPC_TEXT_BYTES;
constexpr ScReadTiming kLinkTiming = {10, 255};
// One second of 10 ms turns.
constexpr int kSocketRetryTurns = 100;
// Requests of the IPC channel served in one turn at most: far more than any
// peer sends, and bounded so that a flood cannot hold the turn.
constexpr int kIpcRequestsPerTurn = 256;
// Nor may their work: once a turn's requests have taken one period of the
// link thread, the rest wait in the socket for the next turn, and the keys,
// the logic and the other links have their turn between.
constexpr int64_t kIpcTurnBudgetUs = 10000;

// One opened channel: its descriptor (-1 when closed) and DCM channel
// number (0 when not registered).
struct Channel {
    int fd = -1;
    int channel = 0;
};

struct State {
    pollfd poll[COM_POLL_ENTRIES];
    // Changes of the poll table's entries, in any thread.
    std::atomic<uint32_t> tableChanges{0};
    // What the poll loop's last pause saw (clockSleepUsOrPoll: 1, 0, -1;
    // -1 too when no pause came before the turn), and the table's changes
    // when it began.
    int pauseSeen = -1;
    uint32_t pauseTableChanges = 0;
    // The pause's wait set: an epoll descriptor holding the table's open
    // entries as they were at `waitSetChanges` (-1: none, the pause waits
    // on the table itself). `waitSetBuilt` once a build was tried for
    // those changes, whether or not it succeeded.
    int waitSetFd = -1;
    uint32_t waitSetChanges = 0;
    bool waitSetBuilt = false;
    int ipcChannel = 0; // DCM channel number, 0 when not open
    int ipcFd = 0;
    Channel socket;
    Channel sr1;
    Channel sr3;
    // The UECP port is read by its own thread: its record is atomic.
    std::atomic<int> uecpFd{-1};
    std::atomic<int> uecpChannel{0};
    // Reopens of tx_sr_1_ch (bit 0) and tx_sr_3_ch (bit 2) asked outside the
    // poll loop's thread, done at its next turn.
    std::atomic<uint32_t> pendingReopen{0};
    // Set while the channels are opened at start: a failed open ends the
    // process.
    bool starting = false;
    // The link of a socket channel that could not be opened (-1: none),
    // tried again every kSocketRetryTurns turns of the poll loop.
    int socketRetryLink = -1;
    int socketRetryTurns = 0;
    // The link of the open socket channel, and whether eth1 has taken an
    // address since (set by the Ethernet apply, in any thread).
    int socketLink = -1;
    std::atomic<bool> rearAddressApplied{false};
    DipcPacket request;
    DipcPacket reply;

    State()
    {
        for (pollfd& p : poll)
            p = pollfd{-1, 0, 0};
    }
};

State& st()
{
    static State s;
    return s;
}

// The thread that runs the poll loop reads the serial descriptors: only it
// closes and reopens them.
thread_local bool tLinkThread = false;

void fillPollEntry(int channel, int fd)
{
    if (channel < 1 || channel > COM_POLL_ENTRIES)
        return;
    pollfd& p = st().poll[channel - 1];
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    st().tableChanges.fetch_add(1);
}

// Unused entries hold -1, which poll skips.
void clearPollEntry(int channel)
{
    if (channel < 1 || channel > COM_POLL_ENTRIES)
        return;
    st().poll[channel - 1] = pollfd{-1, 0, 0};
    st().tableChanges.fetch_add(1);
}

bool readable(int channel)
{
    if (channel < 1 || channel > COM_POLL_ENTRIES)
        return false;
    const pollfd& p = st().poll[channel - 1];
    return p.fd >= 0 && (p.revents & POLLIN);
}

// The IPv4 address a socket is bound to (0 when unknown).
uint32_t boundAddress(int fd)
{
    struct sockaddr_in a = {};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
        return 0;
    return a.sin_addr.s_addr;
}

// Serves what waits on the IPC channel. The display sends its writes to
// the group without waiting, and the kernel drops a group message that finds
// the socket full: one request a turn would let another local process
// flooding the group fill it, and the panel's writes would be lost.
int64_t monotonicUs()
{
    struct timespec ts;
    clockGetTime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void serveIpcRequests()
{
    State& s = st();
    int64_t start = monotonicUs();
    for (int n = 0; n < kIpcRequestsPerTurn; n++) {
        int r;
        {
            // A receive error (an overrun of a flooded socket) is one of
            // the channel's own lines.
            LogBudgetScope budget(kBudgetIpcRequests);
            r = DIPC_Recv(s.ipcFd, &s.request);
        }
        if (r == 0) {
            IPC_HandleTableRequest(&s.request);
            if (monotonicUs() - start >= kIpcTurnBudgetUs)
                break;
            continue;
        }
        // Nothing received: the socket is empty, or reported an overrun
        // (once) with more still waiting behind it.
        pollfd more = {s.ipcFd, POLLIN, 0};
        if (r == 9 && poll(&more, 1, 0) != 1)
            break;
    }
}

int openFailed(const char* what)
{
    logErr("%s", what);
    if (st().starting)
        exit(1);
    return -1;
}

void registerChannel(Channel& c, int fd)
{
    c.fd = fd;
    c.channel = DCM_RegisterChannel(fd, DCM_CH_UART);
    fillPollEntry(c.channel, fd);
}

void closeChannel(Channel& c, const char* name)
{
    if (c.fd < 0)
        return;
    int r = ioClose(c.fd);
    printf("close() on %s returned %d \n", name, r);
    fflush(stdout);
    if (c.channel > 0) {
        DCM_UnregisterChannel(c.channel);
        clearPollEntry(c.channel);
    }
    c = Channel{};
}

void closeUecp()
{
    State& s = st();
    int channel = s.uecpChannel.exchange(0);
    int fd = s.uecpFd.exchange(-1);
    if (fd < 0)
        return;
    int r = ioClose(fd);
    printf("close() on tx_sr_2_ch returned %d \n", r);
    fflush(stdout);
    UECP_ForgetFd();
    if (channel > 0)
        DCM_UnregisterChannel(channel);
}

// A link port is read without waiting: the poll loop takes what is there
// and the frame layers gather the rest, so a peer that sends slowly holds
// no turn of "Ltx Thread".
int openUart(const char* path, int record)
{
    ComPortSettings c = COM_GetPortSettings(record);
    int fd = SC_open_uart(path, c.address, c.masterMode, c.duplexMode, c.baudCode, c.dataBits, c.parity, c.stopBits,
                          c.txRxEnable, c.flowControl, c.timing);
    if (fd >= 0 && SC_set_no_wait(fd) != 0) {
        logErr("%s\n", strerror(errno));
        ioClose(fd);
        return -1;
    }
    return fd;
}

bool slaveMode()
{
    uint32_t mode = getExciterMode();
    return mode == 1 || mode == 2;
}

int reopenNow(int which)
{
    COM_CloseSerialChannels(which);
    switch (which) {
    case 0:
        return COM_OpenSerialChannel1();
    case 1:
        return COM_OpenUecpChannel();
    case 2:
        return COM_OpenSerialChannel3();
    default:
        return -1;
    }
}

// The serial side of tx_sr_1_ch: the slave responder, or the replies of the
// external units.
void serveSerial1()
{
    State& s = st();
    uint32_t mode = getExciterMode();
    if (mode == 1) {
        // A request of the master answered: the LTX link is up and its
        // deadline starts again. One left unanswered is no sign of it.
        if (vrlSlaveTick(s.sr1.channel) == 0) {
            txLogic().setLtxLink(1);
            txLogic().armLtxDeadline(1);
        }
        return;
    }
    if (mode == 2 || amplifiersInService() == 0)
        return;
    uint8_t slot = 0xFF;
    int r = DCM_RecvReply(s.sr1.channel, &slot);
    if (slot >= 5)
        return;
    if (r == 0)
        txLogic().unitSlotConnected(slot);
    else
        txLogic().unitSlotDisconnected(slot);
}

} // namespace

void COM_OpenChannels()
{
    State& s = st();
    s.starting = true;
    // The second serial channel has no opener at start: the UECP port is
    // opened by its own setting.
    COM_OpenSerialChannel1();
    COM_OpenSerialChannel3();
    COM_OpenIpcChannel();
    COM_OpenSocketChannel(static_cast<uint8_t>(getControlSerialAddress()) == 88 ? 1 : 0);
    s.starting = false;
    DCM_Init();
}

void COM_OpenIpcChannel()
{
    if (st().ipcFd > 0)
        return; // opened once per process
    uint32_t port = static_cast<uint32_t>(getpid()) | COM_IPC_PORT_BIT;
    int fd = init_nl_ch(port, COM_IPC_GROUPS, 1, COM_IPC_PROTOCOL);
    if (fd <= 0) {
        logErr("Cannot open IPC netlink channel");
        exit(1);
    }
    State& s = st();
    s.ipcFd = fd;
    s.ipcChannel = DCM_RegisterChannel(fd, DCM_CH_NETLINK);
    fillPollEntry(s.ipcChannel, fd);
}

int COM_OpenSerialChannel1()
{
    State& s = st();
    closeChannel(s.sr1, "tx_sr_1_ch");
    bool slave = slaveMode();
    ComPortSettings c = {10, slave ? 1u : 0u, 0, 3, 4, 2, 1, slave ? 0u : 1u, 0, kLinkTiming};
    COM_StorePortSettings(0, &c, slave ? 1 : 0);
    int fd = openUart("/dev/ttyS0", 0);
    if (fd < 0)
        return openFailed("Cannot open TX_LOGIC serial channel");
    registerChannel(s.sr1, fd);
    return 0;
}

int COM_OpenSerialChannel3()
{
    if (slaveMode())
        return 9;
    State& s = st();
    closeChannel(s.sr3, "tx_sr_3_ch");
    ComPortSettings c = {0, 1, 1, 6, 4, 2, 1, 0, 0, kLinkTiming};
    COM_StorePortSettings(2, &c, 1);
    int fd = openUart("/dev/ttyS2", 2);
    if (fd < 0)
        return openFailed("Cannot open TX_LOGIC serial channel");
    registerChannel(s.sr3, fd);
    vrlChangeOverInit();
    return 0;
}

int COM_OpenUecpChannel()
{
    if (getUECPInterface() != 1)
        return 9;
    closeUecp();
    int fd = UECP_OpenPort();
    if (fd < 1) {
        printf("\n[COM] #%d (i:%d) UECP  NOT Registered  (fd=%d) \n", 0, 1, fd);
        fflush(stdout);
        return 9;
    }
    State& s = st();
    s.uecpFd.store(fd);
    int channel = DCM_RegisterChannel(fd, DCM_CH_UART);
    if (channel < 1) {
        printf("\n[COM] #%d (i:%d) UECP  NOT Registered  (fd=%d) \n", channel, 1, fd);
        fflush(stdout);
        return 1;
    }
    s.uecpChannel.store(channel);
    printf("\n[COM] #%d (i:%d) UECP      Registered  (fd=%d) \n", channel, 1, fd);
    fflush(stdout);
    return 0;
}

int COM_OpenSocketChannel(int link)
{
    State& s = st();
    int previous = s.socket.channel;
    if (previous > 0) {
        DCM_CloseChannel(previous, s.socket.fd, DCM_CH_UDP);
        clearPollEntry(previous);
    }
    s.socket = Channel{};
    int fd = init_sk_udp_ch(link == 1 ? 6012 : 6011);
    if (fd <= 0) {
        // eth1 may be down or without its address for a while: the link is
        // opened again by the poll loop, and the unit runs on meanwhile.
        if (s.socketRetryLink != link)
            logErr("Cannot open socket channel");
        s.socketRetryLink = link;
        s.socketRetryTurns = kSocketRetryTurns;
        return -1;
    }
    s.socketRetryLink = -1;
    s.socketLink = link;
    remoteLtxSetLetters(link);
    s.socket.fd = fd;
    s.socket.channel = previous > 0 ? DCM_ReRegisterChannel(previous, fd, DCM_CH_UDP)
                                    : DCM_RegisterChannel(fd, DCM_CH_UDP);
    if (s.socket.channel < 0)
        s.socket.channel = DCM_RegisterChannel(fd, DCM_CH_UDP);
    fillPollEntry(s.socket.channel, fd);
    printf("Socket opened on address %s \n", COM_GetUnitAddress(link));
    fflush(stdout);
    return 0;
}

void COM_RearAddressApplied()
{
    st().rearAddressApplied.store(true);
}

const char* COM_GetUnitAddress(int link)
{
    static const char* const kAddress[9][2] = {
        {"10.0.0.11", "10.0.0.12"}, {"10.0.0.21", "10.0.0.22"}, {"10.0.0.31", "10.0.0.32"},
        {"10.0.0.41", "10.0.0.42"}, {"10.0.0.51", "10.0.0.52"}, {"10.0.0.61", "10.0.0.62"},
        {"10.0.0.71", "10.0.0.72"}, {"10.0.0.81", "10.0.0.82"}, {"10.0.0.91", "10.0.0.92"},
    };
    uint32_t n = getChangeOverSerialAddress();
    return kAddress[n >= 1 && n <= 8 ? n : 0][link == 1 ? 1 : 0];
}

int COM_GetChannelNumber(int which)
{
    State& s = st();
    switch (which) {
    case 0:
        return s.ipcChannel;
    case 1:
        return s.socket.channel;
    case 2:
        return s.sr1.channel;
    case 3:
        return s.uecpChannel.load();
    case 4:
        return s.sr3.channel;
    default:
        return 0;
    }
}

void COM_CloseSerialChannels(int which)
{
    State& s = st();
    if (which == 0)
        closeChannel(s.sr1, "tx_sr_1_ch");
    else if (which == 1)
        closeUecp();
    else if (which == 2)
        closeChannel(s.sr3, "tx_sr_3_ch");
}

int COM_ReopenSerialChannel(int which)
{
    // The UECP port is not read by the poll loop; the other two are, so a
    // reopen asked from another thread waits for the loop's next turn.
    if ((which == 0 || which == 2) && !tLinkThread) {
        st().pendingReopen.fetch_or(1u << which);
        return 0;
    }
    return reopenNow(which);
}

uint32_t COM_PendingReopens()
{
    return st().pendingReopen.load();
}

int COM_GetUecpPollRecord(struct pollfd* record)
{
    State& s = st();
    int channel = s.uecpChannel.load();
    record->fd = s.uecpFd.load();
    record->events = POLLIN;
    record->revents = 0;
    return record->fd >= 0 ? channel : 0;
}

int COM_IpcDescriptor()
{
    return st().ipcFd;
}

namespace {

// The pause waits on one epoll descriptor that holds the table's open
// entries, so that a turn's wait costs the same however many channels are
// open. The set is rebuilt here, in the poll loop's thread, when the table
// changed since it was built; when an entry cannot be added the pause waits
// on the table itself until the table changes again.
void refreshWaitSet(State& s, uint32_t changes)
{
    if (s.waitSetBuilt && changes == s.waitSetChanges)
        return;
    if (s.waitSetFd >= 0)
        close(s.waitSetFd);
    s.waitSetChanges = changes;
    s.waitSetBuilt = true;
    s.waitSetFd = epoll_create1(EPOLL_CLOEXEC);
    if (s.waitSetFd < 0)
        return;
    for (const pollfd& p : s.poll) {
        if (p.fd < 0)
            continue;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = p.fd;
        if (epoll_ctl(s.waitSetFd, EPOLL_CTL_ADD, p.fd, &ev) != 0 && errno != EEXIST) {
            close(s.waitSetFd);
            s.waitSetFd = -1;
            return;
        }
    }
}

} // namespace

void COM_WaitChannels(uint64_t us)
{
    State& s = st();
    s.pauseTableChanges = s.tableChanges.load();
    refreshWaitSet(s, s.pauseTableChanges);
    // The set reports only that some entry is readable (or failed): the
    // turn then polls the table itself to learn which.
    s.pauseSeen = s.waitSetFd >= 0 ? clockSleepUsOrReadable(s.waitSetFd, us)
                                   : clockSleepUsOrPoll(s.poll, COM_POLL_ENTRIES, us);
}

void COM_PollChannels()
{
    tLinkThread = true;
    State& s = st();
    int pauseSeen = s.pauseSeen;
    s.pauseSeen = -1;
    uint32_t reopen = s.pendingReopen.exchange(0);
    if (reopen & 1u)
        reopenNow(0);
    if (reopen & 4u)
        reopenNow(2);
    if (s.socketRetryLink >= 0 && --s.socketRetryTurns <= 0)
        COM_OpenSocketChannel(s.socketRetryLink);
    // A socket bound to eth1's previous address hears nothing any more.
    if (s.rearAddressApplied.exchange(false) && s.socket.fd >= 0 &&
        boundAddress(s.socket.fd) != getRearEthernetIPAddress())
        COM_OpenSocketChannel(s.socketLink);

    for (pollfd& p : s.poll)
        p.revents = 0;
    int remoteActivity = 0;
    // A pause that waited on this very table and saw nothing has looked
    // already: what arrives after it ended is read in the next turn, a
    // period later at most, as what arrives after a check made here would be.
    int ready = 0;
    if (pauseSeen != 0 || s.tableChanges.load() != s.pauseTableChanges)
        ready = poll(s.poll, COM_POLL_ENTRIES, 0);
    if (ready > 0) {
        if (readable(s.socket.channel))
            remoteActivity = remoteLtxRecv(s.socket.fd);
        if (readable(s.sr1.channel))
            serveSerial1();
        if (readable(s.ipcChannel))
            serveIpcRequests();
        if (readable(s.sr3.channel))
            vrlChangeOverMsgRecv(s.sr3.fd);
    } else if (DCM_BufferedBytes(s.sr1.channel) > 0) {
        // A frame that came in the same read as the one served last.
        serveSerial1();
    }
    if (vrlChangeOverTic(s.sr3.channel) == 0 || remoteActivity)
        txLogic().armLtxDeadline(1);
    DCM_ServiceQueue();
}

const pollfd* COM_GetPollTable()
{
    return st().poll;
}

namespace {

// A reply on the IPC channel. A failed send (a peer that leaves its replies
// unread) is logged within the channel's budget, as its refusals and errors
// are: any local process can flood the channel.
void sendReply(const DipcPacket& out)
{
    LogBudgetScope budget(kBudgetIpcRequests);
    DIPC_Send(st().ipcFd, &out);
}

} // namespace

void IPC_HandleTableRequest(DipcPacket* p)
{
    switch (p->type) {
    case DIPC_READ: {
        uint32_t value = 0;
        uint32_t r = COMTAB_RefuseRead(static_cast<int32_t>(p->table), p->element, &value);
        if (r == COMTAB_READ_REFUSED) {
            budgetLog(kBudgetIpcRequests, LVL_ERR, "READ Operation not allowed\n\n");
            return;
        }
        DipcPacket& out = st().reply;
        out = DipcPacket{};
        out.peerId = p->peerId;
        out.type = DIPC_READ + DIPC_REPLY;
        out.table = p->table;
        out.element = p->element;
        out.value = value;
        sendReply(out);
        return;
    }
    case DIPC_WRITE: {
        uint32_t r = COMTAB_WriteElement(static_cast<int32_t>(p->table), p->element, p->value);
        if (r == COMTAB_READ_REFUSED) {
            budgetLog(kBudgetIpcRequests, LVL_ERR, "WRITE Operation not allowed\n\n");
            return;
        }
        if (r != COMTAB_OK)
            budgetLog(kBudgetIpcRequests, LVL_DEBUG, "WRITE_REQ: ERRORE %ld\n\n", static_cast<long>(r));
        DipcPacket& out = st().reply;
        out = DipcPacket{};
        out.peerId = p->peerId;
        out.type = DIPC_WRITE + DIPC_REPLY;
        out.table = p->table;
        out.element = p->element;
        out.value = r;
        sendReply(out);
        return;
    }
    case DIPC_READ_TABLE:
        if (COMTAB_RefuseReadTable(static_cast<int32_t>(p->table), p->data, p->dataLength) == COMTAB_READ_REFUSED)
            budgetLog(kBudgetIpcRequests, LVL_ERR, "READ TABLE Operation not allowed\n\n");
        return;
    case DIPC_WRITE_STRING: {
        uint8_t length = p->length > kMaxStringLength ? kMaxStringLength : p->length;
        uint32_t r = COMTAB_WriteBlock(static_cast<int32_t>(p->table), p->element, p->text, length);
        if (r == COMTAB_READ_REFUSED) {
            budgetLog(kBudgetIpcRequests, LVL_ERR, "WRITE_STRING Operation not allowed\n\n");
            return;
        }
        if (r != COMTAB_OK)
            budgetLog(kBudgetIpcRequests, LVL_DEBUG, "WRITE_STRING : ERRORE %ld\n\n", static_cast<long>(r));
        DipcPacket& out = st().reply;
        out = DipcPacket{};
        out.peerId = p->peerId;
        out.type = DIPC_WRITE_STRING + DIPC_REPLY;
        out.table = p->table;
        out.element = p->element;
        // The result code fills the length byte and the three after it.
        out.length = static_cast<uint8_t>(r);
        out.text[0] = static_cast<uint8_t>(r >> 8);
        out.text[1] = static_cast<uint8_t>(r >> 16);
        out.text[2] = static_cast<uint8_t>(r >> 24);
        sendReply(out);
        return;
    }
    default:
        return;
    }
}

void COM_ResetChannelsForTest()
{
    State& s = st();
    COM_CloseSerialChannels(0);
    COM_CloseSerialChannels(1);
    COM_CloseSerialChannels(2);
    for (int ch = 1; ch <= kDcmChannels; ch++)
        DCM_UnregisterChannel(ch);
    for (pollfd& p : s.poll)
        p = pollfd{-1, 0, 0};
    s.tableChanges.fetch_add(1);
    s.pauseSeen = -1;
    // The IPC socket and the link's socket are closed, and the IPC channel's
    // netlink slot freed: the process has three, and a test that opens the
    // channels after this one needs its own.
    if (s.ipcFd > 0)
        close_nl_ch(s.ipcFd);
    s.ipcChannel = 0;
    s.ipcFd = 0;
    if (s.socket.fd >= 0)
        close_sk_ch(s.socket.fd);
    s.socket = Channel{};
    s.pendingReopen.store(0);
    s.starting = false;
    s.socketRetryLink = -1;
    // The requests queued for the units go with their channels, as at start.
    DCM_Init();
}
