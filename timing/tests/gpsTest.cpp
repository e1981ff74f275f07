// The GPS receiver stack against the simulated u-blox receiver: the frames it
// writes, the manager's detection and configuration, the NMEA decoding with
// its edges, and the satellite UART's ring extraction and frames.
#include "timing/gpsManager.h"
#include "timing/gpsTransport.h"
#include "timing/gpsUbx.h"

#include "Config/keys/unitKeys.h"
#include "base/locks.h"
#include "hw/i2cBus.h"
#include "platform/host/ioDevice.h"
#include "platform/clock.h"
#include "sim/simGps.h"
#include "testing/ptyPeer.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sys/ioctl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Turns text such as "B5 62" into bytes. Blanks may stand between bytes but not inside one, and
// each byte needs both digits because the scan always moves on by two.
Bytes hex(const char* text)
{
    Bytes b;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        // The two-character copy stops strtoul after one byte; on the whole text it would read
        // "B562" as a single number.
        b.push_back(static_cast<uint8_t>(strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return b;
}

// A UBX frame built here, independently of the code under test.
Bytes frame(uint8_t cls, uint8_t id, const Bytes& payload)
{
    // The 8 extra bytes are two sync bytes, class, id, two length bytes and two checksum bytes.
    // The payload starts at index 6.
    size_t n = payload.size();
    Bytes f(n + 8, 0);
    f[0] = 0xB5;
    f[1] = 0x62;
    f[2] = cls;
    f[3] = id;
    // The length is sent low byte first: a payload of 20 bytes gives 14 00.
    f[4] = static_cast<uint8_t>(n);
    f[5] = static_cast<uint8_t>(n >> 8);
    for (size_t i = 0; i < n; i++)
        f[6 + i] = payload[i];
    uint8_t a = 0, b = 0;
    // The running sums cover class through payload and leave out the sync bytes. For 0A 04 00 00,
    // a goes 0A, 0E, 0E, 0E and b goes 0A, 18, 26, 34, which gives the ending 0E 34 of the version
    // poll.
    for (size_t i = 2; i < n + 6; i++) {
        a = static_cast<uint8_t>(a + f[i]);
        b = static_cast<uint8_t>(b + a);
    }
    f[n + 6] = a;
    f[n + 7] = b;
    return f;
}

// Takes the sentence without '$' and '*'. The checksum is the XOR of exactly these characters,
// written as two upper-case hexadecimal digits.
std::string withChecksum(const std::string& body)
{
    uint8_t x = 0;
    for (char c : body)
        x ^= static_cast<uint8_t>(c);
    char ck[8];
    snprintf(ck, sizeof ck, "*%02X\r\n", x);
    return "$" + body + ck;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string fixturePath(const char* name)
{
    return sourceDir() + "/timing/tests/fixtures/" + name;
}

// A public receiver capture with its reference decoder's expected output.
std::string capturePath(const char* name)
{
    return sourceDir() + "/timing/tests/data/" + name;
}

// Puts one simulated receiver at address 0x21 of I2C bus 1. The `hw` text is what it reports as
// its hardware version, from which the manager derives the generation: 00080000 leads to 80.
class Gps : public SandboxTest {
protected:
    // `capture`: a byte stream the receiver plays out (none when empty).
    explicit Gps(const char* hw = "00080000", const std::string& capture = "")
        : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK,
                      std::string("i2c 1 0x21 ublox name=GPS_RECEIVER hw=") + hw +
                          (capture.empty() ? "" : " capture=" + capture) + "\n")
    {
    }
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The semaphores are created before any test touches the bus, and TearDown removes them
        // only after the transport has been reset.
        sem_sys_init();
        gpsManagerResetForTest();
        gpsTransportResetForTest();
    }
    void TearDown() override
    {
        gpsTransportResetForTest();
        sem_sys_remove();
        SandboxTest::TearDown();
    }
    // One manager step: the tick runs it at the first call, then 200 ms
    // after the call that follows each run.
    void step()
    {
        // Two calls make exactly one run. In the first step the first call runs and the second
        // starts the 200 ms wait; in each later step the first call starts the wait and the
        // second, 200 ms on, runs.
        GPS_Tick();
        clockAdvanceUs(200000);
        GPS_Tick();
    }
    // Manager steps enough for the receiver to play a capture of a few KB
    // out over DDC (512 bytes every second step).
    void replayCapture()
    {
        // 100 steps give about 50 reads of 512 bytes, so about 25 KB can be played out. A longer
        // capture needs more steps.
        for (int i = 0; i < 100; i++)
            step();
        // Bytes left over would mean that the store holds an earlier fix than the last reference
        // record, and the comparisons in the tests would be off.
        EXPECT_EQ(simGpsWaiting(), 0u);
    }
    // Goes through the simulated receiver and so needs a transport read to arrive, whereas
    // analyze() hands its text straight to the decoder.
    void queue(const std::string& s) { simGpsQueue(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
    int analyze(const std::string& s)
    {
        return GPS_AnalyzeNmeaMsg(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
    }
};

class GpsOldModel : public Gps {
protected:
    GpsOldModel() : Gps("00040007") {}
};

// The frames of detection and of the generation-80 configuration, from the
// receiver's documented payloads.
std::vector<Bytes> expectedGen80Frames()
{
    // The order counts, since the test compares frame by frame: port, message rates, two version
    // polls, satellite systems, reset, time pulse, navigation.
    std::vector<Bytes> f;
    f.push_back(frame(0x06, 0x00, hex("00 00 00 00 42 00 00 00 00 00 00 00 01 00 03 00 00 00 00 00")));
    // Each entry is message class, message id and rate.
    for (const char* rate : {"01 20 08", "F0 04 02", "F0 00 01", "F0 03 08", "F0 0A 00", "F0 02 00", "F0 05 00",
                             "F0 01 00"}) {
        Bytes p = hex(rate);
        // The rate message has one rate for each of six ports. Filling up to 8 bytes with zeros
        // leaves the given rate on the first port only: "01 20 08" becomes 01 20 08 00 00 00 00
        // 00.
        p.resize(8, 0);
        f.push_back(frame(0x06, 0x01, p));
    }
    f.push_back(hex("B5 62 0A 04 00 00 0E 34"));
    f.push_back(hex("B5 62 0A 04 00 00 0E 34"));
    // A 4-byte header, whose last byte 07 is the block count, then seven blocks of 8 bytes. The
    // flags are the last four bytes of a block, low byte first; only the first block has 01 there
    // and so is enabled.
    f.push_back(frame(0x06, 0x3E, hex("00 20 20 07"
                                      " 00 08 20 00 01 00 01 01  01 01 03 00 00 00 01 01"
                                      " 02 04 08 00 00 00 01 01  03 08 10 00 00 00 01 01"
                                      " 04 00 08 00 00 00 01 03  05 00 03 00 00 00 01 05"
                                      " 06 08 0E 00 00 00 01 01")));
    // The same message again with a single block, which repeats the disabled entry for system 6.
    f.push_back(frame(0x06, 0x3E, hex("00 20 20 01 06 08 0E 00 00 00 01 01")));
    f.push_back(frame(0x06, 0x04, hex("E2 01 02 00")));
    // Numbers are low byte first: 32 00 is a cable delay of 50, 40 42 0F 00 a period of 1000000
    // and A0 86 01 00 a pulse length of 100000.
    f.push_back(frame(0x06, 0x31, hex("00 01 00 00 32 00 00 00 40 42 0F 00 40 42 0F 00"
                                      " 00 00 00 00 A0 86 01 00 00 00 00 00 F7 08 00 00")));
    // The first two bytes form the mask 0x0501, which tells the receiver which settings to take
    // over. The bytes left at zero are part of the frame and must match too.
    Bytes nav(36, 0);
    nav[0] = 0x01;
    nav[1] = 0x05;
    nav[2] = 2;
    nav[24] = 4;
    nav[25] = 15;
    nav[30] = 3;
    f.push_back(frame(0x06, 0x24, nav));
    return f;
}

// Runs detection and configuration to the end, then checks the outcome three ways: the data store
// and the log, the frames one by one, and the whole byte stream against the fixture file.
TEST_F(Gps, DetectionAndGeneration80ConfigurationWriteTheDocumentedFrames)
{
    EXPECT_EQ(GPS_Detect(), 1);
    step();
    step();
    // Ten more steps than detection needs, so a frame sent twice or too late shows up in the count
    // below.
    for (int i = 0; i < 10; i++)
        step();
    EXPECT_EQ(gpsDataStore()->GpsGeneration, 80);
    EXPECT_EQ(gpsDataStore()->swMajor, 3);
    EXPECT_EQ(gpsDataStore()->swMinor, 1);
    EXPECT_EQ(occurrences(book(), "GPS: Detected Model 8.0 [Sw ver 3.1]"), 1);
    EXPECT_EQ(simGpsBadFrames(), 0u);

    std::vector<Bytes> got = simGpsFrames(), want = expectedGen80Frames();
    // The loop indexes both lists by the expected size, so a shorter list has to end the test
    // here.
    ASSERT_EQ(got.size(), want.size());
    Bytes all;
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i], want[i]) << "frame " << i;
        all.insert(all.end(), got[i].begin(), got[i].end());
    }
    // The committed fixture that an independent decoder reads.
    std::string path = fixturePath("gen80Config.ubx");
    // With this variable set the fixture is rewritten from the frames just captured, and the
    // comparison below then matches by construction. The temporary stream closes at the end of the
    // statement, before the file is read again.
    if (getenv("CORVANE_UPDATE_GOLDEN"))
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                                    static_cast<std::streamsize>(all.size()));
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    Bytes fixture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fixture, all);
}

