// Golden rows of the generated link tables (links/gen/*.inc): elements whose
// item the generator had to resolve from the text (by configuration name,
// by role, or by an exception in a write row), read at their place and
// width in the table buffer, and written through their row.
#include "links/changeOver.h"
#include "ids/comtabResults.h"
#include "links/remoteLtx.h"
#include "links/slaveLink.h"
#include "links/tableResponder.h"
#include "links/tests/linkResponderSupport.h"

#include "Config/StrutturaDati.h"
#include "Config/keyTable.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/inputKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/powerKeys.h"
#include "power/powerKeyHooks.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/rdsKeys.h"
#include "Config/keys/synchroKeys.h"
#include "Config/keys/systemKeys.h"
#include "base/commandQueue.h"
#include "hw/tests/boardFixture.h"
#include "power/powerManagement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using SetOf = const TableSet* (*)();

const TableSet* pdSet()
{
    return remoteLtxTableSet(0);
}

const TableSet* extSet()
{
    return remoteLtxTableSet(1);
}

class LinkRows : public BoardFixture {};

TEST_F(LinkRows, CatalogueRowsHoldTheirItemAtTheirPlaceAndWidth)
{
    // The key set to `value`, then the bytes of (table, element) in the
    // built table: most significant first on the serial links, the
    // processor's order on the remote link.
    struct Case {
        const char* name;
        SetOf set;
        uint8_t table;
        uint8_t element;
        const CfgKeyDesc* const* row;
        uint32_t value;
        int at;
        Bytes bytes;
    } cases[] = {
        {"change-over (11, 5) Amplifier_number", changeOverTableSet, 11, 5, &KEYROW(AmplifierNumber), 3, 4, {3}},
        {"change-over (11, 7) own link address", changeOverTableSet, 11, 7, &KEYROW(ChangeOverSerialAddress), 9, 6,
         {9}},
        {"change-over (13, 2) Nplus1_mains_number", changeOverTableSet, 13, 2, &KEYROW(Nplus1MainsNumber), 4, 1, {4}},
        {"change-over (6, 12) input_switch_mode", changeOverTableSet, 6, 12, &KEYROW(InputSwitchMode), 1, 44,
         {0, 0, 0, 1}},
        {"slave (5, 11) RdsInternalLevel_Percentage", slaveTableSet, 5, 11, &KEYROW(RdsInternalLevelPercentage),
         0x0123, 20, {0x01, 0x23}},
        {"slave (5, 3) the byte item", slaveTableSet, 5, 3, &KEYROW(SWRFoldback), 1, 4, {0, 1}},
        {"slave (8, 19) AudioPilot_AlmDelay", slaveTableSet, 8, 19, &KEYROW(AudioPilotAlmDelay), 0x0105, 36,
         {0x01, 0x05}},
        {"process data (3, 8) the byte item", pdSet, 3, 8, &KEYROW(SWRFoldback), 1, 28, {1, 0, 0, 0}},
        {"process data (3, 17) system_time_source", pdSet, 3, 17, &KEYROW(SystemTimeSource), 2, 64, {2, 0, 0, 0}},
        {"process data (10, 1) Nplus1_mode", pdSet, 10, 1, &KEYROW(Nplus1Mode), 1, 0, {1}},
        {"extended (3, 7) the further audio item", extSet, 3, 7, &KEYROW(RdsExternalLevelOffset_dBu), 5, 6, {5}},
        {"extended (3, 34) output_configuration", extSet, 3, 34, &KEYROW(OutputConfiguration), 5, 33, {5}},
        {"extended (4, 16) InputAlarmVsTxStatus non-zero", extSet, 4, 16, &KEYROW(InputAlarmVsTxStatus), 1, 60,
         {1, 0, 0, 0}},
        {"extended (6, 17) EON", extSet, 6, 17, &KEYROW(EON), 1, 32, {1, 0}},
        {"extended (7, 2) freq_ref", extSet, 7, 2, &KEYROW(FreqRef), 1, 4, {1, 0, 0, 0}},
    };
    uint8_t buf[kTableBufBytes];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfgSetElement(*c.row, 0, c.value);
        ASSERT_EQ(cfgGetElement(*c.row, 0), c.value);
        int count = 0;
        ASSERT_EQ(TR_BuildTable(c.set(), c.table, &count, buf), 0);
        EXPECT_EQ(Bytes(buf + c.at, buf + c.at + c.bytes.size()), c.bytes);
    }
    setNplus1Mode(0);
}

