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
#include "edit/table_headers.h"
#include "platform/page_buffer.h"
#include "xlsx/workbook.h"

namespace edit {

struct SheetEdits {
  const xlsx::SheetInfo* info = nullptr;
  celdo::PartBytes bytes;  // the part as stored, inflated
  std::string_view xml;    // its text
  bool indexed = false;

  struct Row {
    std::uint32_t number;
    std::size_t begin, openEnd, closeBegin, end;
    bool empty;
    std::string_view qname;
    std::string_view style;  // raw s attribute; empty when none
  };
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

  std::unique_ptr<BlockWalk> walk;  // of a big part's stream, while it is read and edited
  SheetRels rels;                   // loaded with the first hyperlink write
  TableHeaders tables;              // loaded with the first value write

  // Finds the rows, column styles, hyperlinks and array ranges of `xml`.
  celdo::Result<void> index();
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
