// Shell completion from the command table: `completion words` answers the candidates for
// the last word of a command line, and the bash, zsh and fish scripts only call it, so what
// they offer is always what the executable dispatches.
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"
#include "commands.h"
#include "format.h"
#include "tmux.h"

namespace {

// Lines that ask the shell for its own path completion; no candidate starts with ':'.
constexpr std::string_view kFilesLine = ":files";
// The three scripts below compare these marker lines as literal text, so a change to either
// constant has to be made in each script too.
constexpr std::string_view kDirsLine = ":dirs";

// Compares whole words, so complete() counts an unknown option as a positional word. The pointer
// refers into `c.options` and lasts no longer than that table entry.
const OptionSpec* findOption(const CommandSpec& c, std::string_view word) {
  for (const auto& o : c.options) {
    if (o.name == word) return &o;
  }
  return nullptr;
}

struct Candidates {
  std::vector<std::string> words;
  std::string_view pathLine;  // empty, kFilesLine or kDirsLine

  // An empty prefix, as when the cursor stands after a space, lets every word through.
  void add(std::string_view w, std::string_view prefix) {
    if (w.starts_with(prefix)) words.emplace_back(w);
  }
};

// `choices` matters only for Complete::choice. The two path kinds leave `prefix` unused because
// the shell does its own matching of paths.
void addKind(Candidates& out, Complete kind, std::string_view choices, std::string_view prefix) {
  switch (kind) {
    case Complete::nothing:
      break;
    case Complete::file:
      out.pathLine = kFilesLine;
      break;
    case Complete::dir:
      out.pathLine = kDirsLine;
      break;
    case Complete::session:
      // The names `tmux-wrapper list` prints; none when there is no tmux or no server.
      for (const auto& s : tmuxListSessions(false).value_or(std::vector<std::string>{})) out.add(s, prefix);
      break;
    case Complete::choice:
      // Splits at each bar, with `<=` so that the piece after the last bar is still handled. For
      // "a|bc" the pieces start at 0 and 2; `start` then becomes 5, past the size of 4, and the
      // loop ends.
      for (size_t start = 0; start <= choices.size();) {
        size_t bar = choices.find('|', start);
        if (bar == std::string_view::npos) bar = choices.size();
        out.add(choices.substr(start, bar - start), prefix);
        start = bar + 1;
      }
      break;
  }
}

// `words`: the words after the program name, the last being the one to complete.
Candidates complete(const std::vector<std::string>& words) {
  Candidates out;
  if (words.empty()) return out;
  const std::string& partial = words.back();
  // Moves from the command down to its action as words are read, so the options and arguments
  // offered are those of the deepest entry found.
  const CommandSpec* entry = nullptr;
  size_t afterEntry = 0;  // words read since the entry was found
  bool positional = false;
  // Stops before the last word, which is still being typed and must not be taken for a command,
  // option or argument.
  for (size_t i = 0; i + 1 < words.size(); i++) {
    const std::string& w = words[i];
    if (!entry) {
      entry = findCommand(commandTable(), w);
      if (!entry) return out;
      continue;
    }
    // Actions count only directly after their entry. Descending leaves `afterEntry` at 0, so an
    // action that has actions of its own is handled by the same test.
    if (!positional && afterEntry == 0) {
      if (const CommandSpec* a = findCommand(entry->actions, w)) {
        entry = a;
        continue;
      }
    }
    afterEntry++;
    if (const OptionSpec* o = findOption(*entry, w)) {
      if (o->value.empty()) continue;
      // With the words `cmd`, `--opt` and a partial one, the size is 3 and the option sits at i =
      // 1, so i + 2 equals the size and the partial word is its value.
      if (i + 2 == words.size()) {  // the word to complete is this option's value
        addKind(out, o->complete, o->value, partial);
        return out;
      }
      // Steps over a complete value, so one that looks like an option or an argument is not read
      // as such.
      i++;
      continue;
    }
    positional = true;
  }

  if (!entry) {
    for (const auto& c : commandTable()) out.add(c.word, partial);
    for (std::string_view flag : {"--help", "--version"}) out.add(flag, partial);
    return out;
  }
  // A pending option value has already returned above, so a leading hyphen here can only begin an
  // option name.
  if (partial.starts_with("-")) {
    for (const auto& o : entry->options) out.add(o.name, partial);
    if (afterEntry == 0 && !positional && !entry->ownsHelp) out.add("--help", partial);
    return out;
  }
  if (afterEntry == 0 && !positional && !entry->actions.empty()) {
    for (const auto& a : entry->actions) out.add(a.word, partial);
    return out;
  }
  addKind(out, entry->args, "", partial);
  return out;
}

// The slice runs through the cursor word, even when empty, and IFS holds only a line feed so that
// a candidate with spaces stays whole.
constexpr const char kBashScript[] = R"(# bash completion for quorvane; the candidates come from the executable itself.
_quorvane() {
  local cur=${COMP_WORDS[COMP_CWORD]} line
  local IFS=$'\n'
  COMPREPLY=()
  for line in $("${COMP_WORDS[0]}" completion words "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null); do
    case $line in
      :files) compopt -o filenames 2>/dev/null; COMPREPLY+=($(compgen -f -- "$cur")) ;;
      :dirs) compopt -o filenames 2>/dev/null; COMPREPLY+=($(compgen -d -- "$cur")) ;;
      *) COMPREPLY+=("$line") ;;
    esac
  done
}
complete -F _quorvane quorvane
)";

// The raw string begins right at `#compdef` because zsh looks for that tag on the first line. The
// closing test serves both ways of loading: autoloaded as `_quorvane` it completes at once,
// sourced it only registers the function.
constexpr const char kZshScript[] = R"(#compdef quorvane
# zsh completion for quorvane; the candidates come from the executable itself.
_quorvane() {
  local -a lines cands
  local line
  lines=("${(@f)$("${words[1]}" completion words "${(@)words[2,CURRENT]}" 2>/dev/null)}")
  for line in "${lines[@]}"; do
    case $line in
      :files) _files ;;
      :dirs) _files -/ ;;
      '') ;;
      *) cands+=("$line") ;;
    esac
  done
  (( ${#cands} )) && compadd -Q -a cands
  return 0
}
if [[ ${funcstack[1]} == _quorvane ]]; then
  _quorvane "$@"
else
  compdef _quorvane quorvane
fi
)";

// The quotes around `$cur` keep an empty word as an argument, and `-f` turns off fish's own file
// offers, leaving paths to the two marker cases.
constexpr const char kFishScript[] = R"(# fish completion for quorvane; the candidates come from the executable itself.
function __quorvane_complete
    set -l before (commandline -opc)
    set -l cur (commandline -ct)
    for line in ($before[1] completion words $before[2..-1] "$cur" 2>/dev/null)
        switch $line
            case :files
                __fish_complete_path "$cur"
            case :dirs
                __fish_complete_directories "$cur"
            case '*'
                echo $line
        end
    end
end
complete -c quorvane -f -a '(__quorvane_complete)'
)";

int writeScript(const char* script) {
  writeOut(script);
  return 0;
}

}  // namespace

int completionBash(const Args&) { return writeScript(kBashScript); }
int completionZsh(const Args&) { return writeScript(kZshScript); }
int completionFish(const Args&) { return writeScript(kFishScript); }

// Having no candidates is no failure: nothing is written and the status is still 0.
int completionWords(const Args& args) {
  Candidates c = complete(args);
  std::string out;
  for (const auto& w : c.words) out += w + "\n";
  if (!c.pathLine.empty()) out += std::string(c.pathLine) + "\n";
  writeOut(out);
  return 0;
}
