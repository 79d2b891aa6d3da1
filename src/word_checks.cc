// Notes on the words of a command line that the command will not read as their writer
// meant, each naming the nearest word it knows; they never change an answer.
#include "word_checks.h"

#include <algorithm>

#include "command_help.h"
#include "format.h"

namespace {

// "--name" or "--name=value": a letter after the dashes and only letters, digits and hyphens
// up to the "=" (a word such as "--focus on tests" is text).
bool looksLikeOption(std::string_view w) {
  if (w.size() <= 2 || !w.starts_with("--")) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(w[2])) return false;
  std::string_view name = w.substr(2, w.find('=') == std::string_view::npos ? std::string_view::npos : w.find('=') - 2);
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-'; });
}

bool isNumber(std::string_view w) {
  return !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string optionWithValue(const OptionSpec& o) {
  return std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
}

// An option word that `c` does not know, with the nearest one it does, or what it takes.
std::string unknownOptionLine(const CommandSpec& c, const CommandPath& path, std::string_view name, bool joined) {
  std::vector<std::string_view> names;
  for (const auto& o : c.options) names.push_back(o.name);
  std::vector<std::string_view> close = closestWords(name, names);
  std::string line = "unknown option " + std::string(name);
  if (!close.empty()) {
    line += " (did you mean " + joinWords(close, " or ") + "?)";
  } else if (names.empty()) {
    line += " (" + path.joined() + " takes no options)";
  } else {
    line += " (" + path.joined() + " takes " + joinWords(names) + ")";
  }
  if (joined) {
    line += "; options take their value as the next word";
    if (close.size() == 1) line += ": " + optionWithValue(*findOption(c, close[0]));
  }
  return line + "\n";
}

}  // namespace

// Words the command will not read as the one who typed them meant: an option it does not
// know, an --option=value word, a value outside an option's choices, an option standing
// last without its value, a first word outside the entry's choices: a line for each, for the
// error stream. What the handler answers and returns stays the same.
std::string noteWords(const CommandSpec& c, const CommandPath& path, std::span<const std::string> words) {
  if (c.ownsHelp) return "";
  std::string notes;
  if (!c.choices.empty() && !c.reportsBadChoice && !words.empty() && !words[0].empty() &&
      !isChoice(c.choices, words[0])) {
    notes += "unknown " + std::string(c.choiceName) + " " + words[0] + " (" + std::string(c.choiceName) +
             "s: " + choiceList(c.choices) + ")\n";
  }
  for (size_t i = 0; i < words.size() && !c.freeWords; i++) {
    const std::string& w = words[i];
    if (const OptionSpec* o = findOption(c, w)) {
      if (o->value.empty()) continue;
      const bool last = i + 1 == words.size();
      if (o->optionalValue) {
        if (!last && isNumber(words[i + 1])) i++;
        continue;
      }
      if (last) {
        notes += w + " stands last without its value, so it is ignored (" + optionWithValue(*o) + ")\n";
        continue;
      }
      const std::string& value = words[++i];
      if (o->complete == Complete::choice && !value.empty() && !isChoice(o->value, value)) {
        notes += "unknown value " + value + " for " + w + " (one of " + choiceList(o->value) + ")\n";
      }
      continue;
    }
    if (!looksLikeOption(w) || isHelpFlag(w)) continue;
    size_t eq = w.find('=');
    if (eq == std::string::npos) {
      notes += unknownOptionLine(c, path, w, false);
      continue;
    }
    std::string_view name = std::string_view(w).substr(0, eq);
    if (const OptionSpec* o = findOption(c, name)) {
      notes += o->value.empty() ? std::string(name) + " takes no value: write " + std::string(name) + " alone\n"
                                : "options take their value as the next word: " + optionWithValue(*o) + "\n";
    } else {
      notes += unknownOptionLine(c, path, name, true);
    }
  }
  return notes;
}

std::vector<std::string_view> wordsOf(ConstList<CommandSpec> table) {
  std::vector<std::string_view> out;
  for (const auto& c : table) out.push_back(c.word);
  return out;
}

// "did you mean X?" after an unknown word, when one of the candidates is close to it.
void noteClosest(std::string_view word, std::span<const std::string_view> candidates) {
  auto close = closestWords(word, candidates);
  if (!close.empty()) writeErr("did you mean " + joinWords(close, " or ") + "?\n");
}

