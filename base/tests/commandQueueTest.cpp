// The command queue alone, with no command manager to run it: the refusals,
// the words of each slot and the DbPool cells that publish them.
#include "base/commandQueue.h"

#include "base/dbPool.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every cell of the grid, section by section.
std::vector<uint32_t> grid()
{
    std::vector<uint32_t> cells;
    for (uint32_t s = 1; s <= DB_SECTIONS; s++)
        for (uint32_t i = 1; i <= DB_ITEMS; i++)
            cells.push_back(readDbAreaCell(s, i));
    return cells;
}

class CommandQueueTest : public SandboxTest {
protected:
    CommandQueueTest() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL) {}

    void SetUp() override
    {
        SandboxTest::SetUp();
        commandQueueResetForTest();
    }

    // The book from `mark` on is one ERR line with this text.
    static void expectOneErr(size_t mark, const std::string& text)
    {
        std::string added = book().substr(mark);
        EXPECT_EQ(count(added, "-ERR: "), 1u) << added;
        EXPECT_TRUE(added.ends_with("-ERR: " + text)) << added;
    }
};

TEST_F(CommandQueueTest, RequestsAreRefusedUntilTheQueueOpensAndOutsideItsSlots)
{
    size_t mark = book().size();
    EXPECT_EQ(CMD_Request(8, 1), 9);
    EXPECT_EQ(CMD_IsRequested(8), 0u);
    expectOneErr(mark, "Request for Command #8 FAILED -- Command manager was not inizialized. \n\n");

    CMD_OpenQueue();
    EXPECT_EQ(CMD_Request(8, 1), 0);
    EXPECT_EQ(CMD_IsRequested(8), 1u);
    EXPECT_EQ(readDbAreaCell(CELL_CFG_SAVE_REQUEST), 1u);
    for (int n : {-1, CMD_SLOT_COUNT, 1000}) {
        mark = book().size();
        EXPECT_EQ(CMD_Request(n, 1), 9) << n;
        expectOneErr(mark, "Request for Command #" + std::to_string(n) + " FAILED -- No such command. \n\n");
    }

    // A reset closes it again, as in a fresh process.
    commandQueueResetForTest();
    EXPECT_EQ(CMD_IsRequested(8), 0u);
    EXPECT_EQ(CMD_Request(8, 1), 9);
}

TEST_F(CommandQueueTest, ARunningSlotRefusesARunButTakesAClear)
{
    CMD_OpenQueue();
    CMD_SetRunning(CMD_SLOT_AVVIO, 1);
    size_t mark = book().size();
    EXPECT_EQ(CMD_Request(CMD_SLOT_AVVIO, 1), 9);
    expectOneErr(mark, "Request for Command #3 FAILED -- Command already running. \n\n");
    EXPECT_EQ(CMD_Request(CMD_SLOT_AVVIO, 2), 0);
    EXPECT_EQ(CMD_IsRequested(CMD_SLOT_AVVIO), 2u);
    // Done or failed, the slot takes a new run.
    CMD_SetRunning(CMD_SLOT_AVVIO, 3);
    EXPECT_EQ(CMD_Request(CMD_SLOT_AVVIO, 1), 0);

    // Opening the queue (the manager's start-up) clears every slot.
    CMD_SetResult(CMD_SLOT_AVVIO, 7);
    CMD_OpenQueue();
    EXPECT_EQ(CMD_IsRequested(CMD_SLOT_AVVIO), 0u);
    EXPECT_EQ(CMD_IsRunning(CMD_SLOT_AVVIO), 0);
    EXPECT_EQ(CMD_GetParameter(CMD_SLOT_AVVIO), 7u) << "the parameter word is kept";
}

// A request with its argument takes the argument with it: one that the slot
// refuses (running, or waiting to start with another argument) changes
// nothing, so what an accepted request asked is what runs.
TEST_F(CommandQueueTest, AnArgumentIsTakenWithItsRequestAndARefusedOneChangesNothing)
{
    CMD_OpenQueue();
    struct Step {
        uint32_t argument;
        uint32_t running; // the slot's running word before the request
        int result;
        uint32_t parameter; // the slot's argument after it
        const char* err;    // the refusal's line, "" when taken
    } steps[] = {
        {1, 0, 0, 1, ""},
        {2, 0, 9, 1, "Request for Command #8 FAILED -- Command already requested. \n\n"},
        {1, 0, 0, 1, ""}, // the same request again: nothing differs
        {3, 1, 9, 1, "Request for Command #8 FAILED -- Command already running. \n\n"},
        {4, 2, 0, 4, ""}, // done: a new request with its own argument
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.argument);
        if (s.running != 0) {
            CMD_SetRunning(CMD_SLOT_CFG_SAVE, s.running);
            CMD_SetRequested(CMD_SLOT_CFG_SAVE, 0);
        }
        size_t mark = book().size();
        EXPECT_EQ(CMD_RequestWith(CMD_SLOT_CFG_SAVE, s.argument), s.result);
        EXPECT_EQ(CMD_GetParameter(CMD_SLOT_CFG_SAVE), s.parameter);
        if (s.result == 0) {
            EXPECT_EQ(CMD_IsRequested(CMD_SLOT_CFG_SAVE), 1u);
            EXPECT_EQ(book().size(), mark);
        } else {
            expectOneErr(mark, s.err);
        }
    }
}

// Each slot's published cells (requested word, running word); the other
// slots publish nothing.
TEST_F(CommandQueueTest, EachSlotPublishesItsWordsInItsOwnCellsOnAChange)
{
    struct Case {
        int slot;
        DbCell requested;
        DbCell running;
    } const cases[] = {
        {CMD_SLOT_CFG_SAVE, {15, 5}, {15, 6}},
        {CMD_SLOT_CFG_LOAD, {15, 7}, {15, 8}},
        {CMD_SLOT_ERASE_BOOKLOG, {7, 9}, {8, 9}},
        {CMD_SLOT_ERASE_EVENTLOG, {7, 10}, {8, 10}},
        {CMD_SLOT_RESET_USER, {7, 12}, {8, 12}},
        {CMD_SLOT_RESET_LEVEL2, {7, 12}, {8, 12}},
        {CMD_SLOT_RESET_LEVEL3, {7, 12}, {8, 12}},
        {CMD_SLOT_LOAD_RF_EEPROM, {40, 45}, {40, 46}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        CMD_SetRequested(c.slot, 1);
        CMD_SetRunning(c.slot, 3);
        EXPECT_EQ(readDbAreaCell(c.requested.section, c.requested.index), 1u);
        EXPECT_EQ(readDbAreaCell(c.running.section, c.running.index), 3u);
        // An unchanged word is not written again; raw words are not published.
        setDbAreaCell(c.requested, 42);
        setDbAreaCell(c.running, 42);
        CMD_SetRequested(c.slot, 1);
        CMD_SetRunning(c.slot, 3);
        CMD_SetRawWords(c.slot, 0, 0);
        EXPECT_EQ(readDbAreaCell(c.requested.section, c.requested.index), 42u);
        EXPECT_EQ(readDbAreaCell(c.running.section, c.running.index), 42u);
        EXPECT_EQ(CMD_IsRequested(c.slot), 0u);
    }

    // The slots without cells leave the whole grid as it was.
    const std::vector<uint32_t> before = grid();
    for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 15}) {
        CMD_SetRequested(n, 1);
        CMD_SetRunning(n, 2);
        EXPECT_EQ(CMD_IsRequested(n), 1u) << n;
        EXPECT_EQ(CMD_IsRunning(n), 2) << n;
    }
    EXPECT_EQ(grid(), before);
}

} // namespace
