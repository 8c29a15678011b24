#pragma once
// What a folder entry is, and what a folder holds, through the system's own
// calls: on Windows those take paths of any length, where the C++ library's
// (the C runtime's stat and opendir) stop at MAX_PATH.

#include <filesystem>
#include <system_error>
#include <vector>

namespace celdo {

// The type of the entry at `path` itself: a symbolic link, and on Windows a
// junction or any other reparse point, is a symlink and never its target.
std::filesystem::file_status entryStatus(const std::filesystem::path& path, std::error_code& ec);

// The type of what `path` names once links are followed, as
// std::filesystem::status tells it: a missing file is not_found with `ec`
// set to std::errc::no_such_file_or_directory.
std::filesystem::file_status fileStatus(const std::filesystem::path& path, std::error_code& ec);

// The names of the entries in `folder` (no "." or ".."), in no particular
// order. When the folder cannot be listed in full `ec` says why, and the
// names read until then are returned.
std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace celdo
