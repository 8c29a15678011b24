#pragma once
// Reading a workbook package: its sheets, their cells, formulas and hyperlinks.
//
// A Workbook keeps the package's parts as they were read, so that a later
// writer can change one part and save the rest byte for byte.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "xlsx/grid.h"
#include "xlsx/package.h"

namespace xlsx {

using celdo::Error;
using celdo::Result;

// What kind of sheet a workbook entry is.
enum class SheetKind { Worksheet, Chartsheet, Dialogsheet, Macrosheet };
// Whether a sheet is shown in the application's tab bar.
enum class SheetState { Visible, Hidden, VeryHidden };

// One entry of the workbook's sheet list.
struct SheetInfo {
  std::string name;
  SheetKind kind = SheetKind::Worksheet;
  SheetState state = SheetState::Visible;
  std::string partName;  // e.g. "/xl/worksheets/sheet1.xml"; empty when the relationship is missing
  std::string sheetId;   // the sheetId attribute as stored; the calculation chain names sheets by it
};

// The two kinds of hyperlink a sheet's list holds.
enum class HyperlinkKind { External, Location };

// One entry of a worksheet's <hyperlinks> list.
struct Hyperlink {
  std::string ref;       // a cell ("B2") or a range ("A1:B2"), as stored
  std::string relId;     // relationship id; empty when none
  std::string location;  // place inside a workbook; empty when none
  std::string target;    // relId's target in the sheet's relationships; empty when unresolved
};

// The workbook's calculation properties (<calcPr>).
struct CalcProperties {
  bool present = false;         // the workbook has a <calcPr> element
  bool fullCalcOnLoad = false;  // the application recalculates everything on open
  std::string calcId;           // as stored; empty when absent
};

// What to read from a sheet besides the display texts.
struct ReadOptions {
  bool formulas = false;      // keep each cell's formula text
  bool formulaCells = false;  // note only which cells hold a formula (cheaper than their texts)
  bool hyperlinks = false;    // keep the hyperlink list
};

// One worksheet as read: display texts, and optionally formulas and hyperlinks.
class SharedStrings;

class Sheet {
 public:
  // The display texts, by the sheet-grid rules.
  [[nodiscard]] const Grid& grid() const { return grid_; }
  // The formula text (no leading "=") at 0-based row, column; "" when none.
  [[nodiscard]] std::string_view formula(std::size_t row, std::size_t col) const;
  // True when the cell holds a formula (read with formulas or formulaCells).
  [[nodiscard]] bool hasFormula(std::size_t row, std::size_t col) const;
  // hasFormula for a caller that visits cells in row-major order, in constant
  // time a cell instead of a search.
  class FormulaWalk {
   public:
    explicit FormulaWalk(const Sheet& sheet) : sheet_(sheet) {}
    // True when the cell holds a formula; each cell asked comes after the last.
    [[nodiscard]] bool has(std::size_t row, std::size_t col);

   private:
    const Sheet& sheet_;
    std::size_t next_ = 0;
  };
  // True when the cell lies in the range of an array or data-table formula,
  // whose value that formula computes (read with formulas or formulaCells).
  [[nodiscard]] bool inComputedRange(std::size_t row, std::size_t col) const;
  // The sheet's hyperlink list in stored order (read with ReadOptions::hyperlinks).
  [[nodiscard]] const std::vector<Hyperlink>& hyperlinks() const { return hyperlinks_; }
  // The cell references of the hyperlinks of one kind, in list order.
  [[nodiscard]] std::vector<std::string> hyperlinkCells(HyperlinkKind kind) const;
  // The target of the first hyperlink covering the cell: nullopt when none
  // covers it; an error when the matching entry is itself a range.
  [[nodiscard]] Result<std::optional<std::string>> hyperlinkTarget(std::string_view cellName) const;

  // Builders used by the reader.
  Grid& mutableGrid() { return grid_; }
  // Drops the cells and formulas, keeping the memory (a streamed sheet reuses one Sheet per piece).
  void clearCells() {
    grid_.clear();
    formulas_.clear();
    formulasSorted_ = true;
  }
  void setFormula(std::size_t row, std::size_t col, std::string text);
  void addHyperlink(Hyperlink link);
  void addComputedRange(std::size_t row1, std::size_t col1, std::size_t row2, std::size_t col2) {
    computedRanges_.push_back({row1, col1, row2, col2});
  }
  // How many ranges array and data-table formulas fill; a streamed piece has
  // those the scan has met so far, in the sheet's own rows.
  [[nodiscard]] std::size_t computedRangeCount() const { return computedRanges_.size(); }
  // The first row (0-based) of computed range i.
  [[nodiscard]] std::size_t computedRangeTop(std::size_t i) const { return computedRanges_[i].row1; }
  // Takes the computed ranges of `from` that this one lacks.
  void catchUpComputedRanges(const Sheet& from) {
    computedRanges_.insert(computedRanges_.end(),
                           from.computedRanges_.begin() + static_cast<std::ptrdiff_t>(computedRanges_.size()),
                           from.computedRanges_.end());
  }

