/*
 * Walks worksheet XML tag by tag and records where rows, hyperlinks and column styles lie, so that
 * edits can be spliced in by offset. indexSome drives the walk from a cursor that survives between
 * calls, which lets a text arriving in stretches resume where it stopped. Cells are left aside
 * until cellsOf scans one row, on behalf of locate or a direct caller. Stored offsets count from
 * the start of the part, so base_ is subtracted before the text at hand is read. Rows must be
 * indexed before locate can find them, and the text must still be held.
 */
#include "edit/raw_xml_internal.h"
#include "edit/sheet_index_internal.h"
#include "xlsx/cell_ref.h"
#include "xml/scanner.h"
#include "xml/tag_edit.h"

namespace edit {

using celdo::fail;
using celdo::Result;
using xlsx::kMaxRows;
using xlsx::parseCellRef;
using xlsx::parseIndex;

namespace {

// The row element that starts with `tag`, numbered `lastRow + 1` unless it
// says otherwise, its offsets `base` on from xml's; nullopt when its end has
// not arrived yet (never with `final`).
Result<std::optional<SheetIndex::Row>> rowAt(std::string_view xml, std::size_t base, const xml::TagSpan& tag,
                                             std::uint32_t lastRow, bool final) {
  const std::string_view text = tag.text(xml);
  SheetIndex::Row row{};
  row.number = lastRow + 1;
  if (const auto r = xml::tagAttr(text, "r")) {
    std::size_t n = 0;
    // An unreadable number, 0 or one above kMaxRows fails the indexing rather than being replaced
    // by a count.
    if (!parseIndex(*r, n) || n == 0 || n > kMaxRows) return fail("bad row number");
    row.number = static_cast<std::uint32_t>(n);
  }
  row.begin = tag.begin;
  row.openEnd = tag.end;
  row.qnameSize = static_cast<std::uint32_t>(tag.qname.size());
  row.empty = tag.kind == xml::TagSpan::Kind::Empty;
  if (const auto st = xml::tagAttr(text, "s")) {
    // Kept relative to the row's start, so shifted leaves it alone: in <row s="3"> the value is at
    // 8 with size 1.
    row.styleAt = static_cast<std::uint32_t>(st->data() - text.data());
    row.styleSize = static_cast<std::uint32_t>(st->size());
  }
  // Up to here offsets count from the start of xml. With base 1000, a row that begins at 20 is
  // stored as beginning at 1020.
  const auto shifted = [&](SheetIndex::Row r) {
    r.begin += base;
    r.openEnd += base;
    r.closeBegin += base;
    r.end += base;
    return std::optional(r);
  };
  if (row.empty) {
    row.closeBegin = row.end = tag.end;
    return shifted(row);
  }
  // Rows hold only cells: jump to the row's end tag unless something
  // that could hide one (a comment or CDATA) lies in between.
  const std::string close = "</" + std::string(tag.qname) + ">";
  const std::size_t found = xml::findText(xml, close, tag.end);
  // A comment or CDATA could contain the text of an end tag, so any "<!" before the match sends
  // the row to the slower elementEnd. So does a missing end tag, which in a window may just mean
  // that more text is due.
  if (found != std::string_view::npos && xml::findText(xml.substr(0, found), "<!", tag.end) == std::string_view::npos) {
    row.closeBegin = found;
    row.end = found + close.size();
  } else {
    const auto end = xml::elementEnd(xml, tag);
    if (!end) {
      if (!final) return std::nullopt;
      return fail("ill-formed row");
    }
    row.end = *end;
    // The search runs backwards from the element's end, so it meets the row's own end tag before
    // anything inside the row.
    row.closeBegin = xml.rfind("</", *end - 1);
  }
  return shifted(row);
}

SheetIndex::Link linkAt(std::string_view xml, std::size_t base, const xml::TagSpan& tag) {
  const std::string_view text = tag.text(xml);
  SheetIndex::Link link;
  link.begin = base + tag.begin;
  // When no end is found for a start tag, the link spans the start tag alone.
  link.end = base + (tag.kind == xml::TagSpan::Kind::Empty ? tag.end : xml::elementEnd(xml, tag).value_or(tag.end));
  link.ref = decodeAttr(xml::tagAttr(text, "ref").value_or(""));
  if (const auto idName = xml::tagPrefixedAttrName(text, "id"))
    link.relId = decodeAttr(xml::tagAttr(text, *idName).value_or(""));
  return link;
}

}  // namespace

SheetIndex SheetIndex::whole(std::string_view xml) {
  SheetIndex index(false);
  index.xml_ = xml;
  return index;
}

SheetIndex SheetIndex::windowed() { return SheetIndex(true); }

Result<void> SheetIndex::indexSome(bool final, std::uint32_t upTo) {
  Cursor& c = cursor_;
  const std::size_t firstNew = rows_.size();
  // The cursor holds a part offset and the loop a window offset. They are converted here and back
  // after the loop, so dropBefore may move base_ between calls.
  std::size_t at = c.at - base_;
  const std::string_view xml = xml_;
  // With upTo 5 and rows 1, 3, 8 and 9, the walk stops after 8, and a further call with upTo 5
  // goes no further. Outside the sheet data the limit does not apply, so elements after the rows
  // are still reached.
  while (!(c.inSheetData && c.lastRow > upTo)) {
    const auto tag = xml::nextTag(xml, at);
    if (!tag) break;
    const std::string_view local = xml::localName(tag->qname);
    if (tag->kind == xml::TagSpan::Kind::End) {
      at = tag->end;
      --c.depth;
      // Depth 1 means directly under the root element, so the section that was open has just
      // closed.
      if (c.depth == 1) c.inSheetData = c.inHyperlinks = c.inCols = false;
      continue;
    }
    const std::string_view text = tag->text(xml);
    if (c.depth == 1) {
      c.inSheetData = local == "sheetData";
      c.inHyperlinks = local == "hyperlinks";
      c.inCols = local == "cols";
    } else if (c.depth == 2 && c.inSheetData && local == "row") {
      auto row = rowAt(xml, base_, *tag, c.lastRow, final);
      if (!row) return std::unexpected(row.error());
      // `at` still points before the row, so the next call reads it again from its start tag.
      if (!*row) break;  // the rest of the row has not arrived
      c.lastRow = (*row)->number;
      // Jumping past the row's end tag skips its cells and leaves the depth as it was, since
      // neither tag of the row is counted.
      at = (*row)->empty ? tag->end : (*row)->end - base_;
      rowOrder_.emplace_back((*row)->number, static_cast<std::uint32_t>(rows_.size()));
      rows_.push_back(**row);
      continue;
    } else if (c.depth == 2 && c.inHyperlinks && local == "hyperlink") {
      links_.push_back(linkAt(xml, base_, *tag));
    } else if (c.depth == 2 && c.inCols && local == "col") {
      std::size_t mn = 0, mx = 0;
      const auto style = xml::tagAttr(text, "style");
      // A column element without a style, or with an unreadable min or max, is passed over without
      // an error.
      if (style && parseIndex(xml::tagAttr(text, "min").value_or(""), mn) &&
          parseIndex(xml::tagAttr(text, "max").value_or(""), mx))
        cols_.push_back({static_cast<std::uint32_t>(mn), static_cast<std::uint32_t>(mx), std::string(*style)});
    }
    at = tag->end;
    if (tag->kind == xml::TagSpan::Kind::Start) ++c.depth;
  }
  c.at = base_ + at;
  // The search needs the text in one piece, so it waits for the final call and is left out for a
  // window.
  if (final && !windowed_) findComputed();
  const auto byNumber = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Rows mostly come in order: only a stretch that breaks it is sorted again.
  if (firstNew < rowOrder_.size() &&
      !std::is_sorted(rowOrder_.begin() + static_cast<std::ptrdiff_t>(firstNew > 0 ? firstNew - 1 : 0), rowOrder_.end(),
                      byNumber))
    std::stable_sort(rowOrder_.begin(), rowOrder_.end(), byNumber);
  return {};
}

// Cells an array or data-table formula fills hold what it computes; a
// search for the kind attribute finds those formulas without a parse.
void SheetIndex::findComputed() {
  const std::string_view xml = xml_;
  for (const std::string_view kind : {std::string_view("\"array\""), std::string_view("\"dataTable\"")}) {
    for (std::size_t hit = xml.find(kind); hit != std::string_view::npos; hit = xml.find(kind, hit + 1)) {
      // The quoted word may also occur in cell text or in another attribute. Stepping back to the
      // nearest "<" and checking the tag's name and its t attribute rules those hits out.
      const std::size_t lt = xml.rfind('<', hit);
      if (lt == std::string_view::npos) continue;
      const auto tag = xml::nextTag(xml, lt);
      if (!tag || tag->begin != lt || xml::localName(tag->qname) != "f") continue;
      const std::string_view t = tag->text(xml);
      if (xml::tagAttr(t, "t") != std::optional<std::string_view>(kind.substr(1, kind.size() - 2))) continue;
      const std::string ref = decodeAttr(xml::tagAttr(t, "ref").value_or(""));
      const auto colon = ref.find(':');
      std::uint32_t c1 = 0, r1 = 0, c2 = 0, r2 = 0;
      if (!parseCellRef(std::string_view(ref).substr(0, colon), c1, r1) || r1 == 0) continue;
      c2 = c1;
      r2 = r1;
      if (colon != std::string::npos && (!parseCellRef(std::string_view(ref).substr(colon + 1), c2, r2) || r2 == 0))
        continue;
      // The corners may be given in either order: C5:A2 is stored as rows 2 to 5, columns 1 to 3.
      // A single cell is a range whose corners are equal.
      computed_.emplace_back(std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2));
    }
  }
}

