/*
 * Prints shell completion scripts and answers the requests those scripts send back to the program.
 * A script runs the program with a hidden request command, the finished words and, last, the word
 * under the cursor. complete finds the command meant, replays its options without assigning them
 * and picks candidates; writeCompletion prints them one per line, followed by a line with a colon
 * and a number. The scripts read that number as bits: 1 gives up, 4 rules out file names, and bash
 * and zsh also take 2 as leaving out the blank after the word.
 */
#include "cli/completion.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <ostream>

#include "cli/execute.h"

namespace celdo::cli {

namespace {

// These names are written into the scripts and registered as commands from the same constants. A
// script already installed keeps calling the name it was made with, so changing one cuts it off.
constexpr std::string_view kRequest = "__complete";
constexpr std::string_view kRequestNoDesc = "__completeNoDesc";

// Scripts receive the program name, a shell-safe function name and the request command.
constexpr std::string_view kBash = R"SCRIPT(# bash completion for @PROG@

__@FN@_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    COMPREPLY=()

    local program=${words[0]/#\~/$HOME}
    # The word as the program will get it: without an opening quote or backslash escapes.
    local arg=${cur#[\"\']} typed= i
    for (( i = 0; i < ${#arg}; i++ )); do
        [[ ${arg:i:1} == \\ ]] && (( i++ ))
        typed+=${arg:i:1}
    done
    local out
    out=$("$program" @REQUEST@ "${words[@]:1:cword-1}" "$typed" 2>/dev/null) || return 0
    [[ -n $out ]] || return 0

    local -a lines
    mapfile -t lines <<< "$out"
    local directive=${lines[${#lines[@]}-1]#:}
    unset 'lines[${#lines[@]}-1]'
    [[ $directive =~ ^[0-9]+$ ]] || return 0
    (( directive & 1 )) && return 0
    (( directive & 2 )) && compopt -o nospace 2>/dev/null
    (( directive & 4 )) && compopt +o default 2>/dev/null

    # Candidates go onto the line escaped, so that a sheet name with blanks stays one word.
    if (( ${#lines[@]} == 1 )); then
        printf -v 'COMPREPLY[0]' '%q' "${lines[0]%%$'\t'*}"
    else
        # Several candidates: show each with its description, aligned; bash
        # inserts only their common prefix, which lies within the words.
        local line word width=0 entry cols=${COLUMNS:-80}
        for line in "${lines[@]}"; do
            printf -v word '%q' "${line%%$'\t'*}"
            (( ${#word} > width )) && width=${#word}
        done
        for line in "${lines[@]}"; do
            printf -v word '%q' "${line%%$'\t'*}"
            if [[ $line == *$'\t'* ]]; then
                printf -v entry '%-*s  (%s)' "$width" "$word" "${line#*$'\t'}"
                (( cols > 10 && ${#entry} >= cols )) && entry="${entry:0:cols-5}...)"
                COMPREPLY+=("$entry")
            else
                COMPREPLY+=("$word")
            fi
        done
    fi
    if [[ $cur == *[=:]* ]] && declare -F __ltrim_colon_completions >/dev/null 2>&1; then
        __ltrim_colon_completions "$cur"
    fi
    return 0
}

complete -o default -F __@FN@_complete @PROG@
)SCRIPT";

// Words are cut at the cursor, so text to its right has no influence. _describe splits a candidate
// from its description at a colon, which is why colons within the word are escaped: "a:b" is
// passed as "a\:b". With no candidates the script falls back to file names unless bit 4 is set.
constexpr std::string_view kZsh = R"SCRIPT(#compdef @PROG@
compdef _@FN@ @PROG@

# zsh completion for @PROG@
_@FN@() {
    local out directive request line word desc
    local -a lines completions noSpace
    words=("${(@)words[1,CURRENT]}")
    request="${words[1]} @REQUEST@ ${words[2,-1]}"
    # An empty word under the cursor must still reach the program as a word.
    [[ -z ${words[-1]} ]] && request="$request \"\""
    out=$(eval ${request} 2>/dev/null) || return 1
    [[ -n $out ]] || return 1

    lines=("${(@f)out}")
    directive=${lines[-1]#:}
    lines=("${(@)lines[1,-2]}")
    [[ $directive == <-> ]] || return 1
    (( directive & 1 )) && return 1
    (( directive & 2 )) && noSpace=(-S '')

    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        word=${line%%$'\t'*}
        word=${word//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            desc=${line#*$'\t'}
            completions+=("${word}:${desc}")
        else
            completions+=("${word}")
        fi
    done

    if (( ${#completions} > 0 )); then
        _describe -t @FN@-completions 'completions' completions "${noSpace[@]}"
        return
    fi
    (( directive & 4 )) && return 1
    _files
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
    _@FN@ "$@"
fi
)SCRIPT";

// Earlier completions for the program are erased first, and -f turns off fish's own file names, so
// the function adds paths itself when there are no candidates. Bits are tested by arithmetic: for
// 4, 4 % 2 is 0 and the script goes on, then floor(4 / 4) % 2 is 1 and no paths are offered. Lines
// are echoed unchanged because fish also separates a description by a tab.
constexpr std::string_view kFish = R"SCRIPT(# fish completion for @PROG@

function __@FN@_complete
    set -l args (commandline -opc)
    set -l cur (commandline -ct | string unescape)
    set -l out ($args[1] @REQUEST@ $args[2..-1] "$cur" 2>/dev/null)
    or return
    test (count $out) -gt 0; or return
    set -l directive (string replace -r '^:' '' -- $out[-1])
    set -e out[-1]
    string match -qr '^[0-9]+$' -- $directive; or return
    test (math "$directive % 2") -eq 1; and return
    for line in $out
        echo $line
    end
    if test (count $out) -eq 0; and test (math "floor($directive / 4) % 2") -eq 0
        __fish_complete_path "$cur"
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FN@_complete)'
)SCRIPT";

// The word being typed is dropped from the list of elements because it is passed separately as the
// last argument. An empty string is returned where nothing should be offered, since returning
// nothing lets the shell fall back to file names. Words with blanks are put in single quotes with
// inner quotes doubled, so "it's here" becomes 'it''s here'. The word stands in for an absent
// description because a CompletionResult does not accept an empty tooltip.
constexpr std::string_view kPowershell = R"SCRIPT(# powershell completion for @PROG@

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $elements = @($commandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $cursorPosition })
    $program = $elements[0].ToString()
    $words = @()
    for ($i = 1; $i -lt $elements.Count; $i++) { $words += $elements[$i].ToString() }
    if ($wordToComplete -ne '' -and $words.Count -gt 0) { $words = @($words | Select-Object -SkipLast 1) }

    # Older hosts drop empty arguments to native programs unless quoted.
    $current = $wordToComplete
    if ($current -eq '' -and ($PSVersionTable.PSVersion.Major -lt 7 -or $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $current = '""'
    }
    $out = @(& $program @REQUEST@ @words $current 2>$null)
    if ($out.Count -eq 0) { return }

    $directive = 0
    if ($out[-1] -match '^:(\d+)$') { $directive = [int]$Matches[1] }
    $lines = @()
    if ($out.Count -gt 1) { $lines = $out[0..($out.Count - 2)] }
    if ($directive -band 1) { return '' }

    $results = @()
    foreach ($line in $lines) {
        if ($line -eq '') { continue }
        $parts = $line -split "`t", 2
        $word = $parts[0]
        $desc = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $word }
        $text = $word
        if ($word -match '\s') { $text = "'" + ($word -replace "'", "''") + "'" }
        $results += [System.Management.Automation.CompletionResult]::new($text, $word, 'ParameterValue', $desc)
    }
    if ($results.Count -gt 0) { return $results }
    if ($directive -band 4) { return '' }
}
)SCRIPT";

// The views refer to string literals, so entries can be copied freely and stay valid for the whole
// run.
struct Shell {
  std::string_view name;
  std::string_view script;
  std::string_view longHelp;  // @PROG@ stands for the program
};

// Drives both the subcommands and the script lookup: the name of an entry is the subcommand's name
// and the key completionScript searches for, so a further entry needs no other registration.
constexpr Shell kShells[] = {
    {"bash", kBash,
     "Generate the autocompletion script for the bash shell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(@PROG@ completion bash)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "#### Linux:\n\n"
     "\t@PROG@ completion bash > /etc/bash_completion.d/@PROG@\n\n"
     "#### macOS:\n\n"
     "\t@PROG@ completion bash > $(brew --prefix)/etc/bash_completion.d/@PROG@\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
    {"zsh", kZsh,
     "Generate the autocompletion script for the zsh shell.\n\n"
     "If shell completion is not already enabled in your environment you will need\n"
     "to enable it.  You can execute the following once:\n\n"
     "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(@PROG@ completion zsh)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "\t@PROG@ completion zsh > \"${fpath[1]}/_@PROG@\"\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
    {"fish", kFish,
     "Generate the autocompletion script for the fish shell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t@PROG@ completion fish | source\n\n"
     "To load completions for every new session, execute once:\n\n"
     "\t@PROG@ completion fish > ~/.config/fish/completions/@PROG@.fish\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
    {"powershell", kPowershell,
     "Generate the autocompletion script for powershell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t@PROG@ completion powershell | Out-String | Invoke-Expression\n\n"
     "To load completions for every new session, add the output of the above command\n"
     "to your powershell profile.\n"},
};

// Goes through the text once and resumes behind each match in the source, so inserted text is not
// searched again and may itself contain from. from must not be empty, or the search would stay at
// the same place.
std::string replaceAll(std::string_view text, std::string_view from, const std::string& to) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(text.substr(start, at - start)).append(to);
  }
  return out.append(text.substr(start));
}

// Replaces characters that are not letters or digits, so "my-tool" gives "my_tool". The cast
// matters because std::isalnum is undefined for negative char values.
std::string functionName(const std::string& program) {
  std::string name = program;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The answer is read line by line, so a description with a line break would show up as further
// candidates.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Options of the command whose spellings start with the typed prefix, by long name.
std::vector<Candidate> optionCandidates(const Command& command, const std::string& prefix) {
  std::vector<Candidate> candidates;
  for (const Option* o : command.sortedOptions()) {
    // Both spellings are tested separately: "-" offers "--help" and "-h", while "--" leaves just
    // the long form.
    if (std::string word = "--" + o->longName; word.starts_with(prefix)) candidates.push_back({word, o->help});
    if (o->shortName == 0) continue;
    if (std::string word = {'-', o->shortName}; word.starts_with(prefix)) candidates.push_back({word, o->help});
  }
  return candidates;
}

// Turns the completer's files flag into the directive, which tells the shell whether it may add
// file names of its own.
Completion fromArgCompletion(ArgCompletion answer) {
  return {std::move(answer.candidates), answer.files ? kDirectiveDefault : kDirectiveNoFileComp};
}

}  // namespace

// Works on unfinished input, so it does not call parse: unknown options are skipped instead of
// ending in an error, and no option variable changes. The order of the checks decides what wins:
// an option's value, then option names, then subcommands, then the command's own completer, and
// last the argument rule.
Completion complete(Command& root, const Words& words) {
  std::string toComplete = words.empty() ? "" : words.back();
  // The word under the cursor is split off, as it may be incomplete and must not influence which
  // command is found. The condition keeps end() - 1 from being formed on an empty list.
  Words typed(words.begin(), words.empty() ? words.end() : words.end() - 1);
  Found found = find(root, typed);
  const Command& command = *found.command;
  // A raw command gets its words without option parsing, so nothing can be said here about what
  // they mean.
  if (command.isRaw()) return {{}, kDirectiveNoFileComp};

  Words positional;
  bool afterDash = false;
  for (size_t i = 0; i < found.rest.size(); ++i) {
    const std::string& word = found.rest[i];
    // The same test as in parse, so that a lone "-" counts as positional in both.
    if (afterDash || word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
    } else if (word == "--") {
      afterDash = true;
    } else if (const Option* option = command.valueOption(word)) {
      // Steps over the value. With "-o" as the last finished word, i moves past the end, which
      // means the value is the word being typed; otherwise the value is skipped and the loop goes
      // on behind it.
      if (++i < found.rest.size()) continue;
      // The value of an option is under the cursor: without a completer of its own, file names are the best guess.
      if (!option->completeValue) return {};
      return fromArgCompletion(option->completeValue(positional, toComplete));
    }
  }

  // After "--" a word with a dash is an ordinary argument and falls through to the checks below.
  if (!afterDash && toComplete.starts_with("-")) {
    // In "--name=va" the name is already complete, and no candidates are offered for a value
    // joined to it.
    if (toComplete.find('=') != std::string::npos) return {{}, kDirectiveNoFileComp};
    return {optionCandidates(command, toComplete), kDirectiveNoFileComp};
  }
  auto listed = command.listedChildren();
  // Subcommand names make sense just for the first positional word. The answer is returned even if
  // no name matches, so a completer set on the same command is not asked at this point.
  if (!listed.empty() && positional.empty()) {
    Completion completion{{}, kDirectiveNoFileComp};
    for (const Command* c : listed) {
      if (c->name().starts_with(toComplete)) completion.candidates.push_back({c->name(), c->shortHelp()});
    }
    return completion;
  }
  // The completer gets the typed prefix and its candidates are passed on unfiltered, so matching
  // them against the prefix is its own task.
  if (command.argCompleter()) return fromArgCompletion(command.argCompleter()(positional, toComplete));
  switch (command.argRule()) {
    case ArgRule::Exact:
      // With an exact count of 2 and one word typed, the second is under the cursor and gets the
      // same default answer as an option value without a completer. With two typed, nothing more
      // fits and file names are ruled out.
      if (std::cmp_less(positional.size(), command.exactCount())) return {};
      return {{}, kDirectiveNoFileComp};
    case ArgRule::Any:
      return {};
    case ArgRule::None:
    case ArgRule::SubcommandsOnly:
      break;
  }
  return {{}, kDirectiveNoFileComp};
}

void writeCompletion(const Completion& completion, bool descriptions, std::ostream& out) {
  for (const Candidate& c : completion.candidates) {
    out << c.word;
    // The scripts split at the first tab, so the tab is left out when there is no description to
    // follow it.
    if (descriptions && !c.description.empty()) out << '\t' << firstLine(c.description);
    out << '\n';
  }
  // Written even without candidates, because the scripts take the last line as the directive and
  // would otherwise mistake a candidate for it.
  out << ':' << completion.directive << '\n';
}

// An unknown shell gives an empty string. The program name is filled in last, so no later
// replacement can alter it; the function name is a separate placeholder because the name as typed
// may hold characters a function name should not.
std::string completionScript(const std::string& shell, const std::string& program, bool descriptions) {
  auto it = std::ranges::find(kShells, shell, &Shell::name);
  if (it == std::end(kShells)) return "";
  std::string script = replaceAll(it->script, "@REQUEST@", std::string(descriptions ? kRequest : kRequestNoDesc));
  script = replaceAll(script, "@FN@", functionName(program));
  return replaceAll(script, "@PROG@", program);
}

// The callbacks keep references to root and out, so both must outlive the commands. The tree is
// read when a request arrives, so commands added to root after this call are completed as well.
void addCompletionCommands(Command& root, std::ostream& out) {
  const std::string program = root.name();
  auto& completion = root.add(std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + program +
          " for the specified shell.\nSee each sub-command's help for details on how to use the generated script.\n"));
  // This command has no run callback of its own; help lists it because its subcommands are
  // runnable.
  completion.args(ArgRule::None);
  for (const Shell& shell : kShells) {
    auto command = std::make_unique<Command>(std::string(shell.name),
                                             "Generate the autocompletion script for " + std::string(shell.name),
                                             replaceAll(shell.longHelp, "@PROG@", program));
    // The flag's value must outlive this function: the run callback owns it.
    auto noDescriptions = std::make_shared<bool>(false);
    command->addBool("no-descriptions", 0, "disable completion descriptions", *noDescriptions);
    command->args(ArgRule::None);
    // The flag is read when the callback runs, after parse has written it. Capturing its value
    // here would fix it at false.
    command->run([&out, program, noDescriptions, name = std::string(shell.name)](const Words&) {
      out << completionScript(name, program, !*noDescriptions);
      return 0;
    });
    completion.add(std::move(command));
  }
  for (bool descriptions : {true, false}) {
    auto request = std::make_unique<Command>(std::string(descriptions ? kRequest : kRequestNoDesc),
                                             "Request shell completion choices for the specified command-line");
    // Raw words are essential: a typed "--help" or a half-written option has to reach complete as
    // text, not be taken as an option of the request command. Hiding keeps the request out of help
    // and out of its own candidates.
    request->hidden().rawArgs().run([&root, &out, descriptions](const Words& words) {
      writeCompletion(complete(root, words), descriptions, out);
      return 0;
    });
    root.add(std::move(request));
  }
}

}  // namespace celdo::cli
