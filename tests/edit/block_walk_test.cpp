// The walk that maps a part's stream alongside the reading: told at the
// save how far the changes need it, it stops there with a map that is the
// start of the whole one; asked for everything, it maps the whole stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "edit/block_walk_internal.h"
#include "fixtures.h"
#include "xlsx/package.h"
#include "zip/deflate_patch.h"

namespace {

using testsupport::TempDir;

// True when `part` is `whole` cut at a block start: the same blocks and checksums up to it.
bool startsLike(const zipfile::StreamMap& part, const zipfile::StreamMap& whole) {
  return part.blocks.size() <= whole.blocks.size() && part.crcs.size() + 1 == part.blocks.size() &&
         std::equal(part.blocks.begin(), part.blocks.end(), whole.blocks.begin()) &&
         std::equal(part.crcs.begin(), part.crcs.end(), whole.crcs.begin()) && part.size == part.blocks.back().text;
}

TEST(BlockWalk, StopsOnceItHasMappedAsFarAsItIsTold) {
  // Long enough that a walk begun a moment ago is far from its end.
  std::mt19937 rng(3);
  std::string text;
  while (text.size() < (std::size_t{12} << 20)) {
    const auto value = rng();
    text += "<row r=\"" + std::to_string(value % 100000) + "\"><c><v>" + std::to_string(value) + "</v></c></row>";
  }
  TempDir dir;
  testsupport::writeZip(dir / "p.zip", {{"p.xml", text}});
  auto pkg = xlsx::Package::open(dir / "p.zip");
  ASSERT_TRUE(pkg);
  const auto index = pkg->entryIndex("/p.xml");
  ASSERT_TRUE(index);
  const auto whole = zipfile::mapStream([&](const auto& sink) { return pkg->copyStored(*index, sink); }, nullptr);
  ASSERT_TRUE(whole && whole->complete);
  ASSERT_GT(whole->blocks.size(), 8u);

  // Told at once that nothing is needed: it stops at one of its first block starts.
  edit::BlockWalk first(*pkg, "/p.xml");
  const auto none = first.take(0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->complete);
  EXPECT_TRUE(startsLike(*none, *whole));
  EXPECT_LT(none->size, text.size() / 2);

  // Told a reach it may already have passed: it stops at the next block start from where it is.
  const std::uint64_t reach = text.size() / 3;
  edit::BlockWalk second(*pkg, "/p.xml");
  const auto part = second.take(reach);
  ASSERT_TRUE(part);
  if (!part->complete) {
    EXPECT_TRUE(startsLike(*part, *whole));
    EXPECT_GE(part->size, reach);
  }

  edit::BlockWalk third(*pkg, "/p.xml");
  const auto all = third.take();
  ASSERT_TRUE(all && all->complete);
  EXPECT_EQ(all->blocks, whole->blocks);
  EXPECT_EQ(all->crcs, whole->crcs);
  EXPECT_EQ(all->size, text.size());
}

}  // namespace
