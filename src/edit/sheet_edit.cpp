/*
 * Finds where a worksheet's rows, cells and links lie as byte offsets and collects replacement
 * elements against them, without changing the text. indexSome walks the elements and records rows
 * without reading their cells; locate then picks rows by number, has scanRow list their cells and
 * returns the span an edit is to replace. setEdit stores the new element, and splices lists what
 * has gathered. Stored offsets count from the start of the part, so base comes off before they are
 * used on xml. For a streamed sheet, append adds text at the window's end and dropBefore lets go
 * of it at the front.
 */
#include "edit/sheet_edit.h"

#include <bit>

#include "edit/raw_xml.h"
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
Result<std::optional<SheetEdits::Row>> rowAt(std::string_view xml, std::size_t base, const xml::TagSpan& tag,
                                             std::uint32_t lastRow, bool final) {
  const std::string_view text = tag.text(xml);
  SheetEdits::Row row{};
  row.number = lastRow + 1;
  if (const auto r = xml::tagAttr(text, "r")) {
    std::size_t n = 0;
    if (!parseIndex(*r, n) || n == 0 || n > kMaxRows) return fail("bad row number");
    row.number = static_cast<std::uint32_t>(n);
  }
  row.begin = tag.begin;
  row.openEnd = tag.end;
  row.qnameSize = static_cast<std::uint32_t>(tag.qname.size());
  row.empty = tag.kind == xml::TagSpan::Kind::Empty;
  if (const auto st = xml::tagAttr(text, "s")) {
    // The style is kept as a place within the start tag, not as a view, so it stays right when the
    // window's text moves.
    row.styleAt = static_cast<std::uint32_t>(st->data() - text.data());
    row.styleSize = static_cast<std::uint32_t>(st->size());
  }
  // Up to here offsets count from xml's start. With base 1000, a row found at 40 is stored as
  // beginning at 1040.
  const auto shifted = [&](SheetEdits::Row r) {
    r.begin += base;
    r.openEnd += base;
    r.closeBegin += base;
    r.end += base;
    return std::optional(r);
  };
  if (row.empty) {
    // A self-closing row has no content, so closeBegin equals openEnd and scanRow stops at once.
    row.closeBegin = row.end = tag.end;
    return shifted(row);
  }
  // Rows hold only cells: jump to the row's end tag unless something
  // that could hide one (a comment or CDATA) lies in between.
  const std::string close = "</" + std::string(tag.qname) + ">";
  const std::size_t found = xml::findText(xml, close, tag.end);
  if (found != std::string_view::npos && xml::findText(xml.substr(0, found), "<!", tag.end) == std::string_view::npos) {
    row.closeBegin = found;
    row.end = found + close.size();
  } else {
    const auto end = xml::elementEnd(xml, tag);
    if (!end) {
      // More text may still bring the end tag; indexSome then leaves its cursor on this row and
      // tries again at the next call.
      if (!final) return std::nullopt;
      return fail("ill-formed row");
    }
    row.end = *end;
    // The end tag is the last thing before end, so the nearest opening of an end tag, searching
    // backwards, is its own.
    row.closeBegin = xml.rfind("</", *end - 1);
  }
  return shifted(row);
}

SheetEdits::Link linkAt(std::string_view xml, std::size_t base, const xml::TagSpan& tag) {
  const std::string_view text = tag.text(xml);
  SheetEdits::Link link;
  link.begin = base + tag.begin;
  link.end = base + (tag.kind == xml::TagSpan::Kind::Empty ? tag.end : xml::elementEnd(xml, tag).value_or(tag.end));
  link.ref = decodeAttr(xml::tagAttr(text, "ref").value_or(""));
  // The prefix of the relationship id is the file's own choice, so the attribute is looked up by
  // its local name.
  if (const auto idName = xml::tagPrefixedAttrName(text, "id"))
    link.relId = decodeAttr(xml::tagAttr(text, *idName).value_or(""));
  return link;
}

