#pragma once
// Letter-case mappings and lengths of UTF-8 text; bytes that are not UTF-8 stay as they are.

#include <cstddef>
#include <string>
#include <string_view>

namespace xlsx {

// Simple case folding, code point by code point (how sheet names are matched).
std::string foldCase(std::string_view text);

// Full lower-casing, one-to-many mappings included (how extensions are compared).
std::string toLowerFull(std::string_view text);

// ASCII letters lowered, every other byte kept (how part names are compared).
std::string asciiLower(std::string_view text);

// Length in UTF-16 code units, the way spreadsheet applications count it.
std::size_t utf16Length(std::string_view text);

}  // namespace xlsx
