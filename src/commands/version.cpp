/*
 * Prints the compiled-in version on one line, whatever the arguments.
 */
#include <cstdio>

#include "commands/run.h"

namespace celdo {

int runVersion(const Args& /*args*/) {
  std::printf("celdo version %s\n", CELDO_VERSION);
  return 0;
}

}  // namespace celdo
