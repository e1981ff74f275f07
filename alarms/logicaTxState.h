// State of the transmitter logic shared by its concern files (internal to
// alarms/): one struct of atomic words, reached through st(), the EEPROM
// items it keeps, and the steps the 10 ms task runs.
#pragma once

#include <atomic>
#include <cstdint>

namespace logicaTx {

// EEPROM items of the logic state. Item 5, the slave flag, records that the
// last lockout had a reflected-power cause: it keeps the power runtime flag
// across a restart (LogicaTx_ClearSlaveFlag clears it).
constexpr uint32_t kItemControlMode = 1, kItemWebControl = 2, kItemTxOn = 3, kItemLockout = 4,
                   kItemSlaveFlag = 5, kItemRetry = 6, kItemLockoutStart = 7, kItemLocalStart = 11;

// Command-manager numbers.
constexpr int kCmdLocal = 0, kCmdRemote = 1, kCmdStart = 3, kCmdStop = 4, kCmdLockoutReset = 5;

constexpr uint32_t kSlotCount = 5;
constexpr uint32_t kLatchedMuteLockout = 128;

struct UnitSlot {
    uint32_t spare0;
    uint32_t connected;
    int32_t counter;
    int32_t connectThreshold;
    int32_t disconnectThreshold;
    uint32_t word5;
    uint32_t spare6;
    void (*onConnect)(uint32_t slot);
};

struct State {
    std::atomic<uint32_t> controlMode{0};
    std::atomic<uint32_t> webControl{0};
    std::atomic<uint32_t> startRequest{0};
    std::atomic<uint32_t> txOn{0};
    std::atomic<uint32_t> changeOverLink{0};
    std::atomic<uint32_t> coMasterMode{1};
    std::atomic<uint32_t> ltxLink{0};
    std::atomic<uint8_t> lockoutState{0};
    std::atomic<uint8_t> lockoutEvent{0};
    std::atomic<uint8_t> retryCount{0};
    std::atomic<uint32_t> lockoutStart{0};
    std::atomic<uint32_t> localStart{0};
    std::atomic<uint32_t> remainingLocal{0};
    std::atomic<uint32_t> coRestartDeadline{0};
    std::atomic<uint32_t> coLinkDeadline{0};
    std::atomic<uint32_t> ltxDeadline{0};
    std::atomic<uint8_t> summary[4] = {};
    std::atomic<uint8_t> powerChange{0};
    std::atomic<uint32_t> powerChangeDeadline{0};
    // Counts every start (and restart) of a power change: the summary step
    // ends only the change it judged.
    std::atomic<uint32_t> powerChangeStarts{0};
    std::atomic<uint32_t> localForced{0};
    std::atomic<uint32_t> connectedUnits{0};
    std::atomic<uint32_t> keyWord{0};
    std::atomic<uint32_t> keyWordPublished{0xFFFFFFFFu};
    std::atomic<uint32_t> boardTemp{0xFFFFFFFFu};
    std::atomic<uint32_t> procState{0};
    std::atomic<uint32_t> retryDeadline{0};
    std::atomic<uint8_t> reflectedLockout{0};
    std::atomic<uint8_t> keyMode{0};
    std::atomic<uint8_t> slaveConnected{0};
    // Summary inputs of the previous step.
    uint8_t summaryBytes[9] = {};
    uint8_t summaryInputSetting = 0;
    UnitSlot slots[kSlotCount] = {};
};

State& st();

// Seconds of the raw monotonic clock.
uint32_t monoRawSeconds();
// EEPROM items of the logic state. Item 5, the slave flag, records that the
// last lockout had a reflected-power cause: it keeps the power runtime flag
// across a restart (LogicaTx_ClearSlaveFlag clears it). 1 or 4 bytes (little-endian).
void writeItem8(uint32_t item, uint32_t v);
void writeItem32(uint32_t item, uint32_t v);
uint8_t readItem8(uint32_t item);
uint32_t readItem32(uint32_t item);
// One line on standard output, flushed.
void printLine(const char* text);

// Steps of the 10 ms task, one per concern.
void keypadStep();
void lockoutCheck();
void ledStep();
void AutoBackToRemote();
void changeOverLinkCheck();
void ltxLinkCheck();

} // namespace logicaTx
