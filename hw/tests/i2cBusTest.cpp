// I2C bus layer on the simulated board.
#include "hw/i2cBus.h"

#include "Config/keys/hwCodesKeys.h"
#include "base/dbPool.h"
#include "base/locks.h"
#include "base/timeBase.h"
#include "platform/io.h"
#include "sim/simModels.h"
#include "testing/sandboxTest.h"

#include <fcntl.h>
#include <sys/mman.h>

namespace {

// Exercises the I2C layer on bus 1 of the simulated board: the shared descriptor, the bus lock,
// the transfer helpers and the error supervision. A transaction selects the slave on the kept
// descriptor and hands it to a callback, which reports its outcome to the error counters.
// I2C_FaultMng later publishes the total in the database area, paced by the time base. The lock
// semaphores are created after the sandbox and removed before it. Tests that probe the lock must
// post it back whenever their trywait succeeds.
class I2cBus : public SandboxTest {
protected:
    // The database pool is needed because the supervision tests read the cells that I2C_FaultMng
    // fills.
    I2cBus() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        sem_sys_init();
        i2cBusResetForTest();
    }
    void TearDown() override
    {
        sem_sys_remove();
        SandboxTest::TearDown();
    }

    // Counts opens of the bus device, so a value above 1 shows that the layer dropped its
    // descriptor and opened a new one.
    static uint32_t busOpens() { return simState()->buses[SIM_BUS_I2C1].opens.load(); }

    // A read of one byte at an address as every device driver frames it.
    static int driverRead(uint8_t address, uint8_t* out)
    {
        // The callback has to count the transfer itself. A success clears the run of consecutive
        // errors but leaves the total.
        return i2cTransaction(1, address, nullptr, [&](int fd) {
            bool ok = ioRead(fd, out, 1) == 1;
            i2cCountTransfer(ok);
            return ok ? 0 : -1;
        });
    }

    // The bus descriptor a transaction with a slave gets.
    static int busFd(uint8_t address)
    {
        // Stays 0 if the callback is not run, which the callers rule out by expecting a value
        // above 0. The descriptor belongs to the bus layer and must not be closed here.
        int seen = 0;
        i2cTransaction(1, address, nullptr, [&](int fd) { return seen = fd; });
        return seen;
    }

    // Runs the supervision after advancing the time base.
    static void superviseAfterUs(int64_t us)
    {
        // The time base is refreshed between the clock step and the supervision, which would
        // otherwise still work with the old time.
        clockAdvanceUs(us);
        timeThread();
        I2C_FaultMng();
    }
};

TEST_F(I2cBus, BusDeviceIsOpenedOnceForEveryAddress)
{
    EXPECT_EQ(I2C_Connect(1, 0x20), 0);
    EXPECT_EQ(I2C_Connect(1, 0x21), 0);
    // Disconnecting one address must not close the descriptor the other addresses share, or the
    // open count below would reach 2.
    EXPECT_EQ(I2C_Disconnect(1, 0x21), 0);
    EXPECT_EQ(I2C_Connect(1, 0x26), 0);
    EXPECT_GT(busFd(0x26), 0);
    EXPECT_EQ(busOpens(), 1u);
}

TEST_F(I2cBus, RemovedBusGivesTheFailureCodesAndIsReopenedWhenBack)
{
    ASSERT_EQ(I2C_Connect(1, 0x20), 0);
    SimBus& bus = simState()->buses[SIM_BUS_I2C1];
    bus.absent.store(1);
    EXPECT_EQ(I2C_Connect(1, 0x20), -2) << "the kept descriptor no longer answers";
    EXPECT_EQ(I2C_Connect(1, 0x20), -1) << "the node is gone";
    EXPECT_EQ(I2C_Connect(1, 0x20), -2) << "the failed open stays in the entry once";
    bus.absent.store(0);
    // The remembered failure is used up by the call before, so this one opens the device again.
    EXPECT_EQ(I2C_Connect(1, 0x20), 0);
    EXPECT_EQ(busOpens(), 2u);
    std::string b = book();
    // The log mirrors the three results: the single -1 wrote the open line, and each -2 wrote the
    // slave line.
    EXPECT_EQ(count(b, "ERR: I2C_Connect: Open of I2C_HOST failed! [i2c-1]\n\n"), 1u);
    EXPECT_EQ(count(b, "ERR: I2C_Connect: ioctl() I2C_SLAVE failed! [i2c-1][addr=0x20]\n\n"), 2u);
}

TEST_F(I2cBus, RefusedSlaveClosesTheDescriptor)
{
    int fd = busFd(0x20);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(I2C_Connect(1, 0x68), -2) << "held by the RTC driver";
    // Checked before the next connect, since a new open could be given the same descriptor number.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
    EXPECT_EQ(I2C_Connect(1, 0x20), 0);
    EXPECT_EQ(busOpens(), 2u);
}

