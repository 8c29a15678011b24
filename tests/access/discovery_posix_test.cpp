// Links and permissions as POSIX has them: symlink(2), and mode bits that
// bind every user but root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "access/discovery.h"
#include "fixtures.h"
#include "folder_fixture.h"

namespace {

namespace fs = std::filesystem;
using celdo::findExcelFiles;
using testing::ElementsAre;
using testing::IsEmpty;
using FindExcelFiles = discoverytest::FolderFixture;

TEST_F(FindExcelFiles, SymbolicLinksAreNeverEntered) {
  touch("real/r.xlsx");
  touch("top.xlsx");
  fs::create_directory_symlink(dir / "real", dir / "linkdir");
  fs::create_directory_symlink(dir / "real", dir / "linkdir.xlsx");
  fs::create_symlink(dir / "top.xlsx", dir / "linkfile.xlsx");
  fs::create_symlink(dir / "missing", dir / "dangling.xlsx");
  // Links count as files: listed by name, never walked into.
  EXPECT_THAT(findExcelFiles(root(), true), ElementsAre(at("dangling.xlsx"), at("linkdir.xlsx"), at("linkfile.xlsx"),
                                                        at("real/r.xlsx"), at("top.xlsx")));
  EXPECT_THAT(findExcelFiles(root(), false),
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
    // The group goes first, because after setuid() the process no longer has the right to change
    // it. A child that is not root keeps its user, as permissions bind it already.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    std::string text;
    for (const auto& p : findExcelFiles(folder, recursive)) text += p + "\n";
    const bool ok = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // _exit() skips destructors and exit handlers, so the child does not clean up the temporary
    // directory the parent still uses.
    _exit(ok ? 0 : 1);
  }
  // While the parent holds its own write end open, read() would never report the end of the pipe.
  close(fds[1]);
  std::string text;
  char buf[4096];
  // Read to the end before waitpid(), or a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A marker instead of an empty list, so that a broken child cannot pass for a listing that found
  // nothing.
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
  EXPECT_THAT(findAsUnprivileged(root(), true), ElementsAre(at("a.xlsx"), at("locked.d/in.xlsx"), at("z.xlsx")));
  EXPECT_THAT(findAsUnprivileged(at("locked"), false), IsEmpty());
  EXPECT_THAT(findAsUnprivileged(at("locked"), true), IsEmpty());
}

}  // namespace
