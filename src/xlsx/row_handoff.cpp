#include <algorithm>
#include <deque>
#include <string_view>
#include <utility>
#include <variant>

#include "xlsx/formula_refs.h"
#include "xlsx/row_handoff_internal.h"
#include "xlsx/span_parser_internal.h"

namespace xlsx {

using celdo::Result;

namespace {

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

}  // namespace

RowHandoff::RowHandoff(const SheetContext& ctx, CellRenderer& render, CellSink& sink, Sheet& sheet,
                       const std::function<void(std::uint32_t, std::uint64_t)>& rowStart, unsigned workers,
                       ScanPlace& place, bool& stop)
    : ctx_(ctx),
      render_(render),
      sink_(sink),
      sheet_(sheet),
      rowStart_(rowStart),
      place_(place),
      stop_(stop),
      spans_(!sink.picks()),
      serialStretch_(std::uint64_t{4} * ctx.tuning.spanBytes) {
  const bool markRows = static_cast<bool>(rowStart_);
  batches_ = std::make_unique<BatchRenderer>(
      [sources = render.sources(), markRows](CellBatch& b) {
        if (b.span.empty())
          renderBatch(sources, b);
        else
          parseSpan(sources, markRows, b);
      },
      workers);
}

Result<void> RowHandoff::addRowStart(std::uint32_t number, std::uint64_t at) {
  return addMark(RowStartMark{batches_->filling().cells.size(), number, at});
}

Result<void> RowHandoff::addFilledRange(std::size_t row1, std::size_t col1, std::size_t row2, std::size_t col2) {
  return addMark(FilledRangeMark{batches_->filling().cells.size(), row1, col1, row2, col2});
}

xml::XmlScanner* RowHandoff::takeBack(xml::XmlScanner& at) {
  if (!resync_ || stop_) return nullptr;
  std::deque<std::string> texts;
  texts.push_back(std::move(resync_->text));
  while (CellBatch* b = batches_->oldest(true)) {
    texts.push_back(std::move(b->span));
    batches_->release();
  }
  const std::uint64_t from = resync_->at;
  resync_.reset();
  returned_.push_back(std::make_unique<ReturnedText>(std::move(texts), at));
  scanners_.push_back(std::make_unique<xml::XmlScanner>(*returned_.back(), at, from));
  // Each time the workers fail, the scan reads on alone for longer before it tries them again.
  serialUntil_ = from + serialStretch_;
  serialStretch_ *= 2;
  return scanners_.back().get();
}

Result<void> RowHandoff::addMark(const BatchMark& mark) {
  // Rows without a wanted cell fill no batch: the marks bound it too.
  constexpr std::size_t kBatchMarks = 16384;
  CellBatch& b = batches_->filling();
  b.marks.push_back(mark);
  if (b.marks.size() < kBatchMarks) return {};
  batches_->submit();
  return deliverRendered(false);
}

Result<void> RowHandoff::addCell(const RawCell& cell) {
  // Bounds what one batch holds, so that memory stays bounded however big the sheet.
  constexpr std::size_t kBatchBytes = 512u << 10;
  constexpr std::size_t kBatchCells = 32768;
  const FormulaChoice f = render_.formulaOf(cell);
  // The scanner's buffer and the scan's own strings change as it reads on: the batch keeps copies.
  const std::string_view value = cell.type == CellType::Inline ? cell.inlineText : cell.value;
  if (value.size() > UINT32_MAX || f.text.size() > UINT32_MAX) {
    // Too long for a batch's sizes: the cells before it go first, then it is rendered here.
    if (auto ok = drain(); !ok || stop_) return ok;
    return render_.cell(cell, stop_);
  }
  CellBatch& b = batches_->filling();
  BatchCell c{cell.row, 0, 0, static_cast<std::uint16_t>(cell.col), ShownFrom::Local, f.shift};
  const bool quick = showsQuickly(render_.sources(), cell);
  if (quick) {
    const std::size_t from = b.local.size();
    const auto shown = renderShown(render_.sources(), cell, b.local);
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

Result<void> RowHandoff::deliverRendered(bool wait) {
  while (!resync_) {
    CellBatch* b = batches_->oldest(wait || !batches_->hasFree());
    if (b == nullptr) break;
    auto ok = deliver(*b);
    if (ok && !b->span.empty()) {
      if (b->lastRow) {
        // Where the scan stands after the rows taken, for what it reads itself after them.
        place_.row = *b->lastRow;
        place_.col = b->lastCol;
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

Result<void> RowHandoff::handRowsOn(xml::XmlScanner& xml) {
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

Result<void> RowHandoff::drain() {
  if (!batches_ || stop_) return {};
  batches_->submit();
  return deliverRendered(true);
}

Result<void> RowHandoff::deliver(const CellBatch& b) {
  std::size_t mark = 0, size = 0, shared = 0;
  std::string moved;
  const char* local = b.local.data();
  const char* out = b.out.data();
  for (std::size_t i = 0;; ++i) {
    for (; mark < b.marks.size() && markBefore(b.marks[mark]) == i; ++mark) {
      if (const auto* row = std::get_if<RowStartMark>(&b.marks[mark])) {
        rowStart_(row->number, row->at);
      } else {
        const auto& range = std::get<FilledRangeMark>(b.marks[mark]);
        sheet_.addComputedRange(range.row1, range.col1, range.row2, range.col2);
      }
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
        render_.firsts().note(s.si, formula, c.row, c.col);
      } else {
        const RawCell cell{.row = c.row, .col = c.col, .hasF = true, .sharedF = true, .hasSi = true, .si = s.si};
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

}  // namespace xlsx
