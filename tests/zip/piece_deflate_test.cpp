// PieceDeflater: the stream must be the one the pieces make when deflated one
// by one, whatever the sizes of the writes and the number of threads, and it
// must stop, not hang, when its sink fails.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "zip/deflate_patch.h"
#include "zip/piece_deflate.h"

namespace {

using zipfile::PieceDeflater;

// Text that compresses like a sheet but has back-references across every seam.
std::string sheetText(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size)
    s += "<c r=\"B" + std::to_string(rng() % 5000) + "\" t=\"s\"><v>" + std::to_string(rng() % 100) + "</v></c>";
  s.resize(size);
  return s;
}

// The pieces deflated one after the other on this thread, each but the last re-ended on a byte.
std::string piecewise(std::string_view text, std::size_t piece, int level) {
  std::string out;
  std::size_t from = 0;
  do {
    const std::string_view part = text.substr(from, piece);
    std::string stream = zipfile::deflateWhole(part, level);
    from += part.size();
    if (from < text.size()) stream = zipfile::endOnByte(stream, part, level);
    out += stream;
  } while (from < text.size());
  return out;
}

std::uint32_t crcOf(std::string_view s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(PieceDeflater, MakesThePiecewiseStreamWhateverTheWrites) {
  constexpr std::size_t kPiece = 16u << 10;
  struct Case {
    std::size_t size;
    std::size_t write;  // bytes per write
  };
  const std::vector<Case> cases = {
      {0, 1},                              // empty text: one empty final block
      {1000, 1},                           // less than a piece, byte by byte
      {kPiece, kPiece},                    // exactly one piece: not re-ended
      {kPiece + 1, kPiece - 1},            // a piece and one byte, across the seam
      {3 * kPiece, kPiece + 1},            // whole pieces, writes straddling each seam
      {10 * kPiece + 7, 1},                // many pieces byte by byte
      {10 * kPiece + 7, 10 * kPiece + 7},  // one write of many pieces
      {5 * kPiece - 1, 3001},
  };
  for (const unsigned threads : {1u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "threads " << threads << " size " << c.size << " write " << c.write);
      const std::string text = sheetText(c.size, static_cast<unsigned>(c.size));
      std::string stream;
      PieceDeflater d(
          5, threads,
          [&](std::string_view s) -> celdo::Result<void> {
            stream.append(s);
            return {};
          },
          kPiece);
      for (std::size_t at = 0; at < text.size(); at += c.write)
        ASSERT_TRUE(d.write(std::string_view(text).substr(at, c.write)).has_value());
      const auto made = d.finish();
      ASSERT_TRUE(made.has_value()) << made.error().message;
      EXPECT_EQ(stream, piecewise(text, kPiece, 5));
      bool ended = false;
      EXPECT_EQ(testsupport::inflateRaw(stream, &ended), text);
      EXPECT_TRUE(ended);
      EXPECT_EQ(made->size, text.size());
      EXPECT_EQ(made->compressedSize, stream.size());
      EXPECT_EQ(made->crc, crcOf(text));
    }
  }
}

// The deflateChanged that sd uses for heavy rewrites is the same stream.
TEST(PieceDeflater, DeflateChangedIsThePiecewiseStreamOfTheNewText) {
  const std::string before = sheetText(200000, 9);
  const std::vector<zipfile::TextChange> changes = {
      {0, 0, "<x/>"}, {10, 20, ""}, {65530, 65540, std::string_view("0123456789abcdef")}, {199990, 200000, "end"}};
  std::string after;
  std::size_t at = 0;
  for (const auto& c : changes) {
    after += before.substr(at, c.begin - at);
    after += c.text;
    at = c.end;
  }
  after += before.substr(at);
  const auto out = zipfile::deflateChanged(before, changes, 5, 3, 32u << 10);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stream, piecewise(after, 32u << 10, 5));
  EXPECT_EQ(out->crc, crcOf(after));
  const std::vector<zipfile::TextChange> backwards = {{100, 200, "a"}, {150, 160, "b"}};
  EXPECT_FALSE(zipfile::deflateChanged(before, backwards, 5, 3, 32u << 10).has_value());
}

