#pragma once
// A manual page in roff (man macros) written from a command tree, so that the
// page lists exactly the commands and options the program parses.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace celdo::cli {

// A term and what it means, as a tagged paragraph.
struct ManItem {
  std::string term;
  std::string text;
};

// A section the tree cannot give: examples, exit status, files, environment.
struct ManSection {
  std::string title;
  std::string text;  // paragraphs separated by blank lines, before the items
  std::vector<ManItem> items;
};

// What the page says besides the command tree.
struct ManPage {
  std::string source;  // the centre of the footer, e.g. "celdo 1.0.1"
  std::string manual;  // the centre of the header, e.g. "User Commands"
  std::vector<ManSection> sections;
};

// Text made safe for a roff text line: backslashes, hyphens, and a leading dot or quote.
std::string roffEscape(std::string_view text);

// The page: NAME, SYNOPSIS, DESCRIPTION, OPTIONS, COMMANDS from the tree, then the extra sections.
std::string manPage(const Command& root, const ManPage& page);

}  // namespace celdo::cli
