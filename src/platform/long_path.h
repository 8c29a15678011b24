#pragma once
// Windows file names of any length. Without the system's long-path setting,
// a Win32 file function refuses a path of MAX_PATH (260) characters or more
// unless it comes in the extended-length form, "\\?\C:\..." or
// "\\?\UNC\server\share\...", which the system passes on without parsing.
// A pure function of the text, so that the form is tested on every system.

#include <cstddef>
#include <string>
#include <string_view>

namespace celdo {

// `full`, a full path as GetFullPathNameW makes it (backslashes, no "." or
// ".." left), in extended-length form: "C:\a" becomes "\\?\C:\a" and
// "\\server\share\a" becomes "\\?\UNC\server\share\a". A path already in
// that form, a device ("\\.\NUL") and anything not absolute stay as they are.
std::wstring extendedLengthPath(std::wstring_view full);

// How many characters of `path` name the root of a path that begins with two
// separators, which the C++ library here takes for a plain folder and
// cleaning would squash into one: "\\?\C:\", "\\?\UNC\server\share\",
// "\\.\device\", "\\server\share\" (each with its last separator if
// there is one). 0 for any other path.
std::size_t windowsRootLength(std::wstring_view path);

}  // namespace celdo
