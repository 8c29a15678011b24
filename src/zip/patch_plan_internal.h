#pragma once
// The plan of a patch: which stretches of an old deflate stream are deflated
// anew around the changes and which old bits are copied, decided from the
// block starts alone before a byte is read or written.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "zip/deflate_patch.h"

namespace zipfile {

// Blocks [head, tail) of the old stream deflated anew (tail is the block
// count for the stream's end), holding changes [firstChange, endChange).
struct PatchStretch {
  std::size_t head = 0, tail = 0;
  std::size_t firstChange = 0, endChange = 0;
  friend bool operator==(const PatchStretch&, const PatchStretch&) = default;
};

// The stretches in order, apart, the old bits between them copied; and the new text's size.
struct PatchPlan {
  std::vector<PatchStretch> stretches;
  std::size_t afterSize = 0;
};

// The plan for `changes` to a text of `size` bytes whose stream's blocks
// start at `blocks`; `open` when the blocks stop short of the stream's end
// (a map that stopped), so that no stretch may reach past the last. nullopt
// when the changes are out of order or past the text, when a stretch would
// reach past an open map, or when the stretches cover too much for reuse to pay.
std::optional<PatchPlan> planPatch(std::span<const BlockStart> blocks, std::size_t size, bool open,
                                   std::span<const TextChange> changes);

}  // namespace zipfile
