/*
 * Writes a table row as one comma-separated line and measures that line without building it. The
 * measure sums field widths cached by text id, so a repeated id is scanned once; both sides must
 * count quotes, escapes and padding alike.
 */
#include "access/csv_lines.h"

#include <algorithm>
#include <limits>

#include "access/sheet_grid.h"

namespace celdo {
int plainFieldWidth(std::string_view text) {
  std::size_t extra = 0;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"' || c == '\n') {
      ++extra;
      quoted = true;
    } else if (c == ',') {
      quoted = true;
    } else if (c < 0x20 || c > 0x7e || c == '[') {
      // A byte above 0x7e ends here whether char is signed (negative, so below 0x20) or not.
      return -1;
    }
  }
  // For a"b: 3 bytes, 1 for the doubled quote and 2 enclosing quotes give 6.
  const std::size_t width = text.size() + extra + (quoted ? 2 : 0);
  return width > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2) ? -1 : static_cast<int>(width);
}

void FieldWidths::addAll(const CellTable& table) {
  widths_.resize(std::max<std::size_t>(widths_.size(), table.idLimit()), kUnknown);
  table.forEachText([&](std::uint32_t id, std::string_view text) {
    if (widths_[id] == kUnknown) widths_[id] = noted(plainFieldWidth(text));
  });
}

void CsvLines::appendLine(std::size_t i, std::string& out) const {
  const std::size_t width = table_.width();
  const std::size_t len = table_.rowLength(i);
  const std::uint32_t* ids = table_.row(i);
  for (std::size_t c = 0; c < len; ++c) {
    if (c > 0) out += ',';
    appendCSVField(out, table_.text(ids[c]));
  }
  // An empty row counts as one empty field: at width 3, lengths 0 and 1 both get two commas.
  if (width > 1) out.append(width - std::max<std::size_t>(len, 1), ',');
}

int CsvLines::plainWidth(std::size_t i) const {
  // Only this exact line triggers the pass; without it the widths come out the same, one text at a
  // time.
  if (i == kAllWidthsFrom) fieldWidths_.addAll(table_);
  const std::size_t width = table_.width();
  const std::size_t len = table_.rowLength(i);
  const std::uint32_t* ids = table_.row(i);
  // The commas between fields, the padding's included.
  long long total = width > 1 ? static_cast<long long>(width - 1) : 0;
  for (std::size_t c = 0; c < len; ++c) {
    const int known = fieldWidths_.of(ids[c], table_);
    if (known < 0) return -1;
    total += known;
  }
  return total > std::numeric_limits<int>::max() / 2 ? -1 : static_cast<int>(total);
}

}  // namespace celdo