// Cells an array or data-table formula fills hold what it computes; a
// search for the kind attribute finds those formulas without a parse.
void findComputed(std::string_view xml, SheetEdits& s) {
  for (const std::string_view kind : {std::string_view("\"array\""), std::string_view("\"dataTable\"")}) {
    for (std::size_t hit = xml.find(kind); hit != std::string_view::npos; hit = xml.find(kind, hit + 1)) {
      // A hit may also lie in a cell's text or another attribute. Going back to the tag's start
      // and checking the element's name and its t attribute weeds those out.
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
      // A reference without a colon is a range of one cell, so B2 gives row 2 and column 2 for
      // both corners.
      c2 = c1;
      r2 = r1;
      if (colon != std::string::npos && (!parseCellRef(std::string_view(ref).substr(colon + 1), c2, r2) || r2 == 0))
        continue;
      // Corners may come in either order, and rows go before columns here: C5:A1 is stored as 1,
      // 1, 5, 3.
      s.computed.emplace_back(std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2));
    }
  }
}

std::uint64_t key(std::uint32_t row, std::uint32_t col) { return std::uint64_t{row} << 32 | col; }

// The slot of the cell (row, col) in editSlots: its own, or the free one where it would go.
std::size_t slotOf(const SheetEdits& s, std::uint32_t row, std::uint32_t col) {
  // Needs a table whose size is a power of two, for the mask and the shift, and which has a free
  // slot, or the probe for a missing cell would not end. With 64 slots, bits is 6 and the shift of
  // 58 leaves a start from 0 to 63.
  const std::size_t mask = s.editSlots.size() - 1;
  // The top bits of the product mix row and column alike; lower ones would
  // see only the column, and a sheet of few columns would pile up in one run.
  const int bits = std::countr_zero(s.editSlots.size());
  std::size_t at = static_cast<std::size_t>((key(row, col) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  while (s.editSlots[at] != SheetEdits::kFree &&
         (s.cellEdits[s.editSlots[at]].row != row || s.cellEdits[s.editSlots[at]].col != col))
    at = (at + 1) & mask;
  return at;
}

}  // namespace

// The pointer leads into cellEdits, so a later setEdit may leave it dangling.
const SheetEdits::CellEdit* SheetEdits::editOf(std::uint32_t row, std::uint32_t col) const {
  if (editSlots.empty()) return nullptr;
  const std::uint32_t slot = editSlots[slotOf(*this, row, col)];
  return slot == kFree ? nullptr : &cellEdits[slot];
}

void SheetEdits::setEdit(std::uint32_t row, std::uint32_t col, std::size_t begin, std::size_t end,
                         std::string_view text) {
  // Keeps the table at most half full: 64 slots serve 32 edits, and the 33rd doubles them. Growing
  // comes before the slot is looked up, since a new size moves the slots.
  if ((cellEdits.size() + 1) * 2 > editSlots.size()) {
    editSlots.assign(std::max<std::size_t>(64, editSlots.size() * 2), kFree);
    for (std::size_t i = 0; i < cellEdits.size(); ++i)
      editSlots[slotOf(*this, cellEdits[i].row, cellEdits[i].col)] = static_cast<std::uint32_t>(i);
  }
  auto& slot = editSlots[slotOf(*this, row, col)];
  const std::size_t at = editTexts.size();
  editTexts.append(text);
  if (slot == kFree) {
    slot = static_cast<std::uint32_t>(cellEdits.size());
    cellEdits.push_back({row, col, begin, end, at, text.size()});
  } else {
    // A cell written again keeps its place; its old text stays unused in the arena.
    cellEdits[slot].textAt = at;
    // The span stays that of the first write; the begin and end passed now are not used.
    cellEdits[slot].textSize = text.size();
  }
}

Result<void> SheetEdits::index() { return indexSome(true); }

Result<void> SheetEdits::indexSome(bool final, std::uint32_t upTo) {
  Cursor& c = cursor;
  const std::size_t firstNew = rows.size();
  // The cursor keeps an offset in the whole part, so it stays valid when dropBefore moves the
  // window between calls.
  std::size_t at = c.at - base;
  while (!(c.inSheetData && c.lastRow > upTo)) {
    const auto tag = xml::nextTag(xml, at);
    if (!tag) break;
    const std::string_view local = xml::localName(tag->qname);
    if (tag->kind == xml::TagSpan::Kind::End) {
      at = tag->end;
      --c.depth;
      // Depth 1 is inside the root and depth 2 inside one of its sections, so coming back to 1
      // means the section has ended.
      if (c.depth == 1) c.inSheetData = c.inHyperlinks = c.inCols = false;
      continue;
    }
    const std::string_view text = tag->text(xml);
    if (c.depth == 1) {
      c.inSheetData = local == "sheetData";
      c.inHyperlinks = local == "hyperlinks";
      c.inCols = local == "cols";
    } else if (c.depth == 2 && c.inSheetData && local == "row") {
      auto row = rowAt(xml, base, *tag, c.lastRow, final);
      if (!row) return std::unexpected(row.error());
      if (!*row) break;  // the rest of the row has not arrived
      c.lastRow = (*row)->number;
      // Jumps past the row's end tag as well, so the depth stays at 2 and the cells go unread
      // until scanRow needs them.
      at = (*row)->empty ? tag->end : (*row)->end - base;
      rowOrder.emplace_back((*row)->number, static_cast<std::uint32_t>(rows.size()));
      rows.push_back(**row);
      continue;
    } else if (c.depth == 2 && c.inHyperlinks && local == "hyperlink") {
      links.push_back(linkAt(xml, base, *tag));
    } else if (c.depth == 2 && c.inCols && local == "col") {
      // A column element without a style, or with a min or max that can't be read, is left out.
      std::size_t mn = 0, mx = 0;
      const auto style = xml::tagAttr(text, "style");
      if (style && parseIndex(xml::tagAttr(text, "min").value_or(""), mn) &&
          parseIndex(xml::tagAttr(text, "max").value_or(""), mx))
        cols.push_back({static_cast<std::uint32_t>(mn), static_cast<std::uint32_t>(mx), std::string(*style)});
    }
    at = tag->end;
    if (tag->kind == xml::TagSpan::Kind::Start) ++c.depth;
  }
  c.at = base + at;
  // A streamed sheet's xml is just a stretch of the text, so this search is for a sheet held
  // whole.
  if (final && !streamed) findComputed(xml, *this);
  // The check starts one entry before the new ones, so that the seam is compared too: 1, 2, 5
  // followed by 3 is caught. The sort must be stable, since rows of equal number have to stay in
  // document order.
  const auto byNumber = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Rows mostly come in order: only a stretch that breaks it is sorted again.
  if (firstNew < rowOrder.size() &&
      !std::is_sorted(rowOrder.begin() + static_cast<std::ptrdiff_t>(firstNew > 0 ? firstNew - 1 : 0), rowOrder.end(),
                      byNumber))
    std::stable_sort(rowOrder.begin(), rowOrder.end(), byNumber);
  return {};
}

void SheetEdits::skipTo(std::size_t at, std::uint32_t number) {
  cursor.at = at;
  cursor.depth = 2;
  cursor.inSheetData = true;
  cursor.inCols = cursor.inHyperlinks = false;
  // A row element without a number takes lastRow + 1, so this gives the row at `at` its right
  // number: 500 leaves 499 here. number must be at least 1.
  cursor.lastRow = number - 1;
}

void SheetEdits::append(std::string_view more) {
  // Growing the window may move its bytes, so xml is set anew and views taken from it earlier must
  // not be used. Rows and edits hold offsets and are not affected.
  window.append(more);
  xml = window;
}

void SheetEdits::dropBefore(std::size_t offset) {
  std::size_t passed = 0;
  while (passed < rows.size() && rows[passed].end <= offset) ++passed;
  if (passed > 0) {
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(passed));
    // Entries of dropped rows must go before the rest are shifted, or their index would wrap below
    // zero. With 3 rows passed, index 5 becomes 2, which is also why the scanned row is forgotten.
    std::erase_if(rowOrder, [&](const auto& e) { return e.second < passed; });
    for (auto& e : rowOrder) e.second -= static_cast<std::uint32_t>(passed);
    scannedRow.reset();
    rowCells.clear();
  }
  // An insertion exactly at offset has begin equal to it and is kept, as it belongs before text
  // still to come. With offset 800, an edit of 700 to 800 goes and a new cell at 800 stays.
  if (std::any_of(cellEdits.begin(), cellEdits.end(),
                  [&](const CellEdit& e) { return e.end <= offset && e.begin < offset; })) {
    std::vector<CellEdit> kept;
    std::string texts;
    for (const CellEdit& e : cellEdits)
      if (!(e.end <= offset && e.begin < offset)) {
        kept.push_back({e.row, e.col, e.begin, e.end, texts.size(), e.textSize});
        // editText still reads the old arena here, so the new one replaces it only after the loop.
        texts += editText(e);
      }
    cellEdits = std::move(kept);
    editTexts = std::move(texts);
    // Indices in cellEdits have changed, so the slots are filled afresh; 40 kept edits get 128 of
    // them, again a power of two and less than half full.
    editSlots.assign(std::max<std::size_t>(64, std::bit_ceil(cellEdits.size() * 2 + 1)), kFree);
    for (std::size_t i = 0; i < cellEdits.size(); ++i)
      editSlots[slotOf(*this, cellEdits[i].row, cellEdits[i].col)] = static_cast<std::uint32_t>(i);
  }
  // The window's text moves down only once most of it has passed, so each byte moves about once.
  if (offset > base && offset - base >= window.size() / 2) {
    // base and xml must change together with the window, or stored offsets would point at the
    // wrong bytes. A window of 1000 bytes from 5000 is left alone at offset 5400 and cut at 5500.
    window.erase(0, offset - base);
    base = offset;
    xml = window;
  }
}

