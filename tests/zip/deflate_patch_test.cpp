// Patching a deflate stream read once, in order, with the new stream handed
// on as it is made: the same bytes as the patch made from the old text,
// whatever pieces the old stream arrives in, and a clean refusal when the
// stream or either end fails.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "raw_deflate.h"
#include "zip/deflate_patch.h"
#include "zip/stream_inflate.h"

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
// made from the stream held whole; it inflates to the new text, and its size
// and checksum are the new text's. Streams of short blocks and of long ones,
// with resume points close together, so that a stretch begins well before
// the old bits being copied when it is reached.
TEST(StreamedPatch, MakesTheStreamThePatchOfTheHeldStreamMakes) {
  const std::string before = sheetText(std::size_t{3} << 20);
  for (const int memLevel : {2, 7}) {
    const std::string raw = deflateRaw(before, memLevel);
    const auto map = zipfile::mapStream(raw, 96 * 1024);
    ASSERT_TRUE(map);
    ASSERT_GT(map->blocks.size(), 6u);
    ASSERT_GT(map->resume.size(), 4u);
    for (const Case& c : kCases) {
      std::vector<std::string> texts;
      std::vector<TextChange> changes;
      const auto spans = c.spans(before.size());
      for (std::size_t k = 0; k < spans.size(); ++k) texts.push_back("x" + std::string(k * 3, 'y'));
      for (std::size_t k = 0; k < spans.size(); ++k) changes.push_back({spans[k].first, spans[k].second, texts[k]});
      const std::string after = applied(before, changes);
      const auto reference = zipfile::patchDeflate(raw, *map, changes, 6);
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

// A map told how far it need reach stops at the first block start past it;
// patched from it, with the size and CRC of the whole old text, a stream is
// byte for byte the one the whole map gives, wherever the changes lie
// before that start. A change whose stretch would run past it is refused.
TEST(PartialMap, PatchesAsTheWholeMapDoes) {
  const std::string before = sheetText(std::size_t{3} << 20);
  const std::string raw = deflateRaw(before, 2);
  const zipfile::WholeText whole{before.size(), crcOf(before)};
  const auto full = zipfile::mapStream(raw, 96 * 1024);
  ASSERT_TRUE(full && full->complete);
  ASSERT_GT(full->blocks.size(), 40u);
  const auto mapTo = [&](std::uint64_t reach) {
    const std::atomic<std::uint64_t> enough{reach};
    return zipfile::mapStream(inPieces(raw, 4096), nullptr, 96 * 1024, &enough);
  };
  const std::size_t n = before.size();
  // The text offset of the block start a map reaching the middle stops at.
  const auto mid = mapTo(n / 2);
  ASSERT_TRUE(mid && !mid->complete);
  const std::size_t stop = mid->blocks.back().text;
  const std::vector<std::vector<std::pair<std::size_t, std::size_t>>> accepted = {
      {{0, 5}},
      {{n / 3, n / 3 + 9}},
      {{n / 10, n / 10 + 2}, {n / 3, n / 3}, {n / 2 - 40000, n / 2 - 39990}},
      {{stop - 32768 - 4, stop - 32768}},  // its stretch ends at the very block start the map stopped at
  };
  for (const auto& spans : accepted) {
    std::vector<TextChange> changes;
    for (const auto& [b, e] : spans) changes.push_back({b, e, "changed"});
    const auto map = mapTo(zipfile::mapReach(spans.back().second));
    ASSERT_TRUE(map && !map->complete) << spans.back().first;
    // A prefix of the whole map, stopped at the first block start past the reach.
    ASSERT_LT(map->blocks.size(), full->blocks.size());
    EXPECT_TRUE(std::equal(map->blocks.begin(), map->blocks.end(), full->blocks.begin()));
    EXPECT_TRUE(std::equal(map->crcs.begin(), map->crcs.end(), full->crcs.begin()));
    EXPECT_EQ(map->crcs.size() + 1, map->blocks.size());
    EXPECT_GE(map->blocks.back().text, zipfile::mapReach(spans.back().second));
    EXPECT_LT(map->blocks[map->blocks.size() - 2].text, zipfile::mapReach(spans.back().second));
    const Streamed reference = patchStreamed(inPieces(raw, 4096), *full, changes);
    ASSERT_TRUE(reference.made) << spans.back().first;
    for (const std::size_t piece : {std::size_t{1000}, raw.size()}) {
      Streamed s;
      s.made = zipfile::patchDeflate(
          inPieces(raw, piece), *map, changes, 6,
          [&](std::string_view bytes) -> celdo::Result<void> {
            s.stream.append(bytes);
            return {};
          },
          whole);
      ASSERT_TRUE(s.made) << spans.back().first << ", pieces of " << piece;
      EXPECT_TRUE(s.stream == reference.stream) << spans.back().first;
      const std::string after = applied(before, changes);
      EXPECT_EQ(inflateRaw(s.stream), after);
      EXPECT_EQ(s.made->crc, crcOf(after));
      EXPECT_EQ(s.made->size, after.size());
      EXPECT_EQ(s.made->compressedSize, s.stream.size());
    }
    // The same from the held stream.
    const auto held = zipfile::patchDeflate(raw, *map, changes, 6, whole);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->stream == reference.stream);
  }

  // Refused: a stretch that would end past the block start the map stopped
  // at (one byte further than the last accepted case), a change beyond it,
  // and a partial map without the whole text's size and CRC, or with a size
  // that is not the text's.
  const std::vector<TextChange> justPast = {{stop - 32768 - 4, stop - 32768 + 1, "x"}};
  const std::vector<TextChange> beyond = {{n - 10, n - 5, "x"}};
  const std::vector<TextChange> inside = {{n / 4, n / 4 + 1, "x"}};
  EXPECT_FALSE(zipfile::patchDeflate(raw, *mid, justPast, 6, whole));
  EXPECT_FALSE(zipfile::patchDeflate(raw, *mid, beyond, 6, whole));
  EXPECT_TRUE(zipfile::patchDeflate(raw, *mid, inside, 6, whole));
  EXPECT_FALSE(zipfile::patchDeflate(raw, *mid, inside, 6));
  EXPECT_FALSE(zipfile::patchDeflate(raw, *mid, inside, 6, zipfile::WholeText{stop - 1, whole.crc}));
  EXPECT_FALSE(zipfile::patchDeflate(raw, *full, inside, 6, zipfile::WholeText{n + 1, whole.crc}));

  // A reach past the last block start maps the whole stream; a reach of 0
  // stops at the first block start after the stream's.
  const auto all = mapTo(n + 1);
  ASSERT_TRUE(all && all->complete);
  EXPECT_EQ(all->blocks, full->blocks);
  EXPECT_EQ(all->crcs, full->crcs);
  const auto none = mapTo(0);
  ASSERT_TRUE(none && !none->complete);
  EXPECT_EQ(none->blocks.size(), 2u);

  // The patch cannot know the unmapped text's CRC but from the entry: one
  // stated wrongly gives a stream whose CRC is wrong by as much. What keeps
  // that from reaching a saved file is the reader, which checks the entry's
  // CRC once it has inflated the whole part, before anything is saved.
  const auto wrong = zipfile::patchDeflate(raw, *mid, inside, 6, zipfile::WholeText{before.size(), whole.crc ^ 0x10u});
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong->crc, crcOf(applied(before, inside)));
}

namespace {

using ziptest::deflateFlushed;
using ziptest::Flushes;

// The text libdeflate's strict decoder makes of a raw stream of a text of
// `size` bytes; "<damaged>" when it refuses the stream.
std::string inflateStrictly(std::string_view stream, std::size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(size, '\0');
  std::size_t got = 0;
  const auto rc = libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &got);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS) return "<damaged>";
  out.resize(got);
  return out;
}

