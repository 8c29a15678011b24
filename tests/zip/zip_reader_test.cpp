// The zip layer on its own: what the writer packs, the reader gives back,
// inflated or as stored, and a file that is not an archive is told apart
// from one that cannot be opened.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "platform/page_buffer.h"
#include "system.h"
#include "zip/deflate_patch.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Text that deflates into real Huffman blocks and spans several read chunks.
std::string rows(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "<row r=\"" + std::to_string(i) + "\">" + std::to_string(i * 7919 % 10007) + "</row>";
  return s;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A new file to write to, open as a descriptor on every system.
File create(const std::filesystem::path& file) { return File(std::fopen(file.string().c_str(), "wb")); }

// Writes `entries` (name, bytes, deflate level; 0 stores) as an archive.
void pack(const std::filesystem::path& file, const std::vector<std::tuple<std::string, std::string, int>>& entries) {
  const File f = create(file);
  ASSERT_TRUE(f);
  zipfile::ZipWriter zip(fileno(f.get()));
  for (const auto& [name, bytes, level] : entries) ASSERT_TRUE(zip.addData(name, bytes, level)) << name;
  ASSERT_TRUE(zip.finish());
}

std::string readAll(zipfile::EntryStream& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto got = s.read(buf, sizeof buf);
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    if (!got || *got == 0) return out;
    out.append(buf, *got);
  }
}

TEST(ZipReader, GivesBackWhatTheWriterPackedInflatedAndAsStored) {
  TempDir dir;
  const std::string big = rows(100000), small = "<a>small</a>";
  pack(dir.path() / "a.zip", {{"xl/big.xml", big, 6}, {"stored.bin", small, 0}, {"empty", "", 6}});
  auto zip = zipfile::ZipReader::open(dir.path() / "a.zip");
  ASSERT_TRUE(zip) << zip.error().message;
  ASSERT_EQ(zip->entryCount(), 3u);
  EXPECT_EQ(zip->entryName(0), "xl/big.xml");
  EXPECT_EQ(zip->entryName(1), "stored.bin");

  for (const bool incremental : {false, true}) {
    auto s = zip->stream(0, "/xl/big.xml", incremental);
    ASSERT_TRUE(s);
    EXPECT_EQ(readAll(*s), big) << "incremental " << incremental;
  }
  EXPECT_EQ(zip->read(1, "stored.bin", 1 << 20).value_or("?"), small);
  EXPECT_EQ(zip->read(2, "empty", 1 << 20).value_or("?"), "");
  celdo::PartBytes bytes;
  ASSERT_TRUE(zip->readInto(0, "big", bytes, zipfile::kMaxEntrySize));
  EXPECT_EQ(bytes.view(), big);
  auto capped = zip->read(0, "/xl/big.xml", 1000);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message, "part /xl/big.xml is too large");

  // A second archive made of stored copies is the same archive, entry for entry.
  auto entries = zip->storedEntries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].size, big.size());
  EXPECT_EQ((*entries)[1].method, 0);
  {
    const File f = create(dir.path() / "copy.zip");
    ASSERT_TRUE(f);
    zipfile::ZipWriter out(fileno(f.get()));
    for (std::size_t i = 0; i < entries->size(); ++i)
      ASSERT_TRUE(
          out.addStored((*entries)[i], [&](const zipfile::ChunkSink& sink) { return zip->copyStored(i, sink); }));
    ASSERT_TRUE(out.finish());
  }
  auto copy = zipfile::ZipReader::open(dir.path() / "copy.zip");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->read(0, "big", zipfile::kMaxEntrySize).value_or("?"), big);
  EXPECT_EQ(copy->read(1, "stored", 1 << 20).value_or("?"), small);
}

