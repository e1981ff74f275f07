/*
 * Forks a child that maps the pool and sends one 32-bit word per requested cell through a pipe.
 * The parent reads until the pipe closes, then accepts the values only if the child exited with 0
 * and their number matches the cells.
 */
#include "testing/dbPoolReader.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kPoolBytes = 64 * 64 * sizeof(uint32_t);

void childRead(int fd, const std::vector<DbCell>& cells)
{
    int shm = shm_open(shmObjectName("DbPool").c_str(), O_RDONLY, 0);
    if (shm < 0)
        _exit(2);
    void* base = mmap(nullptr, kPoolBytes, PROT_READ, MAP_SHARED, shm, 0);
    if (base == MAP_FAILED)
        _exit(3);
    const volatile uint32_t* grid = static_cast<const volatile uint32_t*>(base);
    for (const auto& c : cells) {
        // Sections and items count from 1: cell (2, 3) is word 1 * 64 + 2 = 66.
        uint32_t v = grid[(c.section - 1) * 64 + (c.index - 1)];
        if (write(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v))
            _exit(4);
    }
    _exit(0);
}

} // namespace

int readDbPoolCellsInChild(const std::vector<DbCell>& cells, std::vector<uint32_t>* values)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        close(fds[0]);
        childRead(fds[1], cells);
    }
    // The parent's copy of the write end has to go, or the read loop would never see the end of
    // the pipe.
    close(fds[1]);
    values->clear();
    uint32_t v;
    while (read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v))
        values->push_back(v);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && values->size() == cells.size();
    return ok ? 0 : -1;
}

