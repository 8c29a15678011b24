#pragma once
// Process-wide settings of the memory allocator.

namespace celdo {

// Tunes the allocator for reading many workbooks in a row; call once, first thing in main.
void tuneAllocator();

}  // namespace celdo
