// A whole package from bytes: open it, list the sheets, read every one with
// formulas and hyperlinks, and look every hyperlink up again. Bytes that do
// not start like a zip archive are parts, "name\0content\0" after one
// another, stored in a fresh archive: mutations of deflated parts rarely
// reach the XML readers behind them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support.h"
#include "xlsx/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemFile file;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("PK")) {
    if (!file.assign(bytes)) return 0;
  } else {
    std::vector<xlsx::NewPart> parts;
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
