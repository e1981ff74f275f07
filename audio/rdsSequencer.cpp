// The RDS loop: when to compose the next batch of groups and when to feed the
// FPGA, the group sequence of the active data set with its alternatives and
// EON entries, and the copy of the configured items into the data set. All of
// it runs on "RDS Loop Thread"; other threads reach the loop's FIFO, ring and
// data set only through requests (rdsLoopOwnsCall).
#include "audio/rdsSequencer.h"

#include "audio/rdsKeyHooks.h"
#include "Config/keys/synchroKeys.h"
#include "audio/rdsComposers.h"
#include "audio/rdsDataSet.h"
#include "audio/rdsTransfer.h"
#include "audio/uecpReceiver.h"
#include "base/logs.h"
#include "base/ringBuf.h"
#include "base/timeBase.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

namespace {

// Marks an unused place and ends a list: counting a stored sequence stops at the first code above
// 254, so 255 is no group code.
constexpr uint8_t kNoCode = 255;
constexpr int kSequenceMax = 16;
constexpr uint8_t kDefaultLength = 15;
constexpr uint8_t kDefaultSequence[kSequenceMax] = {0, 28, 0, 2, 4, 0, 6, 10, 12, 16, 20, 28, 0, 4, 0, kNoCode};
constexpr uint32_t kStartPeriodUs = 800000;
constexpr uint32_t kMinPeriodUs = 150000;
constexpr uint32_t kMaxPeriodUs = 2000000;
// An RDS block is 26 bits at 1187.5 bit/s, about 21.9 ms, rounded up here. The dispatch period is
// the number of queued blocks times this.
constexpr uint32_t kUsPerBlock = 22000;
// Compared with >, so a transfer is due once 200000 us have passed.
constexpr uint32_t kTransferUs = 199999;
constexpr uint32_t kUecpCongested = 1024;
constexpr int kUecpPasses = 5;
constexpr uint32_t kEonEntries = 6;
constexpr int kDataSets = 7;
constexpr int kCtSeconds = 9;

using Composer = int (*)(uint8_t dataSet, uint16_t* queue, uint16_t* count);

// One group of the sequence table: its announcement, its error label and
// its composer (nullptr: EON, handled by the dispatcher).
struct GroupRow {
    uint8_t code;
    const char* name;
    const char* errorName;
    Composer compose;
};

// A code is twice the group type, plus one for version B: 4 is 2A, 11 is 5B, 28 is 14A. The
// lambdas give composers with and without a data set parameter one signature. Rows with a null
// composer also have a null name, so callers must test compose before they log name; errorName is
// set in every row. Code 8 (4A) has no row because clock time is composed after the sequence.
constexpr GroupRow kGroups[] = {
    {0, " 0A", " 0A", [](uint8_t d, uint16_t* q, uint16_t* n) { return composeGroupsType0A(d, q, n); }},
    {1, " 0B", " 0B", [](uint8_t, uint16_t* q, uint16_t* n) { return composeGroupsType0B(q, n); }},
    {2, " 1A ", " 1A", [](uint8_t d, uint16_t* q, uint16_t* n) { return composeGroupsType1A(d, q, n); }},
    {4, " 2A ", " 2A", [](uint8_t d, uint16_t* q, uint16_t* n) { return composeGroupsType2A(d, q, n); }},
    {6, " 3A ", " 3A", [](uint8_t d, uint16_t* q, uint16_t* n) { return composeGroupsType3A(d, q, n); }},
    {10, " 5A/5B ", " 5AB", [](uint8_t, uint16_t* q, uint16_t* n) { return composeGroupsType5AB(q, n); }},
    {11, " 5A/5B ", " 5AB", [](uint8_t, uint16_t* q, uint16_t* n) { return composeGroupsType5AB(q, n); }},
    {12, " 6A ", " 6A", [](uint8_t, uint16_t* q, uint16_t* n) { return composeGroupsType6A(q, n); }},
    {16, " 8A ", " 8A", [](uint8_t, uint16_t* q, uint16_t* n) { return composeGroupsType8A(q, n); }},
    {20, " 10A ", " 10A", [](uint8_t, uint16_t* q, uint16_t* n) { return composeGroupsType10A(q, n); }},
    {28, nullptr, " 14AB", nullptr},
    {29, nullptr, " 14AB", nullptr},
};

// Gives nullptr for a code with no row, which both sequencers must test before using the result.
const GroupRow* groupRow(uint8_t code)
{
    for (const GroupRow& g : kGroups)
        if (g.code == code)
            return &g;
    return nullptr;
}

struct State {
    // Starts as zeros, not as the default table. loadRdsGroupSequence sees this by the last place,
    // which is 255 only once the table has been written.
    uint8_t defaultSequence[kSequenceMax] = {};
    // The active sequence: codes and length are read by the loop while the
    // setters of other threads reload them.
    std::atomic<const uint8_t*> sequence{nullptr};
    std::atomic<uint8_t> length{0};
    std::atomic<uint8_t> enable{0};
    // Time between two dispatches. The sequencer sets it from the blocks it queued, and RDS_Mng
    // halves it while the FIFO status asks for more.
    std::atomic<uint32_t> periodUs{kStartPeriodUs};
    struct timespec lastDispatch {};
    struct timespec lastTransfer {};
    // Dynamic PS.
    uint32_t psRuns = 0;
    uint8_t psRotation = 0;
    char dynPs[8] = {};
    // Clock time.
    struct timespec ctStamp {};
    // EON.
    uint8_t eonEntry = 0;
    uint8_t eonPrevious = 0;
    // Set by the first RDS_Mng run. Until then any thread counts as the owner, so start-up code
    // can act directly instead of queueing requests.
    std::atomic<bool> loopRan{false};
    // One bit for each kind of request, so the same request made several times between two runs is
    // served once.
    std::atomic<uint32_t> requests{0};
};

State& st()
{
    static State s;
    return s;
}

thread_local bool onLoopThread = false;

// Codes of a stored sequence, which the setters may rewrite meanwhile.
uint8_t codeAt(const uint8_t* codes, int i)
{
    // atomic_ref needs a non-const object, hence the cast, though the code is only loaded. Relaxed
    // order is enough because each code stands alone: a reader may meet old and new codes side by
    // side, but never half a code.
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(codes[i])).load(std::memory_order_relaxed);
}

