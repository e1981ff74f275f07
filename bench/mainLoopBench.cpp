// Cost of one main-loop pass, of the time-base reads every step makes, and of
// the children check every pass makes when no child has ended.
#include "base/logs.h"
#include "core/children.h"
#include "core/mainLoop.h"
#include "base/timeBase.h"
#include "platform/paths.h"
#include "sim/board.h"
#include "testing/testSupport.h"

#include <benchmark/benchmark.h>

namespace {

void BM_MainLoopPass(benchmark::State& state)
{
    std::string root = makeTestSandbox();
    simMakeDirs(sysPath("/mnt/ubi0/log").c_str());
    openLogs();
    logEnabled = 1;
    MainLoopState loop;
    mainLoopBegin(&loop, 0);
    for (auto _ : state) {
        timeThread();
        benchmark::DoNotOptimize(mainLoopPass(&loop));
    }
    closeLogs();
    removeTestSandbox(root);
}
BENCHMARK(BM_MainLoopPass);

void BM_ElapsedAgainstTimeBase(benchmark::State& state)
{
    timeThread();
    struct timespec stamp = getMonoTimeNow();
    for (auto _ : state) {
        struct timespec now = getMonoTimeNow();
        benchmark::DoNotOptimize(getElapsedUs(&stamp, &now));
    }
}
BENCHMARK(BM_ElapsedAgainstTimeBase);

void BM_ServiceChildrenIdle(benchmark::State& state)
{
    timeThread();
    serviceChildren(); // the sweep of the first call
    for (auto _ : state)
        benchmark::DoNotOptimize(serviceChildren());
}
BENCHMARK(BM_ServiceChildrenIdle);

} // namespace
