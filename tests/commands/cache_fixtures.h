#pragma once
// Tests that use the cache folder point it into a temporary folder first.
// The fixtures serve the tests of every system under one suite name each,
// so they live here rather than once per file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/run.h"
#include "fixtures.h"
#include "system.h"

namespace commandtest {

// The cache base variable points at `base` (the temporary folder, or a
// folder below it) while the test runs; celdo's own folder is `cache`.
class CacheFixture : public testing::Test {
 protected:
  explicit CacheFixture(const std::filesystem::path& below = {})
      : base(below.empty() ? dir.path() : dir / below),
        cache(base / "celdo"),
        env(testsupport::kCacheHomeVariable, testsupport::utf8(base)) {}

  testsupport::TempDir dir;
  std::filesystem::path base;
  std::filesystem::path cache;
  testsupport::ScopedEnv env;
};

class Clear : public CacheFixture {
 protected:
  // Runs `clear`; its output, after checking its exit status.
  std::string run(int expectedStatus = 0) {
    const auto result = testsupport::captureStdout([] { return celdo::runClear({}); });
    EXPECT_EQ(result.status, expectedStatus);
    return result.out;
  }
  // The line for one entry of the cache, by its name.
  [[nodiscard]] std::string deleted(const std::string& name) const {
    return "Deleted file '" + testsupport::native(testsupport::utf8(cache) + "/" + name) + "'\n";
  }
  [[nodiscard]] std::string notDeleted(const std::string& name) const {
    return "Error occurred while deleting file '" + testsupport::native(testsupport::utf8(cache) + "/" + name) + "'\n";
  }
};

// For `diff --open`: the cache deeper down, which the copies must create,
// and a stand-in for the opener.
class DiffOpen : public CacheFixture {
 protected:
  DiffOpen() : CacheFixture(std::filesystem::path("deep") / "cache"), opener(dir.path()) {}

  testsupport::OpenerStandIn opener;
};

}  // namespace commandtest
