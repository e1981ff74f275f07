// System programs run by the system's programs: where a program is found,
// the environment it gets, how a shell command line reaches it, and the
// runner that starts and waits for them. On the board these are the
// system's own; in the host simulation programs and redirections resolve
// below the sandbox root, so a command can never reach a program or a file
// of the machine running the simulation.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Where `program` is executed from: an absolute system path (mapped below
// the sandbox root in the host simulation), a relative path as it is, or a
// bare name looked up on the system's program search path (in its first
// folder when found nowhere, so the exec fails cleanly).
std::string programPath(const char* program);
// The environment of a child: the caller's own, with, in the host
// simulation, the search path of the sandbox's program folders and
// CORVANE_STARTER, "pid:start time" of the caller (the start time is field
// 22 of /proc/<pid>/stat), by which a stand-in knows its starter is gone.
std::vector<std::string> programEnvironment();
// A shell command line with every absolute path that starts a word (a
// program or a redirection target) moved below the sandbox root; quoted
// text is left as it is. On the board it is the line.
std::string mapShellLine(const char* line);

// Running programs: the one place that forks and execs. `program` is an
// absolute system path (mapped below the sandbox root in the host
// simulation) or a bare name looked up on the program search path; argv
// ends with a null pointer. Between fork and exec the child only makes
// async-signal-safe calls (another thread may hold any lock at the fork):
// it gets an empty signal mask and the default SIGPIPE, and no descriptor
// but the standard streams reaches the program.

// How a child is started.
struct ProgramRun {
    // Printed on standard output by a child that cannot run the program.
    const char* failMessage = nullptr;
    // The exit status of a child that cannot run the program.
    int execFailStatus = 1;
    // >= 0: becomes the child's standard output.
    int stdoutFd = -1;
    // With stdoutFd: standard error goes there too.
    bool stderrToStdout = false;
    // >= 0 (the write end of a close-on-exec pipe): the child writes its
    // exec errno there, so the caller can tell a program that could not be
    // executed from one that ran and failed (readExecError, waitExecuted).
    int execErrFd = -1;
    // A system path the program starts in; a child that cannot enter it
    // ends as one that cannot run the program.
    const char* cwd = nullptr;
    // The child waits this long (on the platform clock) before the exec.
    unsigned delaySeconds = 0;
};

// Starts a program without waiting: its pid, or -1 when fork fails. The
// caller waits for the pid, polls it, or hands it to a reaper.
pid_t startProgram(const char* program, const char* const argv[], const ProgramRun& how);
// startProgram with a fail message, a standard output and an exec-error
// pipe, the shape the command table's services take.
pid_t spawnProgram(const char* program, const char* const argv[], const char* failMessage = nullptr,
                   int stdoutFd = -1, int execErrFd = -1);
// Runs a program and waits for it: its exit status (128 + signal when
// killed; how.execFailStatus when it could not be run), -2 when fork or the
// output pipe failed. With `output` the program's standard output and error
// are collected there.
int runProgram(const char* program, const char* const argv[], const ProgramRun& how,
               std::string* output = nullptr);
// Runs a program and waits for it: its exit status, -1 when the program
// could not be executed, -2 when fork failed.
int runProgramWait(const char* program, const char* const argv[]);
// Runs a command line with /bin/sh -c and waits for it: its exit status
// (128 + signal when killed), -1 when it could not be started.
int runShellLine(const char* line);

// Waits for child `pid` (through EINTR): its exit status, 128 + signal when
// it was killed, -1 when there is no such child.
int waitProgram(pid_t pid);
// Looks at a child without waiting: 0 while it runs; 1 once it has ended
// (it is reaped then), its exit status (128 + signal when killed) in
// *status; -1 when there is no such child.
int pollProgram(pid_t pid, int* status);
// Reads the exec-error pipe of a child started with execErrFd (its write end
// already closed here) and closes it: 0 once the program runs, else the
// errno of its failed exec. Returns as soon as the exec is done.
int readExecError(int errFd);
// readExecError, then waits for the program: -1 when it could not be
// executed, else waitProgram's result.
int waitExecuted(pid_t pid, int errFd);

// Tests: make the next `count` forks fail as when the system is out of
// processes.
void programsFailNextForks(int count);