// The text the reader's own inflater (ISA-L's where the build has it) makes
// of a raw stream; "<damaged>" when it fails.
std::string inflateAsTheReaderDoes(std::string_view stream) {
  std::size_t at = 0;
  auto z =
      zipfile::makeStreamInflater([&](unsigned char* buf, std::size_t n) -> std::expected<std::size_t, std::string> {
        const std::size_t k = std::min(n, stream.size() - at);
        std::memcpy(buf, stream.data() + at, k);
        at += k;
        return k;
      });
  std::string out, chunk(1 << 16, '\0');
  for (;;) {
    const auto got = z->inflateSome(chunk.data(), chunk.size());
    if (!got) return "<damaged>";
    if (*got == 0) return z->done() ? out : "<damaged>";
    out.append(chunk, 0, *got);
  }
}

// Whether the block starting at `b` is a stored one (BTYPE 00).
bool isStored(std::string_view stream, const zipfile::BlockStart& b) {
  const auto bit = [&](std::uint64_t at) { return (static_cast<unsigned char>(stream[at / 8]) >> (at % 8)) & 1; };
  return bit(b.bit + 1) == 0 && bit(b.bit + 2) == 0;
}

// A sheet's rows with a stretch of bytes no compressor can shrink, which
// libdeflate keeps in stored blocks as Go's writer does.
std::string withNoise(std::size_t size) {
  std::string s = sheetText(size);
  std::mt19937 rng(11);
  for (std::size_t i = size / 3; i < size / 3 + 200000; ++i) s[i] = static_cast<char>(rng());
  return s;
}

