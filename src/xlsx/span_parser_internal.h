#pragma once
// The workers' parser of whole rows the scan hands them as text.

#include "xlsx/cell_batches_internal.h"
#include "xlsx/cell_text_internal.h"

namespace xlsx {

// Parses whole rows of plain cells from the front of a batch's span into its
// cells (and row marks, with `markRows`), making every text itself: the same
// cells the scan would read, as only the plain shapes are taken. Stops before
// the first row it cannot take so, whose number hangs on the rows before the
// span, or whose texts would make the batch hold too much; the scan reads on
// from there.
void parseSpan(const TextSources& src, bool markRows, CellBatch& b);

}  // namespace xlsx
