// The plan of a patch, decided from the block starts alone: each change's
// stretch runs from the last block start at or before it to the first a
// window past it, stretches that meet are one, a map that stopped short
// serves only stretches that end inside it, and a plan that would deflate
// too much of the text anew is refused.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "zip/patch_plan_internal.h"

namespace {

using zipfile::BlockStart;
using zipfile::PatchStretch;
using zipfile::planPatch;
using zipfile::TextChange;

constexpr std::size_t kBlock = 65536;
constexpr std::size_t kSize = 16 * kBlock;  // a megabyte in 16 blocks

// Blocks every 64 KB of text, at made-up bits.
std::vector<BlockStart> everyBlock(std::size_t count = kSize / kBlock) {
  std::vector<BlockStart> b;
  for (std::size_t i = 0; i < count; ++i) b.push_back({i * 20000 + (i % 3), i * kBlock});
  return b;
}

TEST(PatchPlan, EachChangeReachesBackToABlockStartAndOnPastAWindow) {
  const auto blocks = everyBlock();
  const std::string text = "x";
  struct Case {
    const char* name;
    std::vector<TextChange> changes;
    std::vector<PatchStretch> want;
  };
  const std::vector<Case> cases = {
      // 100010 + 32768 lies past block 2's start, so block 3 is the first that is a window away.
      {"inside a block", {{100000, 100010, text}}, {{1, 3, 0, 1}}},
      {"right at a block start", {{2 * kBlock, 2 * kBlock + 1, text}}, {{2, 3, 0, 1}}},
      {"a window short of the next start", {{3 * kBlock - 32768 - 1, 3 * kBlock - 32768, text}}, {{2, 3, 0, 1}}},
      {"far apart", {{10, 20, text}, {9 * kBlock + 5, 9 * kBlock + 6, text}}, {{0, 1, 0, 1}, {9, 10, 1, 2}}},
      // Each reaches into the next one's head block: four blocks, a quarter of the text.
      {"stretches that meet are one",
       {{2 * kBlock - 100, 2 * kBlock - 99, text},
        {2 * kBlock + 40000, 2 * kBlock + 40001, text},
        {4 * kBlock - 10, 4 * kBlock - 9, text}},
       {{1, 5, 0, 3}}},
      // Side by side, the one ending where the next begins: nothing copied between.
      {"stretches that touch stay apart",
       {{kBlock + 5, kBlock + 6, text}, {2 * kBlock, 2 * kBlock, text}},
       {{1, 2, 0, 1}, {2, 3, 1, 2}}},
      {"in the last block, to the stream's end", {{kSize - 3, kSize, text}}, {{15, 16, 0, 1}}},
      {"an insertion at the very end", {{kSize, kSize, text}}, {{15, 16, 0, 1}}},
      {"no change", {}, {}},
  };
  for (const Case& c : cases) {
    const auto plan = planPatch(blocks, kSize, false, c.changes);
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(plan->stretches, c.want) << c.name;
    std::size_t after = kSize;
    for (const auto& ch : c.changes) after = after - (ch.end - ch.begin) + ch.text.size();
    EXPECT_EQ(plan->afterSize, after) << c.name;
  }
}

// A map that stopped at its last block start knows nothing past it: a
// stretch may end there, not beyond.
TEST(PatchPlan, AMapThatStoppedServesOnlyStretchesInsideIt) {
  const auto blocks = everyBlock(6);  // stops at 5 * kBlock of a megabyte
  const std::vector<TextChange> inside = {{4 * kBlock - 32768 - 1, 4 * kBlock - 32768, "x"}};
  const auto plan = planPatch(blocks, kSize, true, inside);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->stretches, (std::vector<PatchStretch>{{3, 4, 0, 1}}));
  EXPECT_TRUE(
      planPatch(blocks, kSize, true, std::vector<TextChange>{{5 * kBlock - 32768 - 1, 5 * kBlock - 32768, ""}}));
  EXPECT_FALSE(planPatch(blocks, kSize, true, std::vector<TextChange>{{5 * kBlock - 32768, 5 * kBlock - 32767, ""}}));
  EXPECT_FALSE(planPatch(blocks, kSize, true, std::vector<TextChange>{{kSize - 1, kSize, ""}}));
}

// Refused before a byte is read: changes out of order or past the text, a
// text too short to have blocks worth keeping, blocks that do not begin the
// stream, and stretches over more than a quarter of the old text or of the new.
TEST(PatchPlan, RefusesWhatCannotBeOrDoesNotPay) {
  const auto blocks = everyBlock();
  const std::string big(kSize / 3, 'x');
  struct Case {
    const char* name;
    std::vector<TextChange> changes;
  };
  const std::vector<Case> refused = {
      {"out of order", {{5000, 5010, "a"}, {4000, 4010, "b"}}},
      {"overlapping", {{5000, 5010, "a"}, {5005, 5020, "b"}}},
      {"ending before it begins", {{5000, 4990, "a"}}},
      {"past the text", {{kSize - 1, kSize + 1, "a"}}},
      // Five blocks of sixteen: more than a quarter of the old text.
      {"spread over too many blocks",
       {{0, 1, "a"},
        {2 * kBlock, 2 * kBlock + 1, "a"},
        {4 * kBlock, 4 * kBlock + 1, "a"},
        {6 * kBlock, 6 * kBlock + 1, "a"},
        {8 * kBlock, 8 * kBlock + 1, "a"}}},
      // Four blocks of old text, but with a third of a megabyte more of new.
      {"growing the text by much", {{kBlock + 10, kBlock + 11, big}}},
  };
  for (const Case& c : refused) EXPECT_FALSE(planPatch(blocks, kSize, false, c.changes)) << c.name;
  // Just inside: four blocks of sixteen, a quarter exactly.
  EXPECT_TRUE(planPatch(blocks, kSize, false,
                        std::vector<TextChange>{{0, 1, "a"},
                                                {2 * kBlock, 2 * kBlock + 1, "a"},
                                                {4 * kBlock, 4 * kBlock + 1, "a"},
                                                {6 * kBlock, 6 * kBlock + 1, "a"}}));

  const std::vector<TextChange> one = {{100, 101, "a"}};
  EXPECT_FALSE(planPatch(everyBlock(2), 4 * 32768 - 1, false, one));
  EXPECT_TRUE(planPatch(std::vector<BlockStart>{{0, 0}, {900, 100000}}, kSize, false, one));
  EXPECT_FALSE(planPatch(std::vector<BlockStart>{}, kSize, false, one));
  EXPECT_FALSE(planPatch(std::vector<BlockStart>{{3, 0}, {900, kBlock}}, kSize, false, one));
}

}  // namespace
