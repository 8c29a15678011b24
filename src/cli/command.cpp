/*
 * Builds a tree of commands, turns a command's words into option values and positional words, and
 * writes its usage text. The chained setters fill in a command. parse then looks each flag up and
 * writes its value straight into the variable the option points to, so those variables must still
 * exist by then. The positional words it returns go to validate as a separate step. Usage text is
 * put together from the same options and children, with names and paths derived from the use line
 * and the parent links.
 */
#include "cli/command.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/quote.h"

namespace celdo::cli {

namespace {

constexpr size_t kMinNamePadding = 11;

// Works on its own copy; a text of nothing but whitespace comes back empty.
std::string trimRight(std::string text) {
  while (!text.empty() && std::string_view(" \t\n\r\v\f").find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

std::string optionLabel(const Option& option) {
  if (option.shortName != 0) return fmt::format("-{}, --{}", option.shortName, option.longName);
  return "--" + option.longName;
}

// Writes the value into the option's variable.
Result<void> assign(const Option& option, const std::string& value) {
  // A string target takes any value as it is. Without one, boolTarget is dereferenced below, so an
  // option needs one of the two. A word that is no boolean leaves the target unchanged.
  if (option.stringTarget != nullptr) {
    *option.stringTarget = value;
    return {};
  }
  auto parsed = parseBool(value);
  if (!parsed) {
    return fail(fmt::format("invalid argument {} for {} flag: {}", quote(value), quote(optionLabel(option)),
                            parsed.error().message));
  }
  *option.boolTarget = *parsed;
  return {};
}

}  // namespace

// Matches whole words in these spellings alone: "True" passes, while "tRUE", "yes" and an empty
// word fail.
Result<bool> parseBool(std::string_view word) {
  static constexpr std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(yes, word) != std::end(yes)) return true;
  if (std::ranges::find(no, word) != std::end(no)) return false;
  // The reason reads as in the Go-based tools whose messages users already know.
  return fail(fmt::format("strconv.ParseBool: parsing {}: invalid syntax", quote(word)));
}

Command::Command(std::string use, std::string shortHelp, std::string longHelp)
    : use_(std::move(use)), short_(std::move(shortHelp)), long_(std::move(longHelp)) {
  // The option keeps the address of this object's own help_. Being registered first, it also wins
  // the look-ups for "help" and 'h' over any later option with the same name or letter.
  addBool("help", 'h', "help for " + name(), help_);
}

Command& Command::addOption(Option option) {
  options_.push_back(std::move(option));
  return *this;
}

Command& Command::addBool(std::string longName, char shortName, std::string help, bool& target) {
  return addOption({std::move(longName), shortName, std::move(help), &target, nullptr, {}});
}

Command& Command::addString(std::string longName, char shortName, std::string help, std::string& target) {
  return addOption({std::move(longName), shortName, std::move(help), nullptr, &target, {}});
}

Command& Command::exactArgs(int n) {
  rule_ = ArgRule::Exact;
  exact_ = n;
  return *this;
}

Command& Command::args(ArgRule rule) {
  rule_ = rule;
  return *this;
}

Command& Command::run(RunFunction function) {
  run_ = std::move(function);
  return *this;
}

Command& Command::completeArgs(CompleteFunction function) {
  complete_ = std::move(function);
  return *this;
}

Command& Command::completeOption(std::string_view longName, CompleteFunction function) {
  // A name that no option has is ignored silently, so the option must be added before its
  // completion is set.
  auto it = std::ranges::find(options_, longName, &Option::longName);
  if (it != options_.end()) it->completeValue = std::move(function);
  return *this;
}

Command& Command::hidden(bool value) {
  hidden_ = value;
  return *this;
}

Command& Command::rawArgs(bool value) {
  raw_ = value;
  return *this;
}

// Takes ownership and returns the child, not this command, so further chained calls configure the
// child. The child keeps a plain pointer to its parent, which must therefore stay at the same
// address.
Command& Command::add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// The first word of the use line: "cat FILE" gives "cat", and a line without a space is returned
// whole.
std::string Command::name() const { return use_.substr(0, use_.find(' ')); }

std::string Command::path() const { return parent_ != nullptr ? parent_->path() + " " + name() : name(); }

// A child that cannot run itself is listed only if something below it is, so empty groups stay
// out. Hidden children are dropped together with their subtrees.
std::vector<const Command*> Command::listedChildren() const {
  std::vector<const Command*> listed;
  for (const auto& c : children_) {
    if (!c->hidden_ && (c->runnable() || !c->listedChildren().empty())) listed.push_back(c.get());
  }
  std::ranges::stable_sort(listed, {}, [](const Command* c) { return c->name(); });
  return listed;
}

// The pointers lead into options_, so adding an option afterwards may invalidate them.
std::vector<const Option*> Command::sortedOptions() const {
  std::vector<const Option*> sorted;
  sorted.reserve(options_.size());
  for (const auto& o : options_) sorted.push_back(&o);
  std::ranges::stable_sort(sorted, {}, &Option::longName);
  return sorted;
}

Command* Command::child(const std::string& childName) const {
  for (const auto& c : children_) {
    if (c->name() == childName) return c.get();
  }
  return nullptr;
}

const Option* Command::findLong(std::string_view longName) const {
  auto it = std::ranges::find(options_, longName, &Option::longName);
  return it != options_.end() ? &*it : nullptr;
}

const Option* Command::findShort(char letter) const {
  auto it = std::ranges::find(options_, letter, &Option::shortName);
  // Options without a short letter store 0 there, so a NUL character in a word would otherwise
  // match the first of them.
  return letter != 0 && it != options_.end() ? &*it : nullptr;
}

// Finds the option that would take its value from the following word, by the same rules as parse.
// With a boolean v and a string n, "-vn" gives n, but "-nv" gives null because "v" is already the
// value.
const Option* Command::valueOption(const std::string& word) const {
  if (word.starts_with("--")) {
    if (word.find('=') != std::string::npos) return nullptr;
    const Option* option = findLong(std::string_view(word).substr(2));
    return option != nullptr && !option->isBool() ? option : nullptr;
  }
  for (size_t i = 1; i < word.size(); ++i) {
    const Option* option = findShort(word[i]);
    if (option == nullptr) return nullptr;
    if (!option->isBool()) return i + 1 == word.size() ? option : nullptr;
  }
  return nullptr;
}

Result<Words> Command::parse(const Words& words) {
  Words positional;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-" counts as a positional word. Flags may also follow positional words, as the loop
    // simply goes on.
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    bool hasNext = i + 1 < words.size();
    if (word[1] == '-') {
      std::string_view body = std::string_view(word).substr(2);
      // The bare "--" was handled above, so body has at least one character and body[0] exists.
      if (body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + word);
      auto eq = body.find('=');
      std::string_view longName = body.substr(0, eq);
      const Option* option = findLong(longName);
      if (option == nullptr) return fail(fmt::format("unknown flag: --{}", longName));
      std::string value;
      if (eq != std::string_view::npos) {
        value = body.substr(eq + 1);
      } else if (option->isBool()) {
        value = "true";
      } else if (hasNext) {
        // The next word is taken whatever it looks like, even with a leading dash; advancing i
        // keeps it from being parsed again.
        value = words[++i];
      } else {
        return fail("flag needs an argument: " + word);
      }
      // Values are stored as they are met, so options set before a failing word keep their new
      // values.
      if (auto set = assign(*option, value); !set) return std::unexpected(set.error());
      continue;
    }
    // A group of short letters: booleans chain, the first value-taking letter ends the group.
    std::string_view group = std::string_view(word).substr(1);
    // Each round consumes one letter or the whole group. With a boolean v and a string n, "-vnabc"
    // sets v to true, then n to "abc".
    while (!group.empty()) {
      char letter = group[0];
      const Option* option = findShort(letter);
      if (option == nullptr) {
        return fail(
            fmt::format("unknown shorthand flag: {} in -{}", quoteChar(static_cast<unsigned char>(letter)), group));
      }
      std::string value;
      // Reached by booleans too, so "-v=false" turns v off.
      if (group.size() > 2 && group[1] == '=') {
        value = group.substr(2);
        group = {};
      } else if (option->isBool()) {
        value = "true";
        group.remove_prefix(1);
      } else if (group.size() > 1) {
        value = group.substr(1);
        group = {};
      } else if (hasNext) {
        // hasNext cannot be out of date here, since taking the next word also ends the group.
        value = words[++i];
        group = {};
      } else {
        return fail(
            fmt::format("flag needs an argument: {} in -{}", quoteChar(static_cast<unsigned char>(letter)), group));
      }
      if (auto set = assign(*option, value); !set) return std::unexpected(set.error());
    }
  }
  return positional;
}

Result<void> Command::validate(const Words& args) const {
  switch (rule_) {
    case ArgRule::Exact:
      // Compares the two as numbers, whatever their signedness, so a negative count never matches.
      if (std::cmp_not_equal(args.size(), exact_)) {
        return fail(fmt::format("accepts {} arg(s), received {}", exact_, args.size()));
      }
      break;
    case ArgRule::None:
      if (!args.empty()) return fail(fmt::format("unknown command {} for {}", quote(args[0]), quote(path())));
      break;
    case ArgRule::Any:
    case ArgRule::SubcommandsOnly:
      break;
  }
  return {};
}

std::string Command::usage() const {
  auto listed = listedChildren();
  std::string text = "Usage:";
  if (runnable()) {
    std::string line = parent_ != nullptr ? parent_->path() + " " + use_ : use_;
    if (line.find("[flags]") == std::string::npos) line += " [flags]";
    text += "\n  " + line;
  }
  if (!listed.empty()) text += "\n  " + path() + " [command]";
  if (!listed.empty()) {
    size_t pad = kMinNamePadding;
    // The longest name widens the column for all rows, so the help texts line up.
    for (const Command* c : listed) pad = std::max(pad, c->name().size());
    text += "\n\nAvailable Commands:";
    for (const Command* c : listed) text += fmt::format("\n  {:<{}} {}", c->name(), pad, c->shortHelp());
  }
  if (!options_.empty()) {
    auto sorted = sortedOptions();
    std::vector<std::string> left;
    size_t width = 0;
    for (const Option* o : sorted) {
      // The six spaces stand in for "  -x, ", which keeps long names aligned whether or not there
      // is a letter.
      std::string part =
          o->shortName != 0 ? fmt::format("  -{}, --{}", o->shortName, o->longName) : "      --" + o->longName;
      if (!o->isBool()) part += " string";
      width = std::max(width, part.size());
      left.push_back(std::move(part));
    }
    std::string block;
    for (size_t i = 0; i < sorted.size(); ++i) {
      block += fmt::format("{:<{}}   {}\n", left[i], width, sorted[i]->help);
    }
    text += "\n\nFlags:\n" + trimRight(block);
  }
  if (!listed.empty()) {
    text += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.", path());
  }
  return text + "\n";
}

std::string Command::help() const {
  std::string text = trimRight(long_.empty() ? short_ : long_);
  if (!text.empty()) text += "\n\n";
  // Hidden children count here as well, although usage leaves them out of its list.
  if (runnable() || !children_.empty()) text += usage();
  return text;
}

}  // namespace celdo::cli
