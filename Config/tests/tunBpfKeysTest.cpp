// Tunable band-pass filter settings and their band tables, the FM receiver
// status record and the web log-on lines.
#include "Config/StrutturaDati.h"
#include "Config/configCycle.h"
#include "Config/keyTable.h"
#include "Config/keys/unitKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/systemKeys.h"
#include "Config/keys/tunBpfKeys.h"
#include "base/dbPool.h"
#include "hw/hwCodesKeyHooks.h"
#include "hw/tunBpfKeyHooks.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

namespace {

// Runs each test in a sandbox with logs and a data pool, because a setter is judged by more than
// its getter: the tests also look at the published pool cell, the change mask and the lines in
// book(). Most expected values follow from a setter's input by a fixed rule, such as a table
// lookup, a linear formula or packing bytes into words.
class TunBpfKeys : public SandboxTest {
protected:
    TunBpfKeys() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
    }
};

// Codes 6 and 7 pass the range check but select no capacitance: the code is stored and marks a
// change, while the capacitance word keeps the value of the last code from 0 to 5.
TEST_F(TunBpfKeys, CoarseCodesSetTheirCapacitanceAndCodes6And7LeaveIt)
{
    setTunBpfCoarseA(3);
    EXPECT_EQ(getTunBpfCapWord1(), 560000u);
    EXPECT_EQ(readDbAreaCell(56, 1), 3u);
    EXPECT_EQ(readDbAreaCell(56, 7), 560000u);
    EXPECT_EQ(getConfigChanged(), 0x8u);
    // Without this, the mask left by code 3 would hide whether code 6 marks a change by itself.
    clearConfigChanged();
    setTunBpfCoarseA(6);
    EXPECT_EQ(getTunBpfCoarseA(), 6);
    EXPECT_EQ(getTunBpfCapWord1(), 560000u);
    EXPECT_EQ(getConfigChanged(), 0x8u);
    setTunBpfCoarseB(5);
    EXPECT_EQ(getTunBpfCapWord2(), 820000u);
    EXPECT_EQ(readDbAreaCell(56, 9), 820000u);
    // The zeros for codes 6 and 7 are a lookup result that the setter must not store, which is why
    // 560000 survived code 6 above.
    const uint32_t caps[] = {150000, 270000, 390000, 560000, 680000, 820000, 0, 0};
    for (uint32_t code = 0; code < 8; code++)
        EXPECT_EQ(tunBpfCoarseCapacitance(code), caps[code]) << code;
    EXPECT_EQ(isValidTunBpfCoarse(7), 1);
    EXPECT_EQ(isValidTunBpfCoarse(8), 0);
    EXPECT_EQ(isValidTunBpfFine(512), 0);
    EXPECT_EQ(isValidTunBpfVeryFine(31), 1);
    EXPECT_EQ(isValidTunBpfByte5(16), 0);
}