struct FlushedCase {
  const char* name;
  Flushes how;
};

const FlushedCase kFlushed[] = {
    {"sync flush every 64 KB", {64 << 10, Z_SYNC_FLUSH, {6}}},
    {"full flush every 100 KB", {100 << 10, Z_FULL_FLUSH, {6}}},
    {"block ends every 50 KB", {50 << 10, Z_BLOCK, {6}}},
    {"partial flush every 70 KB", {70 << 10, Z_PARTIAL_FLUSH, {9}}},
    {"stored throughout", {0, Z_SYNC_FLUSH, {0}}},
    {"levels 6, 0, 9 and 1 in turn, sync flush every 150 KB", {150 << 10, Z_SYNC_FLUSH, {6, 0, 9, 1}}},
    {"one sync flush before the final block, as Excel writes", {(3u << 20) - 4000, Z_SYNC_FLUSH, {6}}},
    {"level 1", {0, Z_SYNC_FLUSH, {1}}},
};

// Changes at the start and end of the text, in its middle, and on either
// side of and inside every stored block not too near another change.
std::vector<std::vector<TextChange>> changesAround(std::string_view stream,
                                                   const std::vector<zipfile::BlockStart>& blocks, std::size_t size) {
  std::vector<std::vector<TextChange>> out = {{{0, 3, "new"}},
                                              {{size - 2, size, "end!"}},
                                              {{size, size, "more"}},
                                              {{size, size, "two"}, {size, size, "at the end"}},
                                              {{size / 2, size / 2 + 7, "x"}, {size / 2 + 500, size / 2 + 501, ""}}};
  std::size_t last = 0;
  for (std::size_t i = 1; i < blocks.size() && out.size() < 40; ++i) {
    if (!isStored(stream, blocks[i]) || blocks[i].text < 8 || blocks[i].text + 8 > size) continue;
    const auto t = static_cast<std::size_t>(blocks[i].text);
    if (t - last < 300000) continue;
    last = t;
    out.push_back({{t - 1, t, "<"}});
    out.push_back({{t, t + 1, ">>"}});
    out.push_back({{t - 2, t + 2, ""}});
    out.push_back({{t + 3, t + 3, "inside"}});
  }
  return out;
}

}  // namespace

// Streams cut by flushing writers, with stored blocks empty and full,
// first, last and several in a row, and blocks that end anywhere in a
// byte: every form of the patch inflates, by zlib and by libdeflate's
// strict decoder, to the edited text, and the forms make the same bytes.
TEST(FlushedStreams, EveryPatchInflatesToTheEditedText) {
  const std::string plain = sheetText(std::size_t{3} << 20);
  const std::string noisy = withNoise(std::size_t{3} << 20);
  struct Stream {
    std::string name, text, raw;
  };
  std::vector<Stream> streams;
  for (const FlushedCase& c : kFlushed) streams.push_back({c.name, plain, deflateFlushed(plain, c.how)});
  streams.push_back({"libdeflate with a stretch it stores", noisy, zipfile::deflateWhole(noisy, 6)});
  streams.push_back(
      {"bytes after the final block", plain, deflateFlushed(plain, {1 << 20, Z_SYNC_FLUSH, {6}}) + "trailing"});
  streams.push_back({"all text flushed, then an empty final block, as Excel ends", plain,
                     deflateFlushed(plain, {1 << 20, Z_SYNC_FLUSH, {6}, true})});
  std::size_t patched = 0, storedBlocks = 0;
  for (const Stream& s : streams) {
    const auto blocks = zipfile::blockStarts(s.raw);
    const auto map = zipfile::mapStream(s.raw, 256 * 1024);
    ASSERT_TRUE(blocks && map) << s.name;
    ASSERT_TRUE(inflateRaw(s.raw) == s.text) << s.name;
    for (const auto& b : *blocks) storedBlocks += isStored(s.raw, b) ? 1 : 0;
    for (const auto& changes : changesAround(s.raw, *blocks, s.text.size())) {
      const std::string where = s.name + ", change at " + std::to_string(changes.front().begin);
      const std::string after = applied(s.text, changes);
      const auto reference = zipfile::patchDeflate(s.raw, *map, changes, 6);
      const Streamed streamed = patchStreamed(inPieces(s.raw, 1000), *map, changes);
      ASSERT_EQ(reference.has_value(), streamed.made.has_value()) << where;
      if (!reference) continue;
      ++patched;
      EXPECT_TRUE(inflateRaw(reference->stream) == after) << where;
      EXPECT_TRUE(inflateStrictly(reference->stream, after.size()) == after) << where;
      EXPECT_TRUE(inflateAsTheReaderDoes(reference->stream) == after) << where;
      EXPECT_EQ(reference->crc, crcOf(after)) << where;
      EXPECT_EQ(reference->size, after.size()) << where;
      EXPECT_TRUE(streamed.stream == reference->stream) << where;
      // A map that stops a little past the change serves too.
      const std::atomic<std::uint64_t> enough{zipfile::mapReach(changes.back().end)};
      const auto partial = zipfile::mapStream(inPieces(s.raw, 4096), nullptr, 256 * 1024, &enough);
      ASSERT_TRUE(partial) << where;
      const auto fromPartial =
          zipfile::patchDeflate(s.raw, *partial, changes, 6, zipfile::WholeText{s.text.size(), crcOf(s.text)});
      if (fromPartial) {
        EXPECT_TRUE(inflateRaw(fromPartial->stream) == after) << where;
      }
    }
  }
  // The cases are no use unless they reach stored blocks and are patched.
  EXPECT_GT(storedBlocks, 100u);
  EXPECT_GT(patched, 60u);
}