void putCode(uint8_t* codes, int i, uint8_t code)
{
    std::atomic_ref<uint8_t>(codes[i]).store(code, std::memory_order_relaxed);
}

// Writes the default table over the default sequence, which the loop may
// be reading.
void restoreDefaultSequence(State& s)
{
    for (int i = 0; i < kSequenceMax; i++)
        putCode(s.defaultSequence, i, kDefaultSequence[i]);
}

bool isZero(const struct timespec& t)
{
    return t.tv_sec == 0 || t.tv_nsec == 0;
}

void serveRequests()
{
    // Taking and clearing the bits in one step keeps a request that arrives during the serving:
    // its bit stays set for the next run.
    uint32_t r = st().requests.exchange(0);
    if (r & RDS_REQ_FIFO)
        initRdsFifo();
    if (r & RDS_REQ_UECP_RING)
        UECP_InitRxRing();
    if (r & RDS_REQ_MEC_FLAGS)
        applyRdsMecChanges();
    if (r & RDS_REQ_DATA_SET)
        clearRdsDataSet();
}

// Eight characters of two text words, each word kept first byte highest;
// NULs become spaces.
void textOf(uint32_t w0, uint32_t w1, char out[8])
{
    // The result is eight characters without a terminator, so callers copy or print it by length
    // and not as a C string.
    uint32_t w[2] = {swapRdsTextWord(w0), swapRdsTextWord(w1)};
    memcpy(out, w, 8);
    for (int i = 0; i < 8; i++)
        if (out[i] == '\0')
            out[i] = ' ';
}

void put8(int slot, uint32_t v)
{
    RdsDataElement* e = rdsElement(slot);
    e->data[0] = static_cast<uint8_t>(v);
    e->length = 1;
    e->valid = 1;
}

void put16(int slot, uint16_t v)
{
    RdsDataElement* e = rdsElement(slot);
    // Stored low byte first: 0x5201 becomes 0x01, 0x52.
    e->data[0] = static_cast<uint8_t>(v);
    e->data[1] = static_cast<uint8_t>(v >> 8);
    e->length = 2;
    e->valid = 1;
}

void putText(int slot, const char text[8])
{
    RdsDataElement* e = rdsElement(slot);
    memcpy(e->data, text, 8);
    e->length = 8;
    e->valid = 1;
}

bool slotValid(int slot)
{
    return isRdsElementValid(rdsElement(slot)) != 0;
}

