#pragma once
// Letter-case mappings of UTF-8 text; bytes that are not UTF-8 stay as they are.

#include <string>
#include <string_view>

namespace xlsx {

// Simple case folding, code point by code point (how sheet names are matched).
std::string foldCase(std::string_view text);

// Full lower-casing, one-to-many mappings included (how extensions are compared).
std::string toLowerFull(std::string_view text);

}  // namespace xlsx
