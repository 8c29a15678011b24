#pragma once
// A worksheet streamed into a table of text ids, without a grid of it.

#include <string>

#include "access/cell_table.h"
#include "base/error.h"
#include "xlsx/workbook.h"

namespace celdo {

// A worksheet streamed into a table, the same cells as getSheetData gives;
// with `helpers`, inflated and looked up on two more threads.
Result<CellTable> readTable(const xlsx::Workbook& book, const std::string& name, bool formula, bool helpers,
                            Repeats repeats = Repeats::Exact);

}  // namespace celdo