// With a receiver that never answers, the manager polls for the version once a step and settles on
// generation 60 at the 20th. The version in the log line is then 0.1, not one that was received.
TEST_F(Gps, NakedConfigurationStillCountsAsSentAndSilenceEndsInGeneration60)
{
    SimGpsKnobs k;
    k.silent = true;
    ASSERT_TRUE(simGpsSetKnobs(k));
    EXPECT_EQ(GPS_Detect(), 1);
    // One step short of the limit, so the check after the loop proves that the fallback does not
    // come early.
    for (int i = 0; i < 19; i++)
        step();
    EXPECT_EQ(gpsDataStore()->GpsGeneration, 0);
    step();
    EXPECT_EQ(gpsDataStore()->GpsGeneration, 60);
    EXPECT_EQ(occurrences(book(), "GPS: Detected Model 6.0 [Sw ver 0.1]"), 1);
    for (int i = 0; i < 5; i++)
        step();
    // 20 polls, no more once the generation is set.
    int polls = 0;
    // The comparison adds 1 for each frame equal to the version poll, whatever else was sent in
    // between.
    for (const Bytes& f : simGpsFrames())
        polls += f == hex("B5 62 0A 04 00 00 0E 34");
    EXPECT_EQ(polls, 20);
}

// Eight steps are far more than detection takes, so a log line written on every step would be
// counted more than once.
TEST_F(GpsOldModel, HardwareText00040007IsGeneration60LoggedOnce)
{
    EXPECT_EQ(GPS_Detect(), 1);
    for (int i = 0; i < 8; i++)
        step();
    EXPECT_EQ(gpsDataStore()->GpsGeneration, 60);
    EXPECT_EQ(occurrences(book(), "GPS: Detected Model 6.0 [Sw ver 3.1]"), 1);
    // No generation-80 configuration.
    for (const Bytes& f : simGpsFrames())
        EXPECT_FALSE(f[2] == 0x06 && f[3] == 0x3E);
}

