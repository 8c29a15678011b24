#include "platform/allocator.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace celdo {

void tuneAllocator() {
#if defined(__GLIBC__)
  // Reading a workbook allocates and frees the same few hundred kilobytes
  // for every sheet. With glibc's defaults the heap is given back to the
  // system after each sheet and faulted in again for the next, which
  // costs a search through a folder of small workbooks a fifth of its
  // time. Keep up to 32 MB of freed heap, and let blocks up to 4 MB come
  // from the heap, so they are reused; larger ones are still mapped and
  // returned on free.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
#endif
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
  // Freed blocks amid live ones stay with the heap, which only hands back its top by itself.
  (void)malloc_trim(0);
#endif
}

void adviseHugePages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  // No huge page fits in less, and a small buffer is not worth a system call.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (bytes < kHugePage) return;
  // Only whole pages inside the buffer; the kernel backs each aligned 2 MB
  // stretch of them with one huge page when it can.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t head = (page - reinterpret_cast<std::uintptr_t>(data) % page) % page;
  const std::size_t length = (bytes - head) / page * page;
  if (length > 0) (void)madvise(static_cast<char*>(data) + head, length, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace celdo
