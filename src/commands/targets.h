#pragma once
// The workbooks grep and sd run over, and how they end their output.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/output.h"

namespace celdo {

// The path itself, or the workbooks of the folder it names; prints "Error
// accessing path %s" or "File not found." and gives nullopt when there are none.
std::optional<std::vector<std::string>> targetFiles(Output& out, const std::string& path, bool recursive);

// Runs `each` on every file in order, with a progress line on a terminal
// ("<doing> <file> (3 of 200)") when there are several; stops when `each`
// returns false.
void forEachTarget(Output& out, const std::vector<std::string>& files, std::string_view doing,
                   const std::function<bool(const std::string&)>& each);

// Writes out what is left; the exit status: 1 when standard output failed
// (said on standard error), else 0.
int finishOutput(Output& out);

}  // namespace celdo
