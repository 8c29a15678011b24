#pragma once
// The file the touch command works on.

#include <string>
#include <string_view>

namespace celdo {

// `arg` with ".xlsx" appended unless its extension is ".xlsx" in any letter
// case. The extension starts at the last dot after the last "/" or "\", so
// that old.files/book gets one of its own.
std::string touchTarget(std::string_view arg);

}  // namespace celdo
