/*
 * Turns a set of byte-range replacements into a part's new text. Splices hold offsets into the old
 * text, so those used together must be made against the same bytes. `changingSplices` drops the
 * ones that change nothing; the rest are either applied at once through `splicedPart` or kept by
 * `pendingPart`, sorted, beside a view of the old text. Only the first of these two paths checks
 * for overlaps.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "edit/part_splice_internal.h"

namespace edit {

using celdo::fail;
using celdo::Result;

namespace {

void sortSplices(std::vector<Splice>& splices) {
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.order < b.order;
  });
}

Result<celdo::PartBytes> applySplices(std::string_view xml, std::vector<Splice> splices) {
  sortSplices(splices);
  // The first pass checks the ranges and adds up the exact size, the second copies. For 10 bytes
  // with [2, 5) replaced by 4 bytes the size is 10 + 4 - 3 = 11. Ranges may touch but not overlap.
  std::size_t size = xml.size();
  std::size_t at = 0;
  for (const auto& s : splices) {
    if (s.begin < at || s.end < s.begin || s.end > xml.size()) return fail("overlapping edits");
    size += s.text.size();
    size -= s.end - s.begin;
    at = s.end;
  }
  celdo::PartBytes out;
  out.pages = celdo::PageBuffer(size);
  if (!out.pages) return fail("out of memory");
  char* p = out.pages.data();
  const auto put = [&](std::string_view piece) {
    if (!piece.empty()) std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  };
  at = 0;
  for (const auto& s : splices) {
    put(xml.substr(at, s.begin - at));
    put(s.text);
    at = s.end;
  }
  put(xml.substr(at));
  out.size = size;
  return out;
}

}  // namespace

Splice owning(std::size_t begin, std::size_t end, std::string text) {
  // The string object itself sits on the heap, so `view` stays good when the splice is copied or
  // moved, even for short texts that a string stores inside itself.
  auto owned = std::make_shared<const std::string>(std::move(text));
  const std::string_view view = *owned;
  return {begin, end, 0, view, std::move(owned)};
}

std::vector<Splice> appendToRoot(std::string_view xml, const xml::TagSpan& root, std::string children) {
  std::vector<Splice> out;
  if (root.kind == xml::TagSpan::Kind::Empty) {
    std::string text = xml::openForm(root.text(xml));
    text += children;
    text += "</";
    text += root.qname;
    text += '>';
    out.push_back(owning(root.begin, root.end, std::move(text)));
    return out;
  }
  const std::string close = "</" + std::string(root.qname);
  // Searching from the back finds the root's own end tag even when a child has the same name.
  const std::size_t at = xml.rfind(close);
  if (at == std::string_view::npos || at < root.end) return out;
  out.push_back(owning(at, at, std::move(children)));
  return out;
}

bool putsBack(std::string_view before, std::size_t begin, std::size_t end, std::string_view text) {
  return begin <= end && end <= before.size() && before.substr(begin, end - begin) == text;
}

std::vector<Splice> changingSplices(std::string_view before, std::vector<Splice> splices) {
  // An insertion of empty text counts as no change too.
  std::erase_if(splices, [&](const Splice& s) { return putsBack(before, s.begin, s.end, s.text); });
  return splices;
}

Result<SplicedPart> splicedPart(std::string_view before, std::vector<Splice> splices) {
  auto bytes = applySplices(before, std::move(splices));
  if (!bytes) return std::unexpected(bytes.error());
  SplicedPart part;
  part.bytes = std::move(*bytes);
  return part;
}

SplicedPart pendingPart(std::string_view before, std::vector<Splice> splices) {
  sortSplices(splices);
  SplicedPart part;
  part.before = before;
  part.pending = std::move(splices);
  return part;
}

}  // namespace edit