void SheetIndex::skipTo(std::size_t at, std::uint32_t number) {
  cursor_.at = at;
  // The walk resumes as if sheetData had just been entered, where row elements are looked for.
  // lastRow is one less than `number`, so a row without an r attribute still gets that number.
  cursor_.depth = 2;
  cursor_.inSheetData = true;
  cursor_.inCols = cursor_.inHyperlinks = false;
  cursor_.lastRow = number - 1;
}

void SheetIndex::append(std::string_view more) {
  window_.append(more);
  // The view is taken again because appending may move the string's buffer.
  xml_ = window_;
}

void SheetIndex::dropBefore(std::size_t offset) {
  std::size_t passed = 0;
  while (passed < rows_.size() && rows_[passed].end <= offset) ++passed;
  if (passed > 0) {
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(passed));
    // rowOrder_ refers to rows by position, so entries of dropped rows go and the others shift
    // down. If two rows are dropped, position 5 becomes 3. The cached cell list is keyed by
    // position too and is cleared for the same reason.
    std::erase_if(rowOrder_, [&](const auto& e) { return e.second < passed; });
    for (auto& e : rowOrder_) e.second -= static_cast<std::uint32_t>(passed);
    scannedRow_.reset();
    rowCells_.clear();
  }
  // The window's text moves down only once most of it has passed, so each byte moves about once.
  if (offset > base_ && offset - base_ >= window_.size() / 2) {
    // With base_ 1000 and 100 bytes held, an offset of 1040 leaves the text in place and 1050
    // removes 50 bytes. The offset must not exceed walkedTo(), since indexSome subtracts base_
    // from the cursor.
    window_.erase(0, offset - base_);
    base_ = offset;
    xml_ = window_;
  }
}

