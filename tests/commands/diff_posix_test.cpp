// The opener as found on PATH, which a stand-in takes the place of.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cache_fixtures.h"
#include "commands/diff.h"
#include "fixtures.h"
#include "system.h"

namespace {

namespace fs = std::filesystem;
using commandtest::DiffOpen;
using testing::ElementsAre;
using testsupport::readFile;
using testsupport::writeFile;

TEST_F(DiffOpen, CopiesIntoTheCacheAndOpensTheCopies) {
  // The second name is full of characters that a shell would split or expand, and the third looks
  // like an option; each must reach the opener as it is.
  for (const std::string name : {"report.xlsx", "Q&A 50%^ $x 'it' \"q\".xlsx", "-r.xlsx"}) {
    writeFile(dir / "old" / name, "old bytes");
    writeFile(dir / "new" / name, "new bytes");
    // An earlier copy of the same name is replaced.
    writeFile(cache / ("[OLD]" + name), "stale and much longer than the new copy");
    // Each round starts afresh, since the check below expects just the two paths of the current
    // name.
    opener.forget();
    const auto got = testsupport::captureStdout(
        [&] { return celdo::handleDiffOpen((dir / "old" / name).string(), (dir / "new" / name).string()) ? 0 : 1; });
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(readFile(cache / ("[OLD]" + name)), "old bytes");
    EXPECT_EQ(readFile(cache / ("[NEW]" + name)), "new bytes");
    // Here the [NEW] copy is listed first, while the messages in the next test name [OLD] first,
    // so don't read this list as the order of opening.
    EXPECT_THAT(opener.opened(2),
                ElementsAre((cache / ("[NEW]" + name)).string(), (cache / ("[OLD]" + name)).string()));
  }
}

TEST_F(DiffOpen, AnOpenerThatCannotStartIsReportedAndDiffGoesOn) {
  opener.takeAway();
  writeFile(dir / "a.xlsx", "a");
  writeFile(dir / "b.xlsx", "b");
  const auto got = testsupport::captureStdout(
      [&] { return celdo::handleDiffOpen((dir / "a.xlsx").string(), (dir / "b.xlsx").string()) ? 0 : 1; });
  // A failed start changes neither the status nor the second attempt: both copies get their own
  // message.
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "Error opening file " + (cache / "[OLD]a.xlsx").string() +
                         ": cannot start xdg-open: No such file or directory\nError opening file " +
                         (cache / "[NEW]b.xlsx").string() + ": cannot start xdg-open: No such file or directory\n");
}

}  // namespace