TEST_F(LinkRows, WriteRowsReachTheirItemOrAnswerTheirCode)
{
    // A write of (table, element) and its result; when it succeeds, the
    // key holds `stored` afterwards, and a refused one leaves it holding `stored`.
    struct Case {
        const char* name;
        SetOf set;
        uint8_t table;
        uint8_t element;
        uint32_t value;
        uint32_t result;
        const CfgKeyDesc* const* row;
        uint32_t stored;
    } cases[] = {
        // The slave's element 11 sets the audio item of the extended table,
        // its 16-bit value taken signed; element 12 sets the RDS level.
        {"slave (5, 11)", slaveTableSet, 5, 11, 0xFFF6, 0, &KEYROW(RdsExternalLevelOffset_dBu), uint32_t(-10)},
        {"slave (5, 11) out of range", slaveTableSet, 5, 11, 21, 13, nullptr, 0},
        {"slave (5, 12)", slaveTableSet, 5, 12, 500, 0, &KEYROW(RdsInternalLevelPercentage), 500},
        {"slave (8, 4) sets output_configuration", slaveTableSet, 8, 4, 7, 0, &KEYROW(OutputConfiguration), 7},
        {"change-over (6, 13) checked as a receiver input", changeOverTableSet, 6, 13, 3, 13, nullptr, 0},
        {"process data (3, 10)", pdSet, 3, 10, 1, 0, &KEYROW(InputSelection), 1},
        // input_selection and input_rx have texts in their files for 0 and 1
        // only, input_rx_rds for 0 to 2: other values would be lost at the
        // next save.
        {"process data (3, 10) 2", pdSet, 3, 10, 2, 13, &KEYROW(InputSelection), 1},
        {"change-over (6, 13) 2", changeOverTableSet, 6, 13, 2, 13, &KEYROW(InputSelection), 1},
        {"extended (3, 27) receiver input", extSet, 3, 27, 0, 0, &KEYROW(InputRx), 0},
        {"extended (3, 27) 2", extSet, 3, 27, 2, 13, &KEYROW(InputRx), 0},
        {"extended (3, 27) 7", extSet, 3, 27, 7, 13, &KEYROW(InputRx), 0},
        {"extended (3, 28) receiver RDS", extSet, 3, 28, 2, 0, &KEYROW(InputRxRds), 2},
        {"extended (3, 28) 3", extSet, 3, 28, 3, 13, &KEYROW(InputRxRds), 2},
        {"process data (3, 17)", pdSet, 3, 17, 5, 13, nullptr, 0},
        {"process data (3, 12)", pdSet, 3, 12, 0, 13, nullptr, 0},
        {"extended (3, 38) without validation", extSet, 3, 38, 12345, 0, &KEYROW(InputPresAlmThreshold), 12345},
        {"extended (6, 17)", extSet, 6, 17, 1, 0, &KEYROW(EON), 1},
        {"extended (6, 17) out of range", extSet, 6, 17, 2, 13, nullptr, 0},
        {"extended (7, 2) the reference source", extSet, 7, 2, 8, 0, &KEYROW(FreqRefSource), 8},
        {"extended (7, 2) beyond 8", extSet, 7, 2, 9, 13, nullptr, 0},
        {"extended (7, 8) signed range", extSet, 7, 8, uint32_t(-179), 0, &KEYROW(PilPhOffs), uint32_t(-179)},
        {"extended (7, 10) refused", extSet, 7, 10, 0, 13, nullptr, 0},
        {"extended (3, 43) beyond the rows", extSet, 3, 43, 1, 0, nullptr, 0},
        // The output frequency within the amplifier's range (87.5 to 108 MHz
        // here), net mode 0 or 1, the input-presence delay in 16 bits.
        {"process data (3, 1) in range", pdSet, 3, 1, 98000000, 0, &KEYROW(OutputRFfrequency), 98000000},
        {"process data (3, 1) 0 Hz", pdSet, 3, 1, 0, 13, nullptr, 0},
        {"process data (3, 1) 1 MHz", pdSet, 3, 1, 1000000, 13, nullptr, 0},
        {"process data (3, 1) 4294 MHz", pdSet, 3, 1, 4294000000u, 13, nullptr, 0},
        {"slave (6, 1) in range", slaveTableSet, 6, 1, 108000000, 0, &KEYROW(OutputRFfrequency), 108000000},
        {"slave (6, 1) below the range", slaveTableSet, 6, 1, 87499999, 13, nullptr, 0},
        {"slave (6, 1) 4294 MHz", slaveTableSet, 6, 1, 4294000000u, 13, nullptr, 0},
        {"extended (3, 42) net mode 1", extSet, 3, 42, 1, 0, &KEYROW(NetMode), 1},
        {"extended (3, 42) net mode 7", extSet, 3, 42, 7, 13, nullptr, 0},
        {"extended (3, 39) delay", extSet, 3, 39, 65535, 0, &KEYROW(InputPresAlmDelay), 65535},
        {"extended (3, 39) beyond 16 bits", extSet, 3, 39, 65536, 13, nullptr, 0},
    };
    setHpaMinFreq(87500000);
    setHpaMaxFreq(108000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TR_WriteElement(c.set(), c.table, c.element, c.value), c.result);
        if (c.row) {
            EXPECT_EQ(cfgGetElement(*c.row, 0), c.stored);
        }
        // A refused value leaves the keys as the last accepted write left them.
        if (c.result == 13 && c.table == 3 && c.element == 1) {
            EXPECT_EQ(getOutputRFfrequency(), 98000000u);
        }
        if (c.result == 13 && c.element == 42) {
            EXPECT_EQ(getNetMode(), 1u);
        }
    }
}

