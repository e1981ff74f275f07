// Writes of the host simulation stay in the sandbox, whatever was put on
// their way and whenever: a folder swapped for a link out, a link out in a
// file's place (dangling or not), ".." past the root, a hard link to a file
// outside, a FIFO. Links that stay in the sandbox are followed.
#include "platform/io.h"

#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SandboxWrites : public SandboxTest {
protected:
    SandboxWrites() : SandboxTest(0) {}

    void SetUp() override
    {
        SandboxTest::SetUp();
        char tmpl[] = "/tmp/corvane-outside-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outside = tmpl;
        std::ofstream(outside + "/victim") << "outside\n";
        chmod((outside + "/victim").c_str(), 0600);
        mkdirs("/mnt/ubi0/log");
    }
    void mkdirs(const char* path) { EXPECT_EQ(system(("mkdir -p '" + host(path) + "'").c_str()), 0); }
    void TearDown() override
    {
        std::string rm = "rm -rf '" + outside + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
        SandboxTest::TearDown();
    }

    // What the folder outside holds: names, and the victim's text and mode.
    std::string outsideState() const
    {
        std::string s;
        if (DIR* d = opendir(outside.c_str())) {
            while (struct dirent* e = readdir(d))
                s += std::string(e->d_name) + " ";
            closedir(d);
        }
        std::ifstream in(outside + "/victim");
        std::stringstream text;
        text << in.rdbuf();
        struct stat sb = {};
        stat((outside + "/victim").c_str(), &sb);
        return s + "| " + text.str() + "| " + std::to_string(sb.st_mode & 07777);
    }

    // Puts the sandbox's log folder aside and a link out in its place, as
    // someone could while the daemon runs.
    void swapLogFolderForLinkOut()
    {
        ASSERT_EQ(rename(host("/mnt/ubi0/log").c_str(), host("/mnt/ubi0/log.old").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), host("/mnt/ubi0/log").c_str()), 0);
    }

    int writeFile(const char* path) const
    {
        int fd = ioOpen(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0)
            return -1;
        int r = ioWrite(fd, "x\n", 2) == 2 ? 0 : -1;
        ioClose(fd);
        return r;
    }

    std::string outside;
};