// The NOT VALID lines of PI, TP and PTY, in the name of the caller `func`.
void logNotValid(const char* func, const char* group)
{
    for (auto [slot, name] : {std::pair{RDS_SLOT_PI, "PI"}, std::pair{RDS_SLOT_TP, "TP"}, std::pair{RDS_SLOT_PTY, "PTY"}})
        if (!slotValid(slot))
            debugPrintf(func, DBG_RDS, DBG_RDS, "  [%s]  <%s>  NOT VALID \n", group, name);
}

// Drains the UECP receive ring: one frame a run, up to five while the ring
// is congested. Its lines carry the name of the sequencer `func` it is a
// step of.
void drainUecp(const char* func)
{
    const RingBuf* ring = getUecpRxRing();
    // Stays set once the ring has been seen congested, so draining goes on below the threshold
    // until the ring is empty or five passes are done. A ring that is not congested at the first
    // pass gets just that one.
    bool congested = false;
    for (int pass = 1;; pass++) {
        int head = static_cast<int>(RingBuf_Head(ring)), tail = static_cast<int>(RingBuf_Tail(ring));
        if (RingBuf_HasMoreThan(ring, kUecpCongested)) {
            debugPrintf(func, DBG_RDS, DBG_RDS, "UECP FIFO almost full head@%d - tail@%d\n", head, tail);
            congested = true;
        } else {
            debugPrintf(func, DBG_RDS, DBG_RDS, "UECP FIFO not full head@%d - tail@%d\n", head, tail);
        }
        UECP_AnalyzeCmdMsg(static_cast<int>(RingBuf_Used(ring)));
        if (!congested || pass >= kUecpPasses || RingBuf_Used(ring) == 0)
            break;
    }
}

} // namespace

bool rdsLoopOwnsData()
{
    // The flag is per thread, so once the loop has run only its own thread gets true.
    return onLoopThread || !st().loopRan.load();
}

void rdsSequencerResetForTest()
{
    // The state holds atomics: rebuilt in place from its initialisers.
    State& s = st();
    // Needs every other thread to be out of the state: the object is destroyed and rebuilt at the
    // same address, so references from st() stay usable afterwards.
    s.~State();
    new (&s) State();
    // The calling thread may have run the loop in an earlier test.
    onLoopThread = false;
}

// True tells the caller to do the work itself now. False means the request is queued for the start
// of the next RDS_Mng run, and the caller must leave the loop's data alone.
bool rdsLoopOwnsCall(uint32_t request)
{
    if (rdsLoopOwnsData())
        return true;
    st().requests.fetch_or(request);
    return false;
}

const uint8_t* getRdsActiveSequence()
{
    // The pointer is null until a sequence is installed or loaded. The table returned then comes
    // with an active length of 0, so the sequencer takes no code from it.
    const uint8_t* p = st().sequence.load();
    return p ? p : kDefaultSequence;
}

uint8_t getRdsActiveSequenceLength()
{
    return st().length.load();
}

uint32_t getRdsGroupPeriodUs()
{
    return st().periodUs.load();
}

void setRdsGroupPeriodUs(uint32_t us)
{
    st().periodUs.store(us);
}

void RDS_Mng()
{
    State& s = st();
    // Ownership is claimed before the requests are served, so work that asks rdsLoopOwnsCall
    // during this run is done at once and not queued again.
    onLoopThread = true;
    s.loopRan.store(true);
    serveRequests();

    struct timespec now = getMonoTimeNow();
    // On the first run both stamps become now, so nothing is due yet: the first transfer follows
    // after 200 ms and the first dispatch after the 800 ms start period.
    if (isZero(s.lastDispatch))
        s.lastDispatch = now;
    if (isZero(s.lastTransfer))
        s.lastTransfer = now;

    uint32_t elapsed = getElapsedUs(&s.lastDispatch, &now);
    long secs = static_cast<long>(now.tv_sec - s.lastDispatch.tv_sec);
    // The whole-second test catches large gaps and a clock that stepped back, where 32 bits of
    // microseconds cannot be relied on: they wrap after about 71 minutes. A difference of three
    // seconds or more either way dispatches at once.
    if (secs > 2 || secs < -2 || elapsed >= s.periodUs.load()) {
        if (isRdsEncoderOn()) {
            DEBUG_PRINT(DBG_RDS, "DispatcherRDS: elapsed %u msec on nominal %lu\n", elapsed / 1000,
                        static_cast<unsigned long>(s.periodUs.load()));
            RdsGroupsSequencer();
        }
        // Also moved on while the encoder is off, so switching it on waits for the rest of a
        // period. The time was read before composing, so the time spent composing counts towards
        // the next period.
        s.lastDispatch = now;
    }

    elapsed = getElapsedUs(&s.lastTransfer, &now);
    if (elapsed > kTransferUs) {
        DEBUG_PRINT(DBG_RDS, "TrasferRDS: elapsed %u msec\n", elapsed / 1000);
        RDS_Comm();
        // A nonzero status after the transfer brings the next dispatch forward. Repeated transfers
        // take the period from 800000 to 400000, 200000 and then 150000 us, the floor; the next
        // successful batch sets it afresh. With an empty sequence there is nothing to hurry for.
        if (getRdsFifoStatusB() != 0 && s.length.load() != 0) {
            uint32_t half = s.periodUs.load() / 2;
            s.periodUs.store(half < kMinPeriodUs ? kMinPeriodUs : half);
        }
        s.lastTransfer = now;
    }
}

