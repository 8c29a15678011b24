/*
 * Takes the thread count from CELDO_THREADS, read anew on each call, or else from the hardware.
 */
#include "platform/threads.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace celdo {

std::optional<unsigned> forcedThreads() {
  const char* v = std::getenv("CELDO_THREADS");
  if (v == nullptr) return std::nullopt;
  unsigned n = 0;
  const char* end = v + std::strlen(v);
  const auto [p, ec] = std::from_chars(v, end, n);
  // The whole value must be a number: "4x" stops short of the end, and one too large for unsigned
  // sets ec.
  if (ec != std::errc() || p != end || n == 0) return std::nullopt;
  return n;
}

unsigned threadBudget() {
  if (const auto forced = forcedThreads()) return *forced;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

}  // namespace celdo
