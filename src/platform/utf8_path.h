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

}  // namespace celdo
