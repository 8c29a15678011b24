#pragma once
// What a folder entry is in itself, for walks that must never follow links.

#include <filesystem>
#include <system_error>

namespace celdo {

// The type of the entry at `path` itself: a symbolic link, and on Windows a
// junction or any other reparse point, is a symlink and never its target.
std::filesystem::file_status entryStatus(const std::filesystem::path& path, std::error_code& ec);

}  // namespace celdo