Result<void> SheetEdits::scanRow(std::size_t ri) {
  if (scannedRow == ri) return {};
  const Row& r = rows[ri];
  rowCells.clear();
  // Cleared before the scan, so that a row that fails halfway is not later taken as listed.
  scannedRow.reset();
  std::uint32_t lastCol = 0;
  std::size_t at = r.openEnd - base;
  while (auto tag = xml::nextTag(xml, at)) {
    if (tag->begin + base >= r.closeBegin) break;
    const auto end = xml::elementEnd(xml, *tag);
    if (!end) return fail("ill-formed row");
    // Moves past the whole element, so what a cell contains is not looked at.
    at = *end;
    if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "c") continue;
    // A cell without a reference follows the one before it: after column 3 comes 4. A row number
    // in the reference takes precedence over the row element's own.
    std::uint32_t c = lastCol + 1, rr = r.number;
    if (const auto ref = xml::tagAttr(tag->text(xml), "r")) {
      std::uint32_t refRow = 0;
      if (!parseCellRef(*ref, c, refRow)) return fail("bad cell reference");
      if (refRow != 0) rr = refRow;
    }
    lastCol = c;
    rowCells.push_back({rr, c, base + tag->begin, base + *end});
  }
  scannedRow = ri;
  return {};
}

Result<SheetEdits::CellSpan> SheetEdits::locate(std::uint32_t row, std::uint32_t col, bool& found,
                                                std::size_t& rowIndex) {
  found = false;
  const auto numbered = rowsNumbered(row);
  if (numbered.empty()) return fail("row " + std::to_string(row) + " is not stored in the sheet");
  std::optional<CellSpan> hit, insertBefore;
  for (const auto& [number, ri] : numbered) {
    if (auto ok = scanRow(ri); !ok) return std::unexpected(ok.error());
    for (const auto& cell : rowCells) {
      if (cell.row == row && cell.col == col) {
        // A copy, because the next scanRow empties rowCells. If the cell is stored more than once,
        // the last one found wins.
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
  const Row& r = rows[rowIndex];
  if (r.empty) return fail("row " + std::to_string(row) + " holds no cells");
  const std::size_t at = insertBefore ? insertBefore->begin : r.closeBegin;
  // An empty span marks an insertion. In a row with cells A, C and F, a new D goes where F begins
  // and a new G where the row's end tag begins.
  return CellSpan{row, col, at, at};
}

// The edits, their texts and the links stay, as splices needs them; editOf and locate find nothing
// any more.
void SheetEdits::dropIndex() {
  editSlots = {};
  rows = {};
  rowOrder = {};
  rowCells = {};
  scannedRow.reset();
}

std::vector<Splice> SheetEdits::splices() {
  std::vector<Splice> spliced;
  std::uint64_t order = 0;
  // New cells at one place go in column order.
  std::sort(cellEdits.begin(), cellEdits.end(),
            [](const auto& a, const auto& b) { return a.begin != b.begin ? a.begin < b.begin : a.col < b.col; });
  spliced.reserve(cellEdits.size() + linkEdits.size());
  for (const auto& e : cellEdits) spliced.push_back({e.begin, e.end, order++, editText(e), nullptr});
  for (const auto& [li, text] : linkEdits) spliced.push_back({links[li].begin, links[li].end, order++, text, nullptr});
  return spliced;
}

}  // namespace edit
