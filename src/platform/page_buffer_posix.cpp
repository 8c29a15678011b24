/*
 * Backs page buffers with private anonymous mmap memory and ignores madvise failures.
 */
#include "platform/page_buffer.h"

#include <sys/mman.h>

namespace celdo {

void* mapPages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // MAP_FAILED is not null, but callers test for nullptr.
  return p == MAP_FAILED ? nullptr : p;
}

void unmapPages(void* start, std::size_t bytes) { munmap(start, bytes); }

void adviseHugePageRange(void* start, std::size_t bytes) { madvise(start, bytes, MADV_HUGEPAGE); }

// The range stays mapped; on Linux a later read finds zeros.
void discardPages(void* start, std::size_t bytes) { madvise(start, bytes, MADV_DONTNEED); }

}  // namespace celdo
