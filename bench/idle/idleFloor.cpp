// The idle daemon's structural floor: the same wake-ups with no work. A main
// loop that pauses 1 ms per turn and sleepers at the periods of the daemon's
// running threads (four at 10 ms, two at 500 ms, one at 250 ms, one at 1 s),
// each a plain sleep of its period. bench/idle/idleRatio runs it beside an
// idle daemon and compares their CPU time.
//
//   idleFloor SECONDS
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <vector>

namespace {

void sleepUs(long us)
{
    struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

void* sleeper(void* arg)
{
    long period = *static_cast<long*>(arg);
    for (;;)
        sleepUs(period);
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    long seconds = argc > 1 ? strtol(argv[1], nullptr, 10) : 0;
    if (argc != 2 || seconds <= 0) {
        fprintf(stderr, "usage: idleFloor SECONDS\n");
        return 2;
    }
    static long periods[] = {10000, 10000, 10000, 10000, 500000, 500000, 250000, 1000000};
    for (long& p : periods) {
        pthread_t t;
        if (pthread_create(&t, nullptr, sleeper, &p) != 0) {
            perror("idleFloor: pthread_create");
            return 1;
        }
        pthread_detach(t);
    }
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        sleepUs(1000);
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < seconds * 1000000000L);
    return 0;
}
