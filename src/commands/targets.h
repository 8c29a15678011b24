#pragma once
// The workbooks grep and sd run over, and how they end their output.

#include <optional>
#include <string>
#include <vector>

#include "commands/output.h"

namespace celdo {

// The path itself, or the workbooks of the folder it names; prints "Error
// accessing path %s" or "File not found." and gives nullopt when there are none.
std::optional<std::vector<std::string>> targetFiles(Output& out, const std::string& path, bool recursive);

// Writes out what is left; the exit status: 1 when standard output failed
// (said on standard error), else 0.
int finishOutput(Output& out);

}  // namespace celdo
