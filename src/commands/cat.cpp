#include <cstdio>

#include "commands/run.h"

namespace celdo {

// Not built yet: say so plainly instead of pretending to succeed.
int runCat(const Args& /*args*/, const CatOptions& /*options*/) {
  std::fputs("celdo cat is not available in this build\n", stdout);
  return 1;
}

}  // namespace celdo
