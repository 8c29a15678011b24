#pragma once
// Shell completion: the "completion" command with its script generators, and
// the hidden commands the scripts call back to obtain candidates.

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/command.h"

namespace celdo::cli {

// Bits of the directive line that ends every completion answer.
enum Directive : int {
  kDirectiveDefault = 0,     // candidates, and file names when there are none
  kDirectiveError = 1,       // offer nothing
  kDirectiveNoSpace = 2,     // no blank after the completed word
  kDirectiveNoFileComp = 4,  // never fall back to file names
};

// The answer to one completion request.
struct Completion {
  std::vector<Candidate> candidates;
  int directive = kDirectiveDefault;
};

// The request words after the hidden command name: the words typed so far
// after the program name, the last being the (possibly empty) word under the cursor.
Completion complete(Command& root, const Words& words);

// Writes an answer: one candidate a line ("word\tdescription" when asked
// for descriptions), then ":" and the directive.
void writeCompletion(const Completion& completion, bool descriptions, std::ostream& out);

// The script for one of "bash", "zsh", "fish", "powershell" that registers
// completion of the program and calls it back for candidates.
std::string completionScript(const std::string& shell, const std::string& program, bool descriptions);

// Adds "completion" with one subcommand per shell, and the hidden request
// commands "__complete" and "__completeNoDesc"; output goes to out.
void addCompletionCommands(Command& root, std::ostream& out);

}  // namespace celdo::cli
