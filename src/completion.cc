// Shell completion from the command table: `completion words` answers the candidates for
// the last word of a command line, each with its summary, and the bash, zsh and fish scripts
// only call it, so what they offer is always what the executable dispatches.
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

struct Candidates {
  std::vector<std::pair<std::string, std::string_view>> words;  // each with its summary
  std::string_view pathLine;  // empty, kFilesLine or kDirsLine

  void add(std::string_view w, std::string_view prefix, std::string_view summary = {}) {
    if (w.starts_with(prefix)) words.emplace_back(w, summary);
  }
};

std::string_view summaryOf(const CommandSpec& c) { return c.summary.empty() ? c.about : c.summary; }

void addKind(Candidates& out, Complete kind, std::string_view choices, std::string_view prefix) {
  switch (kind) {
    case Complete::nothing:
      break;
    case Complete::command:
      for (const auto& c : commandTable()) out.add(c.word, prefix, c.summary);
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
  const CommandSpec* entry = nullptr;
  size_t afterEntry = 0;   // words read since the entry was found
  size_t positional = 0;   // positional words among them
  for (size_t i = 0; i + 1 < words.size(); i++) {
    const std::string& w = words[i];
    if (!entry) {
      entry = findCommand(commandTable(), w);
      if (!entry) return out;
      continue;
    }
    if (afterEntry == 0) {
      if (const CommandSpec* a = findCommand(entry->actions, w)) {
        entry = a;
        continue;
      }
    }
    afterEntry++;
    if (const OptionSpec* o = findOption(*entry, w)) {
      if (o->value.empty()) continue;
      if (i + 2 == words.size()) {  // the word to complete is this option's value
        addKind(out, o->complete, o->value, partial);
        return out;
      }
      i++;
      continue;
    }
    positional++;
  }

  if (!entry) {
    addKind(out, Complete::command, "", partial);
    out.add("--help", partial, "The list of commands.");
    out.add("--version", partial, "The version.");
    return out;
  }
  if (partial.starts_with("-")) {
    for (const auto& o : entry->options) out.add(o.name, partial, o.value);
    if (afterEntry == 0 && !entry->ownsHelp) out.add("--help", partial, "The usage.");
    return out;
  }
  if (afterEntry == 0 && !entry->actions.empty()) {
    for (const auto& a : entry->actions) out.add(a.word, partial, summaryOf(a));
    return out;
  }
  if (positional == 0 && !entry->choices.empty()) {
    addKind(out, Complete::choice, entry->choices, partial);
    return out;
  }
  addKind(out, entry->args, "", partial);
  return out;
}

constexpr const char kBashScript[] = R"(# bash completion for quorvane; the candidates come from the executable itself.
_quorvane() {
  local cur=${COMP_WORDS[COMP_CWORD]} line
  local IFS=$'\n'
  COMPREPLY=()
  for line in $("${COMP_WORDS[0]}" completion words "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null); do
    case $line in
      :files) compopt -o filenames 2>/dev/null; COMPREPLY+=($(compgen -f -- "$cur")) ;;
      :dirs) compopt -o filenames 2>/dev/null; COMPREPLY+=($(compgen -d -- "$cur")) ;;
      *) COMPREPLY+=("${line%%$'\t'*}") ;;
    esac
  done
}
complete -F _quorvane quorvane
)";

constexpr const char kZshScript[] = R"(#compdef quorvane
# zsh completion for quorvane; the candidates come from the executable itself.
_quorvane() {
  local -a lines cands notes shown
  local line
  local -i i width=0
  lines=("${(@f)$("${words[1]}" completion words "${(@)words[2,CURRENT]}" 2>/dev/null)}")
  for line in "${lines[@]}"; do
    case $line in
      :files) _files ;;
      :dirs) _files -/ ;;
      '') ;;
      *) cands+=("${line%%$'\t'*}"); notes+=("${${line#*$'\t'}:#$line}") ;;
    esac
  done
  (( ${#cands} )) || return 0
  # Each word with its summary beside it, the summaries in one column.
  for (( i = 1; i <= ${#cands}; i++ )); do (( ${#cands[i]} > width )) && width=${#cands[i]}; done
  for (( i = 1; i <= ${#cands}; i++ )); do
    if [[ -n ${notes[i]} ]]; then shown+=("${(r:width:)cands[i]}  -- ${notes[i]}"); else shown+=("${cands[i]}"); fi
  done
  compadd -Q -l -d shown -a cands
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

int completionBash(const Words&) { return writeScript(kBashScript); }
int completionZsh(const Words&) { return writeScript(kZshScript); }
int completionFish(const Words&) { return writeScript(kFishScript); }

int completionWords(const Words& args) {
  Candidates c = complete(args.positional);
  std::string out;
  for (const auto& [w, summary] : c.words) out += w + (summary.empty() ? "" : "\t" + std::string(summary)) + "\n";
  if (!c.pathLine.empty()) out += std::string(c.pathLine) + "\n";
  writeOut(out);
  return 0;
}
