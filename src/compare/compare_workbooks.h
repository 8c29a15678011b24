#pragma once
// Comparing two workbooks into marked-up viewer tabs.

#include <string>
#include <vector>

#include "base/results.h"

namespace celdo {

// The diff command's options that the comparison reads.
struct CompareOptions {
  std::string name;      // compare only this sheet when not empty
  bool formula = false;  // compare formula texts instead of values
};

// One sheet whose cells differ, with the changed cells' names in the order found.
struct modifiedSheet {
  std::string name;
  std::vector<std::string> cells;
};

// Compares the workbook at path1 (old) with path2 (new). An empty list
// means no differences; failures come back as a single "Summary" tab.
std::vector<sheetResult> compareExcelFiles(const std::string& path1, const std::string& path2,
                                           const CompareOptions& options);

}  // namespace celdo
