#pragma once
// The full-screen viewers: one list of tabs, or a list of workbooks.

#include <vector>

#include "base/error.h"
#include "base/results.h"

namespace celdo {

// Shows the tabs full-screen until the user quits; an error when the
// terminal cannot be taken over.
Result<void> displayFileTui(const std::vector<sheetResult>& tabs);

// Shows a workbook list beside each workbook's tabs until the user quits.
Result<void> displayDirTui(const std::vector<bookResult>& books);

}  // namespace celdo
