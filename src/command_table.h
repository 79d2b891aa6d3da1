// The command table: every command and action with its handler, its usage, its options and
// what its words complete to. Dispatch, help, usage texts and shell completion all read this
// one table, so adding a command or an action is one entry. It is constant data: nothing is
// built when the process starts.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"

// Receives the words after its entry's word, read against the entry's options.
using Handler = int (*)(const Words&);

struct CommandSpec {
  std::string_view word;
  // Takes the words after `word`. With `actions`, the first of those words names an action,
  // which the table runs with the words after it; the handler (when there is one) answers a
  // missing or unknown action word, which is otherwise answered with this entry's usage on
  // the error stream (exit 1).
  Handler handler = nullptr;
  std::string_view synopsis = {};  // what follows the words in its usage line
  std::string_view about = {};     // a short note after its line in the parent's action list
  std::string_view more = {};      // further help lines, each ending with a line feed
  ConstList<OptionSpec> options = {};
  // How many first words are positional whatever they hold (a session named "--json" is a
  // session): options are read from the words after them.
  size_t leading = 0;
  ConstList<CommandSpec> actions = {};
  // Its actions' words are read with the options of all of its actions alike; each action's
  // own list still drives its help, completion and the note on words.
  bool actionsReadAlike = false;
  Complete args = Complete::nothing;  // what its positional words complete to
  bool sharedHelp = false;            // its actions answer --help with this entry's usage
  // Its handler reads every word, a help word too (the Stop hook ignores all of them: a help
  // word in a configured hook command must not turn the hook off).
  bool ownsHelp = false;
  std::string_view summary = {};  // one short sentence: help, man page, completion
  std::string_view group = {};    // top-level commands: the heading the help lists it under
  // The words its first positional word takes ('|' between them) and what that word is
  // ("step"): listed by its help, offered by completion, and any other word is named on
  // the error stream.
  std::string_view choices = {};
  std::string_view choiceName = {};
  bool reportsBadChoice = false;  // its handler names an unknown first word itself
  // Its words are free text (a log line, a hook's argument, a context): none is taken for
  // an option.
  bool freeWords = false;
  bool waits = false;  // its handler may run for minutes (a watch): mistakes are named first
};

// The workflow steps an agent session runs.
inline constexpr std::string_view kStepChoices = "create|dev|auto|review|retro";

// The top-level commands, in the order the top-level usage lists them.
ConstList<CommandSpec> commandTable();
const CommandSpec* findCommand(ConstList<CommandSpec> table, std::string_view word);
const OptionSpec* findOption(const CommandSpec& c, std::string_view word);

// The whole process: the words after the program name; returns the exit status.
int runCommandLine(const Args& words);

// The usage text of the entry reached by these words ("orchestrator-helper" or
// "tmux-wrapper"), written to the stream; returns `code`.
int writeUsageOf(std::initializer_list<std::string_view> path, std::FILE* stream, int code);
// The first line of that usage alone ("Usage: <words> <synopsis>"), on the error stream;
// returns `code`.
int writeUsageLine(std::initializer_list<std::string_view> path, int code = 1);

// The words of a '|' list ("a|b|c") joined for a message: "a, b, c".
std::string choiceList(std::string_view choices);

// The man page's COMMANDS section (roff): every command with its usage, its actions and
// sub-actions with their arguments.
std::string manCommandsSection();

// "quorvane 1.2.0" or "quorvane 1.2.0 (abc1234)", without a line feed.
std::string versionText();
