/*
 * Runs the file helpers against a sandbox directory tree and checks their return codes, the
 * resulting files and the log text. Helpers are called with device paths such as /mnt/ubi0/conf/a,
 * while set-up and direct system calls pass the same path through host() to reach the real file. A
 * typical test seeds files with put(), calls a helper, then reads back with readSandboxFile() or
 * getPathType() and searches book() for the expected message. Failure codes are compared exactly,
 * because they tell one cause from another.
 */
#include "core/files.h"

#include "Config/keys/unitKeys.h"
#include "base/crc32.h"
#include "base/logs.h"
#include "base/persistentFile.h"
#include "base/utils.h"
#include "sim/board.h"
#include "testing/sandboxTest.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Files : public SandboxTest {
protected:
    Files() : SandboxTest(SANDBOX_LOGS) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        simMakeDirs(host("/mnt/ubi0/conf").c_str());
    }
    // Creates or truncates the file, making its parent folders first because ofstream does not
    // create them. The temporary stream is closed at the end of its statement, so the text is on
    // file before chmod runs. The explicit chmod gives exactly the requested mode, whatever the
    // umask.
    void put(const char* absPath, const std::string& text, mode_t mode = 0644)
    {
        std::string p = host(absPath);
        simMakeDirs(p.substr(0, p.rfind('/')).c_str());
        std::ofstream(p, std::ios::binary) << text;
        chmod(p.c_str(), mode);
    }
};

} // namespace

TEST_F(Files, AccessAndPathTypes)
{
    put("/mnt/ubi0/conf/a", "x");
    EXPECT_EQ(checkReadAccess("/mnt/ubi0/conf/a"), 0);
    EXPECT_EQ(checkWriteAccess("/mnt/ubi0/conf/a"), 0);
    EXPECT_EQ(checkReadAccess("/mnt/ubi0/conf/none"), -1);
    // The three results are 0 for nothing there, 1 for a directory and 2 for a regular file; later
    // tests use 0 as proof of absence.
    EXPECT_EQ(getPathType("/mnt/ubi0/conf/none"), 0);
    EXPECT_EQ(getPathType("/mnt/ubi0/conf"), 1);
    EXPECT_EQ(getPathType("/mnt/ubi0/conf/a"), 2);
    EXPECT_EQ(dirLacksEntry("/mnt/ubi0/conf", "a"), 0);
    EXPECT_EQ(dirLacksEntry("/mnt/ubi0/conf", "b"), 1);
    // A missing directory also gives 1, so that result does not prove the directory exists.
    EXPECT_EQ(dirLacksEntry("/mnt/ubi0/none", "a"), 1);
}

TEST_F(Files, RemovingFilesAndTrees)
{
    put("/mnt/ubi0/conf/a", "x");
    EXPECT_EQ(removeFileIfPresent("/mnt/ubi0/conf"), 0); // a directory stays
    EXPECT_EQ(getPathType("/mnt/ubi0/conf"), 1);
    // 1 means a file was really removed; the repeated call finds nothing and returns 0, which is
    // not an error.
    EXPECT_EQ(removeFileIfPresent("/mnt/ubi0/conf/a"), 1);
    EXPECT_EQ(removeFileIfPresent("/mnt/ubi0/conf/a"), 0);

    put("/mnt/ubi0/tree/one/two/f", "x");
    put("/mnt/ubi0/tree/g", "y");
    ASSERT_EQ(symlink("/mnt/ubi0/conf", host("/mnt/ubi0/tree/link").c_str()), 0);
    EXPECT_EQ(removeDirRecursive("/mnt/ubi0/tree"), 0);
    EXPECT_EQ(getPathType("/mnt/ubi0/tree"), 0);
    EXPECT_EQ(getPathType("/mnt/ubi0/conf"), 1); // a link is removed, not followed
    // Removing a tree that is already gone still succeeds.
    EXPECT_EQ(removeDirRecursive("/mnt/ubi0/tree"), 0);
}

