#include <cstdio>

#include "commands/run.h"

namespace celdo {

// Not built yet: say so plainly instead of pretending to succeed.
int runDiff(const Args& /*args*/, const DiffOptions& /*options*/) {
  std::fputs("celdo diff is not available in this build\n", stdout);
  return 1;
}

}  // namespace celdo
