// The command manager (comtab/) as the transmitter logic runs it: its
// start-up and its 10 ms step, registered at start-up by core/
// (registerLinkLogicServices, core/linkLogicServices.h).
#pragma once

struct CommandManagerHooks {
    // The manager's start-up (LogicaTx_Init) and its step (LogicaTx_Task).
    void (*init)();
    void (*task)();
};

void registerCommandManagerHooks(const CommandManagerHooks* hooks);
// Run the registered start-up or step; with none registered they say so
// once in the book log and do nothing.
void runCommandManagerInit();
void runCommandManagerTask();
