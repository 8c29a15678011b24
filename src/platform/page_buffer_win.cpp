#include "platform/page_buffer.h"

#include <windows.h>

namespace celdo {

// Large pages are not asked for: they need the "lock pages in memory"
// privilege, which ordinary accounts lack, and they can never be given back
// early, which is the point of discardPages.
void* mapPages(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void unmapPages(void* start, std::size_t /*bytes*/) { VirtualFree(start, 0, MEM_RELEASE); }

void adviseHugePageRange(void* /*start*/, std::size_t /*bytes*/) {}

// MEM_RESET keeps the pages usable, unlike a decommit, so a stray read stays
// harmless; the system drops them instead of writing them to the page file.
void discardPages(void* start, std::size_t bytes) { VirtualAlloc(start, bytes, MEM_RESET, PAGE_READWRITE); }

}  // namespace celdo
