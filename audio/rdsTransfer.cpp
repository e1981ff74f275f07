// RDS block transfer: composers append groups to a run's blocks queue, the
// run writes the queue into the software FIFO whole or not at all, and
// RDS_Comm feeds the FPGA one group per exchange until its own FIFO is
// almost full. Everything runs on the RDS loop thread.
#include "audio/rdsTransfer.h"

#include "Config/keys/synchroKeys.h"
#include "audio/rdsSequencer.h"
#include "base/locks.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/ringBuf.h"
#include "hw/fpgaWindows.h"
#include "platform/clock.h"

#include <ctime>
#include <new>

namespace {

constexpr uint32_t kGroupBytes = 8;
// Bits 16 and 17 of word 4 sit just above the 16-bit level code and still inside the third parity
// group (bits 12-17).
constexpr uint32_t kTxOn = 1u << 16;
constexpr uint32_t kFifoEn = 1u << 17;

// Shared by all functions here. The ring points into `storage` of the same object, so a copied
// State would still use the first one's bytes.
struct State {
    uint8_t storage[RDS_FIFO_BYTES];
    RingBuf fifo{storage, 0, 0, RDS_FIFO_BYTES, 0, 0};
    uint32_t frame[6] = {};
    uint8_t status[3] = {};
    bool exchangeWait = true;
};

State& st()
{
    static State s;
    return s;
}

// Even parity: each six-bit group plus its own bit holds an even number of ones. 0x41 has one set
// bit in each of the first two groups, so bits 21 and 22 are set: 0x600041. It only sets bits, so
// the caller clears 21..23 first.
uint32_t withParity(uint32_t w)
{
    for (int g = 0; g < 3; g++)
        w |= static_cast<uint32_t>(__builtin_parity((w >> (6 * g)) & 0x3Fu)) << (21 + g);
    return w;
}

} // namespace

void rdsTransferResetForTest()
{
    // The FIFO points into the state's own storage: rebuilt in place.
    State& s = st();
    s.~State();
    new (&s) State();
}

// With 72 blocks queued one more group fits exactly (76); at 76 the next is refused and `count`
// stays as it was.
int addGroupToBlocksQueue(uint16_t* queue, uint16_t* count, uint16_t block1, uint16_t block2, uint16_t block3,
                          uint16_t block4)
{
    if (block1 == 0 && block2 == 0 && block3 == 0 && block4 == 0)
        return -2;
    // A group goes in whole or not at all, so the queue always holds whole
    // groups for the FIFO.
    if (*count + 4 > RDS_QUEUE_BLOCKS) {
        DEBUG_PRINT(DBG_RDS, "ERROR Too many blocks to add [queue_index %d]!!\n", *count);
        return -1;
    }
    for (uint16_t b : {block1, block2, block3, block4})
        queue[(*count)++] = b;
    return 0;
}

int writeRdsFifo(const uint16_t* queue, uint16_t blocks)
{
    State& s = st();
    uint32_t free = RingBuf_Free(&s.fifo), bytes = 2u * blocks;
    DEBUG_PRINT(DBG_RDS, "rds_free_space=%d - blocks to write %d [%d bytes]\n", static_cast<int>(free), blocks,
                static_cast<int>(bytes));
    DEBUG_PRINT(DBG_RDS, "rds fifo write_count@%d - read_count@%d\n", static_cast<int>(s.fifo.writeCount),
                static_cast<int>(s.fifo.readCount));
    DEBUG_PRINT(DBG_RDS, "rds fifo head@%d - tail@%d\n", static_cast<int>(RingBuf_Head(&s.fifo)),
                static_cast<int>(RingBuf_Tail(&s.fifo)));
    // A full run of 76 blocks needs 153 free bytes. Refusing the whole run keeps groups aligned to
    // 8 bytes for the reader. A free count above the FIFO's size cannot be real and also blocks
    // the write.
    if (blocks == 0 || free < bytes + 1 || free > s.fifo.size) {
        DEBUG_PRINT(DBG_RDS, "Rds FIFO not written! Unsufficient free space!\n");
        return 0;
    }
    uint8_t buf[2 * RDS_QUEUE_BLOCKS * 2];
    uint32_t n = 0;
    for (uint16_t i = 0; i < blocks && n + 2 <= sizeof buf; i++) {
        buf[n++] = static_cast<uint8_t>(queue[i]);
        buf[n++] = static_cast<uint8_t>(queue[i] >> 8);
    }
    uint32_t written = RingBuf_Write(&s.fifo, buf, n);
    if (written == 0)
        DEBUG_PRINT(DBG_RDS, "Rds FIFO full! Ret=%d\n", static_cast<int>(written));
    else if (written < bytes)
        DEBUG_PRINT(DBG_RDS, "Rds FIFO almost full! Ret=%d\n", static_cast<int>(written));
    return static_cast<int>(written);
}

void initRdsFifo()
{
    // Off the loop's thread this only leaves the request; the FIFO still holds its groups until
    // the loop serves it.
    if (!rdsLoopOwnsCall(RDS_REQ_FIFO))
        return;
    State& s = st();
    RingBuf_Init(&s.fifo, s.storage, RDS_FIFO_BYTES);
}

