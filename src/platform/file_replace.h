#pragma once
// Putting a new file in place so that readers only ever see the old file
// whole or the new file whole.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace celdo {

// Writes the content `write` produces into `fd`.
using FileWriter = std::function<Result<void>(int fd)>;

// Replaces the file at `path` (following a symbolic link to the file it names,
// which keeps being a link): writes a new file beside it, exclusively created,
// flushes it to disk, gives it the old file's permission bits (and owner,
// where allowed) and renames it over the old one. On any failure the old file
// is untouched and the temporary is gone.
Result<void> replaceFile(const std::filesystem::path& path, const FileWriter& write);

// Creates `path`, which must not exist yet (never overwriting a file that
// appears meanwhile), the same way: written beside it, then linked into place.
// The error text is the system's, as in "open PATH: no such file or directory".
Result<void> createFile(const std::filesystem::path& path, const FileWriter& write);

// The failure of system call `op` on `path` with error number `err`, in the
// lower-case wording command-line tools share: "open PATH: permission denied".
// Sets a path's access and modification times to one current time, read by
// the kernel (so a user may touch a file they can write but do not own).
Result<void> setFileTimesToNow(const std::filesystem::path& path);

std::unexpected<Error> failSystem(std::string_view op, const std::filesystem::path& path, int err);

}  // namespace celdo
