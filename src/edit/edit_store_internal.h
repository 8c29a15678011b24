#pragma once
// The new elements of a worksheet's edited cells and hyperlinks, by where
// they go in the part's text, until they are saved or passed on.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/flat_map.h"
#include "edit/part_splice_internal.h"
#include "edit/sheet_index_internal.h"

namespace edit {

class EditStore {
 public:
  // A cell's new element and the bytes of the part's text it replaces.
  struct CellEdit {
    std::uint32_t row, col;
    std::size_t begin, end;        // the old element, or where a new one goes
    std::size_t textAt, textSize;  // in texts_
  };

  // The edits of cells, in the order of their first write.
  [[nodiscard]] std::span<const CellEdit> cells() const { return cells_; }
  // The new element of an edited cell.
  [[nodiscard]] std::string_view textOf(const CellEdit& e) const {
    return std::string_view(texts_).substr(e.textAt, e.textSize);
  }
  // The edit of the cell (row, col); nullptr when it has none.
  [[nodiscard]] const CellEdit* editOf(std::uint32_t row, std::uint32_t col) const;
  // Makes `text` the new element of the cell (row, col), which replaces bytes
  // [begin, end); a cell written again keeps its place.
  void setCell(std::uint32_t row, std::uint32_t col, std::size_t begin, std::size_t end, std::string_view text);

  // The new hyperlink elements, by index in the sheet's list of links.
  [[nodiscard]] const std::map<std::size_t, std::string>& links() const { return links_; }
  void setLink(std::size_t link, std::string element) { links_[link] = std::move(element); }
  void clearLinks() { links_.clear(); }

  // The cells, (row, col), whose formula went: the calculation chain forgets them.
  [[nodiscard]] const std::vector<std::pair<std::uint32_t, std::uint32_t>>& removedFormulas() const {
    return removedFormulas_;
  }
  void formulaRemoved(std::uint32_t row, std::uint32_t col) { removedFormulas_.emplace_back(row, col); }

  // True while no edit of a cell or hyperlink is held.
  [[nodiscard]] bool empty() const { return cells_.empty() && links_.empty(); }
  // Forgets the cell edits that end at or before `offset`, which have been passed on.
  void dropBefore(std::size_t offset);
  // Lets go of the lookup by cell, once the edits are done.
  void dropLookup() { lookup_ = {}; }
  // The splices of the cell edits, new cells at one place in column order,
  // then those of the hyperlinks, whose elements lie at `links`.
  std::vector<Splice> splices(const std::vector<SheetIndex::Link>& links);

 private:
  // Their texts lie back to back in one arena: a replacement may touch every
  // cell of a big sheet.
  std::vector<CellEdit> cells_;
  std::string texts_;
  // Cell (row << 32 | col) -> index in cells_.
  celdo::FlatMap<std::uint64_t, std::uint32_t> lookup_;
  std::map<std::size_t, std::string> links_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> removedFormulas_;
};

}  // namespace edit
