#pragma once
// Reading and writing files and the standard streams through int
// descriptors, the same way on every system (the C runtime's descriptors on
// Windows).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace celdo {

// Opens `path` for reading, in binary mode and not inherited by child
// processes. A folder either opens (fileInfo tells) or fails with
// std::errc::is_a_directory, depending on the system.
std::expected<UniqueFd, std::error_code> openForReading(const std::filesystem::path& path);

enum class FileKind { Regular, Folder, Other };

// What an open file is, and its size in bytes (0 for anything but a regular file).
struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
};
std::expected<FileInfo, std::error_code> fileInfo(int fd);

// Reads up to n bytes, retrying when interrupted; 0 at the end.
std::expected<std::size_t, std::error_code> readSome(int fd, char* buf, std::size_t n);

// Writes some of `bytes` in one call, retrying when interrupted; how many
// went out (0 only when the system took none). A reader that has gone away
// is std::errc::broken_pipe.
std::expected<std::size_t, std::error_code> writeSome(int fd, std::string_view bytes);

// Writes all of `bytes` at byte `at` of a regular file, leaving the file's
// position where it was: a header is filled in once what follows it is known.
std::expected<void, std::error_code> writeAllAt(int fd, std::uint64_t at, std::string_view bytes);

// Cuts a regular file to `size` bytes and puts its position there.
std::expected<void, std::error_code> truncateTo(int fd, std::uint64_t size);

// Makes a write to a pipe whose reader has gone fail with
// std::errc::broken_pipe rather than end the process (as SIGPIPE does on
// Linux; Windows never ends it).
void keepRunningOnBrokenPipe();

// writeSome for UTF-8 text meant for a person: a Windows console gets it as
// UTF-16 characters, which it shows right whatever its code page; anything
// else gets the bytes unchanged.
std::expected<std::size_t, std::error_code> writeTextSome(int fd, std::string_view utf8);

// Whether `fd` is a terminal (on Windows, a console).
bool isTerminal(int fd);

// The width in columns of the terminal `fd` is; 0 when unknown.
int terminalColumns(int fd);

}  // namespace celdo
