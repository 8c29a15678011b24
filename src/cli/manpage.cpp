#include "cli/manpage.h"

#include <fmt/format.h>

#include <cctype>

namespace celdo::cli {

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string bold(std::string_view text) { return "\\fB" + roffEscape(text) + "\\fR"; }

// Help texts are plain text: blank lines part paragraphs, tab-indented lines
// are commands to type, and a line of leading '#' is a heading. Under a tag
// the first paragraph is the tag's own and the others stay indented with it.
std::string paragraphs(std::string_view text, bool tagged = false) {
  std::string out;
  bool literal = false;
  bool open = tagged;  // a paragraph has been started and not ended by a blank line
  const std::string next = tagged ? ".IP\n" : ".PP\n";
  auto endLiteral = [&] {
    if (literal) out += ".fi\n.RE\n";
    literal = false;
  };
  for (std::string_view line : splitLines(text)) {
    if (trim(line).empty()) {
      endLiteral();
      open = false;
      continue;
    }
    if (line.starts_with('\t')) {
      if (!literal) out += (open ? "" : next) + ".RS\n.nf\n";
      literal = true;
      open = true;
      out += roffEscape(line.substr(1)) + "\n";
      continue;
    }
    endLiteral();
    line = trim(line);
    if (line.starts_with('#')) {
      out += next + bold(trim(line.substr(line.find_first_not_of('#')))) + "\n";
      open = false;
      continue;
    }
    if (!open) out += next;
    open = true;
    out += roffEscape(line) + "\n";
  }
  endLiteral();
  return out;
}

std::string optionEntry(const Option& option) {
  std::string term = option.shortName != 0 ? bold(std::string{'-', option.shortName}) + ", " : "";
  term += bold("--" + option.longName);
  std::string defaultValue;
  if (option.isBool()) {
    defaultValue = *option.boolTarget ? "on" : "off";
  } else {
    term += " \\fIstring\\fR";
    // Read before any parsing, the variable holds what the option defaults to.
    defaultValue = option.stringTarget->empty() ? "none" : fmt::format("\"{}\"", *option.stringTarget);
  }
  return ".TP\n" + term + "\n" + roffEscape(fmt::format("{} (default: {})", option.help, defaultValue)) + "\n";
}

// The options of a command; --help is described once, with the program's own.
std::string optionEntries(const Command& command, bool withHelp) {
  std::string out;
  for (const Option* option : command.sortedOptions()) {
    if (withHelp || option->longName != "help") out += optionEntry(*option);
  }
  return out;
}

// The use line from the program name down: "celdo cat [file]".
std::string fullUse(const Command& command) {
  return command.parent() != nullptr ? command.parent()->path() + " " + command.use() : command.use();
}

std::string useLine(const Command& command) {
  const std::string path = command.path();
  return bold(path) + roffEscape(fullUse(command).substr(path.size())) + " [options]";
}

void synopsis(const Command& command, std::string& out) {
  if (command.runnable() && command.parent() != nullptr) out += useLine(command) + "\n";
  for (const Command* child : command.listedChildren()) synopsis(*child, out);
}

void commandSections(const Command& command, std::string& out) {
  for (const Command* child : command.listedChildren()) {
    out += ".SS " + roffEscape(fullUse(*child)) + "\n";
    out += paragraphs(child->longHelp().empty() ? child->shortHelp() : child->longHelp());
    std::string options = optionEntries(*child, false);
    if (!options.empty()) out += ".PP\nOptions:\n" + options;
    commandSections(*child, out);
  }
}

}  // namespace

std::string roffEscape(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // A control character at the start of a line would make it a request.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string manPage(const Command& root, const ManPage& page) {
  std::string title = root.name();
  for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string out =
      fmt::format(".TH {} 1 \"\" \"{}\" \"{}\"\n", roffEscape(title), roffEscape(page.source), roffEscape(page.manual));
  out += ".SH NAME\n" + roffEscape(root.name()) + " \\- " + roffEscape(root.shortHelp()) + "\n";
  out += ".SH SYNOPSIS\n.nf\n";
  synopsis(root, out);
  out += ".fi\n.SH DESCRIPTION\n" + paragraphs(root.longHelp().empty() ? root.shortHelp() : root.longHelp());
  out += ".SH OPTIONS\n" + optionEntries(root, true);
  out += ".PP\nEvery command takes " + bold("-h") + ", " + bold("--help") + " and then prints its help.\n";
  out += ".SH COMMANDS\n";
  commandSections(root, out);
  for (const ManSection& section : page.sections) {
    out += ".SH " + roffEscape(section.title) + "\n" + paragraphs(section.text);
    for (const ManItem& item : section.items) out += ".TP\n" + bold(item.term) + "\n" + paragraphs(item.text, true);
  }
  return out;
}

}  // namespace celdo::cli
