#pragma once
// Where a worksheet's rows, cells, column styles, hyperlinks and array ranges
// lie in its part's text, found without parsing the cells.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"

namespace edit {

class SheetIndex {
 public:
  // A row element: its offsets in the part's text and what a new cell of it needs.
  struct Row {
    std::uint32_t number;
    std::size_t begin, openEnd, closeBegin, end;
    bool empty;
    std::uint32_t qnameSize;
    std::uint32_t styleAt, styleSize;  // the raw s attribute, from begin; size 0 when none
  };
  // A cell element of a row, or where a new one goes (begin == end).
  struct CellSpan {
    std::uint32_t row, col;
    std::size_t begin, end;
  };
  // A hyperlink element and what it points through.
  struct Link {
    std::size_t begin = 0, end = 0;
    std::string ref, relId;
  };

  // An index over the whole text `xml`, which must outlive it.
  static SheetIndex whole(std::string_view xml);
  // An index over a text that arrives in stretches (append) and goes once
  // passed on (dropBefore): only a window of it is held, offsets stay those
  // of the whole text, and array ranges are not looked for.
  static SheetIndex windowed();

  // Finds every element of the text; the index of a whole text is built so.
  celdo::Result<void> index() { return indexSome(true); }
  // Indexes the elements that have arrived whole since the last call,
  // stopping after the first row numbered above `upTo`; with `final`, the
  // text at hand holds the rest and every element must end.
  celdo::Result<void> indexSome(bool final, std::uint32_t upTo = ~std::uint32_t{0});
  // Moves the walk, inside the sheet data, on to the row element numbered
  // `number` that begins at `at`: the rows before are passed unread.
  void skipTo(std::size_t at, std::uint32_t number);
  // Appends the next bytes of a windowed text.
  void append(std::string_view more);
  // Forgets the rows that end at or before `offset`, which have been passed
  // on, and the window's text before it.
  void dropBefore(std::size_t offset);
  // Lets go of the text, once nothing more is read from it.
  void dropText();
  // Lets go of what finding cells needed, once the edits are done.
  void dropRows();

  // The text at hand: all of it, or a windowed text's stretch not yet passed on.
  [[nodiscard]] std::string_view xml() const { return xml_; }
  // Where the text at hand begins in the part's text.
  [[nodiscard]] std::size_t base() const { return base_; }
  // Where the text at hand ends in the part's text.
  [[nodiscard]] std::size_t textEnd() const { return base_ + xml_.size(); }
  // Bytes [begin, end) of the part's text, which must lie in the text at hand.
  [[nodiscard]] std::string_view text(std::size_t begin, std::size_t end) const {
    return xml_.substr(begin - base_, end - begin);
  }
  // How far the walk over the elements has come, and whether it is inside the sheet data.
  [[nodiscard]] std::size_t walkedTo() const { return cursor_.at; }
  [[nodiscard]] bool inSheetData() const { return cursor_.inSheetData; }

  // The row elements indexed and not dropped, in document order.
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
  // The indices in rows() of the row elements numbered `number`.
  [[nodiscard]] auto rowsNumbered(std::uint32_t number) const {
    const auto [first, last] = std::equal_range(rowOrder_.begin(), rowOrder_.end(), std::pair{number, 0u},
                                                [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::ranges::subrange(first, last);
  }
  // The row element's qualified name.
  [[nodiscard]] std::string_view qnameOf(const Row& r) const { return text(r.begin + 1, r.begin + 1 + r.qnameSize); }
  // The row element's raw s attribute; empty when none.
  [[nodiscard]] std::string_view styleOf(const Row& r) const {
    return text(r.begin + r.styleAt, r.begin + r.styleAt + r.styleSize);
  }
  // The raw style of the first column element that holds `col`; nullopt when none does.
  [[nodiscard]] std::optional<std::string_view> columnStyle(std::uint32_t col) const;
  // True when the cell lies in the range of an array or data-table formula.
  [[nodiscard]] bool computed(std::uint32_t row, std::uint32_t col) const;
  // The hyperlink elements, in document order.
  [[nodiscard]] const std::vector<Link>& links() const { return links_; }

  // The cells of row element `ri`, listed once: sd walks a sheet row by row.
  celdo::Result<const std::vector<CellSpan>*> cellsOf(std::size_t ri);
  // The cell (row, col), or where a new one goes (`found` false), and the index of its row element.
  celdo::Result<CellSpan> locate(std::uint32_t row, std::uint32_t col, bool& found, std::size_t& rowIndex);

 private:
  explicit SheetIndex(bool windowed) : windowed_(windowed) {}
  void findComputed();

  bool windowed_;
  std::string_view xml_;
  std::size_t base_ = 0;
  std::string window_;  // xml_'s bytes, for a windowed text

  std::vector<Row> rows_;
  // (row number, index in rows_), by number and then in document order: a
  // number may be stored twice, and rows need not come in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rowOrder_;
  struct ColStyle {
    std::uint32_t min, max;
    std::string style;
  };
  std::vector<ColStyle> cols_;
  std::optional<std::size_t> scannedRow_;  // the row element whose cells rowCells_ lists
  std::vector<CellSpan> rowCells_;
  std::vector<Link> links_;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> computed_;  // array ranges

  // Where the walk over the elements stands: a windowed text is indexed a
  // stretch at a time as it arrives.
  struct Cursor {
    std::size_t at = 0, depth = 0;
    bool inSheetData = false, inHyperlinks = false, inCols = false;
    std::uint32_t lastRow = 0;
  } cursor_;
};

}  // namespace edit
