// Communication tables: the single entry of element and block writes of
// every client, routed to the write handler of each table.
#pragma once

#include "ids/comtabResults.h"

#include <cstdint>

// Writes one element; after a successful write of a unit in N+1 operation
// the reserve configuration no longer matches (unless the element is one
// that does not change the configuration).
uint32_t COMTAB_WriteElement(int32_t table, uint32_t element, uint32_t value);
// Writes a block: the RDS sequence of tables 21 to 27 (at most 16 bytes) and
// the FM receiver alarm words of table 47 (8 bytes); a block of another size
// gives 11 and changes nothing.
uint32_t COMTAB_WriteBlock(int32_t table, uint32_t element, const uint8_t* data, uint32_t length);
// Reads are served from DbPool, never here: both give 22.
uint32_t COMTAB_RefuseRead(int32_t table, uint32_t element, uint32_t* destination);
uint32_t COMTAB_RefuseReadTable(int32_t table, uint8_t* destination, uint32_t length);
// Sets alarm input 44 while a reserve configuration directory of an N+1
// reserve is missing.
void checkConkDirs();
