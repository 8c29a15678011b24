#pragma once
// Inflating a raw deflate stream (a zip entry's data) a piece at a time, so
// that memory stays bounded however big the entry is.
//
// Two implementations give the same bytes, the same CRC and the same error
// texts: ISA-L's, where the library exists (several times faster), and zlib's
// everywhere else.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace zipfile {

// Hands over the next compressed bytes: up to n into buf, 0 at the end of the
// input, an error text when they cannot be read.
using CompressedSource = std::function<std::expected<std::size_t, std::string>(unsigned char* buf, std::size_t n)>;

class StreamInflater {
 public:
  virtual ~StreamInflater() = default;
  // Inflates up to n bytes into buf: 0 once the stream has ended, the
  // source's error text, "invalid compressed data", or "compressed data ends
  // early" when the input stops before the stream does.
  virtual std::expected<std::size_t, std::string> inflateSome(char* buf, std::size_t n) = 0;
  // True once the stream's last block has been inflated.
  [[nodiscard]] bool done() const { return done_; }
  // The CRC-32 of everything inflated so far.
  [[nodiscard]] std::uint32_t crc() const { return crc_; }

 protected:
  // Compressed bytes asked of the source at a time.
  static constexpr std::size_t kInput = 256u << 10;
  bool done_ = false;
  std::uint32_t crc_ = 0;
};

// The fastest implementation this build has.
std::unique_ptr<StreamInflater> makeStreamInflater(CompressedSource source);

// zlib's, which every build has.
std::unique_ptr<StreamInflater> makeZlibInflater(CompressedSource source);

#if CELDO_HAVE_ISAL
// ISA-L's.
std::unique_ptr<StreamInflater> makeIsalInflater(CompressedSource source);
#endif

}  // namespace zipfile