TEST(ZipWriter, AStreamWrittenAsItIsMadeGetsItsHeaderAfterAndOneNotMadeLeavesNoTrace) {
  TempDir dir;
  const std::string big = rows(50000);
  const std::string deflated = zipfile::deflateWhole(big, 5);
  ASSERT_FALSE(deflated.empty());
  const auto made = [&](bool give) {
    return [&, give](const zipfile::ChunkSink& sink) -> celdo::Result<std::optional<zipfile::StreamedStream>> {
      // Written in pieces, as a patch hands them on.
      for (std::size_t at = 0; at < deflated.size(); at += 4096)
        if (auto ok = sink(std::string_view(deflated).substr(at, 4096)); !ok) return std::unexpected(ok.error());
      if (!give) return std::nullopt;
      return zipfile::StreamedStream{big.size(), deflated.size(),
                                     static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(big.data()),
                                                                      static_cast<uInt>(big.size())))};
    };
  };
  {
    const File f = create(dir.path() / "a.zip");
    ASSERT_TRUE(f);
    zipfile::ZipWriter zip(fileno(f.get()));
    ASSERT_TRUE(zip.addData("first.xml", "<a/>", 6));
    auto taken = zip.addDeflatedAsMade("taken back.xml", nullptr, made(false));
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);
    auto kept = zip.addDeflatedAsMade("xl/big.xml", nullptr, made(true));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(*kept);
    ASSERT_TRUE(zip.addData("last.xml", "<z/>", 6));
    ASSERT_TRUE(zip.finish());
  }
  auto zip = zipfile::ZipReader::open(dir.path() / "a.zip");
  ASSERT_TRUE(zip) << zip.error().message;
  ASSERT_EQ(zip->entryCount(), 3u);
  EXPECT_EQ(zip->entryName(1), "xl/big.xml");
  EXPECT_EQ(zip->read(1, "big", zipfile::kMaxEntrySize).value_or("?"), big);
  // The local header, written before the stream, holds its CRC and sizes too.
  const std::string file = readFile(dir.path() / "a.zip");
  const std::size_t name = file.find("xl/big.xml");
  ASSERT_NE(name, std::string::npos);
  const auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(file[at + static_cast<std::size_t>(i)]);
    return v;
  };
  const std::size_t header = name - 30;
  EXPECT_EQ(le32(header), 0x04034b50u);
  EXPECT_EQ(le32(header + 14), static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(big.data()),
                                                                static_cast<uInt>(big.size()))));
  EXPECT_EQ(le32(header + 18), deflated.size());
  EXPECT_EQ(le32(header + 22), big.size());
  EXPECT_EQ(zip->read(2, "last", 1 << 20).value_or("?"), "<z/>");
}

TEST(ZipReader, TellsAFileThatIsNoArchiveFromOneThatCannotBeOpened) {
  TempDir dir;
  writeFile(dir.path() / "text.zip", "plain text, no archive");
  struct Case {
    std::filesystem::path path;
    zipfile::OpenError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {dir.path() / "text.zip", zipfile::OpenError::Kind::NotZip,
       (dir.path() / "text.zip").string() + ": Not a zip archive"},
      {dir.path() / "missing.zip", zipfile::OpenError::Kind::File,
       "no such file: " + (dir.path() / "missing.zip").string()},
      {dir.path(), zipfile::OpenError::Kind::File, dir.path().string() + " is a folder"},
  };
  for (const auto& c : cases) {
    auto zip = zipfile::ZipReader::open(c.path);
    ASSERT_FALSE(zip) << c.path;
    EXPECT_EQ(zip.error().kind, c.kind) << c.path;
    EXPECT_EQ(zip.error().message, c.message);
  }
}

}  // namespace

namespace {

// What finish says of an archive whose one entry, written as `add` writes
// it, had one byte of its data made wrong (when `damage`).
celdo::Result<void> finishedWith(const std::function<void(zipfile::ZipWriter&)>& add, bool damage) {
  TempDir dir;
  const File f = create(dir.path() / "a.zip");
  EXPECT_TRUE(f);
  zipfile::ZipWriter zip(fileno(f.get()));
  if (damage) zip.damageForTest("xl/part.xml");
  EXPECT_TRUE(zip.addData("first.xml", "<a/>", 6));
  add(zip);
  EXPECT_TRUE(zip.addData("last.xml", "<z/>", 6));
  return zip.finish();
}

}  // namespace

