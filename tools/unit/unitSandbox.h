// The sandboxes units run in (<testTmpDir()>/corvane-test-XXXXXX) and what
// is done to one from outside: its files, its programs, its lock, the
// processes left in it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The folder the sandboxes and scratch folders are made in: TMPDIR when it
// names an absolute path, else /tmp. Two checkouts whose suites run with
// different TMPDIRs never meet in one folder.
std::string testTmpDir();
// Makes an empty folder <testTmpDir()>/corvane-test-XXXXXX for a test's own
// use (a sandbox removeTestSandbox may remove). Returns its path, "" when it
// could not be made.
std::string makeTestDir();
// Ends every process of a sandbox: those whose command line, working
// directory or program lies below `root` or whose CORVANE_ROOT is `root`,
// and their descendants. They are stopped first, so that none forks past
// the sweep, then killed, and the call returns once they are gone (own
// children reaped), or after `waitMs`. Returns how many there were. Only for
// the sandboxes of makeTestDir (<testTmpDir()>/corvane-test-*) this process
// made: processes started before this one are not looked at.
int endSandboxProcesses(const std::string& root, int waitMs);
// Removes a sandbox of makeTestDir, after ending every process still running
// in it (endSandboxProcesses, within `waitMs`).
void removeTestSandbox(const std::string& root, int waitMs);
// Reads a whole file by its host path, bytes as they are ("" when missing).
std::string readFile(const std::string& hostPath);
// How many times `what` occurs in `text`, overlapping occurrences counted.
size_t countOf(const std::string& text, const std::string& what);
// The last `lines` lines of a host file, each indented; "(nothing)" when empty.
std::string tailOf(const std::string& hostPath, size_t lines);
// Runs a command line with CORVANE_ROOT set to a sandbox; returns its
// standard output and error, *status its exit code.
std::string runInSandbox(const std::string& root, const std::string& command, int* status = nullptr);
// The lock that lets one daemon at a time use a sandbox: an flock on
// run/daemon.lock below its root, the lock ./run takes. Returns a descriptor
// that holds it and is not close-on-exec, so a daemon executed after it
// holds the lock for its life; -1 when another process holds it.
int takeSandboxLock(const std::string& root);
// What a process is doing, for a report of a hang: for each of its threads
// the name, the scheduler state, the kernel function it sleeps in and its
// kernel stack (where readable). "" when the process is gone.
std::string processState(int pid);
// This process's environment with each NAME=value of `set` in place of the
// NAME it had, and the pointers execve takes to such a list: made before a
// fork, for a child of a process with threads, which only makes system calls.
std::vector<std::string> environmentWith(const std::vector<std::string>& set);
std::vector<char*> pointersTo(const std::vector<std::string>& env);
