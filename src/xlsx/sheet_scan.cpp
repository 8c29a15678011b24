#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "platform/threads.h"
#include "xlsx/cell_batches_internal.h"
#include "xlsx/cell_markup_internal.h"
#include "xlsx/cell_ref.h"
#include "xlsx/formula_refs.h"
#include "xlsx/reader_internal.h"
#include "xlsx/sheet_scan_internal.h"
#include "xml/scanner.h"
#include "xml/text.h"
#include "zip/read_ahead.h"

namespace xlsx {

using celdo::fail;
using celdo::Result;

namespace {

// A cell as the scan found it: position, kind, style and raw texts (value
// and formula decoded of XML references, the inline string's runs joined).
struct RawCell {
  std::uint32_t row, col;
  CellType type;
  std::size_t style;
  bool hasF, sharedF, hasSi;
  std::uint32_t si;
  std::string_view value, formula, inlineText;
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
Result<std::string_view> renderShown(const TextSources& ctx, const RawCell& c, std::string& out) {
  switch (c.type) {
    case CellType::Shared: {
      std::size_t idx = 0;
      if (c.value.empty()) return std::string_view{};
      if (!parseUnsigned(c.value, idx) || idx >= ctx.sst->size())
        return fail("shared string index " + std::string(c.value) + " out of range");
      return ctx.sst->at(idx);
    }
    case CellType::Str: {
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

// The formula a cell carries: its own text, or a shared formula's first
// text to be moved by `rows`, `cols` when `shift`.
struct FormulaChoice {
  std::string_view text;
  bool shift = false;
  std::int64_t rows = 0, cols = 0;
};

// Whether a cell's text is quick to make: it is its raw text, a shared
// string or a constant, or is decoded from the raw text in one pass.
bool showsQuickly(const TextSources& ctx, const RawCell& c) {
  if (c.type == CellType::Date) return false;
  if (c.type != CellType::Number) return true;
  const std::string_view v = trimSpace(c.value);
  return v.empty() || (ctx.styles->format(c.style) == nullptr && numfmt::isGeneralText(v));
}

// Renders the texts and moves the formulas of a batch's work cells, up to the first that fails.
void renderBatch(const TextSources& ctx, CellBatch& b) {
  b.sizes.reserve(b.work.size());
  const char* raw = b.workBytes.data();
  for (const WorkCell& w : b.work) {
    const std::string_view value(raw, w.valueSize), formula(raw + w.valueSize, w.formulaSize);
    raw += w.valueSize + w.formulaSize;
    if (w.render) {
      const RawCell cell{0, 0, w.type, w.style, false, false, false, 0, value, {}, value};
      const std::size_t from = b.out.size();
      const auto shown = renderShown(ctx, cell, b.out);
      if (!shown) {
        b.error = shown.error();
        b.errorAt = w.cell;
        return;
      }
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

// Where a cell is and what kind, from its attributes, in row `row` after column `col`.
struct CellPlace {
  std::uint32_t row, col;
  CellType type;
  std::size_t style;
};

inline Result<CellPlace> placeCell(const CellAttrs& attrs, std::uint32_t row, std::uint32_t col) {
  CellPlace place{row, col + 1, attrs.t ? cellType(*attrs.t) : CellType::Number, 0};
  if (attrs.s && !parseUnsigned(*attrs.s, place.style)) place.style = 0;
  if (attrs.r) {
    std::uint32_t c = 0, r = 0;
    if (!parseCellRef(*attrs.r, c, r)) return fail("bad cell reference " + std::string(*attrs.r));
    place.col = c;
    if (r != 0) place.row = r;
  }
  if (place.col > kMaxColumns) return fail("cell beyond the last column");
  if (place.row == 0) place.row = 1;
  return place;
}

// A plain cell's texts, raw or, when they hold references, decoded into the
// given (empty) strings; nullopt for a bad character reference.
struct PlainTexts {
  std::string_view value, formula, inlineText;
};

inline std::optional<PlainTexts> plainTexts(const PlainCell& cell, std::string& value, std::string& formula,
                                            std::string& inlineText) {
  PlainTexts t{cell.value.value_or(std::string_view{}), cell.formula.value_or(std::string_view{}),
               cell.inlineText.value_or(std::string_view{})};
  if (cell.plainText) return t;
  if (!xml::appendXmlText(value, t.value) || !xml::appendXmlText(formula, t.formula) ||
      !xml::appendXmlText(inlineText, t.inlineText))
    return std::nullopt;
  return PlainTexts{value, formula, inlineText};
}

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

// Parses whole rows of plain cells from the front of a batch's span into its
// cells (and row marks, with `markRows`), making every text itself: the same
// cells the scan would read, as only the plain shapes are taken. Stops before
// the first row it cannot take so, whose number hangs on the rows before the
// span, or whose texts would make the batch hold too much; the scan reads on
// from there.
void parseSpan(const TextSources& src, bool markRows, CellBatch& b) {
  // Shared strings can make the texts far longer than the span's XML.
  constexpr std::size_t kMaxSpanText = 8u << 20;
  const char* const begin = b.span.data();
  const char* const end = begin + b.span.size();
  const char* rowAt = begin;
  std::string value, formula, inlineText, moved;
  PlainCell cell;
  // The shared formulas' first texts met in the span so far.
  struct SharedFirst {
    std::string text;
    std::uint32_t row, col;
  };
  std::unordered_map<std::uint32_t, SharedFirst> firsts;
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
      b.marks.push_back({b.cells.size(), true, row, b.spanAt + static_cast<std::uint64_t>(tag - begin), 0, 0, 0, 0});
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
      std::string_view f = texts->formula;
      const std::string_view v = texts->value;
      std::uint32_t si = 0;
      const bool hasSi = cell.si && parseUnsigned(*cell.si, si);
      const RawCell raw{
          place->row, col, place->type, place->style,     cell.formula.has_value(), cell.sharedFormula, hasSi,
          si,         v,   f,           texts->inlineText};
      const std::size_t from = b.local.size();
      const auto shown = renderShown(src, raw, b.local);
      if (!shown) return stopHere();
      if (b.local.size() == from) b.local.append(*shown);
      const std::size_t textSize = b.local.size() - from;
      const auto index = static_cast<std::uint32_t>(b.cells.size());
      if (raw.hasF && raw.sharedF && raw.hasSi) {
        // The formula as the scan's formulaOf finds it, from the groups begun in this span.
        if (!f.empty()) {
          firsts[si] = SharedFirst{std::string(f), raw.row, raw.col};
          b.shared.push_back({index, si, true});
        } else if (const auto it = firsts.find(si); it == firsts.end()) {
          b.shared.push_back({index, si, false});
        } else if (!it->second.text.empty()) {
          f = it->second.text;
          if (src.formulas) {
            moved = shiftFormula(f, static_cast<std::int64_t>(raw.row) - it->second.row,
                                 static_cast<std::int64_t>(raw.col) - it->second.col);
            f = moved;
          }
        }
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

// Reads what other readers took ahead of a scanner and give back: their
// texts in turn, then the rest of the document through that scanner.
class ReturnedText : public celdo::ByteSource {
 public:
  ReturnedText(std::deque<std::string> texts, xml::XmlScanner& rest) : texts_(std::move(texts)), rest_(rest) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    while (!texts_.empty()) {
      const std::string& front = texts_.front();
      if (at_ < front.size()) {
        const std::size_t take = front.copy(buf, n, at_);
        at_ += take;
        return take;
      }
      texts_.pop_front();
      at_ = 0;
    }
    return rest_.readRest(buf, n);
  }

 private:
  std::deque<std::string> texts_;
  std::size_t at_ = 0;
  xml::XmlScanner& rest_;
};

// Turns raw cells into display texts and formulas and hands the present
// ones to the sink, in the order the scan found them; keeps the shared
// formulas' first texts, which later cells need in order.
class CellRenderer {
 public:
  CellRenderer(const SheetContext& ctx, CellSink& sink) : ctx_(ctx), sources_(ctx), sink_(sink) {}
  // Renders one cell; false when the sink asks to stop.
  Result<bool> cell(const RawCell& c);
  // Which formula the cell carries; a shared one's first text is kept for the cells after it.
  FormulaChoice formulaOf(const RawCell& c);
  // Keeps a shared formula's text from a cell that is otherwise skipped.
  void noteMaster(const RawCell& c) {
    if (c.hasF && c.sharedF && c.hasSi && !c.formula.empty()) noteShared(c.si, c.formula, c.row, c.col);
  }
  // Keeps the first text of shared formula group `si`, at row, col.
  void noteShared(std::uint32_t si, std::string_view text, std::uint32_t row, std::uint32_t col) {
    masters_[si] = Master{std::string(text), row, col};
  }

 private:
  const SheetContext& ctx_;
  TextSources sources_;
  CellSink& sink_;
  std::string text_;
  struct Master {
    std::string text;
    std::uint32_t row, col;
  };
  std::unordered_map<std::uint32_t, Master> masters_;
};

FormulaChoice CellRenderer::formulaOf(const RawCell& c) {
  if (!c.hasF) return {};
  if (!c.sharedF || !c.hasSi) return {c.formula};
  if (!c.formula.empty()) {
    masters_[c.si] = Master{std::string(c.formula), c.row, c.col};
    return {c.formula};
  }
  const auto it = masters_.find(c.si);
  if (it == masters_.end() || it->second.text.empty()) return {};
  // Without formula texts only the formula's presence matters.
  if (!ctx_.options.formulas) return {it->second.text};
  return {it->second.text, true, static_cast<std::int64_t>(c.row) - it->second.row,
          static_cast<std::int64_t>(c.col) - it->second.col};
}

Result<bool> CellRenderer::cell(const RawCell& c) {
  text_.clear();
  const auto shown = renderShown(sources_, c, text_);
  if (!shown) return std::unexpected(shown.error());
  const FormulaChoice f = formulaOf(c);
  std::string shifted;
  std::string_view formula = f.text;
  if (f.shift) {
    shifted = shiftFormula(f.text, f.rows, f.cols);
    formula = shifted;
  }
  if (shown->empty() && formula.empty()) return true;
  return sink_.add(c.row, c.col, *shown, formula);
}

// The state of one sheet scan.
class WorksheetScan {
 public:
  WorksheetScan(const SheetContext& ctx, Sheet& sheet, CellSink& sink,
                const std::function<void(std::uint32_t, std::uint64_t)>& rowStart)
      : ctx_(ctx), sheet_(sheet), sink_(sink), rowStart_(rowStart), render_(ctx, sink), sources_(ctx) {}

  // Reads the part; stops early, without error, when the sink asks.
  Result<void> run(xml::XmlScanner& xml) {
    auto ok = scan(xml);
    // Rows a worker could not take are read here, from the first of them on;
    // what was read ahead of them goes through the scanner once more.
    std::vector<std::unique_ptr<ReturnedText>> returned;
    std::vector<std::unique_ptr<xml::XmlScanner>> scanners;
    xml::XmlScanner* at = &xml;
    while (ok && resync_ && !stop_) {
      std::deque<std::string> texts;
      texts.push_back(std::move(resync_->text));
      while (CellBatch* b = batches_->oldest(true)) {
        texts.push_back(std::move(b->span));
        batches_->release();
      }
      const std::uint64_t from = resync_->at;
      resync_.reset();
      returned.push_back(std::make_unique<ReturnedText>(std::move(texts), *at));
      scanners.push_back(std::make_unique<xml::XmlScanner>(*returned.back(), *at, from));
      at = scanners.back().get();
      // Each time the workers fail, the scan reads on alone for longer before it tries them again.
      serialUntil_ = from + serialStretch_;
      serialStretch_ *= 2;
      ok = scan(*at);
    }
    // Cells read before a failure still reach the sink, and may stop the scan first.
    if (auto delivered = drain(); !delivered) return delivered;
    if (stop_) return {};
    if (!ok) return ok;
    return finish();
  }
  // Reads the sheet's relationships now rather than at its first hyperlink.
  Result<void> loadRelationships();
  // Renders the cells' texts on `workers` threads of their own while the scan
  // reads on; unless the sink picks cells, the workers parse runs of rows too.
  void renderAside(unsigned workers) {
    const bool markRows = static_cast<bool>(rowStart_);
    batches_ = std::make_unique<BatchRenderer>(
        [sources = sources_, markRows](CellBatch& b) {
          if (b.span.empty())
            renderBatch(sources, b);
          else
            parseSpan(sources, markRows, b);
        },
        workers);
    spans_ = !sink_.picks();
    serialStretch_ = std::uint64_t{4} * ctx_.tuning.spanBytes;
  }

 private:
  Result<void> scan(xml::XmlScanner& xml);
  // Tells the sink the sheet has ended, unless it asked to stop.
  Result<void> finish();
  Result<void> startCell(const CellAttrs& attrs);
  // Reads the plain cells that come next straight from the buffer.
  Result<void> takePlainCells(xml::XmlScanner& xml);
  // Adds the cell just read, given its raw value and formula texts, decoded.
  Result<void> finishCell(std::string_view value, std::string_view formulaText, std::string_view inlineText);
  // Renders a cell on the scanning thread and hands it to the sink.
  Result<void> renderHere(const RawCell& cell);
  // Notes the range an array or data-table formula fills.
  Result<void> computedRange(std::optional<std::string_view> ref);
  // Tells of a row's start tag, after every cell before it.
  Result<void> noteRowStart(std::uint32_t number, std::uint64_t at) {
    if (!batches_) {
      rowStart_(number, at);
      return {};
    }
    return addMark({batches_->filling().cells.size(), true, number, at, 0, 0, 0, 0});
  }
  // Puts a mark in the batch being filled; hands the batch on once it holds many.
  Result<void> addMark(const BatchMark& mark);
  // Puts a wanted cell in the batch being filled; hands the batch on once it is full.
  Result<void> batchCell(const RawCell& cell);
  // Hands the cells of the rendered batches on in order, waiting for one
  // when `wait` or when no batch is free to fill.
  Result<void> deliverRendered(bool wait);
  // Hands on every cell read so far, unless the sink stops the scan first.
  Result<void> drain();
  // Hands the whole rows that come next to the workers to parse, from
  // between two rows; the cells read before go first.
  Result<void> handRowsOn(xml::XmlScanner& xml);
  // Hands a rendered batch's cells, row starts and ranges on, in the order they were read.
  Result<void> deliver(const CellBatch& b);

  const SheetContext& ctx_;
  Sheet& sheet_;  // the hyperlinks and computed ranges go here; the cells go to the sink
  CellSink& sink_;
  const std::function<void(std::uint32_t, std::uint64_t)>& rowStart_;
  bool stop_ = false;

  bool inSheetData_ = false, inHyperlinks_ = false, inCell_ = false, inIs_ = false;
  int phonetic_ = 0;
  std::string* capture_ = nullptr;
  std::uint32_t row_ = 0, col_ = 0;  // current row; last column used in it
  std::uint32_t cellRow_ = 0, cellCol_ = 0;
  CellType type_ = CellType::Number;
  std::size_t style_ = 0;
  bool hasF_ = false, sharedF_ = false;
  std::uint32_t si_ = 0;
  bool hasSi_ = false;
  std::string value_, inline_, formula_;
  std::optional<std::vector<Relationship>> rels_;
  // Each id's first relationship: a sheet may hold tens of thousands of links.
  std::unordered_map<std::string_view, std::size_t> relById_;
  std::optional<Error> relsError_;  // kept for the first hyperlink that needs them
  CellRenderer render_;
  TextSources sources_;
  std::unique_ptr<BatchRenderer> batches_;  // when the texts are rendered on other threads
  bool spans_ = false;                      // the workers parse rows too
  // Where the scan may next hand rows on, and how far it reads alone after the workers fail.
  std::uint64_t serialUntil_ = 0, serialStretch_ = 0;
  // Where the rows a worker could not take begin, and their text.
  struct Resync {
    std::string text;
    std::uint64_t at;
  };
  std::optional<Resync> resync_;
};

Result<void> WorksheetScan::loadRelationships() {
  if (rels_) return {};
  if (relsError_) return std::unexpected(*relsError_);
  auto rels = ctx_.pkg.relationships(ctx_.partName);
  if (!rels) {
    relsError_ = rels.error();
    return std::unexpected(rels.error());
  }
  rels_ = std::move(*rels);
  for (std::size_t i = 0; i < rels_->size(); ++i) relById_.try_emplace((*rels_)[i].id, i);
  return {};
}

Result<void> WorksheetScan::startCell(const CellAttrs& attrs) {
  inCell_ = true;
  hasF_ = sharedF_ = hasSi_ = false;
  value_.clear();
  inline_.clear();
  formula_.clear();
  auto place = placeCell(attrs, row_, col_);
  if (!place) return std::unexpected(place.error());
  type_ = place->type;
  style_ = place->style;
  cellRow_ = place->row;
  cellCol_ = col_ = place->col;
  return {};
}

Result<void> WorksheetScan::computedRange(std::optional<std::string_view> ref) {
  std::uint32_t c1 = cellCol_, r1 = cellRow_, c2 = cellCol_, r2 = cellRow_;
  if (ref) {
    const auto colon = ref->find(':');
    if (!parseCellRef(ref->substr(0, colon), c1, r1) || r1 == 0) return {};
    c2 = c1;
    r2 = r1;
    if (colon != std::string_view::npos && (!parseCellRef(ref->substr(colon + 1), c2, r2) || r2 == 0)) return {};
  }
  const std::size_t row1 = std::min(r1, r2) - 1, col1 = std::min(c1, c2) - 1;
  const std::size_t row2 = std::max(r1, r2) - 1, col2 = std::max(c1, c2) - 1;
  // With batches, the sheet gets it with the cells read before it, which are still on their way.
  if (batches_) return addMark({batches_->filling().cells.size(), false, 0, 0, row1, col1, row2, col2});
  sheet_.addComputedRange(row1, col1, row2, col2);
  return {};
}

Result<void> WorksheetScan::addMark(const BatchMark& mark) {
  // Rows without a wanted cell fill no batch: the marks bound it too.
  constexpr std::size_t kBatchMarks = 16384;
  CellBatch& b = batches_->filling();
  b.marks.push_back(mark);
  if (b.marks.size() < kBatchMarks) return {};
  batches_->submit();
  return deliverRendered(false);
}

Result<void> WorksheetScan::batchCell(const RawCell& cell) {
  // Bounds what one batch holds, so that memory stays bounded however big the sheet.
  constexpr std::size_t kBatchBytes = 512u << 10;
  constexpr std::size_t kBatchCells = 32768;
  const FormulaChoice f = render_.formulaOf(cell);
  // The scanner's buffer and the scan's own strings change as it reads on: the batch keeps copies.
  const std::string_view value = cell.type == CellType::Inline ? cell.inlineText : cell.value;
  if (value.size() > UINT32_MAX || f.text.size() > UINT32_MAX) {
    // Too long for a batch's sizes: the cells before it go first, then it is rendered here.
    if (auto ok = drain(); !ok || stop_) return ok;
    return renderHere(cell);
  }
  CellBatch& b = batches_->filling();
  BatchCell c{cell.row, 0, 0, static_cast<std::uint16_t>(cell.col), ShownFrom::Local, f.shift};
  const bool quick = showsQuickly(sources_, cell);
  if (quick) {
    const std::size_t from = b.local.size();
    const auto shown = renderShown(sources_, cell, b.local);
    if (!shown) return std::unexpected(shown.error());
    if (b.local.size() == from) b.local.append(*shown);
    c.textSize = static_cast<std::uint32_t>(b.local.size() - from);
  } else {
    c.shown = ShownFrom::Rendered;
  }
  if (!quick || f.shift) {
    const auto style = static_cast<std::uint32_t>(std::min<std::size_t>(cell.style, UINT32_MAX));
    const std::string_view moved = f.shift ? f.text : std::string_view{};
    b.work.push_back({static_cast<std::uint32_t>(b.cells.size()), style,
                      quick ? 0 : static_cast<std::uint32_t>(value.size()), static_cast<std::uint32_t>(moved.size()),
                      static_cast<std::int32_t>(f.rows), static_cast<std::int32_t>(f.cols), cell.type, !quick,
                      f.shift});
    if (!quick) b.workBytes.append(value);
    b.workBytes.append(moved);
  }
  if (!f.shift) {
    c.formulaSize = static_cast<std::uint32_t>(f.text.size());
    b.local.append(f.text);
  }
  b.cells.push_back(c);
  if (b.local.size() + b.workBytes.size() < kBatchBytes && b.cells.size() < kBatchCells) return {};
  batches_->submit();
  return deliverRendered(false);
}

Result<void> WorksheetScan::deliverRendered(bool wait) {
  while (!resync_) {
    CellBatch* b = batches_->oldest(wait || !batches_->hasFree());
    if (b == nullptr) break;
    auto ok = deliver(*b);
    if (ok && !b->span.empty()) {
      if (b->lastRow) {
        // Where the scan stands after the rows taken, for what it reads itself after them.
        row_ = *b->lastRow;
        col_ = b->lastCol;
      }
      if (b->spanTaken < b->span.size()) resync_ = Resync{b->span.substr(b->spanTaken), b->spanAt + b->spanTaken};
    }
    batches_->release();
    if (!ok) {
      // Nothing read after the failing cell may reach the sink.
      batches_.reset();
      return ok;
    }
    if (stop_) return {};
  }
  return {};
}

Result<void> WorksheetScan::handRowsOn(xml::XmlScanner& xml) {
  // Small enough that the rows on their way stay few megabytes, big enough
  // that a worker's share outweighs handing it over.
  const std::size_t spanBytes = std::clamp<std::size_t>(ctx_.tuning.spanBytes, 1, std::size_t{1} << 20);
  bool handed = false;
  for (;;) {
    if (auto ok = xml.fill(spanBytes); !ok) return ok;
    const std::string_view ahead = xml.buffered().substr(0, spanBytes);
    // The worker checks that this closes a row; if it does not, the scan
    // reads that row itself, and the text after it too.
    const auto last = ahead.rfind("</row>");
    if (last == std::string_view::npos) break;
    if (!handed) batches_->submit();
    handed = true;
    if (!batches_->hasFree()) {
      if (auto ok = deliverRendered(false); !ok || stop_ || resync_) return ok;
    }
    CellBatch& b = batches_->filling();
    b.span.assign(ahead.substr(0, last + 6));
    b.spanAt = xml.bufferedOffset();
    batches_->submit();
    xml.consume(b.span.size());
  }
  // What comes next is read on this thread: the rows handed on go first.
  return handed ? deliverRendered(true) : Result<void>{};
}

Result<void> WorksheetScan::drain() {
  if (!batches_ || stop_) return {};
  batches_->submit();
  return deliverRendered(true);
}

Result<void> WorksheetScan::deliver(const CellBatch& b) {
  std::size_t mark = 0, size = 0, shared = 0;
  std::string moved;
  const char* local = b.local.data();
  const char* out = b.out.data();
  for (std::size_t i = 0;; ++i) {
    for (; mark < b.marks.size() && b.marks[mark].before == i; ++mark) {
      const BatchMark& m = b.marks[mark];
      if (m.rowStart)
        rowStart_(m.number, m.at);
      else
        sheet_.addComputedRange(m.row1, m.col1, m.row2, m.col2);
    }
    if (i == b.cells.size()) return {};
    if (b.error && b.errorAt == i) return std::unexpected(*b.error);
    const BatchCell& c = b.cells[i];
    std::string_view shown, formula;
    if (c.shown == ShownFrom::Local) {
      shown = std::string_view(local, c.textSize);
      local += c.textSize;
    } else {
      shown = std::string_view(out, b.sizes[size]);
      out += b.sizes[size++];
    }
    if (c.shift) {
      formula = std::string_view(out, b.sizes[size]);
      out += b.sizes[size++];
    } else {
      formula = std::string_view(local, c.formulaSize);
      local += c.formulaSize;
    }
    if (shared < b.shared.size() && b.shared[shared].cell == i) {
      // A group's first text, which later cells take up, or a later cell of a group begun before its span.
      const SharedFormulaCell& s = b.shared[shared++];
      if (s.first) {
        render_.noteShared(s.si, formula, c.row, c.col);
      } else {
        const RawCell cell{c.row, c.col, CellType::Number, 0, true, true, true, s.si, {}, {}, {}};
        const FormulaChoice f = render_.formulaOf(cell);
        formula = f.text;
        if (f.shift) {
          moved = shiftFormula(f.text, f.rows, f.cols);
          formula = moved;
        }
      }
    }
    if (shown.empty() && formula.empty()) continue;
    if (!sink_.add(c.row, c.col, shown, formula)) {
      stop_ = true;
      return {};
    }
  }
}

Result<void> WorksheetScan::takePlainCells(xml::XmlScanner& xml) {
  PlainCell cell;
  for (;;) {
    cell.reset();
    if (!parsePlainCell(xml.buffered(), cell)) return {};
    if (auto ok = startCell(cell.attrs); !ok) return ok;
    hasF_ = cell.formula.has_value();
    sharedF_ = cell.sharedFormula;
    hasSi_ = cell.si && parseUnsigned(*cell.si, si_);
    const auto texts = plainTexts(cell, value_, formula_, inline_);
    if (!texts) return fail("bad character reference");
    if (auto ok = finishCell(texts->value, texts->formula, texts->inlineText); !ok) return ok;
    xml.consume(cell.length);
    if (stop_) return {};
  }
}

Result<void> WorksheetScan::finishCell(std::string_view value, std::string_view formulaText,
                                       std::string_view inlineText) {
  inCell_ = false;
  const RawCell cell{cellRow_, cellCol_, type_, style_, hasF_, sharedF_, hasSi_, si_, value, formulaText, inlineText};
  if (!sink_.wants(cellRow_, cellCol_)) {
    render_.noteMaster(cell);
    return {};
  }
  if (batches_) return batchCell(cell);
  return renderHere(cell);
}

Result<void> WorksheetScan::renderHere(const RawCell& cell) {
  auto more = render_.cell(cell);
  if (!more) return std::unexpected(more.error());
  if (!*more) stop_ = true;
  return {};
}

Result<void> WorksheetScan::finish() {
  if (!stop_ && !sink_.finish()) stop_ = true;
  return {};
}

Result<void> WorksheetScan::scan(xml::XmlScanner& xml) {
  using Token = xml::XmlScanner::Token;
  for (;;) {
    auto tok = xml.next();
    if (!tok) return std::unexpected(tok.error());
    if (*tok == Token::Eof) break;
    const std::size_t depth = xml.depth();
    if (*tok == Token::Text) {
      if (capture_ != nullptr) {
        if (xml.cdata())
          capture_->append(xml.text());
        else if (!xml::appendXmlText(*capture_, xml.text()))
          return fail("bad character reference");
      }
      continue;
    }
    const std::string_view name = xml.name();
    if (*tok == Token::Start) {
      if (depth == 1) {
        // A relationship can name any part; one that is no sheet would read as an empty one.
        if (name != "worksheet" && name != "dialogsheet" && name != "macrosheet")
          return fail("the part holds <" + std::string(name) + ">, not a worksheet");
      } else if (depth == 2) {
        inSheetData_ = name == "sheetData";
        inHyperlinks_ = name == "hyperlinks";
      } else if (inSheetData_) {
        if (depth == 3 && name == "row") {
          std::uint32_t r = row_ + 1;
          if (auto ra = xml.attr("r"); ra && !parseUnsigned(*ra, r)) return fail("bad row number");
          if (r == 0 || r > kMaxRows) return fail("row number out of range");
          row_ = r;
          col_ = 0;
          if (rowStart_) {
            if (auto ok = noteRowStart(r, xml.tokenOffset()); !ok) return ok;
            if (stop_) return {};
          }
          if (auto ok = takePlainCells(xml); !ok) return ok;
          if (stop_) return {};
        } else if (depth == 4 && name == "c") {
          if (auto ok = startCell(cellAttrs(xml)); !ok) return ok;
        } else if (inCell_ && depth == 5) {
          if (name == "v") {
            capture_ = &value_;
          } else if (name == "f") {
            hasF_ = true;
            capture_ = &formula_;
            if (auto t = xml.attr("t")) {
              sharedF_ = *t == "shared";
              if ((*t == "array" || *t == "dataTable") && (ctx_.options.formulas || ctx_.options.formulaCells)) {
                if (auto ok = computedRange(xml.attr("ref")); !ok) return ok;
                if (stop_) return {};
              }
            }
            if (auto si = xml.attr("si")) hasSi_ = parseUnsigned(*si, si_);
          } else if (name == "is") {
            inIs_ = true;
          }
        } else if (inIs_) {
          if (name == "rPh")
            ++phonetic_;
          else if (name == "t" && phonetic_ == 0)
            capture_ = &inline_;
        }
      } else if (inHyperlinks_ && depth == 3 && name == "hyperlink" && ctx_.options.hyperlinks) {
        Hyperlink link;
        if (auto v = xml.attr("ref")) xml::appendXmlAttr(link.ref, *v);
        if (auto v = xml.prefixedAttr("id")) xml::appendXmlAttr(link.relId, *v);
        if (auto v = xml.attr("location")) xml::appendXmlAttr(link.location, *v);
        if (!link.relId.empty()) {
          // Targets live in the sheet's relationships; read them at the first link that needs them.
          if (auto ok = loadRelationships(); !ok) return ok;
          if (const auto rel = relById_.find(link.relId); rel != relById_.end())
            link.target = (*rels_)[rel->second].target;
        }
        sheet_.addHyperlink(std::move(link));
      }
      continue;
    }
    // End tag; depth is now that of its parent.
    capture_ = nullptr;
    if (inCell_) {
      if (depth == 3 && name == "c") {
        if (auto ok = finishCell(value_, formula_, inline_); !ok) return ok;
        if (stop_) return {};
        if (auto ok = takePlainCells(xml); !ok) return ok;
        if (stop_) return {};
      } else if (name == "is" && depth == 4) {
        inIs_ = false;
      } else if (name == "rPh" && phonetic_ > 0) {
        --phonetic_;
      }
    } else if (depth == 2 && spans_ && inSheetData_ && name == "row" && xml.bufferedOffset() >= serialUntil_) {
      if (auto ok = handRowsOn(xml); !ok) return ok;
      if (stop_ || resync_) return {};
    } else if (depth == 1) {
      inSheetData_ = inHyperlinks_ = false;
      // What follows the cells goes to the sheet, after every cell before it.
      if (auto ok = drain(); !ok) return ok;
      if (stop_) return {};
    }
  }
  return {};
}

// How many threads render a part's cell texts while the scan reads on; 0
// when the scan renders them itself. A big part read in pieces is worth it
// when a core is left besides the scan's and the inflating one. Workers that
// parse rows too (`parse`) have more to do: up to four keep up with the
// inflating thread.
unsigned renderThreads(const SheetContext& ctx, bool incremental, std::uint64_t xmlBytes, bool parse) {
  if (!incremental || xmlBytes < ctx.tuning.asideFrom) return 0;
  if (ctx.tuning.workers) return *ctx.tuning.workers;
  const unsigned budget = celdo::threadBudget();
  return budget < 3 ? 0 : std::min(budget - 2, parse ? 4u : 2u);
}

// Hands every byte read to a tap on its way to the scan.
class TapSource : public celdo::ByteSource {
 public:
  TapSource(celdo::ByteSource& inner, const std::function<bool(std::string_view)>& tap) : inner_(inner), tap_(tap) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    auto got = inner_.read(buf, n);
    if (got && *got > 0 && !tap_(std::string_view(buf, *got))) return fail("reading stopped");
    return got;
  }

 private:
  celdo::ByteSource& inner_;
  const std::function<bool(std::string_view)>& tap_;
};

}  // namespace

Result<void> scanWorksheet(const SheetContext& ctx, Sheet& sheet, CellSink& sink, bool incremental, bool readAhead,
                           const std::function<bool(std::string_view)>& tap,
                           const std::function<void(std::uint32_t, std::uint64_t)>& rowStart) {
  if (ctx.xml) {
    sink.expect(ctx.xml->size());
    if (tap && !tap(*ctx.xml)) return fail("reading stopped");
    xml::XmlScanner xml(*ctx.xml);
    WorksheetScan scan(ctx, sheet, sink, rowStart);
    if (const unsigned n = renderThreads(ctx, incremental, ctx.xml->size(), !sink.picks())) scan.renderAside(n);
    return scan.run(xml);
  }
  auto stream = ctx.pkg.streamPart(ctx.partName, incremental);
  if (!stream) return std::unexpected(stream.error());
  sink.expect(stream->declaredSize());
  WorksheetScan scan(ctx, sheet, sink, rowStart);
  if (const unsigned n = renderThreads(ctx, incremental, stream->declaredSize(), !sink.picks())) scan.renderAside(n);
  const auto inMemory = [&](std::string_view text) -> Result<void> {
    if (tap && !tap(text)) return fail("reading stopped");
    xml::XmlScanner xml(text);
    return scan.run(xml);
  };
  if (readAhead) {
    // The reading thread has the archive to itself: whatever else the scan
    // reads from the package comes first.
    // A failure matters only once a hyperlink needs them, as when read later.
    if (ctx.options.hyperlinks) (void)scan.loadRelationships();
    if (const auto text = stream->inMemory()) return inMemory(*text);
    PartSource src(*stream, ctx.stop);
    zipfile::ReadAheadSource ahead(src);
    if (tap) {
      TapSource tapped(ahead, tap);
      xml::XmlScanner xml(tapped);
      return scan.run(xml);
    }
    xml::XmlScanner xml(ahead);
    return scan.run(xml);
  }
  if (tap) {
    if (const auto text = stream->inMemory()) return inMemory(*text);
    PartSource src(*stream, ctx.stop);
    TapSource tapped(src, tap);
    xml::XmlScanner xml(tapped);
    return scan.run(xml);
  }
  PartXml part(*stream, ctx.stop);
  return scan.run(part.scanner());
}

}  // namespace xlsx
