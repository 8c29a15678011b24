// The check of what a writer made: a stream inflated in one go or in
// stretches on several threads, each stretch begun where a map of the
// stream says inflating can begin again, is accepted only when the whole
// inflates to the size and CRC-32 it was said to, and the stretches follow
// on from each other exactly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "raw_deflate.h"
#include "zip/deflate_patch.h"
#include "zip/entry_check.h"

namespace {

std::string sheetRows(std::size_t size) {
  std::mt19937 rng(5);
  std::string s;
  while (s.size() < size)
    s += "<row r=\"" + std::to_string(rng() % 1000) + "\"><c><v>" + std::to_string(rng()) + "</v></c></row>";
  return s;
}

std::uint32_t crcOf(std::string_view text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

struct Resume {
  std::uint64_t byte, text;
  std::string window;
};

// What the check says of `stream` fed in pieces of `piece` bytes, said to
// inflate to `text`, with `resumes` given as the writer would give them.
celdo::Result<void> checked(std::string_view stream, std::string_view text, const std::vector<Resume>& resumes,
                            unsigned threads, std::size_t piece = 100000) {
  zipfile::EntryCheck check(threads);
  check.begin("xl/worksheets/sheet1.xml", 8);
  std::size_t next = 0;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    // Told of each place before the bytes that hold it are handed on.
    while (next < resumes.size() && resumes[next].byte < at + piece) {
      check.resumeAt(resumes[next].byte, resumes[next].text, resumes[next].window);
      ++next;
    }
    check.feed(stream.substr(at, piece));
  }
  check.end(text.size(), crcOf(text));
  return check.finish();
}

}  // namespace

TEST(EntryCheck, StretchesInflatedApartMustFollowOnExactly) {
  const std::string text = sheetRows(std::size_t{6} << 20);
  // Flushed every so often, as Excel writes: block starts on byte boundaries.
  const std::string stream = ziptest::deflateFlushed(text, {300000, Z_SYNC_FLUSH, {6}});
  const auto map = zipfile::mapStream(stream, 256 * 1024);
  ASSERT_TRUE(map);
  std::vector<Resume> good;
  for (const auto& r : map->resume)
    if (r.at.bit % 8 == 0 && r.at.bit > 0) good.push_back({r.at.bit / 8, r.at.text, r.window});
  ASSERT_GT(good.size(), 8u);
  for (const unsigned threads : {1u, 4u}) {
    EXPECT_TRUE(checked(stream, text, {}, threads)) << threads;
    EXPECT_TRUE(checked(stream, text, good, threads)) << threads;
    EXPECT_TRUE(checked(stream, text, good, threads, 1 << 20)) << threads;
  }
#if CELDO_HAVE_ISAL
  // Any lie about a place fails the check, which shows that the stretches
  // were inflated apart and their seams compared. (Without ISA-L the check
  // inflates in one go and leaves the places alone.)
  const auto lying = [&](auto change) {
    std::vector<Resume> r = good;
    change(r[r.size() / 2]);
    return checked(stream, text, r, 4);
  };
  EXPECT_FALSE(lying([](Resume& r) { r.window[100] ^= 1; }));
  EXPECT_FALSE(lying([](Resume& r) { r.text += 1; }));
  EXPECT_FALSE(lying([](Resume& r) { r.byte += 1; }));  // no block starts there
  EXPECT_FALSE(lying([](Resume& r) { r.byte -= 1; }));
#endif
  // And the whole is still held to its size and CRC-32, and to its end.
  zipfile::EntryCheck check(4);
  check.begin("a.xml", 8);
  check.feed(stream);
  check.end(text.size(), crcOf(text) ^ 1);
  EXPECT_FALSE(check.finish());
  EXPECT_FALSE(checked(std::string_view(stream).substr(0, stream.size() - 10), text, good, 4));
}

// A patch hands on resume points among the old bits it copies; checked with
// them, the patched stream passes, and one byte wrong in it does not.
TEST(EntryCheck, APatchedStreamIsCheckedInStretches) {
  const std::string text = sheetRows(std::size_t{8} << 20);
  const std::string stream = ziptest::deflateRaw(text, 3);
  const auto map = zipfile::mapStream(stream, 512 * 1024);
  ASSERT_TRUE(map);
  const std::vector<zipfile::TextChange> changes = {{text.size() / 3, text.size() / 3 + 5, "edited"}};
  std::string after = text;
  after.replace(changes[0].begin, changes[0].end - changes[0].begin, changes[0].text);
  std::string patched;
  std::vector<Resume> resumes;
  const auto made = zipfile::patchDeflate(
      [&](const std::function<celdo::Result<void>(std::string_view)>& sink) { return sink(stream); }, *map, changes, 6,
      [&](std::string_view bytes) -> celdo::Result<void> {
        patched.append(bytes);
        return {};
      },
      std::nullopt,
      [&](std::uint64_t byte, std::uint64_t at, std::string window) {
        EXPECT_GE(byte, patched.size());
        resumes.push_back({byte, at, std::move(window)});
      });
  ASSERT_TRUE(made);
  // Resume points both before the change and after it, where the text has moved.
  ASSERT_GT(resumes.size(), 4u);
  EXPECT_LT(resumes.front().text, changes[0].begin);
  EXPECT_GT(resumes.back().text, changes[0].end);
  EXPECT_TRUE(checked(patched, after, resumes, 4));
  for (const std::size_t at : {patched.size() / 5, patched.size() / 2, patched.size() - 100}) {
    std::string wrong = patched;
    wrong[at] ^= 0x5A;
    EXPECT_FALSE(checked(wrong, after, resumes, 4)) << at;
  }
}
