#pragma once
// Putting a new file in place so that readers only ever see the old file
// whole or the new file whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace celdo {

// Writes the content `write` produces into `fd` (a C runtime descriptor on Windows).
using FileWriter = std::function<Result<void>(int fd)>;

// Which file a path held when it was read, and which version of it: another
// program that saves it meanwhile changes the stamp.
struct FileStamp {
  std::uint64_t device = 0;  // device number; the volume serial number on Windows
  std::uint64_t fileId = 0;  // inode number; the file index on Windows
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // since 1970
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file open as `fd`.
Result<FileStamp> stampOf(int fd);

// Replaces the file at `path` (following a symbolic link to the file it names,
// which keeps being a link): writes a new file beside it, exclusively created,
// flushes it to disk, gives it the old file's permission bits (and owner,
// where allowed; its attributes and creation time on Windows) and renames it
// over the old one. On any failure the old file is untouched and the
// temporary is gone; on Windows a read-only file, or one another program holds
// open without letting others delete it, fails before anything is written.
// With `expected`, a file that no longer has that stamp (saved or replaced by
// someone else since it was read) is left alone and the replacement fails.
Result<void> replaceFile(const std::filesystem::path& path, const FileWriter& write,
                         const FileStamp* expected = nullptr);

// Creates `path`, which must not exist yet (never overwriting a file that
// appears meanwhile), the same way: written beside it, then linked into place.
// The error text is the system's, as in "open PATH: no such file or directory".
Result<void> createFile(const std::filesystem::path& path, const FileWriter& write);

// Sets a path's access and modification times to one current time, read by
// the kernel (so a user may touch a file they can write but do not own).
Result<void> setFileTimesToNow(const std::filesystem::path& path);

// The failure of system call `op` on `path` with error number `err` (errno,
// also on Windows), in the lower-case wording command-line tools share:
// "open PATH: permission denied".
std::unexpected<Error> failSystem(std::string_view op, const std::filesystem::path& path, int err);

}  // namespace celdo
