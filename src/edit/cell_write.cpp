#include <string>
#include <utility>

#include "edit/cell_write_internal.h"
#include "edit/raw_xml_internal.h"
#include "edit/shared_formulas_internal.h"
#include "edit/workbook_editor.h"
#include "xlsx/cell_ref.h"
#include "xml/tag_edit.h"
#include "xml/text.h"

namespace edit {

using celdo::fail;
using celdo::Result;

namespace {

// A cell being rewritten: where it goes and what it held.
struct CellWrite {
  std::uint32_t row, col;
  const SheetIndex::Row* rowElement;  // the row element that holds it
  CellParts parts;
  std::string start;     // the new start tag, opened
  std::string children;  // the new children
};

// The longest prefix of `s` within `units` UTF-16 code units, cut before a whole character.
std::string_view cutToUnits(std::string_view s, std::size_t units) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    const std::size_t len = u < 0x80 ? 1 : (u & 0xE0) == 0xC0 ? 2 : (u & 0xF0) == 0xE0 ? 3 : 4;
    const std::size_t w = len == 4 ? 2 : 1;
    if (n + w > units) return s.substr(0, i);
    n += w;
    i += len;
  }
  return s;
}

// The style a new value takes where the cell has none: its row's, else its column's.
std::string inheritedStyle(const SheetIndex& index, const SheetIndex::Row& r, std::uint32_t col) {
  std::string style(index.styleOf(r));
  if (style.empty() || style == "0")
    if (const auto column = index.columnStyle(col)) style = *column;
  return style;
}

// The children of a cell whose formula becomes `fXml` (empty: none), which
// goes where the old one was, else before the value.
std::string withFormula(const CellParts& parts, const std::string& fXml) {
  std::string children;
  bool placed = false;
  for (const auto& c : parts.children) {
    if (c.local == "f") {
      children += fXml;
      placed = true;
      continue;
    }
    if (!placed && (c.local == "v" || c.local == "is" || c.local == "extLst")) {
      children += fXml;
      placed = true;
    }
    children += c.whole;
  }
  if (!placed) children += fXml;
  return children;
}

Result<std::uint32_t> intern(const xlsx::Workbook& book, std::optional<SharedStringTable>& strings,
                             std::string_view text) {
  if (!strings) {
    auto table = book.sharedStrings();
    if (!table) return std::unexpected(table.error());
    strings.emplace(**table);
  }
  return strings->intern(text);
}

Result<void> valueCell(SheetEdits& s, const xlsx::Workbook& book, std::optional<SharedStringTable>& strings,
                       CellWrite& w, std::string_view text) {
  const auto* f = w.parts.child("f");
  if (s.index.computed(w.row, w.col)) return fail("the cell is part of an array formula");
  if (f != nullptr) {
    const auto kind = xml::tagAttr(f->startTag, "t");
    if (kind == std::optional<std::string_view>("array") || kind == std::optional<std::string_view>("dataTable"))
      return fail("the cell holds an array formula");
  }
  if (!xml::isXmlSafe(text, true)) return fail("the text is not valid UTF-8");
  text = cutToUnits(text, kMaxCellText);
  // A header cell of a table names its column; both must agree.
  if (auto ok = s.tables.load(book.package(), s.info->partName); !ok) return ok;
  auto renames = s.tables.renamesAt(w.row, w.col, text);
  if (!renames) return std::unexpected(renames.error());
  auto index = intern(book, strings, text);
  if (!index) return std::unexpected(index.error());
  for (auto& [t, i] : *renames) t->renames[i] = std::string(text);
  const auto oldType = xml::tagAttr(w.parts.startTag, "t");
  strings->countReference(oldType == std::optional<std::string_view>("s") && w.parts.child("v") != nullptr);
  // Value metadata (a picture in the cell, a linked data type) describes
  // the old value, not the text that replaces it.
  w.start = xml::removeTagAttr(xml::setTagAttr(w.start, "t", "s"), "vm");
  if (!xml::tagAttr(w.start, "s")) {
    const std::string style = inheritedStyle(s.index, *w.rowElement, w.col);
    if (!style.empty() && style != "0") w.start = xml::setTagAttr(w.start, "s", style);
  }
  if (f != nullptr) s.edits.formulaRemoved(w.row, w.col);
  w.children = element(w.parts.prefix, "v", {}, std::to_string(*index));
  for (const auto& c : w.parts.children)
    if (c.local != "f" && c.local != "v" && c.local != "is") w.children += c.whole;
  if (f != nullptr && isShared(f->startTag) && !decodeText(f->inner).empty())
    return ungroupSharedFormula(s, f->whole, w.row, w.col);
  return {};
}

Result<void> formulaCell(SheetEdits& s, CellWrite& w, std::string_view text) {
  const auto* f = w.parts.child("f");
  if (!xml::isXmlSafe(text, false)) return fail("the formula is not valid UTF-8 text");
  const bool shared = f != nullptr && isShared(f->startTag);
  if (shared && !decodeText(f->inner).empty()) {
    if (auto ok = ungroupSharedFormula(s, f->whole, w.row, w.col); !ok) return ok;
  }
  if (text.empty()) {
    if (f != nullptr) s.edits.formulaRemoved(w.row, w.col);
  } else {
    w.start = xml::setTagAttr(w.start, "t", "str");
  }
  std::string fXml;  // the new formula element; empty when the formula goes
  if (!text.empty()) {
    std::string fStart = f != nullptr ? std::string(f->startTag) : std::string();
    // A cell leaving its shared group carries its formula on its own.
    if (shared) fStart = unsharedStart(fStart);
    if (fStart.ends_with("/>")) fStart = xml::openForm(fStart);
    std::string inner;
    xml::appendEscapedText(inner, text);
    fXml = element(w.parts.prefix, "f", fStart, inner);
  }
  w.children = withFormula(w.parts, fXml);
  return {};
}

}  // namespace

Result<void> writeCell(SheetEdits& s, const xlsx::Workbook& book, std::optional<SharedStringTable>& strings,
                       std::uint32_t row, std::uint32_t col, bool formula, std::string_view text) {
  if (s.streamed)
    if (auto ok = s.streamed->beforeCellWrite(s, row); !ok) return ok;
  bool found = false;
  std::size_t rowIndex = 0;
  auto spot = s.index.locate(row, col, found, rowIndex);
  if (!spot) return std::unexpected(spot.error());
  const SheetIndex::Row& r = s.index.rows()[rowIndex];

  // An earlier write of this cell is what this one starts from.
  std::string current;
  if (const auto* prev = s.edits.editOf(row, col))
    current = std::string(s.edits.textOf(*prev));
  else if (found)
    current = std::string(s.index.text(spot->begin, spot->end));
  if (current.empty()) {
    auto name = xlsx::cellName(col, row);
    if (!name) return std::unexpected(name.error());
    current = "<" + std::string(xml::qnamePrefix(s.index.qnameOf(r))) + "c r=\"" + *name + "\"/>";
  }
  auto parts = parseCell(current);
  if (!parts) return std::unexpected(parts.error());
  CellWrite w{row, col, &r, std::move(*parts), {}, {}};
  w.start = w.parts.startTag;
  if (w.start.ends_with("/>")) w.start = xml::openForm(w.start);
  if (auto ok = formula ? formulaCell(s, w, text) : valueCell(s, book, strings, w, text); !ok) return ok;
  std::string cell = w.start;
  cell += w.children;
  cell += "</";
  cell += w.parts.prefix;
  cell += "c>";
  s.edits.setCell(row, col, spot->begin, spot->end, cell);
  return {};
}

}  // namespace edit
