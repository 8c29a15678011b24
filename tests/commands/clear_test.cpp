/*
 * Runs the clear command on a cache folder below a temporary folder and compares its whole output,
 * then looks at what is left on disk. The fixture sets the cache variable first, so each test only
 * fills the folder, or puts something else in its place, and calls run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cache_fixtures.h"
#include "fixtures.h"
#include "system.h"

namespace {

namespace fs = std::filesystem;
using commandtest::Clear;
using testsupport::writeFile;

TEST_F(Clear, NothingToDelete) {
  // No folder at all: nothing is created either.
  EXPECT_EQ(run(), "No temporary files found.\n");
  // Checked before the folder is made by hand, as this shows that the first run didn't make it.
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
  writeFile(cache / fs::path(u8"Übersicht 2026.xlsx"), "u");
  writeFile(cache / "[OLD]b.xlsx", "o");
  writeFile(cache / "[NEW]b.xlsx", "n");
  writeFile(cache / "x/y/z.xlsx", "z");
  writeFile(cache / "A.xlsx", "a");
  // Names sort by their bytes, whatever the order of writing: A (0x41), [ (0x5B), x (0x78), then
  // the first byte of Ü (0xC3). The folder x gets one line, with none for the file inside it.
  EXPECT_EQ(run(), deleted("A.xlsx") + deleted("[NEW]b.xlsx") + deleted("[OLD]b.xlsx") + deleted("x") +
                       deleted("Übersicht 2026.xlsx"));
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
}

// Links (on Windows a junction for the folder) go themselves and never take
// what they point to with them.
TEST_F(Clear, SymbolicLinksAreRemovedNotFollowed) {
  testsupport::TempDir outside;
  writeFile(outside / "keep.xlsx", "precious");
  writeFile(outside / "sub/deep.xlsx", "deep");
  writeFile(cache / "copy.xlsx", "c");
  if (!testsupport::makeFolderLink(cache / "linkdir", outside.path()) ||
      !testsupport::makeFileLink(cache / "linkfile.xlsx", outside / "keep.xlsx"))
    GTEST_SKIP() << testsupport::kNoLinksHere;
  EXPECT_EQ(run(), deleted("copy.xlsx") + deleted("linkdir") + deleted("linkfile.xlsx"));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_EQ(testsupport::readFile(outside / "keep.xlsx"), "precious");
  EXPECT_EQ(testsupport::readFile(outside / "sub/deep.xlsx"), "deep");
}

TEST_F(Clear, NoCacheDirectoryIsFatal) {
  const auto refused = testsupport::refusedCacheHome();
  // Replaces the value the fixture set, so the command finds no usable base and returns 1.
  env.set(refused.value);
  EXPECT_EQ(run(1), "Error getting cache directory: " + refused.reason + "\n");
}

}  // namespace
