#include <cstdio>

#include "commands/run.h"

namespace celdo {

namespace {

constexpr const char* kVersion = "1.0.1";

}  // namespace

int runVersion(const Args& /*args*/) {
  std::printf("celdo version %s\n", kVersion);
  return 0;
}

}  // namespace celdo