int32_t RdsGroupsSequencer()
{
    State& s = st();
    uint32_t dsn = getCurrentRDSDSN();
    uint8_t index = 0;
    if (dsn >= 1 && dsn <= static_cast<uint32_t>(kDataSets)) {
        // Data set numbers count from 1 and the accessors from 0. With a number outside 1..7 the
        // index stays 0, so the run goes on with the first data set after the error line.
        index = static_cast<uint8_t>(dsn - 1);
    } else {
        printf("ERROR in RdsGroupsSequencer(): Active RDS DataSet NOT valid ");
        fflush(stdout);
    }
    DEBUG_PRINT(DBG_RDS, "ActiveDataSet is %d [index_dsn %d]\n", static_cast<int>(dsn), index);

    uint16_t queue[RDS_QUEUE_BLOCKS] = {};
    uint16_t blocks = 0;
    // UECP frames are handled before the configured items are copied, so an item set to come from
    // the configuration has the last word in this run.
    if (getUECPInterface() == 1)
        drainUecp(__func__);
    RdsInternalEncoderData(index);

    bool marked = false;
    // Without a valid PI no group is composed, clock time included, and the run ends with 0.
    if (slotValid(RDS_SLOT_PI)) {
        const uint8_t* seq = getRdsActiveSequence();
        int length = s.length.load();
        DEBUG_PRINT(DBG_RDS, "RdsGrp --> Compose for %d groups\n", length);
        for (int i = 0; i < length && i < kSequenceMax; i++) {
            DEBUG_PRINT(DBG_RDS, "RdsGrp --> Compose groups for %d gri\n", i);
            // Read once into a local, since a setter may rewrite the code between its uses below.
            uint8_t code = codeAt(seq, i);
            if (code == 8)
                continue; // clock time follows the sequence
            const GroupRow* g = groupRow(code);
            if (!g) {
                DEBUG_PRINT(DBG_RDS, "Group unknown 0x%X\n", code);
                continue;
            }
            if (!g->compose) {
                DEBUG_PRINT(DBG_RDS, "Trasmit EON stations\n");
                // EON takes no alternatives: a -6 from here is only logged, unlike a -6 from a
                // composer.
                int r = EonGroupsDispatcher(index, queue, &blocks);
                if (r < 0)
                    DEBUG_PRINT(DBG_RDS, "Compose group %s -- error %d\n", g->errorName, r);
                else
                    marked = true;
                continue;
            }
            DEBUG_PRINT(DBG_RDS, "Compose group %s\n", g->name);
            int r = g->compose(index, queue, &blocks);
            if (r < 0)
                DEBUG_PRINT(DBG_RDS, "Compose group %s -- error %d\n", g->errorName, r);
            if (r == 0)
                marked = true;
            else if ((r == -6 || r == -7) && RdsAlternateGroupsSequencer(code, index, queue, &blocks) == 0)
                marked = true;
        }
        if (slotValid(RDS_SLOT_CT)) {
            DEBUG_PRINT(DBG_RDS, "Compose groups  4A \n");
            int r = composeGroupsType4A(queue, &blocks);
            if (r < 0)
                DEBUG_PRINT(DBG_RDS, "Compose group  4A -- error %d\n", r);
        }
    } else {
        logNotValid(__func__, "**");
    }

    // When no place of the sequence succeeded, nothing is written to the FIFO and the period stays
    // as it was.
    if (!marked)
        return 0;
    if (blocks > RDS_QUEUE_BLOCKS) {
        DEBUG_PRINT(DBG_RDS, "Warning! nblocks [%d] reached max permitted!\n", blocks);
        return 0;
    }
    // The batch is timed by its air time: 15 groups of four blocks are 60 blocks, so 1320000 us.
    // From 91 blocks (2002000 us) on, the cap of 2000000 applies.
    uint32_t period = static_cast<uint32_t>(blocks) * kUsPerBlock;
    s.periodUs.store(period > kMaxPeriodUs ? kMaxPeriodUs : period);
    DEBUG_PRINT(DBG_RDS, "Calculate TimeCycle %lu ms [n_blocks %d]\n",
                static_cast<unsigned long>(s.periodUs.load() / 1000), blocks);
    return writeRdsFifo(queue, blocks);
}

