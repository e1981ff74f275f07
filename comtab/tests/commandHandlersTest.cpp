// Writes of the command, unit and network tables through the write path:
// the elements that request a command and the ones that store a key.
#include "comtab/commandHandlers.h"

#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/networkKeys.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "alarms/lockout.h"
#include "alarms/txKeypad.h"
#include "base/commandQueue.h"
#include "comtab/comtab.h"
#include "base/dbPool.h"
#include "comtab/tests/commandTestFixture.h"

#include <functional>
#include <sys/stat.h>

namespace {

// Runs CMD_Init on top of the common set-up, so each test starts with a command manager that takes
// requests; before CMD_Init it refuses every one.
class CommandHandlersTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        CMD_Init();
        // CMD_Init itself requests REMOTE and standby; two ticks let both finish before the test
        // body writes anything.
        tick(2);
    }
};

uint32_t networkOrder(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

// Each row writes one element and compares the returned code, then the state left behind. No tick
// runs between the write and the check, so an accepted command is still seen as a pending request.
TEST_F(CommandHandlersTest, ElementWritesAsOneTable)
{
    struct Case {
        const char* what;
        // A std::function rather than a plain pointer, because some rows capture values, such as
        // the level in keyLevel.
        std::function<void()> setup;
        int table;
        uint32_t element;
        uint32_t value;
        uint32_t result;
        std::function<bool()> check;
    };
    // Compares with 1 because a slot can also hold 2, which is a request to clear.
    auto requested = [](int slot) { return CMD_IsRequested(slot) == 1; };
    // A refused write must leave every slot at 0, not just the one its element maps to.
    auto nothingRequested = [] {
        for (int n = 0; n < CMD_SLOT_COUNT; n++)
            if (CMD_IsRequested(n) != 0)
                return false;
        return true;
    };
    // Builds a setup that stores the key level. The level selects the slot for the same element
    // 12: 0 gives slot 12, 1 gives 13 and 2 gives 14.
    auto keyLevel = [](uint32_t level) { return [level] { LogicaTx_SetKeyMode(level); }; };
    // Restores all three rear keys before a row, since the accepted rows change the gateway or the
    // address and would otherwise shift the subnet the next row is judged against.
    auto rear24 = [] {
        setRearEthernetIPAddress(networkOrder(10, 200, 8, 25));
        setRearEthernetIPNetmask(networkOrder(255, 255, 255, 0));
        setRearEthernetIPGateway(networkOrder(10, 200, 8, 254));
    };
    auto rearKept = [] {
        return getRearEthernetIPAddress() == networkOrder(10, 200, 8, 25) &&
               getRearEthernetIPNetmask() == networkOrder(255, 255, 255, 0) &&
               getRearEthernetIPGateway() == networkOrder(10, 200, 8, 254);
    };
    const Case cases[] = {
        {"ON in lockout is refused", [] { LogicaTx_SetLockoutState(1); }, 7, 3, 1, COMTAB_REFUSED, nothingRequested},
        {"ON", [] { LogicaTx_SetLockoutState(0); }, 7, 3, 1, 0, [=] { return requested(3); }},
        {"factory reset level 0", keyLevel(0), 7, 12, 1, 0, [=] { return requested(12); }},
        {"factory reset level 1", keyLevel(1), 7, 12, 1, 0, [=] { return requested(13); }},
        {"factory reset level 2", keyLevel(2), 7, 12, 1, 0, [=] { return requested(14); }},
        {"no element 13", nullptr, 7, 13, 1, COMTAB_NO_ELEMENT, nothingRequested},
        {"reserve 3 of two mains", [] { setNplus1Mode(1); setNplus1MainsNumber(2); }, 15, 5, 3, COMTAB_OUT_OF_RANGE,
         nothingRequested},
        {"reserve 2 of two mains", nullptr, 15, 5, 2, 0,
         [=] { return requested(8) && CMD_GetParameter(8) == 2; }},
        {"reserve in a mode other than 0 and 1", [] { setNplus1Mode(2); }, 15, 7, 1, COMTAB_OUT_OF_RANGE,
         nothingRequested},
        // The key holds the address as it arrived (the order the interface
        // takes), its cell in host order.
        {"front address in network order", nullptr, 18, 3, networkOrder(192, 168, 1, 10), 0,
         [] {
             return getFrontEthernetIPAddress() == networkOrder(192, 168, 1, 10) &&
                    readDbAreaCell(CELL_FRONT_ETHERNET_IP_ADDRESS) == 0xc0a8010au;
         }},
        {"entry 0 status is read only", nullptr, 18, 7, 1, COMTAB_NOT_WRITABLE, nullptr},
        // What the rear port's apply would refuse is refused here, with the
        // port's configured address and netmask (10.200.8.25/24).
        {"rear address the subnet's broadcast address", rear24, 18, 10, networkOrder(10, 200, 8, 255),
         COMTAB_OUT_OF_RANGE, rearKept},
        {"rear address the subnet's network address", rear24, 18, 10, networkOrder(10, 200, 8, 0), COMTAB_OUT_OF_RANGE,
         rearKept},
        {"rear netmask making the address the network address",
         [=] { rear24(); setRearEthernetIPAddress(networkOrder(10, 200, 8, 24)); }, 18, 11,
         networkOrder(255, 255, 255, 248), COMTAB_OUT_OF_RANGE,
         [] { return getRearEthernetIPNetmask() == networkOrder(255, 255, 255, 0); }},
        {"rear gateway outside the subnet", rear24, 18, 12, networkOrder(10, 200, 9, 1), COMTAB_OUT_OF_RANGE,
         rearKept},
        {"rear gateway within the subnet", rear24, 18, 12, networkOrder(10, 200, 8, 1), 0,
         [] { return getRearEthernetIPGateway() == networkOrder(10, 200, 8, 1); }},
        {"rear address in the subnet", rear24, 18, 10, networkOrder(10, 200, 8, 30), 0,
         [] { return getRearEthernetIPAddress() == networkOrder(10, 200, 8, 30); }},
        {"front gateway outside the subnet",
         [] {
             setFrontEthernetIPAddress(networkOrder(192, 168, 0, 1));
             setFrontEthernetIPNetmask(networkOrder(255, 255, 0, 0));
         },
         18, 5, networkOrder(192, 169, 0, 1), COMTAB_OUT_OF_RANGE,
         [] { return getFrontEthernetIPGateway() == 0; }},
        {"month 12", nullptr, 43, 2, 12, 0, [] { return getTimeRequest()[4] == 11; }},
        {"NTP time source", nullptr, 43, 11, 3, 0, [] { return getCommandRequest(20) == 1; }},
        {"time source 5", nullptr, 43, 11, 5, COMTAB_OUT_OF_RANGE, nullptr},
        {"firmware update 1 from the key", nullptr, 49, 1, 1, 0,
         [] { return getCommandRequest(9) == 0 && getUpgradeSource() == 0; }},
        {"command request 3", nullptr, 49, 2, 3, COMTAB_OUT_OF_RANGE, [] { return getCommandRequest(14) == 0; }},
        {"save, then the audio-processor export", [] { markSaveConfigChanged(0x10); }, 50, 13, 1, 0,
         [] { return getCommandRequest(19) == 1; }},
        {"upgrade step 3 starts an armed update from a PC", [] { setUpgradeParam(1); }, 50, 10, 3, 0,
         [] { return getCommandRequest(9) == 1 && getUpgradeSource() == 1; }},
        {"upgrade status byte", nullptr, 50, 11, 1, COMTAB_NOT_WRITABLE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what the previous row requested, since nothing in this loop serves it; a leftover
        // request would make nothingRequested fail.
        for (int n = 0; n < CMD_SLOT_COUNT; n++)
            CMD_SetRequested(n, 0);
        // A row given nullptr holds an empty std::function, and calling that would throw.
        if (c.setup)
            c.setup();
        EXPECT_EQ(COMTAB_WriteElement(c.table, c.element, c.value), c.result);
        if (c.check) {
            EXPECT_TRUE(c.check());
        }
    }
    // The row for (50, 13) checks only the export request, so the save is proved here by the
    // file's presence in the sandbox.
    struct stat sb;
    EXPECT_EQ(stat(host("/mnt/ubi0/conf/configuration.xml").c_str(), &sb), 0) << "(50, 13) saved";
    EXPECT_EQ(getTelecommandInput(3), 128) << "a level above 2";
}

} // namespace
