#include "commands/pattern.h"

#include <cstddef>

namespace celdo {

namespace {

std::string_view codeText(re2::RE2::ErrorCode code) {
  switch (code) {
    case re2::RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case re2::RE2::ErrorBadCharClass:
      return "invalid character class";
    case re2::RE2::ErrorBadCharRange:
      return "invalid character class range";
    case re2::RE2::ErrorMissingBracket:
      return "missing closing ]";
    case re2::RE2::ErrorMissingParen:
      return "missing closing )";
    case re2::RE2::ErrorUnexpectedParen:
      return "unexpected )";
    case re2::RE2::ErrorTrailingBackslash:
      return "trailing backslash at end of expression";
    case re2::RE2::ErrorRepeatArgument:
      return "missing argument to repetition operator";
    case re2::RE2::ErrorRepeatSize:
      return "invalid repeat count";
    case re2::RE2::ErrorRepeatOp:
      return "invalid nested repetition operator";
    case re2::RE2::ErrorBadPerlOp:
      return "invalid or unsupported Perl syntax";
    case re2::RE2::ErrorBadUTF8:
      return "invalid UTF-8";
    case re2::RE2::ErrorBadNamedCapture:
      return "invalid named capture";
    case re2::RE2::ErrorPatternTooLarge:
      return "expression too large";
    case re2::RE2::NoError:
    case re2::RE2::ErrorInternal:
      break;
  }
  return "regexp/syntax: internal error";
}

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF)
    n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else
    return 0;
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

// RE2 names no argument for bad UTF-8; users are shown the pattern from the
// first byte that does not decode.
std::string_view fromFirstInvalidByte(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size();) {
    const std::size_t n = utf8Length(pattern.substr(i));
    if (n == 0) return pattern.substr(i);
    i += n;
  }
  return {};
}

// Only ^ $ \\b \\B \\A \\z look at the surroundings of a match; anything that might
// be one of them (even inside a class or a quoted run) counts, which errs on the safe side.
bool hasAssertion(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    if (ch == '^' || ch == '$') return true;
    if (ch == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 'b' || next == 'B' || next == 'A' || next == 'z') return true;
    }
  }
  return false;
}

}  // namespace

std::string describeRegexError(re2::RE2::ErrorCode code, std::string_view arg, std::string_view pattern) {
  // RE2 reports no useful argument for these two; the whole pattern or its
  // undecodable tail says more.
  if (code == re2::RE2::ErrorPatternTooLarge) arg = pattern;
  if (code == re2::RE2::ErrorBadUTF8) arg = fromFirstInvalidByte(pattern);
  std::string message = "error parsing regexp: ";
  message += codeText(code);
  message += ": `";
  message += arg;
  message += '`';
  return message;
}

Result<Pattern> Pattern::compile(std::string_view text, bool ignoreCase) {
  std::string full = ignoreCase ? "(?i)" : "";
  full += text;
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(full, options);
  if (!re->ok()) return fail(describeRegexError(re->error_code(), re->error_arg(), full));
  return Pattern(std::move(re), !hasAssertion(full));
}

std::optional<std::pair<std::size_t, std::size_t>> Pattern::find(std::string_view text, std::size_t from) const {
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  if (!re_->Match(whole, from, text.size(), re2::RE2::UNANCHORED, &match, 1)) return std::nullopt;
  const auto begin = static_cast<std::size_t>(match.data() - text.data());
  return std::pair{begin, begin + match.size()};
}

}  // namespace celdo
