#pragma once
// Recompressing only the stretches of a deflate stream that edits changed.
//
// A deflate stream is a chain of blocks whose back-references reach at most
// 32 KB behind. A block that starts more than 32 KB after one change and
// ends before the next therefore decodes the same in the edited text: its
// bits are kept, and only the stretches around the changes are deflated
// anew. A few edits in a sheet of a gigabyte then cost milliseconds of
// compression instead of seconds, wherever they lie. The same joining lets a big
// text be deflated in pieces at once (piece_deflate.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "zip/stream_map.h"

namespace zipfile {

// How far into the text a map must reach for patchDeflate to reuse the
// stream around changes the last of which ends at text offset `end`.
std::uint64_t mapReach(std::uint64_t end);

// A change of a text: its bytes [begin, end) become `text`.
struct TextChange {
  std::size_t begin = 0, end = 0;
  std::string_view text;
};

// False when changes covering `changedBytes` of a text of `size` bytes, in
// `stretches` places, surely cover too much for patchDeflate to pay.
bool patchMayPay(std::size_t size, std::size_t changedBytes, std::size_t stretches);

// A deflate stream made by reusing another, with the size and CRC-32 of the text it inflates to.
struct PatchedStream {
  std::string stream;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// The stream for the old text with `changes` applied (in order and apart,
// an insertion having begin == end), given `compressed`, its raw deflate
// stream, and `map`, the stream's map. Every stretch of blocks that neither
// holds a change nor reaches back to one keeps its bits; only the stretches
// around the changes, and the windows before them, are inflated again from
// the map and deflated anew. nullopt when those cover too much of the text
// for reuse to pay, or when the stream is one this cannot reuse; the caller
// then deflates the new text whole. Each new stretch has been checked to
// inflate to its text. An incomplete map serves when every stretch ends at a block start it
// holds (the old bits after the last are copied to the stream's end) and
// `whole` gives the old text's size and CRC; otherwise nullopt.
std::optional<PatchedStream> patchDeflate(std::string_view compressed, const StreamMap& map,
                                          std::span<const TextChange> changes, int level,
                                          std::optional<WholeText> whole = std::nullopt);
// Hears of a place in a stream being made where inflating may begin again:
// its byte `byte`, not yet handed on, starts a block `text` bytes into the
// text, after `window`, the text's last 32 KB before it.
using ResumeSink = std::function<void(std::uint64_t byte, std::uint64_t text, std::string window)>;

// The same stream from `compressed` read once and in order, handed to `out`
// as it is made: neither stream is ever held whole, only the old bytes from
// the resume point the next stretch needs on. nullopt as above, or when
// `compressed` or `out` fails or the stream is not the one `map` maps; what
// `out` took is then to be dropped. `resumes`, when given, hears of the
// map's resume points on byte boundaries among the old bits copied.
std::optional<StreamedStream> patchDeflate(const StreamProducer& compressed, const StreamMap& map,
                                           std::span<const TextChange> changes, int level, const StreamSink& out,
                                           std::optional<WholeText> whole = std::nullopt,
                                           const ResumeSink& resumes = nullptr);

// The stream of `before` with `changes` applied (as for patchDeflate), made
// afresh without ever holding the new text whole: in pieces of `piece`
// bytes, deflated on up to `threads` cores and joined (a PieceDeflater fed
// with the new text). nullopt on any failure.
std::optional<PatchedStream> deflateChanged(std::string_view before, std::span<const TextChange> changes, int level,
                                            unsigned threads, std::size_t piece = std::size_t{8} << 20);

// `data` deflated whole by libdeflate into a raw deflate stream; empty on failure.
std::string deflateWhole(std::string_view data, int level);
// `compressed`, deflateWhole's stream of `text`, with its final block made again so that the
// stream ends on a byte boundary, not final, where another stream can follow; empty on failure.
std::string endOnByte(std::string_view compressed, std::string_view text, int level);

}  // namespace zipfile
