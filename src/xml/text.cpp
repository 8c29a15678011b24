/*
 * Converts between raw XML text and plain UTF-8 strings, appending results to the caller's string.
 * Decoding takes two steps for spreadsheet strings: appendXmlText resolves references, then
 * appendXstring resolves _xHHHH_ escapes. The order matters, because an escape may itself produce
 * an '&' that must stay literal. appendSpreadsheetText does both in reverse in a single pass, and
 * isXmlSafe tells beforehand whether a string can be written at all.
 */
#include "xml/text.h"

#include <cstdint>

namespace xml {

namespace {

// Does no checking of its own: callers must pass a code point up to 0x10FFFF that is not a
// surrogate. For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one reference starting after '&'; returns the length consumed after '&', 0 when bad.
std::size_t decodeReference(std::string& out, std::string_view s) {
  const auto semi = s.find(';');
  // The limit on the name's length rejects a stray '&' whose next semicolon is far away.
  if (semi == std::string_view::npos || semi == 0 || semi > 12) return 0;
  const std::string_view ref = s.substr(0, semi);
  if (ref[0] == '#') {
    std::uint32_t cp = 0;
    const bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    // Catches "&#;" and "&#x;", which have no digits.
    if (digits.empty()) return 0;
    for (const char ch : digits) {
      int d = -1;
      if (ch >= '0' && ch <= '9')
        d = ch - '0';
      else if (hex && ch >= 'a' && ch <= 'f')
        d = ch - 'a' + 10;
      else if (hex && ch >= 'A' && ch <= 'F')
        d = ch - 'A' + 10;
      if (d < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      // Checking after each digit also keeps cp small enough that the next multiplication cannot
      // overflow 32 bits.
      if (cp > 0x10FFFF) return 0;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    appendUtf8(out, cp);
  } else if (ref == "lt") {
    out += '<';
  } else if (ref == "gt") {
    out += '>';
  } else if (ref == "amp") {
    out += '&';
  } else if (ref == "quot") {
    out += '"';
  } else if (ref == "apos") {
    out += '\'';
  } else {
    return 0;
  }
  // Counts the semicolon: "amp;" gives 4. A valid reference is thus never 0 long, which leaves 0
  // free to mean failure.
  return semi + 1;
}

// On failure `out` keeps whatever was decoded before the bad reference, so a caller that goes on
// must discard it.
bool appendDecoded(std::string& out, std::string_view raw, bool attribute) {
  // Fast path: nothing to decode. (find_first_of would call memchr once per byte.)
  bool plain = true;
  for (const char ch : raw)
    if (ch == '&' || ch == '\r' || (attribute && (ch == '\n' || ch == '\t'))) {
      plain = false;
      break;
    }
  if (plain) {
    out.append(raw);
    return true;
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char ch = raw[i];
    if (ch == '&') {
      // The decoded character bypasses the white space handling below, so "&#xA;" in an attribute
      // stays a line feed while a raw one becomes a space.
      const std::size_t used = decodeReference(out, raw.substr(i + 1));
      if (used == 0) return false;
      i += used;
    } else if (ch == '\r') {
      // A carriage return and line feed together count as one line end, giving one character, not
      // two.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += attribute ? ' ' : '\n';
    } else if (attribute && (ch == '\n' || ch == '\t')) {
      out += ' ';
    } else {
      out += ch;
    }
  }
  return true;
}

int hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

void appendHex4(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "_x";
  // Writes four digits, highest first, so v must fit in 16 bits: 0x0D becomes _x000D_.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  out += '_';
}

bool isHex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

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
      // Needed in element content too, since a raw carriage return would be read back as a line
      // feed.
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

bool appendXmlText(std::string& out, std::string_view raw) { return appendDecoded(out, raw, false); }
bool appendXmlAttr(std::string& out, std::string_view raw) { return appendDecoded(out, raw, true); }

void appendXstring(std::string& out, std::string_view text) {
  std::size_t i = 0;
  for (;;) {
    const auto at = text.find("_x", i);
    // An escape is seven characters long. If this "_x" is too near the end for one, any later one
    // is as well, so the search can stop.
    if (at == std::string_view::npos || at + 7 > text.size()) break;
    std::uint32_t cp = 0;
    bool ok = text[at + 6] == '_';
    for (std::size_t k = at + 2; ok && k < at + 6; ++k) {
      const int d = hexDigit(text[k]);
      ok = d >= 0;
      cp = cp * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    if (!ok) {
      // Passes only the underscore, because a real escape may begin within the next few
      // characters: "_x_x0041_" becomes "_xA".
      out.append(text.substr(i, at + 1 - i));
      i = at + 1;
      continue;
    }
    out.append(text.substr(i, at - i));
    // Surrogates have no valid UTF-8 form, so each half of an escaped pair becomes a replacement
    // character.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    appendUtf8(out, cp);
    // The closing underscore is used up and cannot open another escape: "_x0041_x0042_" gives
    // "Ax0042_".
    i = at + 7;
  }
  out.append(text.substr(i));
}

void appendEscapedText(std::string& out, std::string_view s) { appendEscaped(out, s, false); }

void appendEscapedAttr(std::string& out, std::string_view s) { appendEscaped(out, s, true); }

void appendSpreadsheetText(std::string& out, std::string_view s) {
  // Characters XML cannot hold go out as _xHHHH_, which starts with an underscore too.
  const auto asHex = [](char ch) {
    // The cast matters where char is signed: without it, the bytes of multi-byte UTF-8 would be
    // negative and pass for controls.
    return ch == '\r' || (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n');
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    const auto u = static_cast<unsigned char>(ch);
    // Text "_x0041" followed by a carriage return needs protection as well. Unprotected it would
    // go out as "_x0041_x000D_", and appendXstring would read an "A" from it.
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
      // With `controls` set even a zero byte passes; the UTF-8 checks below apply either way.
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
      // A continuation byte with no lead byte before it ends up here, as do 0xF8 and above.
      return false;
    }
    // A sequence cut off by the end of the string is refused before its missing bytes are read.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    // Overlong forms spell a character in more bytes than it needs: C0 AF decodes to 0x2F, which
    // is below 0x80 and so is refused.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace xml
