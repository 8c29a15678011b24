#pragma once
// Shared formulas: a group of cells that take their formula from the
// group's first cell, shifted to where they are.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "edit/sheet_edit_internal.h"

namespace edit {

// Gives each unedited follower of the group led by <f> `masterF` at (row, col)
// its own formula; on a streamed sheet, those yet to arrive once they do.
celdo::Result<void> ungroupSharedFormula(SheetEdits& s, std::string_view masterF, std::uint32_t row, std::uint32_t col);
// Ungroups the followers of open groups in the rows of a streamed sheet from index `fromRow` on.
celdo::Result<void> ungroupArrivedRows(SheetEdits& s, std::size_t fromRow);

// True when the <f> start tag `fStart` belongs to a shared group.
bool isShared(std::string_view fStart);

// `fStart` without what ties it to a shared group, opened when self-closing.
std::string unsharedStart(std::string_view fStart);

}  // namespace edit
