#include "edit/workbook_editor.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "edit/flavour.h"
#include "edit/package_writer.h"
#include "edit/part_splice.h"
#include "edit/raw_xml.h"
#include "edit/shared_formulas.h"
#include "edit/shared_string_table.h"
#include "edit/sheet_edit.h"
#include "edit/streamed_part.h"
#include "platform/file_replace.h"
#include "platform/threads.h"
#include "platform/utf8_path.h"
#include "xlsx/cell_ref.h"
#include "xlsx/unicode_case.h"
#include "xml/scanner.h"
#include "xml/tag_edit.h"
#include "xml/text.h"

namespace edit {

using celdo::fail;
using xlsx::asciiLower;
using xlsx::cellName;
using xlsx::HyperlinkKind;
using xlsx::kMaxColumns;
using xlsx::kMaxRows;
using xlsx::Package;
using xlsx::ReadOptions;
using xlsx::Sheet;
using xlsx::SheetInfo;
using xlsx::SheetKind;
using xlsx::utf16Length;
using xlsx::Workbook;

namespace {

// Smaller sheets are indexed in less time than a thread takes to start.
constexpr std::size_t kIndexAlongside = 4u << 20;

// Most text a sheet edited as it streams past holds at once: the rows not yet
// passed on. Rows are seldom longer than a few kilobytes.
constexpr std::size_t kMaxWindow = std::size_t{32} << 20;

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
std::string inheritedStyle(const SheetEdits& s, const SheetEdits::Row& r, std::uint32_t col) {
  std::string style(s.styleOf(r));
  if (style.empty() || style == "0")
    for (const auto& c : s.cols)
      if (col >= c.min && col <= c.max) {
        style = c.style;
        break;
      }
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

}  // namespace

Result<void> checkSavePath(const std::filesystem::path& path) {
  const std::string p = celdo::pathToUtf8(path);
  if (utf16Length(p) > kMaxSavePath)
    return fail("file path length exceeds maximum limit " + std::to_string(kMaxSavePath) + " characters");
  // The extension is what follows the last dot of the last element; a name
  // that is only an extension (".xlsx") has one too.
  const std::string& whole = p;
  const std::size_t slash = whole.find_last_of('/');
  const std::size_t dot = whole.rfind('.');
  const std::string ext =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : asciiLower(whole.substr(dot));
  if (ext != ".xlsx" && ext != ".xlsm" && ext != ".xlam" && ext != ".xltm" && ext != ".xltx")
    return fail("unsupported workbook file format");
  return {};
}

// A cell being rewritten: where it goes and what it held.
struct CellWrite {
  std::uint32_t row, col;
  const SheetEdits::Row* rowElement;  // the row element that holds it
  CellParts parts;
  std::string start;     // the new start tag, opened
  std::string children;  // the new children
};

struct WorkbookEditor::Impl {
  const Workbook& book;
  bool changed = false;
  bool fullCalc = false;
  Flavour flavour;
  std::map<std::string, SheetEdits> sheets;  // by part name
  std::string lastRead;                      // part name of the sheet readSheet gave last
  // Sheet name -> the first sheet of that name; made on first use, so a
  // workbook of many sheets does not compare every name at every lookup.
  mutable std::unordered_map<std::string_view, const SheetInfo*> byName;
  // The shared-string table, made with the first text written.
  std::optional<SharedStringTable> strings;

  EditorSettings settings;
  std::string damageEntry;  // see damageForTest

  Impl(const Workbook& b, EditorSettings set) : book(b), settings(set) {}

