#pragma once
// Editing XML as bytes: finding tags and changing single attributes without
// re-serialising anything else, so that everything an edit does not touch
// keeps its exact spelling. Works on parts the reader has already accepted
// as well-formed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace xml {

// One tag of a document: where it lies and what it is.
struct TagSpan {
  enum class Kind { Start, End, Empty };  // Empty: a self-closing tag
  std::size_t begin = 0, end = 0;         // from '<' to one past '>'
  std::string_view qname;
  Kind kind = Kind::Start;
  [[nodiscard]] std::string_view text(std::string_view xml) const { return xml.substr(begin, end - begin); }
};

// The next element tag at or after `from`, passing over text, comments,
// processing instructions, CDATA and DOCTYPE; nullopt at the end or when the
// bytes are not well-formed there.
std::optional<TagSpan> nextTag(std::string_view xml, std::size_t from);
// Where `needle` first occurs in `xml` at or after `from`, or npos; fast on
// markup, where a needle's first character ("<") is everywhere.
std::size_t findText(std::string_view xml, std::string_view needle, std::size_t from);
// One past the end tag of the element that `start` opens (the tag itself for a self-closing one).
std::optional<std::size_t> elementEnd(std::string_view xml, const TagSpan& start);

// The raw value of a tag's attribute by exact qualified name.
std::optional<std::string_view> tagAttr(std::string_view tag, std::string_view qname);
// The qualified name of a prefixed attribute by local name ("r:id" by "id").
std::optional<std::string_view> tagPrefixedAttrName(std::string_view tag, std::string_view local);
// The tag with the attribute's raw value set: in place when present, else added at the end.
std::string setTagAttr(std::string_view tag, std::string_view qname, std::string_view rawValue);
// The tag without the attribute (unchanged when absent).
std::string removeTagAttr(std::string_view tag, std::string_view qname);
// The start-tag form of a self-closing tag ("<a x='1'/>" -> "<a x='1'>").
std::string openForm(std::string_view emptyTag);

// "x:c" -> "x:"; "" when unprefixed.
std::string_view qnamePrefix(std::string_view qname);

}  // namespace xml
