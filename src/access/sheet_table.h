#pragma once
// A worksheet streamed into a table of text ids, without a grid of it.

#include <cstdint>
#include <memory>
#include <string>

#include "access/cell_table.h"
#include "base/error.h"
#include "xlsx/workbook.h"

namespace celdo {

// How a sheet is read into a table.
struct TableReading {
  bool helpers = false;                          // inflate, and look texts up, on threads of their own
  Repeats repeats = Repeats::Exact;              // for a table with texts of its own
  std::shared_ptr<SharedTexts> texts = nullptr;  // when set, the table's texts go there
  // With helpers and shared texts, the threads that look texts up side by
  // side: the look-up, not the reading, is what bounds a long sheet.
  unsigned adders = 1;
  // The sheet's declared size, from which room for its cells is reserved.
  std::uint64_t sheetBytes = 0;
};

// A worksheet streamed into a table, the same cells as getSheetData gives.
Result<CellTable> readTable(const xlsx::Workbook& book, const std::string& name, bool formula,
                            const TableReading& how = {});

}  // namespace celdo
