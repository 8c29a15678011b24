#pragma once
// What the fuzz targets share: inputs held in memory files that the libraries
// open by path, and values drawn one by one from the fuzzer's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edit/new_workbook.h"
#include "xlsx/workbook.h"

namespace fuzz {

// A file that lives in memory only; reused from input to input.
class MemFile {
 public:
  MemFile();
  ~MemFile();
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  // Replaces the whole content; false when the file cannot be written.
  bool assign(std::string_view bytes);
  // Empties the file and rewinds it, for a writer that takes the descriptor.
  bool reset();
  // The whole content.
  [[nodiscard]] std::string content() const;
  [[nodiscard]] int fd() const { return fd_; }
  // A path that opens this file ("/proc/self/fd/N").
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Writes the parts into `file` as a zip package; false when that fails.
bool writePackage(MemFile& file, const std::vector<edit::NewPart>& parts);

// Values taken from the front of the input; zeros once it runs out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  [[nodiscard]] bool empty() const { return rest_.empty(); }
  std::uint8_t byte();
  // A number in [0, n); n must not be 0.
  std::uint32_t below(std::uint32_t n);
  // A piece of up to `max` bytes whose length comes first.
  std::string_view piece(std::size_t max);
  // Everything not taken yet.
  std::string_view rest();

 private:
  std::string_view rest_;
};

// A streamed piece's cells written out, row by row: each cell's text, then
// "=" and its formula if it has one, then '|'.
std::string pieceText(const xlsx::Sheet& piece);

// The text up to the first NUL of `rest`, which loses it and the NUL.
std::string_view cutAtNul(std::string_view& rest);

}  // namespace fuzz
