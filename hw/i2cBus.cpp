// I2C bus layer.
#include "hw/i2cBus.h"

#include "Config/keys/hwCodesKeys.h"
#include "base/utils.h"
#include "base/locks.h"
#include "base/logs.h"
#include "base/timeBase.h"
#include "platform/clock.h"
#include "platform/io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

// Carries register reads and writes to I2C devices through the /dev/i2c-N nodes, with a semaphore
// per bus, optional retries and error supervision. The int versions narrow their arguments and
// call the Sem versions, which pass a lambda through lockedTransfer and i2cTransactionHeld;
// I2C_Connect then supplies the descriptor, kept open and shared by all addresses of a bus. Since
// the slave address is set on that shared descriptor, connecting and transferring must happen
// under one hold of the bus lock. The error counters are fed through i2cCountTransfer, which the
// transfers here do not call, and are published by I2C_FaultMng.
std::atomic<int32_t> I2cErrorCount{0};
// Failures added up across successes; I2C_FaultMng sets it back to 0 when it handles the fault
// flag.
std::atomic<uint32_t> I2cErrorTotal{0};

namespace {

constexpr uint32_t kHistory = 16;
constexpr uint32_t kSupervisionUs = 500000;
// Attempts in all, the first one included.
constexpr int kRetries = 5;

struct I2cBusState {
    // One descriptor per bus number; 0 = not open, negative = the failed open.
    int32_t I2cBusFd[256] = {};
    // Supervision.
    uint8_t started = 0;
    // Start of the current supervision period, valid once `started` is set.
    struct timespec stamp = {};
    uint32_t history[kHistory] = {};
};

I2cBusState& st()
{
    static I2cBusState s;
    return s;
}

int busSem(uint8_t bus)
{
    // Only buses 0 to 2 have a semaphore; for others -1 is handed to the semaphore calls.
    return bus < 3 ? semIds[bus] : -1;
}

// Mode 0 takes and gives the lock around one transfer. Mode 1 followed by mode 2 spans several
// transfers under one hold: the first takes it, the last gives it. Any other value neither takes
// nor gives, for transfers in the middle of such a sequence.
bool takesLock(int lockMode)
{
    return lockMode == 0 || lockMode == 1;
}

// Lock mode 1 keeps the lock after a success; a failure never leaves it held.
bool givesLock(int lockMode, bool ok)
{
    return lockMode == 0 || lockMode == 2 || (lockMode == 1 && !ok);
}

// The frame of the generic transfers: a transaction with the lock taken and
// given as the lock mode says. `transfer` gets the bus descriptor.
template <typename Transfer>
int lockedTransfer(const char* name, uint8_t bus, uint8_t address, int lockMode, Transfer transfer,
                   bool (*ok)(int))
{
    if (takesLock(lockMode)) {
        int r = i2cBusLock(bus, address);
        if (r != 0)
            logErr("Lock %s: %02X\n", name, r);
    }
    int result = i2cTransactionHeld(bus, address, nullptr, transfer);
    // A failed connect is negative and so counts as a failure, which makes mode 1 give the lock
    // back. `ok` is asked only about results of 0 or more.
    if (givesLock(lockMode, result >= 0 && ok(result))) {
        int r = i2cBusUnlock(bus, address);
        if (r != 0)
            logErr("Unlock %s: %02X\n", name, r);
    }
    return result;
}

// Repeats at once, without a pause, until an attempt returns 1 or more, and otherwise returns the
// last result. The byte write succeeds with 2, the byte read with 1 and the double start with its
// message count, so 0 counts as a failure here. Four failures log the managed text, the fifth the
// unmanaged one.
template <typename Attempt>
int retried(Attempt attempt, const char* managed, const char* unmanaged)
{
    int r = -1;
    for (int i = 0; i < kRetries; i++) {
        r = attempt();
        if (r >= 1)
            return r;
        logErr("%s", i < kRetries - 1 ? managed : unmanaged);
    }
    return r;
}

const char* const kWriteManaged = "---I2C Write managed error---\n";
const char* const kWriteUnmanaged = "---I2C Write unmanaged ERROR---\n";
const char* const kReadManaged = "---I2C Read managed error---\n";
const char* const kReadUnmanaged = "---I2C Read unmanaged ERROR---\n";

} // namespace

