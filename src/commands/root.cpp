#include "commands/root.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/execute.h"
#include "commands/run.h"
#include "platform/launch.h"

namespace celdo {

namespace {

// The parsed option values: written by the parser, then only read.
CatOptions catOptions;
DiffOptions diffOptions;
GrepOptions grepOptions;
SdOptions sdOptions;

cli::Command& addCommand(cli::Command& root, const char* use, const char* shortHelp, const char* longHelp) {
  return root.add(std::make_unique<cli::Command>(use, shortHelp, longHelp));
}

void addCommands(cli::Command& root) {
  addCommand(root, "cat [file]", "Output sheet names or cell values of an Excel file",
             "When executed without options, outputs the sheet names of the specified Excel file line by line.")
      .addBool("all", 'a',
               "Get cell values of all sheets separated by commas and display them in a TUI pager with separate tabs "
               "for each sheet.",
               catOptions.all)
      .addBool("formula", 'f', "If the cell value is a formula, display the formula instead of the value.",
               catOptions.formula)
      .addString("name", 'n', "Display the cell values of the specified sheet separated by commas.", catOptions.name)
      .exactArgs(1)
      .run([](const cli::Words& args) { return runCat(args, catOptions); });

  addCommand(root, "clear", "Delete temporary files", "Delete all temporary files in the celdo folder.")
      .args(cli::ArgRule::None)
      .run([](const cli::Words& args) { return runClear(args); });

  addCommand(root, "diff [file1/dir1] [file2/dir2]",
             "Compare sheet names and cell contents of two Excel files or directories",
             "Compare sheet names of two Excel files and output the differences in unified diff format. For sheets "
             "with the same name, compare the cell contents cell by cell. If directories are provided, compares Excel "
             "files with matching relative paths.")
      .addBool("formula", 'f', "If the cell value is a formula, compare the formula instead of the value.",
               diffOptions.formula)
      .addString("name", 'n', "Compare only the specified sheet.", diffOptions.name)
      .addBool("open", 'o', "Copy the two files to the cache directory with [OLD] and [NEW] prefixes and open them.",
               diffOptions.open)
      .exactArgs(2)
      .run([](const cli::Words& args) { return runDiff(args, diffOptions); });

  addCommand(root, "grep [pattern] [file or directory]",
             "Search for lines containing the specified string from an Excel file or directory",
             "Search and display lines containing the specified string from all sheets in the specified Excel file or "
             "directory.")
      .addBool("formula", 'f', "If a cell contains a formula, search the formula instead.", grepOptions.formula)
      .addBool("ignore-case", 'i', "Ignore case distinctions during the search.", grepOptions.ignoreCase)
      .addBool("hyperlink", 'l', "Search hyperlinks.", grepOptions.hyperlink)
      .addBool("recursive", 'r', "Search recursively through subdirectories.", grepOptions.recursive)
      .exactArgs(2)
      .run([](const cli::Words& args) { return runGrep(args, grepOptions); });

  addCommand(root, "sd [search] [replace] [file or directory]",
             "Search and replace strings in an Excel file or directory",
             "Search for a string and replace it with another string in all cells of all sheets in the specified "
             "Excel file or directory.")
      .addBool("ignore-case", 'i', "Ignore case distinctions during the search.", sdOptions.ignoreCase)
      .addString("name", 'n', "Replace cell values in the specified sheet.", sdOptions.name)
      .addBool("recursive", 'r', "Process subdirectories recursively.", sdOptions.recursive)
      .addBool("formula", 'f', "Replace only cell formulas.", sdOptions.formula)
      .addBool("hyperlink", 'l', "Replace only hyperlinks.", sdOptions.hyperlink)
      .exactArgs(3)
      .run([](const cli::Words& args) { return runSd(args, sdOptions); });

  addCommand(root, "touch [file]", "Update the access and modification times of a file or create an empty Excel file",
             "Update the access and modification times of a file to the current time. If the file does not exist, "
             "create an empty .xlsx file. If the extension is not .xlsx, it will be appended automatically.")
      .exactArgs(1)
      .run([](const cli::Words& args) { return runTouch(args); });

  addCommand(root, "version", "Print the version number of celdo", "Print the version number of celdo.")
      .args(cli::ArgRule::Any)
      .run([](const cli::Words& args) { return runVersion(args); })
      // Extra words are ignored, so there is nothing worth completing.
      .completeArgs([](const cli::Words&, const std::string&) { return cli::ArgCompletion{}; });
}

}  // namespace

void buildCommandTree(cli::Command& root, std::ostream& out, std::ostream& err) {
  root.args(cli::ArgRule::SubcommandsOnly);
  addCommands(root);
  cli::addStockCommands(root, out, err);
}

int Execute(int argc, char** argv) {
  if (startedFromExplorer()) {
    // A console window opened by a double click would vanish before anyone could read the help.
    std::fputs("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n", stderr);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 1;
  }
  cli::Command root("celdo", "A CLI tool for various operations on Excel files",
                    "Celdo is a CLI tool that allows you to perform various operations on Excel files (OOXML format). "
                    "It supports commands like cat, clear, diff, grep, and sd to view, compare, search, and replace "
                    "contents within Excel files.");
  buildCommandTree(root, std::cout, std::cerr);

  auto status = cli::execute(root, cli::Words(argv + (argc > 0 ? 1 : 0), argv + argc), std::cout, std::cerr);
  std::cout.flush();
  if (!status) {
    std::cerr << status.error().message << "\n";
    return 1;
  }
  return *status;
}

}  // namespace celdo
