// The part numbers of the external amplifiers the exciter can drive: one
// block of consecutive model codes (the accepted range of an amplifier's
// identity, power/ampFm.cpp, and the range of the Amplifier_type row,
// Config/keys/logicaTx.def).
#pragma once

#include <cstdint>

constexpr uint32_t EXT_AMP_MODEL_FIRST = 21000;
constexpr uint32_t EXT_AMP_MODEL_COUNT = 1000;
