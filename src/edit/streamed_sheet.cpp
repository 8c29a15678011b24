#include <algorithm>
#include <utility>

#include "edit/shared_formulas_internal.h"
#include "edit/sheet_edit_internal.h"
#include "edit/streamed_sheet_internal.h"
#include "platform/threads.h"
#include "xml/scanner.h"

namespace edit {

using celdo::fail;
using celdo::Result;

namespace {

// Most text a sheet edited as it streams past holds at once: the rows not yet
// passed on. Rows are seldom longer than a few kilobytes.
constexpr std::size_t kMaxWindow = std::size_t{32} << 20;

}  // namespace

StreamedSheet::StreamedSheet(const xlsx::Package& pkg, std::string partName, std::uint64_t declaredSize)
    : out_(std::make_unique<StreamedPart>(pkg, std::move(partName), declaredSize)) {}

Result<xlsx::StreamEnd> StreamedSheet::run(SheetEdits& s, const xlsx::Workbook& book, std::string_view name,
                                           xlsx::ReadOptions options, const xlsx::RowSink& sink,
                                           const std::function<void(const xlsx::StreamEnd&)>& atEnd) {
  std::optional<celdo::Error> passError;  // why passing a piece on failed
  xlsx::StreamSettings stream;
  stream.readAhead = celdo::threadBudget() > 1;
  stream.tap = [&](std::string_view bytes) {
    size_ += bytes.size();
    // The rows still to come are held; one so long that they outgrow this
    // bound is left to the reading of the sheet whole, which holds it once.
    if (s.index.xml().size() + bytes.size() > kMaxWindow) {
      state_ = State::NeedsWhole;
      return false;
    }
    s.index.append(bytes);
    return true;
  };
  RowStart reached;
  stream.rowStart = [&](std::uint32_t number, std::uint64_t at) { reached = {number, static_cast<std::size_t>(at)}; };
  auto end = book.streamSheet(
      name, options,
      [&](const xlsx::Sheet& piece, std::size_t firstRow) {
        if (passError || !sink(piece, firstRow) || state_ == State::NeedsWhole) return false;
        auto passed = passOn(s, static_cast<std::uint32_t>(firstRow + piece.grid().rowCount()), false, reached);
        if (!passed) passError = passed.error();
        return !passError && state_ != State::NeedsWhole;
      },
      stream);
  if (end && passError) return std::unexpected(std::move(*passError));
  if (state_ == State::NeedsWhole) {
    if (!end) end = xlsx::StreamEnd{};
    end->outOfOrder = true;
    return end;
  }
  if (end && !end->outOfOrder && !end->stopped)
    if (auto ok = finish(s, *end, atEnd); !ok) return std::unexpected(ok.error());
  return end;
}

// The rest of a sheet that passed in order and whole goes out, and what
// held it goes.
Result<void> StreamedSheet::finish(SheetEdits& s, const xlsx::StreamEnd& end,
                                   const std::function<void(const xlsx::StreamEnd&)>& atEnd) {
  // The text after the rows (the hyperlink list) is at hand until the end is passed on.
  if (auto ok = s.index.indexSome(true); !ok) return ok;
  if (atEnd) atEnd(end);
  if (auto ok = passOn(s, 0, true, RowStart{}); !ok) return ok;
  if (auto ok = out_->finish(size_); !ok) return ok;
  if (!out_->changed()) {
    // Nothing changed: the part stays as stored.
    out_.reset();
    s.walk.reset();
  }
  s.index.dropText();
  state_ = State::Ended;
  return {};
}

Result<void> StreamedSheet::beforeCellWrite(SheetEdits& s, std::uint32_t row) {
  if (state_ == State::Ended) return fail("the sheet has streamed past");
  // A row passed on can no longer change: the sheet must be read whole.
  passedOn(row);
  if (state_ == State::NeedsWhole) return fail("the sheet must be read whole for this edit");
  return indexTo(s, row);
}

bool StreamedSheet::passedOn(std::uint32_t row) {
  if (row > passedRow_) return false;
  state_ = State::NeedsWhole;
  return true;
}

void StreamedSheet::closeGroupsBefore(std::uint32_t row) {
  std::erase_if(openGroups_, [&](const OpenGroup& g) { return g.r2 < row; });
}

Result<void> StreamedSheet::save(zipfile::ZipWriter& zip, const zipfile::StoredEntry& e, std::size_t index,
                                 std::optional<zipfile::StreamMap> map) {
  auto ok = out_->save(zip, e, index, std::move(map));
  out_.reset();
  return ok;
}

// Indexes the rows that have arrived, up to the first numbered above `upTo`;
// the followers of open shared groups among them are ungrouped.
Result<void> StreamedSheet::indexTo(SheetEdits& s, std::uint32_t upTo) {
  const std::size_t from = s.index.rows().size();
  if (auto ok = s.index.indexSome(false, upTo); !ok) return ok;
  return ungroupArrivedRows(s, from);
}

// Passes on the text before the first row numbered above `lastRow`, or all
// of it when `final`: the edits there go out, the text goes. `next` is the
// row element the scan has reached: rows before it that no edit touched are
// passed on unread.
Result<void> StreamedSheet::passOn(SheetEdits& s, std::uint32_t lastRow, bool final, RowStart next) {
  SheetIndex& index = s.index;
  std::size_t frontier = index.textEnd();
  if (final) {
    const std::size_t from = index.rows().size();
    if (auto ok = index.indexSome(true); !ok) return ok;
    if (auto ok = ungroupArrivedRows(s, from); !ok) return ok;
  } else {
    // The column styles come before the rows; the followers of an open
    // shared group are found only in rows indexed.
    if (auto ok = indexTo(s, openGroups_.empty() ? 0 : ~std::uint32_t{0}); !ok) return ok;
    const auto& rows = index.rows();
    const auto later = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.number > lastRow; });
    if (later != rows.end()) {
      frontier = later->begin;
    } else if (index.inSheetData() && next.number > lastRow && next.at >= index.walkedTo() && next.at <= frontier) {
      // The scan's offsets and the window's must agree; should they ever
      // not, the sheet is read whole rather than edited in the wrong place.
      const auto tag = xml::nextTag(index.xml(), next.at - index.base());
      if (!tag || tag->begin != next.at - index.base() || xml::localName(tag->qname) != "row") {
        state_ = State::NeedsWhole;
        return {};
      }
      frontier = next.at;
      index.skipTo(next.at, next.number);
    } else {
      frontier = std::min(frontier, index.walkedTo());
    }
  }
  struct Change {
    std::size_t begin, end;
    std::uint32_t col;
    std::string_view text;
  };
  std::vector<Change> out;
  for (const EditStore::CellEdit& e : s.edits.cells())
    if (final || e.begin < frontier) out.push_back({e.begin, e.end, e.col, s.edits.textOf(e)});
  // The hyperlink list comes after the rows and is written last.
  if (final)
    for (const auto& [li, text] : s.edits.links())
      out.push_back({index.links()[li].begin, index.links()[li].end, 0, text});
  // New cells at one place go in column order.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.begin != b.begin ? a.begin < b.begin : a.col < b.col; });
  for (const Change& c : out) {
    // An edit that writes back what was there is none: a sheet of only such keeps its stored stream.
    if (putsBack(index.xml(), c.begin - index.base(), c.end - index.base(), c.text)) continue;
    if (auto ok = out_->add(c.begin, c.end, c.text); !ok) return ok;
  }
  if (final) s.edits.clearLinks();
  if (auto ok = out_->advance(frontier); !ok) return ok;
  for (const SheetIndex::Row& r : index.rows()) {
    if (r.end > frontier) break;
    passedRow_ = std::max(passedRow_, r.number);
  }
  index.dropBefore(frontier);
  s.edits.dropBefore(frontier);
  // The old stream's map serves only a save that reuses it.
  if (out_->rewriting()) s.walk.reset();
  return {};
}

}  // namespace edit
