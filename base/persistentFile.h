// Crash-safe replacement of a file, and the files the daemon reads, copies
// and removes for its configuration, none of them through a symbolic link.
//
// A persistent write goes to the file's path plus "_tmp", is synced and
// closed, and the temporary file is renamed over the file, so that after a
// power loss the file is either old or new. Paths are system paths (below
// the sandbox root in the host simulation).
//
// No symbolic link is followed: not at the file, and not at a folder between
// the file and the folder of the system's layout that holds it (/mnt/ubi0,
// /mnt/usbkey, /upload, /usr/local/www, /spare, /tmp: mount points and
// system folders, which the board and the simulation may lead by a link;
// for any other path, the file's own folder). Web imports, USB keys and
// upgrade packages can carry links, and the daemon runs as root: a link is
// never a way out of the folder it was found in. A refused link, and a file
// that is not regular, is logged with one line.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// The largest configuration file read or copied (real ones are about 60 KB).
constexpr size_t kConfigFileMaxBytes = 1024 * 1024;

// Writes `len` bytes to `path` + "_tmp", syncs and closes it, renames it over
// `path` and syncs the directory. A symbolic link at `path` is replaced by
// the file (logged); the file it pointed to is left alone. 0 written; -1 the
// temporary file cannot be created (or a folder on the way is a link); -2
// short write, failed sync or close (`*written` says how much was written);
// -3 the rename failed. On any failure the temporary file is removed and the
// file is left as it was.
int writePersistentFile(const char* path, const void* data, size_t len, size_t* written = nullptr);
// Syncs the directory that holds `path` (makes a rename durable).
int syncParentDir(const char* path);

// Opens `path` with `flags` (and `mode` for O_CREAT), never through a link
// (above), with O_NONBLOCK while opening so that a FIFO cannot block. A file
// that exists must be regular, or a directory when O_DIRECTORY is asked.
// The descriptor (blocking again), or -1 with errno: ELOOP for a link,
// EINVAL for a file of another kind (both logged), as open(2) otherwise.
int openNoFollow(const char* path, int flags, mode_t mode = 0);

// Reads a whole regular file of at most `maxBytes` into `out`. 0 read; -1
// missing, a link or not a regular file (the last two logged); -2 larger
// than `maxBytes` (logged, nothing read); -3 a read error.
int readFileNoFollow(const char* path, std::string& out, size_t maxBytes = kConfigFileMaxBytes);

// Copies a regular file of at most `maxBytes` over `dst` in chunks, through
// the persistent write's temporary file. 0 copied; the read's -1 or -2 for
// the source; -3 the destination could not be written (left as it was).
int copyFileNoFollow(const char* src, const char* dst, size_t maxBytes = kConfigFileMaxBytes);

// Copies the folder `src` into the folder `dst` (made when missing; files
// already there are replaced), every file synced: links and files that are
// neither regular nor folders are left out with one line each. 0 copied,
// -1 `src` is no folder (or a link), -2 something could not be copied.
int copyTreeNoFollow(const char* src, const char* dst);

// Removes the file `path` (a link there is removed itself), never through a
// linked folder on the way (refused with one line). 1 removed; 0 nothing to
// remove (missing, or a folder, which is left); -1 refused or not removed.
int removeFileNoFollow(const char* path);

// A step of a copy or swap: each file put in place by the functions above
// and each folder rename of an exchange calls the hook set here (none at
// start). Tests stop the process in it, as a power loss would.
void setPersistStepHook(void (*hook)());
void persistStep();

// Removes `path` and, when it is a folder, everything below it; a link is
// removed itself, never what it points to. 0 removed or missing, -1 not
// (wholly) removed.
int removeTreeNoFollow(const char* path);
