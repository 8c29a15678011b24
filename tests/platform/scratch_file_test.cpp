// The unnamed scratch file: what goes in comes back, from any offset, past
// its buffer and after a clear; its folder is left as it was; and a folder that cannot hold it leaves it in the
// temporary one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include "fixtures.h"
#include "platform/scratch_file.h"

namespace celdo {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// What `file` hands on from `from`, and whether the chunks were all non-empty.
std::string readBack(const ScratchFile& file, std::uint64_t from = 0) {
  std::string out;
  const auto ok = file.copyTo(
      [&](std::string_view chunk) -> Result<void> {
        EXPECT_FALSE(chunk.empty());
        out.append(chunk);
        return {};
      },
      from);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
  return out;
}

TEST(ScratchFile, GivesBackWhatWentInAndLeavesNothing) {
  TempDir dir;
  std::string expected;
  {
    auto made = ScratchFile::create(dir.path());
    ASSERT_TRUE(made) << made.error().message;
    ScratchFile file = std::move(*made);
    // Pieces below, across and far beyond the buffer's size.
    std::mt19937 rng(3);
    for (const std::size_t n : {1, 7, 100000, 300000, 5, 3 << 20, 0, 4096, 2 << 20, 11}) {
      std::string piece(n, '\0');
      for (char& ch : piece) ch = static_cast<char>(rng());
      ASSERT_TRUE(file.append(piece));
      expected += piece;
    }
    EXPECT_EQ(file.size(), expected.size());
    EXPECT_TRUE(readBack(file) == expected);
    // From inside what is on disk, from inside what is still buffered, from the end.
    for (const std::uint64_t from :
         {std::uint64_t{1}, std::uint64_t{(3u << 20) + 12345}, expected.size() - 3, std::uint64_t{expected.size()}})
      EXPECT_TRUE(readBack(file, from) == expected.substr(from)) << from;
    EXPECT_FALSE(file.copyTo([](std::string_view) -> Result<void> { return {}; }, expected.size() + 1));

    // A sink's failure ends the copy with its error.
    int calls = 0;
    const auto refused = file.copyTo([&](std::string_view) -> Result<void> {
      ++calls;
      return fail("no room");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "no room");
    EXPECT_EQ(calls, 1);

    // Cleared, it starts again; moved, it keeps its bytes.
    ASSERT_TRUE(file.clear());
    EXPECT_EQ(file.size(), 0u);
    EXPECT_EQ(readBack(file), "");
    ASSERT_TRUE(file.append("again"));
    ASSERT_TRUE(file.append(std::string(400000, 'z')));
    ScratchFile moved = std::move(file);
    EXPECT_EQ(readBack(moved), "again" + std::string(400000, 'z'));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ScratchFile, AFolderThatIsNotThereLeavesTheTemporaryOne) {
  TempDir dir;
  auto made = ScratchFile::create(dir / "missing" / "deeper");
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(made->append(std::string(1 << 20, 'q')));
  EXPECT_EQ(readBack(*made), std::string(1 << 20, 'q'));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace celdo