void SheetIndex::dropText() {
  window_ = {};
  xml_ = {};
}

Result<const std::vector<SheetIndex::CellSpan>*> SheetIndex::cellsOf(std::size_t ri) {
  // One row's list is kept at a time, so the returned pointer holds good only until another row is
  // scanned or rows are dropped.
  if (scannedRow_ == ri) return &rowCells_;
  const Row& r = rows_[ri];
  rowCells_.clear();
  // Cleared before the scan, so a row that fails halfway is not later taken as listed.
  scannedRow_.reset();
  std::uint32_t lastCol = 0;
  std::size_t at = r.openEnd - base_;
  const std::string_view xml = xml_;
  while (auto tag = xml::nextTag(xml, at)) {
    // nextTag knows nothing of rows and would run on into the next one. An empty row stops here at
    // once, as its closeBegin equals its openEnd.
    if (tag->begin + base_ >= r.closeBegin) break;
    const auto end = xml::elementEnd(xml, *tag);
    if (!end) return fail("ill-formed row");
    at = *end;
    if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "c") continue;
    // A cell without a reference takes the column after the previous cell: following C5 it is
    // column 4 of this row.
    std::uint32_t c = lastCol + 1, rr = r.number;
    if (const auto ref = xml::tagAttr(tag->text(xml), "r")) {
      std::uint32_t refRow = 0;
      if (!parseCellRef(*ref, c, refRow)) return fail("bad cell reference");
      if (refRow != 0) rr = refRow;
    }
    lastCol = c;
    rowCells_.push_back({rr, c, base_ + tag->begin, base_ + *end});
  }
  scannedRow_ = ri;
  return &rowCells_;
}

