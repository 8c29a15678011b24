#include <stdexcept>

#include "fixtures.h"

namespace testsupport {

// Tests that run the program are Linux-only until this learns to start it
// with pipes on Windows.
RunResult runCeldo(const std::vector<std::string>& /*args*/, const std::string& /*stdinText*/) {
  throw std::runtime_error("runCeldo is not available on Windows yet");
}

}  // namespace testsupport
