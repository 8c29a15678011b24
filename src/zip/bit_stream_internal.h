#pragma once
// The writer of a deflate stream spliced from old bits and new blocks.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace zipfile {

// A deflate stream being put together from pieces that need not start or
// end on a byte boundary: whole bytes, then `bits` low bits of one more
// (held apart so that a deflater can be primed with them).
//
// Old bits are only ever copied to where they sit at the same place within
// a byte as they did: a stored block's header is followed by padding to the
// next byte boundary, and a copy at a shift would move that boundary and
// break the block (sync and full flushes write one, and Excel's writer
// flushes). New blocks are followed by empty ones of the right length
// instead (`padTo`), so whatever the old bits hold decodes as it did.
struct BitStream {
  std::string bytes;
  int bits = 0;
  unsigned char partial = 0;

  // Appends the `count` low bits of `value`, lowest first, as deflate packs them.
  void put(std::uint32_t value, int count) {
    for (; count > 0; --count, value >>= 1) {
      partial = static_cast<unsigned char>(partial | (value & 1) << bits);
      ++bits;
      endByteIfFull();
    }
  }

  // Appends empty blocks that are not final until the stream ends `phase`
  // bits into a byte. An empty fixed block is 10 bits long and the empty
  // dynamic block below 95, so a few of them reach any phase.
  void padTo(int phase) {
    int need = (phase - bits + 8) % 8;
    if (need % 2 == 1) {
      putEmptyDynamicBlock();
      need = (need - 7 + 8) % 8;
    }
    for (; need > 0; need = (need - 2 + 8) % 8) put(2, 10);  // BFINAL 0, BTYPE 01, end-of-block code 0000000
  }

  // Appends bits [from, to) of `stream`; `from` must lie as far into its
  // byte as this stream's end does.
  void append(std::string_view stream, std::uint64_t from, std::uint64_t to) {
    const auto* src = reinterpret_cast<const unsigned char*>(stream.data());
    if (from >= to) return;
    if (bits != 0) {
      // The rest of the byte whose first bits are already here.
      const std::uint64_t upto = std::min(to, (from / 8 + 1) * 8);
      const auto count = static_cast<int>(upto - from);
      const unsigned mask = ((1u << count) - 1) << bits;
      partial = static_cast<unsigned char>(partial | (src[from / 8] & mask));
      bits += count;
      from = upto;
      endByteIfFull();
      if (from == to) return;
    }
    const std::uint64_t whole = (to - from) / 8;
    bytes.append(stream.substr(static_cast<std::size_t>(from / 8), static_cast<std::size_t>(whole)));
    from += whole * 8;
    if (from < to) {
      bits = static_cast<int>(to - from);
      partial = static_cast<unsigned char>(src[from / 8] & ((1u << bits) - 1));
    }
  }

 private:
  void endByteIfFull() {
    if (bits < 8) return;
    bytes.push_back(static_cast<char>(partial));
    partial = 0;
    bits = 0;
  }

  // A dynamic block holding only its end: literal/length codes 0 and 256
  // (end of block) of one bit each, distance codes 0 and 1 likewise, so that
  // every code is complete, as strict inflaters want; the code-length code
  // has 1 and 18 of one bit each, and all 19 of its lengths are sent, which
  // makes the block 95 bits long, an odd number.
  void putEmptyDynamicBlock() {
    put(0 | 2 << 1, 3);  // BFINAL 0, BTYPE 10
    put(0, 5);           // HLIT: 257 literal/length codes
    put(1, 5);           // HDIST: 2 distance codes
    put(15, 4);          // HCLEN: 19 code-length code lengths
    // In their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15:
    // 18 (third) and 1 (eighteenth) have length 1.
    for (int i = 0; i < 19; ++i) put(i == 2 || i == 17 ? 1 : 0, 3);
    // The lengths: 1 for literal 0, 255 zeros (18 with 138, 18 with 117),
    // 1 for code 256, 1 and 1 for the two distance codes. Of the two
    // one-bit codes, 1 is 0 and 18 is 1.
    put(0, 1);
    put(1, 1);
    put(138 - 11, 7);
    put(1, 1);
    put(117 - 11, 7);
    put(0, 3);
    put(1, 1);  // end of block, the second of the two one-bit literal/length codes
  }
};

}  // namespace zipfile
