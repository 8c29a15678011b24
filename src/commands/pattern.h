#pragma once
// The regular expression of grep and sd: RE2 syntax, leftmost-first, with
// parse errors worded the way users of RE2-family tools know them.

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  // The leftmost match in `text` that starts at or after `from`, as
  // [begin, end) offsets; nullopt when there is none.
  [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text, std::size_t from) const;
  // True when whether a text matches never depends on what surrounds it (no
  // anchors, no word boundaries), so texts laid end to end can be searched in one pass.
  [[nodiscard]] bool contextFree() const { return contextFree_; }
  // The compiled expression, for replacing.
  [[nodiscard]] const re2::RE2& regex() const { return *re_; }

 private:
  Pattern(std::unique_ptr<re2::RE2> re, bool contextFree) : re_(std::move(re)), contextFree_(contextFree) {}
  std::unique_ptr<re2::RE2> re_;
  bool contextFree_ = false;
};

// The message of a failed parse of `pattern` from RE2's code and argument.
std::string describeRegexError(re2::RE2::ErrorCode code, std::string_view arg, std::string_view pattern);

}  // namespace celdo
