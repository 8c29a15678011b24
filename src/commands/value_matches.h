#pragma once
// Finding the cells of a grid whose shown text a pattern matches, for grep
// and sd alike.

#include <cstddef>
#include <functional>
#include <string_view>

#include "commands/pattern.h"
#include "xlsx/grid.h"

namespace celdo {

// A grid position in row order; rows without positions are passed over.
struct GridPosition {
  const xlsx::Grid& grid;
  std::size_t r = 0, c = 0;
  explicit GridPosition(const xlsx::Grid& g) : grid(g) { settle(); }
  [[nodiscard]] bool valid() const { return r < grid.rowCount(); }
  [[nodiscard]] std::string_view text() const { return grid.cell(r, c); }
  void next() {
    ++c;
    settle();
  }
  void finish() { r = grid.rowCount(); }

 private:
  void settle() {
    while (r < grid.rowCount() && c >= grid.rowLength(r)) {
      ++r;
      c = 0;
    }
  }
};

// Calls `hit` with each position of `grid`, in row order, whose text
// `pattern` matches; empty positions between cells are texts too.
void forEachValueMatch(const Pattern& pattern, const xlsx::Grid& grid,
                       const std::function<void(const GridPosition& at)>& hit);

}  // namespace celdo
