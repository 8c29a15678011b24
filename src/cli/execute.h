#pragma once
// Running a command tree on a process's arguments: finding the subcommand,
// parsing, help, argument rules and the error texts users see.

#include <iosfwd>
#include <string>

#include "base/error.h"
#include "cli/command.h"

namespace celdo::cli {

// The command named by the leading subcommand words, and the words left for it.
struct Found {
  Command* command;
  Words rest;
};

// Walks down the tree by the first word that is not an option at each level.
Found find(Command& root, const Words& words);

// Index of the first word that is not an option or an option's value, before
// any "--"; words.size() if there is none.
size_t firstWord(const Command& command, const Words& words);

// The "Did you mean this?" block for a word that names no subcommand, or "".
std::string suggestions(const Command& command, const std::string& typed);

// Adds the stock "help" and "completion" commands and the hidden completion
// request commands; help goes to out and help errors to err.
void addStockCommands(Command& root, std::ostream& out, std::ostream& err);

// Runs the tree on the words after the program name. Help goes to out; parser
// errors and usage go to err. Gives the run callback's exit status, 0 after
// help, or the parser's error, which has been printed once already.
Result<int> execute(Command& root, const Words& words, std::ostream& out, std::ostream& err);

}  // namespace celdo::cli
