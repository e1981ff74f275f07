// DCM messages: the setters, the frame encoder, the receive state machine
// and the decoder.
#include "links/dcmMsg.h"

#include <cstring>

namespace {

// The machine waits for a start byte in RX_HUNT and falls back to it on a malformed frame. RX_END
// marks a whole frame whose body and checksum are still held; the next byte is then treated as in
// RX_HUNT.
enum RxState { RX_HUNT, RX_ADDRESS, RX_COMMAND, RX_BODY, RX_END };

// Holds the progress of one frame between calls of DMSG_RecvByte. There is a single copy, so bytes
// of two streams must not be mixed, and decoding a whole frame discards a frame that was half
// received.
struct State {
    // Receive state machine.
    RxState rx = RX_HUNT;
    bool escape = false;
    // Address bytes taken so far; counted in four-byte mode, where the fourth one moves the
    // machine on to the command.
    int addrBytes = 0;
    uint8_t command = 0;
    // Counts unescaped bytes after the command, the checksum included, until the end byte splits
    // them into body and checksum.
    uint16_t stored = 0;
    uint8_t body[kDcmFrameMax] = {};
    uint16_t bodyLen = 0;
    uint8_t checksum = 0;
};

State& st()
{
    static State s;
    return s;
}

// An unescaped delimiter steers the receiver, so one may not appear as an address or command byte,
// and in the body it has to follow an escape.
bool isDelimiter(uint8_t b)
{
    return b == kDcmStart || b == kDcmEscape || b == kDcmEnd;
}

// Values 0x64 to 0x69 are escaped in the body like delimiters, and a command may not use them. An
// address byte may, as neither the encoder nor the receiver tests it for this range.
bool isReserved(uint8_t b)
{
    return b >= 0x64 && b <= 0x69;
}

// Gives the bytes per item. The 0 for an unknown size type doubles as the validity test in
// readList and DMSG_SetReadRequest.
uint32_t itemSize(uint32_t sizeType)
{
    switch (sizeType) {
    case DCM_SIZE_8:
        return 1;
    case DCM_SIZE_16:
        return 2;
    case DCM_SIZE_32:
        return 4;
    default:
        return 0;
    }
}

bool isBlockCommand(uint8_t c)
{
    return c == DCM_CMD_BLOCK_READ || c == DCM_CMD_BLOCK_WRITE || c == DCM_REPLY_BLOCK || c == DCM_REPLY_BLOCK_STATUS;
}

// The two error replies belong here because they carry a list too, though with one-byte values
// whatever the size type of the element.
bool isListCommand(uint8_t c)
{
    return c == DCM_CMD_LIST_READ || c == DCM_CMD_LIST_WRITE || c == DCM_REPLY_ERROR || c == DCM_REPLY_LIST ||
           c == DCM_REPLY_ERROR_STATUS || c == DCM_REPLY_LIST_STATUS;
}

// True for the commands the encoder can lay out, including those whose body is empty. A command
// added here also needs a case in the encoder's switch, or it is sent with no body.
bool hasBody(uint8_t c)
{
    return c == DCM_CMD_EMPTY || c == DCM_CMD_UNSUPPORTED || c == DCM_REPLY_EMPTY || c == DCM_REPLY_ACK ||
           c == DCM_REPLY_DATA || c == DCM_REPLY_ACK_STATUS || isBlockCommand(c) || isListCommand(c);
}

bool carriesDataBlock(uint8_t c)
{
    return c == DCM_REPLY_DATA || c == DCM_REPLY_ERROR_STATUS || c == DCM_REPLY_LIST_STATUS ||
           c == DCM_REPLY_ACK_STATUS || c == DCM_REPLY_BLOCK_STATUS;
}

// The unescaped body of a command, as the encoder sends it.
struct RawBody {
    uint8_t bytes[2 * kDcmFrameMax];
    int len = 0;
    // Stores without looking at the room left, so the encoder checks list counts, block counts and
    // the data length before it fills the body.
    void put(uint8_t b)
    {
        bytes[len++] = b;
    }
};

void putList(const DcmMsg* m, bool values, bool oneByteValues, RawBody* out)
{
    out->put(m->count);
    for (int i = 0; i < m->count; i++) {
        const DcmWriteElem& e = m->list[i];
        out->put(e.table);
        // Packs the element into the upper six bits and the size type into the lower two: element
        // 5 with size type 2 gives 22, which readList splits again into 22 >> 2 = 5 and 22 & 3 =
        // 2.
        out->put(static_cast<uint8_t>(e.element * 4 + e.sizeType));
        if (!values)
            continue;
        // Values go out low byte first: 0x1234 as a 16-bit item is sent as 0x34, 0x12, and as a
        // one-byte value just as 0x34.
        uint32_t n = oneByteValues ? 1 : itemSize(e.sizeType);
        for (uint32_t k = 0; k < n; k++)
            out->put(static_cast<uint8_t>(e.value >> (8 * k)));
    }
}

void putBlock(const DcmMsg* m, bool data, RawBody* out)
{
    out->put(m->count);
    out->put(m->block.table);
    out->put(static_cast<uint8_t>(m->block.firstElem * 4 + m->block.sizeType));
    if (!data)
        return;
    // Three 16-bit items make 6 bytes, copied in the order they are stored; unlike list values
    // they are not rearranged.
    uint32_t n = m->count * itemSize(m->block.sizeType);
    for (uint32_t k = 0; k < n; k++)
        out->put(m->block.data[k]);
}

void putDataBlock(const DcmMsg* m, RawBody* out)
{
    for (int k = 0; k < m->dataLen; k++)
        out->put(m->dataBlock[k]);
}

// Everything a refused frame leaves: an empty message (the address mode
// stays, as the state machine set it).
void clearAll(DcmMsg* m)
{
    DMSG_Clear(m);
    memset(&m->block, 0, sizeof m->block);
    memset(m->list, 0, sizeof m->list);
}

// Reads a list (count, then table, element byte and value bytes per element)
// from the start of the body; `*pos` ends after it. 0, 17 for a layout that
// does not fit, -7 for a size type other than 1 to 3.
int readList(DcmMsg* m, const uint8_t* b, int n, bool values, bool oneByteValues, int* pos)
{
    if (n < 1)
        return 17;
    int count = b[0];
    if (count > kDcmListMax)
        return 17;
    int p = 1;
    for (int i = 0; i < count; i++) {
        if (n - p < 2)
            return 17;
        DcmWriteElem& e = m->list[i];
        e.table = b[p];
        e.element = static_cast<uint8_t>(b[p + 1] >> 2);
        e.sizeType = b[p + 1] & 3u;
        p += 2;
        // Without a known size the start of the next element could not be found, so the whole list
        // is refused.
        if (itemSize(e.sizeType) == 0)
            return -7;
        e.value = 0;
        if (!values)
            continue;
        int vs = oneByteValues ? 1 : static_cast<int>(itemSize(e.sizeType));
        if (n - p < vs)
            return 17;
        for (int k = 0; k < vs; k++)
            e.value |= static_cast<uint32_t>(b[p + k]) << (8 * k);
        p += vs;
    }
    // Set once the whole list has been read. A count of 0 is accepted and gives an empty list,
    // with the position at 1.
    m->accessType = DCM_TYPE_WRITE_LIST;
    m->count = static_cast<uint8_t>(count);
    *pos = p;
    return 0;
}

// Reads a block (count, table, first element byte, then the items when
// `data`); 17 when the body is shorter than that.
int readBlock(DcmMsg* m, const uint8_t* b, int n, bool data, int* pos)
{
    if (n < 3)
        return 17;
    m->accessType = DCM_TYPE_READ_BLOCK;
    m->count = b[0];
    m->block.table = b[1];
    m->block.firstElem = static_cast<uint8_t>(b[2] >> 2);
    m->block.sizeType = b[2] & 3u;
    int p = 3;
    if (data) {
        int items = static_cast<int>(m->count * itemSize(m->block.sizeType));
        if (n - p < items)
            return 17;
        memcpy(m->block.data, b + p, static_cast<size_t>(items));
        p += items;
    }
    *pos = p;
    return 0;
}

// The data block that closes the body: exactly the expected length.
int readDataBlock(DcmMsg* m, const uint8_t* b, int n, int pos)
{
    // The length is the one the caller expected, not one read from the frame. With 4 expected and
    // a list ending at position 7, the body must be 11 bytes long.
    if (m->dataLen > kDcmDataBlockMax || n - pos != m->dataLen)
        return 17;
    memcpy(m->dataBlock, b + pos, m->dataLen);
    return 0;
}

// A status byte that must be 0, kept as a one-item block of bytes.
int readStatus(DcmMsg* m, const uint8_t* b, int n)
{
    if (n < 1 || b[0] != 0)
        return 17;
    m->accessType = DCM_TYPE_READ_BLOCK;
    m->block.sizeType = DCM_SIZE_8;
    m->count = 1;
    m->block.data[0] = b[0];
    return 0;
}

// Body decoder: 0, or the code that the decoder adds to 100.
int decodeBody(DcmMsg* m, const uint8_t* b, int n)
{
    int pos = 0;
    int r;
    switch (m->command) {
    case DCM_CMD_EMPTY:
    case DCM_REPLY_EMPTY:
        if (n != 0)
            return 17;
        m->accessType = DCM_TYPE_READ_BLOCK;
        return 0;
    case DCM_CMD_LIST_READ:
        r = readList(m, b, n, false, false, &pos);
        // Bytes left over after the list refuse the message, as the body must end exactly where
        // its layout does.
        return r ? r : (pos == n ? 0 : 17);
    case DCM_CMD_LIST_WRITE:
    case DCM_REPLY_ERROR:
    case DCM_REPLY_LIST:
        r = readList(m, b, n, true, m->command == DCM_REPLY_ERROR, &pos);
        return r ? r : (pos == n ? 0 : 17);
    case DCM_REPLY_ERROR_STATUS:
    case DCM_REPLY_LIST_STATUS:
        r = readList(m, b, n, true, m->command == DCM_REPLY_ERROR_STATUS, &pos);
        return r ? r : readDataBlock(m, b, n, pos);
    case DCM_CMD_BLOCK_READ:
        r = readBlock(m, b, n, false, &pos);
        return r ? r : (pos == n ? 0 : 17);
    case DCM_CMD_BLOCK_WRITE:
    case DCM_REPLY_BLOCK:
        r = readBlock(m, b, n, true, &pos);
        return r ? r : (pos == n ? 0 : 17);
    case DCM_REPLY_BLOCK_STATUS:
        r = readBlock(m, b, n, true, &pos);
        return r ? r : readDataBlock(m, b, n, pos);
    case DCM_CMD_UNSUPPORTED:
        return 9;
    case DCM_REPLY_ACK:
        return n == 1 ? readStatus(m, b, n) : 17;
    case DCM_REPLY_ACK_STATUS:
        // The status takes byte 0 and the data block starts at 1, so with 4 data bytes expected
        // the body is 5 bytes long.
        r = readStatus(m, b, n);
        return r ? r : readDataBlock(m, b, n, 1);
    case DCM_REPLY_DATA:
        // Here the expected length is an upper limit, and dataLen then becomes the length
        // received: with 8 expected, a body of 5 is accepted and sets it to 5. An expected length
        // of 0 lets just an empty body through.
        if (n > m->dataLen || n > kDcmDataBlockMax)
            return 17;
        memcpy(m->dataBlock, b, static_cast<size_t>(n));
        m->dataLen = static_cast<uint8_t>(n);
        return 0;
    default:
        return 17;
    }
}

void storeBodyByte(uint8_t byte)
{
    State& s = st();
    if (s.stored >= kDcmFrameMax) {
        // Longer than any frame: not a frame of ours.
        s.rx = RX_HUNT;
        return;
    }
    s.body[s.stored++] = byte;
}

// Also called in the middle of a frame: an unescaped start byte drops what was received and begins
// anew. The address must be zeroed because four-byte mode shifts its bytes into it.
void startAddress(DcmMsg* msg)
{
    State& s = st();
    s.rx = RX_ADDRESS;
    s.escape = false;
    s.addrBytes = 0;
    msg->address = 0;
}

} // namespace

