// Result codes of the communication-table writes and reads.
#pragma once

#include <cstdint>

constexpr uint32_t COMTAB_OK = 0;
constexpr uint32_t COMTAB_NO_ELEMENT = 1;
constexpr uint32_t COMTAB_BUSY = 9;
constexpr uint32_t COMTAB_OUT_OF_RANGE = 11;
constexpr uint32_t COMTAB_REFUSED = 13;
constexpr uint32_t COMTAB_NOT_WRITABLE = 15;
constexpr uint32_t COMTAB_READ_REFUSED = 22;
