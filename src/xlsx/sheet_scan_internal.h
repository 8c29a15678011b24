#pragma once
// The worksheet cell scan: reads a sheet part's cells, renders their texts
// and formulas, and hands the present ones to a sink. Not for use outside
// src/xlsx.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "xlsx/cell_styles_internal.h"
#include "xlsx/package.h"
#include "xlsx/shared_strings.h"
#include "xlsx/workbook.h"

namespace xlsx {

// How a scan shares its work out. Tests and fuzzing shrink the sizes so
// that small parts take the paths big ones do.
struct ScanTuning {
  std::uint64_t asideFrom = std::uint64_t{4} << 20;  // a part read in pieces from this size uses worker threads
  std::size_t spanBytes = std::size_t{256} << 10;    // the most text of whole rows handed to a worker at once
  std::optional<unsigned> workers = std::nullopt;    // instead of as many as the thread budget allows
};

// What the worksheet reader needs from the workbook.
struct SheetContext {
  const Package& pkg;
  const std::string& partName;
  const SharedStrings& sst;
  const CellStyles& styles;
  bool date1904 = false;
  ReadOptions options;
  std::optional<std::string_view> xml = std::nullopt;  // the part's bytes, when the caller holds them already
  std::stop_token stop = {};                           // ends a streamed read early, with an error
  ScanTuning tuning = {};
};

// Where the worksheet scan puts the present cells it reads, in stored order.
class CellSink {
 public:
  CellSink() = default;
  CellSink(const CellSink&) = delete;
  CellSink& operator=(const CellSink&) = delete;
  virtual ~CellSink() = default;
  // False when the cell at row, col (1-based) cannot change what the sink
  // keeps, so its text need not be rendered.
  virtual bool wants(std::uint32_t /*row*/, std::uint32_t /*col*/) { return true; }
  // True when wants() may turn cells down or must see every cell as it is
  // read; the scan then parses every row itself, on its own thread.
  [[nodiscard]] virtual bool picks() const { return false; }
  // A present cell and its formula text ("" when none); false stops the scan.
  virtual bool add(std::uint32_t row, std::uint32_t col, std::string_view shown, std::string_view formula) = 0;
  // The end of the sheet data; false stops the scan.
  virtual bool finish() { return true; }
  // The size of the part's XML, before the scan starts (a hint, capped).
  virtual void expect(std::uint64_t /*xmlBytes*/) {}
};

// Scans the part into `sink`; hyperlinks and computed ranges go to `sheet`. Reads the
// part whole unless `incremental`, and on a second thread when `readAhead`;
// `tap`, when set, sees the part's text before the scan reads it, and
// `rowStart` each row element's number and offset in the text.
celdo::Result<void> scanWorksheet(const SheetContext& ctx, Sheet& sheet, CellSink& sink, bool incremental,
                                  bool readAhead, const std::function<bool(std::string_view)>& tap = nullptr,
                                  const std::function<void(std::uint32_t, std::uint64_t)>& rowStart = nullptr);

}  // namespace xlsx
