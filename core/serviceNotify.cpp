// Notifications to the service manager, sent without waiting.
#include "core/serviceNotify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

// Whether a datagram sent now to the socket named by NOTIFY_SOCKET would be
// taken without waiting. sd_notify sends on a blocking socket of its own, so
// a receiver that stopped reading would hold its caller once the receiver's
// queue is full; a socket of ours connected to the same address is writable
// exactly while that queue has room. 1: room, 0: full, -1: no such socket.
int notifySocketHasRoom(const char* name)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    size_t len = strlen(name);
    // A path, or "@" and the name of an abstract socket.
    if ((name[0] != '/' && name[0] != '@') || len > sizeof addr.sun_path - 1)
        return -1;
    memcpy(addr.sun_path, name, len);
    socklen_t addrLen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);
    if (name[0] == '@')
        addr.sun_path[0] = '\0';
    else
        addrLen++; // the path's terminating zero
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int room = -1;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), addrLen) == 0) {
        struct pollfd p = {fd, POLLOUT, 0};
        room = poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) ? 1 : 0;
    }
    close(fd);
    return room;
}

} // namespace

int notifyServiceManager(const char* state)
{
    const char* name = getenv("NOTIFY_SOCKET");
    if (!name || !*name)
        return 0;
    if (notifySocketHasRoom(name) != 1)
        return -1;
    return sd_notify(0, state) > 0 ? 1 : -1;
}
