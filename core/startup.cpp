// Main program and start-up of the control daemon.
#include "core/startup.h"
#include "core/configAppliers.h"

#include "Config/configCycle.h"
#include "audio/audioMeasures.h"
#include "audio/audioProcessorKeyHooks.h"
#include "alarms/logicaTxKeyHooks.h"
#include "audio/rdsKeyHooks.h"
#include "Config/keys/unitKeys.h"
#include "hw/unitKeyHooks.h"
#include "audio/secondCore.h"
#include "alarms/logicaTx.h"
#include "comtab/commandTable.h"
#include "base/dbPool.h"
#include "core/children.h"
#include "core/serviceNotify.h"
#include "persist/bootBank.h"
#include "core/files.h"
#include "core/linkLogicServices.h"
#include "base/crashHandler.h"
#include "base/locks.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "core/mainLoop.h"
#include "core/files.h"
#include "core/storage.h"
#include "core/systemTime.h"
#include "core/threads.h"
#include "core/unitStartup.h"
#include "links/factoryTcp.h"
#include "persist/configExchange.h"
#include "persist/configStore.h"
#include "persist/xmlConfig.h"
#include "platform/init.h"
#include "platform/programs.h"
#include "power/rfKeyHooks.h"
#include "power/powerCalibration.h"
#include "power/powerKeyHooks.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// What the unit region runs programs with (web branding, the SNMP agent),
// none of them waiting: the main loop looks at the programs as they run.
const UnitServices kUnitServices = {[](const char* program, const char* const argv[]) {
                                        return spawnProgram(program, argv);
                                    },
                                    pollProgram, removeFileIfPresent, startKillSnmpd};
const LogicServices kLogicServices = {linkFpgaImage};
const CommandTableServices kCommandTableServices = {applySystemTimeRequest, applyNtpConfig, isUsbKeyMounted,
                                                    launchMdevRestart, spawnProgram, pollProgram};

long parseNumber(const char* text)
{
    return strtol(text, nullptr, 0);
}

} // namespace

int parseCommandLine(int argc, char** argv, BenchSwitches* sw)
{
    *sw = BenchSwitches{};
    sw->apCmpValue = -1;
    if (argc < 2)
        return 1;
    const char* arg = argv[1];
    if (strcmp(arg, "test_perf_5m") == 0)
        sw->testPerf5m = 1;
    else if (strcmp(arg, "test_perf_10m") == 0)
        sw->testPerf10m = 1;
    if (strcmp(arg, "ap_cmp") == 0) {
        printf("Enabled audio processor compressor test\n");
        sw->apCmp = 1;
        sw->apCmpValue = argc > 2 ? parseNumber(argv[2]) : -1;
    }
    if (strcmp(arg, "ap_sat") == 0) {
        printf("Enabled audio processor sat test\n");
        sw->apSat = 1;
        sw->apSatValue = argc > 2 ? parseNumber(argv[2]) : 0;
    }
    if (strcmp(arg, "ap") == 0) {
        printf("Enabled audio processor axi test\n");
        if (argc >= 4) {
            sw->apAddr = parseNumber(argv[2]);
            sw->apData = parseNumber(argv[3]);
        } else {
            sw->apAddr = 3;
            sw->apData = 3;
        }
        sw->ap = sw->apAddr != 0;
        printf("ap_addr:%ld\n", sw->apAddr);
        printf("ap_data:%ld\n", sw->apData);
    }
    if (sw->testPerf5m || sw->testPerf10m) {
        printf("Enabled Test Performance with strace\n");
    } else if (!sw->apCmp && !sw->apSat && !sw->ap) {
        printf("Available parameters:\n<none>, test_perf_5m, test_perf_10m, ap_cmp, ap\n");
        return 0;
    }
    return 1;
}

