/*
 * Inflates raw deflate with zlib, keeping the stream state and unread input between calls. Each
 * call refills the input from the source only when it is used up, runs inflate until a byte comes
 * out or the stream ends, then adds the new bytes to the CRC.
 */
#include <zlib.h>

#include <algorithm>

#include "zip/stream_inflate.h"

namespace zipfile {

namespace {

class ZlibInflater final : public StreamInflater {
 public:
  explicit ZlibInflater(CompressedSource source) : source_(std::move(source)) {
    // -15: a raw deflate stream, with no zlib header or trailer.
    ok_ = inflateInit2(&z_, -15) == Z_OK;
  }
  // Only a stream that inflateInit2 set up has state to free.
  ~ZlibInflater() override {
    if (ok_) inflateEnd(&z_);
  }
  // zlib's state points back at its z_stream, so a copied one could not be used or freed properly.
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  std::expected<std::size_t, std::string> inflateSome(char* buf, std::size_t n) override {
    if (!ok_) return std::unexpected(std::string("out of memory"));
    if (done_ || n == 0) return 0;
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    const uInt room = z_.avail_out;
    while (z_.avail_out == room) {
      if (z_.avail_in == 0 && !inputEnded_) {
        const auto got = source_(in_.get(), kInput);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) inputEnded_ = true;
        z_.next_in = in_.get();
        z_.avail_in = static_cast<uInt>(*got);
      }
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        done_ = true;
        break;
      }
      // Z_BUF_ERROR only says that no progress was possible: more input decides.
      if (status != Z_OK && status != Z_BUF_ERROR) return std::unexpected(std::string("invalid compressed data"));
      // With the input used up, inflate may still hold output, so the data counts as cut short
      // only when a pass yields nothing.
      if (z_.avail_in == 0 && inputEnded_ && z_.avail_out == room)
        return std::unexpected(std::string("compressed data ends early"));
    }
    const uInt got = room - z_.avail_out;
    // zlib keeps no CRC for a raw stream, so it is carried on here.
    crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(buf), got));
    return got;
  }

 private:
  CompressedSource source_;
  z_stream z_{};
  bool ok_ = false;
  std::unique_ptr<unsigned char[]> in_ = std::make_unique_for_overwrite<unsigned char[]>(kInput);
  bool inputEnded_ = false;
};

}  // namespace

std::unique_ptr<StreamInflater> makeZlibInflater(CompressedSource source) {
  return std::make_unique<ZlibInflater>(std::move(source));
}

}  // namespace zipfile
