/*
 * Reads single XML elements as views into the caller's text and builds new ones as strings.
 * `parseCell` copies no text, so the cell's bytes must outlive its result, and a child's offset in
 * the cell can be had by subtracting pointers.
 */
#include "edit/raw_xml_internal.h"
#include "xml/scanner.h"
#include "xml/text.h"

namespace edit {

using celdo::fail;

std::string decodeText(std::string_view raw) {
  std::string out;
  if (!xml::appendXmlText(out, raw)) return std::string(raw);
  return out;
}

std::string decodeAttr(std::string_view raw) {
  std::string out;
  if (!xml::appendXmlAttr(out, raw)) return std::string(raw);
  return out;
}

std::optional<xml::TagSpan> rootTag(std::string_view xml) {
  auto tag = xml::nextTag(xml, 0);
  if (!tag || tag->kind == xml::TagSpan::Kind::End) return std::nullopt;
  return tag;
}

std::string element(std::string_view prefix, std::string_view local, std::string_view startTag,
                    std::string_view inner) {
  std::string out;
  if (startTag.empty()) {
    out += '<';
    out += prefix;
    out += local;
    out += '>';
  } else {
    out += startTag;
  }
  out += inner;
  out += "</";
  out += prefix;
  out += local;
  out += '>';
  return out;
}

celdo::Result<CellParts> parseCell(std::string_view cell) {
  CellParts parts;
  auto start = xml::nextTag(cell, 0);
  if (!start) return fail("ill-formed cell");
  parts.startTag = start->text(cell);
  parts.prefix = xml::qnamePrefix(start->qname);
  if (start->kind == xml::TagSpan::Kind::Empty) return parts;
  std::size_t at = start->end;
  while (auto tag = xml::nextTag(cell, at)) {
    // Children are stepped over whole, so an end tag met here is the cell's own.
    if (tag->kind == xml::TagSpan::Kind::End) break;
    const auto end = xml::elementEnd(cell, *tag);
    if (!end) return fail("ill-formed cell");
    CellParts::Child c;
    c.local = xml::localName(tag->qname);
    c.whole = cell.substr(tag->begin, *end - tag->begin);
    c.startTag = tag->text(cell);
    if (tag->kind == xml::TagSpan::Kind::Start) {
      // The end tag is its name plus three characters. For x:f around A1 the element takes 5 + 2 +
      // 6 = 13 bytes, so `inner` is 13 - 6 - 5 = 2 long. A self-closing child keeps an empty
      // `inner`.
      const std::size_t closeLen = tag->qname.size() + 3;
      c.inner = cell.substr(tag->end, *end - closeLen - tag->end);
    }
    parts.children.push_back(c);
    at = *end;
  }
  return parts;
}

}  // namespace edit