// Leaves the address mode, the block and the list elements as they were; with the count and access
// type at 0 the old elements no longer count. Set the access type again before adding elements or
// a block.
int DMSG_Clear(DcmMsg* msg)
{
    msg->state = DCM_STATE_INVALID;
    msg->address = 0;
    msg->command = DCM_CMD_EMPTY;
    memset(msg->dataBlock, 0, sizeof msg->dataBlock);
    msg->dataLen = 0;
    msg->count = 0;
    msg->accessType = 0;
    return 0;
}

int DMSG_SetAddrMode(DcmMsg* msg, uint32_t mode)
{
    msg->addrMode = mode;
    return 0;
}

int DMSG_SetState(DcmMsg* msg, uint32_t state)
{
    msg->state = state;
    return 0;
}

int DMSG_SetAddress(DcmMsg* msg, uint32_t address)
{
    msg->address = address;
    return 0;
}

int DMSG_SetCommand(DcmMsg* msg, uint8_t command)
{
    msg->command = command;
    return 0;
}

int DMSG_SetType(DcmMsg* msg, uint32_t accessType)
{
    msg->accessType = accessType;
    return 0;
}

int DMSG_SetDataLen(DcmMsg* msg, uint8_t len)
{
    if (len > kDcmDataBlockMax)
        return -1;
    msg->dataLen = len;
    return 0;
}