Result<SheetIndex::CellSpan> SheetIndex::locate(std::uint32_t row, std::uint32_t col, bool& found,
                                                std::size_t& rowIndex) {
  found = false;
  const auto numbered = rowsNumbered(row);
  if (numbered.empty()) return fail("row " + std::to_string(row) + " is not stored in the sheet");
  std::optional<CellSpan> hit, insertBefore;
  for (const auto& [number, ri] : numbered) {
    auto cells = cellsOf(ri);
    if (!cells) return std::unexpected(cells.error());
    for (const auto& cell : **cells) {
      if (cell.row == row && cell.col == col) {
        // If the cell is stored more than once, the last one in document order wins.
        hit = cell;
        rowIndex = ri;
      } else if (!insertBefore && cell.col > col && cell.row == row) {
        insertBefore = cell;
      }
    }
  }
  if (hit) {
    found = true;
    return *hit;
  }
  // A new cell goes before the first later cell of the row, else at the row's end.
  rowIndex = numbered.front().second;
  const Row& r = rows_[rowIndex];
  // A self-closing row has no inside: its closeBegin lies after the tag, so a cell put there would
  // land outside the row.
  if (r.empty) return fail("row " + std::to_string(row) + " holds no cells");
  // In a row holding columns 1, 3 and 5, a new column 4 goes where 5 begins, and a new column 6
  // goes before the row's end tag.
  const std::size_t at = insertBefore ? insertBefore->begin : r.closeBegin;
  return CellSpan{row, col, at, at};
}

void SheetIndex::dropRows() {
  // Links, column styles and array ranges stay, and SheetEdits::splices still reads the links.
  rows_ = {};
  rowOrder_ = {};
  rowCells_ = {};
  scannedRow_.reset();
}

std::optional<std::string_view> SheetIndex::columnStyle(std::uint32_t col) const {
  for (const auto& c : cols_)
    if (col >= c.min && col <= c.max) return c.style;
  return std::nullopt;
}

bool SheetIndex::computed(std::uint32_t row, std::uint32_t col) const {
  // Both ends of a range are inclusive. For a windowed index the list stays empty, so the answer
  // is false whatever the sheet holds.
  for (const auto& [r1, c1, r2, c2] : computed_)
    if (row >= r1 && row <= r2 && col >= c1 && col <= c2) return true;
  return false;
}

}  // namespace edit