TEST_F(Files, CopyFileResults)
{
    // Mode 0640 differs from the 0644 default of put(), so the mode check below shows that the
    // source's permissions are carried over to the copy.
    put("/mnt/ubi0/conf/src", std::string(100000, 'q'), 0640);
    EXPECT_EQ(copyFile("/mnt/ubi0/conf/src", "/mnt/ubi0/conf/dst"), 0);
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/dst"), std::string(100000, 'q'));
    struct stat sb;
    ASSERT_EQ(stat(host("/mnt/ubi0/conf/dst").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0640u);

    put("/mnt/ubi0/conf/empty", "");
    // An empty source has its own code, -4, and leaves no destination behind. A missing source
    // gives -1 and a destination that cannot be created gives -3.
    EXPECT_EQ(copyFile("/mnt/ubi0/conf/empty", "/mnt/ubi0/conf/dst2"), -4);
    EXPECT_EQ(getPathType("/mnt/ubi0/conf/dst2"), 0);
    EXPECT_EQ(copyFile("/mnt/ubi0/conf/none", "/mnt/ubi0/conf/dst2"), -1);
    EXPECT_EQ(copyFile("/mnt/ubi0/conf/src", "/mnt/ubi0/nodir/dst"), -3);
}

TEST_F(Files, GetStringFromFileSkipsCommentsAndBlankLines)
{
    put("/usr/local/conf/t", "# a comment\n\nvalue\nnext\n");
    // The result is a heap buffer that the caller must free. It keeps the line's newline, and only
    // the first line that is neither comment nor blank is returned.
    char* line = getStringFromFile("/usr/local/conf/t");
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "value\n");
    free(line);

    // Longer than the first buffer; the last line without a newline.
    std::string longLine(1000, 'z');
    put("/usr/local/conf/t", "#\n" + longLine);
    line = getStringFromFile("/usr/local/conf/t");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), longLine);
    free(line);

    // A file with no usable line gives the same nullptr as a missing one, so callers cannot tell
    // them apart by the result.
    put("/usr/local/conf/t", "# only\n\n");
    EXPECT_EQ(getStringFromFile("/usr/local/conf/t"), nullptr);
    EXPECT_EQ(getStringFromFile("/usr/local/conf/missing"), nullptr);
    EXPECT_NE(book().find("ERR: getStringFromFile - can't open /usr/local/conf/missing\n"), std::string::npos);
}

TEST_F(Files, WriteStringReplacesThroughASyncedTemporaryFile)
{
    // The old text is 40 bytes and the new one 18, so an overwrite without truncation would leave
    // 22 stale bytes and fail the comparison.
    put("/usr/local/conf/resolv.conf", "nameserver 1.1.1.1 and a longer old text");
    EXPECT_EQ(writeStringToFile("/usr/local/conf/resolv.conf", "nameserver 8.8.8.8"), 0);
    EXPECT_EQ(readSandboxFile("/usr/local/conf/resolv.conf"), "nameserver 8.8.8.8");
    EXPECT_EQ(getPathType("/usr/local/conf/resolv.conf_tmp"), 0);

    // Another mode is the caller's: appended in place.
    EXPECT_EQ(writeStringToFile("/usr/local/conf/resolv.conf", "\n#x", "a"), 0);
    EXPECT_EQ(readSandboxFile("/usr/local/conf/resolv.conf"), "nameserver 8.8.8.8\n#x");

    // The missing parent folder is not created; the call fails with -1 and logs the path.
    EXPECT_EQ(writeStringToFile("/usr/local/nodir/f", "x"), -1);
    EXPECT_NE(book().find("ERR: writeStringToFile - can't open /usr/local/nodir/f\n"), std::string::npos);
}

