#pragma once
// Recompressing only the stretch of a deflate stream that an edit changed.
//
// A deflate stream is a chain of blocks whose back-references reach at most
// 32 KB behind. Blocks that end before the first change, and blocks that
// start more than 32 KB after the last one, therefore decode the same in the
// edited text: their bits are kept and only the stretch between them is
// deflated anew. One edit in a sheet of a hundred megabytes then costs a few
// milliseconds of compression instead of seconds. The same joining lets a big
// text be deflated in two halves at once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zipfile {

// False when a change of `before` from `begin` to `beforeEnd`, which turns
// it into `afterSize` bytes, surely covers too much for patchDeflate to pay.
bool patchMayPay(std::size_t beforeSize, std::size_t afterSize, std::size_t begin, std::size_t beforeEnd);

// The stream for `after`, given the raw deflate stream `compressed` of
// `before`, where the two texts agree outside [begin, beforeEnd) of `before`
// and [begin, begin + after.size() - before.size() + (beforeEnd - begin)) of
// `after`. nullopt when the change covers too much of the text for reuse to
// pay, or when the stream is one this cannot reuse; the caller then deflates
// `after` whole. A stream it returns has been checked to inflate to `after`.
std::optional<std::string> patchDeflate(std::string_view compressed, std::string_view before, std::string_view after,
                                        std::size_t begin, std::size_t beforeEnd, int level);

// A raw deflate stream of `data` made on two cores: each half is deflated on
// its own thread and the first half's last block is deflated again so that it
// ends on a byte boundary where the second stream can follow. nullopt for a
// text too small to gain by it, on a one-core machine, or on any failure.
std::optional<std::string> deflateOnTwoCores(std::string_view data, int level);

}  // namespace zipfile
