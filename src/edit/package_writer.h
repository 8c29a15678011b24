#pragma once
// Saving an edited workbook: the parts that change are spliced, the others
// copied as stored, all in the package's own order.

#include <map>
#include <string>

#include "base/error.h"
#include "edit/flavour.h"
#include "edit/shared_string_table.h"
#include "edit/sheet_edit.h"
#include "xlsx/workbook.h"

namespace edit {

// Writes `book` into `fd` with the edits of `sheets` (by part name) and the texts of `strings` (may be null).
celdo::Result<void> writePackage(int fd, const xlsx::Workbook& book, std::map<std::string, SheetEdits>& sheets,
                                 const SharedStringTable* strings, bool fullCalc, Flavour& flavour);

}  // namespace edit
