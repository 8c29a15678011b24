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

// Shared strings can make the texts far longer than the span's XML.
constexpr std::size_t kMaxSpanText = 8u << 20;

// The parse of one batch's span, row by row.
class SpanParser {
 public:
  SpanParser(const TextSources& src, bool markRows, CellBatch& b)
      : src_(src),
        markRows_(markRows),
        b_(b),
        begin_(b.span.data()),
        end_(begin_ + b.span.size()),
        firsts_(src.formulas) {}

  void run() {
    const char* rowAt = begin_;
    for (;;) {
      const char* p = rowAt;
      while (p != end_ && xml::isXmlSpace(*p)) ++p;
      if (p == end_) {
        b_.spanTaken = b_.span.size();
        return;
      }
      const std::size_t cells = b_.cells.size(), local = b_.local.size(), marks = b_.marks.size();
      const std::size_t shared = b_.shared.size();
      if (!row(p)) {
        // The scan reads this row, and the rest, itself.
        b_.cells.resize(cells);
        b_.local.resize(local);
        b_.marks.resize(marks);
        b_.shared.resize(shared);
        b_.spanTaken = static_cast<std::size_t>(rowAt - begin_);
        return;
      }
      rowAt = p;
    }
  }

 private:
  // Parses the row whose start tag is at `at` into the batch, moving `at`
  // past its end tag; false when it must be left to the scan.
  bool row(const char*& at) {
    const char* p = at;
    std::optional<std::string_view> r;
    bool closed = false;
    if (!parsePlainRowTag(p, end_, r, closed)) return false;
    std::uint32_t number = 0;
    if (r) {
      if (!parseUnsigned(*r, number)) return false;
    } else if (b_.lastRow) {
      number = *b_.lastRow + 1;
    }
    if (number == 0 || number > kMaxRows) return false;
    if (markRows_)
      b_.marks.push_back(RowStartMark{b_.cells.size(), number, b_.spanAt + static_cast<std::uint64_t>(at - begin_)});
    std::uint32_t col = 0;
    while (!closed) {
      cell_.reset();
      if (!parsePlainCell(std::string_view(p, static_cast<std::size_t>(end_ - p)), cell_)) {
        while (p != end_ && xml::isXmlSpace(*p)) ++p;
        if (end_ - p < 6 || std::string_view(p, 6) != "</row>") return false;
        p += 6;
        break;
      }
      if (!takeCell(number, col)) return false;
      p += cell_.length;
    }
    b_.lastRow = number;
    b_.lastCol = col;
    at = p;
    return true;
  }

  // Adds the plain cell just parsed, in row `row` after column `col`, which
  // it moves on; false when the scan must read it.
  bool takeCell(std::uint32_t row, std::uint32_t& col) {
    const auto place = placeCell(cell_.attrs, row, col);
    if (!place) return false;
    col = place->col;
    value_.clear();
    formula_.clear();
    inline_.clear();
    const auto texts = plainTexts(cell_, value_, formula_, inline_);
    if (!texts) return false;
    std::uint32_t si = 0;
    const bool hasSi = cell_.si && parseUnsigned(*cell_.si, si);
    const RawCell raw{.row = place->row,
                      .col = col,
                      .type = place->type,
                      .style = place->style,
                      .hasF = cell_.formula.has_value(),
                      .sharedF = cell_.sharedFormula,
                      .hasSi = hasSi,
                      .si = si,
                      .value = texts->value,
                      .formula = texts->formula,
                      .inlineText = texts->inlineText};
    const std::size_t from = b_.local.size();
    const auto shown = renderShown(src_, raw, b_.local);
    if (!shown) return false;
    if (b_.local.size() == from) b_.local.append(*shown);
    const std::size_t textSize = b_.local.size() - from;
    const auto index = static_cast<std::uint32_t>(b_.cells.size());
    // The formula as the scan would find it, from the groups begun in this span.
    const FormulaChoice choice = firsts_.formulaOf(raw);
    std::string_view f = choice.text;
    if (raw.hasF && raw.sharedF && raw.hasSi && (!raw.formula.empty() || choice.unknown))
      b_.shared.push_back({index, si, !raw.formula.empty()});
    if (choice.shift) {
      moved_ = shiftFormula(f, choice.rows, choice.cols);
      f = moved_;
    }
    b_.local.append(f);
    if (b_.local.size() > kMaxSpanText) return false;
    b_.cells.push_back({place->row, static_cast<std::uint32_t>(textSize), static_cast<std::uint32_t>(f.size()),
                        static_cast<std::uint16_t>(col), ShownFrom::Local, false});
    return true;
  }

  const TextSources& src_;
  const bool markRows_;
  CellBatch& b_;
  const char* const begin_;
  const char* const end_;
  PlainCell cell_;
  std::string value_, formula_, inline_, moved_;
  SharedFormulaFirsts firsts_;  // the shared formulas' first texts met in the span so far
};

}  // namespace

void parseSpan(const TextSources& src, bool markRows, CellBatch& b) { SpanParser(src, markRows, b).run(); }

}  // namespace xlsx
