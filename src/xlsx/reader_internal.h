#pragma once
// What the shared-strings reader and the worksheet scan share: reading a
// part through the tokenizer, and the bounds on trusting declared sizes.
// Not for use outside src/xlsx.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/byte_source.h"
#include "base/error.h"
#include "xlsx/package.h"
#include "xml/scanner.h"
#include "xml/text.h"

namespace xlsx {

// Reservations follow the declared size only up to this much, so a lying
// header cannot make us allocate without bound.
inline constexpr std::uint64_t kMaxTrustedSize = 256u << 20;

// A part's stream as bytes for the tokenizer; fails once `stop` is requested.
class PartSource : public celdo::ByteSource {
 public:
  explicit PartSource(PartStream& s, std::stop_token stop = {}) : s_(s), stop_(std::move(stop)) {}
  celdo::Result<std::size_t> read(char* buf, std::size_t n) override {
    if (stop_.stop_requested()) return celdo::fail("reading stopped");
    return s_.read(buf, n);
  }

 private:
  PartStream& s_;
  std::stop_token stop_;
};

// The tokenizer over a part: straight over the inflated bytes when the part
// came out whole, which spares copying it chunk by chunk; else in chunks.
class PartXml {
 public:
  explicit PartXml(PartStream& s, std::stop_token stop = {}) : src_(s, std::move(stop)) {
    if (const auto whole = s.inMemory())
      xml_.emplace(*whole);
    else
      xml_.emplace(src_);
  }
  xml::XmlScanner& scanner() { return *xml_; }

 private:
  PartSource src_;
  std::optional<xml::XmlScanner> xml_;
};

// Finds the '<' that ends an element's text, starting at `p`; clears `plain`
// when the text holds '&' or '\r' and so needs decoding. `end` when none.
inline const char* scanText(const char* p, const char* end, bool& plain) {
  for (; p != end && *p != '<'; ++p)
    if (*p == '&' || *p == '\r') plain = false;
  return p;
}

// A text without the XML white space around it.
inline std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && xml::isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && xml::isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Digits only, with surrounding white space allowed; false on overflow.
template <typename T>
inline bool parseUnsigned(std::string_view s, T& out) {
  // The common case, plain digits, without the cost of from_chars.
  if (!s.empty() && s.size() <= 9) {
    T v = 0;
    bool digits = true;
    for (const char ch : s) {
      if (ch < '0' || ch > '9') {
        digits = false;
        break;
      }
      v = static_cast<T>(v * 10 + static_cast<T>(ch - '0'));
    }
    if (digits) {
      out = v;
      return true;
    }
  }
  s = trimSpace(s);
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// Appends the text token `xml` stands on, decoded unless it is CDATA; false for a bad character reference.
inline bool appendTokenText(const xml::XmlScanner& xml, std::string& out) {
  if (xml.cdata()) {
    out.append(xml.text());
    return true;
  }
  return xml::appendXmlText(out, xml.text());
}

// Follows the elements within a rich text (a shared string's <si>, an
// inline string's <is>) to tell which hold its text: the <t> of the text or
// of its runs, but not those of the phonetic runs (<rPh>).
class RichTextRuns {
 public:
  // Notes a start tag within the rich text; true when text to read follows.
  bool start(std::string_view name) {
    if (name == "rPh") {
      ++phonetic_;
      return false;
    }
    return name == "t" && phonetic_ == 0;
  }
  // Notes an end tag within the rich text.
  void end(std::string_view name) {
    if (name == "rPh" && phonetic_ > 0) --phonetic_;
  }

 private:
  int phonetic_ = 0;
};

// Reads a start tag's attributes in the plain shape, name="value" separated
// by white space, from `p` (just after the tag's name) up to its '>' or '/',
// handing each to `take`, which may refuse it. False for any other shape, or
// when the text ends first.
template <typename Take>
inline bool parsePlainAttrs(const char*& p, const char* end, Take&& take) {
  for (;;) {
    const char* const spaceStart = p;
    while (p != end && xml::isXmlSpace(*p)) ++p;
    if (p == end) return false;
    if (*p == '>' || *p == '/') return true;
    if (p == spaceStart) return false;
    const char* const name = p;
    while (p != end && *p != '=' && *p != '"' && *p != '>' && *p != '/' && *p != '<' && !xml::isXmlSpace(*p)) ++p;
    if (end - p < 2 || p == name || p[0] != '=' || p[1] != '"') return false;
    const char* const value = p + 2;
    const char* quote = value;
    while (quote != end && *quote != '"') ++quote;
    if (quote == end) return false;
    if (!take(std::string_view(name, static_cast<std::size_t>(p - name)),
              std::string_view(value, static_cast<std::size_t>(quote - value))))
      return false;
    p = quote + 1;
  }
}

// Parses a run's text in the shape nearly every producer writes, <t>text</t>
// or <t xml:space="preserve">text</t>, at `p`, moving `p` past it; gives
// the raw text and clears `plain` when it needs decoding. False for any other
// shape, which the tokenizer then takes.
inline bool parsePlainRun(const char*& p, const char* end, std::string_view& text, bool& plain) {
  if (end - p < 3 || p[0] != '<' || p[1] != 't' || (p[2] != '>' && !xml::isXmlSpace(p[2]))) return false;
  const char* at = p + 2;
  if (!parsePlainAttrs(at, end, [](std::string_view name, std::string_view) { return name == "xml:space"; }) ||
      *at != '>')
    return false;
  const char* const first = at + 1;
  const char* const lt = scanText(first, end, plain);
  if (end - lt < 4 || std::string_view(lt, 4) != "</t>") return false;
  text = std::string_view(first, static_cast<std::size_t>(lt - first));
  p = lt + 4;
  return true;
}

}  // namespace xlsx
