#include "xlsx/unicode_case.h"

#include <utf8proc.h>

#include <array>

namespace xlsx {

namespace {

// Decodes `text` and appends what `map` makes of each code point; invalid
// bytes are copied unchanged so that such names still compare byte for byte.
template <typename Map>
std::string mapCodePoints(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(p, left, &cp);
    if (used <= 0) {
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    p += used;
    left -= used;
    map(out, cp);
  }
  return out;
}

void appendCodePoint(std::string& out, utf8proc_int32_t cp) {
  std::array<utf8proc_uint8_t, 4> buf{};
  const utf8proc_ssize_t len = utf8proc_encode_char(cp, buf.data());
  out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(len));
}

}  // namespace

std::string foldCase(std::string_view text) {
  return mapCodePoints(text, [](std::string& out, utf8proc_int32_t cp) {
    appendCodePoint(out, utf8proc_tolower(utf8proc_toupper(cp)));
  });
}

std::string toLowerFull(std::string_view text) {
  return mapCodePoints(text, [](std::string& out, utf8proc_int32_t cp) {
    // utf8proc knows only one-to-one mappings; U+0130 is the single
    // unconditional one-to-many lower mapping, so it is added by hand.
    if (cp == 0x130) {
      out += "i\xCC\x87";
      return;
    }
    appendCodePoint(out, utf8proc_tolower(cp));
  });
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t n = 0;
  for (const char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if ((u & 0xC0) != 0x80) n += u >= 0xF0 ? 2 : 1;
  }
  return n;
}

}  // namespace xlsx