 private:
  Grid grid_;
  // Formulas sorted by (row, col); looked up by binary search.
  struct FormulaEntry {
    std::size_t row, col;
    std::string text;
  };
  std::vector<FormulaEntry> formulas_;
  [[nodiscard]] const FormulaEntry* formulaEntry(std::size_t row, std::size_t col) const;
  std::vector<Hyperlink> hyperlinks_;
  // Where to look a cell's hyperlink up: the first entry of each single
  // cell, by cell key, and the entries over ranges (1-based, inclusive), in
  // list order. A sheet may hold tens of thousands of links, each looked up in turn.
  std::unordered_map<std::uint64_t, std::size_t> firstLinkAt_;
  struct RangeLink {
    std::size_t index;
    std::uint32_t col1, col2, row1, row2;
  };
  std::vector<RangeLink> rangeLinks_;
  struct Range {
    std::size_t row1, col1, row2, col2;  // 0-based, inclusive
  };
  std::vector<Range> computedRanges_;
  bool formulasSorted_ = true;
  friend class Workbook;
};

// Receives a streamed sheet's rows a piece at a time: `piece` holds the
// sheet's rows firstRow, firstRow+1, ... (0-based) as its own rows 0, 1, ...,
// with formulas as the read options ask. False stops the reading.
using RowSink = std::function<bool(const Sheet& piece, std::size_t firstRow)>;

// How a sheet is streamed.
struct StreamSettings {
  std::size_t pieceBytes = std::size_t{64} << 10;  // cell text a piece collects before it is handed on
  bool readAhead = false;                          // inflate on a second thread while this one scans
  // Sees every byte of the part's text, in order, before the scan reads it:
  // a writer that edits the sheet as it streams past keeps what it needs.
  // False ends the reading with an error.
  std::function<bool(std::string_view)> tap = nullptr;
  // Told the number of each row element and where its start tag begins in the part's text.
  std::function<void(std::uint32_t row, std::uint64_t at)> rowStart = nullptr;
};

// How a streamed read ended.
struct StreamEnd {
  Sheet rest;               // the hyperlink list (with ReadOptions::hyperlinks); no cells
  bool outOfOrder = false;  // a cell came before one already handed on: read the sheet whole instead
  bool stopped = false;     // the sink asked to stop
};

// A sheet's shape, read without keeping any cell.
struct SheetShape {
  std::size_t width = 0;  // the grid's width: the longest row
  bool inOrder = true;    // every cell, present or not, comes after the one before
};

// An open workbook package.
class Workbook {
 public:
  // Opens and reads the package's structure (not the sheet data).
  static Result<Workbook> open(const std::filesystem::path& path);

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // Every sheet in workbook order, hidden and chart sheets included.
  [[nodiscard]] const std::vector<SheetInfo>& sheets() const;
  // The sheet names in workbook order.
  [[nodiscard]] std::vector<std::string> sheetNames() const;
  // True when dates count from 1904.
  [[nodiscard]] bool date1904() const;
  // The index of the sheet whose name equals `name` ignoring letter case;
  // an error for an invalid name or when there is no such sheet.
  [[nodiscard]] Result<std::size_t> findSheet(std::string_view name) const;
  // Reads a worksheet; an error for chart sheets and unreadable sheet data.
  [[nodiscard]] Result<Sheet> readSheet(std::string_view name, ReadOptions options = {}) const;
  // Reads a worksheet from its part's bytes, which the caller already holds.
  [[nodiscard]] Result<Sheet> readSheet(std::string_view name, ReadOptions options, std::string_view partXml) const;
  // Reads a worksheet row by row, handing the rows on in pieces, so memory
  // stays bounded whatever the sheet's size. Same errors as readSheet.
  [[nodiscard]] Result<StreamEnd> streamSheet(std::string_view name, ReadOptions options, const RowSink& sink,
                                              const StreamSettings& settings = {}) const;
  // streamSheet over the part's bytes, which the caller already holds.
  [[nodiscard]] Result<StreamEnd> streamSheet(std::string_view name, ReadOptions options, const RowSink& sink,
                                              std::string_view partXml) const;
  // The shape of a worksheet's grid: one quick pass that renders only cells
  // that widen it. Same errors as readSheet.
  [[nodiscard]] Result<SheetShape> sheetShape(std::string_view name, ReadOptions options = {}) const;
  // sheetShape made ready to run on another thread while this workbook goes
  // on reading: it opens the file again (an error if it is no longer the file
  // read) and loads what it shares with this workbook now.
  // A stop request ends it early with an error.
  // With readAhead it inflates on a thread of its own while it scans.
  [[nodiscard]] Result<std::move_only_function<Result<SheetShape>(std::stop_token)>> sheetShapeTask(
      std::string_view name, ReadOptions options = {}, bool readAhead = false) const;
  // The calculation properties.
  [[nodiscard]] const CalcProperties& calcProperties() const;
  // The name of the workbook part ("/xl/workbook.xml").
  [[nodiscard]] const std::string& workbookPart() const;
  // The package, for writers that copy unchanged parts.
  [[nodiscard]] const Package& package() const;
  // The shared-string part's name; empty when the workbook has none.
  [[nodiscard]] const std::string& sharedStringsPart() const;
  // The shared-string table, loaded on first use and kept.
  [[nodiscard]] Result<const SharedStrings*> sharedStrings() const;

  struct Impl;

 private:
  explicit Workbook(std::unique_ptr<Impl> impl);
  [[nodiscard]] Result<Sheet> readSheetFrom(std::string_view name, ReadOptions options,
                                            std::optional<std::string_view> partXml) const;
  [[nodiscard]] Result<StreamEnd> streamSheetFrom(std::string_view name, ReadOptions options, const RowSink& sink,
                                                  const StreamSettings& settings,
                                                  std::optional<std::string_view> partXml) const;
  struct SheetSource;
  [[nodiscard]] Result<SheetSource> sheetSource(std::string_view name) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xlsx
