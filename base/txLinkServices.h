// The seam between the transmitter logic (alarms/) and the link channels
// (links/), which include neither each other: each calls the other through a
// struct of function pointers that core/ registers at start-up
// (registerLinkLogicServices, core/linkLogicServices.h).
#pragma once

#include <cstdint>

// What the link channels ask of the transmitter logic.
struct TxLogicServices {
    // Unit slots 0..4: one good / failed exchange with the slot's unit.
    void (*unitSlotConnected)(uint32_t slot);
    void (*unitSlotDisconnected)(uint32_t slot);
    void (*configureUnitSlot)(uint32_t slot, int32_t connectThreshold, int32_t disconnectThreshold,
                              void (*onConnect)(uint32_t slot));
    uint32_t (*isUnitSlotConnected)(uint32_t slot);
    // Arms (1) or disarms (0) the LTX deadline; the LTX link word.
    void (*armLtxDeadline)(uint8_t arm);
    void (*setLtxLink)(uint32_t v);
    // A message from the change-over unit arms its link deadlines.
    void (*changeOverMessageSeen)();
    // The lockout state (1 locked out) and the control mode (1 LOCAL).
    uint8_t (*getLockoutState)();
    uint8_t (*getControlMode)();
    void (*setLocalMode)(uint8_t mode);
    // The front-panel key word, the ON start request, the reserve
    // configuration number and its mismatch.
    uint32_t (*getKeyLockWord)();
    uint32_t (*getTxStartRequest)();
    uint8_t (*getReserveConfigState)();
    void (*setReserveConfigMismatch)(uint8_t v);
};

// What the transmitter logic asks of the link channels.
struct LinkChannelServices {
    // Opens every channel at start; polls them every step of the logic.
    void (*openChannels)();
    void (*pollChannels)();
    // Opens (again) a UDP link, reopens a serial channel (see
    // links/comChannels.h, links/serialChannels.h).
    int (*openSocketChannel)(int link);
    int (*reopenSerialChannel)(int ch);
    // The default settings of both Ethernet interfaces.
    void (*setDefaultEthernet0)();
    void (*setDefaultEthernet1)();
    // An element of the RF detector on a unit slot (0 done).
    int (*readRfDetector)(uint8_t slot, uint32_t kind, uint32_t element, int32_t* value);
    // The units of a master exciter: start, configuration, 10 ms tick.
    void (*initializeUnits)();
    void (*configureUnits)();
    void (*unitsTick)();
    // The link of a slave exciter: start, configuration, 10 ms tick.
    void (*slaveInitialized)();
    void (*slaveConfigured)();
    void (*slaveTic)();
};