// A block write's value i is for element first + i, counted in full: past
// the table's end, and past 255, it changes nothing, and it never wraps to
// the low elements (the power, the start word, the levels). A block whose
// values do not fit the data area is refused whole.
TEST_F(LinkRows, BlockWritesReachOnlyTheElementsTheyName)
{
    struct Case {
        const char* name;
        SetOf set;
        uint8_t table;
        uint8_t first;
        uint32_t sizeType;
        uint8_t count;
        uint8_t fill; // every data byte
        uint8_t command;
        uint32_t errorCode; // in the error reply; 0 when acknowledged
    } cases[] = {
        // Element 256 + 1 would be the transmitter's power (6, 1) at 25.0 dBm.
        {"change-over 255 bytes from 63", changeOverTableSet, 6, 63, DCM_SIZE_8, 255, 250, DCM_REPLY_ACK_STATUS, 0},
        {"change-over 195 bytes from 63", changeOverTableSet, 6, 63, DCM_SIZE_8, 195, 240, DCM_REPLY_ACK_STATUS, 0},
        {"change-over 96 words from 63", changeOverTableSet, 6, 63, DCM_SIZE_32, 96, 1, DCM_REPLY_ACK_STATUS, 0},
        // Element 256 + 1 would be the start word (5, 1): stop, then the levels.
        {"slave 255 bytes from 63", slaveTableSet, 5, 63, DCM_SIZE_8, 255, 0, DCM_REPLY_ACK_STATUS, 0},
        {"slave 192 half-words from 63", slaveTableSet, 5, 63, DCM_SIZE_16, 192, 0, DCM_REPLY_ACK_STATUS, 0},
        {"slave table 6 255 bytes from 63", slaveTableSet, 6, 63, DCM_SIZE_8, 255, 1, DCM_REPLY_ACK_STATUS, 0},
        // A table that is not writable fails at its first element.
        {"change-over table 1 from 63", changeOverTableSet, 1, 63, DCM_SIZE_8, 255, 1, DCM_REPLY_ERROR, 6},
        // More values than the data area holds.
        {"change-over 255 words", changeOverTableSet, 6, 63, DCM_SIZE_32, 255, 1, DCM_REPLY_ERROR, 6},
    };
    // The slots a write asks for are seen as requested.
    CMD_OpenQueue();
    auto requested = [] {
        std::vector<uint32_t> words;
        for (int n = 0; n < CMD_SLOT_COUNT; n++)
            words.push_back(CMD_IsRequested(n));
        return words;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcmMsg req = {};
        req.command = DCM_CMD_BLOCK_WRITE;
        req.accessType = DCM_TYPE_READ_BLOCK;
        req.count = c.count;
        req.block.sizeType = c.sizeType;
        req.block.table = c.table;
        req.block.firstElem = c.first;
        memset(req.block.data, c.fill, sizeof req.block.data);
        static SystemImage before;
        memcpy(&before, getSystemImage(), sizeof before);
        const std::vector<uint32_t> queued = requested();
        DcmMsg reply = {};
        ASSERT_EQ(TR_Serve(c.set(), &req, &reply, DCM_ADDR_1BYTE), 0);
        EXPECT_EQ(reply.command, c.command);
        if (c.errorCode != 0) {
            ASSERT_EQ(reply.count, 1);
            EXPECT_EQ(reply.list[0].element, c.first);
            EXPECT_EQ(reply.list[0].value, c.errorCode);
        }
        EXPECT_EQ(memcmp(&before, getSystemImage(), sizeof before), 0);
        EXPECT_EQ(requested(), queued) << "a command was requested";
    }
    commandQueueResetForTest();
    // Within the table the values land: (6, 15), the derating override, is
    // written and the elements after it change nothing.
    DcmMsg req = {};
    req.command = DCM_CMD_BLOCK_WRITE;
    req.accessType = DCM_TYPE_READ_BLOCK;
    req.count = 3;
    req.block = {DCM_SIZE_32, 6, 15, {0, 0, 0, 50, 0, 0, 0, 1, 0, 0, 0, 1}};
    DcmMsg reply = {};
    ASSERT_EQ(TR_Serve(changeOverTableSet(), &req, &reply, DCM_ADDR_4BYTE), 0);
    EXPECT_EQ(reply.command, DCM_REPLY_ACK_STATUS);
    EXPECT_EQ(getDeratingOverride(), 50u);
}

