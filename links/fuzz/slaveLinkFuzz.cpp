// Fuzz target: the slave responder. Each chunk of the input (a length byte,
// then that many bytes) arrives in one read on a socket that stands for
// tx_sr_1_ch, and the responder is ticked as the poll loop does: again while
// a tick takes a frame, since one read may complete several. The line is a
// byte stream: the DCM layer gathers the bytes until a frame is whole, so a
// frame may span chunks and the frame a tick takes is the one the layer
// holds, not the chunk. Each tick is judged by that frame: it must be a run
// of the bytes sent, from a start byte to an end byte, taken in order; one
// the decoder refuses or for another address sends nothing, leaves the
// system image as it was and does not count as a request of the master; one
// for this unit that decodes counts only when its reply goes out, which is
// one whole frame. A tick that sends nothing leaves the image as it was.
#include "Config/StrutturaDati.h"
#include "alarms/ltxLinks.h"
#include "links/dcm.h"
#include "links/fuzz/dcmFuzzLine.h"
#include "links/slaveLink.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// More ticks than frames one chunk can complete: a frame is two bytes at the
// least and a chunk at most 255.
constexpr int kTicksPerChunk = 256;

bool wholeFrame(const uint8_t* bytes, size_t n)
{
    return n >= 2 && bytes[0] == kDcmStart && bytes[n - 1] == kDcmEnd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const DcmFuzzLine& r =
        dcmFuzzLine(SOCK_DGRAM, [](const DcmFuzzLine&) { getSystemImage()->logic.controlSerialAddress = 5; });
    dcmFuzzLineReset(r);
    static SystemImage before;
    // The bytes sent on the line, and how far the frames taken reach.
    std::vector<uint8_t> line;
    size_t taken = 0;
    size_t pos = 0;
    while (pos < size) {
        size_t n = data[pos++];
        if (n > size - pos)
            n = size - pos;
        if (n == 0)
            continue;
        fuzzCheck(write(r.peer, data + pos, n) == static_cast<ssize_t>(n));
        line.insert(line.end(), data + pos, data + pos + n);
        pos += n;
        for (int tick = 0; tick < kTicksPerChunk; tick++) {
            // This unit's address as the tick finds it.
            uint8_t own = LogicaTx_GetOwnLinkAddress();
            memcpy(&before, getSystemImage(), sizeof before);
            int result = vrlSlaveTick(r.channel);
            std::vector<uint8_t> sent = fuzzDrain(r.peer);
            DcmFrameBuf f = *DCM_RecvBuffer();
            bool request = false;
            if (f.len > 0) {
                fuzzCheck(wholeFrame(f.data, f.len));
                auto at = std::search(line.begin() + static_cast<long>(taken), line.end(), f.data, f.data + f.len);
                fuzzCheck(at != line.end());
                taken = static_cast<size_t>(at - line.begin()) + f.len;
                // The frame as the decoder sees it, for this unit or not.
                DcmMsg probe = {};
                f.flag = 0;
                request = f.data[1] == own && own != 0 && DMSG_FromFrameToMsg(&f, &probe, DCM_ADDR_1BYTE, 0) == 0;
            }
            if (result == 0) {
                fuzzCheck(request);
                fuzzCheck(wholeFrame(sent.data(), sent.size()));
            } else {
                fuzzCheck(sent.empty());
                fuzzCheck(memcmp(&before, getSystemImage(), sizeof before) == 0);
            }
            if (f.len == 0)
                break; // no whole frame yet
        }
    }
    return 0;
}
