#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/threads.h"
#include "xlsx/cell_markup_internal.h"
#include "xlsx/cell_ref.h"
#include "xlsx/cell_text_internal.h"
#include "xlsx/reader_internal.h"
#include "xlsx/row_handoff_internal.h"
#include "xlsx/sheet_scan_internal.h"
#include "xml/scanner.h"
#include "xml/text.h"
#include "zip/read_ahead.h"

namespace xlsx {

using celdo::fail;
using celdo::Result;

namespace {

// The state of one sheet scan.
class WorksheetScan {
 public:
  WorksheetScan(const SheetContext& ctx, Sheet& sheet, CellSink& sink,
                const std::function<void(std::uint32_t, std::uint64_t)>& rowStart)
      : ctx_(ctx), sheet_(sheet), sink_(sink), rowStart_(rowStart), render_(ctx, sink) {}

  // Reads the part; stops early, without error, when the sink asks.
  Result<void> run(xml::XmlScanner& xml) {
    auto ok = scan(xml);
    // Rows a worker could not take are read here, from the first of them on;
    // what was read ahead of them goes through the scanner once more.
    xml::XmlScanner* at = &xml;
    while (ok && handoff_ && (at = handoff_->takeBack(*at)) != nullptr) ok = scan(*at);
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
    handoff_ = std::make_unique<RowHandoff>(ctx_, render_, sink_, sheet_, rowStart_, workers, place_, stop_);
  }

 private:
  // Reads tags until the part ends, the sink stops the scan, or rows wait to be taken back.
  Result<void> scan(xml::XmlScanner& xml);
  // Takes a start tag: the sheet's root and children, rows, cells and their parts, hyperlinks.
  Result<void> startTag(xml::XmlScanner& xml);
  // Takes a start tag within <sheetData>, `depth` deep.
  Result<void> startInSheetData(xml::XmlScanner& xml, std::string_view name, std::size_t depth);
  // Keeps the hyperlink whose start tag the tokenizer stands on.
  Result<void> addHyperlink(const xml::XmlScanner& xml);
  // Takes an end tag: a cell's or an inline string's end, a row's (where rows may go to the workers), the root's.
  Result<void> endTag(xml::XmlScanner& xml);
  // Tells the sink the sheet has ended, unless it asked to stop.
  Result<void> finish();
  Result<void> startCell(const CellAttrs& attrs);
  // Reads the plain cells that come next straight from the buffer.
  Result<void> takePlainCells(xml::XmlScanner& xml);
  // Adds the cell just read, given its raw value and formula texts, decoded.
  Result<void> finishCell(std::string_view value, std::string_view formulaText, std::string_view inlineText);
  // Notes the range an array or data-table formula fills.
  Result<void> computedRange(std::optional<std::string_view> ref);
  // Tells of a row's start tag, after every cell before it.
  Result<void> noteRowStart(std::uint32_t number, std::uint64_t at) {
    if (handoff_) return handoff_->addRowStart(number, at);
    rowStart_(number, at);
    return {};
  }
  // Hands on every cell read so far, unless the sink stops the scan first.
  Result<void> drain() { return handoff_ ? handoff_->drain() : Result<void>{}; }

  const SheetContext& ctx_;
  Sheet& sheet_;  // the hyperlinks and computed ranges go here; the cells go to the sink
  CellSink& sink_;
  const std::function<void(std::uint32_t, std::uint64_t)>& rowStart_;
  bool stop_ = false;

