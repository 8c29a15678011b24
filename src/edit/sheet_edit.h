#pragma once
// One edited worksheet: where its rows, cells and hyperlinks lie in the
// part's text, and the new elements that replace them when it is saved.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "edit/block_walk.h"
#include "edit/part_splice.h"
#include "edit/relationships.h"
#include "edit/streamed_part.h"
#include "edit/table_headers.h"
#include "platform/page_buffer.h"
#include "xlsx/workbook.h"

namespace edit {

struct SheetEdits {
  const xlsx::SheetInfo* info = nullptr;
  celdo::PartBytes bytes;  // the part as stored, inflated
  std::string_view xml;    // its text; for a sheet edited as it streams past, the stretch at hand
  bool indexed = false;

  // A sheet edited as it streams past keeps only a window of its text, from
  // the first row not yet passed on: offsets stay those of the whole text.
  bool streamed = false;
  std::size_t base = 0;  // where xml begins in the part's text
  std::string window;    // xml's bytes, for a streamed sheet
  // Bytes [begin, end) of the part's text, which must lie in xml.
  [[nodiscard]] std::string_view text(std::size_t begin, std::size_t end) const {
    return xml.substr(begin - base, end - begin);
  }

  struct Row {
    std::uint32_t number;
    std::size_t begin, openEnd, closeBegin, end;
    bool empty;
    std::uint32_t qnameSize;
    std::uint32_t styleAt, styleSize;  // the raw s attribute, from begin; size 0 when none
  };
  // The row element's qualified name.
  [[nodiscard]] std::string_view qnameOf(const Row& r) const { return text(r.begin + 1, r.begin + 1 + r.qnameSize); }
  // The row element's raw s attribute; empty when none.
  [[nodiscard]] std::string_view styleOf(const Row& r) const {
    return text(r.begin + r.styleAt, r.begin + r.styleAt + r.styleSize);
  }
  std::vector<Row> rows;
  // (row number, index in rows), by number and then in document order: a
  // number may be stored twice, and rows need not come in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rowOrder;
  // The indices in rows of the row elements numbered `number`.
  [[nodiscard]] auto rowsNumbered(std::uint32_t number) const {
    const auto [first, last] = std::equal_range(rowOrder.begin(), rowOrder.end(), std::pair{number, 0u},
                                                [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::ranges::subrange(first, last);
  }
  struct ColStyle {
    std::uint32_t min, max;
    std::string style;
  };
  std::vector<ColStyle> cols;

  // The cells of the row element looked at last: sd walks a sheet row by row.
  struct CellSpan {
    std::uint32_t row, col;
    std::size_t begin, end;
  };
  std::optional<std::size_t> scannedRow;
  std::vector<CellSpan> rowCells;

  struct Link {
    std::size_t begin = 0, end = 0;
    std::string ref, relId;
  };
  std::vector<Link> links;
  std::map<std::size_t, std::string> linkEdits;  // link index -> new element

  // The new elements of edited cells, in the order of their first write,
  // their texts back to back in one arena: a replacement may touch every
  // cell of a big sheet.
  struct CellEdit {
    std::uint32_t row, col;
    std::size_t begin, end;        // the old element, or where a new one goes
    std::size_t textAt, textSize;  // in editTexts
  };
  std::vector<CellEdit> cellEdits;
  std::string editTexts;
  // Cell -> index in cellEdits, open addressing on row << 32 | col; a slot
  // holds only the index, the edit itself tells its cell.
  std::vector<std::uint32_t> editSlots;
  static constexpr std::uint32_t kFree = ~std::uint32_t{0};
  // The new element of an edited cell.
  [[nodiscard]] std::string_view editText(const CellEdit& e) const {
    return std::string_view(editTexts).substr(e.textAt, e.textSize);
  }
  // The edit of the cell (row, col); nullptr when it has none.
  [[nodiscard]] const CellEdit* editOf(std::uint32_t row, std::uint32_t col) const;
  // Makes `text` the new element of the cell (row, col), which replaces bytes [begin, end).
  void setEdit(std::uint32_t row, std::uint32_t col, std::size_t begin, std::size_t end, std::string_view text);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> removedFormulas;                          // (row, col)
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> computed;  // array ranges

  // Shared-formula groups whose first cell lost its formula while later
  // rows of theirs were still to come; their cells are ungrouped as they arrive.
  struct OpenGroup {
    std::string si, masterText;
    std::uint32_t c1, r1, c2, r2;  // the group's range
    std::uint32_t row, col;        // its first cell
  };
  std::vector<OpenGroup> openGroups;
  std::uint32_t passedRow = 0;  // of a streamed sheet: the highest row number passed on
  // A streamed sheet met something it can edit only when held whole.
  bool needsWhole = false;
  bool ended = false;  // a streamed sheet has passed whole

  std::unique_ptr<StreamedPart> out;  // where a streamed sheet's changes go
  std::unique_ptr<BlockWalk> walk;    // of a big part's stream, while it is read and edited
  SheetRels rels;                     // loaded with the first hyperlink write
  TableHeaders tables;                // loaded with the first value write

  // Where the walk over the elements stands: a streamed sheet is indexed a
  // stretch at a time as its text arrives.
  struct Cursor {
    std::size_t at = 0, depth = 0;
    bool inSheetData = false, inHyperlinks = false, inCols = false;
    std::uint32_t lastRow = 0;
  } cursor;

  // True while no edit of the sheet waits to be saved.
  [[nodiscard]] bool untouched() const {
    return cellEdits.empty() && linkEdits.empty() && !(out != nullptr && out->changed());
  }

  // Finds the rows, column styles, hyperlinks and array ranges of `xml`.
  celdo::Result<void> index();
  // Indexes the elements of xml that have arrived whole since the last call,
  // stopping after the first row numbered above `upTo`; with `final`, xml
  // holds the rest of the text and every element must end.
  celdo::Result<void> indexSome(bool final, std::uint32_t upTo = ~std::uint32_t{0});
  // Moves the walk of a streamed sheet, inside its sheet data, on to the row
  // element numbered `number` that begins at `at`: the rows before are passed unread.
  void skipTo(std::size_t at, std::uint32_t number);
  // Appends the next bytes of a streamed sheet's text to the window.
  void append(std::string_view more);
  // Forgets the rows and edits that end at or before `offset`, which have
  // been passed on, and the window's text before it.
  void dropBefore(std::size_t offset);
  // Lists the cells of row element `ri` into rowCells, unless they are there already.
  celdo::Result<void> scanRow(std::size_t ri);
  // The cell (row, col), or where a new one goes (`found` false), and the index of its row element.
  celdo::Result<CellSpan> locate(std::uint32_t row, std::uint32_t col, bool& found, std::size_t& rowIndex);
  // Lets go of what finding cells needed, once the edits are done.
  void dropIndex();
  // The splices of the cell and hyperlink edits, new cells at one place in column order.
  std::vector<Splice> splices();
};

}  // namespace edit
