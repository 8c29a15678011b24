#include "platform/allocator.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

}  // namespace celdo
