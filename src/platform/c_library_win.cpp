/*
 * Converts times with the runtime's error-returning calls and finds bytes through string_view's
 * search.
 */
#include "platform/c_library.h"

#include <string_view>

namespace celdo {

std::tm localTime(std::time_t t) {
  std::tm tm{};
  // A failed localtime_s can leave -1 in the fields, so they are zeroed again.
  if (localtime_s(&tm, &t) != 0) tm = std::tm{};
  return tm;
}

std::tm utcTime(std::time_t t) {
  std::tm tm{};
  if (gmtime_s(&tm, &t) != 0) tm = std::tm{};
  return tm;
}

const char* findBytes(const char* haystack, std::size_t haystackSize, const char* needle, std::size_t needleSize) {
  const std::size_t at = std::string_view(haystack, haystackSize).find(std::string_view(needle, needleSize));
  return at == std::string_view::npos ? nullptr : haystack + at;
}

}  // namespace celdo
