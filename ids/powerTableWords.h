// The words of the amplifier power table (getPowerTableWord /
// setPowerTableWord): the measures write them, the loops, power alarms,
// fans and alarm handlers read them. Words 7 to 10 are mirrored into DbPool.
#pragma once

#include <cstdint>

enum PowerTableWord : uint8_t {
    PTW_FWD_DETECTOR = 0,       // raw forward detector count (first family), ADC counts
    PTW_FWD_DBM = 1,            // forward power, 0.1 dBm (signed)
    PTW_FWD_MW = 2,             // forward power, 0.01 mW
    PTW_FWD_PERCENT = 3,        // forward power in percent of the nominal power
    PTW_REF_DBM = 4,            // reflected power, 0.1 dBm (signed; -600: no reading)
    PTW_REF_MW = 5,             // reflected power, 0.01 mW
    PTW_REF_PERCENT = 6,        // reflected power in percent of the nominal power
    PTW_AMP_TEMPERATURE = 7,    // amplifier temperature, degrees C
    PTW_AMP_TEMPERATURE_2 = 8,  // second amplifier temperature sensor, degrees C
    PTW_BOARD_TEMPERATURE = 9,  // board temperature, whole degrees C (signed)
    PTW_AMP_CURRENT = 10,       // amplifier current
    PTW_FWD_MEAN = 11,          // forward detector mean, counts
    PTW_REF_MEAN = 13,          // reflected detector mean, counts
    PTW_REF_DBM_UNFLOORED = 15, // reflected level before the display floor, 0.1 dBm
};
