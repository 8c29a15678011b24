/*
 * Inflates raw deflate with ISA-L into the caller's buffer. Each call feeds the library's state
 * from the source, up to kInput bytes at a time, until some output appears or the stream ends.
 * That state lives from call to call, so unread input and the running CRC carry over.
 */
#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "zip/stream_inflate.h"

namespace zipfile {

namespace {

class IsalInflater final : public StreamInflater {
 public:
  explicit IsalInflater(CompressedSource source) : source_(std::move(source)) {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 a zip entry carries
  }

  std::expected<std::size_t, std::string> inflateSome(char* buf, std::size_t n) override {
    if (done_ || n == 0) return 0;
    inflate_state& st = state_;
    st.next_out = reinterpret_cast<std::uint8_t*>(buf);
    // The library counts in 32 bits: without the cap, an n of 4 GiB would be cut to 0.
    st.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
    const std::uint32_t room = st.avail_out;
    // Loops until a byte comes out, since a return of 0 would tell the caller the stream has
    // ended.
    while (st.avail_out == room) {
      if (st.avail_in == 0 && !inputEnded_) {
        const auto got = source_(in_.get(), kInput);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) inputEnded_ = true;
        st.next_in = in_.get();
        st.avail_in = static_cast<std::uint32_t>(*got);
      }
      if (isal_inflate(&st) < 0) return std::unexpected(std::string("invalid compressed data"));
      if (st.block_state == ISAL_BLOCK_FINISH) {
        done_ = true;
        break;
      }
      if (st.avail_in == 0 && inputEnded_ && st.avail_out == room)
        return std::unexpected(std::string("compressed data ends early"));
    }
    crc_ = st.crc;
    return room - st.avail_out;
  }

 private:
  CompressedSource source_;
  inflate_state state_{};
  std::unique_ptr<unsigned char[]> in_ = std::make_unique_for_overwrite<unsigned char[]>(kInput);
  bool inputEnded_ = false;
};

}  // namespace

std::unique_ptr<StreamInflater> makeIsalInflater(CompressedSource source) {
  return std::make_unique<IsalInflater>(std::move(source));
}

}  // namespace zipfile
