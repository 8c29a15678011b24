#include <cstdio>

#include "commands/run.h"

namespace celdo {

// Not built yet: say so plainly instead of pretending to succeed.
int runClear(const Args& /*args*/) {
  std::fputs("celdo clear is not available in this build\n", stdout);
  return 1;
}

}  // namespace celdo
