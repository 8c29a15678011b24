/*
 * Checks the man page made from a command tree: first the escaping of single strings, then one
 * whole page. The page test builds a small tree by hand, renders it once and compares the exact
 * start. After that it looks for fragments anywhere in the page, so the order of the later
 * sections is left open, and for texts that must be absent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cli/execute.h"
#include "cli/manpage.h"

namespace celdo::cli {
namespace {

// A dot or a quote is a request only at the start of a line, so only there does it get \&, while
// hyphens and backslashes are escaped wherever they stand.
TEST(Roff, EscapesWhatRoffWouldReadAsMarkup) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain words", "plain words"},
      {"--name -n a-b", "\\-\\-name \\-n a\\-b"},
      {"C:\\dir \\fB", "C:\\edir \\efB"},
      {".TH not a request", "\\&.TH not a request"},
      {"'quote at start", "\\&'quote at start"},
      {"mid. 'line'", "mid. 'line'"},
      {"first\n.second\n'third", "first\n\\&.second\n\\&'third"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(roffEscape(text), expected) << text;
}

TEST(ManPage, WalksTheTreeWithOptionsAndDefaults) {
  std::ostringstream out;
  // The initial values of these variables come out as the printed defaults: off, on, none for the
  // empty name and "csv" in quotes.
  bool verbose = false;
  bool on = true;
  std::string name;
  std::string format = "csv";
  Command root("app", "Does things", "App does things.\n\nIn two paragraphs.");
  root.args(ArgRule::SubcommandsOnly);
  root.add(std::make_unique<Command>("show [file]", "Show a file", "Shows the file."))
      .addBool("verbose", 'v', "Say more.", verbose)
      .addBool("color", 0, "Use colour.", on)
      .addString("name", 'n', "The sheet.", name)
      .addString("format", 0, "The format.", format)
      .exactArgs(1)
      .run([](const Words&) { return 0; });
  root.add(std::make_unique<Command>("secret", "Hidden")).hidden().run([](const Words&) { return 0; });
  // Brings in the completion commands searched for below, which this test doesn't register itself.
  addStockCommands(root, out, out);

  const std::string page =
      manPage(root, {"app 2.0", "User Commands", {{"EXIT STATUS", "", {{"0", "Success.\n\nSecond paragraph."}}}}});
  EXPECT_TRUE(page.starts_with(".TH APP 1 \"\" \"app 2.0\" \"User Commands\"\n.SH NAME\napp \\- Does things\n"));
  // Options are expected by name (color, format, name, verbose), not in the order they were added.
  for (const char* part : {
           "\\fBapp show\\fR [file] [options]\n",
           ".SH DESCRIPTION\n.PP\nApp does things.\n.PP\nIn two paragraphs.\n",
           ".SS app show [file]\n.PP\nShows the file.\n.PP\nOptions:\n"
           ".TP\n\\fB\\-\\-color\\fR\nUse colour. (default: on)\n"
           ".TP\n\\fB\\-\\-format\\fR \\fIstring\\fR\nThe format. (default: \"csv\")\n"
           ".TP\n\\fB\\-n\\fR, \\fB\\-\\-name\\fR \\fIstring\\fR\nThe sheet. (default: none)\n"
           ".TP\n\\fB\\-v\\fR, \\fB\\-\\-verbose\\fR\nSay more. (default: off)\n",
           // Tab-indented lines of a help text are commands, kept as typed.
           ".RS\n.nf\nsource <(app completion bash)\n.fi\n.RE\n",
           ".SS app completion bash\n",
           ".SH EXIT STATUS\n.TP\n\\fB0\\fR\nSuccess.\n.IP\nSecond paragraph.\n",
       }) {
    EXPECT_NE(page.find(part), std::string::npos) << part << "\nin:\n" << page;
  }
  // --help is described once, under the program's own options.
  EXPECT_EQ(page.find("help for show"), std::string::npos);
  EXPECT_NE(page.find(".SH OPTIONS\n.TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for app (default: off)\n"),
            std::string::npos);
  EXPECT_EQ(page.find("secret"), std::string::npos);
  EXPECT_EQ(page.find("__complete"), std::string::npos);
}

}  // namespace
}  // namespace celdo::cli
