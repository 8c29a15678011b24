#pragma once
// How many threads a command may keep busy.

#include <optional>

namespace celdo {

// CELDO_THREADS when it holds a positive number; nullopt otherwise.
std::optional<unsigned> forcedThreads();

// The machine's hardware threads, or CELDO_THREADS when it holds a positive
// number (1 forces the one-thread paths, which the tests run too); at least 1.
unsigned threadBudget();

}  // namespace celdo
