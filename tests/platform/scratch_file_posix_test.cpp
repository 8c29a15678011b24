// The scratch file's fallbacks and failures that only POSIX systems can stage.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "platform/scratch_file.h"

namespace celdo {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The file has no name at any time: nothing else can open it, and a killed run leaves nothing.
TEST(ScratchFilePosix, HasNoNameWhileItLives) {
  TempDir dir;
  auto made = ScratchFile::create(dir.path());
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->append(std::string(1 << 20, 'n')));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ScratchFilePosix, AReadOnlyFolderLeavesTheTemporaryOne) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  auto made = ScratchFile::create(locked);
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(made->append("kept elsewhere"));
  std::string back;
  ASSERT_TRUE(made->copyTo([&](std::string_view chunk) -> Result<void> {
    back.append(chunk);
    return {};
  }));
  EXPECT_EQ(back, "kept elsewhere");
  EXPECT_TRUE(fs::is_empty(locked));
}

// A disk that fills is an error value, as is the failed write's: the bytes
// before it are still there.
TEST(ScratchFilePosix, AFullDiskIsAnError) {
  TempDir dir;
  auto made = ScratchFile::create(dir.path());
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->append(std::string(100, 'a')));
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = was;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto big = made->append(std::string(3 << 20, 'b'));
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, handler);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message.find("write " + dir.path().string()), std::string::npos) << big.error().message;
  EXPECT_EQ(made->size(), 100u);
  std::string back;
  ASSERT_TRUE(made->copyTo([&](std::string_view chunk) -> Result<void> {
    back.append(chunk);
    return {};
  }));
  EXPECT_EQ(back, std::string(100, 'a'));
}

}  // namespace
}  // namespace celdo
