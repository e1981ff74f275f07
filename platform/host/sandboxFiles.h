// Host simulation only: what writes a file of the sandbox reaches it by a
// walk that never leaves the sandbox root. Each step below the root is
// taken with O_NOFOLLOW from the folder already reached, so a link made
// at any time (before the start or while the daemon runs) that leads out
// of the sandbox is refused at the write, not only at the start-up check.
#pragma once

#include <string>
#include <sys/types.h>

// Opens the system path `absPath` below the sandbox root for writing.
// Links on the way, the last one included (unless O_NOFOLLOW), are followed
// while they stay in the sandbox; one that leads out of it fails with EXDEV. Only a regular
// file with a single name is opened: anything else (a FIFO, a socket, a
// device) fails with EPERM, and a file with a second name (a hard link,
// maybe to a file outside) with EMLINK. O_TRUNC is applied once the file
// is known to be one to write. -1 with errno on failure.
int sandboxOpenForWriting(const char* absPath, int flags, mode_t mode);
// The folder holding the last name of `absPath`, opened O_PATH below the
// root by the same walk (links on the way followed while they stay in the
// sandbox), with that name in *name; the last name itself is followed the
// same way when `followLast`, else never. "." when the path is the root.
// -1 with errno on failure.
int sandboxParentOf(const char* absPath, bool followLast, std::string* name);
// The system path of a host path below the sandbox root (as sysPath made
// it), "" for a path elsewhere: the simulated board names its files by host
// path.
std::string sandboxSystemPath(const std::string& hostPath);
