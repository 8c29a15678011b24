#pragma once
// Minimum-cost alignment of the rows (or columns) of two grids.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xlsx/grid.h"

namespace celdo {

// A row (or column) of cell texts; positions past the end read as "".
using Row = std::vector<std::string>;
// Index pairs; -1 marks a row without partner.
using Alignment = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The number of non-empty strings in a row: the cost of leaving it unpaired.
std::int64_t countNonEmpty(const Row& row);
// The number of positions where two rows differ: the cost of pairing them.
std::int64_t calcMatchCost(const Row& a, const Row& b);
// The minimum-cost alignment of two lists of rows, with the tie-breaks
// pairing > removal > addition judged from the end.
Alignment align(const std::vector<Row>& a, const std::vector<Row>& b);
// The same alignment for the rows of two grids, without copying them.
Alignment align(const xlsx::Grid& a, const xlsx::Grid& b);
// The columns of a grid, each exactly rowCount() long.
xlsx::Grid transpose(const xlsx::Grid& grid);

}  // namespace celdo
