// SplicedRewrite: the stream made from the part inflated again and the
// changes as they come must be deflateChanged's stream of the same changes,
// it must not write text a change may still fall into, and it must stop
// with an error, never hang, on bad changes, a damaged part or a failing sink.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "edit/spliced_rewrite.h"
#include "fixtures.h"
#include "zip/piece_deflate.h"
#include "zip/zip_writer.h"

namespace {

using edit::SplicedRewrite;
using testsupport::TempDir;

constexpr char kPart[] = "/xl/worksheets/sheet1.xml";
constexpr std::size_t kPiece = 64u << 10;

std::string rowsOf(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s = "<worksheet><sheetData>";
  for (int r = 1; s.size() < size; ++r)
    s += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(rng() % 997) +
         "</v></c></row>";
  s.resize(size);
  return s;
}

// A package holding `text` as its sheet.
xlsx::Package packageWith(const TempDir& dir, const std::string& text) {
  const auto path = dir / "book.xlsx";
  testsupport::writeZip(path, {{std::string(kPart).substr(1), text}, {"[Content_Types].xml", "<Types/>"}});
  auto pkg = xlsx::Package::open(path);
  EXPECT_TRUE(pkg.has_value());
  return std::move(*pkg);
}

struct Collected {
  std::mutex m;
  std::string stream;
  zipfile::StreamSink sink() {
    return [this](std::string_view s) -> celdo::Result<void> {
      const std::lock_guard lock(m);
      stream.append(s);
      return {};
    };
  }
  std::string get() {
    const std::lock_guard lock(m);
    return stream;
  }
};

struct Change {
  std::uint64_t begin, end;
  std::string text;
};

TEST(SplicedRewrite, MakesDeflateChangedsStream) {
  TempDir dir;
  const std::string old = rowsOf(300000, 1);
  const std::size_t n = old.size();
  const xlsx::Package pkg = packageWith(dir, old);
  std::mt19937 rng(2);
  std::vector<Change> many;
  for (std::uint64_t at = 17; at + 40 < n; at += 1 + rng() % 600) {
    const std::uint64_t end = at + rng() % 30;
    many.push_back({at, end, std::string(rng() % 20, 'z')});
    at = end;
  }
  const std::vector<std::pair<const char*, std::vector<Change>>> cases = {
      {"none", {}},
      {"at the start and the end", {{0, 5, "<x>"}, {n - 3, n, "end"}, {n, n, "+tail"}}},
      {"insertions at one place", {{100, 100, "a"}, {100, 100, "bb"}, {100, 110, "c"}, {110, 110, "d"}}},
      {"straddling the pieces", {{kPiece - 6, kPiece + 10, "0123456789"}, {2 * kPiece - 1, 3 * kPiece + 1, ""}}},
      {"a piece's worth inserted", {{kPiece, kPiece, std::string(kPiece, 'q')}}},
      {"most of the text removed", {{10, n - 10, "-"}}},
      {"many small ones", many},
  };
  for (const unsigned threads : {1u, 4u}) {
    for (const auto& [name, changes] : cases) {
      SCOPED_TRACE(testing::Message() << name << ", threads " << threads);
      Collected got;
      SplicedRewrite rewrite(pkg, kPart, 5, threads, got.sink(), kPiece);
      std::vector<zipfile::TextChange> plain;
      for (const Change& c : changes) {
        ASSERT_TRUE(rewrite.add(c.begin, c.end, c.text).has_value());
        rewrite.advance(c.end);
        plain.push_back({c.begin, c.end, c.text});
      }
      const auto made = rewrite.finish();
      ASSERT_TRUE(made.has_value()) << made.error().message;
      const auto want = zipfile::deflateChanged(old, plain, 5, threads, kPiece);
      ASSERT_TRUE(want.has_value());
      EXPECT_TRUE(got.get() == want->stream);
      EXPECT_EQ(made->size, want->size);
      EXPECT_EQ(made->crc, want->crc);
      EXPECT_EQ(made->compressedSize, want->stream.size());
    }
  }
}

// Text is written only as far as the promise: a change may still come right there.
TEST(SplicedRewrite, WritesNoFurtherThanPromised) {
  TempDir dir;
  const std::string old = rowsOf(6u << 20, 3);
  const xlsx::Package pkg = packageWith(dir, old);
  constexpr std::size_t kSmall = 16u << 10;
  constexpr std::uint64_t kPromise = 3u << 20;
  Collected got;
  SplicedRewrite rewrite(pkg, kPart, 1, 1, got.sink(), kSmall);
  rewrite.advance(kPromise);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (testsupport::inflateRaw(got.get()).size() + 2 * kSmall < kPromise &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::size_t written = testsupport::inflateRaw(got.get()).size();
  EXPECT_GE(written + 2 * kSmall, kPromise) << "the promised text was not written";
  EXPECT_LE(written, kPromise);
  ASSERT_TRUE(rewrite.add(kPromise, kPromise + 4, "here").has_value());
  const auto made = rewrite.finish();
  ASSERT_TRUE(made.has_value()) << made.error().message;
  const std::vector<zipfile::TextChange> plain = {{kPromise, kPromise + 4, "here"}};
  EXPECT_TRUE(got.get() == zipfile::deflateChanged(old, plain, 1, 1, kSmall)->stream);
}

// Changes that cannot be applied are refused by add or by finish, and finish
// never hands out a stream without them.
TEST(SplicedRewrite, RefusesChangesOutOfOrderOrBeyondTheEnd) {
  TempDir dir;
  const std::string old = rowsOf(100000, 4);
  const std::uint64_t n = old.size();
  const xlsx::Package pkg = packageWith(dir, old);
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::uint64_t promise;  // before the last change
    bool addRefuses;        // the last add, or else finish
  };
  const std::vector<Case> cases = {
      {"before the last one", {{100, 200, "a"}, {150, 160, "b"}}, 0, true},
      {"ends before it begins", {{300, 200, "a"}}, 0, true},
      {"before the promise", {{5000, 5001, "a"}}, 6000, true},
      {"begins beyond the end", {{10, 20, ""}, {n + 1, n + 2, "a"}}, 0, false},
      {"ends beyond the end", {{n - 1, n + 5, "a"}}, 0, false},
  };
  for (const unsigned threads : {1u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", threads " << threads);
      Collected got;
      SplicedRewrite rewrite(pkg, kPart, 5, threads, got.sink(), 16u << 10);
      for (std::size_t i = 0; i + 1 < c.changes.size(); ++i)
        ASSERT_TRUE(rewrite.add(c.changes[i].begin, c.changes[i].end, c.changes[i].text).has_value());
      rewrite.advance(c.promise);
      const Change& last = c.changes.back();
      EXPECT_EQ(rewrite.add(last.begin, last.end, last.text).has_value(), !c.addRefuses);
      EXPECT_FALSE(rewrite.finish().has_value());
    }
  }
}

