/*
 * Builds the celdo command tree and runs it for one invocation. Each subcommand with options ties
 * them to a file-level struct, and its run callback hands that struct and the positional words to
 * the matching run function. Execute first turns away a start from Explorer, then builds the tree,
 * adds a hidden manual page command and passes the arguments to the parser. The parser must fill
 * the option structs before a callback reads them. A failed result becomes a message on standard
 * error and exit code 1, and otherwise the command's own number is returned.
 */
#include "commands/root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/execute.h"
#include "cli/manpage.h"
#include "commands/run.h"
#include "platform/launch.h"
#include "platform/utf8_path.h"
#include "xlsx/workbook.h"

namespace celdo {

namespace {

// The parsed option values: written by the parser, then only read.
CatOptions catOptions;
// Static lifetime matters here: the callbacks in addCommands capture nothing and read these
// objects only when a command runs, long after addCommands has returned.
DiffOptions diffOptions;
GrepOptions grepOptions;
// Flags with the same name stay apart because every command with options has its own struct: sd
// with -i sets sdOptions.ignoreCase and leaves grepOptions.ignoreCase false.
SdOptions sdOptions;

// Completes a --name value with the sheets of the workbooks already on the line;
// words that are not workbooks (a pattern, a folder) simply open as none.
cli::ArgCompletion sheetNames(const cli::Words& args, const std::string& toComplete) {
  // Candidates come in the order of the words and, within a workbook, in sheet order. With nothing
  // typed yet, toComplete is empty and every name passes the prefix test.
  cli::ArgCompletion result;
  for (const std::string& arg : args) {
    // The workbook is opened anew for each completion request. A failed open skips just that word,
    // so for sd the search and replace words do no harm before the file is reached.
    auto book = xlsx::Workbook::open(pathFromUtf8(arg));
    if (!book) continue;
    for (const auto& sheet : book->sheets()) {
      // A line break or tab would split the answer line the shell scripts read.
      if (!sheet.name.starts_with(toComplete) || sheet.name.find_first_of("\n\t") != std::string::npos) continue;
      // Two workbooks given to diff often share sheet names. If both hold Rent and the second adds
      // Food, the answer is Rent, Food, with Rent offered once. The comparison is exact, so names
      // differing in case are both kept.
      if (std::ranges::find(result.candidates, sheet.name, &cli::Candidate::word) == result.candidates.end()) {
        result.candidates.push_back({sheet.name, ""});
      }
    }
  }
  return result;
}

// The root takes ownership through the unique_ptr. The returned reference is what the chained
// calls configure, so it must not be used after the root is gone.
cli::Command& addCommand(cli::Command& root, const char* use, const char* shortHelp, const char* longHelp) {
  return root.add(std::make_unique<cli::Command>(use, shortHelp, longHelp));
}

void addCommands(cli::Command& root) {
  // The word given to completeOption repeats the long name given to addString just before it.
  // Rename both together, here and in diff and sd.
  addCommand(root, "cat [file]", "Output sheet names or cell values of an Excel file",
             "When executed without options, outputs the sheet names of the specified Excel file line by line.")
      .addBool("all", 'a',
               "Get cell values of all sheets separated by commas and display them in a TUI pager with separate tabs "
               "for each sheet.",
               catOptions.all)
      .addBool("formula", 'f', "If the cell value is a formula, display the formula instead of the value.",
               catOptions.formula)
      .addString("name", 'n', "Display the cell values of the specified sheet separated by commas.", catOptions.name)
      .completeOption("name", sheetNames)
      .exactArgs(1)
      .run([](const cli::Words& args) { return runCat(args, catOptions); });

  // ArgRule::None admits no words, in contrast to version, which is registered with ArgRule::Any.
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
      .completeOption("name", sheetNames)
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

  // The order of the three words is fixed: search, replacement, target. Nothing in this chain
  // rules out -f together with -l, so runSd gets both flags as they were typed.
  addCommand(root, "sd [search] [replace] [file or directory]",
             "Search and replace strings in an Excel file or directory",
             "Search for a string and replace it with another string in all cells of all sheets in the specified "
             "Excel file or directory.")
      .addBool("ignore-case", 'i', "Ignore case distinctions during the search.", sdOptions.ignoreCase)
      .addString("name", 'n', "Replace cell values in the specified sheet.", sdOptions.name)
      .completeOption("name", sheetNames)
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

// What the manual page says beyond the command table; kept true to the code it describes.
cli::ManPage manual() {
  // CELDO_VERSION is joined by literal concatenation, so the macro has to expand to a string
  // literal; a bare number would not compile.
  cli::ManPage page{"celdo " CELDO_VERSION, "User Commands", {}};
  // In the SUBTOTAL example, SUM(B2:B9) matches up to the colon with B2 as group 1. The colon
  // after $1 ends the group name, so the template gives SUBTOTAL(9,B2: and the untouched rest B9)
  // follows.
  page.sections.push_back(
      {"EXAMPLES",
       "",
       {
           {"celdo cat examples/budget-2026.xlsx", "Prints the sheet names, one per line."},
           {"celdo cat -n Expenses examples/budget-2026.xlsx", "Prints one sheet as CSV."},
           {"celdo cat -f -n Expenses examples/budget-2026.xlsx", "Prints formulas instead of their results."},
           {"celdo cat -a examples/budget-2026.xlsx", "Shows every sheet in the viewer; q quits."},
           {"celdo diff examples/budget-2025.xlsx examples/budget-2026.xlsx",
            "Shows the differences of two workbooks in the viewer."},
           {"celdo diff -n Expenses old/ new/",
            "Compares one sheet of the workbooks with the same relative paths in two folders."},
           {"celdo grep -i 'rent|insurance' examples/", "Searches every workbook in a folder, ignoring case."},
           {"celdo grep -l 'https://' -r reports/", "Searches hyperlink targets in a folder and its subfolders."},
           {"celdo sd 'Rent' 'Rent and utilities' my-budget.xlsx", "Replaces text in cells and saves the workbook."},
           {"celdo sd -f 'SUM\\((\\w+):' 'SUBTOTAL(9,$1:' reports/q1.xlsx",
            "Rewrites formulas; $1 stands for the first group of the match."},
           {"celdo touch new-report", "Creates the empty workbook new-report.xlsx."},
           {"source <(celdo completion bash)", "Loads completion into the running bash."},
       }});
  // The code 1 matches the error branch at the end of Execute. A reader that goes away is not a
  // write error: Output marks itself closed and leaves its error text empty.
  page.sections.push_back({"EXIT STATUS",
                           "",
                           {
                               {"0",
                                "Success, also when diff finds differences or grep finds no match. grep and sd "
                                "also end with 0 when a workbook they were given or found cannot be opened, "
                                "read or saved: they report it (\"Error opening file\", \"Error saving "
                                "file\") and go on with the others."},
                               {"1",
                                "An error: a command line that does not parse, a path that does not exist, a "
                                "workbook that cat or diff cannot read or that touch cannot create, a pattern "
                                "that does not compile, a viewer that cannot start, standard output that "
                                "cannot be written."},
                           }});
  page.sections.push_back(
      {"FILES",
       "",
       {
           {"$XDG_CACHE_HOME/celdo",
            "The cache folder: diff --open copies the two workbooks into it, and clear empties it. Without "
            "XDG_CACHE_HOME it is ~/.cache/celdo."},
       }});
  // The default cache path is also spelled out under FILES, so a change of location means editing
  // both sections.
  page.sections.push_back(
      {"ENVIRONMENT",
       "",
       {
           {"XDG_CACHE_HOME", "Where the cache folder lies; it must be an absolute path."},
           {"HOME", "Holds the cache folder (~/.cache/celdo) when XDG_CACHE_HOME is unset or empty."},
           {"TERM", "The terminal type the viewers draw for (cat -a, diff); without it they do not start."},
           {"NO_COLOR", "Set to anything but the empty string, the viewers draw without colour."},
       }});
  return page;
}

}  // namespace

void buildCommandTree(cli::Command& root, std::ostream& out, std::ostream& err) {
  root.args(cli::ArgRule::SubcommandsOnly);
  addCommands(root);
  // The two streams are needed only for this call; the commands added above get none.
  cli::addStockCommands(root, out, err);
}

int Execute(int argc, char** argv) {
  if (startedFromExplorer()) {
    // A console window opened by a double click would vanish before anyone could read the help.
    std::fputs("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n", stderr);
    // The message is already out when the wait begins, since standard error is not fully buffered.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 1;
  }
  // The tree lives on this stack frame. The manual page callback below captures it by reference,
  // which holds because it runs inside cli::execute, before this function returns.
  cli::Command root("celdo", "A CLI tool for various operations on Excel files",
                    "Celdo is a CLI tool that allows you to perform various operations on Excel files (OOXML format). "
                    "It supports commands like cat, clear, diff, grep, and sd to view, compare, search, and replace "
                    "contents within Excel files.");
  buildCommandTree(root, std::cout, std::cerr);
  // The build writes the installed manual page with this, from the same table as the help.
  root.add(std::make_unique<cli::Command>("__manpage", "Write the manual page in roff"))
      .hidden()
      .args(cli::ArgRule::None)
      .run([&root](const cli::Words&) {
        // The page is made when the command runs, not when it is registered, so it sees the
        // finished tree.
        std::cout << cli::manPage(root, manual());
        return 0;
      });

  // Drops the program name: with celdo cat a.xlsx, argc is 3 and the words are cat and a.xlsx.
  // With argc 0 both ends are argv, giving an empty list instead of a range that starts past its
  // end.
  auto status = cli::execute(root, cli::Words(argv + (argc > 0 ? 1 : 0), argv + argc), std::cout, std::cerr);
  // Flushed before the error is printed, so that on a shared terminal the buffered output comes
  // before the message.
  std::cout.flush();
  if (!status) {
    std::cerr << status.error().message << "\n";
    return 1;
  }
  return *status;
}

}  // namespace celdo
