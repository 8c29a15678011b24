#pragma once
// Moving a formula's relative references, as shared formulas need.

#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx {

// Rewrites `formula` (no leading "=") as if copied `dRows` rows down and
// `dCols` columns right: references without "$" move, anchored parts stay,
// string literals, function names and defined names are left alone, and a
// reference moved off the sheet becomes #REF!.
std::string shiftFormula(std::string_view formula, std::int64_t dRows, std::int64_t dCols);

}  // namespace xlsx
