// Uses each library of the Windows build once; prints OK, or what failed.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libdeflate.h>
#include <pugixml.hpp>
#include <re2/re2.h>
#include <utf8proc.h>
#include <zip.h>
#include <zlib.h>

namespace {

// Counts failed checks instead of stopping at the first, so one run reports them all; main turns a
// nonzero count into exit status 1.
int failures = 0;

void check(bool ok, std::string_view what) {
  if (!ok) {
    // A string_view need not end in a NUL, so its length is passed as the precision.
    std::fprintf(stderr, "smoke: %.*s failed\n", static_cast<int>(what.size()), what.data());
    ++failures;
  }
}

// Zip fields are little-endian; writing byte by byte gives that order on any host, so 0x0102
// becomes 02 01.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A one-entry zip archive whose entry is deflated by libdeflate.
std::string make_zip(std::string_view name, std::string_view data, std::string_view deflated,
                     std::uint32_t crc) {
  std::string z;
  // The signature comes out as the bytes P, K, 3, 4 and opens the local header, which the name and
  // the compressed data follow.
  put32(z, 0x04034b50);
  // Method 8 is deflate, and the date 0x21 is 1 January 1980, the earliest a zip can hold. Zero
  // flags mean that the checksum and sizes stand in this header, not after the data.
  put16(z, 20), put16(z, 0), put16(z, 8), put16(z, 0), put16(z, 0x21);
  put32(z, crc), put32(z, deflated.size()), put32(z, data.size());
  put16(z, name.size()), put16(z, 0);
  z += name;
  z += deflated;
  // The end record needs the directory's offset and length, so the position is noted before the
  // directory is written.
  const auto central = z.size();
  put32(z, 0x02014b50);
  put16(z, 20), put16(z, 20), put16(z, 0), put16(z, 8), put16(z, 0), put16(z, 0x21);
  // These must repeat the local header's values, since main opens the archive with consistency
  // checks on.
  put32(z, crc), put32(z, deflated.size()), put32(z, data.size());
  put16(z, name.size()), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0);
  // The second zero is the offset of the local header: the only entry starts at the first byte.
  put32(z, 0), put32(z, 0);
  z += name;
  const auto central_size = z.size() - central;
  put32(z, 0x06054b50);
  put16(z, 0), put16(z, 0), put16(z, 1), put16(z, 1);
  put32(z, central_size), put32(z, central), put16(z, 0);
  return z;
}

}  // namespace

int main() {
  // MinGW's stdout is in text mode and would turn "\n" into "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);

  // RE2: a Unicode class, \d (Perl class tables) and case-insensitive
  // matching of non-ASCII letters (case folding tables).
  std::string greek;
  check(RE2::PartialMatch("abc \xce\xb1\xce\xb2\xce\xb3 12", R"((\p{Greek}+) \d+)", &greek) &&
            greek == "\xce\xb1\xce\xb2\xce\xb3",
        "RE2 Unicode class");
  std::string text = "\xc3\x84pfel und \xc3\xa4PFEL";  // Äpfel und äPFEL
  // The pattern is lower case but has to match both spellings, including the non-ASCII first
  // letter, hence two replacements.
  const int n = RE2::GlobalReplace(&text, "(?i)\xc3\xa4pfel", "Birnen");
  check(n == 2 && text == "Birnen und Birnen", "RE2 case-insensitive replace");

  check(fmt::format("{:>5}|{:.2f}|{}", 42, 3.14159, "x") == "   42|3.14|x", "fmt::format");

  pugi::xml_document doc;
  const char xml[] = R"(<sheet><row r="7"><c t="s">v&amp;w</c></row></sheet>)";
  check(doc.load_string(xml) && doc.child("sheet").child("row").attribute("r").as_int() == 7 &&
            std::string_view(doc.child("sheet").child("row").child_value("c")) == "v&w",
        "pugixml parse");

  utf8proc_uint8_t* folded = nullptr;
  // With UTF8PROC_NULLTERM the length argument of 0 is ignored. The literal is split after \x9f
  // because the following e would otherwise be read as another hex digit. Folding turns the sharp
  // s into ss.
  const auto len = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>("Stra\xc3\x9f" "e \xc3\x84\xc3\x96"), 0, &folded,
      static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                     UTF8PROC_CASEFOLD));
  check(len > 0 && std::string_view(reinterpret_cast<char*>(folded)) == "strasse \xc3\xa4\xc3\xb6",
        "utf8proc case fold");
  // utf8proc allocates the result with malloc, so it is released with free; after a failure the
  // pointer is still null, which free accepts.
  std::free(folded);

  std::string data;
  for (int i = 0; i < 2000; ++i) data += fmt::format("<c r=\"A{}\"><v>{}</v></c>", i, i * 7);
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  // The buffer starts at the worst-case size and is then cut to the length actually written. A
  // failed compression returns 0 and leaves an empty string, which the check below catches.
  std::string deflated(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  deflated.resize(libdeflate_deflate_compress(c, data.data(), data.size(), deflated.data(),
                                              deflated.size()));
  libdeflate_free_compressor(c);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string back(data.size(), '\0');
  size_t back_size = 0;
  // The markup is repetitive, so less than a quarter of its size is expected. The operands run in
  // order, and back_size is compared only after decompression succeeded.
  check(!deflated.empty() && deflated.size() < data.size() / 4 &&
            libdeflate_deflate_decompress(d, deflated.data(), deflated.size(), back.data(),
                                          back.size(), &back_size) == LIBDEFLATE_SUCCESS &&
            back_size == data.size() && back == data,
        "libdeflate round trip");
  libdeflate_free_decompressor(d);

  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  // 0xcbf43926 is the well-known CRC-32 check value for these nine digits; then zlib and
  // libdeflate must agree on the real data.
  check(crc32(0, reinterpret_cast<const Bytef*>("123456789"), 9) == 0xcbf43926 &&
            crc == libdeflate_crc32(0, data.data(), data.size()),
        "zlib crc32");

  // libzip reads the archive from memory and inflates the entry with zlib.
  const std::string archive = make_zip("xl/sheet1.xml", data, deflated, crc);
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, so archive must outlive the source and the opened
  // zip.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  bool zip_ok = false;
  if (za && zip_get_num_entries(za, 0) == 1 &&
      std::string_view(zip_get_name(za, 0, 0)) == "xl/sheet1.xml") {
    if (zip_file_t* f = zip_fopen_index(za, 0, 0)) {
      // One byte more than expected, so an entry that is too long yields a larger count and fails
      // the comparison.
      std::string got(data.size() + 1, '\0');
      const auto r = zip_fread(f, got.data(), got.size());
      zip_ok = r == static_cast<zip_int64_t>(data.size()) && got.substr(0, data.size()) == data;
      // The close comes first in the expression so that it runs even when the contents differed.
      zip_ok = zip_fclose(f) == 0 && zip_ok;
    }
  }
  if (!za) {
    std::fprintf(stderr, "smoke: libzip: %s\n", zip_error_strerror(&error));
    // Opening takes over the source only when it succeeds; after a failure it still belongs to
    // this code. In the other branch zip_discard releases it along with the archive.
    if (src) zip_source_free(src);
  } else {
    zip_discard(za);
  }
  zip_error_fini(&error);
  check(zip_ok, "libzip in-memory archive");

  int from_thread = 0;
  // Joining before the read orders the two accesses, so a plain int is enough.
  std::thread([&] { from_thread = 1; }).join();
  check(from_thread == 1, "std::thread");

  if (failures) return 1;
  std::fputs("OK\n", stdout);
  return 0;
}
