#include "commands/root.h"

namespace celdo {

int Execute(int /*argc*/, char** /*argv*/) { return 0; }

}  // namespace celdo