uint32_t getRdsFifoUsed()
{
    return RingBuf_Used(&st().fifo);
}

int RDS_ManageBlocksQueue()
{
    // The flag comes from the previous exchange. While it is 0 the FIFO is left alone, and the
    // frame goes out with FIFO_EN clear, which still brings back a fresh status.
    if (getRdsFifoFree() == 0)
        return 0;
    uint8_t g[kGroupBytes];
    uint32_t n = RingBuf_Read(&st().fifo, g, kGroupBytes);
    if (n < kGroupBytes) {
        DEBUG_PRINT(DBG_RDS, "Too few blocks !! [%d bytes read]\n", static_cast<int>(n));
        return 1;
    }
    uint16_t b[4];
    // Mirrors the low-byte-first order of writeRdsFifo: bytes 0x34, 0x12 give 0x1234.
    for (int i = 0; i < 4; i++)
        b[i] = static_cast<uint16_t>(g[2 * i] | g[2 * i + 1] << 8);
    // Block 2 carries the group type in its top four bits and the version in bit 11: 0x2800 is
    // logged as 2B.
    DEBUG_PRINT(DBG_RDS, "GROUP %d%c: b1=0x%.4X | b2=0x%.4X | b3=0x%.4X | b4=0x%.4X\n", b[1] >> 12,
                (b[1] & 0x0800) ? 'B' : 'A', b[0], b[1], b[2], b[3]);
    setRdsGroupBlocks(b);
    return 0;
}

void buildRdsFpgaWords(uint8_t muted)
{
    uint32_t* w = st().frame;
    for (uint32_t i = 0; i < 4; i++)
        w[i] = getRdsGroupBlock(i);
    // Level code 2048, not muted and with room in the FPGA's FIFO, gives 0x30800; the transfer's
    // parity makes it 0x430800.
    w[4] = getRdsInternalLevelCode() | (muted ? 0 : kTxOn) | (getRdsFifoFree() ? kFifoEn : 0);
    w[5] = 1;
}

const uint32_t* getRdsFpgaWords()
{
    return st().frame;
}

void transferRdsFpgaWords(uint32_t frame[6], uint8_t status[3])
{
    // Parity is added in place, so after RDS_Comm getRdsFpgaWords shows the words with it. Old
    // parity bits are cleared first, which lets a frame be sent twice.
    for (int i = 0; i < 6; i++)
        frame[i] = withParity(frame[i] & ~(7u << 21));
    uint32_t word = 0;
    // The lock spans write, wait and read, so no other holder of SemAxiFpga comes between a frame
    // and its status.
    if (SemLock(SemAxiFpga, "SemAxiFpga") == 0) {
        fpgaWriteWords(frame, 6, FpgaWidth::Word32, FpgaRegion::ControlFrame, 0);
        if (st().exchangeWait)
            clockSleepUs(5);
        // A failed read also counts as status 0.
        if (fpgaReadWords(&word, 1, FpgaWidth::Word32, FpgaRegion::StatusPort, 0) != 0)
            word = 0;
        SemUnlock(SemAxiFpga, "SemAxiFpga");
    }
    status[0] = static_cast<uint8_t>(word >> 16);
    status[1] = static_cast<uint8_t>(word >> 8);
    status[2] = static_cast<uint8_t>(word);
}

// Reads the stored status, so it must follow a transfer that filled that array, as in RDS_Comm.
void updateRdsFifoStatus()
{
    const uint8_t* s = st().status;
    setRdsFifoAlmostFullFpga(s[2] & 1u);
    setRdsFifoStatusB((s[0] >> 1) & 1u);
    setRdsFifoStatusC((s[0] >> 2) & 1u);
    setRdsFifoFree(getRdsFifoAlmostFullFpga() != 1);
}

int RDS_Comm()
{
    // Read once, so all passes of one call carry the same mute state.
    uint8_t muted = rfMuteState.load();
    if (!isRdsEncoderOn())
        return 0;
    State& s = st();
    for (int pass = 0; pass < RDS_COMM_PASSES; pass++) {
        struct timespec now = {};
        clockGetTime(CLOCK_MONOTONIC, &now);
        // Must precede the build, which packs the current group. The result is not needed: on 1
        // the previous group is sent again.
        RDS_ManageBlocksQueue();
        DEBUG_PRINT(DBG_RDS, "TransferCount: %d -> Time %li.%li ms - FIFO_EN %d, FIFO_A_EMPTY %d, FIFO_INTGR %d\n", pass,
                    static_cast<long>(now.tv_sec), now.tv_nsec / 1000000L, static_cast<int>(getRdsFifoFree()),
                    static_cast<int>(getRdsFifoStatusB()), static_cast<int>(getRdsFifoStatusC()));
        buildRdsFpgaWords(muted);
        transferRdsFpgaWords(s.frame, s.status);
        updateRdsFifoStatus();
        if (s.exchangeWait)
            clockSleepUs(1);
        if (getRdsFifoAlmostFullFpga() == 1)
            break;
    }
    return static_cast<int>(getRdsFifoAlmostFullFpga());
}

// Also drops the 1 us pause after each pass of RDS_Comm.
void setRdsExchangeWait(bool wait)
{
    st().exchangeWait = wait;
}
