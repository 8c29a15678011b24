// The scratch file on Windows: where its name cannot go at once, it is
// hidden and closed to every other opener while it lives, and gone once
// closed. (Wine keeps no temporary mark, so that is not asked here.)
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/scratch_file.h"

namespace celdo {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(ScratchFileWin, IsHiddenAndShutToOthersWhileItLives) {
  TempDir dir;
  {
    auto made = ScratchFile::create(dir.path());
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(made->append(std::string(1 << 20, 'w')));
    std::vector<fs::path> seen;
    for (const auto& e : fs::directory_iterator(dir.path())) seen.push_back(e.path());
    ASSERT_LE(seen.size(), 1u);
    for (const fs::path& p : seen) {
      EXPECT_TRUE(p.filename().wstring().starts_with(L".celdo-scratch-")) << p.string();
      const DWORD attributes = GetFileAttributesW(p.c_str());
      ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
      EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
      for (const DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}, DWORD{0}}) {
        HANDLE other = CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE);
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
      }
    }
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace celdo
