/*
 * Holds the new elements of edited cells and hyperlinks and finally turns them into splices of the
 * sheet's text. Cell records point into one text arena, and a lookup maps each cell to its
 * record's position in cells_. Reordering that vector invalidates the lookup, so dropBefore
 * rebuilds it, while splices sorts without doing so and must come after the last search by cell.
 */
#include <algorithm>

#include "edit/edit_store_internal.h"

namespace edit {

namespace {

// The row is widened before the shift, so row 2, column 3 gives 0x200000003 and no two cells share
// a key.
std::uint64_t key(std::uint32_t row, std::uint32_t col) { return std::uint64_t{row} << 32 | col; }

}  // namespace

const EditStore::CellEdit* EditStore::editOf(std::uint32_t row, std::uint32_t col) const {
  const auto it = lookup_.find(key(row, col));
  return it == lookup_.end() ? nullptr : &cells_[it->second];
}

void EditStore::setCell(std::uint32_t row, std::uint32_t col, std::size_t begin, std::size_t end,
                        std::string_view text) {
  const auto [it, added] = lookup_.try_emplace(key(row, col), static_cast<std::uint32_t>(cells_.size()));
  const std::size_t at = texts_.size();
  texts_.append(text);
  if (added) {
    cells_.push_back({row, col, begin, end, at, text.size()});
  } else {
    // Its old text stays unused in the arena.
    cells_[it->second].textAt = at;
    // `begin` and `end` are ignored on a repeated write: the span from the first one still names
    // the bytes to replace.
    cells_[it->second].textSize = text.size();
  }
}

void EditStore::dropBefore(std::size_t offset) {
  // With offset 100, a replacement of [80, 100) has passed, but a new cell inserted at [100, 100)
  // has not and is kept.
  const auto passed = [&](const CellEdit& e) { return e.end <= offset && e.begin < offset; };
  if (std::none_of(cells_.begin(), cells_.end(), passed)) return;
  std::vector<CellEdit> kept;
  std::string texts;
  for (const CellEdit& e : cells_)
    if (!passed(e)) {
      kept.push_back({e.row, e.col, e.begin, e.end, texts.size(), e.textSize});
      // textOf reads the old arena, so texts_ may be replaced only after this loop.
      texts += textOf(e);
    }
  cells_ = std::move(kept);
  texts_ = std::move(texts);
  lookup_.clear();
  for (std::size_t i = 0; i < cells_.size(); ++i)
    lookup_.emplace(key(cells_[i].row, cells_[i].col), static_cast<std::uint32_t>(i));
}

std::vector<Splice> EditStore::splices(const std::vector<SheetIndex::Link>& links) {
  std::vector<Splice> spliced;
  std::uint64_t order = 0;
  // New cells at one place go in column order; the lookup by cell is gone by now.
  std::sort(cells_.begin(), cells_.end(),
            [](const auto& a, const auto& b) { return a.begin != b.begin ? a.begin < b.begin : a.col < b.col; });
  spliced.reserve(cells_.size() + links_.size());
  for (const auto& e : cells_) spliced.push_back({e.begin, e.end, order++, textOf(e), nullptr});
  for (const auto& [li, text] : links_) spliced.push_back({links[li].begin, links[li].end, order++, text, nullptr});
  return spliced;
}

}  // namespace edit