// Copies dataLen bytes, so DMSG_SetDataLen has to come first; with a length of 0 nothing is
// stored.
int DMSG_SetDataBlock(DcmMsg* msg, const uint8_t* data)
{
    memcpy(msg->dataBlock, data, msg->dataLen);
    return 0;
}

int DMSG_GetDataBlock(const DcmMsg* msg, uint8_t* out)
{
    memcpy(out, msg->dataBlock, msg->dataLen);
    return 0;
}

// Appends to the list and needs DCM_TYPE_WRITE_LIST set before. Gives -9 for another access type
// and -11 when the list is full. The element number is not checked until the encoder, which
// refuses 0 and values above 63 with -7.
int DMSG_AddWriteElement(DcmMsg* msg, uint32_t sizeType, uint8_t table, uint8_t element, uint32_t value)
{
    if (msg->accessType != DCM_TYPE_WRITE_LIST)
        return -9;
    if (msg->count >= kDcmListMax)
        return -11;
    DcmWriteElem& e = msg->list[msg->count++];
    e.sizeType = sizeType;
    e.table = table;
    e.element = element;
    e.value = value;
    return 0;
}

// Describes the one block of a message, for writes and block replies as well as reads; `data` may
// be null when no items are to be sent. The access type must already be DCM_TYPE_READ_BLOCK.
int DMSG_SetReadRequest(DcmMsg* msg, uint32_t sizeType, uint8_t table, uint8_t firstElem, uint8_t count,
                        const uint8_t* data)
{
    if (msg->accessType != DCM_TYPE_READ_BLOCK)
        return -9;
    // A count other than 0 means a block is already set, so the message must be cleared before it
    // can take another.
    if (msg->count != 0 || itemSize(sizeType) == 0)
        return -11;
    uint32_t size = count * itemSize(sizeType);
    if (size > kDcmBlockDataMax)
        return -21;
    msg->block.sizeType = sizeType;
    msg->block.table = table;
    msg->block.firstElem = firstElem;
    msg->count = count;
    if (data && size)
        memcpy(msg->block.data, data, size);
    return 0;
}

