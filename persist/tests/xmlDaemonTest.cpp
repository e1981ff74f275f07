// End-to-end: the daemon saves its configuration after a change, and a
// restarted daemon on the same sandbox loads and publishes it.
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

using XmlDaemon = DaemonSandboxTest;

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Cell (section, item) of the run's DbPool, read from its file in the
// sandbox's dev/shm; -1 when there is none.
int64_t dbPoolCell(const std::string& root, uint32_t section, uint32_t item)
{
    std::string pool;
    if (DIR* d = opendir((root + "/dev/shm").c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name).find("DbPool") != std::string::npos)
                pool = root + "/dev/shm/" + e->d_name;
        closedir(d);
    }
    std::string grid = readFile(pool);
    size_t at = ((section - 1) * 64 + (item - 1)) * 4;
    if (grid.size() < at + 4)
        return -1;
    uint32_t v;
    memcpy(&v, grid.data() + at, 4);
    return v;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// configuration.xml once a run has saved it in the current data format
// (VrlDataFormat 8); empty when it does not come.
std::string savedInCurrentFormat(const std::string& conf)
{
    std::string main;
    bool saved = waitUntil([&] {
        main = readFile(conf + "configuration.xml");
        return main.find("<VrlDataFormat>8</VrlDataFormat>") != std::string::npos;
    });
    EXPECT_TRUE(saved) << main;
    return saved ? main : std::string();
}

TEST_F(XmlDaemon, AChangedValueIsSavedAndARestartedDaemonLoadsAndPublishesIt)
{
    if (!startReady())
        return;
    const std::string conf = root + "/mnt/ubi0/conf/";
    // No files at the first start: the load fails and the image is written
    // as it is; the data-format migration then changes VrlDataFormat, which
    // "SaveConfig Thread" saves after its countdown.
    std::string main;
    ASSERT_TRUE(waitUntil([&] {
        main = readFile(conf + "configuration.xml");
        return main.find("<VrlDataFormat>8</VrlDataFormat>") != std::string::npos;
    })) << main;
    std::string book = readFile(root + "/mnt/ubi0/log/VRL_Book.log");
    EXPECT_NE(book.find("ERR: applyXmlConfigToSystemImage_Main FAILED\n"), std::string::npos);
    // configuration.xml is the first file a save writes: the one read here is whole.
    std::smatch deviation;
    ASSERT_TRUE(std::regex_search(main, deviation, std::regex("<frequency_deviation>\\d+</frequency_deviation>")))
        << main;
    stop();

    // Edited while the daemon is down: an element of the output section and
    // one of a later section, and an older data format so that the next run
    // changes and saves the configuration again. The run may have been
    // killed in the middle of writing the other files.
    std::string edited = replaced(main, deviation.str(), "<frequency_deviation>77</frequency_deviation>");
    edited = replaced(edited, "<GSM_MaxSmsHour>100<", "<GSM_MaxSmsHour>50<");
    // An instruction of a section's name after the output section starts
    // nothing, and a section with a namespace prefix is not one of the
    // file's: ignored with a line. The sections after them load, and the
    // load is no failure.
    std::string written = replaced(
        edited, "</output>",
        "</output><?output x?><x:power_management xmlns:x=\"u\"><k>1</k></x:power_management>");
    writeFile(conf + "configuration.xml", replaced(written, "<VrlDataFormat>8<", "<VrlDataFormat>7<"));

    ASSERT_TRUE(startReady());
    EXPECT_EQ(dbPoolCell(root, 9, 20), 77) << "frequency_deviation published from the file";
    ASSERT_TRUE(waitUntil([&] {
        main = readFile(conf + "configuration.xml");
        return main.find("<VrlDataFormat>8</VrlDataFormat>") != std::string::npos;
    })) << main;
    // The power loop's last locked values are the running unit's own and
    // may be saved at any time, and the RDS and pilot deviations in hertz
    // follow their percentages at the edited deviation; everything else
    // comes back as edited.
    auto withoutLoopValues = [](std::string text) {
        for (const char* tag : {"last_valid_Vdac", "last_valid_HpsVout", "rds_dev_hz", "pilot_dev_hz"})
            text = std::regex_replace(text, std::regex(std::string("<") + tag + ">-?\\d+</" + tag + ">"), "");
        return text;
    };
    EXPECT_EQ(withoutLoopValues(main), withoutLoopValues(edited)) << "saved back with the edited element unchanged";
    book = readFile(root + "/mnt/ubi0/log/VRL_Book.log");
    size_t failed = 0;
    const std::string fileFailed = " FAILED\n"; // applyXmlConfigToSystemImage_<file> FAILED
    for (size_t at = book.find(fileFailed); at != std::string::npos; at = book.find(fileFailed, at + 1))
        failed++;
    EXPECT_EQ(failed, 4u) << "only the first start's four missing files:\n" << book;
    EXPECT_NE(book.find("ERR: /mnt/ubi0/conf/configuration.xml: element x:power_management at line 2 has a "
                        "namespace prefix: ignored\n"),
              std::string::npos)
        << book;
}

