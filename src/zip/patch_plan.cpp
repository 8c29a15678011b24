#include <algorithm>

#include "zip/deflate_stretch_internal.h"
#include "zip/patch_plan_internal.h"

namespace zipfile {

namespace {

// Reuse pays while the stretch to recompress is a small share of the text.
constexpr std::size_t kMaxShare = 4;  // at most a quarter

}  // namespace

std::uint64_t mapReach(std::uint64_t end) { return end + kWindow; }

bool patchMayPay(std::size_t size, std::size_t changedBytes, std::size_t stretches) {
  if (size < 4 * kWindow) return false;
  // Each stretch reaches back to a block start and on past a window.
  const std::size_t guess = changedBytes + stretches * 2 * kWindow;
  return guess <= size / kMaxShare;
}

std::optional<PatchPlan> planPatch(std::span<const BlockStart> blocks, std::size_t size, bool open,
                                   std::span<const TextChange> changes) {
  if (size < 4 * kWindow || blocks.empty() || blocks.front().bit != 0) return std::nullopt;
  // From the last block start at or before a change to the first one at
  // least a window past it; stretches that meet are joined.
  PatchPlan plan;
  auto& stretches = plan.stretches;
  std::size_t at = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const TextChange& c = changes[i];
    if (c.begin < at || c.end < c.begin || c.end > size) return std::nullopt;
    at = c.end;
    const auto after = std::upper_bound(blocks.begin(), blocks.end(), c.begin,
                                        [](std::size_t text, const BlockStart& b) { return text < b.text; });
    const std::size_t head = static_cast<std::size_t>(after - blocks.begin()) - 1;
    std::size_t tail = head + 1;
    while (tail < blocks.size() && blocks[tail].text < c.end + kWindow) ++tail;
    // Compared by block, not by text: empty blocks (a flush's) share their
    // text offset with the next, and two stretches over the same blocks would
    // each end the stream.
    if (!stretches.empty() && head < stretches.back().tail) {
      stretches.back().tail = std::max(stretches.back().tail, tail);
      stretches.back().endChange = i + 1;
    } else {
      stretches.push_back({head, tail, i, i + 1});
    }
  }
  if (open && !stretches.empty() && stretches.back().tail == blocks.size()) return std::nullopt;
  const auto textOf = [&](std::size_t block) {
    return block == blocks.size() ? size : static_cast<std::size_t>(blocks[block].text);
  };
  std::size_t oldBytes = 0, growth = 0, shrink = 0;
  for (const auto& st : stretches) oldBytes += textOf(st.tail) - textOf(st.head);
  for (const auto& c : changes) {
    const std::size_t gone = c.end - c.begin;
    if (c.text.size() > gone)
      growth += c.text.size() - gone;
    else
      shrink += gone - c.text.size();
  }
  plan.afterSize = size + growth - shrink;
  if (oldBytes * kMaxShare > size || (oldBytes + growth) * kMaxShare > plan.afterSize) return std::nullopt;
  return plan;
}

}  // namespace zipfile
