// The board's option bits: the Select_Write mask of the logic region
// (ids/optionBits.h names the bits). The start-up and the keys set them for
// the fitted options; the drivers and the subsystems read them.
#pragma once

#include <cstdint>

// Sets (flag 1) or clears (any other flag) the given bits of the Select_Write
// mask; publishes the mask and marks the group on every call.
void setSelectWriteBits(uint32_t bits, uint32_t flag);
// 1 when every given bit is set in the Select_Write mask.
int hasSelectWriteBits(uint32_t bits);
