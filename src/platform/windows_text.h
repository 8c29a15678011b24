#pragma once
// Pieces of the messages celdo prints on Windows, made by pure functions of
// the text so that they are tested on every system.

#include <string>
#include <string_view>

namespace celdo {

// The text FormatMessageW gives for an error (in UTF-8) on one line, as
// native tools print it: "The system cannot find the path specified." A line
// break inside, with the blanks around it, becomes one space, and the blanks
// at either end go; the system's own letter case and final period stay.
std::string messageLine(std::string_view message);

// `cleaned`, the cleaned form of the path `typed`, with '/' for the system's
// '\' when '/' is the only separator `typed` has, so that a message naming
// both writes them alike. A "\\?\" or "\\.\" root keeps its backslashes,
// which alone tell the system to take the path as it is.
std::wstring separatorsAsTyped(std::wstring_view cleaned, std::wstring_view typed);

}  // namespace celdo
