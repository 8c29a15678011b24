#include <algorithm>
#include <bit>

#include "edit/edit_store_internal.h"

namespace edit {

namespace {

std::uint64_t key(std::uint32_t row, std::uint32_t col) { return std::uint64_t{row} << 32 | col; }

}  // namespace

// The slot of the cell (row, col): its own, or the free one where it would go.
std::size_t EditStore::slotOf(std::uint32_t row, std::uint32_t col) const {
  const std::size_t mask = slots_.size() - 1;
  // The top bits of the product mix row and column alike; lower ones would
  // see only the column, and a sheet of few columns would pile up in one run.
  const int bits = std::countr_zero(slots_.size());
  std::size_t at = static_cast<std::size_t>((key(row, col) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  while (slots_[at] != kFree && (cells_[slots_[at]].row != row || cells_[slots_[at]].col != col)) at = (at + 1) & mask;
  return at;
}

void EditStore::rehash(std::size_t slots) {
  slots_.assign(slots, kFree);
  for (std::size_t i = 0; i < cells_.size(); ++i)
    slots_[slotOf(cells_[i].row, cells_[i].col)] = static_cast<std::uint32_t>(i);
}

const EditStore::CellEdit* EditStore::editOf(std::uint32_t row, std::uint32_t col) const {
  if (slots_.empty()) return nullptr;
  const std::uint32_t slot = slots_[slotOf(row, col)];
  return slot == kFree ? nullptr : &cells_[slot];
}

void EditStore::setCell(std::uint32_t row, std::uint32_t col, std::size_t begin, std::size_t end,
                        std::string_view text) {
  if ((cells_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(64, slots_.size() * 2));
  auto& slot = slots_[slotOf(row, col)];
  const std::size_t at = texts_.size();
  texts_.append(text);
  if (slot == kFree) {
    slot = static_cast<std::uint32_t>(cells_.size());
    cells_.push_back({row, col, begin, end, at, text.size()});
  } else {
    // Its old text stays unused in the arena.
    cells_[slot].textAt = at;
    cells_[slot].textSize = text.size();
  }
}

void EditStore::dropBefore(std::size_t offset) {
  const auto passed = [&](const CellEdit& e) { return e.end <= offset && e.begin < offset; };
  if (std::none_of(cells_.begin(), cells_.end(), passed)) return;
  std::vector<CellEdit> kept;
  std::string texts;
  for (const CellEdit& e : cells_)
    if (!passed(e)) {
      kept.push_back({e.row, e.col, e.begin, e.end, texts.size(), e.textSize});
      texts += textOf(e);
    }
  cells_ = std::move(kept);
  texts_ = std::move(texts);
  rehash(std::max<std::size_t>(64, std::bit_ceil(cells_.size() * 2 + 1)));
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
