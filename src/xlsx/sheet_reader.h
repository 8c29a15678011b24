#pragma once
// Inside the workbook reader: shared strings, cell styles and the streaming
// worksheet reader. Not for use outside src/xlsx.

#include "xlsx/cell_styles.h"     // CellStyles, loadCellStyles
#include "xlsx/shared_strings.h"  // SharedStrings, loadSharedStrings
#include "xlsx/sheet_scan.h"      // SheetContext, parseCellRef, parseIndex, isoDateToSerial
#include "xlsx/sheet_sinks.h"     // readWorksheet, streamWorksheet, worksheetShape