// The stream that reuses the unchanged blocks inflates to the new text,
// wherever the changes lie, however many and whatever their size, and keeps
// the old bits between changes far apart, not only before the first and
// after the last.
TEST(DeflatePatch, ReusedStreamsInflateToTheNewText) {
  std::mt19937 rng(11);
  std::string before;
  while (before.size() < (3u << 20)) {
    // Drawn in two statements: the order of two draws in one expression is the compiler's choice.
    const auto value = rng();
    const auto row = rng() % 100000;
    before += "<row r=\"" + std::to_string(row) + "\"><c><v>" + std::to_string(value) + "</v></c></row>";
  }
  const std::string raw = deflateRaw(before);
  // Resume points close together (those on byte boundaries a little further),
  // so that stretches are inflated again from several of them.
  const auto map = zipfile::mapStream(raw, 50000);
  ASSERT_TRUE(map.has_value());
  ASSERT_GT(map->blocks.size(), 8u);
  ASSERT_GT(map->resume.size(), 8u);
  int patched = 0;
  for (int round = 0; round < 16; ++round) {
    // Round 0: two small changes far apart. Others: up to six anywhere, some
    // right at the end, where the stream's last block ends, some big, some
    // insertions, some next to each other.
    std::vector<std::size_t> points;
    if (round == 0) {
      points = {before.size() / 10, before.size() / 10 + 20, before.size() * 9 / 10, before.size() * 9 / 10 + 5};
    } else {
      const std::size_t n = 1 + rng() % 6;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t begin = round % 4 == 1 && k == 0 ? before.size() - rng() % 40000 : rng() % before.size();
        const std::size_t len = round % 3 == 0 && k == 0 ? rng() % 200000 : rng() % 50;
        points.push_back(begin);
        points.push_back(std::min(before.size(), begin + (round % 5 == 2 ? 0 : len)));
      }
      std::ranges::sort(points);
    }
    std::vector<std::string> texts;
    std::vector<TextChange> changes;
    for (std::size_t k = 0; k + 1 < points.size(); k += 2)
      texts.emplace_back(rng() % 100, static_cast<char>('a' + round));
    for (std::size_t k = 0; k + 1 < points.size(); k += 2) changes.push_back({points[k], points[k + 1], texts[k / 2]});
    const std::string after = applied(before, changes);
    const auto out = zipfile::patchDeflate(raw, *map, changes, 6);
    if (!out) continue;
    ++patched;
    EXPECT_EQ(out->size, after.size()) << round;
    EXPECT_EQ(out->crc, crcOf(after)) << round;
    EXPECT_TRUE(inflateRaw(out->stream) == after) << round;
    if (round == 0) {
      // The old stream's middle, between the two changes, is kept as it
      // was, though perhaps shifted by a few bits.
      bool kept = false;
      for (int shift = 0; shift < 8 && !kept; ++shift) {
        std::string bits;
        for (std::size_t i = raw.size() / 2; i < raw.size() / 2 + 4096; ++i)
          bits += static_cast<char>((static_cast<unsigned char>(raw[i]) >> shift) |
                                    (static_cast<unsigned char>(raw[i + 1]) << (8 - shift)));
        kept = out->stream.find(bits) != std::string::npos;
      }
      EXPECT_TRUE(kept);
      EXPECT_LT(out->stream.size(), raw.size() + 4096);
    }
  }
  EXPECT_GE(patched, 8);
}