// Tries the alternatives in order until one gives 0. For code 0 with the list {4, 12}, a 2A
// composer that fails passes the turn to 6A. An alternative's own list is not consulted, so lists
// that name each other cannot loop. An empty list or a 255 gives 0, which the caller takes as
// success; -1 means bad arguments or a list used up.
int RdsAlternateGroupsSequencer(uint8_t code, uint8_t dataSet, uint16_t* queue, uint16_t* count)
{
    if (code >= 32 || dataSet >= kDataSets)
        return -1;
    const uint8_t* list = getRdsAlternateList(dataSet, code);
    uint32_t length = getRdsAlternateListLength(dataSet, code);
    if (length == 0 || !list)
        return 0;
    int result = 0;
    for (uint32_t i = 0;; i++) {
        // A list holds at most eight codes, so the second test keeps the read inside it whatever
        // length is reported.
        if (i >= length || i >= 8)
            return -1;
        uint8_t alt = codeAt(list, static_cast<int>(i));
        if (alt == kNoCode)
            return 0;
        const GroupRow* g = groupRow(alt);
        if (g && !g->compose) {
            DEBUG_PRINT(DBG_RDS, "Trasmit EON stations\n");
            result = EonGroupsDispatcher(dataSet, queue, count);
            if (result < 0)
                DEBUG_PRINT(DBG_RDS, "Compose alternative group %s -- error %d\n", g->errorName, result);
        } else if (g) {
            DEBUG_PRINT(DBG_RDS, "Compose alternative group %s\n", g->name);
            result = g->compose(dataSet, queue, count);
            if (result < 0)
                DEBUG_PRINT(DBG_RDS, "Compose alternative group %s -- error %d\n", g->errorName, result);
        }
        if (result == 0)
            return 0;
    }
}

// Works on one entry per call and keeps its place between calls. The default sequence holds code
// 28 twice, so it advances at most two entries a run. An entry without text is passed over with
// -6. Errors other than -6 from the composer come back as -10 and leave the entry in place, to be
// tried again.
int EonGroupsDispatcher(uint8_t dataSet, uint16_t* queue, uint16_t* count)
{
    State& s = st();
    if (!slotValid(RDS_SLOT_PI)) {
        logNotValid(__func__, "14A-B");
        return -5;
    }
    if (getEON() != 1)
        return -6;
    DEBUG_PRINT(DBG_RDS, "Found %d EON stations\n", static_cast<int>(getDataSetEON(dataSet)));
    uint8_t entry = s.eonEntry;
    // Set on the first call after the entry changed, and 0 while the same entry is continued.
    uint8_t restart = entry != s.eonPrevious ? 1 : 0;
    s.eonPrevious = entry;
    int result = 0;
    if (entry >= kEonEntries) {
        s.eonEntry = 0;
    } else if (getDataSetEONText(dataSet, entry) != 0) {
        result = composeGroupsType14AB(dataSet, entry, restart, queue, count);
        // The composer gives 1 when it is done with the entry: the next call moves on and this one
        // counts as success. A 0 keeps the entry for another call.
        if (result == 1) {
            s.eonEntry = static_cast<uint8_t>(entry + 1);
            result = 0;
        }
    } else {
        s.eonEntry = static_cast<uint8_t>(entry + 1);
        result = -6;
    }
    // Wraps after the last entry: 5 becomes 6 above and 0 here.
    if (s.eonEntry >= kEonEntries)
        s.eonEntry = 0;
    return result == 0 || result == -6 ? result : -10;
}