  bool inSheetData_ = false, inHyperlinks_ = false, inCell_ = false, inIs_ = false;
  RichTextRuns runs_;  // of the inline string
  std::string* capture_ = nullptr;
  ScanPlace place_;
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
  std::unique_ptr<RowHandoff> handoff_;  // when cells are rendered or rows parsed on other threads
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
  auto place = placeCell(attrs, place_.row, place_.col);
  if (!place) return std::unexpected(place.error());
  type_ = place->type;
  style_ = place->style;
  cellRow_ = place->row;
  cellCol_ = place_.col = place->col;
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
  if (handoff_) return handoff_->addFilledRange(row1, col1, row2, col2);
  sheet_.addComputedRange(row1, col1, row2, col2);
  return {};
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
  const RawCell cell{.row = cellRow_,
                     .col = cellCol_,
                     .type = type_,
                     .style = style_,
                     .hasF = hasF_,
                     .sharedF = sharedF_,
                     .hasSi = hasSi_,
                     .si = si_,
                     .value = value,
                     .formula = formulaText,
                     .inlineText = inlineText};
  if (!sink_.wants(cellRow_, cellCol_)) {
    // Its shared formula's first text, if it holds one, is kept for the cells after it.
    (void)render_.formulaOf(cell);
    return {};
  }
  if (handoff_) return handoff_->addCell(cell);
  return render_.cell(cell, stop_);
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
    if (*tok == Token::Eof) return {};
    if (*tok == Token::Text) {
      if (capture_ != nullptr && !appendTokenText(xml, *capture_)) return fail("bad character reference");
      continue;
    }
    auto ok = *tok == Token::Start ? startTag(xml) : endTag(xml);
    // The rows a worker could not take are read again from where they begin.
    if (!ok || stop_ || (handoff_ && handoff_->takingBack())) return ok;
  }
}

Result<void> WorksheetScan::startTag(xml::XmlScanner& xml) {
  const std::size_t depth = xml.depth();
  const std::string_view name = xml.name();
  if (depth == 1) {
    // A relationship can name any part; one that is no sheet would read as an empty one.
    if (name != "worksheet" && name != "dialogsheet" && name != "macrosheet")
      return fail("the part holds <" + std::string(name) + ">, not a worksheet");
  } else if (depth == 2) {
    inSheetData_ = name == "sheetData";
    inHyperlinks_ = name == "hyperlinks";
  } else if (inSheetData_) {
    return startInSheetData(xml, name, depth);
  } else if (inHyperlinks_ && depth == 3 && name == "hyperlink" && ctx_.options.hyperlinks) {
    return addHyperlink(xml);
  }
  return {};
}

Result<void> WorksheetScan::startInSheetData(xml::XmlScanner& xml, std::string_view name, std::size_t depth) {
  if (depth == 3 && name == "row") {
    std::uint32_t r = place_.row + 1;
    if (auto ra = xml.attr("r"); ra && !parseUnsigned(*ra, r)) return fail("bad row number");
    if (r == 0 || r > kMaxRows) return fail("row number out of range");
    place_ = {r, 0};
    if (rowStart_) {
      if (auto ok = noteRowStart(r, xml.tokenOffset()); !ok) return ok;
      if (stop_) return {};
    }
    return takePlainCells(xml);
  } else if (depth == 4 && name == "c") {
    return startCell(cellAttrs(xml));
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
  } else if (inIs_ && runs_.start(name)) {
    capture_ = &inline_;
  }
  return {};
}

Result<void> WorksheetScan::addHyperlink(const xml::XmlScanner& xml) {
  Hyperlink link;
  if (auto v = xml.attr("ref")) xml::appendXmlAttr(link.ref, *v);
  if (auto v = xml.prefixedAttr("id")) xml::appendXmlAttr(link.relId, *v);
  if (auto v = xml.attr("location")) xml::appendXmlAttr(link.location, *v);
  if (!link.relId.empty()) {
    // Targets live in the sheet's relationships; read them at the first link that needs them.
    if (auto ok = loadRelationships(); !ok) return ok;
    if (const auto rel = relById_.find(link.relId); rel != relById_.end()) link.target = (*rels_)[rel->second].target;
  }
  sheet_.addHyperlink(std::move(link));
  return {};
}

// An end tag; the depth is now that of its parent.
Result<void> WorksheetScan::endTag(xml::XmlScanner& xml) {
  const std::size_t depth = xml.depth();
  const std::string_view name = xml.name();
  capture_ = nullptr;
  if (inCell_) {
    if (depth == 3 && name == "c") {
      if (auto ok = finishCell(value_, formula_, inline_); !ok) return ok;
      if (stop_) return {};
      return takePlainCells(xml);
    } else if (name == "is" && depth == 4) {
      inIs_ = false;
    } else {
      runs_.end(name);
    }
  } else if (depth == 2 && handoff_ && inSheetData_ && name == "row" && handoff_->mayHandOn(xml.bufferedOffset())) {
    return handoff_->handRowsOn(xml);
  } else if (depth == 1) {
    inSheetData_ = inHyperlinks_ = false;
    // What follows the cells goes to the sheet, after every cell before it.
    return drain();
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

// The tokenizer a scan reads through, and the sources under it.
class ScanInput {
 public:
  // Over `text` when the part is held whole (seen by `tap` at once), else over
  // `stream`, read on a second thread when `readAhead`, each piece seen by `tap` as it is read.
  Result<xml::XmlScanner*> open(std::optional<std::string_view> text, PartStream* stream, bool readAhead,
                                const std::function<bool(std::string_view)>& tap, std::stop_token stop) {
    if (text) {
      if (tap && !tap(*text)) return fail("reading stopped");
      return &xml_.emplace(*text);
    }
    celdo::ByteSource* src = &part_.emplace(*stream, std::move(stop));
    if (readAhead) src = &ahead_.emplace(*src);
    if (tap) src = &tapped_.emplace(*src, tap);
    return &xml_.emplace(*src);
  }

 private:
  std::optional<PartSource> part_;
  std::optional<zipfile::ReadAheadSource> ahead_;
  std::optional<TapSource> tapped_;
  std::optional<xml::XmlScanner> xml_;
};

}  // namespace

Result<void> scanWorksheet(const SheetContext& ctx, Sheet& sheet, CellSink& sink, bool incremental, bool readAhead,
                           const std::function<bool(std::string_view)>& tap,
                           const std::function<void(std::uint32_t, std::uint64_t)>& rowStart) {
  std::optional<PartStream> stream;
  if (!ctx.xml) {
    auto opened = ctx.pkg.streamPart(ctx.partName, incremental);
    if (!opened) return std::unexpected(opened.error());
    stream.emplace(std::move(*opened));
  }
  const std::uint64_t size = stream ? stream->declaredSize() : ctx.xml->size();
  sink.expect(size);
  ScanInput input;  // outlives the scan, whose take-backs read through its tokenizer
  WorksheetScan scan(ctx, sheet, sink, rowStart);
  if (const unsigned n = renderThreads(ctx, incremental, size, !sink.picks())) scan.renderAside(n);
  // The reading thread has the archive to itself: whatever else the scan
  // reads from the package comes first. A failure matters only once a
  // hyperlink needs them, as when read later.
  if (stream && readAhead && ctx.options.hyperlinks) (void)scan.loadRelationships();
  auto xml = input.open(stream ? stream->inMemory() : ctx.xml, stream ? &*stream : nullptr, readAhead, tap, ctx.stop);
  if (!xml) return std::unexpected(xml.error());
  return scan.run(**xml);
}

}  // namespace xlsx