uint32_t DMSG_GetAddress(const DcmMsg* msg)
{
    return msg->address;
}

uint8_t DMSG_FrameGetCommand(const DcmMsg* msg)
{
    return msg->command;
}

// Checks the message, builds the unescaped body, then escapes it into a local buffer. The frame is
// written at the very end, so a refused message leaves the buffer and its flag untouched.
int DMSG_FromMsgToFrame(DcmMsg* msg, DcmFrameBuf* frame)
{
    if (msg->state != DCM_STATE_READY)
        return -1;
    uint8_t addr = static_cast<uint8_t>(msg->address);
    uint8_t cmd = msg->command;
    if (isDelimiter(addr) || isDelimiter(cmd) || isReserved(cmd) || cmd == DCM_CMD_NEVER)
        return -2;
    // The three upper bytes of a four-byte address travel unescaped too: a
    // delimiter among them would make a frame no receiver can take.
    if (msg->addrMode == DCM_ADDR_4BYTE) {
        for (int shift = 8; shift <= 24; shift += 8) {
            if (isDelimiter(static_cast<uint8_t>(msg->address >> shift)))
                return -2;
        }
    }
    // These range checks follow the access type, not the command. A message with neither type
    // skips them, and the -4 checks further down keep it from being sent as a block or list
    // command.
    if (msg->accessType == DCM_TYPE_READ_BLOCK) {
        if (msg->count > 63)
            return -5;
        // The element number has six bits in its byte: 63 * 4 + 3 = 255 still fits, while 64 * 4 =
        // 256 would wrap to 0.
        if (msg->block.firstElem == 0 || msg->block.firstElem > 63)
            return -7;
    } else if (msg->accessType == DCM_TYPE_WRITE_LIST) {
        if (msg->count > kDcmListMax)
            return -5;
        for (int i = 0; i < msg->count; i++) {
            if (msg->list[i].element == 0 || msg->list[i].element > 63)
                return -7;
        }
    }
    // Flag 1 means the buffer is free and 0 that it holds a frame. The encoder takes it from 1 to
    // 0, and a successful decode gives it back.
    if (frame->flag != 1)
        return -6;
    if (cmd > kDcmCommandMax || !hasBody(cmd))
        return -8;
    if (isBlockCommand(cmd) && msg->accessType != DCM_TYPE_READ_BLOCK)
        return -4;
    if (isListCommand(cmd) && msg->accessType != DCM_TYPE_WRITE_LIST)
        return -4;
    if (carriesDataBlock(cmd) && msg->dataLen > kDcmDataBlockMax)
        return -3;

    RawBody body;
    switch (cmd) {
    case DCM_CMD_LIST_READ:
        putList(msg, false, false, &body);
        break;
    case DCM_CMD_LIST_WRITE:
    case DCM_REPLY_ERROR:
    case DCM_REPLY_LIST:
        putList(msg, true, cmd == DCM_REPLY_ERROR, &body);
        break;
    case DCM_REPLY_ERROR_STATUS:
    case DCM_REPLY_LIST_STATUS:
        putList(msg, true, cmd == DCM_REPLY_ERROR_STATUS, &body);
        putDataBlock(msg, &body);
        break;
    case DCM_CMD_BLOCK_READ:
        putBlock(msg, false, &body);
        break;
    case DCM_CMD_BLOCK_WRITE:
    case DCM_REPLY_BLOCK:
        putBlock(msg, true, &body);
        break;
    case DCM_REPLY_BLOCK_STATUS:
        putBlock(msg, true, &body);
        putDataBlock(msg, &body);
        break;
    case DCM_REPLY_ACK:
        body.put(0);
        break;
    case DCM_REPLY_DATA:
        putDataBlock(msg, &body);
        break;
    case DCM_REPLY_ACK_STATUS:
        body.put(0);
        putDataBlock(msg, &body);
        break;
    default: // DCM_CMD_EMPTY, DCM_CMD_UNSUPPORTED, DCM_REPLY_EMPTY: empty
        break;
    }

    // Header, escaped body, then the end marker, checksum and 0xFD must all
    // fit in the buffer.
    uint8_t out[kDcmFrameMax];
    int len = 0;
    out[len++] = kDcmStart;
    if (msg->addrMode == DCM_ADDR_4BYTE) {
        for (int k = 3; k >= 0; k--)
            out[len++] = static_cast<uint8_t>(msg->address >> (8 * k));
    } else {
        out[len++] = addr;
    }
    out[len++] = cmd;
    for (int i = 0; i < body.len; i++) {
        uint8_t b = body.bytes[i];
        int need = isDelimiter(b) || isReserved(b) ? 2 : 1;
        // Keeps 3 bytes for the closing escape, checksum and end byte, and counts an escaped byte
        // as 2 so that a pair is never cut in half.
        if (len + need + 3 > kDcmFrameMax)
            return -3;
        if (need == 2)
            out[len++] = kDcmEscape;
        out[len++] = b;
    }
    if (len + 3 > kDcmFrameMax)
        return -3;
    // The checksum can have any value, even that of a delimiter, so an escape always goes before
    // it and the receiver takes it literally.
    out[len++] = kDcmEscape;
    // Sums everything from the start byte to the escape just written and keeps the low 8 bits: a
    // sum of 0x1F3 is sent as 0xF3. The decoder must add up the same range, escapes included.
    uint32_t sum = 0;
    for (int i = 0; i < len; i++)
        sum += out[i];
    out[len++] = static_cast<uint8_t>(sum);
    out[len++] = kDcmEnd;
    memcpy(frame->data, out, static_cast<size_t>(len));
    frame->len = static_cast<uint16_t>(len);
    frame->flag = 0;
    return 0;
}