TEST_F(I2cBus, FailedReadIsCountedAndPublishedBySupervision)
{
    uint8_t v = 0;
    EXPECT_EQ(driverRead(0x2D, &v), -1) << "no device at 0x2D";
    EXPECT_EQ(I2cErrorCount.load(), 1);
    EXPECT_EQ(I2cErrorTotal.load(), 1u);

    // Debug lines of the "I2C" row go to the debug log.
    debugModuleMask = debugModuleTable[DBG_I2C].mask;
    timeThread();
    I2C_FaultMng();
    // The total is published on the first pass already, while the debug line waits for the 500 ms
    // interval: absent at 499 ms, present at 509 ms.
    EXPECT_EQ(*getDbAreaCell(13, 41), 1u);
    superviseAfterUs(499000);
    EXPECT_EQ(count(debugLog(), "Errors on I2C Bus"), 0u);
    superviseAfterUs(10000);
    EXPECT_EQ(count(debugLog(), "[I2C_FaultMng - I2C] >> Errors on I2C Bus: instant 1, mean 1\n"), 1u);

    for (int i = 0; i < 39; i++)
        driverRead(0x2D, &v);
    // One failure above and 39 here make 40. The good read then resets I2cErrorCount, the
    // consecutive errors, and I2cErrorTotal stays at 40.
    EXPECT_EQ(driverRead(0x20, &v), 0);
    EXPECT_EQ(I2cErrorCount.load(), 0);
    EXPECT_EQ(I2cErrorTotal.load(), 40u);
    I2C_FaultMng();
    EXPECT_EQ(*getDbAreaCell(13, 41), 40u);
}

TEST_F(I2cBus, ResetRequestClearsTheTotalAtTheNextCheckOnly)
{
    uint8_t v;
    driverRead(0x2D, &v);
    timeThread();
    // This pass comes before the request, so the interval is already running: 100 ms is too early,
    // and 100 + 410 = 510 ms is past the check.
    I2C_FaultMng();
    setI2cFaultFlag(1);
    EXPECT_EQ(*getDbAreaCell(13, 42), 1u);
    superviseAfterUs(100000);
    EXPECT_EQ(I2cErrorTotal.load(), 1u) << "not before the 500 ms check";
    superviseAfterUs(410000);
    EXPECT_EQ(I2cErrorTotal.load(), 0u);
    EXPECT_EQ(getI2cErrorCount(), 0u);
    EXPECT_EQ(*getDbAreaCell(13, 41), 0u);
    // The request clears itself once served, in the getter and in its database cell, so one
    // request gives one reset.
    EXPECT_EQ(getI2cFaultFlag(), 0);
    EXPECT_EQ(*getDbAreaCell(13, 42), 0u);
}

TEST_F(I2cBus, GenericTransfersMoveRegisterBytes)
{
    uint8_t v = 0xA5;
    EXPECT_EQ(I2C_WriteByte(&v, 2, 1, 0x22), 2);
    v = 0;
    // 0x102, 0x101 and 0x122 become register 2, bus 1 and address 0x22, the place written just
    // above.
    EXPECT_EQ(I2C_ReadByte(&v, 0x102, 0x101, 0x122), 1) << "arguments truncated to 8 bits";
    EXPECT_EQ(v, 0xA5);

    uint8_t temp[2] = {};
    // The result 2 is not a byte count: the call below moves three data bytes and also returns 2.
    EXPECT_EQ(I2C_DoubleStartReadWrite(temp, 0, 1, 2, 0, 1, 0x48), 2);
    EXPECT_EQ(temp[0], 0x19);
    // A two-byte register address goes high byte first.
    uint8_t text[3] = {'x', 'y', 'z'}, back[3] = {};
    simModelOf(simFindDevice(SIM_BUS_I2C1, 0x51))->poke(0x1234, text, 3);
    EXPECT_EQ(I2C_DoubleStartReadWrite(back, 0x1234, 2, 3, 0, 1, 0x51), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 3), "xyz");

    // No device answers at 0x2D. Errno 6 in the log lines is ENXIO on Linux.
    EXPECT_EQ(I2C_ReadByte(&v, 0, 1, 0x2D), -1);
    EXPECT_EQ(I2C_DoubleStartReadWrite(temp, 0, 1, 2, 0, 1, 0x2D), -1);
    std::string b = book();
    EXPECT_EQ(count(b, "ERR: I2C: Error on write! - errno: 6\n"), 1u);
    EXPECT_EQ(count(b, "ERR: I2C: Error on read!"), 0u) << "no read after a failed register write";
    EXPECT_EQ(count(b, "ERR: I2C: FAILED to read/write I2C message - errno: 6\n"), 1u);
    EXPECT_EQ(I2cErrorTotal.load(), 0u) << "the generic transfers leave the counters alone";
}

