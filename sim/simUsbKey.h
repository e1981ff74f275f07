// The simulated USB key: inserting it makes the sandbox's /dev/usbkey and
// keeps a copy of a folder's tree as the key's files; the mount stand-in
// shows those files at the mount point for a vfat mount. Removing it writes
// the key's files back to the folder and takes the key away. A power cycle
// of the board (the boot loader) unmounts it: the key stays in, its mount
// point empty again.
#pragma once

// Where the key's files are kept, below the sandbox, and the file naming
// the folder they came from.
constexpr const char* kSimUsbKeyStore = "/var/lib/standin/usbkey";
constexpr const char* kSimUsbKeyFolder = "/var/lib/standin/usbkey.folder";

// 0, or -1 (with a line on standard error) when `hostDir` is not a folder
// or cannot be copied.
int simUsbInsert(const char* hostDir);
// 0 once the key's files are written back to the folder it was inserted
// from (new and changed files; what the key no longer holds stays there);
// removing an absent key does nothing. -1 with a line saying where the
// files stay when they cannot be written back.
int simUsbRemove();
