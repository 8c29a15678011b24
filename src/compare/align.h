#pragma once
// Minimum-cost alignment of the rows (or columns) of two grids.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compare/cell_table.h"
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
// Cells from which a pair of tables takes the path made for long near-copies.
inline constexpr std::size_t kLongTableCells = std::size_t{1} << 22;
// The same alignment for the rows of two tables that share their texts
// (shareTexts); pairs of at least `longFrom` cells, less a common tail, take
// the path whose cost follows the rows that differ, on up to `threads` threads.
Alignment align(const CellTable& a, const CellTable& b, std::size_t longFrom = kLongTableCells, unsigned threads = 1);
// The alignment of the columns of two tables that share their texts, as
// align gives it for their transposes; on up to `threads` threads.
Alignment alignColumns(const CellTable& a, const CellTable& b, unsigned threads = 1);
// The columns of a grid, each exactly rowCount() long.
xlsx::Grid transpose(const xlsx::Grid& grid);

}  // namespace celdo
