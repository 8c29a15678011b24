#pragma once
// File names as UTF-8, which is what celdo's strings hold everywhere: the
// identity on Linux; on Windows, where std::filesystem would read and write
// a std::string in the ANSI code page, a conversion to and from UTF-16.

#include <filesystem>
#include <string>
#include <string_view>

namespace celdo {

// The path a UTF-8 string names.
std::filesystem::path pathFromUtf8(std::string_view utf8);

// The path as UTF-8, for messages and output.
std::string pathToUtf8(const std::filesystem::path& path);

// The path cleaned as std::filesystem's lexically_normal does, without a
// trailing separator unless it is all root, as UTF-8 for output. On Windows
// a root that begins with two separators ("\\?\C:\", "\\.\", a share
// "\\server\share\") is kept whole, where the C++ library here would
// squash its separators into one.
std::string cleanPath(const std::filesystem::path& path);

// `cleanPath` of a path the user typed, for a message that shows the typed
// form too: on Windows in '/' where the user wrote only '/', so that the
// message does not write one path's separators one way and the other's
// another.
std::string cleanTypedPath(std::string_view typed);

}  // namespace celdo