// Feeds frames straight to the parser. 0 stands for a frame that was accepted, even when its
// content is skipped, and -1 for one that was refused or is not known.
TEST_F(Gps, UbxDecoderEdges)
{
    // MON-VER of 35 bytes: software version only.
    Bytes p(35, 0);
    // The payload is a 30-byte software text and then a 10-byte hardware text. 35 bytes cut the
    // second one short, so the generation stays 0, while 1.00 is found behind the leading words.
    memcpy(p.data(), "EXT CORE 1.00 (61b2dd)", 22);
    Bytes f = frame(0x0A, 0x04, p);
    EXPECT_EQ(GPS_ParseUbxMsg(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(gpsDataStore()->swMajor, 1);
    EXPECT_EQ(gpsDataStore()->swMinor, 0);
    EXPECT_EQ(gpsDataStore()->GpsGeneration, 0);
    // A version text filling its 30 bytes without a terminator, with a short
    // extension after the hardware text.
    Bytes q(52, 'x');
    memcpy(q.data(), "9.8", 3);
    // The hardware text starts at offset 30 and takes its full 10 bytes; 00070000 gives generation
    // 70. The remaining 12 bytes are less than a whole extension entry.
    memcpy(q.data() + 30, "00070000\0\0", 10);
    f = frame(0x0A, 0x04, q);
    EXPECT_EQ(GPS_ParseUbxMsg(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(gpsDataStore()->GpsGeneration, 70);
    EXPECT_EQ(gpsDataStore()->swMajor, 9);

    // NAV-TIMEGPS: 15 bytes ignored, 16 with the valid bit stores.
    Bytes t(15, 0);
    // Byte 10 holds the leap seconds and byte 11 the valid bits.
    t[10] = 18;
    t[11] = 0x07;
    f = frame(0x01, 0x20, t);
    EXPECT_EQ(GPS_ParseUbxMsg(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(gpsDataStore()->leapSeconds, 0);
    // Only the length changes between the two frames, so it alone decides whether the 18 is
    // stored.
    t.push_back(0);
    f = frame(0x01, 0x20, t);
    EXPECT_EQ(GPS_ParseUbxMsg(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(gpsDataStore()->leapSeconds, 18);

    // CFG-GNSS announcing more blocks than the payload holds.
    Bytes g = hex("00 20 20 FF 00 08 20 00 01 00 01 01");
    // The count byte says 255 blocks, but the 12 bytes hold the header and just one. The parser
    // has to stop at the end of the payload, and still returns 0.
    f = frame(0x06, 0x3E, g);
    EXPECT_EQ(GPS_ParseUbxMsg(f.data(), static_cast<int>(f.size())), 0);

    // The length bytes F9 07 stand for 2041, one over the limit. The shortened frame lacks its
    // last checksum byte, so its announced length no longer fits the bytes given.
    struct Row {
        const char* name;
        Bytes bytes;
        int result;
    } rows[] = {
        {"skipped NAV-SAT", frame(0x01, 0x35, Bytes(3, 0)), 0},
        {"unknown message", frame(0x02, 0x15, Bytes(4, 0)), -1},
        {"bad checksum", [] { Bytes b = frame(0x05, 0x01, {0x06, 0x24}); b.back() ^= 1; return b; }(), -1},
        {"payload longer than the bytes given", [] { Bytes b = frame(0x05, 0x01, {0x06, 0x24}); b.pop_back(); return b; }(), -1},
        {"payload length over 2040", hex("B5 62 05 01 F9 07 00 00"), -1},
        {"ACK-ACK", frame(0x05, 0x01, {0x06, 0x31}), 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(GPS_ParseUbxMsg(r.bytes.data(), static_cast<int>(r.bytes.size())), r.result) << r.name;

    // The ACK lines name their handler twice.
    debugModuleMask = debugModuleTable[DBG_GPS].mask;
    for (Bytes b : {frame(0x05, 0x01, {0x06, 0x31}), frame(0x05, 0x00, {0x06, 0x24})})
        EXPECT_EQ(GPS_ParseUbxMsg(b.data(), static_cast<int>(b.size())), 0);
    debugModuleMask = 0;
    std::string log = debugLog();
    for (const char* line : {"[GPS_ParseUbxAckAck - GPS] >> GPS_ParseUbxAckAck M70 Class:0x06 Message:0x31\n",
                             "[GPS_ParseUbxAckAck - GPS] >> GPS_ParseUbxAckAck M70 TP5 (0x0631) configured successfully\n",
                             "[GPS_ParseUbxAckNak - GPS] >> GPS_ParseUbxAckNak M70 Class:0x06 Message:0x24\n",
                             "[GPS_ParseUbxAckNak - GPS] >> GPS_ParseUbxAckNak M70 navigation (0x0624) configuration "
                             "failure, reconfiguring...\n"})
        EXPECT_EQ(occurrences(log, line), 1) << line << log;
}

TEST_F(Gps, MessageRateNamesAndFrameBuilder)
{
    // The result is the number of bytes written: 8 of payload and 8 of framing. A name that is not
    // known gives 0 and sends nothing, which is why only two frames are expected.
    EXPECT_EQ(GPS_ConfigureMsgRate("TIMEGPS", 8), 16);
    EXPECT_EQ(GPS_ConfigureMsgRate("TIMEUTC", 1), 16);
    EXPECT_EQ(GPS_ConfigureMsgRate("ab", 1), 0);
    EXPECT_EQ(GPS_ConfigureMsgRate("XYZ", 1), 0);
    std::vector<Bytes> got = simGpsFrames();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], frame(0x06, 0x01, hex("01 20 08 00 00 00 00 00")));
    EXPECT_EQ(got[1], frame(0x06, 0x01, hex("F1 04 01 00 00 00 00 00")));

    // The builder cuts a payload over 512 bytes.
    static UbxMsgBuffer m;
    // The buffer is static and so keeps its content between runs; it is cleared before the fields
    // are set.
    memset(&m, 0, sizeof m);
    m.msgClass = 0x0A;
    m.msgId = 0x04;
    m.payloadLength = 600;
    EXPECT_EQ(GPS_PrepareUbxMsg(&m), 0);
    // 600 is cut to 512 in the message itself, and the frame length follows from the cut value:
    // 512 + 8 = 520.
    EXPECT_EQ(m.payloadLength, 512);
    EXPECT_EQ(m.frameLength, 520);
}

TEST_F(Gps, BusyBusGivesUpAfterTenAttempts)
{
    SimGpsKnobs k;
    ASSERT_TRUE(simGpsSetKnobs(k));
    // Another driver holds the bus-1 lock.
    ASSERT_EQ(i2cBusLock(kGpsI2cBus, 0x20), 0);
    // The lock belongs to the whole bus, so holding it for address 0x20 also keeps the request to
    // the receiver from going out. Once it is released, the same call writes the 8 bytes of the
    // poll.
    EXPECT_EQ(GPS_ReqUbxMonVer(), -1);
    i2cBusUnlock(kGpsI2cBus, 0x20);
    EXPECT_EQ(GPS_ReqUbxMonVer(), 8);
}

TEST_F(Gps, CountRegisters)
{
    uint8_t buf[kGpsMsgBufferSize];
    uint16_t len = 0;
    // Nothing waiting: 0 and no read of the stream.
    EXPECT_EQ(GPS_GetNmeaMsg(buf, &len), 0);
    // The count registers alone decide that there is nothing to fetch, so the stream register is
    // not touched.
    EXPECT_EQ(simGpsStreamReads(), 0u);
    // 0xFD is the high-order byte: 0x0102 bytes are read.
    std::string s(0x102, 'a');
    queue(s);
    // 0x0102 is 258 bytes. With the two count bytes swapped the result would be 0x0201, or 513.
    EXPECT_EQ(GPS_GetNmeaMsg(buf, &len), 0x102);
    EXPECT_EQ(len, 0x102);
    EXPECT_EQ(simGpsWaiting(), 0u);
    // A bad count reads nothing.
    for (uint16_t bad : {uint16_t(2049), uint16_t(0x8000), uint16_t(0xFFFF)}) {
        SimGpsKnobs k;
        // Makes the receiver report the given count instead of the real one. 2049 is a plausible
        // number that is just too large; the other two have the top bit set.
        k.badCountOn = true;
        k.badCount = bad;
        simGpsSetKnobs(k);
        EXPECT_EQ(GPS_GetNmeaMsg(buf, &len), -5) << bad;
    }
    // Still the single read of the 258 bytes above: the refused counts are caught before the
    // stream is touched.
    EXPECT_EQ(simGpsStreamReads(), 1u);
}

// Follows the fix counter through its range. Each GGA with a fix adds one up to 5, one without a
// fix sets it to 0, and RMC data is stored only while the counter is above 0.
TEST_F(Gps, NmeaFixCounterAndStore)
{
    std::string gga = withChecksum("GPGGA,123519,4807.038,N,01130.5000,E,1,08,0.9,545.4,M,46.9,M,,");
    std::string gga0 = withChecksum("GPGGA,123520,4807.038,N,01130.5000,E,0,00,0.9,545.4,M,46.9,M,,");
    std::string rmc = withChecksum("GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E");
    // RMC before any fix changes nothing.
    EXPECT_EQ(analyze(rmc + rmc), 0);
    EXPECT_EQ(gpsDataStore()->timeValid, 0);
    // The sentence is sent twice in one buffer, and each copy counts, hence the counter of 2.
    EXPECT_EQ(analyze(gga + gga), 0);
    const GpsDataStore& d = *gpsDataStore();
    EXPECT_EQ(gpsFixCounter(), 2);
    EXPECT_EQ(d.hour, 12);
    EXPECT_EQ(d.minute, 35);
    EXPECT_EQ(d.second, 19);
    EXPECT_EQ(d.timeValid, 1);
    // 01130.5000 splits into 11 degrees, 30 minutes and the decimals 50, which give 50 * 60 / 100
    // = 30 seconds. The fourth element is the hemisphere letter.
    EXPECT_EQ(d.longitude[0], 11);
    EXPECT_EQ(d.longitude[1], 30);
    EXPECT_EQ(d.longitude[2], 30);
    EXPECT_EQ(d.longitude[3], 'E');
    EXPECT_EQ(d.latitude[0], 48);
    EXPECT_EQ(d.latitude[1], 7);
    EXPECT_EQ(d.latitude[2], 1); // ".03" minutes: 3 * 60 / 100
    EXPECT_EQ(d.latitude[3], 'N');
    EXPECT_EQ(d.altitude, 545);
    EXPECT_EQ(d.satInUse, 8);
    // Twelve more fixes on top of the two, so the counter has to stop at its limit of 5.
    for (int i = 0; i < 6; i++)
        analyze(gga + gga);
    EXPECT_EQ(gpsFixCounter(), 5);
    EXPECT_EQ(analyze(rmc + rmc), 0);
    EXPECT_EQ(d.day, 19);
    EXPECT_EQ(d.month, 11);
    // The store keeps the two-digit year of the sentence.
    EXPECT_EQ(d.year, 94);
    EXPECT_EQ(d.longitude[0], 123);
    EXPECT_EQ(d.longitude[3], 'W');
    analyze(gga0 + gga0);
    EXPECT_EQ(gpsFixCounter(), 0);
    EXPECT_EQ(d.satInUse, 0);
    EXPECT_EQ(d.minute, 54); // nothing else changes

    // GSV: only the GP talker.
    analyze(withChecksum("GLGSV,1,1,07,65,,,,66,,,") + withChecksum("GLGSV,1,1,07,65,,,,66,,,"));
    // The GL sentence reports 7 satellites, so a decoder that took any talker would show 7 here.
    EXPECT_EQ(d.satInView, 0);
    analyze(withChecksum("GPGSV,3,1,11,03,03,111,00") + withChecksum("GPGSV,3,1,11,03,03,111,00"));
    EXPECT_EQ(d.satInView, 11);
}

// Checks the sentence parser at its ends: the result is 0 only when '*' is followed by two
// hexadecimal digits that match the XOR of the text before it.
TEST_F(Gps, NmeaSentenceEdges)
{
    std::string gga = withChecksum("GPGGA,123519,4807.038,N,01130.5000,E,1,08,0.9,545.4,M,46.9,M,,");
    std::string body = gga.substr(0, gga.find('*'));
    std::string ck = gga.substr(gga.find('*') + 1, 2);
    struct Row {
        const char* name;
        std::string sentence;
        int result;
    } rows[] = {
        {"correct", gga, 0},
        {"'*' last", body + "*", -1},
        {"'*' second to last", body + "*" + ck.substr(0, 1), -1},
        {"wrong checksum", body + "*00\r\n", -1},
        {"non-hexadecimal checksum", body + "*G1\r\n", -1},
        {"sign in the checksum", body + "*-1\r\n", -1},
        {"no '*'", body + "\r\n", -1},
    };
    // The exact length is passed, so the rows that end at or just after '*' show that missing
    // digits are refused.
    for (const Row& r : rows)
        EXPECT_EQ(GPS_ParseNmeaMsg(r.sentence.c_str(), static_cast<int>(r.sentence.size())), r.result) << r.name;

    // A field longer than the buffer keeps 31 characters.
    char out[32];
    std::string longField = "$GPTXT," + std::string(60, 'z') + ",x*00";
    // Field 0 is the sentence name, so field 1 is the long run of letters. 31 characters and the
    // terminator fill the 32 bytes of `out`.
    GPS_GetNmeaField(longField.c_str(), 1, out);
    EXPECT_EQ(std::string(out), std::string(31, 'z'));
    // The sentence has no fifth field; the output is then an empty string and not what the call
    // before left in the buffer.
    GPS_GetNmeaField("$GPTXT,a*11", 5, out);
    EXPECT_EQ(std::string(out), "");

    // An input ending in '*': nothing is read past it.
    std::string cut = body + "*";
    EXPECT_EQ(analyze(cut), -1);
    EXPECT_EQ(GPS_AnalyzeNmeaMsg(nullptr, 5), 0);
    EXPECT_EQ(analyze(""), 0);

    // Back-to-back UBX frame and sentence: both decoded.
    gpsManagerResetForTest();
    Bytes t(16, 0);
    t[10] = 17;
    // Only bit 2 is set here, and the leap seconds are still taken: this bit alone marks them
    // valid.
    t[11] = 0x04;
    Bytes f = frame(0x01, 0x20, t);
    // Built from iterators because the frame contains zero bytes, at which a C string would end.
    std::string stream(f.begin(), f.end());
    stream += gga + gga;
    EXPECT_EQ(analyze(stream), 0);
    EXPECT_EQ(gpsDataStore()->leapSeconds, 17);
    EXPECT_EQ(gpsFixCounter(), 2);
}

// Sends one GGA and one RMC sentence the whole way: receiver, bus read, decoder, store. Time,
// position and altitude are in the first, the date is in the second.
TEST_F(Gps, CaptureThroughTheManagerAndPublish)
{
    std::string s = withChecksum("GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,") +
                    withChecksum("GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A");
    ASSERT_TRUE(simGpsSetCapture(Bytes(s.begin(), s.end())));
    EXPECT_EQ(GPS_Detect(), 1);
    for (int i = 0; i < 6; i++)
        step();
    const GpsDataStore& d = *gpsDataStore();
    EXPECT_EQ(d.hour, 9);
    EXPECT_EQ(d.minute, 27);
    EXPECT_EQ(d.second, 50);
    EXPECT_EQ(d.day, 28);
    EXPECT_EQ(d.month, 5);
    EXPECT_EQ(d.year, 11);
    EXPECT_EQ(d.latitude[0], 53);
    EXPECT_EQ(d.latitude[1], 21);
    // 21.6802 minutes: the first two decimals are 68, and 68 * 60 / 100 is 40 in integers. The
    // longitude's 30.3372 gives 33 * 60 / 100 = 19 in the same way.
    EXPECT_EQ(d.latitude[2], 40);
    EXPECT_EQ(d.longitude[0], 6);
    EXPECT_EQ(d.longitude[1], 30);
    EXPECT_EQ(d.longitude[2], 19);
    EXPECT_EQ(d.altitude, 61);
}

// The last value of `field` in the expected-output records of `kind` ("TPV",
// "SKY") of a capture's reference output, as text ("" when none has it).
std::string expectedField(const char* capture, const char* kind, const char* field)
{
    // The reference output lies next to the capture, with ".chk" added to its name, and holds one
    // JSON record per line.
    std::ifstream in(capturePath(capture) + ".chk");
    std::string value;
    // The quote after the colon is optional, so numbers and strings both match. The name is
    // matched with its own quotes, so "time" does not hit a longer name, and a trailing Z is left
    // out of the value.
    std::regex re(std::string("\"") + field + "\":\"?([-0-9.:T]+)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // rfind with position 0 tests for a prefix only. Records of the kind that lack the field
        // are passed over, so the value of an earlier one is kept.
        if (line.rfind(std::string("{\"class\":\"") + kind + "\"", 0) == 0 && std::regex_search(line, m, re))
            value = m[1];
    }
    return value;
}

// A coordinate in degrees as the NMEA decoding keeps it: whole degrees,
// whole minutes, and seconds made of the first two decimals of the minutes
// (x 60 / 100, in integers).
std::vector<int> reducedCoordinate(const std::string& degrees)
{
    // The sign is dropped here; the callers check the hemisphere letter separately.
    double v = std::fabs(std::stod(degrees));
    int whole = static_cast<int>(v);
    // Rounding to whole units first keeps a binary fraction just below the true value from losing
    // a minute or a second. 53.36133667 degrees gives 2168020, that is 21 minutes, decimals 68 and
    // so 40 seconds.
    long minutes5 = std::lround((v - whole) * 60 * 100000); // minutes to five decimals
    return {whole, static_cast<int>(minutes5 / 100000), static_cast<int>((minutes5 / 1000) % 100 * 60 / 100)};
}

class GpsCaptureLea4s : public Gps {
protected:
    GpsCaptureLea4s() : Gps("00080000", capturePath("ublox-lea-4s.log")) {}
};

class GpsCaptureLea4t : public Gps {
protected:
    GpsCaptureLea4t() : Gps("00080000", capturePath("ublox-lea-4t.log")) {}
};

// Plays a recorded stream through the manager and compares the store with the last reference
// record of each kind, which is why the whole capture has to be read first.
TEST_F(GpsCaptureLea4s, NmeaFixTimeAndPositionAsTheReferenceDecodes)
{
    EXPECT_EQ(GPS_Detect(), 1);
    replayCapture();
    const GpsDataStore& d = *gpsDataStore();
    const char* c = "ublox-lea-4s.log";

    // A 3D fix.
    ASSERT_EQ(expectedField(c, "TPV", "mode"), "3");
    EXPECT_GT(gpsFixCounter(), 0);
    EXPECT_EQ(d.timeValid, 1);
    EXPECT_EQ(d.satInUse, std::stoi(expectedField(c, "SKY", "uSat")));
    EXPECT_EQ(d.satInView, std::stoi(expectedField(c, "SKY", "nSat")));

    // Time of day of the last fix. The reference output dates it 2026-07-27,
    // having moved the capture's 11 December 2006 (its RMC and ZDA sentences)
    // on by 1024 GPS weeks; the two-digit date is the sentence's own.
    std::smatch t;
    std::string time = expectedField(c, "TPV", "time");
    ASSERT_TRUE(std::regex_match(time, t, std::regex("\\d+-\\d+-\\d+T(\\d+):(\\d+):(\\d+)\\.\\d+")))
        << time;
    EXPECT_EQ(d.hour, std::stoi(t[1]));
    EXPECT_EQ(d.minute, std::stoi(t[2]));
    EXPECT_EQ(d.second, std::stoi(t[3]));
    EXPECT_EQ(d.day, 11);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.year, 6);

    std::vector<int> lat = reducedCoordinate(expectedField(c, "TPV", "lat"));
    std::vector<int> lon = reducedCoordinate(expectedField(c, "TPV", "lon"));
    // Only the first three elements are numbers; the fourth is the letter N or S, checked on its
    // own from the sign of the reference value.
    EXPECT_EQ(std::vector<int>(d.latitude, d.latitude + 3), lat);
    EXPECT_EQ(d.latitude[3], std::stod(expectedField(c, "TPV", "lat")) < 0 ? 'S' : 'N');
    EXPECT_EQ(std::vector<int>(d.longitude, d.longitude + 3), lon);
    EXPECT_EQ(d.longitude[3], std::stod(expectedField(c, "TPV", "lon")) < 0 ? 'W' : 'E');
    // The store keeps whole metres with the decimals cut off, so the reference is cut and not
    // rounded.
    EXPECT_EQ(d.altitude, static_cast<int>(std::stod(expectedField(c, "TPV", "alt"))));
}

TEST_F(GpsCaptureLea4t, UbxLeapSecondsAsTheReferenceDecodes)
{
    EXPECT_EQ(GPS_Detect(), 1);
    replayCapture();
    std::string leap = expectedField("ublox-lea-4t.log", "TPV", "leapseconds");
    // An empty text would make stoi throw, so a reference without the field is reported here
    // instead.
    ASSERT_FALSE(leap.empty());
    EXPECT_EQ(gpsDataStore()->leapSeconds, std::stoi(leap));
    // Its binary stream holds no NMEA: no fix is taken from it.
    EXPECT_EQ(gpsFixCounter(), 0);
}

// /dev/ttyS1 as the slave side of a pseudo-terminal whose master the test
// holds: reads, writes and termios requests pass to the slave.
class PtyPort : public IoDevice {
public:
    // Has to be set before the device is opened, because open() takes the path from here.
    std::string slavePath;
    int open(int flags, int handle) override
    {
        // Only the access mode of the caller's flags is passed on. O_NOCTTY keeps the
        // pseudo-terminal from becoming the controlling terminal of the test process.
        int fd = ::open(slavePath.c_str(), (flags & O_ACCMODE) | O_NOCTTY | O_CLOEXEC);
        // Errors are returned as negative errno values, here and in the other calls, and not
        // through errno itself.
        if (fd < 0)
            return -errno;
        fds[handle] = fd;
        return 0;
    }
    void close(int handle) override
    {
        ::close(fds[handle]);
        fds.erase(handle);
    }
    ssize_t read(int handle, void* buf, size_t len) override
    {
        ssize_t n = ::read(fds[handle], buf, len);
        return n < 0 ? -errno : n;
    }
    ssize_t write(int handle, const void* buf, size_t len) override
    {
        ssize_t n = ::write(fds[handle], buf, len);
        return n < 0 ? -errno : n;
    }
    int ioctl(int handle, unsigned long request, void* arg) override
    {
        int r = ::ioctl(fds[handle], request, arg);
        return r < 0 ? -errno : r;
    }
    // Maps the handle of the device layer to the real descriptor. An entry lives from open() to
    // close().
    std::map<int, int> fds;
};

// The satellite UART on a pseudo-terminal of the test.
class SatelliteUart : public Gps {
protected:
    void SetUp() override
    {
        Gps::SetUp();
        ASSERT_TRUE(pty.openMaster());
        // Static because its address is registered as a device and must not refer to a finished
        // test. The path is renewed each time, as each test has its own pseudo-terminal.
        static PtyPort port;
        port.slavePath = pty.slavePath();
        ioRegisterDevice("/dev/ttyS1", &port);
        // Mode 1 is a platform on which the satellite UART may be opened; with mode 4 the opening
        // is refused.
        setModeWord(1);
    }
    void TearDown() override
    {
        gpsTransportResetForTest();
        Gps::TearDown();
    }
    // Takes what the unit has written since the last call, so each check sees only the frame of
    // the command before it.
    Bytes drain() { return pty.takeTx(); }
    PtyPeer pty;
};

TEST_F(SatelliteUart, PortFramesAndCommandsOnTheWire)
{
    ASSERT_GT(GPS_OpenSatelliteUart(), 0);
    struct termios t;
    // Terminal settings belong to the device and not to a descriptor, so a second opening of the
    // slave shows what the code under test has set.
    int slave = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    close(slave);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    // 28 is a payload of 20 bytes with 8 of framing. The bytes 80 25 00 00 in it are 0x2580, the
    // 9600 baud the port was found to have above.
    EXPECT_EQ(configureUblox_Uart(), 28);
    EXPECT_EQ(drain(), hex("B5 62 06 00 14 00 01 00 00 00 C0 00 00 00 80 25 00 00 01 00 02 00 00 00 00 00 83 07"));
    EXPECT_EQ(configureUblox_Ddc(), 28);
    EXPECT_EQ(drain(), frame(0x06, 0x00, hex("00 00 00 00 42 08 00 00 00 00 00 00 01 00 01 00 00 00 00 00")));
    // These frames start with A0 A1 and a length with the high byte first, then come the payload,
    // its XOR and CR LF. 02 01 gives 03, and 2 payload bytes with 7 of framing make 9.
    EXPECT_EQ(GPS_SendSatelliteCmd(2), 9);
    EXPECT_EQ(drain(), hex("A0 A1 00 02 02 01 03 0D 0A"));
    EXPECT_EQ(GPS_SendSatelliteCmd(4), 16);
    EXPECT_EQ(drain(), hex("A0 A1 00 09 08 01 01 01 01 01 01 01 00 09 0D 0A"));
    EXPECT_EQ(GPS_SendSatelliteCmd(8), 0);

    // What the peer sends arrives in the caller's ring.
    std::string s = withChecksum("GPGSV,3,1,11,03,03,111,00");
    ASSERT_TRUE(pty.putRx(Bytes(s.begin(), s.end())));
    uint8_t ring[64] = {};
    // `mark` starts at a value other than -1, so that the check below can see it being set.
    int pos = 0, mark = 5;
    // The pseudo-terminal works in real time, which the virtual clock does not move, so the bytes
    // get a moment to arrive.
    usleep(20000);
    EXPECT_EQ(GPS_FillSatelliteRing(ring, &pos, &mark, sizeof ring), 0);
    EXPECT_EQ(pos, static_cast<int>(s.size()));
    EXPECT_EQ(mark, -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ring), s.size()), s);
}

TEST_F(SatelliteUart, PublicCaptureComesOutOfTheRingSentenceBySentence)
{
    // The NMEA capture as the receiver sends it on the UART, each sentence
    // ended by CR LF (the stored capture keeps LF only); the ring holds all
    // of it, and the sentences come out newest first.
    std::ifstream in(capturePath("ublox-lea-4s.log"), std::ios::binary);
    std::string capture;
    for (std::string line; std::getline(in, line);)
        capture += line + "\r\n";
    std::vector<std::string> sentences;
    for (size_t at = capture.find('$'); at != std::string::npos; at = capture.find('$', at + 1))
        sentences.push_back(capture.substr(at, capture.find('*', at) - at));
    // Fixes the size of the sample: with a missing or empty capture both lists would be empty and
    // the last comparison would pass.
    ASSERT_EQ(sentences.size(), 27u);
    ASSERT_GT(GPS_OpenSatelliteUart(), 0); // opening flushes what came before
    ASSERT_TRUE(pty.putRx(Bytes(capture.begin(), capture.end())));
    std::vector<uint8_t> ring(4096, 0);
    int pos = 0, mark = -1;
    // The bytes come in several portions, so the ring is filled again and again until all have
    // arrived. `pos` can equal the capture size only because the ring is larger than the capture.
    ASSERT_TRUE(waitUntil([&] {
        GPS_FillSatelliteRing(ring.data(), &pos, &mark, static_cast<int>(ring.size()));
        return pos == static_cast<int>(capture.size());
    }, 2000, 10)) << pos;
    std::vector<std::string> got;
    int scanFrom = pos, length = 0;
    char out[kGpsRingSentenceMax + 1];
    // Each success moves scanFrom back to the '$' of the sentence found, so the next call goes on
    // with the one before it. Inserting at the front restores the order of sending.
    while (GPS_ExtractNmeaFromRing(ring.data(), &scanFrom, 0, static_cast<int>(ring.size()), out, &length) == 0)
        got.insert(got.begin(), std::string(out, static_cast<size_t>(length)));
    EXPECT_EQ(got, sentences);
}

TEST_F(SatelliteUart, RefusedOnOtherPlatforms)
{
    // The mode is changed before the opening, where it is checked. The refusal returns 0 and
    // leaves a line in the log.
    setModeWord(4);
    EXPECT_EQ(GPS_OpenSatelliteUart(), 0);
    EXPECT_EQ(occurrences(book(), "Satellite UART selected on unauthorized platform"), 1);
    // Nothing is written to a UART that is not open.
    EXPECT_EQ(configureUblox_Uart(), -1);
}

// The ring extraction.
struct Ring {
    // Filled with dots, which are neither '$' nor a line end nor zero, so untouched, written and
    // cleared bytes can be told apart.
    std::vector<uint8_t> bytes;
    explicit Ring(int size) : bytes(static_cast<size_t>(size), '.') {}
    // Puts text at index at, wrapping.
    void put(int at, const std::string& text)
    {
        // The index is taken modulo the size: in a ring of 128, text put at 100 goes on at 0 after
        // 28 characters.
        for (size_t i = 0; i < text.size(); i++)
            bytes[(static_cast<size_t>(at) + i) % bytes.size()] = static_cast<uint8_t>(text[i]);
    }
};

// Each row places one sentence in a fresh ring and starts the backward search right behind it. The
// result is 0 for a sentence found, -1 for a wrong checksum and -2 when there is no complete
// sentence in the range.
TEST(GpsRing, ExtractNmeaFromRing)
{
    auto sentenceOf = [](size_t bodyLength) {
        std::string body = "GPTXT,";
        // The length counts '$' but not '*' and what follows. For 95 there are 88 letters q: 95
        // less the '$' and the 6 characters of "GPTXT,".
        body += std::string(bodyLength - 1 - body.size(), 'q'); // "$" + body = bodyLength bytes
        return withChecksum(body);
    };
    // `at` is the index of '$' and scanFrom the index after the line end. A sentence that is too
    // long also has result 0, but with length 0 and its ends cleared.
    struct Row {
        const char* name;
        int size, at, scanFrom, stopAt;
        std::string text;
        int result, outLength;
        bool cleared;
    };
    std::string gga = withChecksum("GPGGA,123519,4807.038,N,01130.5000,E,1,08,0.9,545.4,M,46.9,M,,");
    // The index of '*' equals the length returned: 63 for this sentence, which is 68 bytes with
    // checksum and line end. Placed at 100 in a ring of 128, it ends before index 40.
    int ggaLen = static_cast<int>(gga.find('*'));
    std::string bad = gga;
    // Replaces the first checksum digit with one that surely differs, whatever the right digit is.
    bad[bad.find('*') + 1] = bad[bad.find('*') + 1] == '0' ? '1' : '0';
    std::vector<Row> rows = {
        {"one GGA sentence", 256, 10, 10 + static_cast<int>(gga.size()), 0, gga, 0, ggaLen, false},
        {"length 95 is copied", 256, 3, 3 + 100, 0, sentenceOf(95), 0, 95, false},
        {"length 96 is refused", 256, 3, 3 + 101, 0, sentenceOf(96), 0, 0, true},
        {"a wrapped sentence", 128, 100, (100 + static_cast<int>(gga.size())) % 128, 60, gga, 0, ggaLen, false},
        {"a wrapped sentence of 96", 128, 100, (100 + 101) % 128, 90, sentenceOf(96), 0, 0, true},
        {"bad checksum", 256, 10, 10 + static_cast<int>(bad.size()), 0, bad, -1, -1, true},
        {"no line end", 256, 10, 10 + static_cast<int>(gga.size()) - 2, 0, gga, -2, -1, false},
        {"stopAt before the '$'", 256, 10, 10 + static_cast<int>(gga.size()), 40, gga, -2, -1, false},
    };
    for (const Row& r : rows) {
        Ring ring(r.size);
        ring.put(r.at, r.text);
        std::vector<uint8_t> before = ring.bytes;
        // -1 is a value no found sentence gives, so it shows that the length is left alone on a
        // wrong checksum and when nothing is found.
        int scanFrom = r.scanFrom, outLength = -1;
        char out[kGpsRingSentenceMax + 1] = {};
        int res = GPS_ExtractNmeaFromRing(ring.bytes.data(), &scanFrom, r.stopAt, r.size, out, &outLength);
        EXPECT_EQ(res, r.result) << r.name;
        EXPECT_EQ(outLength, r.outLength) << r.name;
        // Without a complete sentence, neither the ring nor the start position may change, so that
        // the same search can be repeated when more bytes have come.
        if (r.result == -2) {
            EXPECT_EQ(ring.bytes, before) << r.name;
            EXPECT_EQ(scanFrom, r.scanFrom) << r.name;
            continue;
        }
        EXPECT_EQ(scanFrom, r.at) << r.name;
        if (r.result == 0 && r.outLength > 0) {
            EXPECT_EQ(std::string(out), r.text.substr(0, static_cast<size_t>(r.outLength))) << r.name;
        }
        // Index of the closing LF, which may lie past the wrap. A refused sentence has zeros at
        // both its '$' and its LF, so it cannot be found again; a copied one does not.
        int nl = (r.at + static_cast<int>(r.text.size()) - 1) % r.size;
        EXPECT_EQ(ring.bytes[static_cast<size_t>(r.at)] == 0 && ring.bytes[static_cast<size_t>(nl)] == 0, r.cleared)
            << r.name;
    }
}

} // namespace

namespace {

// The configuration frames as an independent decoder (ubxtool of gpsd) reads them.
TEST(GpsFixture, Gen80ConfigurationDecodesUnderUbxtool)
{
    // The tool is not on every machine, and its absence skips the test instead of failing it.
    if (system("command -v ubxtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ubxtool (gpsd) not installed";
    // Error output is merged in, so a message from the tool appears in the text printed with a
    // failed check.
    std::string cmd = "ubxtool -f " + fixturePath("gen80Config.ubx") + " -v 2 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    // Reads until the tool closes its output; the text may be longer than one buffer.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    // The values as the tool prints them, which ties the raw bytes of the expected frames to their
    // meaning: F7 08 00 00 there is flags x8f7 here.
    const char* expected[] = {
        "mode 0x42", "inProtoMask 0x1 outProtoMask 0x3", "slaveAddr 0x21",
        "Class x01 (NAV) ID x20 (TIMEGPS) Rates 8 0 0 0 0 0", "ID x04 (RMC) Rates 2 0", "ID x00 (GGA) Rates 1 0",
        "ID x03 (GSV) Rates 8 0", "ID x0a (DTM) Rates 0 0", "ID x02 (GSA) Rates 0 0", "ID x05 (VTG) Rates 0 0",
        "ID x01 (GLL) Rates 0 0", "UBX-MON-VER:\n  Poll request", "numConfigBlocks 7",
        "gnssId 0 TrkCh  8 maxTrCh 32 reserved 0 Flags x01010001", "gnssId 6 TrkCh  8 maxTrCh 14 reserved 0 Flags x01010000",
        "navBbrmask x1e2 resetMode 2", "antCableDelay 50 rfGroupDelay 0 freqPeriod 1000000 freqPeriodLock 1000000",
        "pulseLenRatioLock 100000", "flags x8f7", "mask 0x501 dynModel 2", "cnoThreshNumSVs 4",
        "cnoThresh 15", "utcStandard 3",
    };
    // Looks for each text anywhere in the output, so the order of the frames is not checked here.
    for (const char* e : expected)
        EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
    // GPS alone enabled among the seven blocks.
    EXPECT_EQ(occurrences(out, " enabled"), 1);
    EXPECT_EQ(occurrences(out, "UBX-CFG-MSG:"), 8);
}

} // namespace
