#pragma once
// Finding the workbook files in a folder.

#include <string>
#include <vector>

namespace celdo {

// True when the path's extension, lower-cased, is .xlsx .xlsm .xlam .xltm or .xltx.
bool isExcelFile(const std::string& path);

// The workbook files in `folder` in byte order of names (depth-first when
// recursive, links never entered); unreadable entries are left out.
std::vector<std::string> findExcelFiles(const std::string& folder, bool recursive);

// The part of `path` (as findExcelFiles returned it for `folder`) below `folder`.
std::string relativePath(const std::string& folder, const std::string& path);

}  // namespace celdo
