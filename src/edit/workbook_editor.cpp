#include "edit/workbook_editor.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "edit/cell_write_internal.h"
#include "edit/flavour_internal.h"
#include "edit/hyperlink_write_internal.h"
#include "edit/package_writer_internal.h"
#include "edit/shared_string_table_internal.h"
#include "edit/sheet_edit_internal.h"
#include "platform/file_replace.h"
#include "platform/threads.h"
#include "platform/utf8_path.h"
#include "xlsx/cell_ref.h"
#include "xlsx/unicode_case.h"

namespace edit {

using celdo::fail;
using xlsx::asciiLower;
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
  Result<void> writeCell(std::string_view sheet, std::uint32_t col, std::uint32_t row, bool formula,
                         std::string_view text);
  Result<void> setHyperlink(std::string_view sheet, std::string_view ref, std::string_view target, HyperlinkKind kind);
  Result<void> write(int fd);
  Result<xlsx::StreamEnd> editSheet(std::string_view name, ReadOptions options, const xlsx::RowSink& sink,
                                    const std::function<void(const xlsx::StreamEnd&)>& atEnd);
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
  const std::string& part = (*info)->partName;
  if (const auto it = sheets.find(part); it != sheets.end()) return &it->second;
  SheetEdits& s = sheets[part];
  s.info = *info;
  if (auto ok = book.package().readPartInto(part, s.bytes); !ok) {
    sheets.erase(part);
    return std::unexpected(ok.error());
  }
  s.index = SheetIndex::whole(s.bytes.view());
  const std::string_view xml = s.index.xml();
  // A save that changes a few cells of a big part reuses its stream around
  // them, for which it needs to know where the stream's blocks begin: a
  // third core finds that out while two read and index the part.
  if (xml.size() >= kPatchFrom && celdo::threadBudget() >= 3)
    s.walk = std::make_unique<BlockWalk>(book.package(), part);
  Result<void> indexed;
  if (alongside && xml.size() >= kIndexAlongside) {
    std::thread worker([&] { indexed = s.index.index(); });
    alongside(xml);
    worker.join();
  } else {
    indexed = s.index.index();
    if (alongside) alongside(xml);
  }
  if (!indexed) {
    sheets.erase(part);
    return std::unexpected(indexed.error());
  }
  return &s;
}

Result<void> WorkbookEditor::Impl::writeCell(std::string_view sheet, std::uint32_t col, std::uint32_t row, bool formula,
                                             std::string_view text) {
  if (col == 0 || col > kMaxColumns || row == 0 || row > kMaxRows) return fail("no such cell");
  auto edits = sheetEdits(sheet);
  if (!edits) return std::unexpected(edits.error());
  if (auto ok = edit::writeCell(**edits, book, strings, row, col, formula, text); !ok) return ok;
  changed = true;
  return {};
}

Result<void> WorkbookEditor::Impl::setHyperlink(std::string_view sheet, std::string_view ref, std::string_view target,
                                                HyperlinkKind kind) {
  auto edits = sheetEdits(sheet);
  if (!edits) return std::unexpected(edits.error());
  if (auto ok = writeHyperlink(**edits, book.package(), flavour, ref, target, kind); !ok) return ok;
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

Result<xlsx::StreamEnd> WorkbookEditor::Impl::editSheet(std::string_view name, ReadOptions options,
                                                        const xlsx::RowSink& sink,
                                                        const std::function<void(const xlsx::StreamEnd&)>& atEnd) {
  auto info = worksheet(name);
  if (!info) return std::unexpected(info.error());
  const std::string part = (*info)->partName;
  const bool changedBefore = changed;
  const bool hadStrings = strings.has_value();
  const SharedStringTable::Mark mark = hadStrings ? strings->mark() : SharedStringTable::Mark{};
  // Unless the sheet passed in order and whole, it is left as it was: what
  // was written goes with its texts.
  const auto whole = [](const Result<xlsx::StreamEnd>& end) { return end && !end->outOfOrder && !end->stopped; };
  const auto kept = [&](Result<xlsx::StreamEnd> end) -> Result<xlsx::StreamEnd> {
    if (whole(end)) return end;
    sheets.erase(part);
    changed = changedBefore;
    if (!hadStrings)
      strings.reset();
    else
      strings->rollback(mark);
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
    auto end = book.streamSheet(name, options, sink, (*edits)->index.xml());
    if (whole(end) && atEnd) atEnd(*end);
    return kept(std::move(end));
  }

  SheetEdits& s = sheets[part];
  s.info = *info;
  s.index = SheetIndex::windowed();
  s.streamed = std::make_unique<StreamedSheet>(pkg, part, declared);
  // A save that changes a few cells reuses the stream around them, for which
  // it needs to know where its blocks begin: a third core finds that out.
  if (celdo::threadBudget() >= 3) s.walk = std::make_unique<BlockWalk>(pkg, part);
  return kept(s.streamed->run(s, book, name, options, sink, atEnd));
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
  if (!result) result = read((*edits)->index.xml());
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