// Takes one byte and gives 1 when a frame has ended, otherwise 0. The address, address mode and
// command go straight into `msg` as they arrive, even if the frame is later dropped. The checksum
// is split off but not compared; that is left to the caller.
int DMSG_RecvByte(DcmMsg* msg, uint8_t byte, uint32_t addrMode)
{
    State& s = st();
    switch (s.rx) {
    case RX_HUNT:
    case RX_END:
        // While hunting, the byte after an escape is skipped, so an escaped start byte inside a
        // passing frame is not mistaken for a new frame.
        s.rx = RX_HUNT;
        if (s.escape)
            s.escape = false;
        else if (byte == kDcmStart)
            startAddress(msg);
        else if (byte == kDcmEscape)
            s.escape = true;
        return 0;
    case RX_ADDRESS:
        if (byte == kDcmStart) {
            startAddress(msg);
        } else if (isDelimiter(byte)) {
            s.rx = RX_HUNT;
        } else {
            msg->addrMode = addrMode;
            if (addrMode == DCM_ADDR_4BYTE) {
                // The highest byte comes first: 00, 00, 01, 02 gives address 0x102.
                msg->address = (msg->address << 8) | byte;
                if (++s.addrBytes == 4)
                    s.rx = RX_COMMAND;
            } else {
                msg->address = byte;
                s.rx = RX_COMMAND;
            }
        }
        return 0;
    case RX_COMMAND:
        if (byte == kDcmStart) {
            startAddress(msg);
        } else if (isDelimiter(byte) || isReserved(byte) || byte == DCM_CMD_NEVER) {
            s.rx = RX_HUNT;
        } else {
            s.command = byte;
            msg->command = byte;
            s.stored = 0;
            s.rx = RX_BODY;
        }
        return 0;
    case RX_BODY:
        // Tested before the markers, so that an escaped end or start byte is stored as data
        // instead of ending or restarting the frame.
        if (s.escape) {
            s.escape = false;
            storeBodyByte(byte);
        } else if (byte == kDcmEnd) {
            if (s.stored == 0) {
                // No checksum before the end: not a frame.
                s.rx = RX_HUNT;
                return 0;
            }
            // The last byte stored is the checksum: with 5 stored, the body is the first 4 and the
            // checksum is body[4].
            s.checksum = s.body[s.stored - 1];
            s.bodyLen = static_cast<uint16_t>(s.stored - 1);
            s.rx = RX_END;
            return 1;
        } else if (byte == kDcmStart) {
            startAddress(msg);
        } else if (byte == kDcmEscape) {
            s.escape = true;
        } else if (isReserved(byte)) {
            s.rx = RX_HUNT;
        } else {
            storeBodyByte(byte);
        }
        return 0;
    }
    return 0;
}

