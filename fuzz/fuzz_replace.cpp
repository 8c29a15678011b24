// The sd replacement: pattern, template and text from the bytes, split at NULs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/pattern.h"
#include "commands/replace.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool ignoreCase = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view pattern = fuzz::cutAtNul(rest), templ = fuzz::cutAtNul(rest), text = rest;
  auto compiled = celdo::Pattern::compile(pattern, ignoreCase);
  if (!compiled) return 0;
  const re2::RE2& re = compiled->regex();
  (void)celdo::Replacement::parse(templ, re).replaceAll(re, text);
  // Putting every match back as it was leaves the text as it was.
  if (celdo::Replacement::parse("$0", re).replaceAll(re, text) != text) __builtin_trap();
  if (const auto found = compiled->find(text, 0); found.has_value() != compiled->matches(text)) __builtin_trap();
  return 0;
}
