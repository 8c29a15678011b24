#include "edit/workbook_editor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_replace.h"
#include "platform/page_buffer.h"
#include "platform/utf8_path.h"
#include "xlsx/cell_ref.h"
#include "xlsx/formula_refs.h"
#include "xlsx/sheet_reader.h"
#include "xlsx/unicode_case.h"
#include "xml/scanner.h"
#include "xml/tag_edit.h"
#include "zip/deflate_patch.h"
#include "zip/zip_writer.h"

namespace edit {

using celdo::fail;
using xlsx::asciiLower;
using xlsx::cellName;
using xlsx::foldCase;
using xlsx::HyperlinkKind;
using xlsx::kMaxColumns;
using xlsx::kMaxRows;
using xlsx::kMaxStreamedPart;
using xlsx::Package;
using xlsx::parseCellRef;
using xlsx::parseIndex;
using xlsx::ReadOptions;
using xlsx::Relationship;
using xlsx::relsPartName;
using xlsx::relTypeIs;
using xlsx::resolvePartName;
using xlsx::SharedStrings;
using xlsx::Sheet;
using xlsx::SheetInfo;
using xlsx::SheetKind;
using xlsx::shiftFormula;
using xlsx::utf16Length;
using xlsx::Workbook;

namespace {

// Compression of the parts we rewrite. Level 5 of libdeflate packs sheet XML
// about as tightly as level 6 of zlib, which most writers use, so a saved file
// keeps its size, at three quarters of the time of libdeflate's level 6.
constexpr int kDeflateLevel = 5;
// Parts at least this large have only the changed stretch of their stream
// deflated anew; for smaller ones that saves less than it costs.
constexpr std::size_t kPatchFrom = 1u << 20;
// Smaller sheets are indexed in less time than a thread takes to start.
constexpr std::size_t kIndexAlongside = 4u << 20;

constexpr std::string_view kSharedStringsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
constexpr std::string_view kStrictMain = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kTransitionalMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kStrictRels = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
constexpr std::string_view kTransitionalRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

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

bool hasEdgeSpace(std::string_view s) {
  const auto edge = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  return !s.empty() && (edge(s.front()) || edge(s.back()));
}

std::string decodeText(std::string_view raw) {
  std::string out;
  if (!xml::appendXmlText(out, raw)) return std::string(raw);
  return out;
}

std::string decodeAttr(std::string_view raw) {
  std::string out;
  if (!xml::appendXmlAttr(out, raw)) return std::string(raw);
  return out;
}

// A replacement of bytes [begin, end) of a part; insertions have begin == end
// and keep the order of `order` among themselves.
struct Splice {
  std::size_t begin, end;
  std::uint64_t order;
  std::string_view text;  // lives in the edit it comes from, or in `owned`
  std::shared_ptr<const std::string> owned;
};

Splice owning(std::size_t begin, std::size_t end, std::string text) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  const std::string_view view = *owned;
  return {begin, end, 0, view, std::move(owned)};
}

Result<celdo::PartBytes> applySplices(std::string_view xml, std::vector<Splice> splices) {
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.order < b.order;
  });
  std::size_t size = xml.size();
  std::size_t at = 0;
  for (const auto& s : splices) {
    if (s.begin < at || s.end < s.begin || s.end > xml.size()) return fail("overlapping edits");
    size += s.text.size();
    size -= s.end - s.begin;
    at = s.end;
  }
  celdo::PartBytes out;
  out.pages = celdo::PageBuffer(size);
  if (!out.pages) return fail("out of memory");
  char* p = out.pages.data();
  const auto put = [&](std::string_view piece) {
    if (!piece.empty()) std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  };
  at = 0;
  for (const auto& s : splices) {
    put(xml.substr(at, s.begin - at));
    put(s.text);
    at = s.end;
  }
  put(xml.substr(at));
  out.size = size;
  return out;
}

// The children of a <c> element as raw spans.
struct CellParts {
  std::string_view startTag;  // as stored; self-closing when the cell has no children
  std::string_view prefix;    // the cell's namespace prefix ("x:" or "")
  struct Child {
    std::string_view local;
    std::string_view whole;     // the element, tags included
    std::string_view startTag;  // its start tag
    std::string_view inner;     // raw content
  };
  std::vector<Child> children;
  [[nodiscard]] const Child* child(std::string_view local) const {
    for (const auto& c : children)
      if (c.local == local) return &c;
    return nullptr;
  }
};

Result<CellParts> parseCell(std::string_view cell) {
  CellParts parts;
  auto start = xml::nextTag(cell, 0);
  if (!start) return fail("ill-formed cell");
  parts.startTag = start->text(cell);
  parts.prefix = xml::qnamePrefix(start->qname);
  if (start->kind == xml::TagSpan::Kind::Empty) return parts;
  std::size_t at = start->end;
  while (auto tag = xml::nextTag(cell, at)) {
    if (tag->kind == xml::TagSpan::Kind::End) break;
    const auto end = xml::elementEnd(cell, *tag);
    if (!end) return fail("ill-formed cell");
    CellParts::Child c;
    c.local = xml::localName(tag->qname);
    c.whole = cell.substr(tag->begin, *end - tag->begin);
    c.startTag = tag->text(cell);
    if (tag->kind == xml::TagSpan::Kind::Start) {
      const std::size_t closeLen = tag->qname.size() + 3;
      c.inner = cell.substr(tag->end, *end - closeLen - tag->end);
    }
    parts.children.push_back(c);
    at = *end;
  }
  return parts;
}

std::string element(std::string_view prefix, std::string_view local, std::string_view startTag,
                    std::string_view inner) {
  std::string out;
  if (startTag.empty()) {
    out += '<';
    out += prefix;
    out += local;
    out += '>';
  } else {
    out += startTag;
  }
  out += inner;
  out += "</";
  out += prefix;
  out += local;
  out += '>';
  return out;
}

// A part's content type entry and relationship use the same namespaces as the workbook.
struct Flavour {
  bool strict = false;
  [[nodiscard]] std::string relType(std::string_view last) const {
    return std::string(strict ? kStrictRels : kTransitionalRels) + std::string(last);
  }
  [[nodiscard]] std::string_view mainNs() const { return strict ? kStrictMain : kTransitionalMain; }
};

// A relationship element of a .rels part.
struct RelElement {
  std::size_t begin = 0, end = 0;
  std::string id, type, target;
  bool external = false;
};

std::vector<RelElement> relElements(std::string_view xml) {
  std::vector<RelElement> out;
  std::size_t at = 0;
  while (auto tag = xml::nextTag(xml, at)) {
    at = tag->end;
    if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "Relationship") continue;
    const std::string_view t = tag->text(xml);
    RelElement r;
    r.begin = tag->begin;
    r.end = tag->kind == xml::TagSpan::Kind::Empty ? tag->end : xml::elementEnd(xml, *tag).value_or(tag->end);
    r.id = decodeAttr(xml::tagAttr(t, "Id").value_or(""));
    r.type = decodeAttr(xml::tagAttr(t, "Type").value_or(""));
    r.target = decodeAttr(xml::tagAttr(t, "Target").value_or(""));
    r.external = decodeAttr(xml::tagAttr(t, "TargetMode").value_or("")) == "External";
    out.push_back(std::move(r));
  }
  return out;
}

