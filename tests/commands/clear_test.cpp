#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "commands/run.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

// Points the cache at a temporary folder for the duration of a test.
class Clear : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CACHE_HOME")) saved = old;
    setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    cache = dir / "celdo";
  }
  void TearDown() override {
    if (saved.empty())
      unsetenv("XDG_CACHE_HOME");
    else
      setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  }
  std::string run(int expectedStatus = 0) {
    testing::internal::CaptureStdout();
    const int status = celdo::runClear({});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, expectedStatus);
    return out;
  }

  TempDir dir;
  fs::path cache;
  std::string saved;
};

TEST_F(Clear, NothingToDelete) {
  // No folder at all: nothing is created either.
  EXPECT_EQ(run(), "No temporary files found.\n");
  EXPECT_FALSE(fs::exists(cache));
  fs::create_directory(cache);
  EXPECT_EQ(run(), "No temporary files found.\n");
  fs::remove(cache);
  // A file in place of the folder is left alone.
  writeFile(cache, "not a folder");
  EXPECT_EQ(run(), "No temporary files found.\n");
  EXPECT_EQ(testsupport::readFile(cache), "not a folder");
}

TEST_F(Clear, DeletesEveryEntryInNameOrderAndKeepsTheFolder) {
  writeFile(cache / "[OLD]b.xlsx", "o");
  writeFile(cache / "[NEW]b.xlsx", "n");
  writeFile(cache / "x/y/z.xlsx", "z");
  writeFile(cache / "A.xlsx", "a");
  const std::string c = cache.string();
  EXPECT_EQ(run(), "Deleted file '" + c + "/A.xlsx'\nDeleted file '" + c + "/[NEW]b.xlsx'\nDeleted file '" + c +
                       "/[OLD]b.xlsx'\nDeleted file '" + c + "/x'\n");
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
}

TEST_F(Clear, SymbolicLinksAreRemovedNotFollowed) {
  TempDir outside;
  writeFile(outside / "keep.xlsx", "precious");
  writeFile(cache / "copy.xlsx", "c");
  fs::create_directory_symlink(outside.path(), cache / "linkdir");
  fs::create_symlink(outside / "keep.xlsx", cache / "linkfile.xlsx");
  run();
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_EQ(testsupport::readFile(outside / "keep.xlsx"), "precious");
}

TEST_F(Clear, AFailedRemovalIsReportedAndTheRestGoesOn) {
  // The end-to-end tests cover this as an unprivileged user when run as root.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  writeFile(cache / "a.xlsx", "a");
  writeFile(cache / "locked/inner.xlsx", "i");
  writeFile(cache / "z.xlsx", "z");
  fs::permissions(cache / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string c = cache.string();
  EXPECT_EQ(run(), "Deleted file '" + c + "/a.xlsx'\nError occurred while deleting file '" + c +
                       "/locked'\nDeleted file '" + c + "/z.xlsx'\n");
  EXPECT_TRUE(fs::exists(cache / "locked/inner.xlsx"));
}

TEST_F(Clear, NoCacheDirectoryIsFatal) {
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(run(1), "Error getting cache directory: path in $XDG_CACHE_HOME is relative\n");
}

}  // namespace
