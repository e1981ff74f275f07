// The table dispatchers of the display, SNMP and table-client peers, called
// with requests as a channel would hand them over, their netlink replies read
// by a peer socket in a network namespace of the test's own; and the remote
// unit's dispatcher answering on a DCM channel.
#include "comtab/dispatchers.h"

#include "Config/keys/networkKeys.h"
#include "Config/keys/systemKeys.h"
#include "Config/keys/unitKeys.h"
#include "comtab/commandTable.h"
#include "base/dbPool.h"
#include "hw/tests/boardFixture.h"
#include "ids/comtabResults.h"
#include "links/comChannels.h"
#include "links/dcm.h"
#include "links/dipc.h"
#include "links/ethernetSettings.h"
#include "testing/sandboxTest.h"
#include "testing/dipcClient.h"
#include "testing/testNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The port the client socket is opened on, and the same number goes with every packet it sends, so
// both uses have to stay in step.
constexpr uint32_t kClientPort = 4242;

// Assembles a little-endian word, so the bytes EE FF C0 00 give 0x00C0FFEE. The top byte is
// widened to uint32_t first, because a promoted int holding 0x80 or more would shift into the sign
// bit. There is no bounds check here: callers assert the reply's size before they index it.
uint32_t le32(const DipcBytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// Fills the header fields only. dataLength and data are left alone, so a test whose result depends
// on them sets them itself, as the SNMP table read does. The peer id 0xFC is expected back as byte
// 0 of a write reply.
DipcPacket request(uint8_t type, uint32_t table, uint32_t element = 0, uint32_t value = 0)
{
    DipcPacket p;
    p.peerId = 0xFC;
    p.type = type;
    p.table = table;
    p.element = element;
    p.value = value;
    return p;
}

// Calls the dispatchers directly and checks three places: the reply struct they fill, the bytes
// that reach the client socket, and the board's stored state or log. Tests that need the wire run
// their body through withIpc.
class Dispatchers : public BoardFixture {
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        initCommandTable();
    }
    // `body` in a network of the test's own with the daemon's IPC channel
    // open and a display-group client listening on it.
    void withIpc(const std::function<void(int client)>& body)
    {
        // A failing ASSERT returns only from the lambda it stands in. One in this setup skips the
        // body, while one inside the body still comes back here and lets the client be closed.
        inBoardNetwork([&] {
            COM_OpenIpcChannel();
            int client = dipcClientOpen(kClientPort);
            ASSERT_GE(client, 0);
            // The channel answers its last sender: the client speaks first,
            // as a peer whose requests a channel hands to a dispatcher does.
            ASSERT_TRUE(dipcSend(client, kClientPort, dipcWrite(1, 1, 0)));
            // The poll bounds the wait to two seconds, so the receive below is reached only once
            // the client's packet has arrived. Receiving it is what makes the client the last
            // sender; the packet's content is then dropped.
            pollfd p = {COM_IpcDescriptor(), POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 2000), 1);
            DipcPacket first;
            ASSERT_EQ(DIPC_Recv(COM_IpcDescriptor(), &first), 0);
            body(client);
            close(client);
        });
    }
};

