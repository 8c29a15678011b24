// Patching a deflate stream read once, in order, with the new stream handed
// on as it is made: the same bytes as the patch made from the old text,
// whatever pieces the old stream arrives in, and a clean refusal when the
// stream or either end fails.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "raw_deflate.h"
#include "zip/deflate_patch.h"

namespace {

using zipfile::TextChange;

using ziptest::deflateRaw;

// The text a raw deflate stream inflates to; "<damaged>" when it does not end well.
std::string inflateRaw(std::string_view stream) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  std::vector<Bytef> chunk(1 << 16);
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<damaged>";
}

std::uint32_t crcOf(std::string_view text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Rows of a sheet, varied enough that the blocks are real Huffman blocks.
std::string sheetText(std::size_t size) {
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < size) {
    const auto value = rng();
    s += "<row r=\"" + std::to_string(value % 100000) + "\"><c><v>" + std::to_string(value) + "</v></c></row>";
  }
  return s;
}

// Hands `stream` on in pieces of `piece` bytes.
zipfile::StreamProducer inPieces(std::string_view stream, std::size_t piece) {
  return [stream, piece](const std::function<celdo::Result<void>(std::string_view)>& sink) -> celdo::Result<void> {
    for (std::size_t at = 0; at < stream.size(); at += piece)
      if (auto ok = sink(stream.substr(at, piece)); !ok) return ok;
    return {};
  };
}

// `before` with `changes` applied.
std::string applied(std::string_view before, const std::vector<TextChange>& changes) {
  std::string out;
  std::size_t at = 0;
  for (const auto& c : changes) {
    out.append(before.substr(at, c.begin - at));
    out.append(c.text);
    at = c.end;
  }
  out.append(before.substr(at));
  return out;
}

struct Streamed {
  std::optional<zipfile::StreamedStream> made;
  std::string stream;
  std::size_t sinkCalls = 0;
};

Streamed patchStreamed(const zipfile::StreamProducer& producer, const zipfile::StreamMap& map,
                       const std::vector<TextChange>& changes) {
  Streamed out;
  out.made = zipfile::patchDeflate(producer, map, changes, 6, [&](std::string_view bytes) -> celdo::Result<void> {
    ++out.sinkCalls;
    out.stream.append(bytes);
    return {};
  });
  return out;
}

// Where the changes of each case lie, as [begin, end) in a text of `size`
// bytes, each replaced by a few letters.
struct Case {
  const char* name;
  std::vector<std::pair<std::size_t, std::size_t>> (*spans)(std::size_t size);
};

const Case kCases[] = {
    {"at the start",
     [](std::size_t) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{0, 5}};
     }},
    {"at the end",
     [](std::size_t n) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{n - 3, n}};
     }},
    {"insertion at the end",
     [](std::size_t n) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{n, n}};
     }},
    {"adjacent",
     [](std::size_t n) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{n / 3, n / 3 + 10}, {n / 3 + 10, n / 3 + 12}};
     }},
    {"within a window of each other",
     [](std::size_t n) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{n / 2, n / 2 + 4}, {n / 2 + 20000, n / 2 + 20009}};
     }},
    {"in one block",
     [](std::size_t n) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{n / 4, n / 4 + 3}, {n / 4 + 90, n / 4 + 91}};
     }},
    {"insertions",
     [](std::size_t n) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{n / 5, n / 5}, {n * 3 / 5, n * 3 / 5}};
     }},
    {"spread over many blocks",
     [](std::size_t n) {
       std::vector<std::pair<std::size_t, std::size_t>> s;
       for (std::size_t k = 0; k < 6; ++k) s.emplace_back(n / 7 * k + 1000 * k, n / 7 * k + 1000 * k + 7);
       return s;
     }},
};

