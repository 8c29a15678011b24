#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xlsx/cell_markup_internal.h"
#include "xlsx/cell_ref.h"
#include "xlsx/cell_text_internal.h"
#include "xlsx/formula_refs.h"
#include "xlsx/reader_internal.h"
#include "xlsx/span_parser_internal.h"
#include "xml/scanner.h"

namespace xlsx {

namespace {

// A row's start tag at `p` in the one shape producers write (double quotes,
// no space around '=', at most one r), moving `p` past it; false for
// anything else, which the scan's tokenizer then reads with its full checks.
bool parsePlainRowTag(const char*& p, const char* end, std::optional<std::string_view>& r, bool& selfClosing) {
  if (end - p < 5 || std::string_view(p, 4) != "<row") return false;
  p += 4;
  if (!parsePlainAttrs(p, end, [&](std::string_view name, std::string_view value) {
        if (name != "r") return true;
        if (r) return false;
        r = value;
        return true;
      }))
    return false;
  selfClosing = *p == '/';
  if (selfClosing && (end - p < 2 || p[1] != '>')) return false;
  p += selfClosing ? 2 : 1;
  return true;
}

}  // namespace

void parseSpan(const TextSources& src, bool markRows, CellBatch& b) {
  // Shared strings can make the texts far longer than the span's XML.
  constexpr std::size_t kMaxSpanText = 8u << 20;
  const char* const begin = b.span.data();
  const char* const end = begin + b.span.size();
  const char* rowAt = begin;
  std::string value, formula, inlineText, moved;
  PlainCell cell;
  // The shared formulas' first texts met in the span so far.
  SharedFormulaFirsts firsts(src.formulas);
  for (;;) {
    const std::size_t cellsBefore = b.cells.size(), localBefore = b.local.size(), marksBefore = b.marks.size();
    const std::size_t sharedBefore = b.shared.size();
    const auto stopHere = [&] {
      b.cells.resize(cellsBefore);
      b.local.resize(localBefore);
      b.marks.resize(marksBefore);
      b.shared.resize(sharedBefore);
      b.spanTaken = static_cast<std::size_t>(rowAt - begin);
    };
    const char* p = rowAt;
    while (p != end && xml::isXmlSpace(*p)) ++p;
    if (p == end) {
      b.spanTaken = b.span.size();
      return;
    }
    const char* const tag = p;
    std::optional<std::string_view> r;
    bool closed = false;
    if (!parsePlainRowTag(p, end, r, closed)) return stopHere();
    std::uint32_t row = 0;
    if (r) {
      if (!parseUnsigned(*r, row)) return stopHere();
    } else if (b.lastRow) {
      row = *b.lastRow + 1;
    }
    if (row == 0 || row > kMaxRows) return stopHere();
    if (markRows)
      b.marks.push_back(RowStartMark{b.cells.size(), row, b.spanAt + static_cast<std::uint64_t>(tag - begin)});
    std::uint32_t col = 0;
    while (!closed) {
      cell.reset();
      if (!parsePlainCell(std::string_view(p, static_cast<std::size_t>(end - p)), cell)) {
        while (p != end && xml::isXmlSpace(*p)) ++p;
        if (end - p < 6 || std::string_view(p, 6) != "</row>") return stopHere();
        p += 6;
        break;
      }
      const auto place = placeCell(cell.attrs, row, col);
      if (!place) return stopHere();
      col = place->col;
      value.clear();
      formula.clear();
      inlineText.clear();
      const auto texts = plainTexts(cell, value, formula, inlineText);
      if (!texts) return stopHere();
      std::uint32_t si = 0;
      const bool hasSi = cell.si && parseUnsigned(*cell.si, si);
      const RawCell raw{.row = place->row,
                        .col = col,
                        .type = place->type,
                        .style = place->style,
                        .hasF = cell.formula.has_value(),
                        .sharedF = cell.sharedFormula,
                        .hasSi = hasSi,
                        .si = si,
                        .value = texts->value,
                        .formula = texts->formula,
                        .inlineText = texts->inlineText};
      const std::size_t from = b.local.size();
      const auto shown = renderShown(src, raw, b.local);
      if (!shown) return stopHere();
      if (b.local.size() == from) b.local.append(*shown);
      const std::size_t textSize = b.local.size() - from;
      const auto index = static_cast<std::uint32_t>(b.cells.size());
      // The formula as the scan would find it, from the groups begun in this span.
      const FormulaChoice choice = firsts.formulaOf(raw);
      std::string_view f = choice.text;
      if (raw.hasF && raw.sharedF && raw.hasSi && (!raw.formula.empty() || choice.unknown))
        b.shared.push_back({index, si, !raw.formula.empty()});
      if (choice.shift) {
        moved = shiftFormula(f, choice.rows, choice.cols);
        f = moved;
      }
      b.local.append(f);
      if (b.local.size() > kMaxSpanText) return stopHere();
      b.cells.push_back({place->row, static_cast<std::uint32_t>(textSize), static_cast<std::uint32_t>(f.size()),
                         static_cast<std::uint16_t>(col), ShownFrom::Local, false});
      p += cell.length;
    }
    b.lastRow = row;
    b.lastCol = col;
    rowAt = p;
  }
}

}  // namespace xlsx
