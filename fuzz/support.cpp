/*
 * Draws values by shrinking one view of the input, so the order of calls decides what each gets;
 * also packs parts into a zip and flattens sheet cells to text.
 */
#include "support.h"

#include "zip/zip_writer.h"

namespace fuzz {

bool writePackage(MemFile& file, const std::vector<edit::NewPart>& parts) {
  // Without this, the tail of a longer earlier package could outlast the new one.
  if (!file.reset()) return false;
  zipfile::ZipWriter zip(file.fd());
  for (const auto& part : parts)
    if (!zip.addData(part.name, part.bytes, 0)) return false;
  return zip.finish().has_value();
}

std::uint8_t Input::byte() {
  if (rest_.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(rest_.front());
  rest_.remove_prefix(1);
  return b;
}

std::uint32_t Input::below(std::uint32_t n) {
  std::uint32_t v = byte();
  // Two bytes reach only 65,535, so a larger n never yields its upper values.
  if (n > 256) v = v << 8 | byte();
  return v % n;
}

std::string_view Input::piece(std::size_t max) {
  // Braces evaluate left to right, so the size is read after the length byte is gone; one byte
  // caps a piece at 255.
  const std::size_t n = std::min<std::size_t>({byte() % (max + 1), rest_.size()});
  const std::string_view out = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return out;
}

std::string_view Input::rest() {
  const std::string_view out = rest_;
  rest_ = {};
  return out;
}

std::string_view cutAtNul(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view head = rest.substr(0, nul);
  // With no NUL, nul + 1 would wrap to 0 and leave the text uncut.
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return head;
}

std::string pieceText(const xlsx::Sheet& piece) {
  std::string seen;
  const auto rows = piece.grid().toRows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      seen += rows[r][c];
      if (piece.hasFormula(r, c)) seen += "=" + std::string(piece.formula(r, c));
      seen += '|';
    }
    seen += '\n';
  }
  return seen;
}

}  // namespace fuzz
