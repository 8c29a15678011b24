#pragma once
// The cost table of a row alignment, filled only where a minimum-cost path can pass.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compare/align_internal.h"
#include "compare/id_rows_internal.h"

namespace celdo {

// Two-bit decisions: which predecessor gave a cell of a cost table its cost.
enum Move : std::uint8_t { kDiag = 0, kUp = 1, kLeft = 2, kDead = 3 };

// The alignment read backwards from (n, m) along the moves of a filled cost
// table, `moveAt(i, j)` giving the move of cell (i, j).
template <typename MoveAt>
Alignment traceMoves(std::size_t n, std::size_t m, MoveAt&& moveAt) {
  Alignment out;
  out.reserve(n + m);
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    switch (moveAt(i, j)) {
      case kDiag:
        out.emplace_back(static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1));
        --i;
        --j;
        break;
      case kUp:
        out.emplace_back(static_cast<std::int64_t>(i - 1), -1);
        --i;
        break;
      default:
        out.emplace_back(-1, static_cast<std::int64_t>(j - 1));
        --j;
        break;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// What the table needs to know of the rows of both sides (both non-empty).
struct BandInput {
  IdRows a, b;
  const std::vector<std::int64_t>& wA;  // countNonEmpty of each row of a
  const std::vector<std::int64_t>& wB;
  // Twice a lower bound of each row's share of the cost of any alignment,
  // all 0 when there is no bound.
  const std::vector<std::int64_t>& shareA;
  const std::vector<std::int64_t>& shareB;
  bool prune;      // first find a good alignment with a narrow beam, whose cost limits the exact pass
  bool priceRuns;  // price pairings a run of rows at a time where rows fit a 64-bit mask
};

// The minimum-cost alignment of the rows of both sides, exactly as the full
// table read backwards gives it.
Alignment alignBanded(const BandInput& in);

}  // namespace celdo