// A key's value is its element's text content, as an independent parser
// reads it: GSM_MaxSmsHour written with a comment, as CDATA or cut by an
// instruction loads 77, and the save after the load writes 77 back, never
// the held value or a part of it. Elements no key names are passed over with
// all they hold (one holding the section again among them): the file loads
// whole and is not set aside. A key holding an element cannot be read as
// written: the file is refused with its line and kept aside byte for byte,
// and the save writes no value the file does not hold over it.
TEST_F(XmlDaemon, KeyValuesAreTheirTextContentAndUnknownElementsArePassedOver)
{
    if (!startReady())
        return;
    const std::string conf = root + "/mnt/ubi0/conf/";
    std::string main = savedInCurrentFormat(conf);
    ASSERT_NE(main.find("<GSM_MaxSmsHour>100</GSM_MaxSmsHour>"), std::string::npos) << main;
    stop();
    // An older data format makes the next run save the configuration again.
    const std::string older = replaced(main, "<VrlDataFormat>8<", "<VrlDataFormat>7<");
    auto savedAgain = [&] {
        EXPECT_TRUE(startReady());
        main = savedInCurrentFormat(conf);
        stop();
    };
    // Each value differs from the one the run before held.
    const struct {
        const char* written;
        const char* saved;
    } cases[] = {{"<!--n-->77", "77"}, {"<![CDATA[78]]>", "78"}, {"7<?pi?>9", "79"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        writeFile(conf + "configuration.xml",
                  replaced(older, "<GSM_MaxSmsHour>100<", std::string("<GSM_MaxSmsHour>") + c.written + "<"));
        savedAgain();
        EXPECT_NE(main.find(std::string("<GSM_MaxSmsHour>") + c.saved + "</GSM_MaxSmsHour>"), std::string::npos)
            << main;
    }

    // The output section holds elements no key names, one of them holding
    // the section again, the frequency after them: every key of the file
    // loads and the unit takes the file's frequency.
    std::smatch frequency;
    ASSERT_TRUE(std::regex_search(older, frequency, std::regex("<output_RFfrequency>\\d+</output_RFfrequency>")));
    ASSERT_NE(frequency.str(), "<output_RFfrequency>98100000</output_RFfrequency>");
    const std::string frequencyElement = frequency.str();
    std::string unknown = replaced(older, frequencyElement,
                                   "<note><b>hi</b></note><x><output><y/></output></x>"
                                   "<output_RFfrequency>98100000</output_RFfrequency>");
    unknown = replaced(unknown, "<GSM_MaxSmsHour>100<", "<GSM_MaxSmsHour>55<");
    writeFile(conf + "configuration.xml", unknown);
    ASSERT_TRUE(startReady());
    EXPECT_TRUE(waitUntil([&] { return dbPoolCell(root, 5, 11) == 98100000; })) << dbPoolCell(root, 5, 11);
    main = savedInCurrentFormat(conf);
    EXPECT_NE(main.find("<output_RFfrequency>98100000</output_RFfrequency>"), std::string::npos) << main;
    EXPECT_NE(main.find("<GSM_MaxSmsHour>55</GSM_MaxSmsHour>"), std::string::npos) << "a later section loaded";
    EXPECT_FALSE(std::filesystem::exists(conf + "configuration.xml.bad"));
    std::string book = readFile(root + "/mnt/ubi0/log/VRL_Book.log");
    EXPECT_EQ(book.find("ERR: applyXmlConfigToSystemImage_Main FAILED\n", book.rfind("Load Config from File ...    \n")),
              std::string::npos)
        << book;
    stop();

    // The frequency key itself holds an element: refused whole, with its line.
    std::string nested = replaced(older, frequencyElement, "<output_RFfrequency>98<b/>100000</output_RFfrequency>");
    writeFile(conf + "configuration.xml", nested);
    ASSERT_TRUE(startReady());
    ASSERT_TRUE(waitUntil([&] {
        book = readFile(root + "/mnt/ubi0/log/VRL_Book.log");
        return book.find("ERR: applyXmlConfigToSystemImage_Main FAILED\n", book.rfind("Load Config from File ...    \n")) !=
               std::string::npos;
    }));
    EXPECT_NE(book.find("ERR: XML output: element output_RFfrequency at line 2 holds more than text: the section is "
                        "refused\n"),
              std::string::npos)
        << book;
    EXPECT_NE(book.find("ERR: /mnt/ubi0/conf/configuration.xml ignored (a section that cannot be read whole): kept "
                        "as /mnt/ubi0/conf/configuration.xml.bad\n"),
              std::string::npos)
        << book;
    EXPECT_EQ(readFile(conf + "configuration.xml.bad"), nested);
}

// An RDS sequence element, which no key row describes, holding a number cut
// to its 16 bits or a text read partly: refused with its line on the running
// daemon, and the save after the load writes neither the cut number nor the
// part back over the file.
TEST_F(XmlDaemon, ObjectElementsReadPartlyAreRefusedAndNeverSavedAsAPart)
{
    if (!startReady())
        return;
    const std::string conf = root + "/mnt/ubi0/conf/";
    std::string main = savedInCurrentFormat(conf);
    stop();
    std::smatch labelling, alter;
    ASSERT_TRUE(std::regex_search(main, labelling,
                                  std::regex("<DSn1_RDS_LabellingCode_Var6>(\\d+)</DSn1_RDS_LabellingCode_Var6>")))
        << main;
    ASSERT_TRUE(
        std::regex_search(main, alter, std::regex("<DSn1_RDS_AlterSeqGr2A_P1>(\\d+)</DSn1_RDS_AlterSeqGr2A_P1>")))
        << main;
    ASSERT_NE(labelling[1].str(), "4464");
    ASSERT_NE(alter[1].str(), "12");
    // The matches point into the saved text, which is read again below.
    const std::string labellingElement = labelling.str();
    const std::string alterElement = alter.str();
    std::string edited = replaced(main, "<VrlDataFormat>8<", "<VrlDataFormat>7<");
    edited = replaced(edited, labellingElement, "<DSn1_RDS_LabellingCode_Var6>70000</DSn1_RDS_LabellingCode_Var6>");
    edited = replaced(edited, alterElement, "<DSn1_RDS_AlterSeqGr2A_P1>12abc</DSn1_RDS_AlterSeqGr2A_P1>");
    writeFile(conf + "configuration.xml", edited);
    ASSERT_TRUE(startReady());
    main = savedInCurrentFormat(conf);
    EXPECT_NE(main.find(labellingElement), std::string::npos) << main;
    EXPECT_NE(main.find(alterElement), std::string::npos) << main;
    std::string book;
    for (const char* line : {"element DSn1_RDS_LabellingCode_Var6 \"70000\" refused, the value held is kept\n",
                             "element DSn1_RDS_AlterSeqGr2A_P1 \"12abc\" refused, the value held is kept\n"})
        EXPECT_TRUE(waitUntil([&] {
            book = readFile(root + "/mnt/ubi0/log/VRL_Book.log");
            return book.find(line) != std::string::npos;
        })) << line
            << book;
}

} // namespace
