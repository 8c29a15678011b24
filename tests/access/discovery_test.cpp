#include "access/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using celdo::findExcelFiles;
using celdo::isExcelFile;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(IsExcelFile, DecidesByLowerCasedExtensionOnly) {
  const struct {
    const char* path;
    bool expected;
  } cases[] = {
      {"a.xlsx", true},
      {"BOOK.XLSX", true},
      {"Book.Xlsm", true},
      {"t.xltx", true},
      {"t.XLTM", true},
      {"addin.xlam", true},
      {".xlsx", true},
      {"~$lock.xlsx", true},
      {"dir.d/x.xlsx", true},
      {"a.b.xlsx", true},
      {"data.xls", false},
      {"data.xlsb", false},
      {"data.csv", false},
      {"xlsx", false},
      {"noext", false},
      {"", false},
      {"a.xlsx.bak", false},
      {"a.xlsx/", false},
      {"dir.xlsx/file", false},
      {"dir.xlsx\\file", false},
      {"a.xlsx ", false},
      // Only the last dot counts, and nothing after a separator.
      {"a.xlsx.", false},
      // Non-ASCII letters never lower-case to the ASCII extensions.
      {"a.xl\xC5\xBFx", false},  // LONG S folds to s but lower-cases to itself
      {"a.\xE2\x84\xAAlsx", false},
      {"a.xls\xC4\xB0", false},
      {"a.xls\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isExcelFile(c.path), c.expected) << c.path;
}

class FindExcelFiles : public testing::Test {
 protected:
  void touch(const std::string& rel) { testsupport::writeFile(dir / rel, "x"); }
  void mkdir(const std::string& rel) { fs::create_directories(dir / rel); }
  std::string at(const std::string& rel) const { return (dir / rel).string(); }

  testsupport::TempDir dir;
};

TEST_F(FindExcelFiles, RecursiveWalksDepthFirstInByteOrder) {
  for (const char* f : {"b.xlsx", "a/z.xlsx", "A.xlsx", "a/sub/y.XLSM", "a/notes.txt", "c.csv", "B.xls"}) touch(f);
  mkdir("archive.xlsx/inner");
  touch("archive.xlsx/inner/k.xltx");
  mkdir("empty");
  EXPECT_THAT(findExcelFiles(dir.path().string(), true), ElementsAre(at("A.xlsx"), at("a/sub/y.XLSM"), at("a/z.xlsx"),
                                                                     at("archive.xlsx/inner/k.xltx"), at("b.xlsx")));
}

TEST_F(FindExcelFiles, NonRecursiveListsOnlyTheFolderItself) {
  for (const char* f : {"b.xlsx", "a/z.xlsx", "A.xlsx", "x.txt"}) touch(f);
  mkdir("folder.xlsx");
  EXPECT_THAT(findExcelFiles(dir.path().string(), false), ElementsAre(at("A.xlsx"), at("b.xlsx")));
}

TEST_F(FindExcelFiles, PathsAreCleanedJoinsOfTheArgument) {
  touch("sub/a.xlsx");
  mkdir("x");
  const std::string root = dir.path().string();
  for (bool recursive : {true, false}) {
    EXPECT_THAT(findExcelFiles(root + "/sub/", recursive), ElementsAre(at("sub/a.xlsx"))) << recursive;
    EXPECT_THAT(findExcelFiles(root + "//sub/./", recursive), ElementsAre(at("sub/a.xlsx"))) << recursive;
    EXPECT_THAT(findExcelFiles(root + "/x/../sub", recursive), ElementsAre(at("sub/a.xlsx"))) << recursive;
  }
  // "." gives bare names.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path() / "sub");
  const auto recursiveDot = findExcelFiles(".", true);
  const auto flatDot = findExcelFiles("./", false);
  fs::current_path(cwd);
  EXPECT_THAT(recursiveDot, ElementsAre("a.xlsx"));
  EXPECT_THAT(flatDot, ElementsAre("a.xlsx"));
}

TEST_F(FindExcelFiles, SymbolicLinksAreNeverEntered) {
  touch("real/r.xlsx");
  touch("top.xlsx");
  fs::create_directory_symlink(dir / "real", dir / "linkdir");
  fs::create_directory_symlink(dir / "real", dir / "linkdir.xlsx");
  fs::create_symlink(dir / "top.xlsx", dir / "linkfile.xlsx");
  fs::create_symlink(dir / "missing", dir / "dangling.xlsx");
  // Links count as files: listed by name, never walked into.
  EXPECT_THAT(
      findExcelFiles(dir.path().string(), true),
      ElementsAre(at("dangling.xlsx"), at("linkdir.xlsx"), at("linkfile.xlsx"), at("real/r.xlsx"), at("top.xlsx")));
  EXPECT_THAT(findExcelFiles(dir.path().string(), false),
              ElementsAre(at("dangling.xlsx"), at("linkdir.xlsx"), at("linkfile.xlsx"), at("top.xlsx")));
  // A folder argument that is a link: not entered when recursive, followed otherwise.
  EXPECT_THAT(findExcelFiles(at("linkdir"), true), IsEmpty());
  EXPECT_THAT(findExcelFiles(at("linkdir"), false), ElementsAre(at("linkdir/r.xlsx")));
  EXPECT_THAT(findExcelFiles(at("linkdir.xlsx"), true), ElementsAre(at("linkdir.xlsx")));
}

// Permissions do not bind root, so the listing runs in a child that drops to
// an unprivileged user; the child sends back the paths, one per line.
std::vector<std::string> findAsUnprivileged(const std::string& folder, bool recursive) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    std::string text;
    for (const auto& p : findExcelFiles(folder, recursive)) text += p + "\n";
    const bool ok = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST_F(FindExcelFiles, UnreadableFoldersAreSkippedSilently) {
  touch("a.xlsx");
  touch("locked/hidden.xlsx");
  touch("locked.d/in.xlsx");
  touch("searchonly/s.xlsx");
  touch("z.xlsx");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (const char* d : {"a.xlsx", "z.xlsx", "locked.d", "locked.d/in.xlsx"}) {
    fs::permissions(dir / d, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  fs::permissions(dir / "locked", fs::perms::none);
  // Listable, but its entries cannot be examined.
  fs::permissions(dir / "searchonly", fs::perms::owner_read | fs::perms::others_read);
  EXPECT_THAT(findAsUnprivileged(dir.path().string(), true),
              ElementsAre(at("a.xlsx"), at("locked.d/in.xlsx"), at("z.xlsx")));
  EXPECT_THAT(findAsUnprivileged(at("locked"), false), IsEmpty());
  EXPECT_THAT(findAsUnprivileged(at("locked"), true), IsEmpty());
}

TEST_F(FindExcelFiles, MissingOrEmptyFoldersGiveNothing) {
  mkdir("empty");
  touch("only.txt");
  for (bool recursive : {true, false}) {
    EXPECT_THAT(findExcelFiles(at("empty"), recursive), IsEmpty());
    EXPECT_THAT(findExcelFiles(at("missing"), recursive), IsEmpty());
    EXPECT_THAT(findExcelFiles("", recursive), IsEmpty());
  }
  EXPECT_THAT(findExcelFiles(dir.path().string(), true), IsEmpty());
}

TEST(RelativePath, StripsTheFolderArgument) {
  const struct {
    const char* folder;
    const char* path;
    const char* expected;
  } cases[] = {
      {"old", "old/a.xlsx", "a.xlsx"},     {"old/", "old/x/a.xlsx", "x/a.xlsx"},
      {"./old/.", "old/a.xlsx", "a.xlsx"}, {".", "x/a.xlsx", "x/a.xlsx"},
      {"./", "a.xlsx", "a.xlsx"},          {"/", "/a.xlsx", "a.xlsx"},
      {"../up", "../up/a.xlsx", "a.xlsx"}, {"/abs/dir", "/abs/dir/s/a.xlsx", "s/a.xlsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(celdo::relativePath(c.folder, c.path), c.expected) << c.folder;
}

}  // namespace