  Result<const SheetInfo*> worksheet(std::string_view name) const;
  Result<SheetEdits*> sheetEdits(std::string_view name,
                                 const std::function<void(std::string_view xml)>& alongside = nullptr);
  Result<std::uint32_t> intern(std::string_view text);
  Result<void> writeCell(std::string_view sheet, std::uint32_t col, std::uint32_t row, bool formula,
                         std::string_view text);
  Result<void> valueCell(SheetEdits& s, CellWrite& w, std::string_view text);
  static Result<void> formulaCell(SheetEdits& s, CellWrite& w, std::string_view text);
  Result<void> setHyperlink(std::string_view sheet, std::string_view ref, std::string_view target, HyperlinkKind kind);
  Result<void> write(int fd);
  Result<xlsx::StreamEnd> editSheet(std::string_view name, ReadOptions options, const xlsx::RowSink& sink,
                                    const std::function<void(const xlsx::StreamEnd&)>& atEnd);
  struct RowStart {
    std::uint32_t number = 0;
    std::size_t at = 0;
  };
  static Result<void> passOn(SheetEdits& s, std::uint32_t lastRow, bool final, RowStart next);
  static Result<void> indexTo(SheetEdits& s, std::uint32_t upTo);
  template <typename T>
  Result<T> readKept(std::string_view sheet, const std::function<Result<T>(std::string_view xml)>& read);
};

Result<const SheetInfo*> WorkbookEditor::Impl::worksheet(std::string_view name) const {
  if (byName.empty())
    for (const auto& s : book.sheets()) byName.emplace(s.name, &s);
  const auto it = byName.find(name);
  if (it == byName.end()) return fail("sheet " + std::string(name) + " does not exist");
  const SheetInfo& s = *it->second;
  if (s.kind != SheetKind::Worksheet && s.kind != SheetKind::Macrosheet)
    return fail("sheet " + s.name + " holds no cells");
  if (s.partName.empty() || !book.package().hasPart(s.partName))
    return fail("the data of sheet " + s.name + " is missing");
  return &s;
}

// The edits of a worksheet, its part read and indexed when first needed.
// `alongside`, when given, is run on the part's text while a big part is
// indexed on another core; it is not run when the sheet was indexed before.
Result<SheetEdits*> WorkbookEditor::Impl::sheetEdits(std::string_view name,
                                                     const std::function<void(std::string_view xml)>& alongside) {
  auto info = worksheet(name);
  if (!info) return std::unexpected(info.error());
  SheetEdits& s = sheets[(*info)->partName];
  if (!s.indexed) {
    s.info = *info;
    if (auto ok = book.package().readPartInto(s.info->partName, s.bytes); !ok) return std::unexpected(ok.error());
    s.xml = s.bytes.view();
    // A save that changes a few cells of a big part reuses its stream around
    // them, for which it needs to know where the stream's blocks begin: a
    // third core finds that out while two read and index the part.
    if (s.xml.size() >= kPatchFrom && celdo::threadBudget() >= 3)
      s.walk = std::make_unique<BlockWalk>(book.package(), s.info->partName);
    Result<void> indexed;
    if (alongside && s.xml.size() >= kIndexAlongside) {
      std::thread worker([&] { indexed = s.index(); });
      alongside(s.xml);
      worker.join();
    } else {
      indexed = s.index();
      if (alongside) alongside(s.xml);
    }
    if (auto ok = std::move(indexed); !ok) {
      sheets.erase(s.info->partName);
      return std::unexpected(ok.error());
    }
    s.indexed = true;
  }
  return &s;
}

Result<std::uint32_t> WorkbookEditor::Impl::intern(std::string_view text) {
  if (!strings) {
    auto table = book.sharedStrings();
    if (!table) return std::unexpected(table.error());
    strings.emplace(**table);
  }
  return strings->intern(text);
}

Result<void> WorkbookEditor::Impl::writeCell(std::string_view sheet, std::uint32_t col, std::uint32_t row, bool formula,
                                             std::string_view text) {
  if (col == 0 || col > kMaxColumns || row == 0 || row > kMaxRows) return fail("no such cell");
  auto edits = sheetEdits(sheet);
  if (!edits) return std::unexpected(edits.error());
  SheetEdits& s = **edits;
  if (s.streamed) {
    if (s.ended) return fail("the sheet has streamed past");
    // A row passed on can no longer change: the sheet must be read whole.
    if (row <= s.passedRow) s.needsWhole = true;
    if (s.needsWhole) return fail("the sheet must be read whole for this edit");
    if (auto ok = indexTo(s, row); !ok) return ok;
  }
  bool found = false;
  std::size_t rowIndex = 0;
  auto spot = s.locate(row, col, found, rowIndex);
  if (!spot) return std::unexpected(spot.error());
  const SheetEdits::Row& r = s.rows[rowIndex];

  // An earlier write of this cell is what this one starts from.
  std::string current;
  if (const auto* prev = s.editOf(row, col))
    current = std::string(s.editText(*prev));
  else if (found)
    current = std::string(s.text(spot->begin, spot->end));
  if (current.empty()) {
    auto name = cellName(col, row);
    if (!name) return std::unexpected(name.error());
    current = "<" + std::string(xml::qnamePrefix(s.qnameOf(r))) + "c r=\"" + *name + "\"/>";
  }
  auto parts = parseCell(current);
  if (!parts) return std::unexpected(parts.error());
  CellWrite w{row, col, &r, std::move(*parts), {}, {}};
  w.start = w.parts.startTag;
  if (w.start.ends_with("/>")) w.start = xml::openForm(w.start);
  if (auto ok = formula ? formulaCell(s, w, text) : valueCell(s, w, text); !ok) return ok;
  std::string cell = w.start;
  cell += w.children;
  cell += "</";
  cell += w.parts.prefix;
  cell += "c>";
  s.setEdit(row, col, spot->begin, spot->end, cell);
  changed = true;
  return {};
}

Result<void> WorkbookEditor::Impl::valueCell(SheetEdits& s, CellWrite& w, std::string_view text) {
  const auto* f = w.parts.child("f");
  for (const auto& [r1, c1, r2, c2] : s.computed)
    if (w.row >= r1 && w.row <= r2 && w.col >= c1 && w.col <= c2) return fail("the cell is part of an array formula");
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
  auto index = intern(text);
  if (!index) return std::unexpected(index.error());
  for (auto& [t, i] : *renames) t->renames[i] = std::string(text);
  const auto oldType = xml::tagAttr(w.parts.startTag, "t");
  strings->countReference(oldType == std::optional<std::string_view>("s") && w.parts.child("v") != nullptr);
  // Value metadata (a picture in the cell, a linked data type) describes
  // the old value, not the text that replaces it.
  w.start = xml::removeTagAttr(xml::setTagAttr(w.start, "t", "s"), "vm");
  if (!xml::tagAttr(w.start, "s")) {
    const std::string style = inheritedStyle(s, *w.rowElement, w.col);
    if (!style.empty() && style != "0") w.start = xml::setTagAttr(w.start, "s", style);
  }
  if (f != nullptr) s.removedFormulas.emplace_back(w.row, w.col);
  w.children = element(w.parts.prefix, "v", {}, std::to_string(*index));
  for (const auto& c : w.parts.children)
    if (c.local != "f" && c.local != "v" && c.local != "is") w.children += c.whole;
  if (f != nullptr && isShared(f->startTag) && !decodeText(f->inner).empty())
    return ungroupSharedFormula(s, f->whole, w.row, w.col);
  return {};
}

Result<void> WorkbookEditor::Impl::formulaCell(SheetEdits& s, CellWrite& w, std::string_view text) {
  const auto* f = w.parts.child("f");
  if (!xml::isXmlSafe(text, false)) return fail("the formula is not valid UTF-8 text");
  const bool shared = f != nullptr && isShared(f->startTag);
  if (shared && !decodeText(f->inner).empty()) {
    if (auto ok = ungroupSharedFormula(s, f->whole, w.row, w.col); !ok) return ok;
  }
  if (text.empty()) {
    if (f != nullptr) s.removedFormulas.emplace_back(w.row, w.col);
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

Result<void> WorkbookEditor::Impl::setHyperlink(std::string_view sheet, std::string_view ref, std::string_view target,
                                                HyperlinkKind kind) {
  auto edits = sheetEdits(sheet);
  if (!edits) return std::unexpected(edits.error());
  SheetEdits& s = **edits;
  if (s.ended) return fail("the sheet has streamed past");
  if (s.links.size() > kMaxHyperlinks) return fail("the sheet holds too many hyperlinks");
  if (!xml::isXmlSafe(target, false)) return fail("the target is not valid UTF-8 text");
  std::size_t li = 0;
  while (li < s.links.size() && s.links[li].ref != ref) ++li;
  if (li == s.links.size()) return fail("no hyperlink at " + std::string(ref));
  const SheetEdits::Link& link = s.links[li];
  const std::string_view original = s.text(link.begin, link.end);
  const std::string_view current = s.linkEdits.contains(li) ? std::string_view(s.linkEdits[li]) : original;
  const auto tag = xml::nextTag(current, 0);
  if (!tag) return fail("ill-formed hyperlink");
  std::string start(tag->text(current));
  start = xml::removeTagAttr(xml::removeTagAttr(start, "display"), "tooltip");
  const auto idName = xml::tagPrefixedAttrName(start, "id");
  std::string value;
  if (kind == HyperlinkKind::External) {
    if (link.relId.empty() || !idName) return fail("the hyperlink has no relationship");
    if (auto ok = s.rels.load(book.package(), s.info->partName); !ok) return ok;
    const std::string currentId = decodeAttr(xml::tagAttr(start, *idName).value_or(""));
    const std::size_t sharers =
        s.rels.isAdded(currentId)
            ? 1
            : std::count_if(s.links.begin(), s.links.end(), [&](const auto& l) { return l.relId == currentId; });
    auto ownId = s.rels.pointAt(currentId, sharers, target, flavour);
    if (!ownId) return std::unexpected(ownId.error());
    if (*ownId) {
      xml::appendEscapedAttr(value, **ownId);
      start = xml::setTagAttr(start, *idName, value);
    }
    start = xml::removeTagAttr(start, "location");
  } else {
    if (idName) start = xml::removeTagAttr(start, *idName);
    xml::appendEscapedAttr(value, target);
    start = xml::setTagAttr(start, "location", value);
  }
  // Written afresh: the element keeps no content of its own.
  if (!start.ends_with("/>")) {
    const std::size_t gt = start.size() - 1;
    start = start.substr(0, gt) + "/>";
  }
  s.linkEdits[li] = std::move(start);
  changed = true;
  return {};
}

Result<void> WorkbookEditor::Impl::write(int fd) {
  return writePackage(fd, book, sheets, strings ? &*strings : nullptr, fullCalc, flavour, damageEntry);
}

WorkbookEditor::WorkbookEditor(const Workbook& book, EditorSettings settings)
    : impl_(std::make_unique<Impl>(book, settings)) {}
WorkbookEditor::~WorkbookEditor() = default;

bool WorkbookEditor::changed() const { return impl_->changed; }
void WorkbookEditor::setFullCalcOnLoad() { impl_->fullCalc = true; }
void WorkbookEditor::damageForTest(std::string name) { impl_->damageEntry = std::move(name); }

// Indexes the rows of a streamed sheet that have arrived, up to the first
// numbered above `upTo`; the followers of open shared groups among them are ungrouped.
Result<void> WorkbookEditor::Impl::indexTo(SheetEdits& s, std::uint32_t upTo) {
  const std::size_t from = s.rows.size();
  if (auto ok = s.indexSome(false, upTo); !ok) return ok;
  return ungroupArrivedRows(s, from);
}

// Passes on a streamed sheet's text before its first row numbered above
// `lastRow`, or all of it when `final`: the edits there go out, the text
// goes. `next` is the row element the scan has reached: rows before it
// that no edit touched are passed on unread.
Result<void> WorkbookEditor::Impl::passOn(SheetEdits& s, std::uint32_t lastRow, bool final, RowStart next) {
  std::size_t frontier = s.base + s.window.size();
  if (final) {
    const std::size_t from = s.rows.size();
    if (auto ok = s.indexSome(true); !ok) return ok;
    if (auto ok = ungroupArrivedRows(s, from); !ok) return ok;
  } else {
    // The column styles come before the rows; the followers of an open
    // shared group are found only in rows indexed.
    if (auto ok = indexTo(s, s.openGroups.empty() ? 0 : ~std::uint32_t{0}); !ok) return ok;
    const auto later = std::find_if(s.rows.begin(), s.rows.end(), [&](const auto& r) { return r.number > lastRow; });
    if (later != s.rows.end()) {
      frontier = later->begin;
    } else if (s.cursor.inSheetData && next.number > lastRow && next.at >= s.cursor.at && next.at <= frontier) {
      // The scan's offsets and the window's must agree; should they ever
      // not, the sheet is read whole rather than edited in the wrong place.
      const auto tag = xml::nextTag(s.xml, next.at - s.base);
      if (!tag || tag->begin != next.at - s.base || xml::localName(tag->qname) != "row") {
        s.needsWhole = true;
        return {};
      }
      frontier = next.at;
      s.skipTo(next.at, next.number);
    } else {
      frontier = std::min(frontier, s.cursor.at);
    }
  }
  struct Change {
    std::size_t begin, end;
    std::uint32_t col;
    std::string_view text;
  };
  std::vector<Change> out;
  for (const SheetEdits::CellEdit& e : s.cellEdits)
    if (final || e.begin < frontier) out.push_back({e.begin, e.end, e.col, s.editText(e)});
  // The hyperlink list comes after the rows and is written last.
  if (final)
    for (const auto& [li, text] : s.linkEdits) out.push_back({s.links[li].begin, s.links[li].end, 0, text});
  // New cells at one place go in column order.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.begin != b.begin ? a.begin < b.begin : a.col < b.col; });
  for (const Change& c : out) {
    // An edit that writes back what was there is none: a sheet of only such keeps its stored stream.
    if (putsBack(s.xml, c.begin - s.base, c.end - s.base, c.text)) continue;
    if (auto ok = s.out->add(c.begin, c.end, c.text); !ok) return ok;
  }
  if (final) s.linkEdits.clear();
  if (auto ok = s.out->advance(frontier); !ok) return ok;
  for (const SheetEdits::Row& r : s.rows) {
    if (r.end > frontier) break;
    s.passedRow = std::max(s.passedRow, r.number);
  }
  s.dropBefore(frontier);
  // The old stream's map serves only a save that reuses it.
  if (s.out->rewriting()) s.walk.reset();
  return {};
}

Result<xlsx::StreamEnd> WorkbookEditor::Impl::editSheet(std::string_view name, ReadOptions options,
                                                        const xlsx::RowSink& sink,
                                                        const std::function<void(const xlsx::StreamEnd&)>& atEnd) {
  auto info = worksheet(name);
  if (!info) return std::unexpected(info.error());
  const std::string part = (*info)->partName;
  const bool changedBefore = changed;
  const bool hadStrings = strings.has_value();
  const SharedStringTable::Mark mark = hadStrings ? strings->mark() : SharedStringTable::Mark{};
  // Leaves the sheet as it was: what was written goes with its texts.
  const auto undo = [&] {
    sheets.erase(part);
    changed = changedBefore;
    if (!hadStrings)
      strings.reset();
    else
      strings->rollback(mark);
  };
  const auto whole = [](const Result<xlsx::StreamEnd>& end) { return end && !end->outOfOrder && !end->stopped; };
  const auto kept = [&](Result<xlsx::StreamEnd> end) -> Result<xlsx::StreamEnd> {
    if (!whole(end)) undo();
    return end;
  };

  // As for readKept: a sheet streamed before and left unchanged keeps nothing.
  if (const auto it = sheets.find(lastRead); it != sheets.end() && it->second.untouched() && it->first != part)
    sheets.erase(it);
  const Package& pkg = book.package();
  const std::uint64_t declared = pkg.declaredSize(part).value_or(0);
  if (sheets.contains(part) || declared < settings.streamEditsFrom) {
    // Held whole and indexed first, so that cells may be written as they pass.
    auto edits = sheetEdits(name);
    if (!edits) return std::unexpected(edits.error());
    lastRead = part;
    auto end = book.streamSheet(name, options, sink, (*edits)->xml);
    if (whole(end) && atEnd) atEnd(*end);
    return kept(std::move(end));
  }

  SheetEdits& s = sheets[part];
  s.info = *info;
  s.streamed = s.indexed = true;
  s.out = std::make_unique<StreamedPart>(pkg, part, declared);
  // A save that changes a few cells reuses the stream around them, for which
  // it needs to know where its blocks begin: a third core finds that out.
  if (celdo::threadBudget() >= 3) s.walk = std::make_unique<BlockWalk>(pkg, part);
  std::size_t size = 0;
  Result<void> failure;
  xlsx::StreamSettings stream;
  stream.readAhead = celdo::threadBudget() > 1;
  stream.tap = [&](std::string_view bytes) {
    size += bytes.size();
    // The rows still to come are held; one so long that they outgrow this
    // bound is left to the reading of the sheet whole, which holds it once.
    if (s.window.size() + bytes.size() > kMaxWindow) {
      s.needsWhole = true;
      return false;
    }
    s.append(bytes);
    return true;
  };
  RowStart reached;
  stream.rowStart = [&](std::uint32_t number, std::uint64_t at) { reached = {number, static_cast<std::size_t>(at)}; };
  auto end = book.streamSheet(
      name, options,
      [&](const Sheet& piece, std::size_t firstRow) {
        if (!failure || !sink(piece, firstRow) || s.needsWhole) return false;
        failure = passOn(s, static_cast<std::uint32_t>(firstRow + piece.grid().rowCount()), false, reached);
        return failure.has_value() && !s.needsWhole;
      },
      stream);
  if (end && !failure) return kept(std::unexpected(failure.error()));
  if (s.needsWhole) {
    if (!end) end = xlsx::StreamEnd{};
    undo();
    end->outOfOrder = true;
    return end;
  }
  if (whole(end)) {
    // The text after the rows (the hyperlink list) is at hand until the end is passed on.
    Result<void> ok = s.indexSome(true);
    if (ok && atEnd) atEnd(*end);
    if (ok) ok = passOn(s, 0, true, RowStart{});
    if (ok) ok = s.out->finish(size);
    if (!ok) return kept(std::unexpected(ok.error()));
    if (!s.out->changed()) {
      // Nothing changed: the part stays as stored.
      s.out.reset();
      s.walk.reset();
    }
    s.window = {};
    s.xml = {};
    s.ended = true;
  }
  return kept(std::move(end));
}

// Runs `read` on a worksheet's bytes as the editor keeps them; on a big
// sheet while they are indexed on another core.
template <typename T>
Result<T> WorkbookEditor::Impl::readKept(std::string_view sheet,
                                         const std::function<Result<T>(std::string_view xml)>& read) {
  // A sheet read before and left unchanged need not keep its bytes. Only the
  // last one read can be such a sheet: every read drops the one before.
  if (const auto it = sheets.find(lastRead); it != sheets.end() && it->second.untouched()) sheets.erase(it);
  // Reading the cells and indexing the elements are two passes over the same
  // text; on a big sheet they run side by side.
  std::optional<Result<T>> result;
  auto edits = sheetEdits(sheet, [&](std::string_view xml) { result = read(xml); });
  if (!edits) return std::unexpected(edits.error());
  lastRead = (*edits)->info->partName;
  if (!result) result = read((*edits)->xml);
  return std::move(*result);
}

Result<Sheet> WorkbookEditor::readSheet(std::string_view sheet, ReadOptions options) {
  return impl_->readKept<Sheet>(sheet,
                                [&](std::string_view xml) { return impl_->book.readSheet(sheet, options, xml); });
}

Result<xlsx::StreamEnd> WorkbookEditor::streamSheet(std::string_view sheet, ReadOptions options,
                                                    const xlsx::RowSink& sink) {
  return impl_->readKept<xlsx::StreamEnd>(
      sheet, [&](std::string_view xml) { return impl_->book.streamSheet(sheet, options, sink, xml); });
}

Result<xlsx::StreamEnd> WorkbookEditor::editSheet(std::string_view sheet, ReadOptions options,
                                                  const xlsx::RowSink& sink,
                                                  const std::function<void(const xlsx::StreamEnd&)>& atEnd) {
  return impl_->editSheet(sheet, options, sink, atEnd);
}

Result<void> WorkbookEditor::setCellValue(std::string_view sheet, std::uint32_t col, std::uint32_t row,
                                          std::string_view text) {
  return impl_->writeCell(sheet, col, row, false, text);
}

Result<void> WorkbookEditor::setCellFormula(std::string_view sheet, std::uint32_t col, std::uint32_t row,
                                            std::string_view text) {
  return impl_->writeCell(sheet, col, row, true, text);
}

Result<void> WorkbookEditor::setCellHyperlink(std::string_view sheet, std::string_view ref, std::string_view target,
                                              HyperlinkKind kind) {
  return impl_->setHyperlink(sheet, ref, target, kind);
}

Result<void> WorkbookEditor::save(const std::filesystem::path& path) {
  if (auto ok = checkSavePath(path); !ok) return ok;
  // Saving over the file that was read must not undo what another program
  // saved there since.
  const Package& pkg = impl_->book.package();
  const celdo::FileStamp* expected = path == pkg.path() ? &pkg.stamp() : nullptr;
  return celdo::replaceFile(
      path, [this](int fd) { return impl_->write(fd); }, expected);
}

Result<void> WorkbookEditor::writeTo(int fd) { return impl_->write(fd); }

}  // namespace edit
