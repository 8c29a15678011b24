/*
 * Both functions build a new string and touch no system state. messageLine copies character by
 * character but judges each run of blanks as a whole.
 */
#include "platform/windows_text.h"

#include <algorithm>

namespace celdo {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string messageLine(std::string_view message) {
  std::string line;
  std::size_t i = 0;
  while (i < message.size() && isBlank(message[i])) ++i;
  while (i < message.size()) {
    std::size_t end = i;
    while (end < message.size() && isBlank(message[end])) ++end;
    if (end == i) {
      line += message[i++];
      continue;
    }
    // Blanks that reach the end of the message are dropped.
    if (end == message.size()) break;
    const std::string_view blanks = message.substr(i, end - i);
    // "a \r\n b" becomes "a b", while two spaces without a line break stay two.
    if (blanks.find_first_of("\r\n") != std::string_view::npos)
      line += ' ';
    else
      line += blanks;
    i = end;
  }
  return line;
}

std::wstring separatorsAsTyped(std::wstring_view cleaned, std::wstring_view typed) {
  std::wstring out(cleaned);
  // A path typed with both separators, or with none, keeps the cleaned form.
  if (typed.find(L'/') == std::wstring_view::npos || typed.find(L'\\') != std::wstring_view::npos) return out;
  if (out.size() >= 4 && out[0] == L'\\' && out[1] == L'\\' && (out[2] == L'?' || out[2] == L'.') && out[3] == L'\\')
    return out;
  std::ranges::replace(out, L'\\', L'/');
  return out;
}

}  // namespace celdo
