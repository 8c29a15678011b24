#pragma once
// Quoting of words in messages, in the forms users of Go-style command lines know.

#include <string>
#include <string_view>
#include <vector>

namespace celdo::cli {

// The text in double quotes with backslash escapes for quotes, backslashes,
// control and unprintable characters and invalid UTF-8 bytes.
std::string quote(std::string_view text);

// One character code in single quotes, escaped the same way.
std::string quoteChar(char32_t code);

// The words in square brackets separated by blanks, each in back quotes, or
// in double quotes when back quotes cannot hold it.
std::string quoteList(const std::vector<std::string>& words);

}  // namespace celdo::cli