// A part that cannot be read again as it was read the first time is an error from finish.
TEST(SplicedRewrite, RefusesADamagedPartOrAChangedFile) {
  TempDir dir;
  const std::string old = rowsOf(400000, 5);
  {
    // The stored stream with a stretch in its middle overwritten, after the
    // writer, which would not finish an archive that does not read back.
    const std::string stream = zipfile::deflateWhole(old, 5);
    std::FILE* f = std::fopen((dir / "damaged.xlsx").string().c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    zipfile::ZipWriter w(fileno(f));
    ASSERT_TRUE(w.addDeflated(std::string_view(kPart).substr(1), old, stream).has_value());
    ASSERT_TRUE(w.finish().has_value());
    // The entry's data follows its 30-byte local header and its name.
    const std::size_t data = 30 + std::string_view(kPart).substr(1).size();
    std::string wrong(64, '\0');
    for (std::size_t i = 0; i < wrong.size(); ++i) wrong[i] = static_cast<char>((stream.size() / 2 + i) * 37);
    ASSERT_EQ(std::fseek(f, static_cast<long>(data + stream.size() / 2), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(wrong.data(), 1, wrong.size(), f), wrong.size());
    std::fclose(f);
  }
  auto damaged = xlsx::Package::open(dir / "damaged.xlsx");
  ASSERT_TRUE(damaged.has_value());
  const xlsx::Package changed = packageWith(dir, old);
  testsupport::writeZip(dir / "book.xlsx", {{std::string(kPart).substr(1), old + "<more/>"}});
  const std::vector<std::pair<const char*, const xlsx::Package*>> cases = {{"damaged", &*damaged},
                                                                           {"changed", &changed}};
  for (const auto& [name, pkg] : cases) {
    SCOPED_TRACE(name);
    Collected got;
    SplicedRewrite rewrite(*pkg, kPart, 5, 4, got.sink(), 16u << 10);
    (void)rewrite.add(100, 110, "x");
    const auto made = rewrite.finish();
    ASSERT_FALSE(made.has_value());
    if (std::string_view(name) == "changed") {
      EXPECT_NE(made.error().message.find("changed since it was read"), std::string::npos);
    }
  }
  Collected got;
  SplicedRewrite missing(changed, "/xl/worksheets/sheet9.xml", 5, 1, got.sink());
  EXPECT_FALSE(missing.finish().has_value());
}

// A sink that fails while add waits for room: add returns the error; and a
// rewrite dropped unfinished, its thread waiting for a promise, returns.
TEST(SplicedRewrite, StopsWithoutHanging) {
  TempDir dir;
  const std::string old = rowsOf(4u << 20, 6);
  const xlsx::Package pkg = packageWith(dir, old);
  {
    std::atomic<bool> release{false};
    SplicedRewrite rewrite(
        pkg, kPart, 1, 4,
        [&](std::string_view) -> celdo::Result<void> {
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return celdo::fail("disk full");
        },
        16u << 10);
    std::atomic<bool> refused{false};
    std::thread adder([&] {
      // Far more than the changes may hold: add must wait, then fail.
      const std::string big(1u << 20, 'x');
      for (std::uint64_t at = 0; at < 3 * SplicedRewrite::kHeldChanges / big.size(); ++at)
        if (!rewrite.add(at * 10, at * 10 + 1, big)) {
          refused = true;
          return;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(refused.load());
    release = true;
    adder.join();
    EXPECT_TRUE(refused.load());
    const auto made = rewrite.finish();
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message, "disk full");
  }
  Collected got;
  {
    SplicedRewrite rewrite(pkg, kPart, 5, 4, got.sink(), 16u << 10);
    ASSERT_TRUE(rewrite.add(1000, 1010, "x").has_value());
    rewrite.advance(2u << 20);
  }
}

// The peak resident memory of this process, and its reset: nullopt where the system does not tell.
std::optional<std::size_t> peakKb(bool reset) {
  if (reset) {
    std::ofstream clear("/proc/self/clear_refs");
    if (!clear) return std::nullopt;
    clear << "5";
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  return std::nullopt;
}

// A part of 200 MB rewritten with a change every few kilobytes holds a few
// pieces, not the part: the text is made and checked in pieces here too.
TEST(SplicedRewrite, MemoryStaysAFewPiecesOnABigPart) {
  constexpr std::size_t kSize = 200u << 20;
  constexpr std::uint64_t kEvery = 4000;
  // The old text, in chunks; the new one when `changed`: bytes [k*kEvery, k*kEvery+3) become "<changed/>".
  const auto produce = [](bool changed, const std::function<void(std::string_view)>& take) {
    std::string chunk;
    std::uint64_t at = 0;
    std::size_t skip = 0;  // old bytes still to drop, of a change begun in the chunk before
    for (int r = 1; at < kSize;) {
      chunk.clear();
      for (int i = 0; i < 1000; ++i, ++r)
        chunk += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\" t=\"s\"><v>" +
                 std::to_string(r * 7 % 1009) + "</v></c></row>";
      if (at + chunk.size() > kSize) chunk.resize(kSize - at);
      if (!changed) {
        take(chunk);
      } else {
        std::size_t from = std::min(skip, chunk.size());
        skip -= from;
        for (std::uint64_t c = (at + kEvery - 1) / kEvery * kEvery; c < at + chunk.size(); c += kEvery) {
          take(std::string_view(chunk).substr(from, c - at - from));
          take("<changed/>");
          const auto end = static_cast<std::size_t>(c - at + 3);
          from = std::min(end, chunk.size());
          skip = end - from;
        }
        take(std::string_view(chunk).substr(from));
      }
      at += chunk.size();
    }
  };
  TempDir dir;
  {
    std::string stream;
    zipfile::PieceDeflater d(1, 4, [&](std::string_view s) -> celdo::Result<void> {
      stream.append(s);
      return {};
    });
    produce(false, [&](std::string_view s) { ASSERT_TRUE(d.write(s).has_value()); });
    const auto made = d.finish();
    ASSERT_TRUE(made.has_value());
    std::FILE* f = std::fopen((dir / "big.xlsx").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    zipfile::ZipWriter w(fileno(f));
    ASSERT_TRUE(w.addDeflated(std::string_view(kPart).substr(1), made->size, made->crc, stream).has_value());
    ASSERT_TRUE(w.finish().has_value());
    std::fclose(f);
  }
  auto pkg = xlsx::Package::open(dir / "big.xlsx");
  ASSERT_TRUE(pkg.has_value());
  std::uint32_t streamCrc = 0;
  std::uint64_t streamSize = 0;
  const auto counted = [](std::uint32_t& crc, std::uint64_t& size) {
    return [&crc, &size](std::string_view s) -> celdo::Result<void> {
      crc =
          static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
      size += s.size();
      return {};
    };
  };
  const auto before = peakKb(true);
  {
    SplicedRewrite rewrite(*pkg, kPart, 1, 4, counted(streamCrc, streamSize));
    for (std::uint64_t c = 0; c < kSize; c += kEvery) {
      ASSERT_TRUE(rewrite.add(c, std::min<std::uint64_t>(c + 3, kSize), "<changed/>").has_value());
      rewrite.advance(c + 3);
    }
    ASSERT_TRUE(rewrite.finish().has_value());
  }
  const auto after = peakKb(false);
  std::uint32_t wantCrc = 0;
  std::uint64_t wantSize = 0;
  {
    zipfile::PieceDeflater d(1, 4, counted(wantCrc, wantSize));
    produce(true, [&](std::string_view s) { ASSERT_TRUE(d.write(s).has_value()); });
    ASSERT_TRUE(d.finish().has_value());
  }
  EXPECT_EQ(streamSize, wantSize);
  EXPECT_EQ(streamCrc, wantCrc);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the figure";
#endif
  if (!before || !after) GTEST_SKIP() << "no peak memory figure on this system";
  RecordProperty("peak_growth_kb", static_cast<int>(*after - *before));
  EXPECT_LT(*after - *before, std::size_t{100} << 10);
}

}  // namespace
