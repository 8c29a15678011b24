/*
 * Turns raw cells into shown text and settles which formula each carries. CellRenderer::cell does
 * this one cell at a time and hands the result to the sink, while renderBatch works through packed
 * bytes whose formula choices were already made. Both go through renderShown, which may return a
 * view into the string it appends to, so the result must be used before that string changes again.
 */
#include <charconv>
#include <system_error>

#include "xlsx/cell_text_internal.h"
#include "xlsx/formula_refs.h"
#include "xml/text.h"

namespace xlsx {

using celdo::fail;
using celdo::Result;

Result<std::string_view> renderShown(const TextSources& ctx, const RawCell& c, std::string& out) {
  switch (c.type) {
    case CellType::Shared: {
      std::size_t idx = 0;
      // A shared cell without an index shows nothing; only an index that is present but unreadable
      // or past the table is an error.
      if (c.value.empty()) return std::string_view{};
      if (!parseUnsigned(c.value, idx) || idx >= ctx.sst->size())
        return fail("shared string index " + std::string(c.value) + " out of range");
      return ctx.sst->at(idx);
    }
    case CellType::Str: {
      // `out` may already hold other cells' texts, as in a batch, so the view starts where this
      // cell's text begins.
      const std::size_t from = out.size();
      xml::appendXstring(out, c.value);
      return std::string_view(out).substr(from);
    }
    case CellType::Error:
      return c.value;
    case CellType::Inline: {
      const std::size_t from = out.size();
      xml::appendXstring(out, c.inlineText);
      return std::string_view(out).substr(from);
    }
    case CellType::Bool: {
      const std::string_view v = trimSpace(c.value);
      return v == "1" || v == "true" ? "TRUE" : v == "0" || v == "false" ? "FALSE" : v;
    }
    case CellType::Date: {
      const numfmt::NumberFormat* fmt = ctx.styles->format(c.style);
      const auto serial = numfmt::isoDateToSerial(c.value, ctx.date1904);
      // Text that is no ISO date, or a style that is General, shows the value as it was written.
      if (fmt == nullptr || !serial) return c.value;
      const std::size_t from = out.size();
      fmt->format(out, *serial, ctx.date1904);
      return std::string_view(out).substr(from);
    }
    case CellType::Number: {
      const std::string_view v = trimSpace(c.value);
      if (v.empty()) return v;
      const numfmt::NumberFormat* fmt = ctx.styles->format(c.style);
      if (fmt == nullptr && numfmt::isGeneralText(v)) return v;
      double d = 0;
      const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
      // The whole text must parse: "12x" stops at the "x" and "1e999" is out of range, so both are
      // shown as written.
      if (ec != std::errc() || p != v.data() + v.size()) return v;
      const std::size_t from = out.size();
      if (fmt != nullptr)
        fmt->format(out, d, ctx.date1904);
      else
        numfmt::appendGeneral(out, d);
      return std::string_view(out).substr(from);
    }
  }
  return std::string_view{};
}

FormulaChoice SharedFormulaFirsts::formulaOf(const RawCell& c) {
  if (!c.hasF) return {};
  if (!c.sharedF || !c.hasSi) return {c.formula};
  if (!c.formula.empty()) {
    note(c.si, c.formula, c.row, c.col);
    return {c.formula};
  }
  const auto it = firsts_.find(c.si);
  if (it == firsts_.end()) return {.unknown = true};
  if (it->second.text.empty()) return {};
  if (!shift_) return {it->second.text};
  // Widened to signed before subtracting, since a cell may lie above or left of the first: first
  // at row 5, cell at row 3 gives -2.
  return {it->second.text, true, static_cast<std::int64_t>(c.row) - it->second.row,
          static_cast<std::int64_t>(c.col) - it->second.col};
}

void SharedFormulaFirsts::note(std::uint32_t si, std::string_view text, std::uint32_t row, std::uint32_t col) {
  First& f = firsts_[si];
  f.text.assign(text);
  f.row = row;
  f.col = col;
}

Result<void> CellRenderer::cell(const RawCell& c, bool& stop) {
  text_.clear();
  const auto shown = renderShown(sources_, c, text_);
  if (!shown) return std::unexpected(shown.error());
  // Asked even when the cell shows nothing, because a group's first text must be noted before its
  // later cells arrive.
  const FormulaChoice f = formulaOf(c);
  std::string shifted;
  std::string_view formula = f.text;
  if (f.shift) {
    shifted = shiftFormula(f.text, f.rows, f.cols);
    formula = shifted;
  }
  if ((!shown->empty() || !formula.empty()) && !sink_.add(c.row, c.col, *shown, formula)) stop = true;
  return {};
}

void renderBatch(const TextSources& ctx, CellBatch& b) {
  b.sizes.reserve(b.work.size());
  const char* raw = b.workBytes.data();
  for (const WorkCell& w : b.work) {
    const std::string_view value(raw, w.valueSize), formula(raw + w.valueSize, w.formulaSize);
    raw += w.valueSize + w.formulaSize;
    if (w.render) {
      const RawCell cell{.type = w.type, .style = w.style, .value = value, .inlineText = value};
      const std::size_t from = b.out.size();
      const auto shown = renderShown(ctx, cell, b.out);
      if (!shown) {
        b.error = shown.error();
        b.errorAt = w.cell;
        return;
      }
      // Nothing was appended, so the text is a view from elsewhere (raw value, shared string or
      // constant) and is copied in. A text that is empty adds nothing and gets size 0.
      if (b.out.size() == from) b.out.append(*shown);
      b.sizes.push_back(static_cast<std::uint32_t>(b.out.size() - from));
    }
    if (w.shift) {
      const std::size_t from = b.out.size();
      b.out += shiftFormula(formula, w.shiftRows, w.shiftCols);
      b.sizes.push_back(static_cast<std::uint32_t>(b.out.size() - from));
    }
  }
}

}  // namespace xlsx
