// Notifications to the service manager (systemd's datagram protocol over the
// socket named by NOTIFY_SOCKET), sent without waiting.
#pragma once

// Sends one notification ("READY=1", "WATCHDOG=1", ...). Returns 1 when it
// was sent, 0 when no service manager listens (no NOTIFY_SOCKET), -1 when it
// could not be sent: a socket full because nobody reads it costs that one
// notification and never holds the caller (a keep-alive missed so is the
// service manager's watchdog to act on).
int notifyServiceManager(const char* state);