TEST_F(TunBpfKeys, FineValuesGoToTheBandOfTheOutputFrequency)
{
    struct Case {
        uint32_t hz;
        uint32_t band;
    };
    // The band is the whole MHz less 88, held within 0 to 19: 98.1 MHz gives 98 - 88 = 10, 87.5
    // MHz is raised to 0 and 110 MHz is lowered to 19.
    for (const Case& c : {Case{87500000, 0}, Case{88900000, 0}, Case{89000000, 1}, Case{98100000, 10},
                          Case{107900000, 19}, Case{110000000, 19}}) {
        getSystemImage()->rf.outputRFfrequency = c.hz;
        EXPECT_EQ(getTunBpfCurrentBand(), c.band) << c.hz;
    }

    getSystemImage()->rf.outputRFfrequency = 110000000; // band 19
    setTunBpfFineA(100);
    setTunBpfFineB(200);
    setTunBpfVeryFine(7);
    EXPECT_EQ(getTunBpfCpPreFine(19), 100);
    EXPECT_EQ(getTunBpfCpPostFine(19), 200);
    EXPECT_EQ(getTunBpfCsVeryFine(19), 7);
    // The derived words are linear in the stored settings: 355 * 100 + 12500 = 48000 here, and 50
    // * 7 + 850 = 1200 for the very fine one, the number expected in cell (56, 12).
    EXPECT_EQ(getTunBpfDerived1(), 355u * 100 + 12500);
    EXPECT_EQ(getTunBpfDerived2(), 355u * 200 + 12500);
    EXPECT_EQ(getTunBpfDerived3(), 50u * 7 + 850);
    EXPECT_EQ(readDbAreaCell(56, 2), 100u);
    EXPECT_EQ(readDbAreaCell(56, 8), 355u * 100 + 12500);
    EXPECT_EQ(readDbAreaCell(56, 12), 1200u);
    EXPECT_EQ(getConfigChanged(), 0x8u);

    // The setters take no band, so the frequency must be set before them. A write in band 0 has to
    // leave the 100 stored for band 19.
    getSystemImage()->rf.outputRFfrequency = 87500000; // band 0
    setTunBpfFineA(1);
    EXPECT_EQ(getTunBpfCpPreFine(0), 1);
    EXPECT_EQ(getTunBpfCpPreFine(19), 100);
}

TEST_F(TunBpfKeys, FineTablesHaveTheirDefaultsByBandAndNamesFrom88MHz)
{
    // One call for each table has to fill all 20 bands.
    for (const CfgKeyDesc* d : {KEYROW(TunBpfCpPreFine), KEYROW(TunBpfCpPostFine), KEYROW(TunBpfCsVeryFine)})
        cfgApplyDefault(d);
    const uint16_t pre[20] = {140, 80, 50, 30, 60, 25, 45, 10, 65, 40, 45, 15, 75, 40, 15, 10, 85, 50, 30, 5};
    const uint16_t post[20] = {140, 110, 70, 20, 80, 25, 45, 25, 80, 40, 55, 25, 90, 65, 30, 28, 95, 70, 45, 15};
    for (uint32_t k = 0; k < 20; k++) {
        EXPECT_EQ(getTunBpfCpPreFine(k), pre[k]) << k;
        EXPECT_EQ(getTunBpfCpPostFine(k), post[k]) << k;
        EXPECT_EQ(getTunBpfCsVeryFine(k), 31) << k;
    }
    // The name carries 88 plus the index, so index 10 reads 98MHz and index 19 reads 107MHz.
    EXPECT_STREQ(getTunBpfCpPreFineKey(0), "TunBpf_CpPreFineFreq_88MHz");
    EXPECT_STREQ(getTunBpfCpPostFineKey(19), "TunBpf_CpPostFineFreq_107MHz");
    EXPECT_STREQ(getTunBpfCsVeryFineKey(10), "TunBpf_CsVeryFineFreq_98MHz");
    EXPECT_EQ(detectTunableBpfOption(), 0); // no filter on this board
    EXPECT_EQ(getTunableBpfPresent(), 0u);
}

