#pragma once
// What the shared-strings reader and the worksheet scan share: reading a
// part through the tokenizer, and the bounds on trusting declared sizes.
// Not for use outside src/xlsx.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/byte_source.h"
#include "base/error.h"
#include "xlsx/package.h"
#include "xml/scanner.h"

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

}  // namespace xlsx
