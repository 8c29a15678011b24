/*
 * Checks Pattern from compiling to searching. Each table row compiles a pattern of its own, and
 * the loops first assert whether compiling succeeded, since either the pattern or the error may be
 * read only after that. A failed ASSERT ends its test at that row, while a failed EXPECT lets the
 * remaining rows run.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/pattern.h"

namespace celdo {
namespace {

struct BadPattern {
  std::string pattern;
  bool ignoreCase;
  // Compared whole. With ignoreCase set, an error that quotes the full expression also shows a
  // leading (?i), as for (abc, while one that quotes just the faulty part does not, as for a|+.
  std::string message;
};

TEST(Pattern, ParseErrorsUseTheFamiliarWording) {
  const BadPattern cases[] = {
      {"(abc", false, "error parsing regexp: missing closing ): `(abc`"},
      {"(abc", true, "error parsing regexp: missing closing ): `(?i)(abc`"},
      {"x[abc", false, "error parsing regexp: missing closing ]: `[abc`"},
      {"abc)", false, "error parsing regexp: unexpected ): `abc)`"},
      {"a**", false, "error parsing regexp: invalid nested repetition operator: `**`"},
      {"*a", false, "error parsing regexp: missing argument to repetition operator: `*`"},
      {"a|+", true, "error parsing regexp: missing argument to repetition operator: `+`"},
      {"a{1001}", false, "error parsing regexp: invalid repeat count: `{1001}`"},
      {"\\q", false, "error parsing regexp: invalid escape sequence: `\\q`"},
      {"(?P<a-b>x)", false, "error parsing regexp: invalid named capture: `(?P<a-b>`"},
      {"abc\\", false, "error parsing regexp: trailing backslash at end of expression: ``"},
      {"[z-a]", false, "error parsing regexp: invalid character class range: `z-a`"},
      {"[[:foo:]]", false, "error parsing regexp: invalid character class range: `[:foo:]`"},
      {"(?z)", false, "error parsing regexp: invalid or unsupported Perl syntax: `(?z`"},
      {"ab\xff"
       "c",
       false,
       "error parsing regexp: invalid UTF-8: `\xff"
       "c`"},
      {"\\pL{1000}", false, "error parsing regexp: expression too large: `\\pL{1000}`"},
  };
  for (const auto& c : cases) {
    auto p = Pattern::compile(c.pattern, c.ignoreCase);
    ASSERT_FALSE(p.has_value()) << c.pattern;
    EXPECT_EQ(p.error().message, c.message) << c.pattern;
  }
}

struct Probe {
  std::string pattern;
  // Only a default that the pattern can override: (?-i:total) does not find TOTAL even when this
  // is set.
  bool ignoreCase;
  std::string text;
  bool matches;
};

TEST(Pattern, MatchesAnywhereWithEngineDefaults) {
  // In the last two rows x is found between undecodable bytes, yet a dot does not accept such a
  // byte.
  const Probe cases[] = {
      {"abc", false, "xxabcxx", true},
      {"^abc$", false, "xxabcxx", false},
      {"total", true, "TOTAL", true},
      {"(?-i:total)", true, "TOTAL", false},
      {"total", false, "TOTAL", false},
      {"a.b", false, "a\nb", false},  // dot stops at a line feed
      {"(?s)a.b", false, "a\nb", true},
      {"^b$", false, "a\nb", false},  // anchors bind to the whole text
      {"(?m)^b$", false, "a\nb", true},
      {"^$", false, "", true},
      {"^.$", false, "\xc3\xa9", true},  // one character, two bytes
      {"(?i)\xc3\xa9t\xc3\xa9", false, "\xc3\x89T\xc3\x89", true},
      {"x", false, "\xff\xfex\xc3", true},  // undecodable text is still searched
      {"^.+$", false, "\xff", false},
  };
  for (const auto& c : cases) {
    auto p = Pattern::compile(c.pattern, c.ignoreCase);
    ASSERT_TRUE(p.has_value()) << c.pattern;
    EXPECT_EQ(p->matches(c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

// Escaped signs are literals, so \^\$ stays context free. A false result does not prove that there
// is an anchor: [^a] gives false although its caret only negates a class.
TEST(Pattern, OnlyPatternsWithoutAnchorsOrBoundariesAreContextFree) {
  const std::pair<std::string, bool> cases[] = {
      {"abc|x.*y", true}, {"\\^\\$", true},  {"\\\\b", true},        {"[0-9]+\\pL", true}, {"^abc", false},
      {"abc$", false},    {"(?m)a$", false}, {"\\bword", false},     {"a\\Bb", false},     {"\\Aa", false},
      {"a\\z", false},    {"[^a]", false},   {"\\Q\\\\E\\b", false},
  };
  for (const auto& [pattern, contextFree] : cases) {
    auto p = Pattern::compile(pattern, false);
    ASSERT_TRUE(p.has_value()) << pattern;
    EXPECT_EQ(p->contextFree(), contextFree) << pattern;
  }
}

TEST(Pattern, FindGivesTheLeftmostMatchFromAnOffset) {
  auto p = Pattern::compile("b+", false);
  ASSERT_TRUE(p.has_value());
  using Span = std::pair<std::size_t, std::size_t>;
  // Spans are half-open byte offsets: the b's at 1 and 2 give (1, 3).
  EXPECT_EQ(p->find("abbcb", 0), Span(1, 3));
  // Resuming at the previous end skips the c, and the result still counts from the start of the
  // text, not from the offset.
  EXPECT_EQ(p->find("abbcb", 3), Span(4, 5));
  // An offset equal to the length is accepted.
  EXPECT_EQ(p->find("abbcb", 5), std::nullopt);
}

}  // namespace
}  // namespace celdo
