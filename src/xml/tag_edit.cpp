#include "xml/tag_edit.h"

#include <cstring>

#include "xml/scanner.h"

namespace xml {

namespace {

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
    a.begin = i;
    while (i < tag.size() && isXmlSpace(tag[i])) ++i;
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
  std::size_t at = tag.size() - 1;
  if (at > 0 && tag[at - 1] == '/') --at;
  while (at > 0 && isXmlSpace(tag[at - 1])) --at;
  return at;
}

void appendHex4(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  out += '_';
}

bool isHex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

}  // namespace

std::size_t findText(std::string_view xml, std::string_view needle, std::size_t from) {
  if (from > xml.size()) return std::string_view::npos;
  const void* hit = ::memmem(xml.data() + from, xml.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - xml.data());
}

std::optional<TagSpan> nextTag(std::string_view xml, std::size_t from) {
  std::size_t i = from;
  for (;;) {
    const void* lt = i < xml.size() ? std::memchr(xml.data() + i, '<', xml.size() - i) : nullptr;
    if (lt == nullptr) return std::nullopt;
    i = static_cast<std::size_t>(static_cast<const char*>(lt) - xml.data());
    const std::string_view rest = xml.substr(i);
    const auto skipPast = [&](std::string_view close) {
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
    if (rest.starts_with("<!")) {
      // A DOCTYPE, possibly with an internal subset in brackets.
      int brackets = 0;
      std::size_t k = i + 2;
      for (; k < xml.size(); ++k) {
        if (xml[k] == '[') ++brackets;
        if (xml[k] == ']') --brackets;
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
    if (tag.kind == TagSpan::Kind::Start && xml[k - 1] == '/') tag.kind = TagSpan::Kind::Empty;
    return tag;
  }
}

std::optional<std::size_t> elementEnd(std::string_view xml, const TagSpan& start) {
  if (start.kind == TagSpan::Kind::Empty) return start.end;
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
  std::string out(emptyTag.substr(0, at));
  out += '>';
  return out;
}

std::string_view qnamePrefix(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon + 1);
}

namespace {

// Escapes for element content, or with `attribute` for a double-quoted value,
// where white space other than the blank must be a reference to survive.
void appendEscaped(std::string& out, std::string_view s, bool attribute) {
  for (const char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        out += attribute ? "&#x9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#xA;" : "\n";
        break;
      default:
        out += ch;
    }
  }
}

}  // namespace

void appendEscapedText(std::string& out, std::string_view s) { appendEscaped(out, s, false); }

void appendEscapedAttr(std::string& out, std::string_view s) { appendEscaped(out, s, true); }

void appendSpreadsheetText(std::string& out, std::string_view s) {
  // Characters XML cannot hold go out as _xHHHH_, which starts with an underscore too.
  const auto asHex = [](char ch) {
    return ch == '\r' || (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n');
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '_' && i + 6 < s.size() && s[i + 1] == 'x' && isHex(s[i + 2]) && isHex(s[i + 3]) && isHex(s[i + 4]) &&
        isHex(s[i + 5]) && (s[i + 6] == '_' || asHex(s[i + 6]))) {
      out += "_x005F_";  // the underscore itself, so the rest is read as written
    } else if (asHex(ch)) {
      appendHex4(out, u);
    } else if (ch == '&') {
      out += "&amp;";
    } else if (ch == '<') {
      out += "&lt;";
    } else if (ch == '>') {
      out += "&gt;";
    } else {
      out += ch;
    }
  }
}

bool isXmlSafe(std::string_view s, bool controls) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x80) {
      if (!controls && u < 0x20 && u != '\t' && u != '\n' && u != '\r') return false;
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((u & 0xE0) == 0xC0) {
      len = 2;
      cp = u & 0x1F;
    } else if ((u & 0xF0) == 0xE0) {
      len = 3;
      cp = u & 0x0F;
    } else if ((u & 0xF8) == 0xF0) {
      len = 4;
      cp = u & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace xml
