/*
 * Turns the words of a command line into a call on one command of the tree. execute() lets find()
 * strip the subcommand names, then parses, validates and invokes with the words that remain; a raw
 * command gets them unparsed. find(), the help command and the check for unknown subcommands all
 * rely on firstWord(), so they agree on which word is a name and which belongs to an option.
 * addStockCommands() has to run before execute() if "help" and "completion" are to be found in the
 * tree.
 */
#include "cli/execute.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ostream>

#include "cli/completion.h"
#include "cli/quote.h"

namespace celdo::cli {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Edit distance in bytes, kept in a single row: after round i, row[j] is the cost of turning the
// first i bytes of a into the first j of b. The diagonal variable saves the cell of the previous
// round before it is overwritten. A swap costs two edits, so "hlep" is 2 away from "help".
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The message of a word that names no subcommand of a command that takes only subcommands.
std::string unknownCommand(const Command& command, const std::string& word) {
  return fmt::format("unknown command {} for {}{}", quote(word), quote(command.path()), suggestions(command, word));
}

void reportWithUsage(const Command& command, const std::string& message, std::ostream& err) {
  err << "Error: " << message << "\n" << command.usage() << "\n";
}

}  // namespace

size_t firstWord(const Command& command, const Words& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") return words.size();
    // An empty word and a lone "-" are too short to be options and count as words.
    if (word.size() < 2 || word[0] != '-') return i;
    // Skips the option's value. If the option is the last word, i runs past the end and the result
    // is words.size().
    if (command.takesValue(word)) ++i;
  }
  return words.size();
}

Found find(Command& root, const Words& words) {
  Found found{&root, words};
  while (!found.command->children().empty()) {
    size_t at = firstWord(*found.command, found.rest);
    if (at == found.rest.size()) break;
    Command* next = found.command->child(found.rest[at]);
    if (next == nullptr) break;
    // Only the name is removed, so options typed before it stay: {"-x", "cat", "f"} leaves {"-x",
    // "f"} when -x takes no value. The next round judges them by the child's own options.
    found.rest.erase(found.rest.begin() + static_cast<std::ptrdiff_t>(at));
    found.command = next;
  }
  return found;
}

std::string suggestions(const Command& command, const std::string& typed) {
  std::string typedLower = lower(typed);
  std::string text;
  for (const auto& child : command.children()) {
    // The help command is reached by name or by --help; it is never offered as a guess.
    if (child->isHidden() || child->name() == "help") continue;
    std::string name = lower(child->name());
    // The prefix test catches abbreviations too far off for the distance: "comp" is 6 edits from
    // "completion" but still brings it up.
    if (editDistance(typedLower, name) <= 2 || name.starts_with(typedLower)) text += "\t" + child->name() + "\n";
  }
  return text.empty() ? text : "\n\nDid you mean this?\n" + text;
}

void addStockCommands(Command& root, std::ostream& out, std::ostream& err) {
  if (root.child("help") == nullptr) {
    auto help = std::make_unique<Command>("help [command]", "Help about any command",
                                          "Help provides help for any command in the application.\nSimply type " +
                                              root.name() + " help [path to command] for full details.");
    // The callbacks hold root, out and err by reference, so all three must outlive every use of
    // the tree.
    help->run([&root, &out, &err](const Words& args) {
      Found found = find(root, args);
      // A word left over under a command that takes only subcommands is a topic that does not
      // exist. Under other commands leftover words are ignored and the command's help is printed.
      if (found.command->argRule() == ArgRule::SubcommandsOnly &&
          firstWord(*found.command, found.rest) < found.rest.size()) {
        err << "Unknown help topic " << quoteList(args) << "\n" << root.usage();
        return 0;
      }
      out << found.command->help();
      return 0;
    });
    help->completeArgs([&root](const Words& args, const std::string& toComplete) {
      ArgCompletion result;
      Found found = find(root, args);
      // A leftover word matched no subcommand, so there is no level to list names from.
      if (!found.rest.empty()) return result;
      for (const Command* c : found.command->listedChildren()) {
        if (c->name().starts_with(toComplete)) result.candidates.push_back({c->name(), c->shortHelp()});
      }
      return result;
    });
    root.add(std::move(help));
  }
  if (root.child("completion") == nullptr) addCompletionCommands(root, out);
}

Result<int> execute(Command& root, const Words& words, std::ostream& out, std::ostream& err) {
  Found found = find(root, words);
  Command& command = *found.command;
  if (command.isRaw()) return command.invoke(found.rest);
  if (command.argRule() == ArgRule::SubcommandsOnly) {
    // Checked before parsing, so a mistyped subcommand is reported as such even when the options
    // after it would fail to parse too.
    size_t at = firstWord(command, found.rest);
    if (at < found.rest.size()) {
      std::string message = unknownCommand(command, found.rest[at]);
      err << "Error: " << message << "\n" << fmt::format("Run '{} --help' for usage.\n", command.path());
      return fail(message);
    }
  }
  auto args = command.parse(found.rest);
  if (!args) {
    reportWithUsage(command, args.error().message, err);
    return std::unexpected(args.error());
  }
  // Comes before validate(), so asking for help works without the arguments the command requires.
  if (command.helpRequested() || !command.runnable()) {
    out << command.help();
    return 0;
  }
  if (auto valid = command.validate(*args); !valid) {
    reportWithUsage(command, valid.error().message, err);
    return std::unexpected(valid.error());
  }
  return command.invoke(*args);
}

}  // namespace celdo::cli
