// The text of the progress line: safe on a terminal, and cut to its width.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "commands/progress.h"
#include "system.h"

namespace celdo {
namespace {

TEST(ProgressText, ControlCharactersAreShownAsQuestionMarksAndLongTextsKeepTheirEnd) {
  struct Case {
    std::string text;
    // Counted in characters, not bytes, and the last column stays free: 11 columns hold three dots
    // and seven characters, and 7 columns hold the dots and three two-byte letters.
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
  const auto pipe = testsupport::makePipe();
  {
    ProgressLine line(pipe.fds[1], std::chrono::milliseconds(0));
    line.set("working");
    // Leaves time for anything drawn in the background to reach the pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ProgressLine::Hold hold(&line);
  }
  // The line is gone by now. The write end must be closed before reading, because a pipe reports
  // its end only then.
  testsupport::closeFd(pipe.fds[1]);
  EXPECT_EQ(testsupport::readAll(pipe.fds[0]), "");
  testsupport::closeFd(pipe.fds[0]);
}

}  // namespace
}  // namespace celdo
