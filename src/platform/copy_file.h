#pragma once
// Copying a file so that the destination is either the whole copy or untouched.

#include <string>

#include "base/error.h"

namespace celdo {

// Copies `source` to `destination` through a temporary file in the destination's
// folder that is renamed over it at the end; new files get mode 0644 (less umask).
Result<void> copyFile(const std::string& source, const std::string& destination);

}  // namespace celdo
