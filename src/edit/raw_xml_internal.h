#pragma once
// Reading and writing single elements as raw XML: decoded values, the root
// tag of a part, the children of a cell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xml/tag_edit.h"

namespace edit {

// The text of raw element content with its references resolved; the raw text when it has bad ones.
std::string decodeText(std::string_view raw);
// The value of a raw attribute with its references resolved; the raw value when it has bad ones.
std::string decodeAttr(std::string_view raw);

// The start tag of the root element; nullopt when the part has none.
std::optional<xml::TagSpan> rootTag(std::string_view xml);

// An element `prefix``local` around `inner`, opened by `startTag` or, when empty, by a bare tag.
std::string element(std::string_view prefix, std::string_view local, std::string_view startTag, std::string_view inner);

// The children of a <c> element as raw spans.
struct CellParts {
  std::string_view startTag;  // as stored; self-closing when the cell has no children
  std::string_view prefix;    // the cell's namespace prefix ("x:" or "")
  struct Child {
    std::string_view local;
    std::string_view whole;     // the element, tags included
    std::string_view startTag;  // its start tag
    std::string_view inner;     // raw content
  };
  std::vector<Child> children;
  [[nodiscard]] const Child* child(std::string_view local) const {
    for (const auto& c : children)
      if (c.local == local) return &c;
    return nullptr;
  }
};

// Splits the raw cell element `cell` into its start tag and children.
celdo::Result<CellParts> parseCell(std::string_view cell);

}  // namespace edit