// Replies are told apart by type: 131 answers a write, 134 a table read and 130 an element read. A
// write reply is 14 bytes, with the table at byte 2, the element at 6 and the result at 10, each a
// little-endian word.
TEST_F(Dispatchers, DisplayWritesOnlyItsNetworkTableAndReadsNothingElse)
{
    withIpc([](int client) {
        DipcPacket reply;
        DipcPacket w = request(DIPC_WRITE, 5, 11, 98000000);
        Display_msg_dispatcher(&w, &reply);
        DipcBytes got = dipcReply(client, 131, 2000);
        ASSERT_EQ(got.size(), 14u);
        EXPECT_EQ(got[0], 0xFC);
        EXPECT_EQ(le32(got, 2), 5u);
        EXPECT_EQ(le32(got, 6), 11u);
        EXPECT_EQ(le32(got, 10), 1u) << "no such table";
        EXPECT_NE(book().find("ERR: WRITE_REQ: ERRORE 1\n"), std::string::npos);

        // Table 2: addresses unconverted, the entry requests, the not
        // writable and missing elements.
        struct Case {
            // The three accepted rows come first, then one refusal of each kind. Element 5 carries
            // a network-order address, and the value 1 written to element 13 is what
            // getCommandRequest(1) is expected to show after the loop.
            uint32_t element, value, result;
        } cases[] = {{5, inet_addr("192.168.3.4"), 0}, {13, 1, 0}, {29, 0x12345, 0}, {3, 1, COMTAB_NOT_WRITABLE},
                     {30, 1, COMTAB_NO_ELEMENT}};
        for (const Case& c : cases) {
            DipcPacket q = request(DIPC_WRITE, 2, c.element, c.value);
            Display_msg_dispatcher(&q, &reply);
            got = dipcReply(client, 131, 2000, static_cast<uint8_t>(c.element));
            ASSERT_EQ(got.size(), 14u) << c.element;
            EXPECT_EQ(le32(got, 10), c.result) << c.element;
        }
        // inet_addr already yields network order, so equality with the same call shows that the
        // word was stored without a byte swap.
        EXPECT_EQ(getFrontEthernetIPAddress(), inet_addr("192.168.3.4"));
        EXPECT_EQ(getCommandRequest(1), 1u);
        // Element 15, the unit network option word, is stored.
        DipcPacket option = request(DIPC_WRITE, 2, 15, 0x00C0FFEE);
        Display_msg_dispatcher(&option, &reply);
        got = dipcReply(client, 131, 2000, 15);
        ASSERT_EQ(got.size(), 14u);
        EXPECT_EQ(le32(got, 10), 0u);
        EXPECT_EQ(getDisplayNetworkOption(), 0x00C0FFEEu);

        // A read of table 3: length 0, the buffer filled with 0xff.
        DipcPacket r = request(DIPC_READ_TABLE, 3);
        // Cleared beforehand so that the 0xFF bytes found afterwards can only have been put there
        // by the dispatcher.
        memset(reply.data, 0, sizeof reply.data);
        Display_msg_dispatcher(&r, &reply);
        got = dipcReply(client, 134, 2000);
        ASSERT_EQ(got.size(), 5u);
        // A table reply has a five-byte header: the table is one byte at 2, the length is 16 bits
        // at 3 and 4, low byte first, and the data starts at 5.
        EXPECT_EQ(got[2], 3);
        EXPECT_EQ(got[3] | (got[4] << 8), 0);
        // The fill covers the whole local buffer, yet none of it travels: with length 0 the client
        // receives just the five header bytes.
        EXPECT_EQ(reply.dataLength, 0);
        for (uint8_t b : reply.data)
            ASSERT_EQ(b, 0xFF);

        // Table 2: the 116-byte network status record.
        DipcPacket r2 = request(DIPC_READ_TABLE, 2);
        Display_msg_dispatcher(&r2, &reply);
        got = dipcReply(client, 134, 2000);
        // Five header bytes and the record make 121. The record's first word is the address
        // written through element 5 above, so this check depends on that earlier write.
        ASSERT_EQ(got.size(), 5u + 116);
        EXPECT_EQ(le32(got, 5), inet_addr("192.168.3.4"));

        // Another type is refused and answered with nothing.
        DipcPacket other = request(DIPC_READ, 2, 5);
        // Silence is the expected result here, so the wait is 300 ms instead of the 2000 used
        // where a reply is due.
        Display_msg_dispatcher(&other, &reply);
        EXPECT_TRUE(dipcReply(client, 130, 300).empty());
        EXPECT_NE(book().find("ERR: Display_msg_dispatcher - unknown msg type\n"), std::string::npos);
    });
}

