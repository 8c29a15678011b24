#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "compare/align_internal.h"
#include "compare/banded_table_internal.h"

namespace celdo {

namespace {

using Cost = std::int64_t;

// The full table over a matrix of pairing costs, with the usual tie-breaks:
// for few rows (here columns) whose costs are all known.
Alignment alignByMatrix(const std::vector<Cost>& wA, const std::vector<Cost>& wB, const std::vector<Cost>& cost) {
  const std::size_t n = wA.size(), m = wB.size();
  std::vector<Cost> d((n + 1) * (m + 1), 0);
  std::vector<Move> moves((n + 1) * (m + 1), kLeft);
  auto at = [&](std::size_t i, std::size_t j) -> Cost& { return d[i * (m + 1) + j]; };
  for (std::size_t i = 1; i <= n; ++i) {
    at(i, 0) = at(i - 1, 0) + wA[i - 1];
    moves[i * (m + 1)] = kUp;
  }
  for (std::size_t j = 1; j <= m; ++j) at(0, j) = at(0, j - 1) + wB[j - 1];
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const Cost up = at(i - 1, j) + wA[i - 1], add = at(i, j - 1) + wB[j - 1];
      const Cost diag = at(i - 1, j - 1) + cost[(i - 1) * m + (j - 1)];
      // Pairing beats removal on a tie, and both beat addition on a tie.
      at(i, j) = std::min({up, add, diag});
      moves[i * (m + 1) + j] = diag == at(i, j) ? kDiag : up == at(i, j) ? kUp : kLeft;
    }
  return traceMoves(n, m, [&](std::size_t i, std::size_t j) { return moves[i * (m + 1) + j]; });
}

// Column pairs up to this many are all priced in one pass over the rows.
constexpr std::size_t kMatrixPairs = std::size_t{1} << 16;

// The pairing cost of every column of a with every column of b, and each
// column's non-empty count, from rows [from, to) of both tables.
void columnCosts(const CellTable& a, const CellTable& b, std::size_t from, std::size_t to, std::vector<Cost>& cost,
                 std::vector<Cost>& wA, std::vector<Cost>& wB) {
  const std::size_t n = a.width(), m = b.width();
  std::vector<std::uint32_t> rowA(n), rowB(m), counts(n * m, 0);
  std::vector<std::uint32_t> filledA(n, 0), filledB(m, 0);
  for (std::size_t r = from; r < to; ++r) {
    // A position past a row's end reads as the empty text, id 0.
    std::fill(rowA.begin(), rowA.end(), 0);
    std::fill(rowB.begin(), rowB.end(), 0);
    if (r < a.rowCount()) std::copy(a.row(r), a.row(r) + a.rowLength(r), rowA.begin());
    if (r < b.rowCount()) std::copy(b.row(r), b.row(r) + b.rowLength(r), rowB.begin());
    for (std::size_t i = 0; i < n; ++i) filledA[i] += rowA[i] != 0;
    for (std::size_t j = 0; j < m; ++j) filledB[j] += rowB[j] != 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t x = rowA[i];
      std::uint32_t* line = counts.data() + i * m;
      for (std::size_t j = 0; j < m; ++j) line[j] += x != rowB[j] ? 1U : 0U;
    }
  }
  cost.assign(n * m, 0);
  for (std::size_t k = 0; k < n * m; ++k) cost[k] = counts[k];
  wA.assign(filledA.begin(), filledA.end());
  wB.assign(filledB.begin(), filledB.end());
}

}  // namespace

Alignment alignColumns(const CellTable& a, const CellTable& b, unsigned threads) {
  const std::size_t n = a.width(), m = b.width();
  // Too many pairs to price at once: the columns are aligned as the rows of the transposes.
  if (n == 0 || m == 0 || n * m > kMatrixPairs) return align(transpose(a), transpose(b), kLongTableCells, threads);
  const std::size_t rows = std::max(a.rowCount(), b.rowCount());
  // Counts of one slice of rows fit 32 bits; a few slices side by side on long sheets.
  const std::size_t slices = std::clamp<std::size_t>(std::min<std::size_t>(threads, rows / 65536), 1, 8);
  const std::size_t per = std::max<std::size_t>(1, (rows + slices - 1) / slices);
  std::vector<std::vector<Cost>> cost(slices), wA(slices), wB(slices);
  {
    std::vector<std::jthread> helpers;
    for (std::size_t s = 1; s < slices; ++s)
      helpers.emplace_back(
          [&, s] { columnCosts(a, b, s * per, std::min(rows, (s + 1) * per), cost[s], wA[s], wB[s]); });
    columnCosts(a, b, 0, std::min(rows, per), cost[0], wA[0], wB[0]);
  }
  for (std::size_t s = 1; s < slices; ++s) {
    for (std::size_t k = 0; k < n * m; ++k) cost[0][k] += cost[s][k];
    for (std::size_t i = 0; i < n; ++i) wA[0][i] += wA[s][i];
    for (std::size_t j = 0; j < m; ++j) wB[0][j] += wB[s][j];
  }
  return alignByMatrix(wA[0], wB[0], cost[0]);
}

}  // namespace celdo
