// Reading parts back byte for byte, whichever way they are stored, and
// refusing parts whose compressed data or checksum is damaged.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "fixtures.h"
#include "xlsx/package.h"
#include "xlsx/workbook.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Like writeZip, but entries named in `stored` are kept uncompressed.
void writeZipWith(const std::filesystem::path& file, const std::map<std::string, std::string>& entries,
                  const std::set<std::string>& stored = {}) {
  int err = 0;
  // libzip takes file names in UTF-8 on every system.
  const std::u8string fileName = file.u8string();
  zip_t* z = zip_open(reinterpret_cast<const char*>(fileName.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, bytes] : entries) {
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    const zip_int64_t idx = src == nullptr ? -1 : zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0 ||
        (stored.contains(name) && zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0) != 0)) {
      zip_discard(z);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// Offsets of an entry's compressed data (from its local header) and of its
// CRC field in the central directory.
struct EntryOffsets {
  std::size_t data = 0, size = 0, centralCrc = 0;
};
EntryOffsets locate(const std::string& zipBytes, const std::string& name) {
  EntryOffsets o;
  const std::string local = std::string("PK\3\4");
  const std::string central = std::string("PK\1\2");
  for (std::size_t at = zipBytes.find(local); at != std::string::npos; at = zipBytes.find(local, at + 1)) {
    const std::size_t nameLen = le32(zipBytes, at + 26) & 0xFFFF, extraLen = le32(zipBytes, at + 28) & 0xFFFF;
    if (zipBytes.compare(at + 30, nameLen, name) != 0) continue;
    o.data = at + 30 + nameLen + extraLen;
    o.size = le32(zipBytes, at + 18);
    break;
  }
  for (std::size_t at = zipBytes.find(central); at != std::string::npos; at = zipBytes.find(central, at + 1))
    if (zipBytes.compare(at + 46, name.size(), name) == 0) o.centralCrc = at + 16;
  if (o.data == 0 || o.size == 0 || o.centralCrc == 0) throw std::runtime_error("entry not found: " + name);
  return o;
}

// Rows of varied text, so the deflate stream has real Huffman blocks and
// the part spans many read chunks and several 2 MB pages.
std::string bigText() {
  std::string s;
  for (int i = 0; i < 200000; ++i)
    s += "<row r=\"" + std::to_string(i) + "\">" + std::to_string(i * 7919 % 10007) + "</row>";
  return s;
}

TEST(Package, DeflatedAndStoredPartsReadBackExactly) {
  TempDir dir;
  const std::string big = bigText();
  writeZipWith(dir / "p.zip", {{"a.xml", big}, {"b.xml", big}, {"empty.xml", ""}}, {"b.xml"});
  auto pkg = xlsx::Package::open(dir / "p.zip");
  ASSERT_TRUE(pkg);
  for (const char* name : {"/a.xml", "/b.xml", "/empty.xml"}) {
    auto bytes = pkg->readPart(name);
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(*bytes, std::string(name) == "/empty.xml" ? "" : big) << name;
  }
  // Small reads see the same bytes and then a clean end, again and again.
  auto stream = pkg->streamPart("/a.xml");
  ASSERT_TRUE(stream);
  std::string got;
  char buf[1000];
  for (;;) {
    auto n = stream->read(buf, sizeof buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, big);
  auto again = stream->read(buf, sizeof buf);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  // A part cap still applies.
  EXPECT_FALSE(pkg->readPart("/a.xml", 1000));
}

TEST(Package, DamagedDataOrChecksumIsRefused) {
  TempDir dir;
  const std::string big = bigText();
  writeZipWith(dir / "good.zip", {{"a.xml", big}, {"s.xml", big}}, {"s.xml"});
  const std::string good = readFile(dir / "good.zip");
  const EntryOffsets a = locate(good, "a.xml"), s = locate(good, "s.xml");

  std::string flipped = good;  // a bit flipped inside the deflate stream
  flipped[a.data + a.size / 2] = static_cast<char>(flipped[a.data + a.size / 2] ^ 0x10);
  std::string badCrc = good;  // the data is intact but does not match its checksum
  badCrc[a.centralCrc] = static_cast<char>(badCrc[a.centralCrc] ^ 0x01);
  std::string storedFlip = good;
  storedFlip[s.data + 10] = static_cast<char>(storedFlip[s.data + 10] ^ 0x01);
  const std::string cut = good.substr(0, a.data) + std::string(a.size, '\0') + good.substr(a.data + a.size);

  for (const auto& [label, bytes, part] : {std::tuple{"flipped", flipped, "/a.xml"},
                                           {"badCrc", badCrc, "/a.xml"},
                                           {"storedFlip", storedFlip, "/s.xml"},
                                           {"zeroed", cut, "/a.xml"}}) {
    writeFile(dir / "bad.zip", bytes);
    auto pkg = xlsx::Package::open(dir / "bad.zip");
    ASSERT_TRUE(pkg) << label;
    EXPECT_FALSE(pkg->readPart(part)) << label;
  }
}

// The sizes the archive gives bound what is read: a part that inflates to
// more is damaged (or a bomb), and one declared beyond what we would ever
// read is refused before a byte is inflated.
TEST(Package, PartsLargerThanTheArchiveSaysAreRefused) {
  TempDir dir;
  const std::string big = bigText();
  writeZipWith(dir / "good.zip", {{"a.xml", big}, {"s.xml", big}}, {"s.xml"});
  const std::string good = readFile(dir / "good.zip");
  const auto declaring = [&](const std::string& name, std::uint32_t size) {
    std::string bytes = good;
    const std::size_t at = locate(bytes, name).centralCrc + 8;  // past the CRC and the compressed size
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(size >> (8 * i));
    return bytes;
  };
  for (const auto& [label, bytes, part] : {std::tuple{"deflated", declaring("a.xml", 100), "/a.xml"},
                                           {"stored", declaring("s.xml", 100), "/s.xml"},
                                           {"beyond the limit", declaring("a.xml", 0xF0000000u), "/a.xml"}}) {
    writeFile(dir / "bad.zip", bytes);
    auto pkg = xlsx::Package::open(dir / "bad.zip");
    ASSERT_TRUE(pkg) << label;
    EXPECT_FALSE(pkg->readPart(part, xlsx::kMaxStreamedPart)) << label;
  }
}

TEST(Package, APartNameHeldTwiceIsRefused) {
  TempDir dir;
  writeZipWith(dir / "twice.zip", {{"xl/a.xml", "<a/>"}, {"XL/A.xml", "<b/>"}});
  EXPECT_FALSE(xlsx::Package::open(dir / "twice.zip"));
}

TEST(Package, DamagedSheetFailsTheSheetNotTheWorkbook) {
  TempDir dir;
  testsupport::WorkbookParts parts;
  std::string rows;
  for (int r = 1; r <= 3000; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 31) +
            "</v></c></row>";
  parts.sheets.push_back({"S", rows});
  testsupport::writeZip(dir / "good.xlsx", parts.build());
  std::string bytes = readFile(dir / "good.xlsx");
  const EntryOffsets o = locate(bytes, "xl/worksheets/sheet1.xml");
  bytes[o.centralCrc] = static_cast<char>(bytes[o.centralCrc] ^ 0x01);
  writeFile(dir / "bad.xlsx", bytes);

  auto good = xlsx::Workbook::open(dir / "good.xlsx");
  ASSERT_TRUE(good);
  auto sheet = good->readSheet("S");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->grid().toRows().back(), std::vector<std::string>{"93000"});
  auto bad = xlsx::Workbook::open(dir / "bad.xlsx");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->readSheet("S"));
}