int I2C_Connect(uint8_t bus, uint8_t address)
{
    char path[32];
    snprintf(path, sizeof path, "%s%d", "/dev/i2c-", bus);
    // A reference into the cache, so the open and the reset below change the stored descriptor.
    int32_t& fd = st().I2cBusFd[bus];
    if (fd == 0) {
        fd = ioOpen(path, O_RDWR);
        if (fd < 0) {
            logErr("%s: Open of I2C_HOST failed! [i2c-%d]\n\n", "I2C_Connect", bus);
            return -1;
        }
    }
    // Set on every call, because the previous user of the descriptor may have addressed another
    // device. After a failed open the stored negative value skips the open above and fails here,
    // which resets it to 0; the call after that opens the node again.
    if (ioIoctl(fd, I2C_SLAVE, reinterpret_cast<void*>(static_cast<uintptr_t>(address))) < 0) {
        logErr("%s: ioctl() I2C_SLAVE failed! [i2c-%d][addr=0x%X]\n\n", "I2C_Connect", bus, address);
        // A negative value from a failed open is not a descriptor to close.
        if (fd > 0)
            ioClose(fd);
        fd = 0;
        return -2;
    }
    return 0;
}

int I2C_Disconnect(uint8_t bus, uint8_t address)
{
    (void)bus;
    (void)address;
    // The descriptor stays open in the cache for the next I2C_Connect.
    return 0;
}

int i2cBusLock(uint8_t bus, uint8_t address)
{
    return sem_sys_wait(busSem(bus), address);
}

int i2cBusTryLock(uint8_t bus, uint8_t address)
{
    return sem_sys_trywait(busSem(bus), address);
}

int i2cBusUnlock(uint8_t bus, uint8_t address)
{
    return sem_sys_post(busSem(bus), address);
}

// The caller must already hold the bus lock. Returns -1 or -2 when connecting fails, without
// calling `transfer`, and otherwise whatever `transfer` returns; a null `device` only drops the
// extra log line.
int i2cTransactionHeld(uint8_t bus, uint8_t address, const char* device, I2cTransferFn transfer, void* ctx)
{
    int r = I2C_Connect(bus, address);
    if (r != 0) {
        if (device)
            logErr("Cannot open %s device", device);
        return r;
    }
    // The descriptor is lent for the call: the cache owns it, so `transfer` must not close it.
    r = transfer(st().I2cBusFd[bus], ctx);
    I2C_Disconnect(bus, address);
    return r;
}

// One hold of the lock covers both connect and transfer, and it is given back when either fails.
// The calling thread must not hold the lock already; i2cTransactionHeld is for that case.
int i2cTransaction(uint8_t bus, uint8_t address, const char* device, I2cTransferFn transfer, void* ctx)
{
    i2cBusLock(bus, address);
    int r = i2cTransactionHeld(bus, address, device, transfer, ctx);
    i2cBusUnlock(bus, address);
    return r;
}

// The count is the current run of failures, the total keeps growing: after fail, fail, success,
// fail the count is 1 and the total has risen by 3.
void i2cCountTransfer(bool ok)
{
    if (ok) {
        I2cErrorCount.store(0);
    } else {
        I2cErrorCount.fetch_add(1);
        I2cErrorTotal.fetch_add(1);
    }
}

int I2C_WriteByteSem(uint8_t* data, uint8_t reg, uint8_t bus, uint8_t address, int lockMode)
{
    // Returns before the lock mode is looked at, so nothing is taken or given.
    if (!data)
        return -1;
    return lockedTransfer(
        "I2C_WriteByteSem", bus, address, lockMode,
        [&](int fd) {
            // Register and value go out in one write, hence one bus transaction; sent separately,
            // the value would start a new transaction and could be taken as a register number.
            uint8_t buf[2] = {reg, *data};
            if (ioWrite(fd, buf, 2) != 2) {
                logErr("I2C: Error on write! - errno: %d\n", errno);
                return -1;
            }
            return 2;
        },
        [](int r) { return r == 2; });
}

