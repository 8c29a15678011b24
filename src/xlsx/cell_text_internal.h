#pragma once
// A scanned cell's display text and formula, made from its raw texts, on the
// scanning thread or a worker's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "numfmt/number_format.h"
#include "xlsx/cell_batches_internal.h"
#include "xlsx/cell_markup_internal.h"
#include "xlsx/cell_styles_internal.h"
#include "xlsx/reader_internal.h"
#include "xlsx/shared_strings.h"
#include "xlsx/sheet_scan_internal.h"

namespace xlsx {

// A cell as the scan found it: position, kind, style and raw texts (value
// and formula decoded of XML references, the inline string's runs joined).
struct RawCell {
  std::uint32_t row = 0, col = 0;
  CellType type = CellType::Number;
  std::size_t style = 0;
  bool hasF = false, sharedF = false, hasSi = false;  // a formula; a shared one; its group's si read
  std::uint32_t si = 0;
  std::string_view value = {}, formula = {}, inlineText = {};
};

// What rendering a cell's text reads of the workbook. Workers keep a copy
// of their own: reading the context, which lives among the scanning
// thread's busiest data, would share its cache lines.
struct TextSources {
  const SharedStrings* sst;
  const CellStyles* styles;
  bool date1904;
  bool formulas;  // formula texts are read, not only whether a cell has one
  explicit TextSources(const SheetContext& ctx)
      : sst(&ctx.sst), styles(&ctx.styles), date1904(ctx.date1904), formulas(ctx.options.formulas) {}
};

// The text a cell shows, appended to `out` when it must be made; otherwise
// a view of the cell's own raw text, a shared string or a constant.
celdo::Result<std::string_view> renderShown(const TextSources& ctx, const RawCell& c, std::string& out);

// Whether a cell's text is quick to make: it is its raw text, a shared
// string or a constant, or is decoded from the raw text in one pass.
inline bool showsQuickly(const TextSources& ctx, const RawCell& c) {
  if (c.type == CellType::Date) return false;
  if (c.type != CellType::Number) return true;
  const std::string_view v = trimSpace(c.value);
  return v.empty() || (ctx.styles->format(c.style) == nullptr && numfmt::isGeneralText(v));
}

// The formula a cell carries: its own text, or a shared formula's first
// text to be moved by `rows`, `cols` when `shift`.
struct FormulaChoice {
  std::string_view text = {};
  bool shift = false;
  std::int64_t rows = 0, cols = 0;
  bool unknown = false;  // a later cell of a group whose first text was not met
};

// The first texts of the shared formula groups met so far, which the
// groups' later cells carry, moved by how far they lie from the first.
// Later cells need them in order, so each reader of cells in turn keeps one.
class SharedFormulaFirsts {
 public:
  // Without formula texts (`shift` false) only a formula's presence matters.
  explicit SharedFormulaFirsts(bool shift) : shift_(shift) {}
  // Which formula the cell carries; a group's first text is kept for the cells after it.
  FormulaChoice formulaOf(const RawCell& c);
  // Keeps the first text of group `si`, met at row, col.
  void note(std::uint32_t si, std::string_view text, std::uint32_t row, std::uint32_t col);

 private:
  struct First {
    std::string text;
    std::uint32_t row = 0, col = 0;
  };
  std::unordered_map<std::uint32_t, First> firsts_;
  bool shift_;
};

// Turns raw cells into display texts and formulas and hands the present
// ones to the sink, in the order the scan found them.
class CellRenderer {
 public:
  CellRenderer(const SheetContext& ctx, CellSink& sink) : sources_(ctx), sink_(sink), firsts_(ctx.options.formulas) {}
  // Renders one cell and hands it to the sink; sets `stop` when the sink asks to stop.
  celdo::Result<void> cell(const RawCell& c, bool& stop);
  // Which formula the cell carries; also for cells the sink does not want,
  // whose shared formulas later cells may carry.
  FormulaChoice formulaOf(const RawCell& c) { return firsts_.formulaOf(c); }
  // The first texts of the groups met so far, for cells read on other threads.
  SharedFormulaFirsts& firsts() { return firsts_; }
  // What rendering reads of the workbook, for the scanning thread.
  [[nodiscard]] const TextSources& sources() const { return sources_; }

 private:
  TextSources sources_;
  CellSink& sink_;
  SharedFormulaFirsts firsts_;
  std::string text_;
};

// Renders the texts and moves the formulas of a batch's work cells, up to
// the first that fails; on a worker.
void renderBatch(const TextSources& ctx, CellBatch& b);

}  // namespace xlsx
