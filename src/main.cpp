/*
 * Runs allocator and stream setup first, then passes the arguments to Execute and returns its
 * result as the exit code.
 */
#include <string>
#include <vector>

#include "commands/root.h"
#include "platform/allocator.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
  celdo::tuneAllocator();
  celdo::prepareStandardStreams();
  std::vector<std::string> args = celdo::utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  pointers.reserve(args.size() + 1);
  // These pointers borrow from args, so args must stay unchanged until Execute returns.
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return celdo::Execute(static_cast<int>(args.size()), pointers.data());
}