int I2C_ReadByteSem(uint8_t* data, uint8_t reg, uint8_t bus, uint8_t address, int lockMode)
{
    if (!data)
        return -1;
    return lockedTransfer(
        "I2C_ReadByteSem", bus, address, lockMode,
        [&](int fd) {
            // Selects the register for the read that follows. These are two separate transactions,
            // so the bus lock has to cover both or another user could select a different register
            // in between.
            if (ioWrite(fd, &reg, 1) != 1) {
                logErr("I2C: Error on write! - errno: %d\n", errno);
                return -1;
            }
            if (ioRead(fd, data, 1) != 1) {
                logErr("I2C: Error on read! - errno: %d\n", errno);
                return -1;
            }
            return 1;
        },
        [](int r) { return r == 1; });
}

// Sends the register address and the data as two messages of one I2C_RDWR call, joined by a
// repeated start instead of a stop. `data` must hold dataLen bytes; it is filled when `write` is 0
// and sent otherwise.
int I2C_DoubleStartReadWriteSem(uint8_t* data, uint16_t regAddr, uint8_t regAddrLen, uint16_t dataLen, uint8_t write,
                                uint8_t bus, uint8_t address, int lockMode)
{
    return lockedTransfer(
        "I2C_DoubleStartReadWriteSem", bus, address, lockMode,
        [&](int fd) {
            uint8_t addrBuf[2];
            struct i2c_msg msgs[2] = {};
            msgs[0].addr = address;
            // Two-byte addresses go high byte first: 0x1234 is sent as 0x12, 0x34. Any other
            // length sends the low byte alone.
            if (regAddrLen == 2) {
                addrBuf[0] = static_cast<uint8_t>(regAddr >> 8);
                addrBuf[1] = static_cast<uint8_t>(regAddr);
                msgs[0].len = 2;
            } else {
                addrBuf[0] = static_cast<uint8_t>(regAddr);
                msgs[0].len = 1;
            }
            msgs[0].buf = addrBuf;
            msgs[1].addr = address;
            msgs[1].flags = write ? 0 : I2C_M_RD;
            msgs[1].len = dataLen;
            msgs[1].buf = data;
            struct i2c_rdwr_ioctl_data rdwr = {msgs, 2};
            // Returns the number of messages carried out, 2 when both went through.
            int r = ioIoctl(fd, I2C_RDWR, &rdwr);
            if (r < 0) {
                logErr("I2C: FAILED to read/write I2C message - errno: %d\n", errno);
                I2C_PrintDemodMsg(&rdwr);
            }
            return r;
        },
        [](int r) { return r >= 0; });
}

// With lock mode 1 a failed attempt gives the lock back and the next one takes it again, so other
// users may get the bus in between; after a success the caller holds it.
int I2C_WriteByteRetrySem(uint8_t* data, uint8_t reg, uint8_t bus, uint8_t address, int lockMode)
{
    return retried([&] { return I2C_WriteByteSem(data, reg, bus, address, lockMode); }, kWriteManaged,
                   kWriteUnmanaged);
}

int I2C_ReadByteRetrySem(uint8_t* data, uint8_t reg, uint8_t bus, uint8_t address, int lockMode)
{
    return retried([&] { return I2C_ReadByteSem(data, reg, bus, address, lockMode); }, kReadManaged,
                   kReadUnmanaged);
}

int I2C_DoubleStartReadWriteRetrySem(uint8_t* data, uint16_t regAddr, uint8_t regAddrLen, uint16_t dataLen,
                                     uint8_t write, uint8_t bus, uint8_t address, int lockMode)
{
    return retried(
        [&] {
            return I2C_DoubleStartReadWriteSem(data, regAddr, regAddrLen, dataLen, write, bus, address, lockMode);
        },
        kWriteManaged, kWriteUnmanaged);
}

// Lock mode 0, so the caller must not hold the bus lock. The casts keep the low 8 bits: register
// 0x123 becomes 0x23.
int I2C_WriteByte(uint8_t* data, int reg, int bus, int address)
{
    return I2C_WriteByteSem(data, static_cast<uint8_t>(reg), static_cast<uint8_t>(bus), static_cast<uint8_t>(address),
                            0);
}

int I2C_ReadByte(uint8_t* data, int reg, int bus, int address)
{
    return I2C_ReadByteSem(data, static_cast<uint8_t>(reg), static_cast<uint8_t>(bus), static_cast<uint8_t>(address),
                           0);
}

