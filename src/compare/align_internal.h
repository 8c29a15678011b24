#pragma once
// Minimum-cost alignment of the rows (or columns) of two cell tables.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "access/cell_table.h"

namespace celdo {

// Index pairs; -1 marks a row without partner.
using Alignment = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The number of non-empty cells in a row of ids: the cost of leaving it unpaired.
inline std::int64_t countNonEmpty(std::span<const std::uint32_t> row) {
  std::int64_t count = 0;
  for (const std::uint32_t id : row) count += id != 0 ? 1 : 0;
  return count;
}
// The number of positions where two rows of shared ids differ, a position
// past a row's end being empty: the cost of pairing them.
inline std::int64_t calcMatchCost(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::int64_t cost = 0;
  for (std::size_t k = 0; k < common; ++k) cost += a[k] != b[k] ? 1 : 0;
  return cost + countNonEmpty((a.size() > b.size() ? a : b).subspan(common));
}
// Cells from which a pair of tables takes the path made for long near-copies.
inline constexpr std::size_t kLongTableCells = std::size_t{1} << 22;
// The minimum-cost alignment of the rows of two tables that share their
// texts (shareTexts), with the tie-breaks pairing > removal > addition judged
// from the end; pairs of at least `longFrom` cells, less a common tail, take
// the path whose cost follows the rows that differ, on up to `threads` threads.
Alignment align(const CellTable& a, const CellTable& b, std::size_t longFrom = kLongTableCells, unsigned threads = 1);
// The alignment of the columns of two tables that share their texts, as
// align gives it for their transposes; on up to `threads` threads.
Alignment alignColumns(const CellTable& a, const CellTable& b, unsigned threads = 1);

}  // namespace celdo
