/*
 * Tests the diff command around the comparison itself: pairing the files of two folders, copying
 * for --open, and refusing bad paths. The folder tests hand compareFolders a fake that compares
 * bytes and records its calls, so their files needn't be real workbooks. The --open tests use the
 * fixture's cache folder and opener, and check the printed text and the status together with what
 * was, or wasn't, left in the cache.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "cache_fixtures.h"
#include "commands/diff.h"
#include "commands/run.h"
#include "fixtures.h"
#include "system.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

using commandtest::DiffOpen;
using testsupport::native;
using testsupport::utf8;

// Compares by bytes and records every pair it was given.
struct FakeCompare {
  // Kept in call order, so a test can check which pairs were compared and in what order.
  std::vector<std::pair<std::string, std::string>> calls;
  std::vector<celdo::sheetResult> operator()(const std::string& a, const std::string& b) {
    calls.emplace_back(a, b);
    // No sheet results means equal, and compareFolders then leaves the pair out of its records.
    if (readFile(testsupport::fromUtf8(a)) == readFile(testsupport::fromUtf8(b))) return {};
    return {{"Summary", "changed"}};
  }
};

// A file's path as a folder listing gives it: cleaned, with the system's separators.
std::string listed(const fs::path& folder, const std::string& rel) { return native(utf8(folder) + "/" + rel); }

std::vector<std::string> names(const std::vector<celdo::bookResult>& books) {
  std::vector<std::string> out;
  for (const auto& b : books) out.push_back(b.fileName);
  return out;
}

TEST(CompareFolders, MatchesByRelativePathInByteOrder) {
  TempDir dir;
  const fs::path o = dir / "old";
  const fs::path n = dir / "new";
  // The set covers equal and differing pairs, names that differ only in case, one-sided files,
  // other endings in upper and lower case, files that aren't workbooks, and a folder whose own
  // name ends in .xlsx.
  for (const auto& [file, text] : std::vector<std::pair<fs::path, std::string>>{
           {o / "a.xlsx", "same"},
           {n / "a.xlsx", "same"},
           {o / "b.xlsx", "1"},
           {n / "b.xlsx", "2"},
           {o / "Book.xlsx", "x"},
           {n / "book.xlsx", "x"},
           {o / "x/a.xlsx", "x"},
           {o / "only_old.XLSM", "x"},
           {n / "y.xltx", "x"},
           {o / "sub/deep/c.xlsx", "1"},
           {n / "sub/deep/c.xlsx", "2"},
           {o / "notes.txt", "1"},
           {n / "notes.txt", "2"},
           {n / "data.csv", "x"},
           {o / "dir.xlsx/in.xlsx", "x"},
           {n / "dir.xlsx/in.xlsx", "x"},
       })
    writeFile(file, text);

  FakeCompare fake;
  // The folder arguments appear as typed, trailing separator included;
  // relative paths have the system's separators.
  const std::string arg1 = utf8(o) + "/";
  const std::string arg2 = utf8(n);
  // Passed by reference because a copy of the fake would record the calls in itself and leave
  // fake.calls empty.
  const auto books = celdo::compareFolders(arg1, arg2, std::ref(fake));
  // A minus marks a file found only in the old folder, a plus one found only in the new folder,
  // and no sign a pair that differs. By bytes, Book.xlsx comes before b.xlsx (B is 0x42, b is
  // 0x62), and b.xlsx before book.xlsx (the dot is 0x2E, o is 0x6F). The equal pairs a.xlsx and
  // dir.xlsx/in.xlsx give no record.
  EXPECT_THAT(names(books), ElementsAre("[#d55e00]-Book.xlsx[-]", "[#f0e442]b.xlsx[-]", "[#56b4e9]+book.xlsx[-]",
                                        "[#d55e00]-only_old.XLSM[-]", "[#f0e442]" + native("sub/deep/c.xlsx") + "[-]",
                                        "[#d55e00]-" + native("x/a.xlsx") + "[-]", "[#56b4e9]+y.xltx[-]"));
  // Every pair is compared with the full paths, in order; one-sided files never.
  EXPECT_THAT(fake.calls, ElementsAre(std::pair(listed(o, "a.xlsx"), listed(n, "a.xlsx")),
                                      std::pair(listed(o, "b.xlsx"), listed(n, "b.xlsx")),
                                      std::pair(listed(o, "dir.xlsx/in.xlsx"), listed(n, "dir.xlsx/in.xlsx")),
                                      std::pair(listed(o, "sub/deep/c.xlsx"), listed(n, "sub/deep/c.xlsx"))));
  // Stops the test here if the count is off, since the lines below index up to books[6].
  ASSERT_EQ(books.size(), 7U);
  EXPECT_EQ(books[1].sheets.size(), 1U);
  EXPECT_EQ(tabContent(books[1].sheets[0]), "changed");
  ASSERT_EQ(books[0].sheets.size(), 1U);
  EXPECT_EQ(books[0].sheets[0].title, "Summary");
  // A one-sided file still gets one sheet, whose content starts with a line break and ends with
  // the folder argument, here with its trailing slash.
  EXPECT_EQ(books[0].sheets[0].content, "\nBook.xlsx only exists in " + arg1);
  EXPECT_EQ(books[6].sheets[0].content, "\ny.xltx only exists in " + arg2);
  EXPECT_EQ(books[5].sheets[0].content, "\n" + native("x/a.xlsx") + " only exists in " + arg1);
}

TEST(CompareFolders, NothingOrOnlyEqualPairsGiveNoRecords) {
  TempDir dir;
  fs::create_directories(dir / "e1");
  fs::create_directories(dir / "e2");
  writeFile(dir / "s1/a.xlsx", "same");
  writeFile(dir / "s2/a.xlsx", "same");
  FakeCompare fake;
  EXPECT_THAT(celdo::compareFolders(utf8(dir / "e1"), utf8(dir / "e2"), std::ref(fake)), IsEmpty());
  EXPECT_THAT(celdo::compareFolders(utf8(dir / "s1"), utf8(dir / "s2"), std::ref(fake)), IsEmpty());
  // The one call is for the pair in s1 and s2; the empty folders had nothing to compare.
  EXPECT_EQ(fake.calls.size(), 1U);
}

// A link (on Windows a junction) given as a folder is not entered, as no link is.
TEST(CompareFolders, FolderLinkContributesNothing) {
  TempDir dir;
  writeFile(dir / "real/a.xlsx", "x");
  writeFile(dir / "other/a.xlsx", "x");
  if (!testsupport::makeFolderLink(dir / "link", dir / "real")) GTEST_SKIP() << testsupport::kNoLinksHere;
  FakeCompare fake;
  const auto books = celdo::compareFolders(utf8(dir / "link"), utf8(dir / "other"), std::ref(fake));
  // Both folders hold a.xlsx, so entering the link would have made a pair. Instead the file counts
  // as found only in the second folder.
  EXPECT_THAT(names(books), ElementsAre("[#56b4e9]+a.xlsx[-]"));
  EXPECT_THAT(fake.calls, IsEmpty());
}

// The steps run in a fixed order: find the cache folder, create it, copy the first file as [OLD],
// copy the second as [NEW], then open. Each case breaks one of the steps before the opening.
TEST_F(DiffOpen, FailuresStopBeforeAnythingIsOpened) {
  writeFile(dir / "a.xlsx", "a");
  writeFile(dir / "afile", "not a folder");
  const std::string a = utf8(dir / "a.xlsx");
  const std::string missing = utf8(dir / "missing.xlsx");
  const std::string afile = utf8(dir / "afile");
  const auto refused = testsupport::refusedCacheHome();
  const std::string missingText = std::string(": ") + testsupport::kNoSuchFileText + "\n";
  const struct {
    std::optional<std::string> cacheHome;
    std::string path1;
    std::string path2;
    std::string output;
  } cases[] = {
      {utf8(base), missing, a, "Error copying file1: open " + missing + missingText},
      {utf8(base), a, missing, "Error copying file2: open " + missing + missingText},
      {afile, a, a, "Error creating cache directory: mkdir " + afile + ": " + testsupport::kNotAFolderText + "\n"},
      {refused.value, a, a, "Error getting cache directory: " + refused.reason + "\n"},
  };
  for (const auto& c : cases) {
    // Set anew for each case: the usual base for the two copy errors, then a plain file where a
    // folder is needed, then a value that gives no cache folder.
    env.set(c.cacheHome);
    const auto got = testsupport::captureStdout([&] { return celdo::handleDiffOpen(c.path1, c.path2) ? 0 : 1; });
    EXPECT_EQ(got.out, c.output);
    EXPECT_EQ(got.status, 1);
    EXPECT_FALSE(fs::exists(cache / "[NEW]a.xlsx") || fs::exists(cache / "[NEW]missing.xlsx"));
  }
  // The first copy was made before the second one failed.
  EXPECT_TRUE(fs::exists(cache / "[OLD]a.xlsx"));
  // Leaves an opener started by mistake some time to record its call, as the check below could
  // otherwise pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_THAT(opener.opened(0), IsEmpty());
}

TEST_F(DiffOpen, RunDiffRefusesBadPathsBeforeCopyingOrComparing) {
  writeFile(dir / "a.xlsx", "a");
  fs::create_directories(dir / "d1");
  fs::create_directories(dir / "d2");
  const std::string a = utf8(dir / "a.xlsx");
  const std::string d1 = utf8(dir / "d1");
  const std::string d2 = utf8(dir / "d2");
  const std::string missing = utf8(dir / "missing.xlsx");
  // The cases also fix which message wins. A missing path is reported before a mix of file and
  // folder, and that mix before the use of --open on folders, as {d1, a} with open set shows.
  const struct {
    celdo::Args args;
    bool open;
    const char* output;
  } cases[] = {
      {{missing, a}, false, "Error accessing paths.\n"},
      {{a, missing}, true, "Error accessing paths.\n"},
      {{d1, missing}, false, "Error accessing paths.\n"},
      {{a, d1}, false, "Cannot compare a file with a directory.\n"},
      {{d1, a}, true, "Cannot compare a file with a directory.\n"},
      {{d1, d2}, true, "Cannot use --open option when comparing directories.\n"},
  };
  for (const auto& c : cases) {
    celdo::DiffOptions options;
    options.open = c.open;
    const auto got = testsupport::captureStdout([&] { return celdo::runDiff(c.args, options); });
    EXPECT_EQ(got.out, c.output) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(got.status, 1);
  }
  // Some of the cases ask for --open, so a missing cache folder shows that they were refused
  // before the copying began.
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(DiffOpen, RunDiffRefusesADanglingLink) {
  writeFile(dir / "a.xlsx", "a");
  if (!testsupport::makeFileLink(dir / "dangling.xlsx", dir / "gone")) GTEST_SKIP() << testsupport::kNoLinksHere;
  // The link itself exists but its target doesn't, so the path check has to look at the target to
  // refuse it.
  const auto got = testsupport::captureStdout([&] {
    return celdo::runDiff({utf8(dir / "dangling.xlsx"), utf8(dir / "a.xlsx")}, {});
  });
  EXPECT_EQ(got.out, "Error accessing paths.\n");
  EXPECT_EQ(got.status, 1);
  EXPECT_FALSE(fs::exists(cache));
}

}  // namespace
