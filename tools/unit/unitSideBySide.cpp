/*
 * Forks a child per item with a pipe back to the parent, then drains the pipes in item order, so
 * results line up with items whatever order the children finish in.
 */
#include "tools/unit/unitSideBySide.h"

#include <sys/wait.h>
#include <unistd.h>

std::vector<std::string> sideBySide(const std::vector<std::string>& items,
                                    const std::function<std::string(const std::string&)>& work)
{
    struct Child {
        pid_t pid;
        int fd;
    };
    std::vector<Child> children;
    for (const std::string& item : items) {
        int pipefd[2];
        if (pipe(pipefd) != 0) {
            // Holds the item's place: fd -1 skips the read and pid -1 the wait, leaving an empty
            // text.
            children.push_back({-1, -1});
            continue;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(pipefd[0]);
            std::string text = work(item);
            const char* at = text.data();
            ssize_t left = static_cast<ssize_t>(text.size());
            while (left > 0) {
                ssize_t n = ::write(pipefd[1], at, static_cast<size_t>(left));
                if (n <= 0)
                    break;
                at += n;
                left -= n;
            }
            // _exit skips the exit handlers and stdio buffers copied from the parent.
            _exit(0);
        }
        // While the parent kept this write end open, its read below would never see end of file.
        close(pipefd[1]);
        if (pid < 0) {
            close(pipefd[0]);
            pipefd[0] = -1;
        }
        children.push_back({pid, pipefd[0]});
    }
    std::vector<std::string> texts;
    for (Child& c : children) {
        std::string text;
        char buf[4096];
        ssize_t n;
        // Reading comes before waitpid, since a child blocked on a full pipe could not exit.
        while (c.fd >= 0 && (n = read(c.fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        if (c.fd >= 0)
            close(c.fd);
        if (c.pid > 0)
            waitpid(c.pid, nullptr, 0);
        texts.push_back(text);
    }
    return texts;
}