TEST_F(TunBpfKeys, FmReceiverStatusRecord)
{
    uint8_t rec[FM_RX_STATUS_BYTES];
    // Counting from 1 gives neighbouring words different, nonzero contents, so a shifted or
    // unwritten cell shows.
    for (uint32_t k = 0; k < FM_RX_STATUS_BYTES; k++)
        rec[k] = static_cast<uint8_t>(k + 1);
    // The receiver frequency parameter and the request of entry 21 keep
    // their cells; the status words go to theirs.
    setDbAreaCell(CELL_FMRX_FRQ_NOM, 98000);
    // Items 2 and 18 lie directly either side of the status words, which fill items 3 to 17, so a
    // copy one word too long or too early would overwrite one of them.
    setDbAreaCell(46, 2, 1);
    setDbAreaCell(46, 18, 7);
    setFmRxStatus(rec);
    EXPECT_EQ(memcmp(getFmRxStatus(), rec, sizeof rec), 0);
    EXPECT_EQ(readDbAreaCell(CELL_FMRX_FRQ_NOM), 98000u);
    EXPECT_EQ(readDbAreaCell(46, 2), 1u);
    EXPECT_EQ(readDbAreaCell(46, 18), 7u);
    for (uint32_t w = 0; w < 15; w++) {
        uint32_t v;
        // Each cell holds its four record bytes in the host's byte order.
        memcpy(&v, rec + 4 * w, 4);
        EXPECT_EQ(readDbAreaCell(46, 3 + w), v) << "word " << w;
    }
    testing::internal::CaptureStdout();
    // A null record is reported on stdout and leaves the stored one as it was.
    setFmRxStatus(nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR in setFmRxStatus: input is NULL"),
              std::string::npos);
    EXPECT_EQ(memcmp(getFmRxStatus(), rec, sizeof rec), 0);
    // Clearing zeroes the record and its published words, but not the receiver frequency, which
    // shares the area without being part of the status.
    clearFmRxStatus();
    EXPECT_EQ(getFmRxStatus()[5], 0);
    EXPECT_EQ(readDbAreaCell(CELL_FMRX_STATUS[1]), 0u);
    EXPECT_EQ(readDbAreaCell(CELL_FMRX_FRQ_NOM), 98000u);

    setFmRxStatusFlag(5); // the receiver word under its other name
    EXPECT_EQ(getFmRxWord(), 5u);
    EXPECT_EQ(readDbAreaCell(46, 50), 5u);
}

TEST_F(TunBpfKeys, WebLogOnLines)
{
    // All ones means no address: it logs nothing, and the stored address reads as all ones again
    // once a real log-on has been written.
    logWebUserLogonFrom(0xffffffffu);
    EXPECT_EQ(book().find("www user logon"), std::string::npos);
    // The address is passed in network byte order; c0 a8 01 0a prints as 192.168.1.10.
    logWebUserLogonFrom(htonl(0xc0a8010a));
    EXPECT_NE(book().find("www user logon from 192.168.1.10"), std::string::npos);
    EXPECT_EQ(getWebLogonAddr(), 0xffffffffu);

    // The name fills all four words and no terminator is sent, so the log line must stop by
    // length.
    const char name[] = "operator-on-duty"; // 16 characters
    for (uint32_t w = 0; w < 4; w++) {
        uint32_t word = 0;
        // The first character goes into the highest byte, so "oper" becomes 0x6f706572.
        for (uint32_t b = 0; b < 4; b++)
            word = (word << 8) | static_cast<uint8_t>(name[4 * w + b]);
        logWebUserLogon(w, word);
    }
    EXPECT_NE(book().find("www user operator-on-duty logon"), std::string::npos);
    EXPECT_EQ(readDbAreaCell(13, 45), 0x6f706572u); // "oper"

    // A name with a line break and bytes above 0x7E cannot forge a line.
    const uint8_t forged[16] = {'x', '\n', '[', 'T', 'a', 'R', 'N', '_', 'F', 'M', ']', 0x1b, 0xC3, 0xA9, 0x7F, 'z'};
    for (uint32_t w = 0; w < 4; w++)
        logWebUserLogon(w, uint32_t(forged[4 * w]) << 24 | uint32_t(forged[4 * w + 1]) << 16 |
                               uint32_t(forged[4 * w + 2]) << 8 | forged[4 * w + 3]);
    // The line break and the four bytes 1b, C3, A9 and 7F each become one question mark, while
    // printable characters, brackets included, stay.
    EXPECT_NE(book().find("INFO: www user x?[TaRN_FM]????z logon\n"), std::string::npos) << book();

    // A fifth word lies beyond the name: refused.
    std::vector<uint8_t> before(sizeof(SystemImage));
    // Comparing the whole image catches a stray write into any field, not just the name.
    memcpy(before.data(), getSystemImage(), before.size());
    logWebUserLogon(4, 0x41414141);
    EXPECT_EQ(memcmp(before.data(), getSystemImage(), before.size()), 0);
}

} // namespace
