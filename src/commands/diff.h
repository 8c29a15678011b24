#pragma once
// The pieces of the diff command that are tested on their own.

#include <functional>
#include <string>
#include <vector>

#include "base/results.h"

namespace celdo {

// Compares one pair of workbooks (old, new); an empty list means no differences.
using ComparePair = std::function<std::vector<sheetResult>(const std::string&, const std::string&)>;

// The folder viewer's records for two folders: workbooks matched by relative
// path in byte order, pairs without differences left out, one-sided ones kept.
std::vector<bookResult> compareFolders(const std::string& folder1, const std::string& folder2,
                                       const ComparePair& compare);

// Copies both files into the cache folder as "[OLD]name" and "[NEW]name" and
// opens the copies; prints its own messages and returns false when diff must stop.
[[nodiscard]] bool handleDiffOpen(const std::string& path1, const std::string& path2);

}  // namespace celdo
