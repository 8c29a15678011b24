/*
 * Hands time conversion to the reentrant C library calls, which fill the caller's own struct
 * instead of a shared static one, and byte search to memmem.
 */
#include "platform/c_library.h"

#include <cstring>

namespace celdo {

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::tm utcTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

const char* findBytes(const char* haystack, std::size_t haystackSize, const char* needle, std::size_t needleSize) {
  return static_cast<const char*>(::memmem(haystack, haystackSize, needle, needleSize));
}

}  // namespace celdo
