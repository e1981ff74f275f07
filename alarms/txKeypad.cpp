// Front-panel keys of the transmitter logic: LOCAL/REMOTE, STBY, ON and
// LOCKOUT RESET become command requests; the last key word is published.
#include "alarms/txKeypad.h"
#include "alarms/logicaTxState.h"

#include "alarms/localRemote.h"
#include "alarms/logicaTxConfig.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "base/commandQueue.h"
#include "hw/frontPanelKeys.h"

#include <cstdio>

using namespace logicaTx;

namespace {

// Turns front-panel key codes into command requests. keypadStep samples the keys, takes one code,
// records it, then picks a handler by exciter mode: 0 serves LOCAL, STBY, ON and LOCKOUT RESET, 1
// only LOCAL and LOCKOUT RESET, other modes none. The handlers consult the shared state in st() to
// decide whether a key counts.
void printKey(const char* name, uint16_t code)
{
    printf("AnalyzeKeyPadMsg : %s key pressed  [0x%04x] \n", name, code);
    fflush(stdout);
}

// The caller passes the control mode it has read: 0 switches to LOCAL, any other value to REMOTE,
// so one key toggles.
void localRemoteKey(uint16_t code, uint32_t mode)
{
    printKey("LOCAL", code);
    if (mode == 0) {
        printLine("AnalyzeKeyPadMsg : go to LOCAL ");
        logInfo("LOCAL key pressed\n");
        CMD_Request(kCmdLocal, 1);
        LogicaTx_SetLocalMode(1);
    } else {
        printLine("AnalyzeKeyPadMsg : go to REMOTE ");
        logInfo("REMOTE key pressed\n");
        CMD_Request(kCmdRemote, 1);
        LogicaTx_SetLocalMode(0);
    }
}

void lockoutResetKey(uint16_t code)
{
    printKey("LOCKOUT RESET", code);
    logInfo("LOCKOUT RESET key pressed\n");
    CMD_Request(kCmdLockoutReset, 1);
}

void AnalyzeKeyPadMsg(uint16_t code)
{
    uint32_t mode = st().controlMode.load();
    if (code == KEY_LOCAL) {
        if (st().localForced.load()) {
            logInfo("LOCAL forced from Change Over -- LOCAL key disabled\n");
            return;
        }
        localRemoteKey(code, mode);
        return;
    }
    // LOCAL is handled before this test and so works in either mode; the keys below need mode 1.
    if (mode != 1)
        return;
    if (code == KEY_STBY) {
        printKey("STBY", code);
        logInfo("STBY key pressed\n");
        CMD_Request(kCmdStop, 1);
    } else if (code == KEY_LOCKOUT) {
        lockoutResetKey(code);
    } else if (code == KEY_ON) {
        printKey("ON", code);
        logInfo("ON key pressed\n");
        CMD_Request(kCmdStart, 1);
    }
}

// LOCKOUT RESET works here whatever the control mode, LOCAL only while slaveConnected is 0.
void AnalyzeKeyPadMsgSlave(uint16_t code)
{
    if (code == KEY_LOCKOUT)
        lockoutResetKey(code);
    else if (code == KEY_LOCAL && st().slaveConnected.load() == 0)
        localRemoteKey(code, st().controlMode.load());
}

} // namespace

namespace logicaTx {

void keypadStep()
{
    // A press another thread's scan queued while this one was busy is
    // taken before this scan's.
    sampleKeyPress();
    uint16_t code = takeKeyPress();
    if (code == 0)
        return;
    // Recorded before the exciter mode is looked at, so a key that no handler accepts is still
    // published.
    LogicaTx_SetKeyLockWord(code);
    switch (getExciterMode()) {
    case 0: AnalyzeKeyPadMsg(code); break;
    case 1: AnalyzeKeyPadMsgSlave(code); break;
    default: break;
    }
}

} // namespace logicaTx

uint32_t LogicaTx_GetKeyLockWord()
{
    return st().keyWord.load();
}

void LogicaTx_SetKeyLockWord(uint32_t word)
{
    st().keyWord = word;
    // exchange returns the word published before, so the cell is written only on a change: the
    // same key twice writes once.
    if (st().keyWordPublished.exchange(word) != word)
        setDbAreaCell(CELL_MTX_KEY_PRESS, word);
}

void LogicaTx_SetKeyMode(uint32_t mode)
{
    // Values of 3 and above are dropped silently; the old mode and its cell stay.
    if (mode < 3) {
        st().keyMode = static_cast<uint8_t>(mode);
        setDbAreaCell(13, 51, mode);
    }
}

uint8_t LogicaTx_GetCommandWord()
{
    return st().keyMode.load();
}
