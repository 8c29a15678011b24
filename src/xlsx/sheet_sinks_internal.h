#pragma once
// The three ways a worksheet is read, each a sink the cell scan feeds: the
// whole grid, rows streamed in pieces, and the shape alone. Not for use
// outside src/xlsx.

#include "base/error.h"
#include "xlsx/sheet_scan_internal.h"
#include "xlsx/workbook.h"

namespace xlsx {

// Streams one worksheet part into a Sheet.
celdo::Result<Sheet> readWorksheet(const SheetContext& ctx);
// Streams one worksheet part to `sink` in pieces of rows, never holding the whole grid.
celdo::Result<StreamEnd> streamWorksheet(const SheetContext& ctx, const RowSink& sink, const StreamSettings& settings);
// Reads one worksheet part for its shape only.
celdo::Result<SheetShape> worksheetShape(const SheetContext& ctx, bool readAhead = false);

}  // namespace xlsx
