/*
 * Renders aligned row pairs of two tables as text lines, measures such a line without building it,
 * and lists the changed cells by name. All three compare text ids rather than texts, which holds
 * because both tables share one numbering. The alignments pick the cell on each side, and an index
 * below zero means that side has no such row or column.
 */
#include <algorithm>
#include <limits>
#include <string_view>

#include "access/csv_lines.h"
#include "access/sheet_grid.h"
#include "compare/diff_lines_internal.h"
#include "compare/marks_internal.h"
#include "xlsx/cell_ref.h"

namespace celdo {
namespace {

std::uint32_t idAt(const CellTable& table, std::int64_t r, std::int64_t c) {
  // Id 0 is also what plainWidth gives cells past a row's length, so both treat such cells alike.
  if (r < 0 || c < 0) return 0;
  return table.id(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
}

}  // namespace

DiffLines::DiffLines(std::shared_ptr<const CellTable> oldTable, std::shared_ptr<const CellTable> newTable,
                     Alignment rows, Alignment cols)
    : old_(std::move(oldTable)), new_(std::move(newTable)), rows_(std::move(rows)), cols_(std::move(cols)) {}

std::pair<std::uint32_t, std::uint32_t> DiffLines::ids(std::size_t p, std::size_t q) const {
  const auto [r1, r2] = rows_[p];
  const auto [c1, c2] = cols_[q];
  return {idAt(*old_, r1, c1), idAt(*new_, r2, c2)};
}

void DiffLines::appendLine(std::size_t p, std::string& out) const {
  for (std::size_t q = 0; q < cols_.size(); ++q) {
    if (q > 0) out += ',';
    // The two tables share their texts, so equal ids are equal texts.
    const auto [oldId, newId] = ids(p, q);
    const std::string_view oldValue = old_->text(oldId);
    if (oldId == newId) {
      appendCSVField(out, oldValue);
      continue;
    }
    const std::string_view newValue = new_->text(newId);
    // An empty side is left out: 5 against 7 gives -5 +7, each part in its own colour, while empty
    // against 7 gives just +7.
    if (!oldValue.empty()) {
      out += kOld;
      out += '-';
      appendCSVField(out, oldValue);
      out += kEnd;
      if (!newValue.empty()) out += ' ';
    }
    if (!newValue.empty()) {
      out += kNew;
      out += '+';
      appendCSVField(out, newValue);
      out += kEnd;
    }
  }
}

// Returns -1 when the line has no plain width: a cell differs, a field's width is not known, or
// the sum is too large. Changes fieldWidths_ although const.
int DiffLines::plainWidth(std::size_t p) const {
  if (p == kAllWidthsFrom) {
    fieldWidths_.addAll(*old_);
    // Tables with one common text pool are measured once; without a pool, or with two, the new
    // table needs its own pass.
    if (!old_->sharedTexts() || old_->sharedTexts() != new_->sharedTexts()) fieldWidths_.addAll(*new_);
  }
  // Every line of a long tab passes here on the way to its end: the rows are
  // looked up once, not once a cell.
  const auto [r1, r2] = rows_[p];
  const std::uint32_t* oldRow = r1 >= 0 ? old_->row(static_cast<std::size_t>(r1)) : nullptr;
  const std::uint32_t* newRow = r2 >= 0 ? new_->row(static_cast<std::size_t>(r2)) : nullptr;
  // A missing row gets length 0, so its null pointer is never read below.
  const std::size_t oldLength = r1 >= 0 ? old_->rowLength(static_cast<std::size_t>(r1)) : 0;
  const std::size_t newLength = r2 >= 0 ? new_->rowLength(static_cast<std::size_t>(r2)) : 0;
  // Starts with the commas: three fields of widths 2, 0 and 4 give 2 + 6 = 8. Without columns,
  // size() - 1 would wrap.
  long long total = cols_.empty() ? 0 : static_cast<long long>(cols_.size() - 1);
  for (const auto& [c1, c2] : cols_) {
    const std::uint32_t oldId = c1 >= 0 && static_cast<std::size_t>(c1) < oldLength ? oldRow[c1] : 0;
    const std::uint32_t newId = c2 >= 0 && static_cast<std::size_t>(c2) < newLength ? newRow[c2] : 0;
    // A changed cell is drawn in colour, by tags.
    if (oldId != newId) return -1;
    const int known = fieldWidths_.of(oldId, *old_);
    if (known < 0) return -1;
    total += known;
  }
  return total > std::numeric_limits<int>::max() / 2 ? -1 : static_cast<int>(total);
}

// Leaves fieldWidths_ alone, so compareTables can run it on several threads, each with its own
// range and its own list.
bool DiffLines::changedCells(std::size_t from, std::size_t to, std::vector<std::string>& out) const {
  bool changed = false;
  for (std::size_t p = from; p < to; ++p) {
    const auto [r1, r2] = rows_[p];
    const std::int64_t row = r2 == -1 ? r1 : r2;
    for (std::size_t q = 0; q < cols_.size(); ++q) {
      const auto [oldId, newId] = ids(p, q);
      if (oldId == newId) continue;
      changed = true;
      const auto [c1, c2] = cols_[q];
      // A cell is named by its new position, or by the old one where the new side has none: rows 4
      // and 6 in column 1 give B7, row 4 and -1 give B5.
      const std::int64_t col = c2 == -1 ? c1 : c2;
      if (row == -1 || col == -1) continue;
      auto name = xlsx::cellName(static_cast<std::uint32_t>(col + 1), static_cast<std::uint32_t>(row + 1));
      if (name && !name->empty()) out.push_back(std::move(*name));
    }
  }
  return changed;
}

}  // namespace celdo
