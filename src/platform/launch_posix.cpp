/*
 * Answers false without looking, since Explorer starts programs only on Windows.
 */
#include "platform/launch.h"

namespace celdo {

bool startedFromExplorer() { return false; }

}  // namespace celdo
