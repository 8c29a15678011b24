#pragma once
// Inside the workbook reader: shared strings, cell styles and the streaming
// worksheet reader. Not for use outside src/xlsx.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "numfmt/number_format.h"
#include "xlsx/package.h"
#include "xlsx/workbook.h"

namespace xlsx {

// The shared-string table: every string in one arena.
class SharedStrings {
 public:
  // Number of strings.
  [[nodiscard]] std::size_t size() const { return ends_.size(); }
  // String i (0-based); the caller checks the index.
  [[nodiscard]] std::string_view at(std::size_t i) const {
    const std::size_t b = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(b, ends_[i] - b);
  }
  // Appends the next string.
  void add(std::string_view s) {
    text_.append(s);
    ends_.push_back(text_.size());
  }
  // Reserves room, never more than a sane amount whatever the file declares.
  void reserve(std::size_t count, std::size_t bytes);

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

// Number formats by cell style (xf) index, each distinct code compiled once.
class CellStyles {
 public:
  // The format of style index s; nullptr for General, the common fast path.
  [[nodiscard]] const numfmt::NumberFormat* format(std::size_t s) const {
    if (s >= xfFormat_.size() || xfFormat_[s] < 0) return nullptr;
    return &formats_[static_cast<std::size_t>(xfFormat_[s])];
  }
  // Adds a style whose number format is `code` ("" for General); `key` groups equal formats.
  void addStyle(int key, std::string_view code);

 private:
  std::vector<int> xfFormat_;                  // index into formats_, -1 for General
  std::vector<numfmt::NumberFormat> formats_;  // one per distinct number format id
  std::vector<int> formatKeys_;                // the id each entry of formats_ was made for
};

// Reads the shared strings part; an empty table when there is none.
celdo::Result<SharedStrings> loadSharedStrings(const Package& pkg, const std::string& partName);
// Reads the styles part; every style General when there is none.
celdo::Result<CellStyles> loadCellStyles(const Package& pkg, const std::string& partName);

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
};

// Streams one worksheet part into a Sheet.
celdo::Result<Sheet> readWorksheet(const SheetContext& ctx);
// Streams one worksheet part to `sink` in pieces of rows, never holding the whole grid.
celdo::Result<StreamEnd> streamWorksheet(const SheetContext& ctx, const RowSink& sink, StreamSettings settings);
// Reads one worksheet part for its shape only.
celdo::Result<SheetShape> worksheetShape(const SheetContext& ctx, bool readAhead = false);

// "B12" -> col 2, row 12 (a "$" before either part allowed); row 0 when the
// reference has no digits. False when ill-formed or out of the sheet's bounds.
bool parseCellRef(std::string_view ref, std::uint32_t& col, std::uint32_t& row);
// Digits only, surrounding white space allowed; false on overflow.
bool parseIndex(std::string_view text, std::size_t& out);

// The serial day number of an ISO 8601 date-time ("2024-03-01T12:00:00"); nullopt when not one.
std::optional<double> isoDateToSerial(std::string_view text, bool date1904);

}  // namespace xlsx
