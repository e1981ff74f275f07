// The far end of a serial line for tests: a pseudo-terminal whose master
// the test holds while the daemon, or the code under test, has its slave as
// a port. What the test puts there the port receives; what the port sends
// the test takes.
#pragma once

#include "testing/testSupport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Whether the bytes taken from a line are whole: the frame a test waits for
// has come to its end.
using LineBytesWhole = std::function<bool(const std::vector<uint8_t>&)>;
// The bytes end with the end of a DCM frame (0xFE ... 0xFD, 0xFC escaping
// the next byte): the last byte is the 0xFD that closes a frame.
bool dcmFrameWhole(const std::vector<uint8_t>& bytes);

class PtyPeer {
public:
    PtyPeer() = default;
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // Opens a pseudo-terminal (closing one opened before), its master with
    // `flags` besides O_RDWR and O_NOCTTY; the code under test opens the
    // slave by slavePath(). False on failure.
    bool openMaster(int flags = 0);
    // openMaster(flags), and makes `hostLink` a link to its slave: a port of a sandbox by its host path (root + "/dev/ttyS1"), its
    // folder made, a link already there replaced. False on failure.
    bool linkAs(const std::string& hostLink, int flags);
    // Opens a pseudo-terminal (closing one opened before), both ends not
    // waiting, with the slave open here as the port of the code under test:
    // raw, a read of it returns what is there (VMIN and VTIME 0). False on
    // failure.
    bool openWithSlave();
    // The path of the slave.
    std::string slavePath() const;

    // Writes `bytes` for the port to receive: true when all of them went.
    bool putRx(const std::vector<uint8_t>& bytes);
    // What the port sent: waits up to `waitMs` of real time (scaled by
    // testTimeScale()) for the first bytes, then takes bytes until
    // `whole` says that what was taken is whole (a frame and its end), or,
    // without `whole`, until what was sent stops coming (a pause of 20 ms,
    // scaled: for a drain or a wait that expects nothing). Empty when nothing
    // came. Plain waiting, also from a thread of the test: a wait for the
    // daemon goes through waitReadable(master, ...) (testing/testSupport.h)
    // first.
    std::vector<uint8_t> takeTx(int waitMs = kHangMs, const LineBytesWhole& whole = nullptr);
    // With the slave open here: waits (kHangMs, scaled) until the port holds
    // all that was put, once the line discipline has passed it on.
    void awaitRx() const;

    // Closes both ends (the destructor does too).
    void closeEnds();

    int master = -1;
    int slave = -1;

private:
    // Bytes put since the last awaitRx.
    mutable int putSinceAwait = 0;
};

// PtyPeer::takeTx on any descriptor of a line's far end (a simulated serial
// port's peer, simSerialOpenPeer).
std::vector<uint8_t> takeLineBytes(int fd, int waitMs, const LineBytesWhole& whole = nullptr);
