#pragma once
// The tab of a changed sheet made a line at a time from the alignment and the
// two tables, so that a million-row pair is never held as one text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/cell_table.h"
#include "access/csv_lines.h"
#include "base/line_source.h"
#include "compare/align_internal.h"

namespace celdo {

// One line per aligned row pair, a field per aligned column pair: the cell
// where both sides agree, else the old text marked removed and the new one
// marked added. Not for use from two threads at once.
class DiffLines final : public LineSource {
 public:
  // The tables share their texts (shareTexts).
  DiffLines(std::shared_ptr<const CellTable> oldTable, std::shared_ptr<const CellTable> newTable, Alignment rows,
            Alignment cols);
  [[nodiscard]] std::size_t lineCount() const override { return rows_.size(); }
  void appendLine(std::size_t i, std::string& out) const override;
  // The lines are joined, not ended, by line feeds.
  [[nodiscard]] bool terminated() const override { return false; }
  [[nodiscard]] int plainWidth(std::size_t i) const override;
  // Appends the names of the cells that differ in row pairs [from, to), in
  // order; true when any cell there differs.
  bool changedCells(std::size_t from, std::size_t to, std::vector<std::string>& out) const;

 private:
  // The ids of the old and the new cell at row pair p, column pair q.
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> ids(std::size_t p, std::size_t q) const;

  std::shared_ptr<const CellTable> old_, new_;
  Alignment rows_, cols_;
  mutable FieldWidths fieldWidths_;
};

}  // namespace celdo
