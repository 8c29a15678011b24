#pragma once
// A sheet's comma-separated text made a line at a time from its table of text
// ids, so that a million-row sheet is never held as one string.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/cell_table.h"
#include "base/line_source.h"

namespace celdo {

// The width of a field as appendCSVField writes it when that is printable
// ASCII without "[" (line feeds become "\n"); -1 otherwise.
int plainFieldWidth(std::string_view text);

// The widths of fields by text id, worked out as asked: -1 for a field that
// is not plain (or too wide to note), else its width as appendCSVField writes it.
class FieldWidths {
 public:
  // The width of the field of text `id` of `table`; its text is read only the first time.
  int of(std::uint32_t id, const CellTable& table) {
    if (id >= widths_.size()) widths_.resize(std::size_t{id} + 1, kUnknown);
    std::int16_t& known = widths_[id];
    if (known == kUnknown) known = noted(plainFieldWidth(table.text(id)));
    return known;
  }
  // Works out the width of every text of `table` at once, in the order the
  // texts are stored: asked for line by line, the texts of a long sheet's
  // distinct cells are reached one cache miss at a time.
  void addAll(const CellTable& table);

 private:
  static constexpr std::int16_t kUnknown = -2;
  static std::int16_t noted(int width) {
    return width > INT16_MAX ? std::int16_t{-1} : static_cast<std::int16_t>(width);
  }
  // Two bytes an id: a million-row sheet has millions of distinct texts.
  std::vector<std::int16_t> widths_;
};

// The lines getSheetContents gives for the same cells: one per row, padded
// with empty fields to the widest row, each field escaped by appendCSVField.
// Not for use from two threads at once: widths are worked out as asked.
// Lines from which a view is laid out far enough down that every field's width is worked out at once.
inline constexpr std::size_t kAllWidthsFrom = 4096;

class CsvLines final : public LineSource {
 public:
  explicit CsvLines(CellTable table) : table_(std::move(table)) {}
  [[nodiscard]] std::size_t lineCount() const override { return table_.rowCount(); }
  void appendLine(std::size_t i, std::string& out) const override;
  [[nodiscard]] int plainWidth(std::size_t i) const override;

 private:
  CellTable table_;
  mutable FieldWidths fieldWidths_;
};

}  // namespace celdo