std::string unusedRelId(const std::vector<RelElement>& rels, const std::set<std::string>& taken) {
  for (std::size_t n = rels.size() + taken.size() + 1;; ++n) {
    std::string id = "rId" + std::to_string(n);
    if (taken.contains(id)) continue;
    if (std::none_of(rels.begin(), rels.end(), [&](const RelElement& r) { return r.id == id; })) return id;
  }
}

std::string relationshipXml(std::string_view prefix, std::string_view id, std::string_view type,
                            std::string_view target, bool external) {
  std::string out = "<";
  out += prefix;
  out += "Relationship Id=\"";
  xml::appendEscapedAttr(out, id);
  out += "\" Type=\"";
  xml::appendEscapedAttr(out, type);
  out += "\" Target=\"";
  xml::appendEscapedAttr(out, target);
  out += external ? "\" TargetMode=\"External\"/>" : "\"/>";
  return out;
}

// Where the root element's end tag begins, so children can be added before it.
std::optional<xml::TagSpan> rootTag(std::string_view xml) {
  auto tag = xml::nextTag(xml, 0);
  if (!tag || tag->kind == xml::TagSpan::Kind::End) return std::nullopt;
  return tag;
}

// Adds `children` at the end of the root element, opening a self-closing root.
std::vector<Splice> appendToRoot(std::string_view xml, const xml::TagSpan& root, std::string children) {
  std::vector<Splice> out;
  if (root.kind == xml::TagSpan::Kind::Empty) {
    std::string text = xml::openForm(root.text(xml));
    text += children;
    text += "</";
    text += root.qname;
    text += '>';
    out.push_back(owning(root.begin, root.end, std::move(text)));
    return out;
  }
  const std::string close = "</" + std::string(root.qname);
  const std::size_t at = xml.rfind(close);
  if (at == std::string_view::npos || at < root.end) return out;
  out.push_back(owning(at, at, std::move(children)));
  return out;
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

// ---- The shared-string table by content

namespace {

// The texts of the shared-string table, the existing entries and those we
// append, found by content. One open-addressing table of indices with their
// hashes and one arena for the new texts: a replacement that touches most
// cells of a big sheet adds hundreds of thousands of texts.
class StringIndex {
 public:
  // Indexes the table's existing entries; of equal entries the first is found.
  void build(const SharedStrings& table) {
    base_ = &table;
    grow(table.size() * 2 + 16);
    for (std::size_t i = 0; i < table.size(); ++i) insert(static_cast<std::uint32_t>(i), hashOf(table.at(i)), true);
  }
  // The index of `text`, appending it when the table lacks it.
  std::uint32_t intern(std::string_view text) {
    const std::size_t h = hashOf(text);
    for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.index == kEmpty) break;
      if (slot.hash == h && textOf(slot.index) == text) return slot.index;
    }
    const auto index = static_cast<std::uint32_t>(base_->size() + ends_.size());
    arena_.append(text);
    ends_.push_back(arena_.size());
    if ((count_ + 1) * 2 > slots_.size()) grow(slots_.size() * 2);
    insert(index, h, false);
    return index;
  }
  // Number of appended texts.
  [[nodiscard]] std::size_t addedCount() const { return ends_.size(); }
  // Appended text i (0-based among the appended).
  [[nodiscard]] std::string_view added(std::size_t i) const {
    const std::size_t b = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(arena_).substr(b, ends_[i] - b);
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t index = kEmpty;
    std::size_t hash = 0;
  };
  static std::size_t hashOf(std::string_view s) { return std::hash<std::string_view>{}(s); }
  [[nodiscard]] std::string_view textOf(std::uint32_t i) const {
    return i < base_->size() ? base_->at(i) : added(i - base_->size());
  }
  void insert(std::uint32_t index, std::size_t h, bool keepFirst) {
    std::size_t at = h & mask_;
    for (; slots_[at].index != kEmpty; at = (at + 1) & mask_)
      if (keepFirst && slots_[at].hash == h && textOf(slots_[at].index) == textOf(index)) return;
    slots_[at] = {index, h};
    ++count_;
  }
  void grow(std::size_t want) {
    std::size_t size = 16;
    while (size < want) size *= 2;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    mask_ = size - 1;
    count_ = 0;
    for (const Slot& slot : old)
      if (slot.index != kEmpty) insert(slot.index, slot.hash, false);
  }
  const SharedStrings* base_ = nullptr;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0, count_ = 0;
  std::string arena_;
  std::vector<std::size_t> ends_;
};

}  // namespace

// ---- One edited worksheet

namespace {

struct SheetEdits {
  const SheetInfo* info = nullptr;
  celdo::PartBytes bytes;  // the part as stored, inflated
  std::string_view xml;    // its text
  bool indexed = false;

