/*
 * Runs whole command lines through execute and complete against one small program, then checks the
 * status, both output streams and what the handlers received. App binds its options to its own
 * fields and its handlers record their arguments there, so a test reads the outcome from the App
 * after the call. Fields and streams keep their contents between calls, which is why the table
 * loops build a new App for each case. The remaining tests cover usage layout, quoting, completion
 * candidates and the generated shell scripts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/execute.h"
#include "cli/quote.h"

namespace celdo::cli {
namespace {

// A small program: "run" takes one file and every kind of option, "none"
// takes no arguments, "any" ignores its arguments.
struct App {
  std::ostringstream out;
  std::ostringstream err;
  bool all = false;
  bool force = false;
  bool dry = false;
  std::string name;
  std::string output;
  // Filled by the handlers of "run" and "any"; "none" leaves it empty.
  Words received;
  // Separates a handler that was entered from a line that ended in help or an error, where it must
  // stay false.
  bool ran = false;
  // The long text ends in two spaces and a newline on purpose: the help test expects "App does
  // things." followed directly by one blank line, so trailing whitespace has to be trimmed.
  Command root{"app", "An app", "App does things.  \n"};

  // The options and handlers refer to this object's fields through references and a captured this,
  // so an App has to stay where it was built; handlers in a copy would still write to the
  // original.
  App() {
    root.args(ArgRule::SubcommandsOnly);
    root.add(std::make_unique<Command>("run [file]", "Run a file", "Runs the file."))
        .addBool("all", 'a', "Use all.", all)
        .addBool("force", 'f', "Force it.", force)
        .addString("name", 'n', "The name.", name)
        .addString("output", 0, "Where to write.", output)
        .addBool("dry", 0, "Dry run.", dry)
        .exactArgs(1)
        .run([this](const Words& args) {
          ran = true;
          received = args;
          // Differs from the 0 that help gives, so a test that sees 7 knows the handler's own
          // status came through execute.
          return 7;
        });
    root.add(std::make_unique<Command>("none", "Take nothing")).args(ArgRule::None).run([this](const Words&) {
      ran = true;
      return 0;
    });
    // No argument rule is set here, so any number of words is accepted and passed on.
    root.add(std::make_unique<Command>("any [words]", "Take anything")).run([this](const Words& args) {
      ran = true;
      received = args;
      return 0;
    });
    // The stock commands get the same streams that execute is given below, so help, scripts and
    // completion replies land in out and err like everything else.
    addStockCommands(root, out, err);
  }

  Result<int> operator()(const Words& words) { return execute(root, words, out, err); }
  // Dereferences the lookup without a check, so the name must be that of a direct child of root.
  Command& command(const std::string& childName) { return *root.child(childName); }
};

// Commands are listed by name, not in the order added. Names are padded to at least 11 characters
// plus one space: "any" is followed by 9 spaces and "completion" by 2.
const std::string kRootUsage =
    "Usage:\n"
    "  app [command]\n"
    "\n"
    "Available Commands:\n"
    "  any         Take anything\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  help        Help about any command\n"
    "  none        Take nothing\n"
    "  run         Run a file\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for app\n"
    "\n"
    "Use \"app [command] --help\" for more information about a command.\n";

// Options without a letter are indented so that the long names line up. The text column is set by
// the longest entry, "--output string" with 15 characters, plus 3 spaces, so "--all" is followed
// by 13.
const std::string kRunUsage =
    "Usage:\n"
    "  app run [file] [flags]\n"
    "\n"
    "Flags:\n"
    "  -a, --all             Use all.\n"
    "      --dry             Dry run.\n"
    "  -f, --force           Force it.\n"
    "  -h, --help            help for run\n"
    "  -n, --name string     The name.\n"
    "      --output string   Where to write.\n";

struct FormCase {
  Words words;
  bool all;
  bool force;
  std::string name;
  Words positional;
};

TEST(Parser, OptionFormsAndArgumentOrder) {
  // In a cluster the first option that takes a value swallows the rest: "-afnS=1" sets a and f and
  // gives name "S=1". An equals sign directly after the letter is dropped, so "-n=S" gives "S". A
  // value option also takes the next word whatever it looks like, so "-n -a" sets name to "-a" and
  // leaves all false. After the first "--" everything is positional, a second "--" included.
  const FormCase cases[] = {
      {{"run", "x", "-a"}, true, false, "", {"x"}},
      {{"run", "-a", "x"}, true, false, "", {"x"}},
      {{"-a", "run", "x"}, true, false, "", {"x"}},
      {{"run", "--all", "x"}, true, false, "", {"x"}},
      {{"run", "--all=false", "x"}, false, false, "", {"x"}},
      {{"run", "-a=0", "x"}, false, false, "", {"x"}},
      {{"run", "-af", "x"}, true, true, "", {"x"}},
      {{"run", "-an", "S", "x"}, true, false, "S", {"x"}},
      {{"run", "-nS", "x"}, false, false, "S", {"x"}},
      {{"run", "-afnS=1", "x"}, true, true, "S=1", {"x"}},
      {{"run", "-n=S", "x"}, false, false, "S", {"x"}},
      {{"run", "-n", "S", "x"}, false, false, "S", {"x"}},
      {{"run", "x", "--name", "S"}, false, false, "S", {"x"}},
      {{"run", "--name=a=b", "x"}, false, false, "a=b", {"x"}},
      {{"run", "--name=", "x"}, false, false, "", {"x"}},
      {{"run", "-n", "-a", "x"}, false, false, "-a", {"x"}},
      {{"run", "-n", "run", "x"}, false, false, "run", {"x"}},
      {{"run", "-n", "a", "--name", "b", "x"}, false, false, "b", {"x"}},
      {{"run", "-a", "--all=false", "x"}, false, false, "", {"x"}},
      {{"run", "--", "-a"}, false, false, "", {"-a"}},
      {{"run", "-f", "--", "--"}, false, true, "", {"--"}},
      {{"run", "-"}, false, false, "", {"-"}},
      {{"run", ""}, false, false, "", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    App app;
    auto status = app(c.words);
    // The assertion must come before the dereference below, since a failed parse holds no status.
    // It ends the whole test, so later cases are not tried.
    ASSERT_TRUE(status.has_value()) << status.error().message << app.err.str();
    EXPECT_EQ(*status, 7);
    EXPECT_TRUE(app.ran);
    EXPECT_EQ(app.all, c.all);
    EXPECT_EQ(app.force, c.force);
    EXPECT_EQ(app.name, c.name);
    EXPECT_EQ(app.received, c.positional);
    EXPECT_EQ(app.out.str(), "");
    EXPECT_EQ(app.err.str(), "");
  }
}

TEST(Parser, BooleanSpellings) {
  for (std::string yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    App app;
    ASSERT_TRUE(app({"run", "--dry=" + yes, "x"}).has_value()) << yes;
    EXPECT_TRUE(app.dry) << yes;
  }
  for (std::string no : {"0", "f", "F", "FALSE", "false", "False"}) {
    App app;
    // The plain --dry first turns the option on, so a false result can only come from the second
    // spelling and not from the initial value.
    ASSERT_TRUE(app({"run", "--dry", "--dry=" + no, "x"}).has_value()) << no;
    EXPECT_FALSE(app.dry) << no;
  }
}

struct ErrorCase {
  Words words;
  // Empty means root itself.
  std::string command;  // whose usage follows the message
  std::string message;
};

TEST(Parser, ErrorsPrintMessageAndUsageOnStderr) {
  // Letters of a cluster are consumed one by one, and the message shows what was left: in "-axf"
  // the a is accepted, so the text says "in -xf". The letter is a single byte, so the first byte
  // of a two-byte character is printed as the code point U+00C3, while the rest of the word is
  // echoed raw. In "-v run" the option stands before the command name, yet "run" is the one that
  // rejects it and shows its usage.
  const ErrorCase cases[] = {
      {{"run", "--bogus", "x"}, "run", "unknown flag: --bogus"},
      {{"run", "--bogus=1", "x"}, "run", "unknown flag: --bogus"},
      {{"run", "-x", "f"}, "run", "unknown shorthand flag: 'x' in -x"},
      {{"run", "-axf", "f"}, "run", "unknown shorthand flag: 'x' in -xf"},
      {{"run", "-\xc3\xa9"}, "run", "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"},
      {{"run", "-\x01"}, "run", "unknown shorthand flag: '\\x01' in -\x01"},
      {{"run", "f", "-n"}, "run", "flag needs an argument: 'n' in -n"},
      {{"run", "f", "-an"}, "run", "flag needs an argument: 'n' in -n"},
      {{"run", "f", "--name"}, "run", "flag needs an argument: --name"},
      {{"run", "f", "--output"}, "run", "flag needs an argument: --output"},
      {{"run", "--all=maybe", "f"},
       "run",
       "invalid argument \"maybe\" for \"-a, --all\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"run", "-a=yes", "f"},
       "run",
       "invalid argument \"yes\" for \"-a, --all\" flag: strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {{"run", "--dry=", "f"},
       "run",
       "invalid argument \"\" for \"--dry\" flag: strconv.ParseBool: parsing \"\": invalid syntax"},
      {{"run", "---x", "f"}, "run", "bad flag syntax: ---x"},
      {{"run"}, "run", "accepts 1 arg(s), received 0"},
      {{"run", "a", "b"}, "run", "accepts 1 arg(s), received 2"},
      {{"run", "--", "a", "b"}, "run", "accepts 1 arg(s), received 2"},
      {{"none", "w\"x"}, "none", "unknown command \"w\\\"x\" for \"app none\""},
      {{"--version"}, "", "unknown flag: --version"},
      {{"-v", "run"}, "run", "unknown shorthand flag: 'v' in -v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    App app;
    auto status = app(c.words);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, c.message);
    const Command& command = c.command.empty() ? app.root : app.command(c.command);
    // The usage text already ends in a newline; the one added here leaves a blank line after it.
    EXPECT_EQ(app.err.str(), "Error: " + c.message + "\n" + command.usage() + "\n");
    EXPECT_EQ(app.out.str(), "");
    EXPECT_FALSE(app.ran);
  }
}

TEST(Parser, UnknownSubcommandPointsToHelpWithSuggestions) {
  struct Case {
    std::string word;
    std::string suggested;
  };
  // Matching ignores case ("RUN") and accepts a prefix ("com") as well as near misses: "rnu" is
  // two replaced letters away from both "run" and "any". The suggestions follow the order in which
  // App adds the commands, so "run" and "none" come before "any".
  const Case cases[] = {
      {"rnu", "\n\nDid you mean this?\n\trun\n\tany\n"},
      {"RUN", "\n\nDid you mean this?\n\trun\n"},
      {"com", "\n\nDid you mean this?\n\tcompletion\n"},
      {"no", "\n\nDid you mean this?\n\tnone\n\tany\n"},
      {"hel", ""},  // help is never guessed
      {"xyzzy", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    App app;
    // The surrounding options show the precedence: -h does not turn this into a help request, and
    // -n, which root does not have, is not reported. The unknown word wins over both.
    auto status = app({"-h", c.word, "-n", "v"});
    ASSERT_FALSE(status.has_value());
    std::string message = "unknown command \"" + c.word + "\" for \"app\"" + c.suggested;
    EXPECT_EQ(status.error().message, message);
    // Unlike the option errors, this one prints a pointer to --help in place of the full usage.
    EXPECT_EQ(app.err.str(), "Error: " + message + "\nRun 'app --help' for usage.\n");
    EXPECT_EQ(app.out.str(), "");
  }
}

TEST(Help, LayoutOfRootAndLeaf) {
  EXPECT_EQ(App().root.usage(), kRootUsage);
  EXPECT_EQ(App().root.help(), "App does things.\n\n" + kRootUsage);
  App app;
  EXPECT_EQ(app.command("run").usage(), kRunUsage);
  // "none" was given no long text, so its help opens with the short one.
  EXPECT_EQ(app.command("none").help(),
            "Take nothing\n\nUsage:\n  app none [flags]\n\nFlags:\n  -h, --help   help for none\n");
}

TEST(Help, NameColumnWidensForLongNamesAndSkipsHidden) {
  Command root("tool", "A tool");
  root.add(std::make_unique<Command>("a-rather-long-name", "Long")).run([](const Words&) { return 0; });
  root.add(std::make_unique<Command>("b", "Short")).run([](const Words&) { return 0; });
  // At 22 characters this name would widen the column if hidden commands were measured; the
  // expected width is the 18 of "a-rather-long-name" plus one space.
  root.add(std::make_unique<Command>("secret-and-even-longer", "Hidden")).hidden().run([](const Words&) { return 0; });
  // Has neither a handler nor children, so it is left out of the listing although it is not
  // hidden.
  root.add(std::make_unique<Command>("empty", "Nothing to run"));
  EXPECT_EQ(root.usage(),
            "Usage:\n  tool [command]\n\nAvailable Commands:\n"
            "  a-rather-long-name Long\n"
            "  b                  Short\n\n"
            "Flags:\n  -h, --help   help for tool\n\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
}

TEST(Help, RequestedHelpGoesToStdoutBeforeArgumentRules) {
  struct Case {
    Words words;
    std::string command;
  };
  // Asking for help beats the argument count, so "run a b --help" succeeds although "run" accepts
  // one word. The help command follows the words as far as they name commands and ignores the
  // rest: "help run extra" shows "run", while "help completion zsh" goes down two levels. A bare
  // group such as "completion" also prints its help, even with an unknown word after it.
  const Case cases[] = {
      {{}, ""},
      {{"-h"}, ""},
      {{"--help"}, ""},
      {{"help"}, ""},
      {{"run", "-h"}, "run"},
      {{"run", "a", "b", "--help"}, "run"},
      {{"-h", "run"}, "run"},
      {{"run", "-ah"}, "run"},
      {{"help", "run"}, "run"},
      {{"help", "run", "extra"}, "run"},
      {{"help", "help"}, "help"},
      {{"completion"}, "completion"},
      {{"completion", "bogus"}, "completion"},
      {{"help", "completion", "zsh"}, "zsh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    App app;
    auto status = app(c.words);
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(*status, 0);
    // zsh is a grandchild of root, so it needs a second lookup through "completion".
    const Command& command = c.command.empty()    ? app.root
                             : c.command == "zsh" ? *app.command("completion").child("zsh")
                                                  : app.command(c.command);
    EXPECT_EQ(app.out.str(), command.help());
    EXPECT_EQ(app.err.str(), "");
    EXPECT_FALSE(app.ran);
  }
}

TEST(Help, StockCommandTexts) {
  App app;
  EXPECT_EQ(app.command("help").help(),
            "Help provides help for any command in the application.\n"
            "Simply type app help [path to command] for full details.\n\n"
            "Usage:\n  app help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n");
  // A command with children ends its usage line in [command] and closes with the --help hint; a
  // leaf such as "fish" below shows [flags] and no hint.
  EXPECT_EQ(app.command("completion").help(),
            "Generate the autocompletion script for app for the specified shell.\n"
            "See each sub-command's help for details on how to use the generated script.\n\n"
            "Usage:\n  app completion [command]\n\nAvailable Commands:\n"
            "  bash        Generate the autocompletion script for bash\n"
            "  fish        Generate the autocompletion script for fish\n"
            "  powershell  Generate the autocompletion script for powershell\n"
            "  zsh         Generate the autocompletion script for zsh\n\n"
            "Flags:\n  -h, --help   help for completion\n\n"
            "Use \"app completion [command] --help\" for more information about a command.\n");
  EXPECT_EQ(app.command("completion").child("fish")->usage(),
            "Usage:\n  app completion fish [flags]\n\nFlags:\n"
            "  -h, --help              help for fish\n"
            "      --no-descriptions   disable completion descriptions\n");
}

TEST(Help, UnknownTopicListsWordsAndRootUsageOnStderr) {
  struct Case {
    Words words;
    std::string topic;
  };
  // Words are put in backquotes where that can hold them. A word with a backquote or a line break
  // falls back to the double-quoted form with escapes, while a tab is kept raw inside backquotes.
  const Case cases[] = {
      {{"help", "nope"}, "[`nope`]"},
      {{"help", "foo", "bar"}, "[`foo` `bar`]"},
      {{"help", "a`b", "c\nd", "tab\there"}, "[\"a`b\" \"c\\nd\" `tab\there`]"},
  };
  for (const auto& c : cases) {
    App app;
    auto status = app(c.words);
    ASSERT_TRUE(status.has_value());
    // An unknown topic still counts as success, although the text goes to stderr.
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(app.err.str(), "Unknown help topic " + c.topic + "\n" + kRootUsage);
    EXPECT_EQ(app.out.str(), "");
  }
}

TEST(Quote, GoStyleEscapes) {
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("\a\b\f\n\r\t\v\x01\x7f"), "\"\\a\\b\\f\\n\\r\\t\\v\\x01\\x7f\"");
  // Printable characters beyond ASCII pass through as their UTF-8 bytes.
  EXPECT_EQ(quote("caf\xc3\xa9 \xe2\x82\xac"), "\"caf\xc3\xa9 \xe2\x82\xac\"");
  // The literal is split because the compiler would otherwise read the letter a as a further hex
  // digit of the escape. Bytes that do not form valid UTF-8, here a lone one and a cut-off
  // sequence at the end, are escaped one at a time.
  EXPECT_EQ(quote("\xff"
                  "a\xc3"),
            "\"\\xffa\\xc3\"");
  EXPECT_EQ(quote("\xc2\xa0\xc2\x85\xe2\x80\x8b"), "\"\\u00a0\\u0085\\u200b\"");
  EXPECT_EQ(quote("\xf3\xa0\x80\x81"), "\"\\U000e0001\"");
  // Only the delimiter in use is escaped, so the single quote gets a backslash here and the double
  // quote below does not.
  EXPECT_EQ(quoteChar('\''), "'\\''");
  EXPECT_EQ(quoteChar('"'), "'\"'");
}

// Completes the words in the app and checks the candidate words and the directive.
void expectCompletion(App& app, const Words& words, const std::vector<std::string>& expected, int directive) {
  // Descriptions are dropped before comparing, so a test that cares about them has to look at the
  // output itself.
  Completion completion = complete(app.root, words);
  std::vector<std::string> candidates;
  for (const auto& candidate : completion.candidates) candidates.push_back(candidate.word);
  EXPECT_EQ(candidates, expected);
  EXPECT_EQ(completion.directive, directive);
}

TEST(Completion, CandidatesAndDirectives) {
  struct Case {
    Words words;
    std::vector<std::string> expected;
    int directive;
  };
  // The last word is the one being completed, and an empty one means a new word was just started.
  // A lone "-" offers letters and long names, "--" long names alone. "run" takes one argument, so
  // files are offered for the first word and no longer after "file". Behind "--" a dash is an
  // ordinary argument, so no options are listed.
  const Case cases[] = {
      {{""}, {"any", "completion", "help", "none", "run"}, kDirectiveNoFileComp},
      {{"r"}, {"run"}, kDirectiveNoFileComp},
      {{"run", "--"}, {"--all", "--dry", "--force", "--help", "--name", "--output"}, kDirectiveNoFileComp},
      {{"run", "-"},
       {"--all", "-a", "--dry", "--force", "-f", "--help", "-h", "--name", "-n", "--output"},
       kDirectiveNoFileComp},
      {{"run", "--n"}, {"--name"}, kDirectiveNoFileComp},
      {{"run", "--name="}, {}, kDirectiveNoFileComp},
      {{"run", ""}, {}, kDirectiveDefault},
      {{"run", "-a", "--name", "S", "fi"}, {}, kDirectiveDefault},
      {{"run", "-n", ""}, {}, kDirectiveDefault},
      {{"run", "file", ""}, {}, kDirectiveNoFileComp},
      {{"run", "--", "-"}, {}, kDirectiveDefault},
      {{"none", ""}, {}, kDirectiveNoFileComp},
      {{"any", "x", ""}, {}, kDirectiveDefault},
      {{"help", ""}, {"any", "completion", "help", "none", "run"}, kDirectiveNoFileComp},
      {{"help", "completion", "z"}, {"zsh"}, kDirectiveNoFileComp},
      {{"completion", ""}, {"bash", "fish", "powershell", "zsh"}, kDirectiveNoFileComp},
      {{"completion", "bash", "--"}, {"--help", "--no-descriptions"}, kDirectiveNoFileComp},
      {{"__complete", ""}, {}, kDirectiveNoFileComp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    App app;
    expectCompletion(app, c.words, c.expected, c.directive);
  }
}

TEST(Completion, OptionValueCompleterSeesTheArgumentsBeforeIt) {
  struct Case {
    Words words;
    std::vector<std::string> expected;
    int directive;
    Words seen;  // what the completer was given
  };
  // The completer gets the positional words typed so far, without the command name: "run book -n"
  // yields "book". In "-an" the value belongs to the last letter of the cluster, and no argument
  // precedes it, so the list is empty.
  const Case cases[] = {
      {{"run", "book", "-n", ""}, {"Sheet1", "Sheet2"}, kDirectiveNoFileComp, {"book"}},
      {{"run", "book", "--name", "Sheet2"}, {"Sheet2"}, kDirectiveNoFileComp, {"book"}},
      {{"run", "-an", "S"}, {"Sheet1", "Sheet2"}, kDirectiveNoFileComp, {}},
      // An option without a completer of its own, and a value already given.
      {{"run", "book", "--output", ""}, {}, kDirectiveDefault, {"unset"}},
      {{"run", "-n", "Sheet1", ""}, {}, kDirectiveDefault, {"unset"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    App app;
    // The marker tells a completer that was never called from one that was called with no
    // arguments.
    Words seen{"unset"};
    app.command("run").completeOption("name", [&seen](const Words& args, const std::string& toComplete) {
      seen = args;
      ArgCompletion answer;
      for (std::string sheet : {"Sheet1", "Sheet2"}) {
        // The completer filters by the typed prefix itself and fills in just the candidates; the
        // directive expected from that is the one without file completion.
        if (sheet.starts_with(toComplete)) answer.candidates.push_back({sheet, ""});
      }
      return answer;
    });
    expectCompletion(app, c.words, c.expected, c.directive);
    EXPECT_EQ(seen, c.seen);
  }
}

TEST(Completion, HiddenRequestCommandWritesLinesAndDirective) {
  App app;
  ASSERT_TRUE(app({"__complete", "run", "--a"}).has_value());
  // A tab separates word and description, and the last line carries the directive after a colon.
  EXPECT_EQ(app.out.str(), "--all\tUse all.\n:4\n");
  // A second App is needed because out still holds the first reply.
  App plain;
  ASSERT_TRUE(plain({"__completeNoDesc", "run", "--a"}).has_value());
  EXPECT_EQ(plain.out.str(), "--all\n:4\n");
  // Hidden commands appear in no listing.
  EXPECT_EQ(App().root.usage().find("__complete"), std::string::npos);
}

TEST(Completion, ScriptsCallTheProgramBack) {
  for (std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    App app;
    ASSERT_TRUE(app({"completion", shell}).has_value());
    std::string script = app.out.str();
    // The trailing space matters: without it the name would also match inside "__completeNoDesc".
    EXPECT_NE(script.find("__complete "), std::string::npos);
    EXPECT_NE(script.find("app"), std::string::npos);
    // Template markers left in the script would mean a substitution was missed.
    for (const char* placeholder : {"@PROG@", "@FN@", "@REQUEST@"}) {
      EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
    }
    App plain;
    ASSERT_TRUE(plain({"completion", shell, "--no-descriptions"}).has_value());
    EXPECT_NE(plain.out.str().find("__completeNoDesc"), std::string::npos);
  }
}

}  // namespace
}  // namespace celdo::cli
