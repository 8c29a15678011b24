#include "commands/value_matches.h"

namespace celdo {

namespace {

// The grid keeps its texts end to end in row order, so one search over all
// of them leads straight to the next cell that can hold a match; only that
// cell is then tested on its own. Most cells are never looked at, which
// matters when hits are rare. Stops early, leaving `at` for the cell-by-cell
// walk, should a text ever lie elsewhere than right after the one before.
void inOnePass(const Pattern& pattern, GridPosition& at, const std::function<void(const GridPosition& at)>& hit) {
  if (!at.valid()) return;
  const xlsx::Grid& grid = at.grid;
  const std::size_t lastRow = grid.rowCount() - 1;
  const char* const base = at.text().data();
  const std::string_view lastCell = grid.cell(lastRow, grid.rowLength(lastRow) - 1);
  const std::string_view all(base, static_cast<std::size_t>(lastCell.data() + lastCell.size() - base));
  std::size_t begin = 0;  // offset of the text at `at`
  // Moves to the next cell; false when the walk ends or must go on cell by cell.
  const auto advance = [&] {
    const std::size_t end = begin + at.text().size();
    at.next();
    if (!at.valid() || at.text().data() != base + end) return false;
    begin = end;
    return true;
  };
  while (true) {
    const auto match = pattern.find(all, begin);
    if (!match) {
      at.finish();
      return;
    }
    // Cells that end before the match starts cannot hold one.
    while (begin + at.text().size() < match->first)
      if (!advance()) return;
    if (match->second <= begin + at.text().size()) {
      // A match that lies inside the cell is one of the cell itself.
      hit(at);
      if (!advance()) return;
      continue;
    }
    // The match runs on into later cells. Each cell it covers is tested on
    // its own and the search resumes after them, so no text is searched
    // twice however far a pattern like a.*b reaches.
    do {
      if (pattern.matches(at.text())) hit(at);
      if (!advance()) return;
    } while (begin < match->second);
  }
}

}  // namespace

void forEachValueMatch(const Pattern& pattern, const xlsx::Grid& grid,
                       const std::function<void(const GridPosition& at)>& hit) {
  GridPosition at(grid);
  if (pattern.contextFree()) inOnePass(pattern, at, hit);
  for (; at.valid(); at.next())
    if (pattern.matches(at.text())) hit(at);
}

}  // namespace celdo
