#pragma once
// The colours a comparison marks its texts with.

#include <string_view>

namespace celdo {

inline constexpr std::string_view kOld = "[#d55e00]";      // removed: the old side's text
inline constexpr std::string_view kNew = "[#56b4e9]";      // added: the new side's text
inline constexpr std::string_view kChanged = "[#f0e442]";  // a sheet whose cells differ
inline constexpr std::string_view kEnd = "[-]";            // back to the text's own colour

}  // namespace celdo