TEST_F(LinkRows, CommandFlagsAreTheSlotsRequestedAndRunningWords)
{
    // The byte of the requested word, then the byte of the running word.
    struct Case {
        const char* name;
        SetOf set;
        uint8_t table;
        uint8_t element;
        int slot;
    } cases[] = {
        {"slave (10, 3)", slaveTableSet, 10, 3, 8}, {"slave (10, 5)", slaveTableSet, 10, 5, 9},
        {"slave (11, 1)", slaveTableSet, 11, 1, 6}, {"slave (11, 3)", slaveTableSet, 11, 3, 5},
        {"process data (10, 3)", pdSet, 10, 3, 8},  {"process data (10, 5)", pdSet, 10, 5, 9},
    };
    uint8_t buf[kTableBufBytes];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMD_SetRequested(c.slot, 2);
        CMD_SetRunning(c.slot, 1);
        int count = 0;
        ASSERT_EQ(TR_BuildTable(c.set(), c.table, &count, buf), 0);
        EXPECT_EQ(buf[c.element - 1], 2);
        EXPECT_EQ(buf[c.element], 1);
        CMD_SetRequested(c.slot, 0);
        CMD_SetRunning(c.slot, 0);
    }
}

TEST_F(LinkRows, DeratingOverrideIsStoredAppliedAndReadBackOnEveryLink)
{
    // The element each link writes the override through, and where it reads
    // it back: the override itself on the slave and remote links, the
    // derated power set point it puts in force on the change-over link. The
    // serial links hold their words most significant byte first.
    struct Case {
        const char* name;
        SetOf set;
        uint8_t table;
        uint8_t element;
        uint8_t readTable;
        uint8_t readElement;
        bool msbFirst;
    } cases[] = {
        {"change-over", changeOverTableSet, 6, 15, 6, 15, true},
        {"slave", slaveTableSet, 6, 5, 6, 5, true},
        {"remote process data", pdSet, 3, 5, 3, 5, false},
    };
    setExciterNominalPower(300, 0);
    uint32_t value = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        value += 10;
        EXPECT_EQ(TR_WriteElement(c.set(), c.table, c.element, value), COMTAB_OK);
        EXPECT_EQ(getDeratingOverride(), value);
        EXPECT_EQ(getDeratedPower(), int32_t(value));
        EXPECT_EQ(getDriverPower(), int32_t(300 - value));
        uint32_t back = 0;
        EXPECT_EQ(TR_ReadElement(c.set(), c.readTable, c.readElement, &back), 0);
        EXPECT_EQ(c.msbFirst ? TR_Swap32(back) : back, value);
        // Beyond 999: refused, nothing changes.
        EXPECT_EQ(TR_WriteElement(c.set(), c.table, c.element, 1000), COMTAB_REFUSED);
        EXPECT_EQ(getDeratingOverride(), value);
    }
    setDeratingOverride(0);
}

TEST_F(LinkRows, OperatingCommandsOfTheRemoteLinkWriteTheirBookLine)
{
    // Element 8 of process-data table 4: its line keeps the two blanks.
    EXPECT_EQ(TR_WriteElement(pdSet(), 4, 8, 1), COMTAB_OK);
    EXPECT_EQ(bookLines(book(), "INFO", "Switch bank command  from external LTX"), 1u) << book();
    EXPECT_EQ(TR_WriteElement(pdSet(), 4, 7, 1), COMTAB_OK);
    EXPECT_EQ(bookLines(book(), "INFO", "Soft reset from external LTX"), 1u) << book();
}

} // namespace
