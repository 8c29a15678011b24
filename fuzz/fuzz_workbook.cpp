// A whole package from bytes: open it, list the sheets, read every one with
// formulas and hyperlinks, and look every hyperlink up again. Bytes that do
// not start like a zip archive are parts, "name\0content\0" after one
// another, stored in a fresh archive: mutations of deflated parts rarely
// reach the XML readers behind them. Each sheet is also streamed and
// measured, which must agree with the whole read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"
#include "xlsx/workbook.h"

namespace {

// Streamed in tiny pieces, a sheet must give the rows and formulas of the
// whole read, or say that its cells are out of order; the shape pass must
// find the same width, and call the order good only when the stream agrees.
void streamAgrees(const xlsx::Workbook& book, const std::string& name, const xlsx::Result<xlsx::Sheet>& whole) {
  xlsx::Grid rows;
  std::vector<std::string> formulas;
  auto end = book.streamSheet(name, {.formulas = true, .hyperlinks = true},
                              [&](const xlsx::Sheet& piece, std::size_t firstRow) {
                                if (firstRow != rows.rowCount()) __builtin_trap();
                                for (std::size_t r = 0; r < piece.grid().rowCount(); ++r) {
                                  rows.addRow();
                                  for (std::size_t c = 0; c < piece.grid().rowLength(r); ++c) {
                                    rows.addCell(piece.grid().cell(r, c));
                                    formulas.emplace_back(piece.formula(r, c));
                                  }
                                }
                                return true;
                              },
                              {.pieceBytes = 64});
  auto shape = book.sheetShape(name);
  if (!whole) {
    if (end && !end->outOfOrder) __builtin_trap();
    return;
  }
  if (!end || !shape) __builtin_trap();
  if (shape->inOrder && end->outOfOrder) __builtin_trap();
  if (shape->inOrder && shape->width != whole->grid().width()) __builtin_trap();
  if (end->outOfOrder) return;
  if (!(rows == whole->grid())) __builtin_trap();
  std::size_t i = 0;
  for (std::size_t r = 0; r < rows.rowCount(); ++r)
    for (std::size_t c = 0; c < rows.rowLength(r); ++c)
      if (formulas[i++] != whole->formula(r, c)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemFile file;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("PK")) {
    if (!file.assign(bytes)) return 0;
  } else {
    std::vector<edit::NewPart> parts;
    for (std::string_view rest = bytes; !rest.empty();) {
      const std::string_view name = fuzz::cutAtNul(rest);
      parts.push_back({std::string(name), std::string(fuzz::cutAtNul(rest))});
    }
    if (!fuzz::writePackage(file, parts)) return 0;
  }
  auto book = xlsx::Workbook::open(file.path());
  if (!book) return 0;
  (void)book->date1904();
  (void)book->calcProperties();
  (void)book->sharedStrings();
  for (const auto& name : book->sheetNames()) {
    (void)book->findSheet(name);
    auto sheet = book->readSheet(name, {.formulas = true, .hyperlinks = true});
    streamAgrees(*book, name, sheet);
    if (!sheet) continue;
    const auto& grid = sheet->grid();
    for (std::size_t r = 0; r < grid.rowCount(); ++r)
      for (std::size_t c = 0; c < grid.rowLength(r); ++c) {
        (void)grid.cell(r, c);
        (void)sheet->formula(r, c);
        (void)sheet->inComputedRange(r, c);
      }
    for (const auto& link : sheet->hyperlinks()) (void)sheet->hyperlinkTarget(link.ref);
    (void)sheet->hyperlinkCells(xlsx::HyperlinkKind::External);
    (void)sheet->hyperlinkCells(xlsx::HyperlinkKind::Location);
    // The cheaper formula mode must agree with the full one about which cells hold formulas.
    auto marks = book->readSheet(name, {.formulaCells = true});
    if (!marks) continue;
    for (std::size_t r = 0; r < grid.rowCount(); ++r)
      for (std::size_t c = 0; c < grid.rowLength(r); ++c)
        if (marks->hasFormula(r, c) != sheet->hasFormula(r, c)) __builtin_trap();
  }
  return 0;
}