// Every entry the writer makes or is handed as made is inflated again from
// the bytes written: one byte wrong in any of them, or a size or CRC-32
// that is not its text's, and the archive is not finished. A stream taken
// back is not checked, nor is a stored copy, whose bytes are the source's.
TEST(ZipWriter, AnEntryThatDoesNotReadBackLeavesTheArchiveUnfinished) {
  const std::string big = rows(50000);
  const std::string deflated = zipfile::deflateWhole(big, 5);
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));
  const auto inPieces = [&](const zipfile::ChunkSink& sink) -> celdo::Result<void> {
    for (std::size_t at = 0; at < deflated.size(); at += 4096)
      if (auto ok = sink(std::string_view(deflated).substr(at, 4096)); !ok) return ok;
    return {};
  };
  const auto asMade = [&](std::uint32_t madeCrc) {
    return [&, madeCrc](zipfile::ZipWriter& zip) {
      EXPECT_TRUE(zip.addDeflatedAsMade(
          "xl/part.xml", nullptr,
          [&](const zipfile::ChunkSink& sink) -> celdo::Result<std::optional<zipfile::StreamedStream>> {
            if (auto ok = inPieces(sink); !ok) return std::unexpected(ok.error());
            return zipfile::StreamedStream{big.size(), deflated.size(), madeCrc};
          }));
    };
  };
  const std::vector<std::pair<const char*, std::function<void(zipfile::ZipWriter&)>>> ways = {
      {"deflated here", [&](zipfile::ZipWriter& zip) { EXPECT_TRUE(zip.addData("xl/part.xml", big, 6)); }},
      {"stored here", [&](zipfile::ZipWriter& zip) { EXPECT_TRUE(zip.addData("xl/part.xml", big, 0)); }},
      {"handed whole",
       [&](zipfile::ZipWriter& zip) { EXPECT_TRUE(zip.addDeflated("xl/part.xml", big.size(), crc, deflated)); }},
      {"handed in pieces",
       [&](zipfile::ZipWriter& zip) {
         EXPECT_TRUE(
             zip.addDeflated("xl/part.xml", zipfile::StreamedStream{big.size(), deflated.size(), crc}, inPieces));
       }},
      {"made as written", asMade(crc)},
  };
  for (const auto& [way, add] : ways) {
    EXPECT_TRUE(finishedWith(add, false)) << way;
    const auto damaged = finishedWith(add, true);
    ASSERT_FALSE(damaged) << way;
    EXPECT_NE(damaged.error().message.find("xl/part.xml"), std::string::npos) << damaged.error().message;
  }
  // Right bytes, wrong claims.
  EXPECT_FALSE(finishedWith(asMade(crc ^ 1), false));
  EXPECT_FALSE(finishedWith(
      [&](zipfile::ZipWriter& zip) { EXPECT_TRUE(zip.addDeflated("xl/part.xml", big.size() + 1, crc, deflated)); },
      false));
  EXPECT_FALSE(finishedWith(
      [&](zipfile::ZipWriter& zip) {
        EXPECT_TRUE(zip.addDeflated("xl/part.xml", big.size(), crc, std::string_view(deflated).substr(0, 5000)));
      },
      false));
  // Taken back, then made: only what stays is checked.
  EXPECT_TRUE(finishedWith(
      [&](zipfile::ZipWriter& zip) {
        EXPECT_TRUE(zip.addDeflatedAsMade(
            "xl/gone.xml", nullptr,
            [&](const zipfile::ChunkSink& sink) -> celdo::Result<std::optional<zipfile::StreamedStream>> {
              if (auto ok = sink("not deflate at all"); !ok) return std::unexpected(ok.error());
              return std::nullopt;
            }));
        asMade(crc)(zip);
      },
      false));
  // A stored copy is the source's bytes, checked when they were read.
  EXPECT_TRUE(finishedWith(
      [&](zipfile::ZipWriter& zip) {
        zipfile::StoredEntry e;
        e.name = "xl/copied.xml";
        e.method = 8;
        e.compressedSize = 3;
        EXPECT_TRUE(zip.addStored(e, [](const zipfile::ChunkSink& sink) { return sink("bad"); }));
      },
      false));
}

namespace {

// A big text is deflated in pieces on the threads CELDO_THREADS allows, and
// whole on one: either way the entry reads back.
TEST(ZipWriter, ABigTextIsDeflatedInPiecesOnTheThreadBudget) {
  std::string text;
  for (int i = 0; text.size() < (20u << 20); ++i)
    text += "<c r=\"A" + std::to_string(i % 1000) + "\"><v>" + std::to_string(i * 2654435761u) + "</v></c>";
  TempDir dir;
  for (const char* threads : {"1", "3"}) {
    const testsupport::ScopedEnv budget("CELDO_THREADS", threads);
    const auto file = dir.path() / (std::string(threads) + ".zip");
    pack(file, {{"p.xml", text, 5}});
    auto zip = zipfile::ZipReader::open(file);
    ASSERT_TRUE(zip);
    std::string stored;
    ASSERT_TRUE(zip->copyStored(0, [&](std::string_view bytes) -> celdo::Result<void> {
      stored.append(bytes);
      return {};
    }));
    const std::string want = std::string_view(threads) == "1"
                                 ? zipfile::deflateWhole(text, 5)
                                 : zipfile::deflateChanged(text, {}, 5, 3).value_or(zipfile::PatchedStream{}).stream;
    EXPECT_TRUE(stored == want) << threads;
    EXPECT_TRUE(zip->read(0, "p.xml", zipfile::kMaxEntrySize).value_or("?") == text) << threads;
  }
}

}  // namespace