  struct Row {
    std::uint32_t number;
    std::size_t begin, openEnd, closeBegin, end;
    bool empty;
    std::string_view qname;
    std::string_view style;  // raw s attribute; empty when none
  };
  std::vector<Row> rows;
  // (row number, index in rows), by number and then in document order: a
  // number may be stored twice, and rows need not come in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rowOrder;
  // The indices in rows of the row elements numbered `number`.
  [[nodiscard]] auto rowsNumbered(std::uint32_t number) const {
    const auto [first, last] = std::equal_range(rowOrder.begin(), rowOrder.end(), std::pair{number, 0u},
                                                [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::ranges::subrange(first, last);
  }
  struct ColStyle {
    std::uint32_t min, max;
    std::string style;
  };
  std::vector<ColStyle> cols;

  // The cells of the row element looked at last: sd walks a sheet row by row.
  struct CellSpan {
    std::uint32_t row, col;
    std::size_t begin, end;
  };
  std::optional<std::size_t> scannedRow;
  std::vector<CellSpan> rowCells;

  struct Link {
    std::size_t begin = 0, end = 0;
    std::string ref, relId;
  };
  std::vector<Link> links;
  std::map<std::size_t, std::string> linkEdits;  // link index -> new element

  // The new elements of edited cells, in the order of their first write,
  // their texts back to back in one arena: a replacement may touch every
  // cell of a big sheet.
  struct CellEdit {
    std::uint32_t row, col;
    std::size_t begin, end;        // the old element, or where a new one goes
    std::size_t textAt, textSize;  // in editTexts
  };
  std::vector<CellEdit> cellEdits;
  std::string editTexts;
  // Cell -> index in cellEdits, open addressing on row << 32 | col; a slot
  // holds only the index, the edit itself tells its cell.
  std::vector<std::uint32_t> editSlots;
  static constexpr std::uint32_t kFree = ~std::uint32_t{0};
  static std::uint64_t key(std::uint32_t row, std::uint32_t col) { return std::uint64_t{row} << 32 | col; }
  [[nodiscard]] std::size_t slotOf(std::uint32_t row, std::uint32_t col) const {
    const std::size_t mask = editSlots.size() - 1;
    // The top bits of the product mix row and column alike; lower ones would
    // see only the column, and a sheet of few columns would pile up in one run.
    const int bits = std::countr_zero(editSlots.size());
    std::size_t at = static_cast<std::size_t>((key(row, col) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    while (editSlots[at] != kFree && (cellEdits[editSlots[at]].row != row || cellEdits[editSlots[at]].col != col))
      at = (at + 1) & mask;
    return at;
  }
  [[nodiscard]] std::string_view editText(const CellEdit& e) const {
    return std::string_view(editTexts).substr(e.textAt, e.textSize);
  }
  [[nodiscard]] const CellEdit* editOf(std::uint32_t row, std::uint32_t col) const {
    if (editSlots.empty()) return nullptr;
    const std::uint32_t slot = editSlots[slotOf(row, col)];
    return slot == kFree ? nullptr : &cellEdits[slot];
  }
  void setEdit(std::uint32_t row, std::uint32_t col, std::size_t begin, std::size_t end, std::string_view text) {
    if ((cellEdits.size() + 1) * 2 > editSlots.size()) {
      editSlots.assign(std::max<std::size_t>(64, editSlots.size() * 2), kFree);
      for (std::size_t i = 0; i < cellEdits.size(); ++i)
        editSlots[slotOf(cellEdits[i].row, cellEdits[i].col)] = static_cast<std::uint32_t>(i);
    }
    auto& slot = editSlots[slotOf(row, col)];
    const std::size_t at = editTexts.size();
    editTexts.append(text);
    if (slot == kFree) {
      slot = static_cast<std::uint32_t>(cellEdits.size());
      cellEdits.push_back({row, col, begin, end, at, text.size()});
    } else {
      // A cell written again keeps its place; its old text stays unused in the arena.
      cellEdits[slot].textAt = at;
      cellEdits[slot].textSize = text.size();
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> removedFormulas;                          // (row, col)
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> computed;  // array ranges

  // Relationships of the sheet, loaded with the first hyperlink write.
  bool relsLoaded = false;
  std::string relsPart, relsXml;
  std::vector<RelElement> rels;
  std::map<std::size_t, std::string> relEdits;  // rel index -> new element
  std::vector<std::string> addedRels;
  std::set<std::string> addedIds;

  // Tables of the sheet, loaded with the first value write.
  bool tablesLoaded = false;
  struct Table {
    std::string part, xml;
    std::uint32_t headerRow = 0, firstCol = 0, lastCol = 0;  // headerRow 0: no header row
    struct Column {
      std::size_t tagBegin, tagEnd;
      std::string name;
    };
    std::vector<Column> columns;
    std::map<std::size_t, std::string> renames;
  };
  std::vector<Table> tables;
};

}  // namespace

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

  // The shared-string table: existing texts for reuse, then what we append.
  bool sstReady = false;
  const SharedStrings* sst = nullptr;
  StringIndex sstIndex;
  std::int64_t sstCountDelta = 0;

  explicit Impl(const Workbook& b) : book(b) {}

  Result<const SheetInfo*> worksheet(std::string_view name) const {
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
  Result<SheetEdits*> sheetEdits(std::string_view name,
                                 const std::function<void(std::string_view xml)>& alongside = nullptr) {
    auto info = worksheet(name);
    if (!info) return std::unexpected(info.error());
    SheetEdits& s = sheets[(*info)->partName];
    if (!s.indexed) {
      s.info = *info;
      if (auto ok = book.package().readPartInto(s.info->partName, s.bytes); !ok) return std::unexpected(ok.error());
      s.xml = s.bytes.view();
      Result<void> indexed;
      if (alongside && s.xml.size() >= kIndexAlongside) {
        std::thread worker([&] { indexed = index(s); });
        alongside(s.xml);
        worker.join();
      } else {
        indexed = index(s);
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

  static Result<void> index(SheetEdits& s);
  Result<SheetEdits::CellSpan> locate(SheetEdits& s, std::uint32_t row, std::uint32_t col, bool& found,
                                      std::size_t& rowIndex);
  Result<std::uint32_t> intern(std::string_view text);
  Result<void> loadTables(SheetEdits& s);
  Result<void> loadRels(SheetEdits& s);
  Result<void> writeCell(std::string_view sheet, std::uint32_t col, std::uint32_t row, bool formula,
                         std::string_view text);
  Result<void> ungroup(SheetEdits& s, std::string_view masterF, std::uint32_t row, std::uint32_t col);
  Result<void> write(int fd);
};

Result<void> WorkbookEditor::Impl::index(SheetEdits& s) {
  const std::string_view xml = s.xml;
  std::size_t at = 0;
  std::size_t depth = 0;
  bool inSheetData = false, inHyperlinks = false, inCols = false;
  std::uint32_t lastRow = 0;
  while (auto tag = xml::nextTag(xml, at)) {
    at = tag->end;
    const std::string_view local = xml::localName(tag->qname);
    if (tag->kind == xml::TagSpan::Kind::End) {
      --depth;
      if (depth == 1) inSheetData = inHyperlinks = inCols = false;
      continue;
    }
    const std::string_view text = tag->text(xml);
    if (depth == 1) {
      inSheetData = local == "sheetData";
      inHyperlinks = local == "hyperlinks";
      inCols = local == "cols";
    } else if (depth == 2 && inSheetData && local == "row") {
      SheetEdits::Row row{};
      row.number = lastRow + 1;
      if (const auto r = xml::tagAttr(text, "r")) {
        std::size_t n = 0;
        if (!parseIndex(*r, n) || n == 0 || n > kMaxRows) return fail("bad row number");
        row.number = static_cast<std::uint32_t>(n);
      }
      lastRow = row.number;
      row.begin = tag->begin;
      row.openEnd = tag->end;
      row.qname = tag->qname;
      row.empty = tag->kind == xml::TagSpan::Kind::Empty;
      if (const auto st = xml::tagAttr(text, "s")) row.style = *st;
      if (row.empty) {
        row.closeBegin = row.end = tag->end;
      } else {
        // Rows hold only cells: jump to the row's end tag unless something
        // that could hide one (a comment or CDATA) lies in between.
        const std::string close = "</" + std::string(tag->qname) + ">";
        const std::size_t found = xml::findText(xml, close, tag->end);
        if (found != std::string_view::npos &&
            xml::findText(xml.substr(0, found), "<!", tag->end) == std::string_view::npos) {
          row.closeBegin = found;
          row.end = found + close.size();
        } else {
          const auto end = xml::elementEnd(xml, *tag);
          if (!end) return fail("ill-formed row");
          row.end = *end;
          row.closeBegin = xml.rfind("</", *end - 1);
        }
        at = row.end;
      }
      s.rowOrder.emplace_back(row.number, static_cast<std::uint32_t>(s.rows.size()));
      s.rows.push_back(row);
      continue;
    } else if (depth == 2 && inHyperlinks && local == "hyperlink") {
      SheetEdits::Link link;
      link.begin = tag->begin;
      link.end = tag->kind == xml::TagSpan::Kind::Empty ? tag->end : xml::elementEnd(xml, *tag).value_or(tag->end);
      link.ref = decodeAttr(xml::tagAttr(text, "ref").value_or(""));
      if (const auto idName = xml::tagPrefixedAttrName(text, "id"))
        link.relId = decodeAttr(xml::tagAttr(text, *idName).value_or(""));
      s.links.push_back(std::move(link));
    } else if (depth == 2 && inCols && local == "col") {
      std::size_t mn = 0, mx = 0;
      const auto style = xml::tagAttr(text, "style");
      if (style && parseIndex(xml::tagAttr(text, "min").value_or(""), mn) &&
          parseIndex(xml::tagAttr(text, "max").value_or(""), mx))
        s.cols.push_back({static_cast<std::uint32_t>(mn), static_cast<std::uint32_t>(mx), std::string(*style)});
    }
    if (tag->kind == xml::TagSpan::Kind::Start) ++depth;
  }
  // Cells an array or data-table formula fills hold what it computes; a
  // search for the kind attribute finds those formulas without a parse.
  for (const std::string_view kind : {std::string_view("\"array\""), std::string_view("\"dataTable\"")}) {
    for (std::size_t hit = xml.find(kind); hit != std::string_view::npos; hit = xml.find(kind, hit + 1)) {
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
      s.computed.emplace_back(std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2));
    }
  }
  const auto byNumber = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(s.rowOrder.begin(), s.rowOrder.end(), byNumber))
    std::stable_sort(s.rowOrder.begin(), s.rowOrder.end(), byNumber);
  return {};
}

// Lists the cells of row element `ri` into rowCells, unless they are there already.
Result<void> scanRow(SheetEdits& s, std::size_t ri) {
  if (s.scannedRow == ri) return {};
  const std::string_view xml = s.xml;
  const SheetEdits::Row& r = s.rows[ri];
  s.rowCells.clear();
  s.scannedRow.reset();
  std::uint32_t lastCol = 0;
  std::size_t at = r.openEnd;
  while (auto tag = xml::nextTag(xml, at)) {
    if (tag->begin >= r.closeBegin) break;
    const auto end = xml::elementEnd(xml, *tag);
    if (!end) return fail("ill-formed row");
    at = *end;
    if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "c") continue;
    std::uint32_t c = lastCol + 1, rr = r.number;
    if (const auto ref = xml::tagAttr(tag->text(xml), "r")) {
      std::uint32_t refRow = 0;
      if (!parseCellRef(*ref, c, refRow)) return fail("bad cell reference");
      if (refRow != 0) rr = refRow;
    }
    lastCol = c;
    s.rowCells.push_back({rr, c, tag->begin, *end});
  }
  s.scannedRow = ri;
  return {};
}

Result<SheetEdits::CellSpan> WorkbookEditor::Impl::locate(SheetEdits& s, std::uint32_t row, std::uint32_t col,
                                                          bool& found, std::size_t& rowIndex) {
  found = false;
  const auto numbered = s.rowsNumbered(row);
  if (numbered.empty()) return fail("row " + std::to_string(row) + " is not stored in the sheet");
  std::optional<SheetEdits::CellSpan> hit, insertBefore;
  for (const auto& [number, ri] : numbered) {
    if (auto ok = scanRow(s, ri); !ok) return std::unexpected(ok.error());
    for (const auto& cell : s.rowCells) {
      if (cell.row == row && cell.col == col) {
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
  const SheetEdits::Row& r = s.rows[rowIndex];
  if (r.empty) return fail("row " + std::to_string(row) + " holds no cells");
  const std::size_t at = insertBefore ? insertBefore->begin : r.closeBegin;
  return SheetEdits::CellSpan{row, col, at, at};
}

Result<std::uint32_t> WorkbookEditor::Impl::intern(std::string_view text) {
  if (!sstReady) {
    auto table = book.sharedStrings();
    if (!table) return std::unexpected(table.error());
    sst = *table;
    sstIndex.build(*sst);
    sstReady = true;
  }
  if (sst->size() + sstIndex.addedCount() >= 0xFFFFFFF0u) return fail("the shared-string table is full");
  return sstIndex.intern(text);
}

Result<void> WorkbookEditor::Impl::loadRels(SheetEdits& s) {
  if (s.relsLoaded) return {};
  s.relsPart = relsPartName(s.info->partName);
  if (book.package().hasPart(s.relsPart)) {
    auto xml = book.package().readPart(s.relsPart);
    if (!xml) return std::unexpected(xml.error());
    s.relsXml = std::move(*xml);
    s.rels = relElements(s.relsXml);
  }
  s.relsLoaded = true;
  return {};
}

Result<void> WorkbookEditor::Impl::loadTables(SheetEdits& s) {
  if (s.tablesLoaded) return {};
  auto rels = book.package().relationships(s.info->partName);
  if (!rels) return std::unexpected(rels.error());
  for (const auto& rel : *rels) {
    if (rel.external || !relTypeIs(rel.type, "table") || !book.package().hasPart(rel.targetPart)) continue;
    auto xml = book.package().readPart(rel.targetPart);
    if (!xml) return std::unexpected(xml.error());
    SheetEdits::Table t;
    t.part = rel.targetPart;
    t.xml = std::move(*xml);
    const std::string_view x = t.xml;
    const auto root = rootTag(x);
    if (!root) continue;
    const std::string_view rootText = root->text(x);
    const std::string ref = decodeAttr(xml::tagAttr(rootText, "ref").value_or(""));
    const auto colon = ref.find(':');
    std::uint32_t c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    if (colon == std::string::npos || !parseCellRef(std::string_view(ref).substr(0, colon), c1, r1) ||
        !parseCellRef(std::string_view(ref).substr(colon + 1), c2, r2))
      continue;
    std::size_t headerRows = 1;
    if (const auto h = xml::tagAttr(rootText, "headerRowCount")) parseIndex(*h, headerRows);
    t.headerRow = headerRows == 0 ? 0 : r1;
    t.firstCol = c1;
    t.lastCol = c2;
    std::size_t at = root->end;
    while (auto tag = xml::nextTag(x, at)) {
      at = tag->end;
      if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "tableColumn") continue;
      std::string name;
      xml::appendXstring(name, decodeAttr(xml::tagAttr(tag->text(x), "name").value_or("")));
      t.columns.push_back({tag->begin, tag->end, std::move(name)});
    }
    s.tables.push_back(std::move(t));
  }
  s.tablesLoaded = true;
  return {};
}

// Gives every other cell of a shared formula's group a formula of its own,
// so that rewriting the group's first cell changes no other cell's meaning.
Result<void> WorkbookEditor::Impl::ungroup(SheetEdits& s, std::string_view masterF, std::uint32_t row,
                                           std::uint32_t col) {
  const auto fTag = xml::nextTag(masterF, 0);
  if (!fTag) return fail("ill-formed formula");
  const std::string si(xml::tagAttr(fTag->text(masterF), "si").value_or(""));
  const std::string ref = decodeAttr(xml::tagAttr(fTag->text(masterF), "ref").value_or(""));
  std::string masterText;
  if (fTag->kind == xml::TagSpan::Kind::Start) {
    const auto end = xml::elementEnd(masterF, *fTag);
    if (!end) return fail("ill-formed formula");
    masterText = decodeText(masterF.substr(fTag->end, *end - fTag->end - fTag->qname.size() - 3));
  }
  std::uint32_t c1 = col, r1 = row, c2 = col, r2 = row;
  const auto colon = ref.find(':');
  if (!ref.empty()) {
    if (!parseCellRef(std::string_view(ref).substr(0, colon), c1, r1)) return fail("bad shared formula range");
    c2 = c1;
    r2 = r1;
    if (colon != std::string::npos && !parseCellRef(std::string_view(ref).substr(colon + 1), c2, r2))
      return fail("bad shared formula range");
  }
  if (r1 > r2) std::swap(r1, r2);
  if (c1 > c2) std::swap(c1, c2);
  const std::string_view xml = s.xml;
  for (std::uint32_t r = r1; r <= r2 && r != 0; ++r) {
    for (const auto& [number, ri] : s.rowsNumbered(r)) {
      if (auto ok = scanRow(s, ri); !ok) return ok;
      const std::vector<SheetEdits::CellSpan> cells = s.rowCells;
      for (const auto& cell : cells) {
        if (cell.row != r || cell.col < c1 || cell.col > c2 || (r == row && cell.col == col)) continue;
        if (s.editOf(r, cell.col) != nullptr) continue;
        const std::string_view cellXml = xml.substr(cell.begin, cell.end - cell.begin);
        auto parts = parseCell(cellXml);
        if (!parts) return std::unexpected(parts.error());
        const auto* f = parts->child("f");
        if (f == nullptr || xml::tagAttr(f->startTag, "t") != std::optional<std::string_view>("shared") ||
            xml::tagAttr(f->startTag, "si") != std::optional<std::string_view>(si) || !decodeText(f->inner).empty())
          continue;
        const std::string shifted =
            shiftFormula(masterText, static_cast<std::int64_t>(r) - row, static_cast<std::int64_t>(cell.col) - col);
        std::string fStart = xml::removeTagAttr(xml::removeTagAttr(xml::removeTagAttr(f->startTag, "t"), "si"), "ref");
        if (fStart.ends_with("/>")) fStart = xml::openForm(fStart);
        std::string inner;
        xml::appendEscapedText(inner, shifted);
        const auto fBegin = static_cast<std::size_t>(f->whole.data() - cellXml.data());
        std::string text(cellXml.substr(0, fBegin));
        text += element(parts->prefix, "f", fStart, inner);
        text += cellXml.substr(fBegin + f->whole.size());
        s.setEdit(r, cell.col, cell.begin, cell.end, text);
      }
    }
  }
  return {};
}

Result<void> WorkbookEditor::Impl::writeCell(std::string_view sheet, std::uint32_t col, std::uint32_t row, bool formula,
                                             std::string_view text) {
  if (col == 0 || col > kMaxColumns || row == 0 || row > kMaxRows) return fail("no such cell");
  auto edits = sheetEdits(sheet);
  if (!edits) return std::unexpected(edits.error());
  SheetEdits& s = **edits;
  bool found = false;
  std::size_t rowIndex = 0;
  auto spot = locate(s, row, col, found, rowIndex);
  if (!spot) return std::unexpected(spot.error());
  const SheetEdits::Row& r = s.rows[rowIndex];

  // An earlier write of this cell is what this one starts from.
  std::string current;
  if (const auto* prev = s.editOf(row, col))
    current = std::string(s.editText(*prev));
  else if (found)
    current = std::string(s.xml.substr(spot->begin, spot->end - spot->begin));
  std::string fresh;
  if (current.empty()) {
    auto name = cellName(col, row);
    if (!name) return std::unexpected(name.error());
    fresh = "<" + std::string(xml::qnamePrefix(r.qname)) + "c r=\"" + *name + "\"/>";
    current = fresh;
  }
  auto parts = parseCell(current);
  if (!parts) return std::unexpected(parts.error());
  const std::string_view p = parts->prefix;
  std::string start(parts->startTag);
  if (start.ends_with("/>")) start = xml::openForm(start);
  const auto* f = parts->child("f");
  std::string children;

  if (!formula) {
    for (const auto& [r1, c1, r2, c2] : s.computed)
      if (row >= r1 && row <= r2 && col >= c1 && col <= c2) return fail("the cell is part of an array formula");
    if (f != nullptr) {
      const auto kind = xml::tagAttr(f->startTag, "t");
      if (kind == std::optional<std::string_view>("array") || kind == std::optional<std::string_view>("dataTable"))
        return fail("the cell holds an array formula");
    }
    if (!xml::isXmlSafe(text, true)) return fail("the text is not valid UTF-8");
    text = cutToUnits(text, kMaxCellText);
    // A header cell of a table names its column; both must agree.
    if (auto ok = loadTables(s); !ok) return ok;
    std::vector<std::pair<SheetEdits::Table*, std::size_t>> renames;
    for (auto& t : s.tables) {
      if (t.headerRow != row || col < t.firstCol || col > t.lastCol) continue;
      const std::size_t i = col - t.firstCol;
      if (i >= t.columns.size()) continue;
      if (text.empty()) return fail("a table column needs a name");
      for (std::size_t k = 0; k < t.columns.size(); ++k) {
        const std::string& other = t.renames.contains(k) ? t.renames[k] : t.columns[k].name;
        if (k != i && foldCase(other) == foldCase(text)) return fail("the table already has a column of that name");
      }
      renames.emplace_back(&t, i);
    }
    auto index = intern(text);
    if (!index) return std::unexpected(index.error());
    for (auto& [t, i] : renames) t->renames[i] = std::string(text);
    const auto oldType = xml::tagAttr(parts->startTag, "t");
    if (oldType == std::optional<std::string_view>("s") && parts->child("v") != nullptr) --sstCountDelta;
    ++sstCountDelta;
    // Value metadata (a picture in the cell, a linked data type) describes
    // the old value, not the text that replaces it.
    start = xml::removeTagAttr(xml::setTagAttr(start, "t", "s"), "vm");
    if (!xml::tagAttr(start, "s")) {
      std::string style(r.style);
      if (style.empty() || style == "0")
        for (const auto& c : s.cols)
          if (col >= c.min && col <= c.max) {
            style = c.style;
            break;
          }
      if (!style.empty() && style != "0") start = xml::setTagAttr(start, "s", style);
    }
    if (f != nullptr) s.removedFormulas.emplace_back(row, col);
    children = element(p, "v", {}, std::to_string(*index));
    for (const auto& c : parts->children)
      if (c.local != "f" && c.local != "v" && c.local != "is") children += c.whole;
    if (f != nullptr && xml::tagAttr(f->startTag, "t") == std::optional<std::string_view>("shared") &&
        !decodeText(f->inner).empty()) {
      if (auto ok = ungroup(s, f->whole, row, col); !ok) return ok;
    }
  } else {
    if (!xml::isXmlSafe(text, false)) return fail("the formula is not valid UTF-8 text");
    const bool shared = f != nullptr && xml::tagAttr(f->startTag, "t") == std::optional<std::string_view>("shared");
    if (shared && !decodeText(f->inner).empty()) {
      if (auto ok = ungroup(s, f->whole, row, col); !ok) return ok;
    }
    if (text.empty()) {
      if (f != nullptr) s.removedFormulas.emplace_back(row, col);
    } else {
      start = xml::setTagAttr(start, "t", "str");
    }
    std::string fXml;  // the new formula element; empty when the formula goes
    if (!text.empty()) {
      std::string fStart = f != nullptr ? std::string(f->startTag) : std::string();
      // A cell leaving its shared group carries its formula on its own.
      if (shared) fStart = xml::removeTagAttr(xml::removeTagAttr(xml::removeTagAttr(fStart, "t"), "si"), "ref");
      if (fStart.ends_with("/>")) fStart = xml::openForm(fStart);
      std::string inner;
      xml::appendEscapedText(inner, text);
      fXml = element(p, "f", fStart, inner);
    }
    bool placed = false;
    for (const auto& c : parts->children) {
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
  }
  std::string cell = start;
  cell += children;
  cell += "</";
  cell += p;
  cell += "c>";
  s.setEdit(row, col, spot->begin, spot->end, cell);
  changed = true;
  return {};
}

WorkbookEditor::WorkbookEditor(const Workbook& book) : impl_(std::make_unique<Impl>(book)) {}
WorkbookEditor::~WorkbookEditor() = default;

bool WorkbookEditor::changed() const { return impl_->changed; }
void WorkbookEditor::setFullCalcOnLoad() { impl_->fullCalc = true; }

Result<Sheet> WorkbookEditor::readSheet(std::string_view sheet, ReadOptions options) {
  // A sheet read before and left unchanged need not keep its bytes. Only the
  // last one read can be such a sheet: every read drops the one before.
  if (const auto it = impl_->sheets.find(impl_->lastRead);
      it != impl_->sheets.end() && it->second.cellEdits.empty() && it->second.linkEdits.empty())
    impl_->sheets.erase(it);
  // Reading the cells and indexing the elements are two passes over the same
  // text; on a big sheet they run side by side.
  std::optional<Result<Sheet>> read;
  auto edits =
      impl_->sheetEdits(sheet, [&](std::string_view xml) { read = impl_->book.readSheet(sheet, options, xml); });
  if (!edits) return std::unexpected(edits.error());
  impl_->lastRead = (*edits)->info->partName;
  if (!read) read = impl_->book.readSheet(sheet, options, (*edits)->xml);
  return std::move(*read);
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
  auto edits = impl_->sheetEdits(sheet);
  if (!edits) return std::unexpected(edits.error());
  SheetEdits& s = **edits;
  if (s.links.size() > kMaxHyperlinks) return fail("the sheet holds too many hyperlinks");
  if (!xml::isXmlSafe(target, false)) return fail("the target is not valid UTF-8 text");
  std::size_t li = 0;
  while (li < s.links.size() && s.links[li].ref != ref) ++li;
  if (li == s.links.size()) return fail("no hyperlink at " + std::string(ref));
  const SheetEdits::Link& link = s.links[li];
  const std::string_view original = s.xml.substr(link.begin, link.end - link.begin);
  const std::string_view current = s.linkEdits.contains(li) ? std::string_view(s.linkEdits[li]) : original;
  const auto tag = xml::nextTag(current, 0);
  if (!tag) return fail("ill-formed hyperlink");
  std::string start(tag->text(current));
  start = xml::removeTagAttr(xml::removeTagAttr(start, "display"), "tooltip");
  const auto idName = xml::tagPrefixedAttrName(start, "id");
  std::string value;
  if (kind == HyperlinkKind::External) {
    if (link.relId.empty() || !idName) return fail("the hyperlink has no relationship");
    if (auto ok = impl_->loadRels(s); !ok) return ok;
    const std::string currentId = decodeAttr(xml::tagAttr(start, *idName).value_or(""));
    std::size_t ri = 0;
    while (ri < s.rels.size() && s.rels[ri].id != currentId) ++ri;
    const bool added = s.addedIds.contains(currentId);
    if (ri == s.rels.size() && !added) return fail("the hyperlink's relationship is missing");
    const std::string type = added || s.rels[ri].type.empty() ? impl_->flavour.relType("hyperlink") : s.rels[ri].type;
    const auto relsRoot = rootTag(s.relsXml);
    const std::string relPrefix(relsRoot ? xml::qnamePrefix(relsRoot->qname) : std::string_view{});
    const std::size_t sharers =
        added ? 1 : std::count_if(s.links.begin(), s.links.end(), [&](const auto& l) { return l.relId == currentId; });
    if (added) {
      // Ours alone already: rewrite the relationship we added.
      for (auto& rel : s.addedRels)
        if (rel.find("Id=\"" + currentId + "\"") != std::string::npos)
          rel = relationshipXml(relPrefix, currentId, type, target, true);
    } else if (sharers > 1) {
      // Other hyperlinks point at the same relationship; this one gets its own.
      const std::string id = unusedRelId(s.rels, s.addedIds);
      s.addedIds.insert(id);
      s.addedRels.push_back(relationshipXml(relPrefix, id, type, target, true));
      value.clear();
      xml::appendEscapedAttr(value, id);
      start = xml::setTagAttr(start, *idName, value);
    } else {
      s.relEdits[ri] = relationshipXml(relPrefix, s.rels[ri].id, type, target, true);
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
  impl_->changed = true;
  return {};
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

// ---- Saving

namespace {

// A part's new bytes, and where they differ from the old ones.
struct NewPart {
  celdo::PartBytes bytes;
  std::string_view before;  // the part as it was; it outlives the save
  std::size_t begin = 0, beforeEnd = 0;
};

Result<NewPart> splicedPart(std::string_view before, std::vector<Splice> splices) {
  NewPart part;
  part.before = before;
  part.begin = before.size();
  for (const auto& s : splices) {
    part.begin = std::min(part.begin, s.begin);
    part.beforeEnd = std::max(part.beforeEnd, s.end);
  }
  auto bytes = applySplices(before, std::move(splices));
  if (!bytes) return std::unexpected(bytes.error());
  part.bytes = std::move(*bytes);
  return part;
}

// The new bytes of the parts that change, by lower-cased part name.
struct PartChanges {
  std::map<std::string, NewPart> replaced;
  std::set<std::string> removed;
  std::vector<std::pair<std::string, std::string>> added;  // part name, bytes
};

}  // namespace

Result<void> WorkbookEditor::Impl::write(int fd) {
  const Package& pkg = book.package();
  PartChanges changes;
  auto wbXml = pkg.readPart(book.workbookPart());
  if (!wbXml) return std::unexpected(wbXml.error());
  // Parts we add speak the workbook's own dialect, strict or transitional.
  if (const auto root = rootTag(*wbXml))
    flavour.strict = root->text(*wbXml).find(kStrictMain) != std::string_view::npos;
  std::vector<Splice> wbSplices;
  if (fullCalc && book.calcProperties().present) {
    std::size_t at = 0;
    while (auto tag = xml::nextTag(*wbXml, at)) {
      at = tag->end;
      if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "calcPr") continue;
      wbSplices.push_back(owning(tag->begin, tag->end, xml::setTagAttr(tag->text(*wbXml), "fullCalcOnLoad", "1")));
      break;
    }
  }

  // Worksheets, their relationships and tables.
  std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>> removedBySheetId;
  for (auto& [part, s] : sheets) {
    // Finding cells is over, and on a sheet where most cells changed its
    // tables would add to the peak while the part is spliced and compressed.
    s.editSlots = {};
    s.rows = {};
    s.rowOrder = {};
    s.rowCells = {};
    s.scannedRow.reset();
    std::vector<Splice> splices;
    std::uint64_t order = 0;
    // New cells at one place go in column order.
    std::sort(s.cellEdits.begin(), s.cellEdits.end(),
              [](const auto& a, const auto& b) { return a.begin != b.begin ? a.begin < b.begin : a.col < b.col; });
    splices.reserve(s.cellEdits.size() + s.linkEdits.size());
    for (const auto& e : s.cellEdits) splices.push_back({e.begin, e.end, order++, s.editText(e), nullptr});
    for (auto& [li, text] : s.linkEdits)
      splices.push_back({s.links[li].begin, s.links[li].end, order++, text, nullptr});
    if (!splices.empty()) {
      auto xml = splicedPart(s.xml, std::move(splices));
      if (!xml) return std::unexpected(xml.error());
      // The old text is needed again only to reuse its stream; else it goes
      // now, so a big sheet is not held twice while it is compressed.
      if (!zipfile::patchMayPay(xml->before.size(), xml->bytes.size, xml->begin, xml->beforeEnd)) {
        xml->before = {};
        s.xml = {};
        s.bytes = celdo::PartBytes();
      }
      changes.replaced[asciiLower(part)] = std::move(*xml);
    }
    if (!s.relEdits.empty() || !s.addedRels.empty()) {
      std::vector<Splice> rs;
      for (auto& [ri, text] : s.relEdits) rs.push_back({s.rels[ri].begin, s.rels[ri].end, 0, text, nullptr});
      if (!s.addedRels.empty()) {
        const auto root = rootTag(s.relsXml);
        if (!root) return fail("ill-formed relationships of " + part);
        std::string all;
        for (const auto& r : s.addedRels) all += r;
        for (auto& sp : appendToRoot(s.relsXml, *root, std::move(all))) rs.push_back(std::move(sp));
      }
      auto xml = splicedPart(s.relsXml, std::move(rs));
      if (!xml) return std::unexpected(xml.error());
      changes.replaced[asciiLower(s.relsPart)] = std::move(*xml);
    }
    for (auto& t : s.tables) {
      if (t.renames.empty()) continue;
      std::vector<Splice> ts;
      for (auto& [i, name] : t.renames) {
        const auto& c = t.columns[i];
        std::string escaped, value;
        xml::appendSpreadsheetText(escaped, name);
        // In an attribute, quotes need a reference too, and a line break is
        // written the way applications store it in column names.
        for (const char ch : escaped) {
          if (ch == '"')
            value += "&quot;";
          else if (ch == '\n')
            value += "_x000a_";
          else if (ch == '\t')
            value += "&#x9;";
          else
            value += ch;
        }
        ts.push_back(
            owning(c.tagBegin, c.tagEnd,
                   xml::setTagAttr(std::string_view(t.xml).substr(c.tagBegin, c.tagEnd - c.tagBegin), "name", value)));
      }
      auto xml = splicedPart(t.xml, std::move(ts));
      if (!xml) return std::unexpected(xml.error());
      changes.replaced[asciiLower(t.part)] = std::move(*xml);
    }
    if (!s.removedFormulas.empty()) {
      auto& list = removedBySheetId[s.info->sheetId];
      list.insert(list.end(), s.removedFormulas.begin(), s.removedFormulas.end());
    }
  }

  // Relationships and content types of the workbook, changed by the two parts below.
  auto wbRels = pkg.relationships(book.workbookPart());
  if (!wbRels) return std::unexpected(wbRels.error());
  const std::string wbRelsPart = relsPartName(book.workbookPart());
  std::string wbRelsXml;
  std::vector<RelElement> wbRelElems;
  if (pkg.hasPart(wbRelsPart)) {
    auto x = pkg.readPart(wbRelsPart);
    if (!x) return std::unexpected(x.error());
    wbRelsXml = std::move(*x);
    wbRelElems = relElements(wbRelsXml);
  }
  std::vector<Splice> wbRelSplices, typeSplices;
  auto typesXml = pkg.readPart("/[Content_Types].xml");
  if (!typesXml) return std::unexpected(typesXml.error());

  // Shared strings: appended to, or a new part.
  std::string sstBefore, chainBefore;
  if (sstReady && sstIndex.addedCount() > 0) {
    std::string added;
    const std::string sstPart = book.sharedStringsPart();
    std::string prefix;
    std::string& existing = sstBefore;
    if (!sstPart.empty() && pkg.hasPart(sstPart)) {
      auto x = pkg.readPart(sstPart, kMaxStreamedPart);
      if (!x) return std::unexpected(x.error());
      existing = std::move(*x);
      const auto root = rootTag(existing);
      if (!root) return fail("ill-formed shared strings");
      prefix = std::string(xml::qnamePrefix(root->qname));
    }
    for (std::size_t k = 0; k < sstIndex.addedCount(); ++k) {
      const std::string_view text = sstIndex.added(k);
      added += "<" + prefix + "si><" + prefix + "t";
      if (hasEdgeSpace(text)) added += " xml:space=\"preserve\"";
      added += '>';
      xml::appendSpreadsheetText(added, text);
      added += "</" + prefix + "t></" + prefix + "si>";
    }
    const std::size_t unique = sst->size() + sstIndex.addedCount();
    if (!existing.empty()) {
      const auto root = rootTag(existing);
      std::string start(root->text(existing));
      if (const auto count = xml::tagAttr(start, "count")) {
        std::size_t n = 0;
        if (!parseIndex(*count, n)) n = sst->size();
        const auto updated = static_cast<std::int64_t>(n) + sstCountDelta;
        start = xml::setTagAttr(start, "count", std::to_string(std::max<std::int64_t>(updated, 0)));
      }
      if (xml::tagAttr(start, "uniqueCount")) start = xml::setTagAttr(start, "uniqueCount", std::to_string(unique));
      std::vector<Splice> ss;
      if (root->kind == xml::TagSpan::Kind::Empty) {
        ss.push_back(
            owning(root->begin, root->end, xml::openForm(start) + added + "</" + std::string(root->qname) + ">"));
      } else {
        ss.push_back(owning(root->begin, root->end, std::move(start)));
        for (auto& sp : appendToRoot(existing, *root, std::move(added))) ss.push_back(std::move(sp));
      }
      auto xml = splicedPart(existing, std::move(ss));
      if (!xml) return std::unexpected(xml.error());
      changes.replaced[asciiLower(sstPart)] = std::move(*xml);
    } else {
      // A workbook without a table gets one, with its relationship and content type.
      std::string name = "/xl/sharedStrings.xml";
      for (int n = 2; pkg.hasPart(name); ++n) name = "/xl/sharedStrings" + std::to_string(n) + ".xml";
      std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"";
      xml += flavour.mainNs();
      xml += "\" count=\"" + std::to_string(std::max<std::int64_t>(sstCountDelta, 0)) + "\" uniqueCount=\"" +
             std::to_string(unique) + "\">";
      xml += added;
      xml += "</sst>";
      changes.added.emplace_back(name, std::move(xml));
      // The workbook's relationship target is relative to its folder.
      const std::string wbDir = book.workbookPart().substr(0, book.workbookPart().rfind('/') + 1);
      std::string target = name.starts_with(wbDir) ? name.substr(wbDir.size()) : name;
      const auto relsRoot = rootTag(wbRelsXml);
      if (!relsRoot) return fail("the workbook has no relationships part");
      const std::string relPrefix(xml::qnamePrefix(relsRoot->qname));
      for (auto& sp : appendToRoot(wbRelsXml, *relsRoot,
                                   relationshipXml(relPrefix, unusedRelId(wbRelElems, {}),
                                                   flavour.relType("sharedStrings"), target, false)))
        wbRelSplices.push_back(std::move(sp));
      const auto typesRoot = rootTag(*typesXml);
      if (!typesRoot) return fail("ill-formed content types");
      const std::string tp(xml::qnamePrefix(typesRoot->qname));
      std::string entry = "<" + tp + "Override PartName=\"";
      xml::appendEscapedAttr(entry, name);
      entry += "\" ContentType=\"" + std::string(kSharedStringsType) + "\"/>";
      for (auto& sp : appendToRoot(*typesXml, *typesRoot, std::move(entry))) typeSplices.push_back(std::move(sp));
    }
  }

  // The calculation chain loses the entries of formulas that went.
  if (!removedBySheetId.empty()) {
    const RelElement* chainRel = nullptr;
    for (const auto& r : wbRelElems)
      if (!r.external && relTypeIs(r.type, "calcChain")) chainRel = &r;
    const std::string chainPart = chainRel ? resolvePartName(book.workbookPart(), chainRel->target) : std::string();
    if (chainRel != nullptr && pkg.hasPart(chainPart)) {
      auto x = pkg.readPart(chainPart, kMaxStreamedPart);
      if (!x) return std::unexpected(x.error());
      chainBefore = std::move(*x);
      const std::string_view chain = chainBefore;
      std::vector<Splice> cs;
      std::size_t kept = 0;
      std::string sheetId;  // an entry without i belongs to the sheet of the one before
      bool carry = false;   // the last removed entry named its sheet, which the next one inherits
      std::string carried;
      std::size_t at = 0;
      while (auto tag = xml::nextTag(chain, at)) {
        at = tag->end;
        if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "c") continue;
        const std::string_view t = tag->text(chain);
        const auto i = xml::tagAttr(t, "i");
        if (i) sheetId = std::string(*i);
        std::uint32_t c = 0, r = 0;
        const auto ref = xml::tagAttr(t, "r");
        bool drop = false;
        if (ref && parseCellRef(*ref, c, r)) {
          const auto it = removedBySheetId.find(sheetId);
          drop = it != removedBySheetId.end() &&
                 std::find(it->second.begin(), it->second.end(), std::pair{r, c}) != it->second.end();
        }
        const std::size_t end =
            tag->kind == xml::TagSpan::Kind::Empty ? tag->end : xml::elementEnd(chain, *tag).value_or(tag->end);
        if (drop) {
          cs.push_back({tag->begin, end, 0, {}, nullptr});
          if (i) {
            carry = true;
            carried = std::string(*i);
          }
          at = end;
          continue;
        }
        ++kept;
        if (carry && !i) cs.push_back(owning(tag->begin, tag->end, xml::setTagAttr(t, "i", carried)));
        carry = false;
        at = end;
      }
      if (kept == 0) {
        // An empty chain is not allowed: the part goes, with its relationship and content type.
        changes.removed.insert(asciiLower(chainPart));
        wbRelSplices.push_back({chainRel->begin, chainRel->end, 0, {}, nullptr});
        std::size_t tat = 0;
        while (auto tag = xml::nextTag(*typesXml, tat)) {
          tat = tag->end;
          if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "Override") continue;
          const std::string name = decodeAttr(xml::tagAttr(tag->text(*typesXml), "PartName").value_or(""));
          if (asciiLower(name) == asciiLower(chainPart)) {
            typeSplices.push_back({tag->begin, tag->end, 0, {}, nullptr});
            break;
          }
        }
      } else if (!cs.empty()) {
        auto xml = splicedPart(chain, std::move(cs));
        if (!xml) return std::unexpected(xml.error());
        changes.replaced[asciiLower(chainPart)] = std::move(*xml);
      }
    }
  }
  if (!wbSplices.empty()) {
    auto xml = splicedPart(*wbXml, std::move(wbSplices));
    if (!xml) return std::unexpected(xml.error());
    changes.replaced[asciiLower(book.workbookPart())] = std::move(*xml);
  }
  if (!wbRelSplices.empty()) {
    auto xml = splicedPart(wbRelsXml, std::move(wbRelSplices));
    if (!xml) return std::unexpected(xml.error());
    changes.replaced[asciiLower(wbRelsPart)] = std::move(*xml);
  }
  if (!typeSplices.empty()) {
    auto xml = splicedPart(*typesXml, std::move(typeSplices));
    if (!xml) return std::unexpected(xml.error());
    changes.replaced["/[content_types].xml"] = std::move(*xml);
  }

  // The package: every entry in its place, untouched ones copied as stored.
  auto entries = pkg.storedEntries();
  if (!entries) return std::unexpected(entries.error());
  zipfile::ZipWriter zip(fd);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const zipfile::StoredEntry& e = (*entries)[i];
    const std::string key = asciiLower("/" + e.name);
    if (changes.removed.contains(key)) continue;
    if (const auto it = changes.replaced.find(key); it != changes.replaced.end()) {
      NewPart& part = it->second;
      const std::string_view after = part.bytes.view();
      std::optional<std::string> patched;
      if (e.method == 8 && after.size() >= kPatchFrom && !part.before.empty()) {
        std::string raw;
        raw.reserve(static_cast<std::size_t>(e.compressedSize));
        auto read = pkg.copyStored(i, [&](std::string_view chunk) -> Result<void> {
          raw.append(chunk);
          return {};
        });
        if (read) patched = zipfile::patchDeflate(raw, part.before, after, part.begin, part.beforeEnd, kDeflateLevel);
      }
      auto ok = patched ? zip.addDeflated(e.name, after, *patched, &e) : zip.addData(e.name, after, kDeflateLevel, &e);
      if (!ok) return ok;
      part = NewPart();
      continue;
    }
    if (auto ok = zip.addStored(e, [&](const zipfile::ChunkSink& sink) { return pkg.copyStored(i, sink); }); !ok)
      return ok;
  }
  for (const auto& [name, bytes] : changes.added)
    if (auto ok = zip.addData(std::string_view(name).substr(1), bytes, kDeflateLevel); !ok) return ok;
  return zip.finish();
}

}  // namespace edit
