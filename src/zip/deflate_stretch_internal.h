#pragma once
// Raw deflate streams begun and ended anywhere: the inflater and deflater
// set-ups that the stream map, the patch and the piece deflater share.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zipfile {

// How far back a deflate stream's back-references reach.
inline constexpr std::size_t kWindow = 32768;

// Ends a zlib inflater it owns.
struct InflateEnd {
  void operator()(z_stream* z) const {
    inflateEnd(z);
    delete z;
  }
};
// A raw zlib inflater that ends itself.
using Inflater = std::unique_ptr<z_stream, InflateEnd>;

// A raw inflater that begins at bit `bit` of `stream`, given the text before
// that point in `dictionary`; null when it cannot be set up.
Inflater inflaterAt(std::string_view stream, std::uint64_t bit, std::string_view dictionary);

// True when `stream`, whose first `skipBits` bits belong to what comes before
// it, inflates to `text` given the text before it in `dictionary`.
bool inflatesTo(std::string_view stream, int skipBits, std::string_view dictionary, std::string_view text);

// Appends to `out`, which ends with the whole bytes before bit `headBit` of
// `compressed`, the deflate blocks of `text` (preceded by `dictionary`),
// starting after those bits: as the end of the stream, or, with `more`, up to
// an empty stored block that leaves the stream on a byte boundary.
bool deflateStretch(std::string& out, std::string_view compressed, std::uint64_t headBit, std::string_view dictionary,
                    std::string_view text, bool more, int level);

}  // namespace zipfile
