#include "xlsx/grid.h"

#include "platform/allocator.h"

namespace xlsx {

void Grid::reserve(std::size_t cells, std::size_t bytes) {
  // A big sheet's grid is filled once from end to end: huge pages save most of its page faults.
  celdo::reserveOnHugePages(cellEnd_, cells);
  celdo::reserveOnHugePages(text_, bytes);
}

void Grid::setCell(std::size_t r, std::size_t c, std::string_view text) {
  // Rebuilding is linear, so callers that replace many cells build a new grid instead.
  Grid out;
  out.reserve(cellEnd_.size(), text_.size() + text.size());
  for (std::size_t i = 0; i < rowCount(); ++i) {
    out.addRow();
    for (std::size_t j = 0; j < rowLength(i); ++j) out.addCell(i == r && j == c ? text : cell(i, j));
  }
  *this = std::move(out);
}

Grid Grid::fromRows(const std::vector<std::vector<std::string>>& rows) {
  Grid g;
  for (const auto& row : rows) {
    g.addRow();
    for (const auto& cell : row) g.addCell(cell);
  }
  return g;
}

std::vector<std::vector<std::string>> Grid::toRows() const {
  std::vector<std::vector<std::string>> rows(rowCount());
  for (std::size_t r = 0; r < rowCount(); ++r)
    for (std::size_t c = 0; c < rowLength(r); ++c) rows[r].emplace_back(cell(r, c));
  return rows;
}

}  // namespace xlsx
