// Child processes: the supervised companion programs (lumiro, appweb,
// snmpd), the programs run on request (mdev, ntpdate, hwclock, killall) and
// the bookkeeping of asynchronous children. Programs are started by the
// runner of platform/programs.h, which every module uses; a module that
// starts a child it does not wait for hands the pid to the reaper here
// (watchChild, registerChildPid), through the hook it registers at start-up.
//
// The SIGCHLD handler only wakes the reaper; serviceChildren(), called on
// every pass of the main loop, reaps the registered asynchronous children,
// prints their lines and restarts the supervised ones (at most once a second
// each). Synchronous runners wait for their own pid, so the reaper never
// takes a child another module is waiting for.
#pragma once

#include <cstdint>
#include <sys/types.h>

// Slots of the child table.
enum ChildSlot {
    CHILD_LUMIRO,
    CHILD_APPWEB,
    CHILD_SNMPD,
    CHILD_UPGRADE, // filled by the upgrade launcher through registerChildPid
    CHILD_SPARE,
    CHILD_MDEV,
    CHILD_NTPCLIENT,
    CHILD_SLOT_COUNT
};

// Pid held by a slot (0 none, -1 a failed start); nothing calls it.
int32_t getChildPid(int slot);
// Stores an asynchronous child started elsewhere in a slot; the reaper
// collects it when it ends.
void registerChildPid(int slot, pid_t pid);
// Hands an asynchronous child without a slot to the reaper, so it never
// stays a zombie.
void watchChild(pid_t pid);

// Starts one program by name (see the .cpp for the argument vectors): its
// pid, or -1 when fork fails. The child is reaped by serviceChildren().
// Nothing calls it.
pid_t startProcess(const char* name);
// Installs the SIGCHLD handler, sets the children's environment and starts
// lumiro, appweb and snmpd.
void initChildEnvironment();
// Service start of the unit: transmitter logic, leftover children killed,
// supervised programs started, command table.
void VrlUnitInit();
void killallChildren();
// Nothing calls it.
void stopChildren();
void killNtpClient();
void killSnmpd();
// killSnmpd without waiting: the pid of killall for its caller to poll, -1
// when fork failed.
pid_t startKillSnmpd();
// Runs /sbin/mdev -s in the background: 0 started, -1 refused or failed.
int launchMdevRestart();
// Sets the clock from the configured NTP server (and the hardware clock
// when asked, only after ntpdate succeeded): 0, 1 when ntpdate or hwclock
// could not run or ended with a non-zero status, -2 when a fork failed.
int runNtpdate(int setHwClock);

// The SIGCHLD handler: async-signal-safe, it only wakes serviceChildren().
void handler_sigchld(int sig);
// The reaper. Non-blocking; returns the number of children reaped.
int serviceChildren();

// Tests: no child watched or supervised, as in a fresh process; children
// still running are ended and collected first.
void childrenResetForTest();
