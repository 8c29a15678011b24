#include "access/sheet_grid.h"

#include <algorithm>
#include <cstring>

namespace celdo {

Result<xlsx::Grid> getSheetData(const xlsx::Workbook& book, std::string_view sheetName, bool useFormulas) {
  auto sheet = book.readSheet(sheetName, xlsx::ReadOptions{.formulas = useFormulas, .hyperlinks = false});
  if (!sheet) return std::unexpected(sheet.error());
  if (!useFormulas) return std::move(sheet->mutableGrid());
  // Formula cells are always present, so walking the grid's positions reaches every one.
  const xlsx::Grid& shown = sheet->grid();
  xlsx::Grid out;
  out.reserve(shown.rowCount() * std::max<std::size_t>(shown.width(), 1), 0);
  for (std::size_t r = 0; r < shown.rowCount(); ++r) {
    out.addRow();
    for (std::size_t c = 0; c < shown.rowLength(r); ++c) {
      const std::string_view formula = sheet->formula(r, c);
      out.addCell(formula.empty() ? shown.cell(r, c) : formula);
    }
  }
  return out;
}

Result<std::string> getSheetContents(const xlsx::Workbook& book, std::string_view sheetName, bool useFormulas) {
  auto grid = getSheetData(book, sheetName, useFormulas);
  if (!grid) return std::unexpected(grid.error());
  std::string out;
  // One allocation up front: the texts, a separator per field and a little for
  // quoting. Growing a text of tens of megabytes step by step costs more than
  // reading the sheet did.
  const std::size_t fields = grid->rowCount() * grid->width();
  out.reserve(grid->textSize() + fields + grid->textSize() / 8 + 64);
  appendCsv(out, *grid);
  return out;
}

void appendCSVField(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  bool special = false;
  for (const char* q = p; q != end; ++q)
    if (*q == '"' || *q == '\n' || *q == ',') {
      special = true;
      break;
    }
  if (!special) {
    out.append(text);
    return;
  }
  out += '"';
  for (; p != end; ++p) {
    if (*p == '"')
      out += "\"\"";
    else if (*p == '\n')
      out += "\\n";
    else
      out += *p;
  }
  out += '"';
}

std::string escapeCSVField(std::string_view text) {
  std::string out;
  appendCSVField(out, text);
  return out;
}

namespace {

void appendRow(std::string& out, const xlsx::Grid& grid, std::size_t r) {
  const std::size_t width = grid.width();
  const std::size_t len = grid.rowLength(r);
  for (std::size_t c = 0; c < len; ++c) {
    if (c > 0) out += ',';
    appendCSVField(out, grid.cell(r, c));
  }
  // Short rows are padded with empty fields up to the widest row.
  if (width > 1) out.append(width - std::max<std::size_t>(len, 1), ',');
  out += '\n';
}

}  // namespace

void appendCsv(std::string& out, const xlsx::Grid& grid) {
  for (std::size_t r = 0; r < grid.rowCount(); ++r) appendRow(out, grid, r);
}

void writeCsv(const xlsx::Grid& grid, const std::function<void(std::string_view)>& sink, std::size_t chunk) {
  std::string buf;
  buf.reserve(chunk + 4096);
  for (std::size_t r = 0; r < grid.rowCount(); ++r) {
    appendRow(buf, grid, r);
    if (buf.size() >= chunk) {
      sink(buf);
      buf.clear();
    }
  }
  if (!buf.empty()) sink(buf);
}

}  // namespace celdo
