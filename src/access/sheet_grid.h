#pragma once
// A sheet of an open workbook as a sheet grid or as comma-separated text.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "xlsx/grid.h"
#include "xlsx/workbook.h"

namespace celdo {

// The sheet's grid of display texts; with useFormulas, formula cells hold
// their formula text instead. The sheet is found ignoring letter case.
Result<xlsx::Grid> getSheetData(const xlsx::Workbook& book, std::string_view sheetName, bool useFormulas);

// The sheet as comma-separated text: one line per grid row, padded to the
// widest row, each line ending in "\n".
Result<std::string> getSheetContents(const xlsx::Workbook& book, std::string_view sheetName, bool useFormulas);

// Appends the comma-separated text of a grid to `out`.
void appendCsv(std::string& out, const xlsx::Grid& grid);

// Hands the comma-separated text of a grid to `sink` in pieces of about
// `chunk` bytes, so big sheets never exist twice in memory.
void writeCsv(const xlsx::Grid& grid, const std::function<void(std::string_view)>& sink,
              std::size_t chunk = std::size_t{1} << 20);

// Appends what escapeCSVField returns for `text`, without a temporary.
void appendCSVField(std::string& out, std::string_view text);

// One field of comma-separated text: quotes doubled, line feeds as "\n",
// quoted when it holds a quote, a line feed or a comma.
std::string escapeCSVField(std::string_view text);

}  // namespace celdo
