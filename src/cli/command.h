#pragma once
// A command of a command-line program: its help texts, options, argument rule,
// run callback and subcommands, with the option parser and the help layout.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace celdo::cli {

using Words = std::vector<std::string>;

// A completion candidate: the word and an optional description.
struct Candidate {
  std::string word;
  std::string description;
};

// What a completer offers for a positional argument or an option value.
struct ArgCompletion {
  std::vector<Candidate> candidates;
  bool files = false;  // let the shell complete file names as well
};

// One option, bound to a variable its registrant owns.
struct Option {
  std::string longName;
  char shortName = 0;  // 0: no short form
  std::string help;
  bool* boolTarget = nullptr;           // set for a boolean option
  std::string* stringTarget = nullptr;  // set for a string option
  // Completes the option's value from the positional arguments typed before it.
  std::function<ArgCompletion(const Words& args, const std::string& toComplete)> completeValue;

  bool isBool() const { return boolTarget != nullptr; }
};

// How many positional arguments a command takes.
enum class ArgRule { Exact, None, Any, SubcommandsOnly };

class Command {
 public:
  using RunFunction = std::function<int(const Words& args)>;
  using CompleteFunction = std::function<ArgCompletion(const Words& args, const std::string& toComplete)>;

  // A command with its use line ("name rest") and help texts; every command has --help.
  Command(std::string use, std::string shortHelp, std::string longHelp = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Registers a boolean option; help lists options sorted by long name.
  Command& addBool(std::string longName, char shortName, std::string help, bool& target);
  // Registers a string option.
  Command& addString(std::string longName, char shortName, std::string help, std::string& target);
  // Requires exactly n positional arguments.
  Command& exactArgs(int n);
  // Sets the argument rule (Exact needs exactArgs instead).
  Command& args(ArgRule rule);
  // Sets the callback that does the command's work and returns the exit status.
  Command& run(RunFunction function);
  // Sets the callback that completes positional arguments.
  Command& completeArgs(CompleteFunction function);
  // Sets the callback that completes the value of the option of that long name.
  Command& completeOption(std::string_view longName, CompleteFunction function);
  // Keeps the command out of help, suggestions and completion.
  Command& hidden(bool value = true);
  // Hands every word to the run callback untouched, without option parsing.
  Command& rawArgs(bool value = true);
  // Adds a subcommand and returns it.
  Command& add(std::unique_ptr<Command> child);

  // The first word of the use line.
  std::string name() const;
  // The names from the root down to this command, separated by blanks.
  std::string path() const;
  // The use line and the help texts as given.
  const std::string& use() const { return use_; }
  const std::string& shortHelp() const { return short_; }
  const std::string& longHelp() const { return long_; }
  Command* parent() const { return parent_; }
  bool runnable() const { return static_cast<bool>(run_); }
  bool isHidden() const { return hidden_; }
  bool isRaw() const { return raw_; }
  ArgRule argRule() const { return rule_; }
  int exactCount() const { return exact_; }
  bool helpRequested() const { return help_; }
  const std::vector<Option>& options() const { return options_; }
  // The options in the order help lists them: by long name.
  std::vector<const Option*> sortedOptions() const;
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  // Subcommands shown in help: not hidden, and runnable or with shown subcommands.
  std::vector<const Command*> listedChildren() const;
  // The subcommand of that exact name, hidden ones included.
  Command* child(const std::string& name) const;
  // The option of that long name or short letter, if any.
  const Option* findLong(std::string_view longName) const;
  const Option* findShort(char letter) const;
  // The option whose value is the word after this option word, if any.
  const Option* valueOption(const std::string& word) const;
  // Whether an option word takes the following word as its value.
  bool takesValue(const std::string& word) const { return valueOption(word) != nullptr; }
  // The callback for positional completion, if set.
  const CompleteFunction& argCompleter() const { return complete_; }

  // Parses options into their variables and returns the positional arguments.
  Result<Words> parse(const Words& words);
  // Checks the positional arguments against the argument rule.
  Result<void> validate(const Words& args) const;
  // Calls the run callback.
  int invoke(const Words& args) const { return run_(args); }

  // The usage block: use lines, subcommands, options, pointer to more help.
  std::string usage() const;
  // The long help (or short help) followed by a blank line and the usage.
  std::string help() const;

 private:
  Command& addOption(Option option);

  std::string use_;
  std::string short_;
  std::string long_;
  std::vector<Option> options_;
  ArgRule rule_ = ArgRule::Any;
  int exact_ = 0;
  RunFunction run_;
  CompleteFunction complete_;
  bool hidden_ = false;
  bool raw_ = false;
  bool help_ = false;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
};

// Whether the word reads as a boolean (1 t T TRUE true True, 0 f F FALSE false False).
Result<bool> parseBool(std::string_view word);

}  // namespace celdo::cli
