#include "commands/diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "commands/run.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

std::string capture(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

// Compares by bytes and records every pair it was given.
struct FakeCompare {
  std::vector<std::pair<std::string, std::string>> calls;
  std::vector<celdo::sheetResult> operator()(const std::string& a, const std::string& b) {
    calls.emplace_back(a, b);
    if (readFile(a) == readFile(b)) return {};
    return {{"Summary", "changed"}};
  }
};

std::vector<std::string> names(const std::vector<celdo::bookResult>& books) {
  std::vector<std::string> out;
  for (const auto& b : books) out.push_back(b.fileName);
  return out;
}

TEST(CompareFolders, MatchesByRelativePathInByteOrder) {
  TempDir dir;
  const fs::path o = dir / "old";
  const fs::path n = dir / "new";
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
  // The folder arguments appear as typed, trailing separator included.
  const std::string arg1 = o.string() + "/";
  const std::string arg2 = n.string();
  const auto books = celdo::compareFolders(arg1, arg2, std::ref(fake));
  EXPECT_THAT(names(books), ElementsAre("[#d55e00]-Book.xlsx[-]", "[#f0e442]b.xlsx[-]", "[#56b4e9]+book.xlsx[-]",
                                        "[#d55e00]-only_old.XLSM[-]", "[#f0e442]sub/deep/c.xlsx[-]",
                                        "[#d55e00]-x/a.xlsx[-]", "[#56b4e9]+y.xltx[-]"));
  // Every pair is compared with the full paths, in order; one-sided files never.
  EXPECT_THAT(fake.calls, ElementsAre(std::pair((o / "a.xlsx").string(), (n / "a.xlsx").string()),
                                      std::pair((o / "b.xlsx").string(), (n / "b.xlsx").string()),
                                      std::pair((o / "dir.xlsx/in.xlsx").string(), (n / "dir.xlsx/in.xlsx").string()),
                                      std::pair((o / "sub/deep/c.xlsx").string(), (n / "sub/deep/c.xlsx").string())));
  ASSERT_EQ(books.size(), 7U);
  EXPECT_EQ(books[1].sheets.size(), 1U);
  EXPECT_EQ(books[1].sheets[0].content, "changed");
  ASSERT_EQ(books[0].sheets.size(), 1U);
  EXPECT_EQ(books[0].sheets[0].title, "Summary");
  EXPECT_EQ(books[0].sheets[0].content, "\nBook.xlsx only exists in " + arg1);
  EXPECT_EQ(books[6].sheets[0].content, "\ny.xltx only exists in " + arg2);
  EXPECT_EQ(books[5].sheets[0].content, "\nx/a.xlsx only exists in " + arg1);
}

TEST(CompareFolders, NothingOrOnlyEqualPairsGiveNoRecords) {
  TempDir dir;
  fs::create_directories(dir / "e1");
  fs::create_directories(dir / "e2");
  writeFile(dir / "s1/a.xlsx", "same");
  writeFile(dir / "s2/a.xlsx", "same");
  FakeCompare fake;
  EXPECT_THAT(celdo::compareFolders((dir / "e1").string(), (dir / "e2").string(), std::ref(fake)), IsEmpty());
  EXPECT_THAT(celdo::compareFolders((dir / "s1").string(), (dir / "s2").string(), std::ref(fake)), IsEmpty());
  EXPECT_EQ(fake.calls.size(), 1U);
}

TEST(CompareFolders, FolderLinkContributesNothing) {
  TempDir dir;
  writeFile(dir / "real/a.xlsx", "x");
  writeFile(dir / "other/a.xlsx", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  FakeCompare fake;
  const auto books = celdo::compareFolders((dir / "link").string(), (dir / "other").string(), std::ref(fake));
  EXPECT_THAT(names(books), ElementsAre("[#56b4e9]+a.xlsx[-]"));
  EXPECT_THAT(fake.calls, IsEmpty());
}

// The cache points into a temporary folder and a stand-in opener on PATH
// appends each argument it gets to a log.
class DiffOpen : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CACHE_HOME", "PATH"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    cache = dir / "deep/cache";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    log = dir / "opened.log";
    writeFile(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms(0755));
    setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    celdoCache = cache / "celdo";
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  // The sorted lines of the log once `count` have arrived (openers run detached).
  std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      const std::string text = fs::exists(log) ? readFile(log) : "";
      for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1)
        lines.push_back(text.substr(s, e - s));
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ranges::sort(lines);
    return lines;
  }

  TempDir dir;
  fs::path cache;
  fs::path celdoCache;
  fs::path log;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(DiffOpen, CopiesIntoTheCacheAndOpensTheCopies) {
  for (const std::string name : {"report.xlsx", "Q&A 50%^ $x 'it' \"q\".xlsx", "-r.xlsx"}) {
    writeFile(dir / "old" / name, "old bytes");
    writeFile(dir / "new" / name, "new bytes");
    // An earlier copy of the same name is replaced.
    writeFile(celdoCache / ("[OLD]" + name), "stale and much longer than the new copy");
    fs::remove(log);
    bool ok = false;
    EXPECT_EQ(
        capture([&] { ok = celdo::handleDiffOpen((dir / "old" / name).string(), (dir / "new" / name).string()); }), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(readFile(celdoCache / ("[OLD]" + name)), "old bytes");
    EXPECT_EQ(readFile(celdoCache / ("[NEW]" + name)), "new bytes");
    EXPECT_THAT(opened(2),
                ElementsAre((celdoCache / ("[NEW]" + name)).string(), (celdoCache / ("[OLD]" + name)).string()));
  }
}

TEST_F(DiffOpen, FailuresStopBeforeAnythingIsOpened) {
  writeFile(dir / "a.xlsx", "a");
  writeFile(dir / "afile", "not a folder");
  const std::string a = (dir / "a.xlsx").string();
  const std::string missing = (dir / "missing.xlsx").string();
  const struct {
    std::string cacheHome;
    std::string path1;
    std::string path2;
    std::string output;
  } cases[] = {
      {cache.string(), missing, a, "Error copying file1: open " + missing + ": No such file or directory\n"},
      {cache.string(), a, missing, "Error copying file2: open " + missing + ": No such file or directory\n"},
      {(dir / "afile").string(), a, a,
       "Error creating cache directory: mkdir " + (dir / "afile").string() + ": Not a directory\n"},
      {"relative", a, a, "Error getting cache directory: path in $XDG_CACHE_HOME is relative\n"},
  };
  for (const auto& c : cases) {
    setenv("XDG_CACHE_HOME", c.cacheHome.c_str(), 1);
    bool ok = true;
    EXPECT_EQ(capture([&] { ok = celdo::handleDiffOpen(c.path1, c.path2); }), c.output);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fs::exists(celdoCache / "[NEW]a.xlsx") || fs::exists(celdoCache / "[NEW]missing.xlsx"));
  }
  // The first copy was made before the second one failed.
  EXPECT_TRUE(fs::exists(celdoCache / "[OLD]a.xlsx"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(DiffOpen, AnOpenerThatCannotStartIsReportedAndDiffGoesOn) {
  setenv("PATH", (dir / "nowhere").c_str(), 1);
  writeFile(dir / "a.xlsx", "a");
  writeFile(dir / "b.xlsx", "b");
  bool ok = false;
  const std::string out =
      capture([&] { ok = celdo::handleDiffOpen((dir / "a.xlsx").string(), (dir / "b.xlsx").string()); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "Error opening file " + (celdoCache / "[OLD]a.xlsx").string() +
                     ": cannot start xdg-open: No such file or directory\nError opening file " +
                     (celdoCache / "[NEW]b.xlsx").string() + ": cannot start xdg-open: No such file or directory\n");
}

TEST_F(DiffOpen, RunDiffRefusesBadPathsBeforeCopyingOrComparing) {
  writeFile(dir / "a.xlsx", "a");
  fs::create_directories(dir / "d1");
  fs::create_directories(dir / "d2");
  fs::create_symlink(dir / "gone", dir / "dangling.xlsx");
  const std::string a = (dir / "a.xlsx").string();
  const std::string d1 = (dir / "d1").string();
  const std::string d2 = (dir / "d2").string();
  const std::string missing = (dir / "missing.xlsx").string();
  const std::string dangling = (dir / "dangling.xlsx").string();
  const struct {
    celdo::Args args;
    bool open;
    const char* output;
  } cases[] = {
      {{missing, a}, false, "Error accessing paths.\n"},
      {{a, missing}, true, "Error accessing paths.\n"},
      {{dangling, a}, false, "Error accessing paths.\n"},
      {{d1, missing}, false, "Error accessing paths.\n"},
      {{a, d1}, false, "Cannot compare a file with a directory.\n"},
      {{d1, a}, true, "Cannot compare a file with a directory.\n"},
      {{d1, d2}, true, "Cannot use --open option when comparing directories.\n"},
  };
  for (const auto& c : cases) {
    int status = 0;
    celdo::DiffOptions options;
    options.open = c.open;
    EXPECT_EQ(capture([&] { status = celdo::runDiff(c.args, options); }), c.output) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(status, 1);
  }
  EXPECT_FALSE(fs::exists(celdoCache));
}

}  // namespace