// Copies an item only while its getCustom flag is 1; otherwise its slot is left as it stands. PIN
// alone has no such condition. Must run on the loop thread, which owns the slots.
void RdsInternalEncoderData(uint8_t d)
{
    State& s = st();
    if (getCustomPI() == 1)
        put16(RDS_SLOT_PI, getPI(d));
    put16(RDS_SLOT_PIN, getPIN(d)); // always from the configuration
    if (getCustomPTY() == 1)
        put8(RDS_SLOT_PTY, getPTY(d));
    if (getCustomTP() == 1)
        put8(RDS_SLOT_TP, getTP(d));
    // TA has a second source flag: either one lets the value of getTA through.
    if (getCustomTA() == 1 || getTaFromTlc() == 1)
        put8(RDS_SLOT_TA, getTA(d));
    if (getCustomMS() == 1)
        put8(RDS_SLOT_MS, getMS(d));
    if (getCustomDI() == 1)
        put8(RDS_SLOT_DI, getDI(d));
    if (getCustomAF() == 1) {
        put8(RDS_SLOT_AF, getAFN(d));
        DEBUG_PRINT(DBG_RDS, "AlternFreqNumber: %u\n", static_cast<unsigned>(getAFN(d)));
    }
    if (getCustomCT() == 1) {
        struct timespec now = getMonoTimeNow();
        if (s.ctStamp.tv_sec == 0 && s.ctStamp.tv_nsec == 0)
            s.ctStamp = now;
        // Whole seconds are compared, so the mark comes at a difference of 10. Clearing the stamp
        // lets the next run start the new wait, which makes the interval ten seconds plus the gap
        // between runs.
        if (now.tv_sec - s.ctStamp.tv_sec > kCtSeconds) {
            rdsElement(RDS_SLOT_CT)->valid = 1;
            s.ctStamp = {};
        }
    }
    char text[8];
    if (getCustomPTYN() == 1) {
        textOf(getPTYName(d, 0), getPTYName(d, 1), text);
        putText(RDS_SLOT_PTYN, text);
        DEBUG_PRINT(DBG_RDS, "set PTYN on tx PTYN=%c%c%c%c%c%c%c%c\n", text[0], text[1], text[2], text[3], text[4],
                    text[5], text[6], text[7]);
    }
    if (getCustomRT() == 1)
        setRdsMecChanged(RDS_MEC_RT, 1);
    if (getCustomECC() == 1) {
        RdsDataElement* e = rdsElement(RDS_SLOT_ECC);
        e->data[0] = getECC(d);
        e->length = 1;
        setRdsMecChanged(RDS_MEC_ECC, 1);
    }
    if (getCustomLanguage() == 1) {
        RdsDataElement* e = rdsElement(RDS_SLOT_LANGUAGE);
        e->data[0] = getLanguageCode(d);
        e->length = 1;
        e->consumed = 0;
        e->valid = 1;
    }
    // Leaves the function, so PS has to stay the last item: a copy added below would be skipped
    // whenever PS is not taken from the configuration.
    if (getCustomPS() != 1)
        return;
    uint32_t type = getPST(d);
    if (type == 0) {
        textOf(getStaticPS0(d, 0), getStaticPS0(d, 1), text);
        putText(RDS_SLOT_PS, text);
        DEBUG_PRINT(DBG_RDS, "set StaticPS on tx PS=%c%c%c%c%c%c%c%c\n", text[0], text[1], text[2], text[3], text[4],
                    text[5], text[6], text[7]);
    } else if (type == 1) {
        s.psRuns++;
        // The text changes every 2 * freq + 1 runs: every run for 0, every seventh for 3. Until
        // the first change the stored text is all NUL, so with 3 the first six runs send eight
        // spaces.
        if (s.psRuns >= 2u * getDynPSFreq(d) + 1u) {
            static uint32_t (*const kDyn[5])(uint32_t, uint32_t) = {getDynPS1, getDynPS2, getDynPS3, getDynPS4,
                                                                    getDynPS5};
            auto get = kDyn[s.psRotation % 5];
            uint32_t w[2] = {swapRdsTextWord(get(d, 0)), swapRdsTextWord(get(d, 1))};
            memcpy(s.dynPs, w, 8);
            // Moved on after the fetch, so the five texts go out in the order 1 to 5 and then 1
            // again.
            s.psRotation = static_cast<uint8_t>((s.psRotation + 1) % 5);
            s.psRuns = 0;
        }
        for (int i = 0; i < 8; i++)
            text[i] = s.dynPs[i] == '\0' ? ' ' : s.dynPs[i];
        // Written on every run, also between two changes, so the slot holds the current text
        // whenever groups are composed.
        putText(RDS_SLOT_PS, text);
        DEBUG_PRINT(DBG_RDS, "set DynPS on tx PS=%c%c%c%c%c%c%c%c\n", text[0], text[1], text[2], text[3], text[4],
                    text[5], text[6], text[7]);
    }
}

