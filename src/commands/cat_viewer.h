#pragma once
// `cat --all`: every sheet of an open workbook in the file viewer.

#include "xlsx/workbook.h"

namespace celdo {

// Reads every sheet as comma-separated text and shows them as tabs; prints
// its own messages and returns the exit status.
int showAllSheets(const xlsx::Workbook& book, bool useFormulas);

}  // namespace celdo
