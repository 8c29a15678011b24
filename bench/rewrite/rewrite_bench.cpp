// Times rewriting one big sheet part with many small changes, three ways:
//
//   rewrite_bench make FILE MB         writes FILE, a package whose one sheet holds MB megabytes of rows
//   rewrite_bench splice FILE N T      SplicedRewrite on T threads, N changes spread evenly (level 5),
//                                      each made and promised as a sheet's editor would, then written to /dev/null
//   rewrite_bench whole FILE           the floor: inflate the part whole, deflate it whole on one core (level 5)
//
// Each run prints its wall time and the sizes; peak memory comes from GNU time (bench/rewrite/run.sh).
#include <libdeflate.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "edit/spliced_rewrite.h"
#include "xlsx/package.h"
#include "zip/piece_deflate.h"
#include "zip/zip_writer.h"

namespace {

// Package and SplicedRewrite take the part name with its leading slash, while make drops the slash
// for the name of the zip entry.
constexpr char kPart[] = "/xl/worksheets/sheet1.xml";
constexpr int kLevel = 5;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Deflates generated rows piece by piece into a string held in memory, then stores that finished
// stream as the archive's one entry. The size and checksum the entry needs are known only after
// finish, so the archive is written last.
int make(const char* file, std::uint64_t size) {
  std::string stream;
  zipfile::PieceDeflater d(kLevel, 4, [&](std::string_view s) -> celdo::Result<void> {
    stream.append(s);
    return {};
  });
  std::string row;
  std::uint64_t at = 0;
  // The fixed start value makes the numbers repeat, so the same size gives the same text on each
  // run.
  std::uint32_t seed = 1;
  for (std::uint64_t r = 1; at < size; ++r) {
    row = "<row r=\"" + std::to_string(r) + "\">";
    for (char col = 'A'; col < 'A' + 26; ++col) {
      seed = seed * 1103515245u + 12345u;
      // Columns whose character code divides by 3 get t="s": B (66), E (69), H (72) and so on. The
      // shift binds before the mask, so each value lies in 0 to 16383.
      row += std::string("<c r=\"") + col + std::to_string(r) + (col % 3 == 0 ? "\" t=\"s\"><v>" : "\"><v>") +
             std::to_string(seed >> 16 & 0x3FFF) + "</v></c>";
    }
    row += "</row>";
    // The last row is cut so that the text comes to exactly size bytes; at then equals size and
    // the loop ends.
    if (at + row.size() > size) row.resize(size - at);
    if (!d.write(row)) return 1;
    at += row.size();
  }
  const auto made = d.finish();
  if (!made) return 1;
  std::FILE* f = std::fopen(file, "wb");
  if (f == nullptr) return 1;
  zipfile::ZipWriter w(fileno(f));
  const bool ok = w.addDeflated(std::string_view(kPart).substr(1), made->size, made->crc, stream) && w.finish();
  std::fclose(f);
  std::printf("text %llu bytes, stream %zu bytes\n", static_cast<unsigned long long>(made->size), stream.size());
  return ok ? 0 : 1;
}

// The clock starts before the package is opened, so the time covers opening, all the changes and
// finish.
int splice(const char* file, std::uint64_t changes, unsigned threads) {
  const auto start = std::chrono::steady_clock::now();
  auto pkg = xlsx::Package::open(file);
  if (!pkg) return 1;
  auto size = pkg->storedEntries();
  if (!size) return 1;
  // Takes the first entry as the sheet, which holds for a file written by make because it has no
  // other entry.
  const std::uint64_t textSize = size->front().size;
  std::FILE* out = std::fopen("/dev/null", "wb");
  // The callback holds out by reference, so the file has to stay open until finish has returned.
  edit::SplicedRewrite rewrite(*pkg, kPart, kLevel, threads, [&](std::string_view s) -> celdo::Result<void> {
    if (std::fwrite(s.data(), 1, s.size(), out) != s.size()) return celdo::fail("write");
    return {};
  });
  // With 1000 bytes of text and 4 changes the step is 250, and the changes start at 0, 250, 500
  // and 750. Zero changes skip the division and the loop.
  const std::uint64_t every = changes == 0 ? 0 : textSize / changes;
  for (std::uint64_t k = 0; k < changes; ++k) {
    if (!rewrite.add(k * every, k * every + 3, "<v>changed</v>")) return 1;
    // Promises that no later change starts before this offset, which holds while the step is at
    // least 3, the length of each replaced range.
    rewrite.advance(k * every + 3);
  }
  const auto made = rewrite.finish();
  std::fclose(out);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return 1;
  }
  std::printf("splice: %.2f s, text %llu -> %llu bytes, stream %llu bytes\n", secondsSince(start),
              static_cast<unsigned long long>(textSize), static_cast<unsigned long long>(made->size),
              static_cast<unsigned long long>(made->compressedSize));
  return 0;
}

int whole(const char* file) {
  const auto start = std::chrono::steady_clock::now();
  auto pkg = xlsx::Package::open(file);
  if (!pkg) return 1;
  std::string stored;
  if (!pkg->copyStored(0, [&](std::string_view s) -> celdo::Result<void> {
        stored.append(s);
        return {};
      }))
    return 1;
  const auto entries = pkg->storedEntries();
  if (!entries) return 1;
  const std::size_t size = entries->front().size;
  // Left uninitialised, so the timing doesn't include zeroing a buffer that the inflater fills
  // anyway.
  const auto text = std::make_unique_for_overwrite<char[]>(size);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  // With a null pointer for the actual size, libdeflate reports success only if the output is
  // exactly size bytes long.
  const bool inflated =
      libdeflate_deflate_decompress(d, stored.data(), stored.size(), text.get(), size, nullptr) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(d);
  if (!inflated) return 1;
  stored = std::string();
  libdeflate_compressor* c = libdeflate_alloc_compressor(kLevel);
  // The bound is the worst case for this size, so the compressor has room even for text that
  // doesn't shrink.
  const std::size_t bound = libdeflate_deflate_compress_bound(c, size);
  const auto stream = std::make_unique_for_overwrite<char[]>(bound);
  const std::size_t made = libdeflate_deflate_compress(c, text.get(), size, stream.get(), bound);
  libdeflate_free_compressor(c);
  std::printf("whole: %.2f s, text %zu bytes, stream %zu bytes\n", secondsSince(start), size, made);
  // libdeflate returns 0 when the output doesn't fit. The stream itself is only measured, not
  // written anywhere.
  return made != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 2 ? argv[1] : "";
  // The shift turns megabytes into bytes: 3 becomes 3145728.
  if (mode == "make" && argc == 4) return make(argv[2], std::strtoull(argv[3], nullptr, 10) << 20);
  if (mode == "splice" && argc == 5)
    return splice(argv[2], std::strtoull(argv[3], nullptr, 10), static_cast<unsigned>(std::atoi(argv[4])));
  if (mode == "whole" && argc == 3) return whole(argv[2]);
  std::fprintf(stderr, "usage: rewrite_bench make FILE MB | splice FILE CHANGES THREADS | whole FILE\n");
  return 2;
}
