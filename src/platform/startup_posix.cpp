/*
 * Copies argv unchanged and leaves the standard streams as they are.
 */
#include "platform/startup.h"

namespace celdo {

std::vector<std::string> utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void prepareStandardStreams() {}

}  // namespace celdo
