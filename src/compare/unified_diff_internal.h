#pragma once
// A unified diff of two lists of lines, paired like a longest-matching-block matcher.

#include <string>
#include <vector>

namespace celdo {

// The unified diff of `a` against `b` (lines keep their "\n"), with 3 lines
// of context and the headers "--- from" and "+++ to"; "" for equal lists.
std::string unifiedDiff(const std::vector<std::string>& a, const std::vector<std::string>& b, const std::string& from,
                        const std::string& to);

}  // namespace celdo
