// Thread table and thread runner.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

struct ThreadDesc {
    const char* name;
    pthread_t handle;
    std::atomic<pid_t> tid;
    int32_t id;
    int mode;        // 1 = periodic, anything else = one-shot
    int32_t period;  // microseconds
    void (*body)();
    // The wait between two turns of a periodic row, given its period (null:
    // a plain sleep of the period).
    void (*pause)(int32_t period) = nullptr;
};

enum { THREAD_ROWS = 9 };

extern ThreadDesc threadTable[THREAD_ROWS];
extern std::atomic<uint8_t> threadsStop;
extern std::atomic<uint8_t> threadsPaused;

void initThreads();
int CreateThread(ThreadDesc* row);
int DeleteThread(ThreadDesc* row);
// Nothing calls these two.
void stopThreads();
void threadCleanupLog(ThreadDesc* row);
void* threadEntry(void* row);

// Body of "Ltx Thread".
void ltxThreadStep();
// Turns of "Ltx Thread" ended so far: the main loop feeds the watchdog only
// while they go on. Tests count a turn with ltxThreadTurnEnded.
uint32_t ltxThreadTurns();
void ltxThreadTurnEnded();
// The pause of "Ltx Thread": its period, waited on the link channels.
void ltxThreadPause(int32_t period);

// Every thread the runner starts gets an alternate signal stack, so the crash
// handler runs on any thread. Returns the block it allocated (null when the
// thread had a stack already or none could be made).
void* installThreadAltStack();
