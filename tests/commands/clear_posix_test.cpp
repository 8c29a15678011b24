// Permissions as they bind every user but root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cache_fixtures.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using commandtest::Clear;
using testsupport::writeFile;

TEST_F(Clear, AFailedRemovalIsReportedAndTheRestGoesOn) {
  // The end-to-end tests cover this as an unprivileged user when run as root.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  writeFile(cache / "a.xlsx", "a");
  writeFile(cache / "locked/inner.xlsx", "i");
  writeFile(cache / "z.xlsx", "z");
  fs::permissions(cache / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(run(), deleted("a.xlsx") + notDeleted("locked") + deleted("z.xlsx"));
  EXPECT_TRUE(fs::exists(cache / "locked/inner.xlsx"));
}

}  // namespace
