/*
 * Checks on POSIX systems how replaceFile and createFile put a finished file in place: its
 * content, its permission bits, links on the way to it, error texts and what the folder holds
 * afterwards. The file tests work in a temporary folder and pass a writer, a function that gets an
 * open descriptor and returns success or an error. Since the call runs the writer in its middle,
 * some tests use it to list or change the folder at just that moment. Listings then show whether a
 * temporary was left, and a stamp taken beforehand lets the call notice another program's change.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/file_replace.h"

namespace celdo {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The returned writer owns its text, so it can run after the argument is gone. Writing fewer bytes
// than asked counts as a failure.
FileWriter writing(std::string text) {
  return [text = std::move(text)](int fd) -> Result<void> {
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return fail("short write");
    return {};
  };
}

// Writes part of a file, then fails as a writer does when a disk fills up.
Result<void> failHalfway(int fd) {
  if (::write(fd, "partial", 7) != 7) return fail("short write");
  return fail("write: no space left on device");
}

// Sorted, because a directory iterator gives entries in no set order. Dot files are listed too, so
// a forgotten temporary shows up whatever its name.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
  std::ranges::sort(found);
  return found;
}

// Follows links, as stat does. The mask 07777 drops the file type and keeps the permission, set-id
// and sticky bits.
mode_t modeOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Sets the umask for one scope.
class ScopedUmask {
 public:
  // umask() can only be read by setting it, so the one call installs the new mask and yields the
  // old one. The mask belongs to the whole process, hence the restoring destructor.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST(ReplaceFile, ReplacesTheContentAndKeepsTheMode) {
  TempDir dir;
  const auto file = dir / "book.xlsx";
  writeFile(file, "old content, longer than the new");
  // Set explicitly, so that the mode checked below does not depend on the umask the tests run
  // under.
  fs::permissions(file, fs::perms(0640));
  ASSERT_TRUE(replaceFile(file, writing("new")).has_value());
  EXPECT_EQ(readFile(file), "new");
  EXPECT_EQ(modeOf(file), 0640u);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"book.xlsx"});
}

// While it is written the new file has no name (the test folder's file
// system has unnamed files), so a run killed meanwhile leaves nothing behind.
TEST(ReplaceFile, TheTemporaryHasNoNameWhileItIsWritten) {
  TempDir dir;
  const auto file = dir / "book.xlsx";
  writeFile(file, "old");
  std::vector<std::string> seen;
  std::string linkText;
  const auto watching = [&](int fd) {
    // Listed from inside the writer, when the new file is open but not yet in place.
    seen = names(dir.path());
    std::error_code ec;
    // Linux shows an open file without a name as its old path plus " (deleted)". With the error
    // code overload a failed read gives an empty text, which fails the check below instead of
    // throwing.
    linkText = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
    return writing("new")(fd);
  };
  ASSERT_TRUE(replaceFile(file, watching).has_value());
  EXPECT_EQ(seen, std::vector<std::string>{"book.xlsx"});
  EXPECT_TRUE(linkText.ends_with(" (deleted)")) << linkText;
  EXPECT_EQ(readFile(file), "new");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"book.xlsx"});

  ASSERT_TRUE(createFile(dir / "new.xlsx", watching).has_value());
  // The name new.xlsx is absent here although its content was being written: it appears only after
  // the writer has returned.
  EXPECT_EQ(seen, std::vector<std::string>{"book.xlsx"});
  EXPECT_EQ(readFile(dir / "new.xlsx"), "new");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"book.xlsx", "new.xlsx"}));
}

TEST(ReplaceFile, WritesThroughALinkThatStaysALink) {
  TempDir dir;
  writeFile(dir / "real" / "book.xlsx", "old");
  fs::permissions(dir / "real" / "book.xlsx", fs::perms(0600));
  fs::create_directory(dir / "links");
  // A relative chain: each target is read from the folder of its link.
  fs::create_symlink("../real/book.xlsx", dir / "links" / "first.xlsx");
  // The chain runs second.xlsx, first.xlsx, ../real/book.xlsx, so two links must be followed
  // before the file to replace is known.
  fs::create_symlink("first.xlsx", dir / "links" / "second.xlsx");

  ASSERT_TRUE(replaceFile(dir / "links" / "second.xlsx", writing("new")).has_value());
  EXPECT_TRUE(fs::is_symlink(dir / "links" / "second.xlsx"));
  EXPECT_TRUE(fs::is_symlink(dir / "links" / "first.xlsx"));
  EXPECT_EQ(readFile(dir / "real" / "book.xlsx"), "new");
  EXPECT_EQ(modeOf(dir / "real" / "book.xlsx"), 0600u);
  // Both folders are listed, since a temporary could be left beside the links as well as beside
  // the real file.
  EXPECT_EQ(names(dir / "real"), std::vector<std::string>{"book.xlsx"});
  EXPECT_EQ(names(dir / "links"), (std::vector<std::string>{"first.xlsx", "second.xlsx"}));
}

TEST(ReplaceFile, AFailureLeavesTheOriginalAndNoTemporary) {
  TempDir dir;
  const auto file = dir / "book.xlsx";
  writeFile(file, "original");
  const auto r = replaceFile(file, failHalfway);
  ASSERT_FALSE(r.has_value());
  // The writer's own message comes back unchanged, with no operation or path put before it.
  EXPECT_EQ(r.error().message, "write: no space left on device");
  EXPECT_EQ(readFile(file), "original");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"book.xlsx"});

  fs::create_directory(dir / "folder.xlsx");
  const auto onFolder = replaceFile(dir / "folder.xlsx", writing("x"));
  ASSERT_FALSE(onFolder.has_value());
  EXPECT_EQ(onFolder.error().message, "open " + (dir / "folder.xlsx").string() + ": is a directory");
  EXPECT_TRUE(fs::is_empty(dir / "folder.xlsx"));
}

// Takes the stamp through a descriptor of its own and closes it again. The checks are EXPECT, as
// ASSERT cannot be used in a function that returns a value; on failure an empty stamp is returned.
FileStamp stampOfPath(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  auto stamp = stampOf(fd);
  ::close(fd);
  EXPECT_TRUE(stamp.has_value());
  return stamp.value_or(FileStamp{});
}

// Another program saving the file, or putting a folder in its place, while
// ours is still writing (or before it starts): its work is never undone.
TEST(ReplaceFile, AFileChangedSinceItWasReadIsLeftAlone) {
  TempDir dir;
  const auto file = dir / "book.xlsx";
  writeFile(file, "as read");
  const FileStamp stamp = stampOfPath(file);
  EXPECT_TRUE(replaceFile(file, writing("mine"), &stamp).has_value()) << "an unchanged file is replaced";
  EXPECT_EQ(readFile(file), "mine");

  const std::string changed = "rename " + file.string() + ": the file changed since it was read";
  struct Case {
    const char* what;
    std::function<void()> meddle;
    // False puts the change between taking the stamp and calling replaceFile; true puts it inside
    // the writer, after the call has begun.
    bool duringTheWrite;
  };
  const Case cases[] = {
      {"saved by another program meanwhile",
       [&] {
         // Renaming brings in a different file under the same name, with 6 bytes where "as read"
         // has 7.
         writeFile(dir / "theirs", "theirs");
         fs::rename(dir / "theirs", file);
       },
       true},
      {"saved before the replacement starts",
       [&] {
         writeFile(dir / "theirs", "theirs");
         fs::rename(dir / "theirs", file);
       },
       false},
      {"rewritten in place to another length", [&] { writeFile(file, "theirs, longer"); }, true},
  };
  for (const auto& c : cases) {
    // Starts each case from the same content, as the case before left the other program's text in
    // the file.
    writeFile(file, "as read");
    const FileStamp read = stampOfPath(file);
    if (!c.duringTheWrite) c.meddle();
    const auto r = replaceFile(
        file,
        [&](int fd) {
          if (c.duringTheWrite) c.meddle();
          return writing("mine")(fd);
        },
        &read);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().message, changed) << c.what;
    // The cases leave different texts behind, so this only asks that ours did not win.
    EXPECT_NE(readFile(file), "mine") << c.what;
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"book.xlsx"}) << c.what;
  }

  writeFile(file, "as read");
  const FileStamp read = stampOfPath(file);
  const auto r = replaceFile(
      file,
      [&](int fd) {
        // The name now belongs to a folder, yet the error must be the same as for a changed file.
        fs::remove(file);
        fs::create_directory(file);
        return writing("mine")(fd);
      },
      &read);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, changed);
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"book.xlsx"});
}

TEST(CreateFile, CreatesANewFileWithTheUmaskMode) {
  TempDir dir;
  // Taking the bits of 027 out of 0666 leaves 0640, the mode expected below.
  const ScopedUmask mask(027);
  const auto file = dir / "new.xlsx";
  ASSERT_TRUE(createFile(file, writing("content")).has_value());
  EXPECT_EQ(readFile(file), "content");
  EXPECT_EQ(modeOf(file), 0640u);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"new.xlsx"});
}

TEST(CreateFile, NeverOverwritesAndLeavesNothingBehindOnFailure) {
  TempDir dir;
  const auto file = dir / "book.xlsx";
  writeFile(file, "theirs");
  auto r = createFile(file, writing("ours"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "open " + file.string() + ": file exists");
  EXPECT_EQ(readFile(file), "theirs");

  // A file that appears while ours is being written wins as well.
  const auto late = dir / "late.xlsx";
  // The name is still free when the call starts and taken when the writer ends, so a check at the
  // start alone would not pass: the step that gives the file its name must refuse an existing one.
  r = createFile(late, [&](int fd) {
    writeFile(late, "theirs");
    return writing("ours")(fd);
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "open " + late.string() + ": file exists");
  EXPECT_EQ(readFile(late), "theirs");

  r = createFile(dir / "failed.xlsx", failHalfway);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"book.xlsx", "late.xlsx"}));
}

TEST(CreateFile, ErrorsNameThePathAsGiven) {
  TempDir dir;
  const auto inMissing = dir / "missing" / "book.xlsx";
  auto r = createFile(inMissing, writing("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "open " + inMissing.string() + ": no such file or directory");

  // Permission bits do not stop the superuser, so the rest could not fail as expected. The missing
  // folder above is checked for every user.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms(0555));
  r = createFile(dir / "locked" / "book.xlsx", writing("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "open " + (dir / "locked" / "book.xlsx").string() + ": permission denied");
}

// The expected texts begin in lower case, unlike the usual strerror() wording, and the path is
// neither quoted nor escaped despite its space.
TEST(FailSystem, UsesLowerCaseSystemTexts) {
  const std::tuple<const char*, int, const char*> cases[] = {
      {"open", ENOENT, "open a b.xlsx: no such file or directory"},
      {"chtimes", EACCES, "chtimes a b.xlsx: permission denied"},
      {"open", EISDIR, "open a b.xlsx: is a directory"},
      {"open", ENAMETOOLONG, "open a b.xlsx: file name too long"},
  };
  for (const auto& [op, err, text] : cases) EXPECT_EQ(failSystem(op, "a b.xlsx", err).error().message, text);
}

}  // namespace
}  // namespace celdo