// `start` must be the index of the frame's start byte, since the checksum is added up from there.
// The caller sets dataLen to the expected data length beforehand. Gives -1 for a buffer without a
// frame, 17 for a broken frame, and 100 plus the body decoder's code for a bad body.
int DMSG_FromFrameToMsg(DcmFrameBuf* frame, DcmMsg* msg, uint32_t addrMode, uint16_t start)
{
    if (frame->flag != 0)
        return -1;
    State& s = st();
    // Drops whatever an earlier call left half received; otherwise this frame's first bytes would
    // be read as the rest of that one.
    s.rx = RX_HUNT;
    s.escape = false;

    // Saved because clearAll zeroes it, while decodeBody needs it to check the data block. A
    // refused frame leaves dataLen at 0, so it must be set again before the next try.
    uint8_t expected = msg->dataLen;
    clearAll(msg);
    msg->dataLen = expected;

    int end = -1;
    uint16_t len = frame->len > kDcmFrameMax ? kDcmFrameMax : frame->len;
    for (int i = start; i < len; i++) {
        if (DMSG_RecvByte(msg, frame->data[i], addrMode) == 1) {
            end = i;
            break;
        }
    }
    bool valid = end >= 0;
    if (valid) {
        uint32_t sum = 0;
        // `end` is the end byte and end - 1 the checksum, so the sum stops at end - 2, the escape
        // before the checksum.
        for (int i = start; i < end - 1; i++)
            sum += frame->data[i];
        valid = static_cast<uint8_t>(sum) == s.checksum;
    }
    if (!valid) {
        clearAll(msg);
        frame->flag = 1;
        return 17;
    }

    msg->command = s.command;
    int r = decodeBody(msg, s.body, s.bodyLen);
    if (r != 0) {
        clearAll(msg);
        // A layout that does not fit gives 117, an unknown size type in a list 93 and
        // DCM_CMD_UNSUPPORTED 109, which keeps them apart from the plain 17 of a broken frame.
        return 100 + r;
    }
    // Set last, so a message refused for its checksum or body keeps the DCM_STATE_INVALID that
    // clearAll gave it.
    msg->state = DCM_STATE_READY;
    frame->flag = 1;
    return 0;
}
