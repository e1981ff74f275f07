// The output frequency's limits in the running daemon of the first family:
// a client cannot narrow them past the frequency in use, and a factory file
// whose limits exclude the stored frequency boots with one line and radiates
// nothing until a frequency within the limits is set.
#include "ids/comtabResults.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>

namespace {

class FrequencyLimitsDaemon : public DaemonSandboxTest {
protected:
    std::string book() const { return file("/mnt/ubi0/log/VRL_Book.log"); }
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    // A client of the daemon's IPC channel, in its network namespace.
    DipcClient client()
    {
        EXPECT_TRUE(enterNetNamespaceOf(pid));
        uint32_t port = static_cast<uint32_t>(getpid()) | 0x720000u;
        int fd = dipcClientOpen(port);
        EXPECT_GE(fd, 0);
        return DipcClient{fd, port};
    }
    // Whether the plant sees power at any of twenty looks, a quarter of a
    // second apart.
    bool radiates()
    {
        int looks = 0;
        bool radiated = false;
        waitUntil(
            [&] {
                radiated = radiated || !std::isnan(plantForwardDbm(root));
                return ++looks >= 20;
            },
            kHangMs, 250);
        return radiated;
    }
};

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(FrequencyLimitsDaemon, LimitsKeepTheFrequencyInUseAndAStoredFrequencyOutsideThemRadiatesNothing)
{
    useBoardProfile("hpa-osk");
    if (!startReady())
        return;
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << book();
    ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << book();
    DipcClient c = client();
    EXPECT_EQ(c.writeElement(5, 11, 98000000), COMTAB_OK);
    const uint32_t lo = cell(17, 2), hi = cell(17, 3);
    ASSERT_LE(lo, 98000000u);
    ASSERT_GE(hi, 100000000u);
    // Limits that would leave 98 MHz outside them are refused.
    EXPECT_EQ(c.writeElement(17, 2, 100000000), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(c.writeElement(17, 3, 95000000), COMTAB_OUT_OF_RANGE);
    close(c.fd);
    EXPECT_EQ(cell(17, 2), lo);
    EXPECT_EQ(cell(17, 3), hi);
    EXPECT_EQ(cell(CELL_OUTPUT_RF_FREQUENCY), 98000000u);
    const std::string conf = "/mnt/ubi0/conf/configuration.xml", factory = "/mnt/ubi0/conf/configuration_factory.xml";
    ASSERT_TRUE(waitUntil([&] {
        return file(conf).find("<output_RFfrequency>98000000<") != std::string::npos &&
               file(factory).find("<HpaMaxFreq>" + std::to_string(hi) + "<") != std::string::npos;
    })) << "the settings saved";
    EXPECT_TRUE(waitUntil([&] { return !std::isnan(plantForwardDbm(root)); })) << "on air at 98 MHz\n" << eventLog();

    // The factory file narrowed to 88 - 95 MHz while the unit was off: ON
    // comes back from the EEPROM, the stored 98 MHz is kept and said in one
    // line, and nothing is radiated.
    stop();
    std::string text = readFile(root + factory);
    text = std::regex_replace(text, std::regex("<HpaMinFreq>[0-9]*</HpaMinFreq>"), "<HpaMinFreq>88000000</HpaMinFreq>");
    text = std::regex_replace(text, std::regex("<HpaMaxFreq>[0-9]*</HpaMaxFreq>"), "<HpaMaxFreq>95000000</HpaMaxFreq>");
    std::ofstream(root + factory, std::ios::binary | std::ios::trunc) << text;
    size_t bookBefore = book().size(), eventsBefore = eventLog().size();
    ASSERT_TRUE(startReady());
    ASSERT_TRUE(waitUntil([&] { return book().find("Remove GLOBAL MUTE", bookBefore) != std::string::npos; }));
    EXPECT_EQ(cell(17, 2), 88000000u);
    EXPECT_EQ(cell(17, 3), 95000000u);
    EXPECT_EQ(cell(CELL_OUTPUT_RF_FREQUENCY), 98000000u);
    // ON comes back, and past the boot's mute nothing is radiated.
    EXPECT_TRUE(waitUntil([&] { return eventLog().find("TX Status -> ON", eventsBefore) != std::string::npos; }))
        << eventLog();
    EXPECT_FALSE(radiates()) << "radiated on 98 MHz outside the limits\n" << eventLog();
    std::string since = book().substr(bookBefore);
    EXPECT_EQ(count(since, "Frequency: 98.000000 Mhz outside the limits 88.000000 - 95.000000 Mhz, RF output held off"),
              1u)
        << since;
    EXPECT_EQ(count(since, "refused, the value held is kept"), 0u) << since;
    EXPECT_NE(file(conf).find("<output_RFfrequency>98000000<"), std::string::npos) << "the stored frequency kept";

    // A frequency within the limits goes on air.
    c = client();
    EXPECT_EQ(c.writeElement(5, 11, 94000000), COMTAB_OK);
    close(c.fd);
    EXPECT_TRUE(waitUntil([&] { return !std::isnan(plantForwardDbm(root)); })) << "on air at 94 MHz\n" << eventLog();
}

// A configuration saved on a unit with a wider band (87.2 MHz, below this
// amplifier's 87.5 MHz) boots with its frequency kept, in DbPool and in the
// file, and radiates nothing; the event log says the RF output is held off,
// and the low-power alarm shows it at once, during the power change of the
// start. A frequency within the limits ends the hold, with its own line.
TEST_F(FrequencyLimitsDaemon, StoredFrequencyOutsideTheBandIsKeptHeldOffAndShown)
{
    useBoardProfile("hpa-osk");
    if (!startReady())
        return;
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << book();
    ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << book();
    ASSERT_EQ(cell(17, 2), 87500000u);
    const std::string conf = "/mnt/ubi0/conf/configuration.xml";
    std::string text;
    ASSERT_TRUE(waitUntil([&] {
        text = file(conf);
        return text.find("<output_RFfrequency>") != std::string::npos;
    }));
    stop();
    text = std::regex_replace(text, std::regex("<output_RFfrequency>[0-9]*</output_RFfrequency>"),
                              "<output_RFfrequency>87200000</output_RFfrequency>");
    std::ofstream(root + conf, std::ios::binary | std::ios::trunc) << text;

    size_t bookBefore = book().size(), eventsBefore = eventLog().size();
    ASSERT_TRUE(startReady());
    EXPECT_EQ(cell(CELL_OUTPUT_RF_FREQUENCY), 87200000u);
    const std::string held = "Frequency: 87.200000 Mhz outside the limits 87.500000 - 108.000000 Mhz, RF output held off";
    EXPECT_TRUE(waitUntil([&] { return eventLog().find("TX Low Power Alarm <--- In", eventsBefore) != std::string::npos; }))
        << eventLog().substr(eventsBefore);
    std::string events = eventLog().substr(eventsBefore);
    EXPECT_EQ(count(events, held), 1u) << events;
    EXPECT_EQ(count(book().substr(bookBefore), held), 1u) << book().substr(bookBefore);
    // At once: the power change of the start has not ended before it.
    size_t alarmAt = events.find("TX Low Power Alarm <--- In"), startAt = events.find("TX Power Change --> START");
    EXPECT_NE(startAt, std::string::npos) << events;
    EXPECT_LT(alarmAt, events.find("TX Power Change <-- STOP")) << events;
    EXPECT_NE(file(conf).find("<output_RFfrequency>87200000<"), std::string::npos) << "the stored frequency kept";
    EXPECT_FALSE(radiates()) << "radiated on 87.2 MHz outside the band\n" << eventLog();

    // A frequency within the limits ends the hold and goes on air.
    size_t eventsHeld = eventLog().size();
    DipcClient c = client();
    EXPECT_EQ(c.writeElement(5, 11, 98000000), COMTAB_OK);
    close(c.fd);
    EXPECT_TRUE(waitUntil([&] {
        return eventLog().find("Frequency: 98.000000 Mhz within the limits, RF output no longer held off", eventsHeld) !=
               std::string::npos;
    })) << eventLog().substr(eventsHeld);
    EXPECT_TRUE(waitUntil([&] { return !std::isnan(plantForwardDbm(root)); })) << "on air at 98 MHz\n" << eventLog();
    EXPECT_TRUE(waitUntil([&] { return file(conf).find("<output_RFfrequency>98000000<") != std::string::npos; }));
}

} // namespace