// Patched as its bytes pass, in pieces of any size, the stream is the one
// made from the old text; it inflates to the new text, and its size and
// checksum are the new text's. Streams of short blocks and of long ones,
// with resume points close together, so that a stretch begins well before
// the old bits being copied when it is reached.
TEST(StreamedPatch, MakesTheStreamThePatchFromTheTextMakes) {
  const std::string before = sheetText(std::size_t{3} << 20);
  for (const int memLevel : {2, 7}) {
    const std::string raw = deflateRaw(before, memLevel);
    const auto blocks = zipfile::blockStarts(raw);
    const auto map = zipfile::mapStream(raw, 96 * 1024);
    ASSERT_TRUE(blocks && map);
    ASSERT_GT(blocks->size(), 6u);
    ASSERT_GT(map->resume.size(), 4u);
    for (const Case& c : kCases) {
      std::vector<std::string> texts;
      std::vector<TextChange> changes;
      const auto spans = c.spans(before.size());
      for (std::size_t k = 0; k < spans.size(); ++k) texts.push_back("x" + std::string(k * 3, 'y'));
      for (std::size_t k = 0; k < spans.size(); ++k) changes.push_back({spans[k].first, spans[k].second, texts[k]});
      const std::string after = applied(before, changes);
      const auto reference = zipfile::patchDeflate(raw, *blocks, before, changes, 6);
      ASSERT_TRUE(reference) << c.name << ", memLevel " << memLevel;
      EXPECT_EQ(inflateRaw(reference->stream), after) << c.name;
      EXPECT_EQ(reference->crc, crcOf(after)) << c.name;
      EXPECT_EQ(reference->size, after.size()) << c.name;
      for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 16, raw.size()}) {
        const Streamed s = patchStreamed(inPieces(raw, piece), *map, changes);
        ASSERT_TRUE(s.made) << c.name << ", pieces of " << piece;
        EXPECT_TRUE(s.stream == reference->stream) << c.name << ", pieces of " << piece;
        EXPECT_EQ(s.made->compressedSize, s.stream.size());
        EXPECT_EQ(s.made->crc, reference->crc);
        EXPECT_EQ(s.made->size, reference->size);
      }
    }
  }
}

// Refusals: reuse that would not pay is refused before the sink hears of
// it; a producer that fails midway, a sink that fails, a stream cut short
// and a stream damaged where it is inflated again all give nullopt, and
// the producer hears of a failure on our side and stops.
TEST(StreamedPatch, RefusesWhatCannotBeReused) {
  // Long enough that the new stream goes to the sink in several pieces.
  const std::string before = sheetText(std::size_t{6} << 20);
  const std::string raw = deflateRaw(before, 4);
  const auto map = zipfile::mapStream(raw, 128 * 1024);
  ASSERT_TRUE(map);
  const std::vector<TextChange> changes = {{before.size() / 2, before.size() / 2 + 5, "new"}};
  ASSERT_TRUE(patchStreamed(inPieces(raw, 4096), *map, changes).made);

  const std::vector<TextChange> most = {{10, before.size() / 2, "gone"}};
  const Streamed tooMuch = patchStreamed(inPieces(raw, 4096), *map, most);
  EXPECT_FALSE(tooMuch.made);
  EXPECT_EQ(tooMuch.sinkCalls, 0u);

  const auto failing = [&](const std::function<celdo::Result<void>(std::string_view)>& sink) -> celdo::Result<void> {
    for (std::size_t at = 0; at < raw.size() / 3; at += 4096) {
      if (auto ok = sink(std::string_view(raw).substr(at, 4096)); !ok) return ok;
    }
    return celdo::fail("read error");
  };
  EXPECT_FALSE(patchStreamed(failing, *map, changes).made);

  bool producerSawFailure = false;
  const auto watched = [&](const std::function<celdo::Result<void>(std::string_view)>& sink) -> celdo::Result<void> {
    auto ok = inPieces(raw, 4096)(sink);
    producerSawFailure = !ok;
    return ok;
  };
  const auto refused = zipfile::patchDeflate(
      watched, *map, changes, 6, [](std::string_view) -> celdo::Result<void> { return celdo::fail("disk full"); });
  EXPECT_FALSE(refused);
  EXPECT_TRUE(producerSawFailure);

  // Cut short in the old bits after the change, and before it.
  for (const std::size_t keep : {raw.size() - 100, raw.size() / 4})
    EXPECT_FALSE(patchStreamed(inPieces(std::string_view(raw).substr(0, keep), 4096), *map, changes).made) << keep;

  // Damaged in the block that holds the change, which is inflated again.
  const auto& blocks = map->blocks;
  const auto head = std::upper_bound(blocks.begin(), blocks.end(), changes[0].begin,
                                     [](std::size_t text, const zipfile::BlockStart& b) { return text < b.text; }) -
                    1;
  ASSERT_NE(head + 1, blocks.end());
  for (const int flip : {0x01, 0x10, 0xFF}) {
    std::string damaged = raw;
    damaged[static_cast<std::size_t>((head->bit + (head + 1)->bit) / 16)] ^= static_cast<char>(flip);
    EXPECT_FALSE(patchStreamed(inPieces(damaged, 4096), *map, changes).made) << flip;
  }
}

}  // namespace
