#pragma once
// The tables of a sheet, whose header cells name their columns: a value
// written into a header cell renames the column in the table part as well.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "edit/part_splice_internal.h"
#include "xlsx/package.h"

namespace edit {

struct TableHeaders {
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
  // A column that a write renames: the table and the column's index in it.
  using Rename = std::pair<Table*, std::size_t>;

  bool loaded = false;
  std::vector<Table> tables;

  // Reads the tables of `sheetPart` from `pkg`, once.
  celdo::Result<void> load(const xlsx::Package& pkg, const std::string& sheetPart);
  // The columns headed by the cell (row, col); refused when their table cannot take `text` as a name.
  celdo::Result<std::vector<Rename>> renamesAt(std::uint32_t row, std::uint32_t col, std::string_view text);
  // The splices that write the new column names of `table`.
  static std::vector<Splice> renameSplices(const Table& table);
};

}  // namespace edit
