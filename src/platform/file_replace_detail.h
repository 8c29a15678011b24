#pragma once
// What the POSIX and Windows forms of file_replace share; for those files only.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace celdo::detail {

// Leaves room for the dot, the random part and ".tmp" within the 255 bytes
// (or UTF-16 units, on Windows) a name may have.
constexpr std::size_t kMaxStemLength = 200;
// Tries at fresh temporary names before giving up.
constexpr int kNameAttempts = 100;

// Six random letters and digits for a temporary's name.
std::string randomPart();

// The failure of a replacement whose file another program saved since it was read.
std::unexpected<Error> changedMeanwhile(const std::filesystem::path& path);

}  // namespace celdo::detail
