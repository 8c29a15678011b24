/*
 * Checks the POSIX forms of the cache folder lookup, of copyFile and of openFile. The lookup is
 * steered through environment variables that are restored at the end of each scope, and the copies
 * are made in temporary folders. For openFile a fixture writes a small shell script named xdg-open
 * and puts its folder first on PATH. The script logs its arguments, and as it runs on its own
 * after openFile returns, the tests poll the log instead of reading it once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "fixtures.h"
#include "platform/cache_dir.h"
#include "platform/copy_file.h"
#include "platform/open_file.h"
#include "system.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;

// Sorted, so that listings can be compared with a fixed order.
std::vector<std::string> dirNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(CacheDir, FollowsXdgRulesAndCleansThePath) {
  {
    // The doubled and the trailing slash both have to go: "/x//cache/" becomes "/x/cache" before
    // "celdo" is added.
    ScopedEnv xdg("XDG_CACHE_HOME", "/x//cache/");
    EXPECT_EQ(celdo::celdoCacheDir().value(), fs::path("/x/cache/celdo"));
  }
  {
    // An empty variable counts as unset, so the folder under HOME is used.
    ScopedEnv xdg("XDG_CACHE_HOME", "");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(celdo::celdoCacheDir().value(), fs::path("/home/u/.cache/celdo"));
  }
  {
    // A relative path is an error; HOME is set to show that it is not used instead.
    ScopedEnv xdg("XDG_CACHE_HOME", "relative/cache");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_FALSE(celdo::userCacheDir().has_value());
  }
  {
    ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(celdo::celdoCacheDir().has_value());
  }
}

TEST(CopyFile, CopiesBytesAndReplacesAnExistingCopy) {
  TempDir dir;
  std::string bytes(3 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide any power of two, so a block of
  // such a size copied to the wrong place would not match.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  writeFile(dir / "src.xlsx", bytes);
  ASSERT_TRUE(celdo::copyFile((dir / "src.xlsx").string(), (dir / "[OLD]src.xlsx").string()));
  EXPECT_EQ(readFile(dir / "[OLD]src.xlsx"), bytes);
  // The write bits of group and others are left out of the comparison, so a umask of 002 passes as
  // well as 022.
  EXPECT_EQ(fs::status(dir / "[OLD]src.xlsx").permissions() & ~fs::perms(0022), fs::perms(0644) & ~fs::perms(0022));

  // A second copy replaces a longer earlier one completely and keeps its mode.
  writeFile(dir / "src.xlsx", "short");
  fs::permissions(dir / "[OLD]src.xlsx", fs::perms(0600));
  ASSERT_TRUE(celdo::copyFile((dir / "src.xlsx").string(), (dir / "[OLD]src.xlsx").string()));
  EXPECT_EQ(readFile(dir / "[OLD]src.xlsx"), "short");
  EXPECT_EQ(fs::status(dir / "[OLD]src.xlsx").permissions(), fs::perms(0600));
  EXPECT_THAT(dirNames(dir.path()), testing::ElementsAre("[OLD]src.xlsx", "src.xlsx"));
}

TEST(CopyFile, FailureLeavesTheDestinationUntouched) {
  TempDir dir;
  writeFile(dir / "dst.xlsx", "previous copy");
  mkdir((dir / "folder").c_str(), 0755);
  const struct {
    std::string source;
    std::string destination;
    const char* messagePart;
  } cases[] = {
      {(dir / "missing.xlsx").string(), (dir / "dst.xlsx").string(), "missing.xlsx"},
      // Reading a folder fails after the temporary file exists.
      {(dir / "folder").string(), (dir / "dst.xlsx").string(), "folder"},
      {(dir / "dst.xlsx").string(), (dir / "no/such/dir/x.xlsx").string(), "no/such/dir"},
  };
  // After each case the old copy must be whole and the listing unchanged, which also rules out a
  // temporary from the case that fails while reading.
  for (const auto& c : cases) {
    auto r = celdo::copyFile(c.source, c.destination);
    ASSERT_FALSE(r) << c.source;
    EXPECT_THAT(r.error().message, testing::HasSubstr(c.messagePart));
    EXPECT_EQ(readFile(dir / "dst.xlsx"), "previous copy");
    EXPECT_THAT(dirNames(dir.path()), testing::ElementsAre("dst.xlsx", "folder")) << "no temporary file left";
  }
}

// A stand-in opener first on PATH that appends its arguments, one per line,
// to a log file.
class OpenFile : public testing::Test {
 protected:
  void SetUp() override {
    bin = dir / "bin";
    fs::create_directories(bin);
    log = dir / "opened.log";
    writeFile(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                    "'; done\necho noise; echo noise >&2\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    // The system folders stay on PATH because the scripts run there need programs such as sleep.
    path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
  }

  // The log once `lines` lines have arrived (the opener runs detached).
  std::string waitForLog(std::size_t lines) {
    // Waits at most 500 times 10 ms, about 5 seconds, then returns what is there so that the
    // caller's comparison fails with the text shown.
    for (int i = 0; i < 500; ++i) {
      std::string text = fs::exists(log) ? readFile(log) : "";
      if (static_cast<std::size_t>(std::ranges::count(text, '\n')) >= lines) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(log) ? readFile(log) : "";
  }

  TempDir dir;
  fs::path bin;
  fs::path log;
  // Optional because PATH can be set only once the script's folder is known, and so that a test
  // can replace it. Declared last, it is restored before the folder is deleted.
  std::optional<ScopedEnv> path;
};

TEST_F(OpenFile, HandsEachPathOverAsOneLiteralArgument) {
  // Names a shell would split, expand or run, and one that looks like an option. Each has to
  // arrive as one unchanged line.
  const std::vector<std::string> names = {
      "[OLD]a b.xlsx", "x&y.xlsx", "50%^2.xlsx", "it's \"q\".xlsx", "$HOME;`id`|x.xlsx", "-n.xlsx", "a:b.xlsx",
  };
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path file = dir / names[i];
    writeFile(file, "x");
    ASSERT_TRUE(celdo::openFile(file.string())) << names[i];
    expected += file.string() + "\n";
    // One at a time, so the log shows which name went wrong.
    ASSERT_EQ(waitForLog(i + 1), expected);
  }
}

TEST_F(OpenFile, RelativePathsAreMadeAbsolute) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  writeFile(dir / "-rf.xlsx", "x");
  const auto r = celdo::openFile("-rf.xlsx");
  // Restored before the ASSERT, which would leave the test at once and keep the whole process in
  // the temporary folder.
  fs::current_path(cwd);
  ASSERT_TRUE(r);
  EXPECT_EQ(waitForLog(1), (dir / "-rf.xlsx").string() + "\n");
}

TEST_F(OpenFile, ReturnsWithoutWaitingAndLeavesNoChild) {
  writeFile(bin / "xdg-open", "#!/bin/sh\nsleep 3\n");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(celdo::openFile((dir / "a.xlsx").string()));
  // The script sleeps for 3 seconds, so returning in less than 2 proves that openFile did not wait
  // for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The opener is not our child: nothing is left to reap, now or later.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(OpenFile, MissingOpenerIsAnError) {
  path.reset();
  // This folder does not exist, so no opener is found. The failure to start must still reach the
  // caller although the opener runs detached.
  path.emplace("PATH", (dir / "empty").string());
  const auto r = celdo::openFile((dir / "a.xlsx").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot start xdg-open: No such file or directory");
}

}  // namespace
