#include <cstdio>

#include "commands/run.h"

namespace celdo {

// Not built yet: say so plainly instead of pretending to succeed.
int runSd(const Args& /*args*/, const SdOptions& /*options*/) {
  std::fputs("celdo sd is not available in this build\n", stdout);
  return 1;
}

}  // namespace celdo
