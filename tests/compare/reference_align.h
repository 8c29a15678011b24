#pragma once
// The full-table alignment, kept as the reference the production one must match.

#include <algorithm>
#include <span>
#include <vector>

#include "access/cell_table.h"
#include "compare/align_internal.h"

namespace celdo {

// The full cost table with its backwards read over the rows of two tables
// that share their texts, kept as the reference that the production
// alignment must reproduce exactly.
inline Alignment referenceAlign(const CellTable& a, const CellTable& b) {
  const std::size_t n = a.rowCount(), m = b.rowCount();
  auto rowA = [&](std::size_t i) { return std::span(a.row(i), a.rowLength(i)); };
  auto rowB = [&](std::size_t j) { return std::span(b.row(j), b.rowLength(j)); };
  std::vector<std::vector<std::int64_t>> d(n + 1, std::vector<std::int64_t>(m + 1, 0));
  for (std::size_t i = 1; i <= n; ++i) d[i][0] = d[i - 1][0] + countNonEmpty(rowA(i - 1));
  for (std::size_t j = 1; j <= m; ++j) d[0][j] = d[0][j - 1] + countNonEmpty(rowB(j - 1));
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      d[i][j] = std::min({d[i - 1][j] + countNonEmpty(rowA(i - 1)), d[i][j - 1] + countNonEmpty(rowB(j - 1)),
                          d[i - 1][j - 1] + calcMatchCost(rowA(i - 1), rowB(j - 1))});
  Alignment out;
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + calcMatchCost(rowA(i - 1), rowB(j - 1))) {
      out.emplace_back(static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1));
      --i;
      --j;
    } else if (i > 0 && d[i][j] == d[i - 1][j] + countNonEmpty(rowA(i - 1))) {
      out.emplace_back(static_cast<std::int64_t>(i - 1), -1);
      --i;
    } else {
      out.emplace_back(-1, static_cast<std::int64_t>(j - 1));
      --j;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace celdo
