// Unit slots 0..4: each counts good and failed exchanges with its unit
// and reports the unit connected or disconnected past its thresholds.
#include "alarms/unitSlots.h"
#include "alarms/logicaTxState.h"

#include "base/dbPool.h"
#include "base/logs.h"

using namespace logicaTx;

// Replaces thresholds and callback only: the slot's running count and connected state carry over.
void UnitSlot_Configure(uint32_t slot, int32_t connectThreshold, int32_t disconnectThreshold,
                        void (*onConnect)(uint32_t slot))
{
    if (slot >= kSlotCount)
        return;
    UnitSlot& u = st().slots[slot];
    u.connectThreshold = connectThreshold;
    u.disconnectThreshold = disconnectThreshold;
    u.onConnect = onConnect;
}

// Successes count up from 0 while disconnected. With connectThreshold 3, the counter goes 1, 2, 3
// and the third call connects; a threshold of 0 or less connects at once.
void UnitSlot_SetConnected(uint32_t slot)
{
    if (slot >= kSlotCount)
        return;
    State& s = st();
    UnitSlot& u = s.slots[slot];
    if (u.connected) {
        // A success cancels the failures counted so far, so only an unbroken run of them
        // disconnects.
        if (u.counter < 0)
            u.counter = 0;
        return;
    }
    if (u.counter < u.connectThreshold)
        u.counter++;
    if (u.counter < u.connectThreshold)
        return;
    u.counter = 0;
    u.connected = 1;
    // fetch_or returns the mask before the change, hence the second OR: slot 2 joining mask 1
    // publishes 5.
    uint32_t mask = s.connectedUnits.fetch_or(1u << slot) | (1u << slot);
    setDbAreaCell(13, 15, mask);
    logInfo("Unit on slot %d CONNECTED \n\n", static_cast<int>(slot));
    // Runs once per transition, after the state and mask are updated, so the callback sees the
    // slot connected.
    if (u.onConnect)
        u.onConnect(slot);
}

void UnitSlot_SetDisconnected(uint32_t slot)
{
    if (slot >= kSlotCount)
        return;
    State& s = st();
    UnitSlot& u = s.slots[slot];
    if (!u.connected) {
        if (u.counter > 0)
            u.counter = 0;
        return;
    }
    // Failures count below zero: with disconnectThreshold 2, -1 keeps the unit connected and -2
    // drops it.
    if (u.counter > -u.disconnectThreshold)
        u.counter--;
    if (u.counter > -u.disconnectThreshold)
        return;
    u.counter = 0;
    u.connected = 0;
    u.word5 = 0;
    uint32_t mask = s.connectedUnits.fetch_and(~(1u << slot)) & ~(1u << slot);
    setDbAreaCell(13, 15, mask);
    logErr("Unit on slot %d DISCONNECTED \n\n", static_cast<int>(slot));
}

uint32_t UnitSlot_IsConnected(uint32_t slot)
{
    return slot < kSlotCount ? st().slots[slot].connected : 0;
}

uint32_t LogicaTx_GetConnectedUnits()
{
    return st().connectedUnits.load();
}
