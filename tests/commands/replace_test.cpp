#include <gtest/gtest.h>

#include <string>

#include "commands/pattern.h"
#include "commands/replace.h"

namespace celdo {
namespace {

struct Case {
  std::string pattern;
  std::string templ;
  std::string text;
  std::string expected;
};

void expectReplaced(const Case& c) {
  auto p = Pattern::compile(c.pattern, false);
  ASSERT_TRUE(p.has_value()) << c.pattern;
  const auto r = Replacement::parse(c.templ, p->regex());
  EXPECT_EQ(r.replaceAll(p->regex(), c.text), c.expected)
      << "pattern " << c.pattern << ", template " << c.templ << ", text " << c.text;
}

TEST(Replacement, FindsMatchesLeftmostFirstWithoutOverlap) {
  const Case cases[] = {
      {"a*", "-", "baaac", "-b-c-"},  // no empty match right behind aaa
      {"x*", "-", "abc", "-a-b-c-"},
      {"a*", "-", "", "-"},
      {"a", "-", "", ""},
      {"aa", "x", "aaaaa", "xxa"},
      {"A1", "B1", "SUM(A1:A10)", "SUM(B1:B10)"},
      {"a|ab", "x", "abab", "xbxb"},                            // leftmost-first, not longest
      {"", "-", "\xc3\xa9t\xc3\xa9", "-\xc3\xa9-t-\xc3\xa9-"},  // never inside a character
      {"", "-", "a\xff\xfe", "-a-\xff-\xfe-"},                  // undecodable bytes one at a time
      {"", "-", "\xe2\x82", "-\xe2-\x82-"},                     // a cut-off sequence too
      {"b*", "-", "ab\xc3\xa9", "-a-\xc3\xa9-"},
      // Anchors and boundaries see the text before where the search resumes.
      {"^a", "x", "aaa", "xaa"},
      {"(?m)^", ">", "a\nb", ">a\n>b"},
      {"\\b", "|", "ab cd", "|ab| |cd|"},
      {"a$", "x", "aaa", "aax"},
      {"\\d+", "", "a1b22c333", "abc"},
  };
  for (const auto& c : cases) expectReplaced(c);
}

TEST(Replacement, ExpandsGroupReferences) {
  const Case cases[] = {
      {"(\\d+)", "[$1]", "a7b", "a[7]b"},
      {"(\\d+)", "[${1}]", "a7b42", "a[7]b[42]"},
      {"b", "[$0]", "abc", "a[b]c"},
      {"(b)", "$1$1$0", "abc", "abbbc"},
      {"(a)(b)?", "[$1|$2]", "aab", "[a|][a|b]"},  // a group without part gives nothing
      {"(a)|(b)", "[$1$2]", "ab", "[a][b]"},
      {"(?P<word>\\w+)", "<$word>", "hi there", "<hi> <there>"},
      {"(?P<word>\\w+)", "${word}s", "hi there", "his theres"},
      {"(?P<w>\\w)(\\w)", "$2$w", "abcd", "badc"},  // named groups have numbers too
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "$11$10$1", "abcdefghijk", "kja"},
  };
  for (const auto& c : cases) expectReplaced(c);
}

TEST(Replacement, NamesRunAsFarAsTheyCan) {
  const Case cases[] = {
      {"(\\d+)", "$1x", "a7b", "ab"},  // the group "1x", which does not exist
      {"(\\d+)", "${1}x", "a7b", "a7xb"},
      {"(?P<1x>\\d+)", "[$1x]", "a7b", "a[7]b"},
      {"(\\d+)", "$1_", "a7b", "ab"},
      {"(\\d+)", "$1\xc3\xa9", "a7b", "ab"},  // letters beyond ASCII belong to the name
      {"(\\d+)", "$1\xe2\x82\xac", "a7b",
       "a7\xe2\x82\xac"
       "b"},  // a symbol does not
      {"(\\d+)", "$1\xff", "a7b",
       "a7\xff"
       "b"},
      {"(\\d+)", "$1-$1", "a7b", "a7-7b"},
      {"(a)", "[$2]", "a", "[]"},   // past the last group
      {"(a)", "[$01]", "a", "[]"},  // a leading zero makes it a name
      {"(a)", "[$00]", "a", "[]"},
      {"(?P<01>a)", "[$01]", "a", "[a]"},
      {"(a)", "[$99999999]", "a", "[]"},
      {"(?P<100000000>a)", "[$100000000]", "a", "[a]"},  // too large for a number: a name
      {"(a)", "[$nope]", "a", "[]"},
  };
  for (const auto& c : cases) expectReplaced(c);
}

TEST(Replacement, KeepsDollarSignsThatStartNoReference) {
  const Case cases[] = {
      {"x", "$$", "axb", "a$b"},
      {"(x)", "$$1", "axb", "a$1b"},
      {"(x)", "$$$1", "axb", "a$xb"},
      {"x", "$", "axb", "a$b"},
      {"x", "5$", "axb", "a5$b"},
      {"x", "$-", "axb", "a$-b"},
      {"x", "$ 1", "axb", "a$ 1b"},
      {"(x)", "${1", "axb", "a${1b"},
      {"(x)", "${}", "axb", "a${}b"},
      {"(x)", "${-}", "axb", "a${-}b"},
      {"(x)", "${1}}", "axb", "ax}b"},
      {"(x)", "${$1}", "axb", "a${x}b"},  // the brace is literal, the reference inside is not
      {"(x)", "${1 }", "axb", "a${1 }b"},
  };
  for (const auto& c : cases) expectReplaced(c);
}

TEST(Replacement, OneParseServesManyTexts) {
  auto p = Pattern::compile("(?P<n>\\d+)", true);
  ASSERT_TRUE(p.has_value());
  const auto r = Replacement::parse("<${n}>", p->regex());
  EXPECT_EQ(r.replaceAll(p->regex(), "a1"), "a<1>");
  EXPECT_EQ(r.replaceAll(p->regex(), "no digits"), "no digits");
  EXPECT_EQ(r.replaceAll(p->regex(), "22 and 333"), "<22> and <333>");
}

}  // namespace
}  // namespace celdo