TEST_F(Files, PersistentWriteReplacesASymbolicLinkAndLeavesItsTarget)
{
    put("/mnt/ubi0/conf/resolv.conf", "old");
    ASSERT_EQ(symlink("/mnt/ubi0/conf/resolv.conf", host("/usr/local/conf/resolv.conf").c_str()), 0);
    // A link at the temporary name is not written through either.
    ASSERT_EQ(symlink("/mnt/ubi0/conf/resolv.conf", host("/usr/local/conf/resolv.conf_tmp").c_str()), 0);
    EXPECT_EQ(writeStringToFile("/usr/local/conf/resolv.conf", "nameserver 9.9.9.9"), 0);
    struct stat sb;
    // lstat looks at the name itself. With stat, a surviving link to a regular file would also
    // pass the S_ISREG check.
    ASSERT_EQ(lstat(host("/usr/local/conf/resolv.conf").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(readSandboxFile("/usr/local/conf/resolv.conf"), "nameserver 9.9.9.9");
    // The old text here shows that neither link, at the final name or at the temporary one, was
    // written through.
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/resolv.conf"), "old");
    EXPECT_NE(book().find("/usr/local/conf/resolv.conf was a symbolic link: replaced by the file"), std::string::npos);
}

// Reads refuse a link at the file or at a folder below the layout folder,
// a file that is not regular (a FIFO does not block) and one over the limit.
TEST_F(Files, ReadsFollowNoLinkAndTakeOnlyRegularFilesOfBoundedSize)
{
    put("/mnt/ubi0/conf/real/f", "inside");
    put("/mnt/ubi0/conf/small", "12345");
    ASSERT_EQ(symlink(host("/mnt/ubi0/conf/real/f").c_str(), host("/mnt/ubi0/conf/link").c_str()), 0);
    ASSERT_EQ(symlink(host("/mnt/ubi0/conf/real").c_str(), host("/mnt/ubi0/conf/dirlink").c_str()), 0);
    ASSERT_EQ(mkfifo(host("/mnt/ubi0/conf/fifo").c_str(), 0644), 0);
    // Each row gives a path, a size limit, the expected code and the log text to find, with
    // nullptr where no log text is checked. A link, a FIFO and a missing file give -1; five bytes
    // against a limit of 4 give -2.
    struct Case {
        const char* path;
        size_t max;
        int result;
        const char* line;
    } cases[] = {
        {"/mnt/ubi0/conf/real/f", kConfigFileMaxBytes, 0, nullptr},
        {"/mnt/ubi0/conf/link", kConfigFileMaxBytes, -1, "/mnt/ubi0/conf/link is a symbolic link: not followed"},
        {"/mnt/ubi0/conf/dirlink/f", kConfigFileMaxBytes, -1, "/mnt/ubi0/conf/dirlink is a symbolic link"},
        {"/mnt/ubi0/conf/fifo", kConfigFileMaxBytes, -1, "/mnt/ubi0/conf/fifo is not a regular file: refused"},
        {"/mnt/ubi0/conf/small", 4, -2, "/mnt/ubi0/conf/small is larger than 4 bytes: refused"},
        {"/mnt/ubi0/conf/none", kConfigFileMaxBytes, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string got;
        EXPECT_EQ(readFileNoFollow(c.path, got, c.max), c.result);
        // A refused read must leave the output string empty, so no partial content reaches the
        // caller.
        EXPECT_EQ(got, c.result == 0 ? "inside" : "");
        if (c.line) {
            EXPECT_NE(book().find(c.line), std::string::npos);
        }
    }
    // A copy into a folder reached through a link is refused too.
    EXPECT_EQ(copyFileNoFollow("/mnt/ubi0/conf/small", "/mnt/ubi0/conf/dirlink/g"), -3);
    // Looks through the real folder, where the file would have landed had the link been followed.
    EXPECT_EQ(getPathType("/mnt/ubi0/conf/real/g"), 0);
    // Removing a link to a folder removes the link alone.
    EXPECT_EQ(removeTreeNoFollow("/mnt/ubi0/conf/dirlink"), 0);
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/real/f"), "inside");
}

TEST_F(Files, WriteStringWritesKernelAttributesInPlace)
{
    // A sysfs attribute cannot be replaced by a rename; it is written as it is.
    simMakeDirs(host("/sys/class/i2c-adapter/i2c-1").c_str());
    EXPECT_EQ(writeStringToFile("/sys/class/i2c-adapter/i2c-1/new_device", "max3107 0x2C"), 0);
    EXPECT_EQ(readSandboxFile("/sys/class/i2c-adapter/i2c-1/new_device"), "max3107 0x2C");
    EXPECT_EQ(getPathType("/sys/class/i2c-adapter/i2c-1/new_device_tmp"), 0);
}

TEST_F(Files, PersistentWriteLeavesTheOldFileWhenItCannotFinish)
{
    put("/mnt/ubi0/conf/cfg", "old");
    // The temporary name is taken by a directory: the new file cannot be made.
    simMakeDirs(host("/mnt/ubi0/conf/cfg_tmp").c_str());
    // The length 3 covers the characters alone, without the terminating null.
    EXPECT_EQ(writePersistentFile("/mnt/ubi0/conf/cfg", "new", 3), -1);
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/cfg"), "old");
    // Once the directory is gone the identical call succeeds, so the blocked temporary name was
    // the sole cause of the failure.
    rmdir(host("/mnt/ubi0/conf/cfg_tmp").c_str());
    EXPECT_EQ(writePersistentFile("/mnt/ubi0/conf/cfg", "new", 3), 0);
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/cfg"), "new");
}

TEST_F(Files, VerifyFileChecksTheLittleEndianCrc)
{
    uint8_t buf[64];
    for (int i = 0; i < 64; i++)
        buf[i] = static_cast<uint8_t>(i);
    // The length is that of the whole buffer: bytes 0 to 59 are the data and the CRC takes the
    // last four, 60 to 63.
    appendCrc32(buf, sizeof buf);
    EXPECT_EQ(verifyFile(buf, sizeof buf), 0);
    // Flips the lowest bit of one data byte, 0x0A to 0x0B, while the stored CRC stays as it was.
    buf[10] ^= 1;
    EXPECT_EQ(verifyFile(buf, sizeof buf), -1);
    // The log reports the CRC computed over the 60 changed data bytes, not the stored one, so the
    // expected value is worked out after the flip.
    uint32_t crc = 0, len = 60;
    computeCrc32(&crc, buf, &len);
    char line[64];
    snprintf(line, sizeof line, "INFO: verifyFile - CRC Error 0x%X\n", crc);
    EXPECT_NE(book().find(line), std::string::npos);
    // Three bytes cannot even hold the four-byte CRC, so the call must fail.
    EXPECT_EQ(verifyFile(buf, 3), -1);
}

TEST_F(Files, UsbKeyMountedOnlyFromAnSdDevice)
{
    // Both conditions are needed: the second row has the right mount point but an mmcblk device,
    // the third an sd device mounted elsewhere.
    const struct {
        const char* mounts;
        int mounted;
    } rows[] = {
        {"/dev/root / ext4 rw 0 0\n/dev/sda1 /mnt/usbkey vfat rw 0 0\n", 1},
        {"/dev/root / ext4 rw 0 0\n/dev/mmcblk0p1 /mnt/usbkey vfat rw 0 0\n", 0},
        {"/dev/root / ext4 rw 0 0\n/dev/sdb /mnt/other vfat rw 0 0\n", 0},
    };
    for (const auto& r : rows) {
        put("/proc/mounts", r.mounts);
        EXPECT_EQ(isUsbKeyMounted(), r.mounted) << r.mounts;
    }
    // Without a readable mount table the answer is 0, not an error code.
    unlink(host("/proc/mounts").c_str());
    EXPECT_EQ(isUsbKeyMounted(), 0);
}

TEST_F(Files, FirmwareVersionFiles)
{
    put("/usr/local/conf/FwRelease", "3\n");
    put("/usr/local/conf/FwVersion", "12\n");
    put("/usr/local/conf/FwBuild", "345\n");
    EXPECT_EQ(readFwVersionFiles(), 0);
    // Word 1 comes from FwVersion and word 2 from FwRelease, so the numbering does not follow the
    // order in which the files are written above.
    EXPECT_EQ(getVersionWord1(), 12u);
    EXPECT_EQ(getVersionWord2(), 3u);
    EXPECT_EQ(getVersionWord3(), 345u);
    EXPECT_EQ(getVersionWord4(), 0x1BF71F32u);
    EXPECT_EQ(getVersionWord5(), 1u);
    unlink(host("/usr/local/conf/FwBuild").c_str());
    EXPECT_EQ(readFwVersionFiles(), -1);
    // After a failed read the word is 0 instead of the earlier 345, so a stale build number is not
    // reported.
    EXPECT_EQ(getVersionWord3(), 0u);

    EXPECT_EQ(readStandbyFwVersion(), -1);
    // The first line splits at the dash into references 1 and 2, with 07 read as 7; the second
    // splits at the dots into references 3 to 5.
    put("/mnt/rfs_stby/etc/fw_version", "2042-07\n1.2.3\n");
    EXPECT_EQ(readStandbyFwVersion(), 0);
    EXPECT_EQ(getVersionRef1(), 2042u);
    EXPECT_EQ(getVersionRef2(), 7u);
    EXPECT_EQ(getVersionRef3(), 1u);
    EXPECT_EQ(getVersionRef4(), 2u);
    EXPECT_EQ(getVersionRef5(), 3u);
}

TEST_F(Files, RawWordDumps)
{
    simMakeDirs(host("/usr/share/gw").c_str());
    // Counts are in 16-bit words, so 3 words make the 6 bytes named in the printed lines.
    uint16_t words[3] = {0x0102, 0xA0B0, 0xFFFF};
    testing::internal::CaptureStdout();
    EXPECT_EQ(saveToFile("/mnt/ubi0/conf/raw", 3, words), 0);
    // Starts zeroed, so the later match can come only from what was loaded.
    uint16_t back[3] = {};
    EXPECT_EQ(loadFromFile("/mnt/ubi0/conf/raw", 3, back), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, memcmp(words, back, sizeof words));
    EXPECT_EQ(getPathType("/usr/share/gw/tempfile"), 0);
    EXPECT_NE(out.find("Writing 6 of 0 in Config file\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Reading 6 of 0 in Config file\n"), std::string::npos) << out;

    // Asks for 8 bytes where the file holds 6; a short file is a failure, logged differently from
    // a missing one.
    uint16_t more[4];
    EXPECT_EQ(loadFromFile("/mnt/ubi0/conf/raw", 4, more), -1);
    EXPECT_NE(book().find("DEBUG: loadFromFile - can't read\n"), std::string::npos);
    EXPECT_EQ(loadFromFile("/mnt/ubi0/conf/none", 1, more), -1);
    EXPECT_NE(book().find("DEBUG: loadFromFile - can't open, loading defaults...\n"), std::string::npos);
}