// A sheet is read from memory when its part inflates whole and in chunks
// otherwise (a stored part), and a large file is read through the file
// rather than held in memory. Cells cut by a chunk's end take the slow
// path. Every way gives the same sheet.
TEST(Package, SheetsReadAlikeFromMemoryChunksAndLargeFiles) {
  TempDir dir;
  testsupport::WorkbookParts parts;
  std::string rows;
  for (int r = 1; r <= 12000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r * 31) + "</v></c><c r=\"B" + n +
            "\" t=\"str\"><f>A" + n + "&amp;\"x\"</f><v>" + n + "x</v></c><c r=\"C" + n + "\" s=\"0\"/></row>";
  }
  parts.sheets.push_back({"S", rows});
  const auto entries = parts.build();
  writeZipWith(dir / "deflated.xlsx", entries);
  writeZipWith(dir / "stored.xlsx", entries, {"xl/worksheets/sheet1.xml"});
  auto padded = entries;
  padded["docProps/padding.bin"] = std::string(5u << 20, 'p');
  writeZipWith(dir / "large.xlsx", padded, {"docProps/padding.bin", "xl/worksheets/sheet1.xml"});
  ASSERT_GT(std::filesystem::file_size(dir / "large.xlsx"), 5u << 20);
  ASSERT_GT(rows.size(), 1u << 20);  // more than one chunk

  std::vector<std::vector<std::string>> first;
  for (const char* name : {"deflated.xlsx", "stored.xlsx", "large.xlsx"}) {
    auto book = xlsx::Workbook::open(dir / name);
    ASSERT_TRUE(book) << name;
    auto sheet = book->readSheet("S", {.formulas = true});
    ASSERT_TRUE(sheet) << name << ": " << sheet.error().message;
    const auto got = sheet->grid().toRows();
    ASSERT_EQ(got.size(), 12000u) << name;
    EXPECT_EQ(got[11999], (std::vector<std::string>{"372000", "12000x"})) << name;
    EXPECT_EQ(sheet->formula(6999, 1), "A7000&\"x\"") << name;
    if (first.empty())
      first = got;
    else
      EXPECT_EQ(got, first) << name;
  }
}

// A part that inflated whole is handed out in place; a stored one is not.
TEST(Package, SmallDeflatedPartsComeOutWhole) {
  TempDir dir;
  const std::string text = bigText().substr(0, 100000);
  writeZipWith(dir / "p.zip", {{"a.xml", text}, {"s.xml", text}}, {"s.xml"});
  auto pkg = xlsx::Package::open(dir / "p.zip");
  ASSERT_TRUE(pkg);
  auto a = pkg->streamPart("/a.xml");
  ASSERT_TRUE(a);
  const auto whole = a->inMemory();
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, text);
  char buf[16];
  auto rest = a->read(buf, sizeof buf);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, 0u);
  EXPECT_EQ(*whole, text);  // still valid after the read
  auto s = pkg->streamPart("/s.xml");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->inMemory());
  // Opening errors name what went wrong.
  std::filesystem::create_directory(dir / "f.xlsx");
  const auto folder = xlsx::Package::open(dir / "f.xlsx");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message.find("is a folder"), std::string::npos);
  const auto missing = xlsx::Package::open(dir / "none.xlsx");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no such file"), std::string::npos);
}

}  // namespace
