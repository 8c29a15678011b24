/*
 * Opens a spreadsheet package, lists its sheets, and reads, streams or measures single worksheets
 * on request. Opening follows the package relationships to the workbook part and records where the
 * sheets, shared strings and styles lie, but loads no cells. A later read folds the asked name to
 * find the sheet, loads the shared strings and styles if they are not yet kept, and hands both
 * tables to the worksheet reader in a context. The second half serves the sheet so read: formulas
 * are found by binary search in a sorted list, and hyperlinks through a per-cell index beside a
 * list of ranges.
 */
#include "xlsx/workbook.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <pugixml.hpp>
#include <unordered_map>

#include "platform/entry_status.h"
#include "platform/file_io.h"
#include "platform/utf8_path.h"
#include "xlsx/cell_ref.h"
#include "xlsx/cell_styles_internal.h"
#include "xlsx/shared_strings.h"
#include "xlsx/sheet_sinks_internal.h"
#include "xlsx/unicode_case.h"
#include "xml/scanner.h"

namespace xlsx {

using celdo::fail;

namespace {

// Compound-file containers: encrypted workbooks and the old binary format.
bool isCompoundFile(const std::filesystem::path& path) {
  const auto in = celdo::openForReading(path);
  if (!in) return false;
  char sig[8] = {};
  std::size_t got = 0;
  // One read may return fewer bytes than asked, so reading goes on until the signature is full. A
  // file shorter than 8 bytes leaves `got` below 8 and counts as no match.
  while (got < sizeof sig) {
    const auto n = celdo::readSome(in->get(), sig + got, sizeof sig - got);
    if (!n || *n == 0) break;
    got += *n;
  }
  return got == sizeof sig && std::memcmp(sig, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0;
}

// Takes exactly "1" and "true". pugixml gives "" for an absent attribute, so a missing flag reads
// as false.
bool truthy(const char* v) { return std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0; }

// First attribute with the given local name and a namespace prefix ("r:id").
pugi::xml_attribute prefixedAttribute(const pugi::xml_node& node, std::string_view local) {
  for (const auto& a : node.attributes()) {
    // A plain "id" is passed over because it has no colon. The prefix itself is not compared, so
    // "r:id" and "x:id" both match.
    const std::string_view q = a.name();
    if (q.find(':') != std::string_view::npos && xml::localName(q) == local) return a;
  }
  return {};
}

// Matches by local name, so a prefixed element is found too. When there is none the result is a
// null node, which pugixml lets callers query and iterate as if empty; `open` relies on that for a
// missing <sheets>.
pugi::xml_node child(const pugi::xml_node& node, std::string_view local) {
  for (const auto& c : node.children())
    if (xml::localName(c.name()) == local) return c;
  return {};
}

Result<void> checkSheetName(std::string_view name) {
  if (name.empty()) return fail("the sheet name is empty");
  // The limit counts UTF-16 units, not bytes or code points: 16 emoji of two units each make 32
  // and are refused, while 31 accented letters of one unit each pass.
  if (utf16Length(name) > 31) return fail("the sheet name is longer than 31 characters");
  if (name.front() == '\'' || name.back() == '\'') return fail("the sheet name begins or ends with an apostrophe");
  if (name.find_first_of(":\\/?*[]") != std::string_view::npos)
    return fail("the sheet name contains one of : \\ / ? * [ ]");
  return {};
}

}  // namespace

// Lives on the heap behind `impl_`, so moving a Workbook leaves the addresses of its sheets and
// tables unchanged.
struct Workbook::Impl {
  explicit Impl(Package p) : pkg(std::move(p)) {}
  Package pkg;
  std::string workbookPart;
  std::vector<SheetInfo> sheets;
  bool date1904 = false;
  CalcProperties calc;
  std::string sharedStringsPart;
  std::string stylesPart;
  // Loaded on the first sheet read and kept for the next ones.
  mutable std::optional<SharedStrings> sst;
  // Const methods fill these caches without a lock, so two threads must not both make the first
  // call. Once set, a table is not replaced, which keeps the pointers handed out valid.
  mutable std::optional<CellStyles> styles;
  // Folded sheet name -> index of the first sheet with it; made on the first
  // lookup, so that reading every sheet of a big workbook folds each name once.
  mutable std::unordered_map<std::string, std::size_t> byFoldedName;
};

// The special members are defined here because destroying a unique_ptr needs the complete Impl,
// which the header only declares.
Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Result<Workbook> Workbook::open(const std::filesystem::path& path) {
  auto pkg = Package::open(path);
  if (!pkg) {
    // Only a file that is not a zip archive needs a closer look.
    std::error_code ec;
    if (std::filesystem::is_regular_file(celdo::fileStatus(path, ec)) && isCompoundFile(path))
      return fail(celdo::pathToUtf8(path) + " is encrypted or not an Office Open XML workbook");
    return std::unexpected(pkg.error());
  }
  auto impl = std::make_unique<Impl>(std::move(*pkg));

  auto rootRels = impl->pkg.relationships("/");
  if (!rootRels) return std::unexpected(rootRels.error());
  // The first internal relationship of the right type whose part really exists wins; one that
  // points at an absent part is passed over instead of ending the search.
  for (const auto& rel : *rootRels)
    if (!rel.external && relTypeIs(rel.type, "officeDocument") && impl->pkg.hasPart(rel.targetPart)) {
      impl->workbookPart = rel.targetPart;
      break;
    }
  if (impl->workbookPart.empty()) return fail("the package holds no workbook part");

  auto bytes = impl->pkg.readPart(impl->workbookPart);
  if (!bytes) return std::unexpected(bytes.error());
  pugi::xml_document doc;
  if (auto parsed = parseXmlPart(doc, *bytes); !parsed)
    return fail("ill-formed workbook part: " + parsed.error().message);
  const pugi::xml_node root = doc.document_element();
  if (xml::localName(root.name()) != "workbook") return fail("the workbook part has no <workbook> element");

  auto rels = impl->pkg.relationships(impl->workbookPart);
  if (!rels) return std::unexpected(rels.error());
  // The map points into `rels`, so `rels` must stay alive and unchanged until the sheet loop is
  // done. With a repeated id, emplace keeps the first relationship.
  std::unordered_map<std::string, const Relationship*> byId;
  for (const auto& rel : *rels) {
    byId.emplace(rel.id, &rel);
    // External relationships enter the map before this test, so the sheet loop has to check
    // `external` again before it uses a target.
    if (rel.external) continue;
    if (relTypeIs(rel.type, "sharedStrings") && impl->sharedStringsPart.empty())
      impl->sharedStringsPart = rel.targetPart;
    else if (relTypeIs(rel.type, "styles") && impl->stylesPart.empty())
      impl->stylesPart = rel.targetPart;
  }

  if (const auto pr = child(root, "workbookPr")) impl->date1904 = truthy(pr.attribute("date1904").value());
  if (const auto calc = child(root, "calcPr")) {
    // Set as soon as the element exists, even with no attributes, so callers can tell an empty
    // <calcPr> from none.
    impl->calc.present = true;
    impl->calc.fullCalcOnLoad = truthy(calc.attribute("fullCalcOnLoad").value());
    impl->calc.calcId = calc.attribute("calcId").value();
  }
  for (const auto& node : child(root, "sheets").children()) {
    if (xml::localName(node.name()) != "sheet") continue;
    SheetInfo info;
    info.name = node.attribute("name").value();
    info.sheetId = node.attribute("sheetId").value();
    const std::string_view state = node.attribute("state").value();
    // A missing or unknown state counts as visible.
    info.state = state == "hidden"       ? SheetState::Hidden
                 : state == "veryHidden" ? SheetState::VeryHidden
                                         : SheetState::Visible;
    if (const auto id = prefixedAttribute(node, "id")) {
      // A sheet with an unknown id or an external target is still listed, with an empty part name.
      // Opening therefore succeeds, and only reading that sheet fails, in `sheetSource`.
      if (auto it = byId.find(id.value()); it != byId.end() && !it->second->external) {
        const std::string& type = it->second->type;
        if (relTypeIs(type, "chartsheet"))
          info.kind = SheetKind::Chartsheet;
        else if (relTypeIs(type, "dialogsheet"))
          info.kind = SheetKind::Dialogsheet;
        else if (relTypeIs(type, "xlMacrosheet") || relTypeIs(type, "xlIntlMacrosheet"))
          info.kind = SheetKind::Macrosheet;
        info.partName = it->second->targetPart;
      }
    }
    // Kept in stored order, since the position in this vector is the index that `findSheet`
    // returns.
    impl->sheets.push_back(std::move(info));
  }
  return Workbook(std::move(impl));
}

const std::vector<SheetInfo>& Workbook::sheets() const { return impl_->sheets; }

std::vector<std::string> Workbook::sheetNames() const {
  std::vector<std::string> names;
  names.reserve(impl_->sheets.size());
  for (const auto& s : impl_->sheets) names.push_back(s.name);
  return names;
}

bool Workbook::date1904() const { return impl_->date1904; }
const CalcProperties& Workbook::calcProperties() const { return impl_->calc; }
const std::string& Workbook::workbookPart() const { return impl_->workbookPart; }
const Package& Workbook::package() const { return impl_->pkg; }
const std::string& Workbook::sharedStringsPart() const { return impl_->sharedStringsPart; }

Result<const SharedStrings*> Workbook::sharedStrings() const {
  // Only a successful load is kept; after an error the next call tries again.
  if (!impl_->sst) {
    auto sst = loadSharedStrings(impl_->pkg, impl_->sharedStringsPart);
    if (!sst) return std::unexpected(sst.error());
    impl_->sst = std::move(*sst);
  }
  return &*impl_->sst;
}

Result<std::size_t> Workbook::findSheet(std::string_view name) const {
  // Only the asked name is checked; stored names enter the index as they are.
  if (auto ok = checkSheetName(name); !ok) return std::unexpected(ok.error());
  auto& index = impl_->byFoldedName;
  // emplace keeps the first index for a folded name: with "Data" at 0 and "DATA" at 1, both fold
  // to "data" and a lookup gives 0.
  if (index.empty())
    for (std::size_t i = 0; i < impl_->sheets.size(); ++i) index.emplace(foldCase(impl_->sheets[i].name), i);
  if (const auto it = index.find(foldCase(name)); it != index.end()) return it->second;
  return fail("sheet " + std::string(name) + " does not exist");
}

Result<Sheet> Workbook::readSheet(std::string_view name, ReadOptions options) const {
  return readSheetFrom(name, options, std::nullopt);
}

Result<Sheet> Workbook::readSheet(std::string_view name, ReadOptions options, std::string_view partXml) const {
  return readSheetFrom(name, options, partXml);
}

// What reading one worksheet needs, found and loaded.
struct Workbook::SheetSource {
  // Borrowed pointers into the workbook's Impl, valid only while that Impl lives.
  const SheetInfo* info;
  const SharedStrings* sst;
  const CellStyles* styles;
};

Result<Workbook::SheetSource> Workbook::sheetSource(std::string_view name) const {
  auto index = findSheet(name);
  if (!index) return std::unexpected(index.error());
  const SheetInfo& info = impl_->sheets[*index];
  // The cheap refusals come before the tables are loaded, so a chart sheet or a missing part costs
  // no parsing. Dialog and macro sheets are let through.
  if (info.kind == SheetKind::Chartsheet) return fail("sheet " + info.name + " is a chart sheet");
  if (info.partName.empty() || !impl_->pkg.hasPart(info.partName))
    return fail("the data of sheet " + info.name + " is missing");
  const auto sst = sharedStrings();
  if (!sst) return std::unexpected(sst.error());
  if (!impl_->styles) {
    auto styles = loadCellStyles(impl_->pkg, impl_->stylesPart);
    if (!styles) return std::unexpected(styles.error());
    impl_->styles = std::move(*styles);
  }
  return SheetSource{&info, *sst, &*impl_->styles};
}

Result<StreamEnd> Workbook::streamSheet(std::string_view name, ReadOptions options, const RowSink& sink,
                                        const StreamSettings& settings) const {
  return streamSheetFrom(name, options, sink, settings, std::nullopt);
}

Result<StreamEnd> Workbook::streamSheet(std::string_view name, ReadOptions options, const RowSink& sink,
                                        std::string_view partXml) const {
  return streamSheetFrom(name, options, sink, {}, partXml);
}

Result<StreamEnd> Workbook::streamSheetFrom(std::string_view name, ReadOptions options, const RowSink& sink,
                                            const StreamSettings& settings,
                                            std::optional<std::string_view> partXml) const {
  const auto src = sheetSource(name);
  if (!src) return std::unexpected(src.error());
  const SheetContext ctx{impl_->pkg, src->info->partName, *src->sst, *src->styles, impl_->date1904, options, partXml};
  auto end = streamWorksheet(ctx, sink, settings);
  // The message uses the name as stored, which may differ in letter case from the one asked for.
  if (!end) return fail("sheet " + src->info->name + ": " + end.error().message);
  return end;
}

namespace {

Result<SheetShape> shapeOf(const SheetContext& ctx, const std::string& sheetName, bool readAhead = false) {
  auto shape = worksheetShape(ctx, readAhead);
  if (!shape) return fail("sheet " + sheetName + ": " + shape.error().message);
  return shape;
}

}  // namespace

Result<SheetShape> Workbook::sheetShape(std::string_view name, ReadOptions options) const {
  const auto src = sheetSource(name);
  if (!src) return std::unexpected(src.error());
  return shapeOf({impl_->pkg, src->info->partName, *src->sst, *src->styles, impl_->date1904, options}, src->info->name);
}

Result<std::move_only_function<Result<SheetShape>(std::stop_token)>> Workbook::sheetShapeTask(std::string_view name,
                                                                                              ReadOptions options,
                                                                                              bool readAhead) const {
  // Runs on the calling thread, so both tables are in place before the task exists and the task
  // never has to fill a cache.
  const auto src = sheetSource(name);
  if (!src) return std::unexpected(src.error());
  // A handle of its own: one libzip archive must not be read from two threads.
  auto pkg = Package::open(impl_->pkg.path());
  if (!pkg) return std::unexpected(pkg.error());
  // The tables come from the first handle and the sheet data from the second, so both handles must
  // see the same file; otherwise string and style indexes could point at the wrong entries.
  if (!(pkg->stamp() == impl_->pkg.stamp())) return fail("the file changed while it was read");
  // The tables are loaded and no longer change, so both threads may read them.
  return [pkg = std::move(*pkg), src = *src, date1904 = impl_->date1904, options, readAhead](std::stop_token stop) {
    // The closure owns its package handle but only borrows the sheet info and tables, so the
    // workbook's Impl must outlive the task.
    return shapeOf({pkg, src.info->partName, *src.sst, *src.styles, date1904, options, std::nullopt, std::move(stop)},
                   src.info->name, readAhead);
  };
}

Result<Sheet> Workbook::readSheetFrom(std::string_view name, ReadOptions options,
                                      std::optional<std::string_view> partXml) const {
  const auto src = sheetSource(name);
  if (!src) return std::unexpected(src.error());
  const SheetInfo& info = *src->info;
  SheetContext ctx{impl_->pkg, info.partName, *src->sst, *src->styles, impl_->date1904, options, partXml};
  auto sheet = readWorksheet(ctx);
  if (!sheet) return fail("sheet " + info.name + ": " + sheet.error().message);
  // `formulaEntry` searches by bisection, so the list must be sorted by row and column before the
  // sheet is handed out. A list already in order skips the work.
  if (!sheet->formulasSorted_) {
    std::stable_sort(sheet->formulas_.begin(), sheet->formulas_.end(),
                     [](const auto& a, const auto& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    // A cell written twice keeps its last formula.
    auto last = std::unique(sheet->formulas_.rbegin(), sheet->formulas_.rend(),
                            [](const auto& a, const auto& b) { return a.row == b.row && a.col == b.col; });
    // Worked case: B2 "X", A1 "Y", B2 "Z" sorts stably to A1 Y, B2 X, B2 Z. Going backwards,
    // unique keeps Z, drops X and keeps Y, packing the survivors at the end of the vector.
    // `last.base()` is then index 1, and erasing what lies before it leaves A1 Y, B2 Z.
    sheet->formulas_.erase(sheet->formulas_.begin(), last.base());
    sheet->formulasSorted_ = true;
  }
  return sheet;
}

// ---- Sheet

void Sheet::setFormula(std::size_t row, std::size_t col, std::string text) {
  if (!formulas_.empty()) {
    const auto& b = formulas_.back();
    // Comparing with the last entry alone is enough to notice any break in order. An equal
    // position clears the flag too, because duplicates are removed only in the pass that sorts.
    if (b.row > row || (b.row == row && b.col >= col)) formulasSorted_ = false;
  }
  formulas_.push_back({row, col, std::move(text)});
}

const Sheet::FormulaEntry* Sheet::formulaEntry(std::size_t row, std::size_t col) const {
  const auto it = std::lower_bound(formulas_.begin(), formulas_.end(), std::pair{row, col},
                                   [](const FormulaEntry& e, const std::pair<std::size_t, std::size_t>& k) {
                                     return e.row != k.first ? e.row < k.first : e.col < k.second;
                                   });
  // lower_bound gives the first entry at or after the cell, which may belong to a later cell, so
  // both coordinates are checked. The pointer holds until the formula list changes.
  if (it == formulas_.end() || it->row != row || it->col != col) return nullptr;
  return &*it;
}

std::string_view Sheet::formula(std::size_t row, std::size_t col) const {
  const FormulaEntry* e = formulaEntry(row, col);
  // A formula stored with empty text looks the same here as none; `hasFormula` tells them apart.
  // The view points into the sheet's own string.
  return e == nullptr ? std::string_view{} : std::string_view(e->text);
}

bool Sheet::hasFormula(std::size_t row, std::size_t col) const { return formulaEntry(row, col) != nullptr; }

bool Sheet::FormulaWalk::has(std::size_t row, std::size_t col) {
  const auto& f = sheet_.formulas_;
  while (next_ < f.size() && (f[next_].row < row || (f[next_].row == row && f[next_].col < col))) ++next_;
  // The position only moves forward and stays on a match. With formulas at (0,1) and (2,0), asking
  // (0,1) matches entry 0, (1,0) steps to entry 1 and gives false, and (2,0) matches. Asking (0,1)
  // again would then give false, hence the row-major rule.
  return next_ < f.size() && f[next_].row == row && f[next_].col == col;
}

bool Sheet::inComputedRange(std::size_t row, std::size_t col) const {
  // Both ends are inclusive, so the corner cells count as inside.
  return std::any_of(computedRanges_.begin(), computedRanges_.end(),
                     [&](const Range& r) { return row >= r.row1 && row <= r.row2 && col >= r.col1 && col <= r.col2; });
}

std::vector<std::string> Sheet::hyperlinkCells(HyperlinkKind kind) const {
  std::vector<std::string> out;
  // An entry with both a relationship id and a location is listed under either kind. The id
  // decides, not the target, so an unresolved link still counts as external.
  for (const auto& h : hyperlinks_)
    if (kind == HyperlinkKind::External ? !h.relId.empty() : !h.location.empty()) out.push_back(h.ref);
  return out;
}

namespace {

// Row in the high 32 bits, column in the low: row 2, column 3 gives 8589934595. The row is widened
// first because shifting a 32-bit value by 32 is undefined.
std::uint64_t cellKey(const CellPos& p) { return std::uint64_t{p.row} << 32 | p.col; }

}  // namespace

void Sheet::addHyperlink(Hyperlink link) {
  const std::size_t index = hyperlinks_.size();
  const std::string_view ref = link.ref;
  if (const auto colon = ref.find(':'); colon != std::string_view::npos) {
    // A range whose ends are no cells covers none.
    auto a = parseCellName(ref.substr(0, colon));
    auto b = parseCellName(ref.substr(colon + 1));
    if (a && b) {
      // The corners may be stored in any order: "B5:A2" becomes columns 1 to 2 and rows 2 to 5.
      const auto [c1, c2] = std::minmax(a->col, b->col);
      const auto [r1, r2] = std::minmax(a->row, b->row);
      rangeLinks_.push_back({index, c1, c2, r1, r2});
    }
  } else if (auto at = parseCellName(ref)) {
    // try_emplace leaves an earlier link on the same cell in place, as the first in the list
    // decides.
    firstLinkAt_.try_emplace(cellKey(*at), index);
  }
  // Must come last, since `ref` is a view into `link`. A reference that does not parse is still
  // listed here, though no lookup by cell will reach it.
  hyperlinks_.push_back(std::move(link));
}

Result<std::optional<std::string>> Sheet::hyperlinkTarget(std::string_view cellName) const {
  auto pos = parseCellName(cellName);
  if (!pos) return std::unexpected(pos.error());
  // The first entry in list order decides: the cell's own, unless a range before it covers the cell.
  const auto own = firstLinkAt_.find(cellKey(*pos));
  // The list size stands for "no link of its own"; it is above every range's index, so then all
  // ranges are tried.
  const std::size_t first = own == firstLinkAt_.end() ? hyperlinks_.size() : own->second;
  for (const RangeLink& r : rangeLinks_) {
    // Ranges are stored by rising index, so the rest come later too. With A1:B2 at 0 and A1 at 1,
    // asking for A1 fails on the range; with the two swapped, the loop breaks here and A1's own
    // link is used.
    if (r.index > first) break;
    if (pos->col < r.col1 || pos->col > r.col2 || pos->row < r.row1 || pos->row > r.row2) continue;
    return fail("the hyperlink of " + std::string(cellName) + " covers the range " + hyperlinks_[r.index].ref);
  }
  if (first == hyperlinks_.size()) return std::optional<std::string>();
  const Hyperlink& h = hyperlinks_[first];
  // A relationship id takes precedence over a location, even when its target is unresolved and the
  // answer is an empty string.
  if (!h.relId.empty()) return std::optional<std::string>(h.target);
  return std::optional<std::string>(h.location);
}

}  // namespace xlsx
