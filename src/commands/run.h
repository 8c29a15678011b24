#pragma once
// The run functions of the subcommands. Each gets the positional arguments,
// prints its own messages on standard output and returns the exit status.

#include <string>
#include <vector>

#include "commands/options.h"

namespace celdo {

using Args = std::vector<std::string>;

int runCat(const Args& args, const CatOptions& options);
int runClear(const Args& args);
int runDiff(const Args& args, const DiffOptions& options);
int runGrep(const Args& args, const GrepOptions& options);
int runSd(const Args& args, const SdOptions& options);
int runTouch(const Args& args);
int runVersion(const Args& args);

}  // namespace celdo
