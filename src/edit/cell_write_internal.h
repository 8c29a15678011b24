#pragma once
// Rewriting one cell of an edited worksheet: its value as a shared text, or
// its formula, keeping everything else the cell element holds.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "edit/shared_string_table_internal.h"
#include "edit/sheet_edit_internal.h"
#include "xlsx/workbook.h"

namespace edit {

// Makes the cell (row, col) of `s` hold `text`: as its formula when
// `formula`, else as a text of the shared-string table `strings` (made from
// `book`'s on first use). See WorkbookEditor::setCellValue and setCellFormula.
celdo::Result<void> writeCell(SheetEdits& s, const xlsx::Workbook& book, std::optional<SharedStringTable>& strings,
                              std::uint32_t row, std::uint32_t col, bool formula, std::string_view text);

}  // namespace edit
