// The command line: argv from the bytes split at NULs, parsed against the
// real command tree, and the completion requests on the same words. The
// subcommands' own work is replaced, so nothing touches files or the terminal.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/completion.h"
#include "cli/execute.h"
#include "commands/root.h"
#include "support.h"

namespace {

// The commands whose run callbacks do real work; help and completion only write text.
bool doesWork(const celdo::cli::Command& command) {
  for (const char* name : {"cat", "clear", "diff", "grep", "sd", "touch", "version"})
    if (command.name() == name) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  celdo::cli::Words words;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && words.size() < 64) words.emplace_back(fuzz::cutAtNul(rest));
  std::ostringstream out, err;
  celdo::cli::Command root("celdo", "short", "long");
  celdo::buildCommandTree(root, out, err);
  for (const auto& child : root.children())
    if (doesWork(*child)) child->run([](const celdo::cli::Words&) { return 0; });

  (void)celdo::cli::execute(root, words, out, err);
  if (!words.empty()) (void)celdo::cli::suggestions(root, words.front());
  // A fresh tree: parsing left option values and help flags behind.
  celdo::cli::Command again("celdo", "short", "long");
  celdo::buildCommandTree(again, out, err);
  const auto answer = celdo::cli::complete(again, words);
  celdo::cli::writeCompletion(answer, (size & 1) != 0, out);
  return 0;
}
