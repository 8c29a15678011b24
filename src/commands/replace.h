#pragma once
// Replacing every match of a regular expression with a template in which
// $1, ${name} and $$ stand for groups of the match and a dollar sign.

#include <re2/re2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace celdo {

// A replacement template, parsed once for one expression's groups and then
// expanded for every match of every text.
class Replacement {
 public:
  // Parses `templ` against the groups of `re`. Every text is a valid
  // template: a dollar sign that starts no reference stays as it is.
  static Replacement parse(std::string_view templ, const re2::RE2& re);

  // `text` with every match of `re` (the expression the template was parsed
  // for) replaced by the expanded template.
  [[nodiscard]] std::string replaceAll(const re2::RE2& re, std::string_view text) const;

 private:
  // Literal text, then the text of a group when `group` is not negative.
  struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    int group = -1;
  };
  std::string literals_;       // every literal piece, back to back
  std::vector<Piece> pieces_;  // in template order
  int submatches_ = 1;         // the whole match and up to the highest group used
};

}  // namespace celdo
