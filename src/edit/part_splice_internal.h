#pragma once
// Changing a part by replacing byte ranges of its text, so that everything
// outside them keeps its exact bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/page_buffer.h"
#include "xml/tag_edit.h"

namespace edit {

// A replacement of bytes [begin, end) of a part; insertions have begin == end
// and keep the order of `order` among themselves.
struct Splice {
  std::size_t begin, end;
  std::uint64_t order;
  std::string_view text;  // lives in the edit it comes from, or in `owned`
  std::shared_ptr<const std::string> owned;
};

// A splice that keeps its own text.
Splice owning(std::size_t begin, std::size_t end, std::string text);

// Adds `children` at the end of the root element `root`, opening a self-closing root.
std::vector<Splice> appendToRoot(std::string_view xml, const xml::TagSpan& root, std::string children);

// True when putting `text` over bytes [begin, end) of `before` leaves them as they are.
bool putsBack(std::string_view before, std::size_t begin, std::size_t end, std::string_view text);
// `splices` less those that put back the bytes they replace: none left means
// the part's text stays as it was, and the part must be copied as stored.
std::vector<Splice> changingSplices(std::string_view before, std::vector<Splice> splices);

// A part's new bytes; or, for a big part whose old stream may be reused
// around its changes, the old text and the splices still to apply.
struct SplicedPart {
  celdo::PartBytes bytes;
  std::string_view before;      // the part as it was, while the splices wait; it outlives the save
  std::vector<Splice> pending;  // in order; empty once applied
};

// `before` with `splices` applied; fails when two of them overlap.
celdo::Result<SplicedPart> splicedPart(std::string_view before, std::vector<Splice> splices);
// `before` with `splices` to apply later, put in the order they apply in.
SplicedPart pendingPart(std::string_view before, std::vector<Splice> splices);

}  // namespace edit
