/*
 * Makes arbitrary bytes readable in messages. quote() and quoteList() step through text with
 * decode(), which moves on by at least one byte even on invalid UTF-8, so their loops end.
 * appendEscaped() picks the form of each character for both quote() and quoteChar(), while
 * quoteList() leaves a word as it is when canBackquote() allows it.
 */
#include "cli/quote.h"

#include <fmt/format.h>
#include <utf8proc.h>

namespace celdo::cli {

namespace {

bool printable(char32_t code) {
  if (code < 0x80) return code >= 0x20 && code < 0x7f;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

// Four bytes hold the longest UTF-8 sequence.
void appendUtf8(std::string& out, char32_t code) {
  utf8proc_uint8_t buffer[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

// The mark and the backslash are tested first because both are printable and would otherwise go
// out bare. Only the mark in use is escaped: quote() leaves ' alone and quoteChar() leaves ".
void appendEscaped(std::string& out, char32_t code, char quoteMark) {
  if (code == static_cast<char32_t>(quoteMark) || code == '\\') {
    out += '\\';
    out += static_cast<char>(code);
    return;
  }
  if (printable(code)) {
    appendUtf8(out, code);
    return;
  }
  switch (code) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (code < 0x20 || code == 0x7f) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(code));
  } else if (code < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(code));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(code));
  }
}

// Decodes one character at text[i]; a byte that starts no valid sequence is
// reported with length 1 and a negative code.
utf8proc_ssize_t decode(std::string_view text, size_t i, utf8proc_int32_t& code) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                            static_cast<utf8proc_ssize_t>(text.size() - i), &code);
  if (n <= 0) {
    code = -1;
    return 1;
  }
  return n;
}

// Back quotes know no escapes, so a word with a back quote, a byte order mark, invalid UTF-8 or a
// control character other than tab needs double quotes.
bool canBackquote(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    utf8proc_int32_t code;
    i += static_cast<size_t>(decode(text, i, code));
    if (code < 0 || code == '`' || code == 0xFEFF || code == 0x7f) return false;
    if (code < 0x20 && code != '\t') return false;
  }
  return true;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    utf8proc_int32_t code;
    auto n = decode(text, i, code);
    if (code < 0) {
      // The code is -1 here, so the byte is taken from the text itself: a stray 0xff becomes \xff.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
    } else {
      appendEscaped(out, static_cast<char32_t>(code), '"');
    }
    i += static_cast<size_t>(n);
  }
  return out + "\"";
}

std::string quoteChar(char32_t code) {
  std::string out = "'";
  appendEscaped(out, code, '\'');
  return out + "'";
}

std::string quoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += canBackquote(words[i]) ? "`" + words[i] + "`" : quote(words[i]);
  }
  return out + "]";
}

}  // namespace celdo::cli
