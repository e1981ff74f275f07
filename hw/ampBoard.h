// The amplifier board facts of each HPA model that the drivers read: the
// settings of the amplifier ADC's chip select, the expander holding its
// select line, where each logical DAC is written, the fan controller's
// set-up and the amplifier interface expanders' start-up writes. One
// constant row per model; the row in force is looked up from the stored
// model code on each call, so it follows every change of the code at once
// (power/ampFamily.h holds the behaviour rows of the same models).
#pragma once

#include "hw/spiConverters.h"

#include <cstdint>

struct AmpExpanderInit;

struct AmpBoard {
    uint32_t model; // the HPA model code the detection stores
    // The amplifier ADC's chip select (SPI 2) gets its own settings before
    // each transfer.
    bool spiAdcSettings;
    // The I2C expander holding the amplifier ADC's chip-select line.
    uint8_t adcSelectExpander;
    // Where each logical DAC is written: [1] to [4] for DACs 1 to 4, [0] for
    // every other number (the drive attenuator, DAC 0).
    DacRoute dacRoutes[DAC_ROUTE_COUNT];
    // The fan controller's set-up (returns its result, 0 for none).
    int (*configureFanController)();
    // The amplifier interface expanders' start-up writes, with any HPS code
    // but 3, and in the 4U cabinet (HPS code 3).
    const AmpExpanderInit* expanders;
    const AmpExpanderInit* expandersHps3;
};

// The rows of every model, by code.
extern const AmpBoard kAmpBoards[6];
// The row of an HPA model code; the first model's row for an unknown code.
const AmpBoard& ampBoardOf(uint32_t model);

// The row in force: that of the stored model code (HpaModelCode), looked up
// on each call; a fresh system image holds code 0.
const AmpBoard& ampBoard();