TEST_F(Dispatchers, SnmpAnswersEveryRequestAndServesNothing)
{
    withIpc([](int client) {
        // A snapshot of 64 words, 256 bytes, starting at cell 1,1. Comparing it after the write
        // shows that the refused value did not reach the grid.
        uint32_t before[64];
        memcpy(before, getDbAreaCell(1, 1), sizeof before);
        DipcPacket reply;
        DipcPacket w = request(DIPC_WRITE, 1, 1, 0x6e65);
        SNMP_msg_dispatcher(&w, &reply);
        DipcBytes got = dipcReply(client, 131, 2000);
        ASSERT_EQ(got.size(), 14u);
        EXPECT_EQ(le32(got, 10), 1u);
        EXPECT_EQ(memcmp(before, getDbAreaCell(1, 1), sizeof before), 0);

        // A table read is answered with the request's length word and no
        // data copied.
        DipcPacket r = request(DIPC_READ_TABLE, 16);
        // The reply takes its length from this field: 28 here gives 5 + 28 = 33 bytes on the wire.
        // The 0xA5 fill of the local buffer must not show up among them, since the data bytes are
        // expected to be zero.
        r.dataLength = 28;
        memset(reply.data, 0xA5, sizeof reply.data);
        SNMP_msg_dispatcher(&r, &reply);
        got = dipcReply(client, 134, 2000);
        ASSERT_EQ(got.size(), 5u + 28);
        EXPECT_EQ(got[3] | got[4] << 8, 28);
        for (size_t i = 5; i < got.size(); i++)
            ASSERT_EQ(got[i], 0) << i;

        DipcPacket e = request(DIPC_READ, 16, 2, 0x55AA);
        // The value 0x55AA is a marker. Finding it in both the reply struct and the sent packet
        // shows that it was echoed and not looked up.
        SNMP_msg_dispatcher(&e, &reply);
        EXPECT_EQ(reply.value, 0x55AAu) << "the value stays as the request had it";
        got = dipcReply(client, 130, 2000);
        ASSERT_EQ(got.size(), 14u);
        EXPECT_EQ(le32(got, 10), 0x55AAu);
        std::string log = book();
        EXPECT_NE(log.find("DEBUG: SNMP_Write_Table_Elem: retValue = 1\n"), std::string::npos);
        EXPECT_NE(log.find("DEBUG: TabId = 16\n"), std::string::npos);
    });
}

TEST_F(Dispatchers, TablesReadOfTheIdentityMatchesDbPool)
{
    // Seeds the seven words of table 16, 28 bytes in all. The state byte becomes word 1, the mode
    // word 2, parameter word 0 word 3, the three unit words 4 to 6, and parameter word 1 word 7.
    // Word n is read below at byte 5 + (n - 1) x 4 of the reply.
    setUnitStateByte(3);
    setModeWord(0x0A0B0C0D);
    for (uint32_t i = 0; i < 3; i++)
        setUnitWord(i, 0x100 + i);
    setUnitParamWord(0, 2);
    setUnitParamWord(1, 23);
    withIpc([](int client) {
        DipcPacket reply;
        DipcPacket r = request(DIPC_READ_TABLE, 16);
        // The dispatcher prints each element and any mismatch with the DbPool to standard output,
        // so the capture has to surround the call.
        testing::internal::CaptureStdout();
        TABLES_msg_dispatcher(&r, &reply);
        std::string out = testing::internal::GetCapturedStdout();
        DipcBytes got = dipcReply(client, 134, 2000);
        ASSERT_EQ(got.size(), 5u + 28);
        EXPECT_EQ(le32(got, 5), 3u);
        EXPECT_EQ(le32(got, 9), 0x0A0B0C0Du);
        EXPECT_EQ(le32(got, 5 + 8), 2u);
        EXPECT_EQ(le32(got, 5 + 12), 0x100u);
        EXPECT_EQ(le32(got, 5 + 20), 0x102u);
        EXPECT_EQ(le32(got, 5 + 24), 23u);
        // rfind with position 0 can match only at the start, which makes this a prefix test on the
        // dump.
        EXPECT_EQ(out.rfind("T16\n01 : 0x00000003\n02 : 0x0A0B0C0D\n", 0), 0u) << out;
        EXPECT_EQ(out.find("ERR"), std::string::npos) << out;

        // A cell that differs from the image is reported.
        setDbAreaCell(16, 3, 0x77);
        testing::internal::CaptureStdout();
        TABLES_msg_dispatcher(&r, &reply);
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("03 : 0x00000002\nERR: 0x00000077\n"), std::string::npos) << out;

        // An unserved table: length 0 and the failure word.
        DipcPacket bad = request(DIPC_READ_TABLE, 30);
        TABLES_msg_dispatcher(&bad, &reply);
        EXPECT_EQ(reply.dataLength, 0);
        EXPECT_EQ(reply.value, 0xFFFFFFFFu);
        // The reply to the second read of table 16 was never fetched and is still queued, so it is
        // taken here, ahead of the five-byte reply to table 30.
        EXPECT_EQ(dipcReply(client, 134, 2000, 0).size(), 5u + 28) << "the first reply";
        EXPECT_EQ(dipcReply(client, 134, 2000).size(), 5u);

        // Element reads: the command statuses and the upgrade enable flag;
        // an element outside the map keeps the request's value.
        setUpgradeParam(1);
        setCommandStatus(12, 3);
        struct Case {
            uint32_t table, element, value;
        } reads[] = {{50, 1, 1}, {49, 8, 3}, {50, 10, 0xABCD}};
        for (const Case& c : reads) {
            // Each request starts with 0xABCD, so a served element must replace it, while element
            // 10 of table 50 has to hand it back.
            DipcPacket e = request(DIPC_READ, c.table, c.element, 0xABCD);
            TABLES_msg_dispatcher(&e, &reply);
            EXPECT_EQ(reply.value, c.value) << c.table << "," << c.element;
            DipcBytes read = dipcReply(client, 130, 2000, static_cast<uint8_t>(c.element));
            ASSERT_EQ(read.size(), 14u);
            EXPECT_EQ(le32(read, 10), c.value);
        }
    });
}

