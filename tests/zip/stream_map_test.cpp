// A stream's map rebuilds any stretch of its text from the stream alone,
// wherever the stretch begins and ends, from the stream held whole or from
// its bytes past a resume point, and its blocks' checksums make the text's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "raw_deflate.h"
#include "zip/stream_map.h"
#include "zip/stream_map_internal.h"

namespace {

// Wherever a stretch begins and ends: at a resume point, inside a block, at the very end.
TEST(StreamMap, RebuildsAnyStretch) {
  std::mt19937 rng(5);
  std::string before;
  while (before.size() < (2u << 20)) {
    const auto value = rng();
    before += "<c r=\"A" + std::to_string(value % 9999) + "\"><v>" + std::to_string(value) + "</v></c>";
  }
  const std::string raw = ziptest::deflateRaw(before);
  const auto map = zipfile::mapStream(raw, 75000);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size, before.size());
  EXPECT_EQ(map->compressedSize, raw.size());
  EXPECT_EQ(map->blocks, *zipfile::blockStarts(raw));
  ASSERT_EQ(map->crcs.size(), map->blocks.size());
  ASSERT_GT(map->resume.size(), 4u);
  std::vector<std::pair<std::size_t, std::size_t>> spans = {
      {0, 0}, {0, 10}, {before.size() - 7, before.size()}, {before.size(), before.size()}};
  for (const auto& r : map->resume) {
    const auto at = static_cast<std::size_t>(r.at.text);
    EXPECT_EQ(r.window, before.substr(at - std::min<std::size_t>(at, 32768), std::min<std::size_t>(at, 32768)));
    spans.emplace_back(at, std::min(before.size(), at + 5));
    if (at > 3) spans.emplace_back(at - 3, at + 3);
  }
  for (int k = 0; k < 20; ++k) {
    const std::size_t from = rng() % before.size();
    spans.emplace_back(from, std::min(before.size(), from + rng() % 400000));
  }
  for (const auto& [from, to] : spans) {
    const auto text = zipfile::inflateHeld(raw, 0, *map, from, to);
    ASSERT_TRUE(text.has_value()) << from;
    EXPECT_TRUE(*text == before.substr(from, to - from)) << from << ".." << to;
    // From only the stream's bytes on from the resume point it starts at, as a patch holds them.
    const std::uint64_t base = zipfile::resumeFor(*map, from).at.bit / 8;
    const auto held = zipfile::inflateHeld(std::string_view(raw).substr(base), base, *map, from, to);
    ASSERT_TRUE(held.has_value()) << from;
    EXPECT_TRUE(*held == *text) << from << ".." << to;
  }
  EXPECT_FALSE(zipfile::inflateHeld(raw, 0, *map, 0, before.size() + 1));
  EXPECT_FALSE(zipfile::inflateHeld(raw, 0, *map, 10, 5));
  // Bytes that begin past the resume point a stretch needs cannot give it.
  const auto& last = map->resume.back();
  const std::uint64_t past = last.at.bit / 8 + 1;
  EXPECT_FALSE(zipfile::inflateHeld(std::string_view(raw).substr(past), past, *map, last.at.text, last.at.text + 5));
  std::uint32_t joined = 0;
  for (std::size_t b = 0; b < map->blocks.size(); ++b) {
    const std::size_t from = map->blocks[b].text;
    const std::size_t to = b + 1 < map->blocks.size() ? map->blocks[b + 1].text : before.size();
    EXPECT_EQ(map->crcs[b],
              crc32(0, reinterpret_cast<const Bytef*>(before.data() + from), static_cast<uInt>(to - from)));
    joined = zipfile::joinCrc(joined, map->crcs[b], to - from);
  }
  EXPECT_EQ(joined, crc32(0, reinterpret_cast<const Bytef*>(before.data()), static_cast<uInt>(before.size())));
}

}  // namespace
