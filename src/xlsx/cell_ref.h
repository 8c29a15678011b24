#pragma once
// A1-style cell names, A1 to XFD1048576.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace xlsx {

inline constexpr std::uint32_t kMaxColumns = 16384;  // XFD
inline constexpr std::uint32_t kMaxRows = 1048576;

// A 1-based column and row.
struct CellPos {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  friend bool operator==(const CellPos&, const CellPos&) = default;
};

// The letters of a 1-based column number ("A", "Z", "AA"); error outside 1..16384.
celdo::Result<std::string> columnName(std::uint32_t col);
// The name of a cell from 1-based column and row ("B3"); error outside the sheet.
celdo::Result<std::string> cellName(std::uint32_t col, std::uint32_t row);
// The column number of letters "A".."XFD" in any case; 0 when not 1 to 3 letters or beyond XFD.
std::uint32_t columnNumber(std::string_view letters);
// Appends the letters of a column known to be in 1..16384, for callers building texts in one buffer.
void appendColumnName(std::string& out, std::uint32_t col);
// Parses a cell name ("B3", "$B$3", letters in any case); error when ill-formed or outside the sheet.
celdo::Result<CellPos> parseCellName(std::string_view name);

// "B12" -> col 2, row 12 (a "$" before either part allowed); row 0 when the
// reference has no digits. False when ill-formed or out of the sheet's bounds.
bool parseCellRef(std::string_view ref, std::uint32_t& col, std::uint32_t& row);
// Digits only, surrounding white space allowed; false on overflow.
bool parseIndex(std::string_view text, std::size_t& out);

}  // namespace xlsx
