#pragma once
// C library functions that POSIX has and Windows' C runtime lacks or names
// differently.

#include <cstddef>
#include <ctime>

namespace celdo {

// The calendar fields of `t` in the local time zone (localtime_r); all zero
// when it cannot be converted.
std::tm localTime(std::time_t t);

// The calendar fields of `t` in UTC (gmtime_r); all zero when it cannot be converted.
std::tm utcTime(std::time_t t);

// The first place `needle` occurs in `haystack` (memmem); nullptr when nowhere.
const char* findBytes(const char* haystack, std::size_t haystackSize, const char* needle, std::size_t needleSize);

}  // namespace celdo