TEST_F(I2cBus, RetriesLogEachFailedAttempt)
{
    uint8_t v = 1;
    EXPECT_EQ(I2C_WriteByteRetry(&v, 2, 1, 0x2D), -1);
    std::string b = book();
    // A write that never succeeds leaves four managed lines and then one unmanaged line, and only
    // then returns -1.
    EXPECT_EQ(count(b, "ERR: ---I2C Write managed error---\n"), 4u);
    EXPECT_EQ(count(b, "ERR: ---I2C Write unmanaged ERROR---\n"), 1u);

    // The device refuses twice and then answers, so the read succeeds after two managed lines. The
    // one unmanaged line counted below is still that of the write.
    simFindDevice(SIM_BUS_I2C1, 0x20)->nackNext.store(2);
    EXPECT_EQ(I2C_ReadByteRetry(&v, 0, 1, 0x20), 1);
    EXPECT_EQ(count(book(), "ERR: ---I2C Read managed error---\n"), 2u);
    EXPECT_EQ(count(book(), "unmanaged"), 1u);
}

TEST_F(I2cBus, LockModesFrameASequence)
{
    uint8_t v = 0;
    EXPECT_EQ(I2C_ReadByteSem(&v, 0, 1, 0x20, 1), 1);
    // A result of 1 means the lock is taken. A result of 0 means this call has just taken it,
    // which is why a post follows.
    EXPECT_EQ(sem_sys_trywait(semIds[1], 0), 1) << "mode 1 keeps the bus lock";
    EXPECT_EQ(I2C_ReadByteSem(&v, 1, 1, 0x20, 2), 1);
    EXPECT_EQ(sem_sys_trywait(semIds[1], 0), 0) << "mode 2 gives it back";
    sem_sys_post(semIds[1], 0);

    // After a failed first transfer the caller no longer owns the lock and must not go on as if
    // the sequence were open.
    EXPECT_EQ(I2C_ReadByteSem(&v, 0, 1, 0x2D, 1), -1);
    EXPECT_EQ(sem_sys_trywait(semIds[1], 0), 0) << "a failed mode-1 transfer does not keep it";
    sem_sys_post(semIds[1], 0);
}

TEST_F(I2cBus, ReadModifyWriteRunsUnderOneHoldOfTheLock)
{
    uint8_t v = 0x0F;
    ASSERT_EQ(I2C_WriteByte(&v, 2, 1, 0x22), 2);
    // i2cTransactionHeld leaves the lock to its caller, so no other user of the lock can change
    // the register between the read and the write back.
    ASSERT_EQ(i2cBusLock(1, 0x22), 0);
    uint8_t reg = 2, value = 0;
    int r = i2cTransactionHeld(1, 0x22, "expander", [&](int fd) {
        return ioWrite(fd, &reg, 1) == 1 && ioRead(fd, &value, 1) == 1 ? 0 : -1;
    });
    EXPECT_EQ(r, 0);
    // Register number first, then the new value: 0x0F | 0xA0 = 0xAF, which the last read expects.
    uint8_t out[2] = {reg, static_cast<uint8_t>(value | 0xA0)};
    EXPECT_EQ(i2cTransactionHeld(1, 0x22, "expander", [&](int fd) { return static_cast<int>(ioWrite(fd, out, 2)); }),
              2);
    simState()->buses[SIM_BUS_I2C1].absent.store(1);
    // The callback would return 0, so the -2 comes from the failed slave selection. The name
    // passed in appears in the log line checked at the end.
    EXPECT_EQ(i2cTransactionHeld(1, 0x22, "expander", [](int) { return 0; }), -2);
    simState()->buses[SIM_BUS_I2C1].absent.store(0);
    // A failed transaction does not release the lock either, so the caller unlocks on every path.
    EXPECT_EQ(sem_sys_trywait(semIds[1], 0), 1) << "the sequence still holds the lock";
    EXPECT_EQ(i2cBusUnlock(1, 0x22), 0);
    EXPECT_EQ(sem_sys_trywait(semIds[1], 0), 0);
    sem_sys_post(semIds[1], 0);
    EXPECT_EQ(I2C_ReadByte(&v, 2, 1, 0x22), 1);
    EXPECT_EQ(v, 0xAF);
    EXPECT_EQ(count(book(), "ERR: Cannot open expander device\n"), 1u);
}

} // namespace