// regAddr and dataLen keep 16 bits, the other arguments 8.
int I2C_DoubleStartReadWrite(uint8_t* data, int regAddr, int regAddrLen, int dataLen, int write, int bus, int address)
{
    return I2C_DoubleStartReadWriteSem(data, static_cast<uint16_t>(regAddr), static_cast<uint8_t>(regAddrLen),
                                       static_cast<uint16_t>(dataLen), static_cast<uint8_t>(write),
                                       static_cast<uint8_t>(bus), static_cast<uint8_t>(address), 0);
}

int I2C_WriteByteRetry(uint8_t* data, int reg, int bus, int address)
{
    return I2C_WriteByteRetrySem(data, static_cast<uint8_t>(reg), static_cast<uint8_t>(bus),
                                 static_cast<uint8_t>(address), 0);
}

int I2C_ReadByteRetry(uint8_t* data, int reg, int bus, int address)
{
    return I2C_ReadByteRetrySem(data, static_cast<uint8_t>(reg), static_cast<uint8_t>(bus),
                                static_cast<uint8_t>(address), 0);
}

int I2C_DoubleStartReadWriteRetry(uint8_t* data, int regAddr, int regAddrLen, int dataLen, int write, int bus,
                                  int address)
{
    return I2C_DoubleStartReadWriteRetrySem(data, static_cast<uint16_t>(regAddr), static_cast<uint8_t>(regAddrLen),
                                            static_cast<uint16_t>(dataLen), static_cast<uint8_t>(write),
                                            static_cast<uint8_t>(bus), static_cast<uint8_t>(address), 0);
}

// Prints only a write whose first message goes to address 0 with at least two register bytes; for
// anything else it stays silent.
void I2C_PrintDemodMsg(const struct i2c_rdwr_ioctl_data* rdwr)
{
    if (!rdwr || rdwr->nmsgs < 2 || !rdwr->msgs)
        return;
    const struct i2c_msg& first = rdwr->msgs[0];
    const struct i2c_msg& second = rdwr->msgs[1];
    // Only bytes the messages really carry are printed.
    if (first.addr != 0 || (second.flags & I2C_M_RD) || first.len < 2 || second.len < 1 || !first.buf ||
        !second.buf)
        return;
    printf("***Demod Addr=0x%02X%02X Data=0x%02X\n", first.buf[0], first.buf[1], second.buf[0]);
}

void i2cBusResetForTest()
{
    // Open descriptors are closed before the state holding them is overwritten; 0 and negative
    // entries are not open.
    for (int32_t fd : st().I2cBusFd)
        if (fd > 0)
            ioClose(fd);
    st() = I2cBusState{};
    I2cErrorCount.store(0);
    I2cErrorTotal.store(0);
}

// Meant to be called repeatedly: each call feeds the current error run into the history and
// publishes the total, while the trace and the clearing of the fault happen at most once per 500
// ms. The first call only starts the period.
void I2C_FaultMng()
{
    I2cBusState& s = st();
    if (!s.started) {
        clockGetTime(CLOCK_MONOTONIC_RAW, &s.stamp);
        s.started = 1;
    }
    // Read once, so the mean and the trace line use the same value while other threads go on
    // counting.
    int32_t instant = I2cErrorCount.load();
    uint32_t mean = 0;
    computeLinearRegression(static_cast<uint32_t>(instant), kHistory, s.history, &mean, nullptr, 0);
    setI2cErrorCount(I2cErrorTotal.load());
    struct timespec now = getMonoTimeNow();
    // 499999 us still returns, 500000 us goes on.
    if (getElapsedUs(&s.stamp, &now) <= kSupervisionUs - 1)
        return;
    tracePeriodicStep("I2C supervision");
    DEBUG_PRINT(DBG_I2C, "Errors on I2C Bus: instant %d, mean %d\n", instant, static_cast<int>(mean));
    // Without a fault flag the total is left to grow; with one, the counter, its published copy
    // and the flag are cleared together.
    if (getI2cFaultFlag() != 0) {
        I2cErrorTotal.store(0);
        setI2cErrorCount(0);
        setI2cFaultFlag(0);
    }
    // The next period starts from this call, so a late call delays the following ones and none are
    // made up.
    s.stamp = now;
}