// A text rewritten in pieces from the old text and its changes, on several
// threads, inflates to the new text: changes across the pieces' seams,
// many small ones, insertions, and a change that removes most of a piece.
TEST(PieceDeflater, PiecesDeflatedFromTheChangesMakeOneStream) {
  std::mt19937 rng(3);
  std::string before;
  while (before.size() < (1u << 20)) before += "<c r=\"B" + std::to_string(rng() % 5000) + "\"><v>7</v></c>";
  for (const std::size_t count : {0, 1, 40, 3000}) {
    std::vector<std::size_t> points;
    for (std::size_t k = 0; k < 2 * count; ++k) points.push_back(rng() % before.size());
    if (count == 1) points = {1000, 60000};
    std::ranges::sort(points);
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < count; ++k) texts.emplace_back(rng() % 3 == 0 ? 0 : rng() % 300, 'x');
    std::vector<zipfile::TextChange> changes;
    std::string after;
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
      changes.push_back({points[2 * k], points[2 * k + 1], texts[k]});
      after += before.substr(at, points[2 * k] - at) + texts[k];
      at = points[2 * k + 1];
    }
    after += before.substr(at);
    const auto out = zipfile::deflateChanged(before, changes, 5, 4, 64u << 10);
    ASSERT_TRUE(out.has_value()) << count;
    EXPECT_EQ(out->size, after.size());
    EXPECT_EQ(out->crc, crcOf(after)) << count;
    bool ended = false;
    EXPECT_TRUE(testsupport::inflateRaw(out->stream, &ended) == after) << count;
    EXPECT_TRUE(ended) << count;
  }
}

// A sink that fails stops the stream with its error, on one thread or many,
// early or late, and nothing hangs.
TEST(PieceDeflater, AFailingSinkStopsItWithTheError) {
  constexpr std::size_t kPiece = 8u << 10;
  const std::string text = sheetText(40 * kPiece, 4);
  for (const unsigned threads : {1u, 4u}) {
    for (const int failAt : {0, 3}) {
      SCOPED_TRACE(testing::Message() << "threads " << threads << " fail at " << failAt);
      int calls = 0;
      PieceDeflater d(
          5, threads,
          [&](std::string_view) -> celdo::Result<void> {
            if (calls++ == failAt) return celdo::fail("disk full");
            return {};
          },
          kPiece);
      std::optional<celdo::Error> error;
      for (std::size_t at = 0; at < text.size() && !error; at += 1000)
        if (auto w = d.write(std::string_view(text).substr(at, 1000)); !w) error = w.error();
      if (!error)
        if (auto f = d.finish(); !f) error = f.error();
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->message, "disk full");
      EXPECT_EQ(calls, failAt + 1) << "the sink was called after it failed";
      EXPECT_FALSE(d.write("more").has_value());
    }
  }
}

// A sink that does not keep up holds the writer back: the text taken in stays a few pieces.
TEST(PieceDeflater, ASlowSinkBoundsTheTextHeld) {
  constexpr std::size_t kPiece = 4u << 10;
  const std::string text = sheetText(100 * kPiece, 6);
  std::atomic<bool> open{false};
  std::atomic<std::size_t> taken{0};
  std::string stream;
  {
    PieceDeflater d(
        5, 4,
        [&](std::string_view s) -> celdo::Result<void> {
          while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          stream.append(s);
          return {};
        },
        kPiece);
    std::thread writer([&] {
      for (std::size_t at = 0; at < text.size(); at += kPiece) {
        ASSERT_TRUE(d.write(std::string_view(text).substr(at, kPiece)).has_value());
        taken += kPiece;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Four workers' pieces, one written or waiting to be, and the one being filled.
    EXPECT_LE(taken.load(), 7 * kPiece);
    open = true;
    writer.join();
    ASSERT_TRUE(d.finish().has_value());
  }
  EXPECT_EQ(stream, piecewise(text, kPiece, 5));
}

// Dropped before finish, with pieces still on the workers and in the sink: it returns.
TEST(PieceDeflater, DroppedUnfinishedItStops) {
  const std::string text = sheetText(1u << 20, 8);
  PieceDeflater d(
      5, 4,
      [&](std::string_view) -> celdo::Result<void> {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return {};
      },
      16u << 10);
  ASSERT_TRUE(d.write(text).has_value());
}

}  // namespace
