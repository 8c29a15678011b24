#pragma once
// The root command: the command table and the entry that runs it.

#include <iosfwd>

#include "cli/command.h"

namespace celdo {

// The whole command tree, stock commands included, with help and completion
// answers going to out and help errors to err; running it is up to the caller.
void buildCommandTree(cli::Command& root, std::ostream& out, std::ostream& err);

// Parses the process arguments and runs the chosen subcommand; returns the
// exit status (fatal errors end the process from inside the run functions).
int Execute(int argc, char** argv);

}  // namespace celdo