const StartupStep kStartupSteps[kStartupStepCount] = {
    {"initStorage", [] { initStorage(); }},
    {"openLogs", openLogs},
    {"initDbAreaContainer", [] { initDbAreaContainer(); }},
    {"SemMutexInit", [] { SemMutexInit(); }},
    {"sem_sys_init", [] { sem_sys_init(); }},
    {"loadUnitInfo", [] { loadUnitInfo(); }},
    {"LogicaTx_SetDefaults", LogicaTx_SetDefaults},
    {"initUnitHardware", initUnitHardware},
    {"initUnitSettings", initUnitSettings},
    {"initCrashHandler", initCrashHandler},
    {"loadConfig",
     [] {
         logInfo("Load last configuration saved");
         removeConfigTemporaries();
         restoreImportedFolders();
         loadConfig();
         // The external amplifiers the unit drives until its next start.
         takeAmplifiersIntoService();
         applyConfigStepwise();
         // The audio readings of the hardware's start were converted with
         // the defaults: each is converted again with the configuration now
         // loaded, unchanged readings included.
         convertMeasuresAgain();
         // The first family's detector target and thresholds follow the
         // power and frequency now set: a configuration file retunes them as
         // it loads, but a first boot has none and the amplifier was set up
         // before the load.
         calcDetectorCalibration(1);
         // The third family's power limits follow its stored calibration
         // as they follow a new one.
         powerLimitsFromRange(0, 0, 0);
         // With every limit of the fitted amplifier now known, a set power
         // outside its range (a new unit's default on an amplifier whose
         // range lies above it) goes to the nearest edge.
         clampTransmitterNominalPower();
         clampExciterNominalPower();
     }},
    {"startUnitServices", startUnitServices},
    {"VrlUnitInit", [] { VrlUnitInit(); }},
    {"initThreads",
     [] {
         logInfo("Init Threads Timers");
         initThreads();
     }},
    {"notifyMainPid",
     [] {
         pid_t mainTid = gettid();
         logInfo("Main Thread: pid %d", static_cast<int>(mainTid));
         char note[32];
         snprintf(note, sizeof note, "MAINPID=%d", static_cast<int>(mainTid));
         notifyServiceManager(note);
     }},
    {"setGlobalMute", [] { globalMute = 1; }},
    {"initFactoryTcpSocket",
     [] {
         logInfo("Init TCP Socket");
         initFactoryTcpSocket();
     }},
    {"notifyReady", [] { notifyServiceManager("READY=1"); }},
    {"bootCompleted",
     [] {
         logInfo("TX Boot-Up Completed");
         eventLogOnly(LVL_INFO, "TX Boot-Up Completed");
     }},
};

int corvaneMain(int argc, char** argv)
{
    BenchSwitches sw;
    if (!parseCommandLine(argc, argv, &sw))
        return 0;
    // Progress and child-process lines on standard output reach the service
    // log line by line, not when a buffer fills.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    platformInit();
    registerConfigStore();
    setUsbKeyProbe(isUsbKeyMounted);
    registerRadioTextWriter(writeStringToFile);
    setWriteDnsNtpFilesHook(writeDnsNtpFiles);
    registerSystemTimeServices();
    registerUnitServices(&kUnitServices);
    registerConfigAppliers();
    registerLogicServices(&kLogicServices);
    registerCommandTableServices(&kCommandTableServices);
    registerLinkLogicServices();
    registerSecondCoreChildWatcher(watchChild);
    setFpgaMeasuresSink(takeFpgaMeasures);
    registerUpgradeChildRecorder([](pid_t pid) { registerChildPid(CHILD_UPGRADE, pid); });
    for (const StartupStep& step : kStartupSteps)
        step.run();

    MainLoopState loop;
    mainLoopBegin(&loop, sw.testPerf5m ? 300 : (sw.testPerf10m ? 600 : 0));
    installStopSignals();
    int status = runMainLoop(&loop);
    // A test duration has elapsed or a stop signal came. The threads are
    // still running, so the process ends here without destroying the module
    // state they use.
    if (int sig = mainLoopStopSignal()) {
        // The counts of the lines the logs held are written, then the
        // process ends by the signal, as it did before it was caught.
        logsWriteCounts();
        fflush(nullptr);
        signal(sig, SIG_DFL);
        raise(sig);
    }
    fflush(nullptr);
    _exit(status);
}

void audioProcessorBenchPreset(int band)
{
    for (int n = 0; n <= 4; n++) {
        bool sel = n == band;
        setApCmpLogTh(n, sel ? 16887 : 23854);
        setApCmpLinRt(n, sel ? 48 : 16);
        setApCmpLogKw(n, sel ? 1360 : 0);
        setApCmpMinGainDec(n, 0);
        setApGainLogRef(n, sel ? 16887 : 23854);
        setApSmoothingNRelease(n, 2);
        setApSmoothingNAttack(n, 2);
    }
    setApOn(1);
    setApEqOn(0);
    setApCmpOn(1);
}
