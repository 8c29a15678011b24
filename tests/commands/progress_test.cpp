// The text of the progress line: safe on a terminal, and cut to its width.
#include "commands/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace celdo {
namespace {

TEST(ProgressText, ControlCharactersAreShownAsQuestionMarksAndLongTextsKeepTheirEnd) {
  struct Case {
    std::string text;
    int columns;
    std::string shown;
  };
  const Case cases[] = {
      {"Searching a.xlsx (1 of 2)", 80, "Searching a.xlsx (1 of 2)"},
      {"evil\x1b]0;title\x07.xlsx", 80, "evil?]0;title?.xlsx"},
      {"c1\xC2\x9B"
       "2J and \xC3\xA9",
       80, "c1?2J and \xC3\xA9"},
      {"0123456789abcdef", 11, "...9abcdef"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 7, "...\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(progressText(c.text, c.columns), c.shown) << c.text;
}

TEST(ProgressLine, IsSilentWhenNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ProgressLine line(fds[1], std::chrono::milliseconds(0));
    line.set("working");
    ::usleep(300'000);
    const ProgressLine::Hold hold(&line);
  }
  ::close(fds[1]);
  char c = 0;
  EXPECT_EQ(::read(fds[0], &c, 1), 0);
  ::close(fds[0]);
}

}  // namespace
}  // namespace celdo