TEST_F(SandboxWrites, NothingIsWrittenOrChangedOutsideWhateverLeadsThere)
{
    struct Case {
        const char* what;
        std::function<void()> trap;
        std::function<int()> write;
        int err; // errno of the refused call
    };
    const Case cases[] = {
        {"open in a folder swapped for a link out", [&] { swapLogFolderForLinkOut(); },
         [&] { return writeFile("/mnt/ubi0/log/VRL_Event.log"); }, EXDEV},
        {"fopen in a folder swapped for a link out", [&] { swapLogFolderForLinkOut(); },
         [&] {
             FILE* f = ioFopen("/mnt/ubi0/log/VRL_Book.log", "a");
             return f ? fclose(f) : -1;
         },
         EXDEV},
        {"a dangling link out in the file's place",
         [&] { symlink((outside + "/users.db").c_str(), host("/mnt/ubi0/conf/users.db").c_str()); },
         [&] { return writeFile("/mnt/ubi0/conf/users.db"); }, EXDEV},
        {"a link out to an existing file", [&] { symlink((outside + "/victim").c_str(), host("/var/log/messages").c_str()); },
         [&] { return writeFile("/var/log/messages"); }, EXDEV},
        {"a relative link past the root", [&] { symlink("../../../../../../../../../tmp", host("/mnt/ubi0/tmp").c_str()); },
         [&] { return writeFile("/mnt/ubi0/tmp/x"); }, EXDEV},
        {"a hard link to a file outside", [&] { link((outside + "/victim").c_str(), host("/var/log/messages").c_str()); },
         [&] { return writeFile("/var/log/messages"); }, EMLINK},
        {"a truncating open of a hard link", [&] { link((outside + "/victim").c_str(), host("/var/log/messages").c_str()); },
         [&] {
             FILE* f = ioFopen("/var/log/messages", "w");
             return f ? fclose(f) : -1;
         },
         EMLINK},
        // No reader: refused without waiting for one.
        {"a FIFO in the file's place", [&] { mkfifo(host("/var/log/messages").c_str(), 0644); },
         [&] { return writeFile("/var/log/messages"); }, ENXIO},
        {"rename into a folder swapped for a link out",
         [&] {
             std::ofstream(host("/mnt/ubi0/log/VRL_Book.log")) << "book\n";
             swapLogFolderForLinkOut();
             std::ofstream(host("/mnt/ubi0/log.old/VRL_Book.log")) << "book\n";
         },
         [&] { return ioRename("/mnt/ubi0/log.old/VRL_Book.log", "/mnt/ubi0/log/VRL_Book_old.log"); }, EXDEV},
        {"unlink in a folder swapped for a link out", [&] { swapLogFolderForLinkOut(); },
         [&] { return ioUnlink("/mnt/ubi0/log/victim"); }, EXDEV},
        {"remove in a folder swapped for a link out", [&] { swapLogFolderForLinkOut(); },
         [&] { return ioRemove("/mnt/ubi0/log/victim"); }, EXDEV},
        {"mkdir in a folder swapped for a link out", [&] { swapLogFolderForLinkOut(); },
         [&] { return ioMkdir("/mnt/ubi0/log/made", 0777); }, EXDEV},
        {"symlink in a folder swapped for a link out", [&] { swapLogFolderForLinkOut(); },
         [&] { return ioSymlink("/x", "/mnt/ubi0/log/made"); }, EXDEV},
        {"chmod through a link out", [&] { symlink((outside + "/victim").c_str(), host("/mnt/ubi0/victim").c_str()); },
         [&] { return ioChmod("/mnt/ubi0/victim", 0777); }, EXDEV},
        {"a folder opened to write in, swapped for a link out", [&] { swapLogFolderForLinkOut(); },
         [&] {
             int fd = ioOpenDir("/mnt/ubi0/log");
             return fd >= 0 ? close(fd) : -1;
         },
         EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system(("rm -rf '" + host("/mnt/ubi0") + "'/* '" + host("/var/log/messages") + "'").c_str());
        mkdirs("/mnt/ubi0/log");
        mkdirs("/mnt/ubi0/conf");
        mkdirs("/var/log");
        const std::string before = outsideState();
        c.trap();
        errno = 0;
        EXPECT_EQ(c.write(), -1);
        EXPECT_EQ(errno, c.err) << strerror(errno);
        EXPECT_EQ(outsideState(), before);
    }
}

TEST_F(SandboxWrites, LinksThatStayInTheSandboxAreFollowed)
{
    mkdirs("/sim/part");
    mkdirs("/mnt/ubi0");
    // A mount point the simulated board leads to a partition folder, by the
    // root's full path, and a relative link beside it.
    ASSERT_EQ(symlink(host("/sim/part").c_str(), host("/mnt/ubi0/abs").c_str()), 0);
    ASSERT_EQ(symlink("../../sim/part", host("/mnt/ubi0/rel").c_str()), 0);
    ASSERT_EQ(symlink("made.log", host("/sim/part/name.log").c_str()), 0);
    EXPECT_EQ(writeFile("/mnt/ubi0/abs/a.log"), 0);
    EXPECT_EQ(writeFile("/mnt/ubi0/rel/b.log"), 0);
    EXPECT_EQ(writeFile("/mnt/ubi0/abs/name.log"), 0); // a dangling link in the sandbox makes its file there
    EXPECT_EQ(ioRename("/mnt/ubi0/rel/a.log", "/mnt/ubi0/abs/c.log"), 0);
    EXPECT_EQ(ioMkdir("/mnt/ubi0/rel/d", 0755), 0);
    struct stat sb;
    EXPECT_EQ(stat(host("/sim/part/b.log").c_str(), &sb), 0);
    EXPECT_EQ(stat(host("/sim/part/c.log").c_str(), &sb), 0);
    EXPECT_EQ(stat(host("/sim/part/made.log").c_str(), &sb), 0);
    EXPECT_TRUE(stat(host("/sim/part/d").c_str(), &sb) == 0 && S_ISDIR(sb.st_mode));
    // A whole file truncated on a new write, as fopen "w" does.
    FILE* f = ioFopen("/mnt/ubi0/rel/b.log", "w");
    ASSERT_NE(f, nullptr);
    fputs("new\n", f);
    fclose(f);
    EXPECT_EQ(readSandboxFile("/sim/part/b.log"), "new\n");
}

} // namespace