TEST_F(Dispatchers, TablesWriteMap)
{
    // Starts at 1 so that the 2 read back later must come from the write to table 40 element 15.
    setEthernetSwitchConfig(1);
    // The rows run in order and share one board state, so the getters after the loop see what the
    // last accepted row left. For table 40 element 16, 4096 is refused as it does not fit a 12-bit
    // VLAN id, then 100 is accepted and is the value read back. A new row that writes an element
    // checked below changes those expectations.
    struct Case {
        uint32_t table, element, value, result;
    } cases[] = {
        {1, 14, 0x10000 + 30, 0},             {1, 3, 0, COMTAB_NOT_WRITABLE},       {1, 15, 0, COMTAB_NO_ELEMENT},
        {2, 5, 0, COMTAB_NOT_WRITABLE},       {2, 30, 0, COMTAB_NO_ELEMENT},        {3, 1, 9, 0},
        {10, 64, 9, 0},                       {5, 31, 0, COMTAB_NOT_WRITABLE},      {5, 32, 0, COMTAB_NO_ELEMENT},
        {12, 7, 0, COMTAB_NOT_WRITABLE},      {12, 8, 0, COMTAB_NO_ELEMENT},        {40, 3, 0x0A000001, 0},
        {40, 6, 1, 0},                        {40, 15, 3, COMTAB_OUT_OF_RANGE},     {40, 15, 2, 0},
        {40, 16, 4096, COMTAB_OUT_OF_RANGE},  {40, 16, 100, 0},                     {40, 1, 0, COMTAB_NOT_WRITABLE},
        {40, 17, 0, COMTAB_NO_ELEMENT},       {43, 8, 0, COMTAB_NOT_WRITABLE},      {43, 14, 0, COMTAB_NOT_WRITABLE},
        {43, 11, 5, COMTAB_OUT_OF_RANGE},     {43, 11, 3, 0},                       {45, 1, 0x11223344, 0},
        {45, 2, 9, 0},                        {45, 3, 1, 0},                        {45, 7, 2, 0},
        {48, 1, 7, 0},                        {48, 2, 7, COMTAB_NOT_WRITABLE},      {50, 5, 0, COMTAB_NOT_WRITABLE},
        {51, 10, 4096, COMTAB_OUT_OF_RANGE},  {51, 10, 20, 0},                      {51, 8, 2, COMTAB_OUT_OF_RANGE},
        {51, 9, 1, 0},                        {52, 7, 0, COMTAB_OUT_OF_RANGE},      {51, 1, 0, COMTAB_NOT_WRITABLE},
        {99, 1, 0, COMTAB_NO_ELEMENT},
    };
    // Each write prints a trace line with table, element and value. Capturing the whole loop
    // allows one of them to be checked afterwards.
    testing::internal::CaptureStdout();
    for (const Case& c : cases)
        EXPECT_EQ(tablesWriteElement(c.table, c.element, c.value), c.result) << c.table << "," << c.element;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("T40 E3 V0x0A000001\n"), std::string::npos);

    // The row wrote 0x10000 + 30 = 65566; dropping everything above bit 15 leaves 30.
    EXPECT_EQ(getWebTimerErrorTimeout(), 30u) << "the low 16 bits";
    EXPECT_EQ(getFrontEthernetIPAddress(), 0x0A000001u) << "unconverted";
    // Comes from the value 1 written to table 40 element 6.
    EXPECT_EQ(getCommandRequest(0), 1u);
    EXPECT_EQ(getEthernetSwitchConfig(), 2u);
    EXPECT_EQ(getCpuVlanId(), 100u);
    EXPECT_EQ(getSystemTimeSource(), 3u);
    // Choosing time source 3 through table 43 element 11 must not also raise command 20.
    EXPECT_EQ(getCommandRequest(20), 0u) << "no NTP synchronisation from this map";
    // Table 45: each side requests its own entry, GbE A entry 6 and the GbE B
    // slot 7.
    EXPECT_EQ(getCommandRequest(6), 1u);
    // The 2 is the value written to table 45 element 7; command 6 above got its 1 from element 3.
    // The request keeps the written value, not just a flag.
    EXPECT_EQ(getCommandRequest(7), 2u);
    EXPECT_EQ(getGpsStatusWord(), 7u);

    // What was written reads back in the images.
    uint8_t image[DISPATCH_IMAGE_MAX];
    // The images are arrays of 32-bit words in element order, so element n starts at byte (n - 1)
    // x 4. Element 10 of table 51 is thus at 36, the last word of 40 bytes, and element 3 of table
    // 40 is at 8.
    uint32_t length = 0;
    ASSERT_EQ(tablesReadTable(45, image, &length), 0);
    EXPECT_EQ(length, 32u);
    uint32_t side[8];
    memcpy(side, image, sizeof side);
    EXPECT_EQ(side[0], 0x11223344u);
    EXPECT_EQ(side[2], 1u) << "request of entry 6";
    EXPECT_EQ(side[6], 2u) << "request of entry 7";
    uint32_t word;
    ASSERT_EQ(tablesReadTable(51, image, &length), 0);
    EXPECT_EQ(length, 40u);
    memcpy(&word, image + 36, 4);
    EXPECT_EQ(word, 20u);
    ASSERT_EQ(tablesReadTable(40, image, &length), 0);
    memcpy(&word, image + 8, 4);
    EXPECT_EQ(word, 0x0A000001u);
    // An empty table and an unserved one are different results: table 12 succeeds with length 0,
    // while table 17 returns -1.
    EXPECT_EQ(tablesReadTable(12, image, &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(tablesReadTable(17, image, &length), -1);
}

// Without a DbPool grid the read maps give the published tables as zeros and
// the table read compares with nothing.
class DispatchersWithoutDbPool : public SandboxTest {
protected:
    // Built on SandboxTest and not on BoardFixture, so the setup the other tests here get from
    // that fixture is absent.
    DispatchersWithoutDbPool() : SandboxTest(SANDBOX_LOGS) {}
};

TEST_F(DispatchersWithoutDbPool, ReadMapsAnswerWithoutTheGrid)
{
    // States the precondition: with a grid present, the checks below would no longer exercise the
    // missing-grid path.
    ASSERT_EQ(getDbAreaCell(CELL_UPGRADE_REQUEST), nullptr);
    uint8_t image[DISPATCH_IMAGE_MAX];
    for (uint32_t table : {48u, 49u, 50u}) {
        // The non-zero fill makes sure that the zeros within the reported length were written by
        // the read map and were not there before.
        memset(image, 0xA5, sizeof image);
        uint32_t length = 0;
        ASSERT_EQ(tablesReadTable(table, image, &length), 0) << table;
        for (uint32_t i = 0; i < length; i++)
            ASSERT_EQ(image[i], 0) << table << " byte " << i;
    }
    // No IPC channel is opened in this test, so the reply struct is inspected and not a received
    // packet. The length stays 28 and the dump is still printed, only without mismatch lines.
    DipcPacket r = request(DIPC_READ_TABLE, 16), reply;
    testing::internal::CaptureStdout();
    TABLES_msg_dispatcher(&r, &reply);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.dataLength, 28);
    EXPECT_EQ(out.rfind("T16\n", 0), 0u) << out;
    EXPECT_EQ(out.find("ERR"), std::string::npos) << out;
}

