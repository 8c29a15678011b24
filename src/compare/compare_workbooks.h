#pragma once
// Comparing two workbooks into marked-up viewer tabs.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "access/cell_table.h"
#include "access/sheet_table.h"
#include "base/error.h"
#include "base/line_source.h"
#include "base/results.h"
#include "xlsx/grid.h"
#include "xlsx/workbook.h"

namespace celdo {

// The diff command's options that the comparison reads.
struct CompareOptions {
  std::string name;      // compare only this sheet when not empty
  bool formula = false;  // compare formula texts instead of values
  // Told what is being done at each step ("Comparing sheet Data (2 of 5)"), for a progress report.
  std::function<void(std::string_view step)> progress = nullptr;
  // Threads the comparison may use: above 1, the two sides are read at the same time.
  unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  // Bytes of sheet data (declared for a pair of sheets, or held by a pair of
  // grids) below which a second thread is not used: handing it so little
  // work costs more than it saves, the more so on a busy machine.
  std::uint64_t parallelFrom = 16U << 20;
  // Bytes of a pair of sheets from which each side is read with helper
  // threads (inflating ahead, looking texts up); below, their buffers cost
  // more memory than they save time.
  std::uint64_t helpersFrom = 32U << 20;
  // Cells of a tab from which it is made line by line as it is shown, from
  // the tables; a smaller one is made whole at once and its tables let go,
  // as for the many small sheets of a folder they hold more than the text.
  std::size_t linesFrom = std::size_t{1} << 20;
};

// One sheet whose cells differ, with the changed cells' names in the order found.
struct modifiedSheet {
  std::string name;
  std::vector<std::string> cells;
};

// What the comparison reads from one open workbook.
class SheetSource {
 public:
  virtual ~SheetSource() = default;
  // The sheet names in workbook order.
  [[nodiscard]] virtual std::vector<std::string> sheetNames() const = 0;
  // The sheet as a grid; with `formula`, formula cells hold their formula text.
  [[nodiscard]] virtual Result<xlsx::Grid> grid(const std::string& name, bool formula) const = 0;
  // The sheet as a table of text ids, the same cells as grid(), read as `how`
  // says (by default through grid(), taking only its texts from it).
  [[nodiscard]] virtual Result<CellTable> cells(const std::string& name, bool formula, const TableReading& how) const;
  // The bytes of the sheet's data as its package declares them uncompressed; 0 when unknown.
  [[nodiscard]] virtual std::uint64_t sheetBytes(const std::string& /*name*/) const { return 0; }
};

// One sheet present on both sides, aligned: its tab text and changed cells.
struct SheetDiff {
  std::shared_ptr<const LineSource> lines;  // one line per row pair, made as shown
  std::vector<std::string> cells;           // changed cells' names in the order found
  bool changed = false;
};

// Aligns rows and columns of the old and new grid and marks every differing
// cell; with `threads` above 1 the columns are aligned on a second thread.
SheetDiff compareGrids(const xlsx::Grid& oldGrid, const xlsx::Grid& newGrid, unsigned threads = 1);
// compareGrids for two tables that share their texts (shareTexts); the tab's
// lines keep the tables.
SheetDiff compareTables(std::shared_ptr<const CellTable> oldTable, std::shared_ptr<const CellTable> newTable,
                        unsigned threads = 1);

// The marked-up sheet-name differences of two sorted name lists ("" when none).
std::string sheetNameDifferences(const std::vector<std::string>& oldNames, const std::vector<std::string>& newNames,
                                 const std::string& path1, const std::string& path2);

// Compares two open workbooks; path1 and path2 name them in the tabs.
std::vector<sheetResult> compareSources(const SheetSource& oldBook, const SheetSource& newBook,
                                        const std::string& path1, const std::string& path2,
                                        const CompareOptions& options);

// Compares the workbook at path1 (old) with path2 (new). An empty list
// means no differences; failures come back as a single "Summary" tab.
std::vector<sheetResult> compareExcelFiles(const std::string& path1, const std::string& path2,
                                           const CompareOptions& options);

}  // namespace celdo
