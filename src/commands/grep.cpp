#include <cstdio>

#include "commands/run.h"

namespace celdo {

// Not built yet: say so plainly instead of pretending to succeed.
int runGrep(const Args& /*args*/, const GrepOptions& /*options*/) {
  std::fputs("celdo grep is not available in this build\n", stdout);
  return 1;
}

}  // namespace celdo
