#pragma once
// The regular expression of grep and sd: RE2 syntax, leftmost-first, with
// parse errors worded the way users of RE2-family tools know them.

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace celdo {

// A compiled search pattern.
class Pattern {
 public:
  // Compiles `text`, with "(?i)" in front when ignoreCase; the error reads
  // "error parsing regexp: <what>: `<offending part>`".
  static Result<Pattern> compile(std::string_view text, bool ignoreCase);

  // True when the expression matches anywhere in `text`.
  [[nodiscard]] bool matches(std::string_view text) const {
    return re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
  }
  // The compiled expression, for replacing.
  [[nodiscard]] const re2::RE2& regex() const { return *re_; }

 private:
  explicit Pattern(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
  std::unique_ptr<re2::RE2> re_;
};

// The message of a failed parse of `pattern` from RE2's code and argument.
std::string describeRegexError(re2::RE2::ErrorCode code, std::string_view arg, std::string_view pattern);

}  // namespace celdo
