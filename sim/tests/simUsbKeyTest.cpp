// The simulated USB key keeps what was written on it: removing it writes
// its files back to the folder it was inserted from. A power cycle unmounts
// it.
#include "sim/simUsbKey.h"
#include "sim/simStorage.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class SimUsbKey : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        folder = root + ".key"; // beside the sandbox, as a user's folder
        fs::create_directories(folder + "/configuration");
        put(folder + "/configuration/old.xml", "old");
        put(folder + "/keep", "kept");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
        SandboxTest::TearDown();
    }
    static void put(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    static std::string get(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string onKey(const char* rel) const { return host(kSimUsbKeyStore) + "/" + rel; }

    std::string folder;
};

TEST_F(SimUsbKey, WhatWasSavedOnTheKeyGoesBackToItsFolder)
{
    ASSERT_EQ(simUsbInsert(folder.c_str()), 0);
    EXPECT_EQ(get(onKey("configuration/old.xml")), "old");
    // Written on the key while it was in (through its mount point).
    put(onKey("configuration/config_010126-10_00_00/configuration.xml"), "<saved/>");
    put(onKey("configuration/old.xml"), "changed");
    fs::remove(onKey("keep"));

    ASSERT_EQ(simUsbRemove(), 0);
    EXPECT_EQ(get(folder + "/configuration/config_010126-10_00_00/configuration.xml"), "<saved/>");
    EXPECT_EQ(get(folder + "/configuration/old.xml"), "changed");
    EXPECT_EQ(get(folder + "/keep"), "kept") << "what the key no longer holds stays in the folder";
    EXPECT_FALSE(fs::exists(host("/dev/usbkey")));
    EXPECT_FALSE(fs::exists(host(kSimUsbKeyStore)));
    EXPECT_EQ(simUsbRemove(), 0) << "no key: nothing to do";
}

TEST_F(SimUsbKey, AKeyWhoseFilesCannotGoBackKeepsThemAndSaysWhere)
{
    ASSERT_EQ(simUsbInsert(folder.c_str()), 0);
    put(onKey("configuration/new.xml"), "<saved/>");
    // The folder has become a file: nothing can be written there.
    fs::remove_all(folder);
    put(folder, "not a folder");
    testing::internal::CaptureStderr();
    EXPECT_EQ(simUsbRemove(), -1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("they stay in " + host(kSimUsbKeyStore)), std::string::npos) << said;
    EXPECT_EQ(get(onKey("configuration/new.xml")), "<saved/>");
    // Once the folder is back, the removal writes them there.
    fs::remove(folder);
    ASSERT_EQ(simUsbRemove(), 0);
    EXPECT_EQ(get(folder + "/configuration/new.xml"), "<saved/>");
}

// A key mounted when the board goes down (a restart, a killed daemon) is
// unmounted at the next power-up: its files no longer show at the mount
// point, and the front panel's mount takes it again.
TEST_F(SimUsbKey, APowerCycleUnmountsTheKey)
{
    ASSERT_EQ(simUsbInsert(folder.c_str()), 0);
    std::string mount = root + "/bin/mount -t vfat /dev/usbkey /mnt/usbkey";
    int status = -1;
    std::string said = runInSandbox(root, mount, &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(get(host("/mnt/usbkey/keep")), "kept");

    simBootLoader();
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(host("/mnt/usbkey"))));
    EXPECT_TRUE(fs::is_empty(host("/mnt/usbkey")));
    EXPECT_EQ(get(host("/proc/mounts")).find("/mnt/usbkey"), std::string::npos);
    EXPECT_TRUE(fs::exists(host("/dev/usbkey"))) << "the key is still in";
    said = runInSandbox(root, mount, &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(get(host("/mnt/usbkey/keep")), "kept");
}

} // namespace
