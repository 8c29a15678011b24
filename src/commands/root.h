#pragma once
// The root command: the command table and the entry that runs it.

namespace celdo {

// Parses the process arguments and runs the chosen subcommand; returns the
// exit status (fatal errors end the process from inside the run functions).
int Execute(int argc, char** argv);

}  // namespace celdo
