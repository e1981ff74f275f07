/*
 * Exercises two kinds of lock: System V semaphores, whose ids sit in semIds, and the named mutexes
 * shared by the threads of one process. The semaphores are used only after sem_sys_init or
 * sem_sys_create has filled an id, the mutexes only after SemMutexInit. Both fixtures call
 * sem_sys_remove before the sandbox goes, because the kernel keeps System V sets after their
 * process ends. The last test reads the debug and book logs to see which calls leave a line.
 */
#include "base/locks.h"
#include "base/logs.h"
#include "platform/paths.h"
#include "testing/sandboxTest.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <thread>

namespace {

class Locks : public SandboxTest {
protected:
    void TearDown() override
    {
        sem_sys_remove();
        SandboxTest::TearDown();
    }
};

TEST_F(Locks, StartRecreatesASetLeftTakenByAnEarlierRun)
{
    // An earlier run died holding the bus-1 semaphore.
    int stale = semget(sysvKey(1001), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(stale, 0);
    // Value 0 means taken and 1 free, so a wait on this set would block until someone posts.
    ASSERT_EQ(semctl(stale, 0, SETVAL, 0), 0);

    sem_sys_init();
    for (int id : semIds) {
        ASSERT_GE(id, 0);
        EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    }
    // A new id proves the set was removed and made again, not merely set back to 1.
    EXPECT_NE(semIds[1], stale);
    EXPECT_EQ(sem_sys_wait(semIds[1], 0x51), 0);
    EXPECT_EQ(sem_sys_trywait(semIds[1], 0x51), 1); // taken: would block
    EXPECT_EQ(sem_sys_post(semIds[1], 0x51), 0);
    EXPECT_EQ(sem_sys_trywait(semIds[1], 0x51), 0);
    EXPECT_EQ(sem_sys_post(semIds[1], 0x51), 0);
}

TEST_F(Locks, KeepingAnExistingSetAndFailures)
{
    // Starts from a value that is no valid id, so the slot must have been filled by the call.
    int slot = -7;
    ASSERT_EQ(sem_sys_create(&slot, 1002, 1), 0);
    int first = slot;
    EXPECT_EQ(sem_sys_create(&slot, 1002, 0), 0); // kept as it is
    EXPECT_EQ(slot, first);
    semIds[2] = first;

    // A semaphore that never came into being fails at once instead of
    // retrying forever.
    EXPECT_EQ(sem_sys_wait(-1, 0), -1);
    EXPECT_EQ(sem_sys_post(-1, 0), -1);
    EXPECT_EQ(sem_sys_trywait(-1, 0), -1);
    // So does a removed one.
    semctl(first, 0, IPC_RMID);
    EXPECT_EQ(sem_sys_wait(first, 0), -1);
}

TEST_F(Locks, NamedMutexesAreRecursive)
{
    SemMutexInit();
    ASSERT_EQ(SemLock(SemAxiFpga, "SemAxiFpga"), 0);
    ASSERT_EQ(SemLock(SemAxiFpga, "SemAxiFpga"), 0);
    std::atomic<int> other{-1};
    // The owner of a recursive mutex can always take it again, so only another thread can show
    // that it is held. The join makes the result ready before it is read.
    std::thread([&] { other = SemTryLock(SemAxiFpga, "SemAxiFpga"); }).join();
    EXPECT_NE(other.load(), 0);
    // Two locks need two unlocks: the count goes from 2 to 1 here, and the mutex stays closed to
    // others until it reaches 0.
    EXPECT_EQ(SemUnlock(SemAxiFpga, "SemAxiFpga"), 0);
    std::thread([&] { other = SemTryLock(SemAxiFpga, "SemAxiFpga"); }).join();
    EXPECT_NE(other.load(), 0); // still held once
    EXPECT_EQ(SemUnlock(SemAxiFpga, "SemAxiFpga"), 0);
    std::thread([&] {
        other = SemTryLock(SemAxiFpga, "SemAxiFpga");
        // A mutex is released by the thread that took it. Left locked by this one, the SemLock
        // further down would wait forever.
        if (other == 0)
            SemUnlock(SemAxiFpga, "SemAxiFpga");
    }).join();
    EXPECT_EQ(other.load(), 0);

    // A second set-up keeps the mutexes, and one held stays held.
    pthread_mutex_t* axi = SemAxiFpga;
    pthread_mutex_t* cpl = SemCplLock;
    ASSERT_EQ(SemLock(SemAxiFpga, "SemAxiFpga"), 0);
    SemMutexInit();
    EXPECT_EQ(SemAxiFpga, axi);
    EXPECT_EQ(SemCplLock, cpl);
    std::thread([&] { other = SemTryLock(SemAxiFpga, "SemAxiFpga"); }).join();
    EXPECT_NE(other.load(), 0);
    EXPECT_EQ(SemUnlock(SemAxiFpga, "SemAxiFpga"), 0);
}

class LockLines : public SandboxTest {
protected:
    LockLines() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK) {}
    void TearDown() override
    {
        sem_sys_remove();
        SandboxTest::TearDown();
    }
};

TEST_F(LockLines, DebugLinesByMaskAndFailureLines)
{
    sem_sys_init();
    SemMutexInit();
    // Each lock taken is released again, so the sequence can run twice; a semaphore left taken
    // would block the second run at its first wait.
    auto oneOfEach = [] {
        sem_sys_wait(semIds[1], 0x51);
        sem_sys_post(semIds[1], 0x51);
        sem_sys_trywait(semIds[1], 0x20);
        sem_sys_post(semIds[1], 0x20);
        SemLock(SemAxiFpga, "SemAxiFpga");
        SemUnlock(SemAxiFpga, "SemAxiFpga");
        SemTryLock(SemCplLock, "SemCplLock");
        SemUnlock(SemCplLock, "SemCplLock");
    };
    // The semaphore lines pass the SEM_I2C gate and carry the SEM label.
    debugModuleMask = 0x8000000;
    // Eight calls give four lines, since the mutex calls answer to another mask bit, 0x100000, and
    // stay silent here.
    oneOfEach();
    EXPECT_EQ(debugLog(), "[sem_sys_wait - SEM] >> WAITLOCK I2C --- 0x51\n"
                          "[sem_sys_post - SEM] >> UNLOCK I2C --- 0x51\n"
                          "[sem_sys_trywait - SEM] >> TRYWAITLOCK I2C  --- 0x20\n"
                          "[sem_sys_post - SEM] >> UNLOCK I2C --- 0x20\n");
    // The debug log keeps growing, so the second check compares only what follows this text.
    std::string before = debugLog();
    debugModuleMask = 0x100000;
    oneOfEach();
    EXPECT_EQ(debugLog().substr(before.size()), "[SemLock - SEM] >> WAITLOCK  --- SemAxiFpga\n"
                                                "[SemUnlock - SEM] >> RELEASE --- SemAxiFpga\n"
                                                "[SemTryLock - SEM] >> TRYWAITLOCK  --- SemCplLock\n"
                                                "[SemUnlock - SEM] >> RELEASE --- SemCplLock\n");

    // Releasing a mutex this thread does not hold fails, is logged and returned.
    EXPECT_EQ(SemUnlock(SemCplLock, "SemCplLock"), EPERM);
    EXPECT_NE(book().find("ERR: RELEASE SemCplLock FAILED! (Ret=" + std::to_string(EPERM) + " ("), std::string::npos)
        << book();
}

} // namespace
