/*
 * Finds tags in XML bytes and changes single attributes by copying the bytes around them. nextTag
 * turns a position into a TagSpan, and elementEnd repeats it to find where an element closes. The
 * attribute functions take the bytes of one tag, from '<' to '>', and share forEachAttr, which
 * reports offsets within that tag. Lookups return views into the caller's text, while edits build
 * a new string, so spans found earlier still describe the old text.
 */
#include "xml/tag_edit.h"

#include <cstring>

#include "platform/c_library.h"
#include "xml/scanner.h"

namespace xml {

namespace {

// Tests for delimiters rather than XML's full name rules. A colon counts as a name character, so
// "r:id" is read as one name.
bool nameChar(char ch) {
  return !isXmlSpace(ch) && ch != '>' && ch != '/' && ch != '=' && ch != '<' && ch != '"' && ch != '\'';
}

// One attribute inside a tag: its name and value spans, both relative to the tag.
struct AttrSpan {
  std::size_t begin = 0;  // the white space before the name
  std::size_t nameBegin = 0, nameEnd = 0;
  std::size_t valueBegin = 0, valueEnd = 0;  // inside the quotes
  std::size_t end = 0;                       // one past the closing quote
};

// Walks the attributes of a tag; `visit` returns true to stop.
template <typename Visit>
void forEachAttr(std::string_view tag, Visit visit) {
  std::size_t i = 1;
  while (i < tag.size() && nameChar(tag[i])) ++i;  // the element's name
  for (;;) {
    AttrSpan a;
    // Starting before the white space lets removeTagAttr take the blank away with the attribute.
    // In <a x='1' y="2"/> the first attribute has begin 2, its name at 3 to 4, its value at 6 to 7
    // and end 8.
    a.begin = i;
    while (i < tag.size() && isXmlSpace(tag[i])) ++i;
    // In a complete tag this is the normal way out, at the final '/' or '>'. An end tag stops here
    // at once, on the slash after its '<'.
    if (i >= tag.size() || !nameChar(tag[i])) return;
    a.nameBegin = i;
    while (i < tag.size() && nameChar(tag[i])) ++i;
    a.nameEnd = i;
    while (i < tag.size() && isXmlSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') return;
    ++i;
    while (i < tag.size() && isXmlSpace(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return;
    const char quote = tag[i];
    a.valueBegin = ++i;
    // The value runs to the same kind of quote that opened it, so "it's" is not cut at the
    // apostrophe.
    const std::size_t close = tag.find(quote, i);
    if (close == std::string_view::npos) return;
    a.valueEnd = close;
    a.end = i = close + 1;
    if (visit(a)) return;
  }
}

std::optional<AttrSpan> findAttr(std::string_view tag, std::string_view qname) {
  std::optional<AttrSpan> found;
  forEachAttr(tag, [&](const AttrSpan& a) {
    if (tag.substr(a.nameBegin, a.nameEnd - a.nameBegin) != qname) return false;
    found = a;
    return true;
  });
  return found;
}

// Where a tag's closing "/>" or ">" begins.
std::size_t closeAt(std::string_view tag) {
  // Needs a non-empty tag that ends in '>'. For <a /> the index goes from 4 to 3 at the slash and
  // to 2 at the blank, so a new attribute lands right after the name.
  std::size_t at = tag.size() - 1;
  if (at > 0 && tag[at - 1] == '/') --at;
  while (at > 0 && isXmlSpace(tag[at - 1])) --at;
  return at;
}

}  // namespace

std::size_t findText(std::string_view xml, std::string_view needle, std::size_t from) {
  if (from > xml.size()) return std::string_view::npos;
  const char* hit = celdo::findBytes(xml.data() + from, xml.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(hit - xml.data());
}

std::optional<TagSpan> nextTag(std::string_view xml, std::size_t from) {
  std::size_t i = from;
  for (;;) {
    // A skipped comment or CDATA section may end the text, leaving i equal to its size.
    const void* lt = i < xml.size() ? std::memchr(xml.data() + i, '<', xml.size() - i) : nullptr;
    if (lt == nullptr) return std::nullopt;
    i = static_cast<std::size_t>(static_cast<const char*>(lt) - xml.data());
    const std::string_view rest = xml.substr(i);
    const auto skipPast = [&](std::string_view close) {
      // Looking from i + 2 keeps the '?' of an opening "<?" from counting as part of its own "?>".
      const std::size_t at = xml.find(close, i + 2);
      if (at == std::string_view::npos) return false;
      i = at + close.size();
      return true;
    };
    if (rest.starts_with("<!--")) {
      if (!skipPast("-->")) return std::nullopt;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skipPast("]]>")) return std::nullopt;
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skipPast("?>")) return std::nullopt;
      continue;
    }
    // This test must follow those for comments and CDATA, which begin with "<!" too.
    if (rest.starts_with("<!")) {
      // A DOCTYPE, possibly with an internal subset in brackets.
      int brackets = 0;
      std::size_t k = i + 2;
      for (; k < xml.size(); ++k) {
        if (xml[k] == '[') ++brackets;
        if (xml[k] == ']') --brackets;
        // Declarations inside the subset end in '>' as well. In <!DOCTYPE a [<!ENTITY b "c">]> the
        // first '>' is met at depth 1 and passed over; the second, at depth 0, ends the skip.
        if (xml[k] == '>' && brackets <= 0) break;
      }
      if (k >= xml.size()) return std::nullopt;
      i = k + 1;
      continue;
    }
    TagSpan tag;
    tag.begin = i;
    std::size_t k = i + 1;
    if (k < xml.size() && xml[k] == '/') {
      tag.kind = TagSpan::Kind::End;
      ++k;
    }
    const std::size_t nameBegin = k;
    while (k < xml.size() && nameChar(xml[k])) ++k;
    if (k == nameBegin) return std::nullopt;
    tag.qname = xml.substr(nameBegin, k - nameBegin);
    // Attribute values may hold '>', so the close is looked for outside quotes.
    char quote = 0;
    for (; k < xml.size(); ++k) {
      const char ch = xml[k];
      if (quote != 0) {
        if (ch == quote) quote = 0;
      } else if (ch == '"' || ch == '\'') {
        quote = ch;
      } else if (ch == '>') {
        break;
      }
    }
    if (k >= xml.size()) return std::nullopt;
    tag.end = k + 1;
    // The loop stopped at a '>' outside quotes, so a slash just before it belongs to the tag. In
    // <a x="/"> the byte there is the closing quote.
    if (tag.kind == TagSpan::Kind::Start && xml[k - 1] == '/') tag.kind = TagSpan::Kind::Empty;
    return tag;
  }
}

std::optional<std::size_t> elementEnd(std::string_view xml, const TagSpan& start) {
  if (start.kind == TagSpan::Kind::Empty) return start.end;
  // Nesting is counted without comparing names, which relies on well-formed input. In
  // <a><a><b/></a></a> the depth goes 1, 2, 1, 0, and the self-closing b leaves it alone.
  std::size_t depth = 1;
  std::size_t at = start.end;
  while (auto tag = nextTag(xml, at)) {
    at = tag->end;
    if (tag->kind == TagSpan::Kind::Start) ++depth;
    if (tag->kind == TagSpan::Kind::End && --depth == 0) return at;
  }
  return std::nullopt;
}

std::optional<std::string_view> tagAttr(std::string_view tag, std::string_view qname) {
  const auto a = findAttr(tag, qname);
  if (!a) return std::nullopt;
  return tag.substr(a->valueBegin, a->valueEnd - a->valueBegin);
}

std::optional<std::string_view> tagPrefixedAttrName(std::string_view tag, std::string_view local) {
  std::optional<std::string_view> found;
  forEachAttr(tag, [&](const AttrSpan& a) {
    const std::string_view name = tag.substr(a.nameBegin, a.nameEnd - a.nameBegin);
    const auto colon = name.find(':');
    // A declaration such as xmlns:id also has the local name "id", but it binds a prefix and is
    // not the attribute wanted.
    if (colon == std::string_view::npos || name.substr(colon + 1) != local || name.starts_with("xmlns")) return false;
    found = name;
    return true;
  });
  return found;
}

std::string setTagAttr(std::string_view tag, std::string_view qname, std::string_view rawValue) {
  std::string out;
  out.reserve(tag.size() + qname.size() + rawValue.size() + 4);
  if (const auto a = findAttr(tag, qname)) {
    // The quotes already in the tag stay, and the value goes in as given, so it must come escaped
    // for that kind of quote.
    out.append(tag.substr(0, a->valueBegin));
    out.append(rawValue);
    out.append(tag.substr(a->valueEnd));
    return out;
  }
  const std::size_t at = closeAt(tag);
  out.append(tag.substr(0, at));
  out += ' ';
  out.append(qname);
  out += "=\"";
  out.append(rawValue);
  out += '"';
  out.append(tag.substr(at));
  return out;
}

std::string removeTagAttr(std::string_view tag, std::string_view qname) {
  const auto a = findAttr(tag, qname);
  if (!a) return std::string(tag);
  std::string out(tag.substr(0, a->begin));
  out.append(tag.substr(a->end));
  return out;
}

std::string openForm(std::string_view emptyTag) {
  std::size_t at = emptyTag.size() - 1;  // the '>'
  if (at > 0 && emptyTag[at - 1] == '/') --at;
  // A blank before the slash is kept, and a tag that is not self-closing comes back unchanged.
  std::string out(emptyTag.substr(0, at));
  out += '>';
  return out;
}

std::string_view qnamePrefix(std::string_view qname) {
  const auto colon = qname.find(':');
  // The colon stays in the result so that it can be put straight before a local name, whether or
  // not there is a prefix.
  return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon + 1);
}

}  // namespace xml
