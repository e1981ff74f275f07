// Links of the transmitter logic: the change-over unit link and the LTX
// link of a slave exciter, their deadlines and checks, and the own link
// address.
#include "alarms/ltxLinks.h"
#include "alarms/logicaTxState.h"

#include "alarms/linkChannels.h"
#include "Config/eventBitmaps.h"
#include "alarms/logicaTxConfig.h"
#include "base/logs.h"
#include "base/utils.h"
#include "ids/alarmIds.h"

using namespace logicaTx;

namespace {

bool expired(std::atomic<uint32_t>& deadline)
{
    // Read once so both tests see the same value. Zero is ruled out first because it means not
    // armed, not a time already passed.
    uint32_t d = deadline.load();
    return d != 0 && checkDeadlineCs(0, d, nullptr) == -1;
}

} // namespace

namespace logicaTx {

void changeOverLinkCheck()
{
    State& s = st();
    if (expired(s.coRestartDeadline)) {
        // Cleared before the reopen, so one silence causes one restart; the next message from the
        // change-over unit arms it again.
        s.coRestartDeadline = 0;
        linkChannels().reopenSerialChannel(2);
        logInfo("RESTART Change Over connection \n\n");
    }
    // Judged apart from the restart: with a connection timeout of 10 s, the link is reported down
    // after 10 s of silence and the channel reopened after 15 s.
    if (expired(s.coLinkDeadline)) {
        s.coLinkDeadline = 0;
        LogicaTx_SetChangeOverLink(0);
        logInfo("Change Over disconnection detected \n\n");
    }
}

void ltxLinkCheck()
{
    State& s = st();
    if (!expired(s.ltxDeadline))
        return;
    // Disarming makes the time-out act once. The link word drops in any exciter mode, the slave
    // flag only in mode 1.
    s.ltxDeadline = 0;
    s.ltxLink = 0;
    logInfo("LTX disconnection detected \n\n");
    if (getExciterMode() == 1) {
        printLine("        {LTX}   IsolatedSlave ---  TIME-OUT --- ");
        s.slaveConnected = 0;
    }
}

} // namespace logicaTx

uint8_t LogicaTx_GetOwnLinkAddress()
{
    return static_cast<uint8_t>(getControlSerialAddress());
}

void LogicaTx_SetSlaveConnected(uint8_t v)
{
    st().slaveConnected = v;
}

uint8_t LogicaTx_GetSlaveConnected()
{
    return st().slaveConnected.load();
}

void LogicaTx_ArmLtxDeadline(uint8_t arm)
{
    uint32_t d = 0;
    if (arm) {
        // Seconds become hundredths: a timeout of 5 asks for a deadline 500 ahead.
        d = getDeadlineCs(100u * getLTXConnectionTimeout());
        if (d == 0)
            d = 1; // 0 means not armed
    }
    st().ltxDeadline = d;
}

void LogicaTx_StartBackToRemoteTimer(uint8_t arm)
{
    // There is only one deadline behind both names, so a 0 here also disarms what
    // exciterModeChanged armed.
    LogicaTx_ArmLtxDeadline(arm);
}

uint32_t LogicaTx_GetLtxDeadline()
{
    return st().ltxDeadline.load();
}

void LogicaTx_SetLocalForcedByChangeOver(uint8_t v)
{
    st().localForced = v;
}

uint8_t LogicaTx_IsLocalForcedByChangeOver()
{
    return static_cast<uint8_t>(st().localForced.load());
}

uint32_t LogicaTx_GetChangeOverLink()
{
    return st().changeOverLink.load();
}

void LogicaTx_SetChangeOverLink(uint32_t v)
{
    st().changeOverLink = v;
    // Keeps the event bit in step with the word, so link changes should come through here and not
    // write the word directly.
    setEventBit(v != 0, EVENT_CHANGE_OVER_LINK);
}

void LogicaTx_ChangeOverMessageSeen()
{
    State& s = st();
    // Each message pushes both deadlines forward; the link setter runs only when the word was 0,
    // so steady traffic does not set the event bit again each time.
    s.coLinkDeadline = getDeadlineCs(100u * getChangeOverConnectionTimeout());
    if (s.changeOverLink.load() == 0)
        LogicaTx_SetChangeOverLink(1);
    // 1500 hundredths are 15 s, fixed, whatever the connection timeout is.
    s.coRestartDeadline = getDeadlineCs(1500);
}

uint32_t LogicaTx_GetChangeOverMasterMode()
{
    return st().coMasterMode.load();
}

void LogicaTx_SetChangeOverMasterMode(uint32_t v)
{
    st().coMasterMode = v;
    setEventBit(v != 0, EVENT_CO_MASTER);
}

uint32_t LogicaTx_GetLtxLink()
{
    return st().ltxLink.load();
}

void LogicaTx_SetLtxLink(uint32_t v)
{
    st().ltxLink = v;
}