void installDefaultRdsGroupSequence()
{
    State& s = st();
    restoreDefaultSequence(s);
    // Published after the codes are written and before the length, so a reader that meets the new
    // length finds a filled table behind it.
    s.sequence.store(s.defaultSequence);
    s.length.store(kDefaultLength);
}

void loadRdsGroupSequence(int n)
{
    State& s = st();
    // Narrowed to a signed byte, so 255 becomes -1 and, like any negative value, selects the data
    // set on air. A data set number of 0 then gives -1 again and ends in the default sequence, as
    // does any index from 7 up.
    int d = static_cast<int8_t>(n);
    if (d < 0)
        d = static_cast<int>(getCurrentRDSDSN()) - 1;
    const uint8_t* codes = d >= 0 && d < kDataSets ? getRdsSequenceRecord(static_cast<uint32_t>(d)) : nullptr;
    uint8_t enable = codes ? getRdsSequenceEnable(static_cast<uint32_t>(d)) : 0;
    if (codes && enable != 0) {
        uint8_t length = 0;
        while (length < kSequenceMax && codeAt(codes, length) <= 254)
            length++;
        // Points at the data set's own record and not at a copy, so codes changed later reach the
        // loop at once, while the length changes only with the next load.
        s.sequence.store(codes);
        s.length.store(length);
        s.enable.store(enable);
        // An enabled but empty sequence arrives here with length 0 and is replaced by the default
        // one.
        normaliseRdsGroupSequence();
    } else {
        // The table is rewritten only when its last place is not 255, as in a fresh state where it
        // is 0.
        if (codeAt(s.defaultSequence, kSequenceMax - 1) != kNoCode)
            restoreDefaultSequence(s);
        s.enable.store(0);
        s.sequence.store(s.defaultSequence);
        s.length.store(kDefaultLength);
    }
    logRdsGroupSequence();
}

// Repeats short sequences so that a batch holds at least three places. Returns the resulting
// length, or -1 when the length is above 16.
int normaliseRdsGroupSequence()
{
    State& s = st();
    uint8_t length = s.length.load();
    if (length > kSequenceMax)
        return -1;
    const uint8_t* seq = s.sequence.load();
    // The copies go into the stored sequence itself (the data set's record
    // in the system image), without marking a configuration change.
    uint8_t* codes = const_cast<uint8_t*>(seq);
    if (length == 0 || !codes) {
        installDefaultRdsGroupSequence();
        return kDefaultLength;
    }
    // One code is sent three times: {28, 255, 255, 255} becomes {28, 28, 28, 255}. A later load of
    // the same record counts 3.
    if (length == 1) {
        putCode(codes, 1, codeAt(codes, 0));
        putCode(codes, 2, codeAt(codes, 0));
        // Two codes are doubled to keep them alternating: {0, 4} becomes {0, 4, 0, 4}.
        length = 3;
    } else if (length == 2) {
        putCode(codes, 2, codeAt(codes, 0));
        putCode(codes, 3, codeAt(codes, 1));
        length = 4;
    }
    s.length.store(length);
    return length;
}

void logRdsGroupSequence()
{
    // Left early when the debug output is off, which spares the formatting below.
    if (!debugGate(DBG_RDS))
        return;
    const uint8_t* seq = getRdsActiveSequence();
    // Room for 16 codes of up to three characters and a space each, plus the terminator.
    char line[16 * 4 + 1] = {};
    size_t at = 0;
    for (int i = 0; i < st().length.load() && i < kSequenceMax && codeAt(seq, i) != kNoCode; i++) {
        char code[4];
        formatRdsGroupCode(codeAt(seq, i), code);
        at += static_cast<size_t>(snprintf(line + at, sizeof line - at, "%s ", code));
    }
    DEBUG_PRINT(DBG_RDS, "RDS group sequence [%d]: %s\n", static_cast<int>(st().length.load()), line);
}