// Puts a socket pair in place of the serial line: sv[0] is registered as the DCM channel, and
// sv[1] is the far end from which sent() collects the frames. Activation is set in SetUp because
// writes to table 22 are turned down with 15 while it is off.
class RemoteDispatcher : public BoardFixture {
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        channel = DCM_RegisterChannel(sv[0], DCM_CH_UART);
        ASSERT_GT(channel, 0);
        REMOTE_SetActivation(1);
    }
    // The channel is unregistered before the descriptors are closed, so that DCM does not keep a
    // registered channel on a closed descriptor.
    void TearDown() override
    {
        DCM_UnregisterChannel(channel);
        close(sv[0]);
        close(sv[1]);
        BoardFixture::TearDown();
    }

    // A stream socket keeps no message boundaries, so the end of a frame is recognised by a pause:
    // up to 1000 ms for the first bytes, then 20 ms for more. Two replies sent close together
    // would be joined, which is why each is collected before the next request. With no reply the
    // result is empty.
    std::vector<uint8_t> sent()
    {
        std::vector<uint8_t> got;
        pollfd p = {sv[1], POLLIN, 0};
        while (poll(&p, 1, got.empty() ? 1000 : 20) == 1) {
            uint8_t buf[512];
            ssize_t n = read(sv[1], buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    // One 32-bit element in a list write. The address 0x0A0B0C0D has four different bytes, so
    // their order shows in the reply frame.
    static DcmMsg writeRequest(uint8_t table, uint8_t element, uint32_t value)
    {
        DcmMsg m;
        DMSG_Clear(&m);
        m.address = 0x0A0B0C0D;
        m.command = DCM_CMD_LIST_WRITE;
        m.accessType = DCM_TYPE_WRITE_LIST;
        m.count = 1;
        m.list[0] = {DCM_SIZE_32, table, element, value};
        return m;
    }

    // Asks for 40 single-byte items from element 1 on, which is exactly the size of table 22: two
    // ports of 20 bytes each.
    static DcmMsg readRequest(uint8_t table)
    {
        DcmMsg m;
        DMSG_Clear(&m);
        m.address = 0x0A0B0C0D;
        m.command = DCM_CMD_BLOCK_READ;
        m.accessType = DCM_TYPE_READ_BLOCK;
        m.count = 40;
        m.block.sizeType = DCM_SIZE_8;
        m.block.table = table;
        m.block.firstElem = 1;
        return m;
    }

    int sv[2] = {-1, -1};
    int channel = 0;
};

TEST_F(RemoteDispatcher, WriteReplyFrame)
{
    DcmMsg req = writeRequest(22, 3, inet_addr("10.1.2.3")), reply;
    ASSERT_EQ(REMOTE_msg_dispatcher(channel, &req, &reply), 0);
    // 0xFE, the four address bytes, 139, the status byte, one element
    // (count, table, element x 4 + size type, result), 0xFC, checksum, 0xFD.
    const std::vector<uint8_t> golden = {0xFE, 0x0A, 0x0B, 0x0C, 0x0D, 0x8B, 0x00, 0x01,
                                         0x16, 0x0F, 0x00, 0xFC, 0xD9, 0xFD};
    // Worked through for this frame: 0x8B is 139, 0x16 is table 22, and 0x0F is 3 x 4 + 3. The
    // twelve bytes from 0xFE to 0xFC add up to 0x2D9, whose low byte is the checksum 0xD9.
    EXPECT_EQ(sent(), golden);
    EXPECT_EQ(ETHM_GetRunningCfg(0)->address, inet_addr("10.1.2.3"));

    // Refused writes are answered with their code.
    struct Case {
        uint8_t table, element;
        uint32_t result;
    } cases[] = {{22, 1, COMTAB_REFUSED},     {22, 7, COMTAB_NOT_WRITABLE}, {22, 14, COMTAB_NOT_WRITABLE},
                 {1, 3, COMTAB_NO_ELEMENT},   {5, 1, COMTAB_NOT_WRITABLE}};
    // A refusal is not a dispatcher error: the call still returns 0 and the code travels in the
    // frame, at byte 10, after the count, table and element bytes.
    for (const Case& c : cases) {
        DcmMsg q = writeRequest(c.table, c.element, 0);
        ASSERT_EQ(REMOTE_msg_dispatcher(channel, &q, &reply), 0);
        std::vector<uint8_t> got = sent();
        ASSERT_EQ(got.size(), 14u);
        EXPECT_EQ(got[10], c.result) << int(c.table) << "," << int(c.element);
    }
}

// With the flag off, table 22 element 3 and table 1 element 1 return 15, although both were
// accepted just before with it on.
TEST_F(RemoteDispatcher, ActivationFlagGuardsWrites)
{
    EXPECT_EQ(REMOTE_Write_Table_Elem(22, 3, 0), 0u);
    ASSERT_EQ(REMOTE_Write_Table_Elem(1, 1, 'd' | ('e' << 8)), 0u);
    REMOTE_SetActivation(0);
    EXPECT_EQ(REMOTE_Write_Table_Elem(22, 3, 0), 15u);
    EXPECT_EQ(REMOTE_Write_Table_Elem(1, 1, 0), 15u);
    // Elements 9 and 12 of table 1 stay writable while the flag is off. Writing 9 leaves the flag
    // at 0, and writing 1 to element 12 raises it again, so a remote peer can restore its own
    // write access.
    EXPECT_EQ(REMOTE_Write_Table_Elem(1, 9, 2), 0u);
    EXPECT_EQ(REMOTE_GetActivation(), 0u);
    EXPECT_EQ(REMOTE_Write_Table_Elem(1, 12, 1), 0u);
    EXPECT_EQ(REMOTE_GetActivation(), 1u);
    std::string log = book();
    EXPECT_NE(log.find("DEBUG: REMOTE_Write_Table_Elem: Write ManagementMode al valore 2\n"), std::string::npos);
    EXPECT_NE(log.find("DEBUG: REMOTE2_REMOTE_ACTIVATION_CMD: Active\n"), std::string::npos);
}

TEST_F(RemoteDispatcher, NetworkTableGlueServesOnlyTable13)
{
    // Element 10 is written, read back alone, and then found at index 9 of the full read, whose 14
    // words make 56 bytes.
    ASSERT_EQ(netTableChange(13, 10, inet_addr("10.200.8.30")), 0u);
    EXPECT_EQ(netTableReadParam(13, 10), inet_addr("10.200.8.30"));
    EXPECT_EQ(netTableReadParam(12, 10), 0xFFFFFFFFu);
    uint32_t all[14] = {};
    EXPECT_EQ(netTableReadAll(13, all), 56u);
    EXPECT_EQ(all[9], inet_addr("10.200.8.30"));
    // Failure looks different in each call: 0 bytes from the full read, 0xFFFFFFFF from the single
    // read, 1 from a change to another table, and -1 as unsigned from a refused element of table
    // 13.
    EXPECT_EQ(netTableReadAll(40, all), 0u);
    EXPECT_EQ(netTableChange(40, 10, 0), 1u);
    EXPECT_EQ(netTableChange(13, 7, 0), uint32_t(-1));
    std::string log = book();
    EXPECT_NE(log.find("ERR: Write failed -- Table not found\n"), std::string::npos);
    EXPECT_NE(log.find("ERR: Write failed -- Error [-1]\n"), std::string::npos);
}

TEST_F(RemoteDispatcher, ReadRepliesCarryTheImages)
{
    // Three distinct values are planted so that each can be found in the image: the front port's
    // address, the rear port's netmask, and the status 2 of command 1, expected at byte 39.
    ASSERT_EQ(ETHM_ChangeCfg(3, inet_addr("10.1.2.3"), 0), 0);
    ASSERT_EQ(ETHM_ChangeCfg(11, inet_addr("255.255.0.0"), 0), 0);
    setCommandStatus(1, 2);
    DcmMsg req = readRequest(22), reply;
    ASSERT_EQ(REMOTE_msg_dispatcher(channel, &req, &reply), 0);
    std::vector<uint8_t> frame = sent();
    DcmFrameBuf f;
    f.flag = 0;
    f.len = static_cast<uint16_t>(frame.size());
    memcpy(f.data, frame.data(), frame.size());
    DcmMsg got;
    DMSG_Clear(&got);
    // Tells the parser to expect one data byte ahead of the block. It is the result code checked
    // below as dataBlock[0]: 0 for table 22 and 1 for the unserved table 9.
    got.dataLen = 1;
    ASSERT_EQ(DMSG_FromFrameToMsg(&f, &got, DCM_ADDR_4BYTE, 0), 0);
    EXPECT_EQ(got.command, DCM_REPLY_BLOCK_STATUS);
    EXPECT_EQ(got.address, 0x0A0B0C0Du);
    EXPECT_EQ(got.count, 40);
    EXPECT_EQ(got.block.table, 22);
    // Front port: MAC, address at bytes 6-9; rear port from byte 20: its
    // netmask at 30-33, request and status at 38 and 39.
    const uint8_t address[4] = {10, 1, 2, 3}, mask[4] = {255, 255, 0, 0};
    // Each port takes 20 bytes: the MAC at 0 to 5, the address at 6 to 9 and the netmask at 10 to
    // 13. The rear port's netmask therefore starts at 20 + 10 = 30.
    EXPECT_EQ(memcmp(got.block.data + 6, address, 4), 0);
    EXPECT_EQ(memcmp(got.block.data + 30, mask, 4), 0);
    EXPECT_EQ(got.block.data[39], 2);
    EXPECT_EQ(got.dataBlock[0], 0);

    // An unserved table: no items and the error code.
    req = readRequest(9);
    ASSERT_EQ(REMOTE_msg_dispatcher(channel, &req, &reply), 0);
    frame = sent();
    f.flag = 0;
    f.len = static_cast<uint16_t>(frame.size());
    memcpy(f.data, frame.data(), frame.size());
    // The message is reused, so it is cleared again; otherwise the count of 40 and the block from
    // table 22 could be mistaken for this reply's content.
    DMSG_Clear(&got);
    got.dataLen = 1;
    ASSERT_EQ(DMSG_FromFrameToMsg(&f, &got, DCM_ADDR_4BYTE, 0), 0);
    EXPECT_EQ(got.count, 0);
    EXPECT_EQ(got.dataBlock[0], 1);

    // Only the command is changed in an otherwise valid block read. The refusal is the
    // dispatcher's return value 17, unlike the unserved table above, which returned 0 and reported
    // its error in the frame.
    DcmMsg other = readRequest(1);
    other.command = DCM_CMD_LIST_READ;
    EXPECT_EQ(REMOTE_msg_dispatcher(channel, &other, &reply), 17);
}

} // namespace
