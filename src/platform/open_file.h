#pragma once
// Handing a file to the desktop's default application for its type.

#include <string>

#include "base/error.h"

namespace celdo {

// Starts the desktop's opener for `path` (xdg-open, open, or the shell's open
// verb) without a shell and without waiting for it; an error when it cannot start.
Result<void> openFile(const std::string& path);

}  // namespace celdo
