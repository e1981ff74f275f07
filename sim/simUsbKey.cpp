// The simulated USB key of the sandbox.
#include "sim/simUsbKey.h"

#include "platform/paths.h"
#include "sim/board.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

int simUsbInsert(const char* hostDir)
{
    std::error_code ec;
    if (!fs::is_directory(hostDir, ec)) {
        fprintf(stderr, "simctl: usb: %s is not a folder\n", hostDir);
        return -1;
    }
    // A key inserted again takes the new tree: the old one goes first.
    std::string store = sysPath(kSimUsbKeyStore);
    fs::remove_all(store, ec);
    if (simMakeDirs(store.c_str()) != 0 || simMakeDirs(sysPath("/mnt/usbkey").c_str()) != 0 ||
        simMakeDirs(sysPath("/dev").c_str()) != 0) {
        fprintf(stderr, "simctl: usb: cannot make the key's folders\n");
        return -1;
    }
    fs::copy(hostDir, store, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        fprintf(stderr, "simctl: usb: cannot copy %s: %s\n", hostDir, ec.message().c_str());
        fs::remove_all(store, ec);
        return -1;
    }
    // The folder the key's files go back to when it is removed.
    std::string folder = fs::absolute(hostDir, ec).lexically_normal().string();
    if (ec || simWriteFile(sysPath(kSimUsbKeyFolder), folder + "\n") != 0) {
        fprintf(stderr, "simctl: usb: cannot note the key's folder %s\n", hostDir);
        fs::remove_all(store, ec);
        return -1;
    }
    std::ofstream(sysPath("/dev/usbkey"));
    return fs::exists(sysPath("/dev/usbkey"), ec) ? 0 : -1;
}

int simUsbRemove()
{
    std::error_code ec;
    fs::remove(sysPath("/dev/usbkey"), ec);
    std::string store = sysPath(kSimUsbKeyStore), noted = sysPath(kSimUsbKeyFolder);
    if (!fs::is_directory(store, ec)) {
        fs::remove(noted, ec);
        return 0;
    }
    // What was saved on the key goes back to its folder (files there that
    // the key no longer holds stay); the key's own copy goes only once that
    // is done, so a failed write-back loses nothing.
    std::string folder;
    std::ifstream in(noted);
    std::getline(in, folder);
    if (folder.empty() || folder[0] != '/') {
        fprintf(stderr, "simctl: usb: the key's folder is not known; its files stay in %s\n", store.c_str());
        return -1;
    }
    fs::create_directories(folder, ec);
    if (!ec)
        fs::copy(store, folder,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
                 ec);
    if (ec) {
        fprintf(stderr, "simctl: usb: cannot write the key's files back to %s: %s; they stay in %s\n",
                folder.c_str(), ec.message().c_str(), store.c_str());
        return -1;
    }
    fs::remove_all(store, ec);
    fs::remove(noted, ec);
    return 0;
}
