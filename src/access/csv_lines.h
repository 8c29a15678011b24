#pragma once
// A sheet's comma-separated text made a line at a time from its table of text
// ids, so that a million-row sheet is never held as one string.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "access/cell_table.h"
#include "base/line_source.h"

namespace celdo {

// The lines getSheetContents gives for the same cells: one per row, padded
// with empty fields to the widest row, each field escaped by appendCSVField.
// Not for use from two threads at once: widths are worked out as asked.
class CsvLines final : public LineSource {
 public:
  explicit CsvLines(CellTable table) : table_(std::move(table)) {}
  [[nodiscard]] std::size_t lineCount() const override { return table_.rowCount(); }
  void appendLine(std::size_t i, std::string& out) const override;
  [[nodiscard]] int plainWidth(std::size_t i) const override;
  // The cells the lines are made of.
  [[nodiscard]] const CellTable& table() const { return table_; }

 private:
  CellTable table_;
  // Per text id: the escaped field's width when it is plain, -1 when it is
  // not, kUnknown until first asked.
  mutable std::vector<std::int32_t> fieldWidths_;
};

// The width of a field as appendCSVField writes it when that is printable
// ASCII without "[" (line feeds become "\n"); -1 otherwise.
int plainFieldWidth(std::string_view text);

}  // namespace celdo
