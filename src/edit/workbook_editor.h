#pragma once
// Changing cells of an open workbook and saving it without losing anything.
//
// Edits are held in memory until save(). The saved package copies every part
// no edit touched in its stored (compressed) form, byte for byte and in the
// same order; inside a part that does change, only the edited elements are
// rewritten and everything else keeps its exact bytes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "xlsx/workbook.h"

namespace edit {

using celdo::Result;

// Longest text a cell holds, in UTF-16 code units.
inline constexpr std::size_t kMaxCellText = 32767;
// Most hyperlinks a sheet may hold for a hyperlink to be written.
inline constexpr std::size_t kMaxHyperlinks = 65529;
// Longest path a workbook is saved under, in UTF-16 code units.
inline constexpr std::size_t kMaxSavePath = 207;

// Sheets whose part declares at least this much text are edited as they
// stream past (editSheet); smaller ones are held whole.
inline constexpr std::size_t kStreamEditsFrom = std::size_t{16} << 20;

struct EditorSettings {
  std::size_t streamEditsFrom = kStreamEditsFrom;
};

class WorkbookEditor {
 public:
  // Edits `book`, which must stay open while the editor lives.
  explicit WorkbookEditor(const xlsx::Workbook& book, EditorSettings settings = {});
  ~WorkbookEditor();
  WorkbookEditor(const WorkbookEditor&) = delete;
  WorkbookEditor& operator=(const WorkbookEditor&) = delete;

  // Reads a worksheet (named exactly) the way Workbook::readSheet does, from
  // the bytes the editor keeps for writing it, so the part is inflated once.
  Result<xlsx::Sheet> readSheet(std::string_view sheet, xlsx::ReadOptions options);
  // Streams a worksheet the way Workbook::streamSheet does, in pieces of
  // rows, from those same bytes: the whole grid is never held.
  Result<xlsx::StreamEnd> streamSheet(std::string_view sheet, xlsx::ReadOptions options, const xlsx::RowSink& sink);

  // Streams a worksheet the way streamSheet does for a caller that writes
  // cells as they pass: while `sink` has a piece, the cells of its rows may be
  // written (setCellValue, setCellFormula), and a big sheet's edited text is
  // passed on as it goes, never held whole. Call it once a sheet. Unless the
  // stream ends in order and whole, the sheet is left as it was: on
  // outOfOrder (cells out of order, or edits that need the sheet whole) the
  // caller reads it with readSheet and writes after.
  // `atEnd`, when given, is called once the sheet has passed in order and
  // whole, before its end is passed on: hyperlinks may be written then.
  Result<xlsx::StreamEnd> editSheet(std::string_view sheet, xlsx::ReadOptions options, const xlsx::RowSink& sink,
                                    const std::function<void(const xlsx::StreamEnd&)>& atEnd = nullptr);

  // Makes the cell (1-based column and row) of the worksheet named exactly
  // `sheet` a text cell holding `text` through the shared-string table; it
  // keeps its style (or takes its row's, else its column's) and loses any
  // formula. A cell inside an array formula's range is refused.
  Result<void> setCellValue(std::string_view sheet, std::uint32_t col, std::uint32_t row, std::string_view text);
  // Replaces the cell's formula text (no leading "="), keeping its kind,
  // range and cached value; an empty text removes the formula.
  Result<void> setCellFormula(std::string_view sheet, std::uint32_t col, std::uint32_t row, std::string_view text);
  // Points the hyperlink listed under `ref` at `target`, as an external
  // address or a place in the workbook; display text and tooltip are dropped.
  Result<void> setCellHyperlink(std::string_view sheet, std::string_view ref, std::string_view target,
                                xlsx::HyperlinkKind kind);
  // Asks the application to recalculate everything on open, where the
  // workbook has calculation properties (none are added).
  void setFullCalcOnLoad();
  // True once any write succeeded.
  [[nodiscard]] bool changed() const;

  // Replaces the workbook's file at `path` with the edited package; on any
  // failure the file stays as it was. Saving (or writeTo) ends the editing:
  // the editor lets go of what it needed to find cells.
  Result<void> save(const std::filesystem::path& path);
  // Writes the edited package into `fd`.
  Result<void> writeTo(int fd);
  // For tests of the check every save makes: the zip entry `name` is written with one byte wrong.
  void damageForTest(std::string name);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Checks that a workbook may be saved under `path`: at most 207 UTF-16 units
// and one of the five workbook extensions.
Result<void> checkSavePath(const std::filesystem::path& path);

}  // namespace edit
