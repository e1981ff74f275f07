// Notifications to the service manager, sent without waiting.
#include "core/serviceNotify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int notifyServiceManager(const char* state)
{
    const char* name = getenv("NOTIFY_SOCKET");
    if (!name || !*name)
        return 0;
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
    size_t size = strlen(state);
    ssize_t sent = sendto(fd, state, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&addr),
                          addrLen);
    close(fd);
    return sent == static_cast<ssize_t>(size) ? 1 : -1;
}
