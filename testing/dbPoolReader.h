// DbPool read the way another program reads it: from a separate process
// that maps the shared-memory object by its name.
#pragma once

#include "ids/dbPoolCells.h"

#include <cstdint>
#include <vector>

// Forks a child that opens the grid read-only by name and reads each cell
// (a name of the catalogue, CELL_EVENT_BITMAP[0], or dbCell(section, item)).
// Returns 0 with the values, -1 when the child could not map the grid.
int readDbPoolCellsInChild(const std::vector<DbCell>& cells, std::vector<uint32_t>* values);
