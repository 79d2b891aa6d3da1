// The texts written from the command table: usage lines, --help, the top-level list with
// each command's summary under its heading, and the man page's COMMANDS section.
#include "command_help.h"

#include <algorithm>

#include "commands.h"
#include "format.h"

namespace {

// The headings of the top-level help's summary list, in its order.
constexpr std::string_view kGroups[] = {
    "Agent sessions",
    "Planning documents",
    "The run's state document",
    "The orchestrator's queries and updates",
    "Keeping the orchestrator running",
    "This program",
};

// The usage's first line: "Usage: <words> <synopsis>".
std::string usageLine(const CommandSpec& c, const CommandPath& path) {
  std::string out = "Usage: " + path.joined();
  if (!c.synopsis.empty()) out += " " + std::string(c.synopsis);
  return out + "\n";
}

void appendActionLines(std::string& out, const CommandSpec& a) {
  // An action with actions of its own lists one line per sub-action.
  if (!a.actions.empty()) {
    for (const auto& s : a.actions) {
      out += "  " + std::string(a.word) + " " + std::string(s.word);
      if (!s.synopsis.empty()) out += " " + std::string(s.synopsis);
      out += "\n";
    }
    return;
  }
  std::string line = "  " + std::string(a.word);
  if (!a.synopsis.empty()) line += " " + std::string(a.synopsis);
  if (!a.about.empty()) {
    constexpr size_t kAboutColumn = 32;
    line.append(line.size() + 2 <= kAboutColumn ? kAboutColumn - line.size() : 2, ' ');
    line += "- " + std::string(a.about);
  }
  out += line + "\n";
}

// "Steps: create, dev, auto, review, retro" for an entry whose first word is a choice, and
// for its actions' when they answer --help with its text (once per list).
std::string choiceLines(const CommandSpec& c) {
  std::string out;
  auto add = [&](const CommandSpec& e) {
    if (e.choices.empty()) return;
    std::string name(e.choiceName);
    if (!name.empty()) name[0] = char(name[0] - 'a' + 'A');
    std::string line = name + "s: " + choiceList(e.choices) + "\n";
    if (out.find(line) == std::string::npos) out += line;
  };
  add(c);
  if (c.sharedHelp) {
    for (const auto& a : c.actions) add(a);
  }
  return out;
}

}  // namespace

// The usage: what errors print too.
std::string usageText(const CommandSpec& c, const CommandPath& path) {
  std::string out = usageLine(c, path);
  if (!c.actions.empty()) {
    out += "\nActions:\n";
    for (const auto& a : c.actions) appendActionLines(out, a);
  }
  return out;
}

// The answer to --help: the usage and the further lines.
std::string helpText(const CommandSpec& c, const CommandSpec* parent, const CommandPath& path) {
  if (parent && parent->sharedHelp) return helpText(*parent, nullptr, path.parent());
  std::string out = usageText(c, path);
  std::string more = std::string(c.more) + choiceLines(c);
  if (!more.empty()) out += (c.actions.empty() ? "" : "\n") + more;
  return out;
}

std::string topUsage() {
  std::string out = "quorvane <command> [args]\n\nCommands:\n";
  for (const auto& c : commandTable()) out += "  " + std::string(c.word) + "\n";
  return out;
}

// The answer to --help: the usage, then each command's summary under its heading.
std::string topHelp() {
  std::string out = topUsage();
  size_t width = 0;
  for (const auto& c : commandTable()) width = std::max(width, c.word.size());
  for (auto group : kGroups) {
    out += "\n" + std::string(group) + ":\n";
    for (const auto& c : commandTable()) {
      if (c.group != group) continue;
      out += "  " + std::string(c.word) + std::string(width + 2 - c.word.size(), ' ') + std::string(c.summary) + "\n";
    }
  }
  out += "\nA command's usage: `quorvane <command> --help`, or `quorvane help <command>`.\n"
         "The whole reference: `man quorvane`.\n";
  return out;
}

// The words of a '|' list.
std::vector<std::string_view> splitChoices(std::string_view choices) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start <= choices.size();) {
    size_t bar = std::min(choices.find('|', start), choices.size());
    out.push_back(choices.substr(start, bar - start));
    start = bar + 1;
  }
  return out;
}

bool isChoice(std::string_view choices, std::string_view word) {
  for (auto w : splitChoices(choices)) {
    if (w == word) return true;
  }
  return false;
}

std::string choiceList(std::string_view choices) { return joinWords(splitChoices(choices)); }

void printUsage(std::FILE* stream) { std::fputs(topUsage().c_str(), stream); }

namespace {

// The entry these words reach from the top of the table, with its path; null for none.
const CommandSpec* entryOf(std::initializer_list<std::string_view> words, CommandPath& path) {
  ConstList<CommandSpec> table = commandTable();
  const CommandSpec* c = nullptr;
  for (auto w : words) {
    c = findCommand(table, w);
    if (!c) return nullptr;
    path = path.with(w);
    table = c->actions;
  }
  return c;
}

}  // namespace

int writeUsageOf(std::initializer_list<std::string_view> words, std::FILE* stream, int code) {
  CommandPath path;
  if (const CommandSpec* c = entryOf(words, path)) std::fputs(usageText(*c, path).c_str(), stream);
  return code;
}

int writeUsageLine(std::initializer_list<std::string_view> words, int code) {
  CommandPath path;
  if (const CommandSpec* c = entryOf(words, path)) writeErr(usageLine(*c, path));
  return code;
}

int orchestratorUsage(std::FILE* stream, int code) { return writeUsageOf({"orchestrator-helper"}, stream, code); }

namespace {

// Text for roff: backslashes and hyphens escaped (a \- never breaks a word across lines),
// and a leading \& so that no line reads as a request.
std::string roff(std::string_view text) {
  std::string out = "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == ',') {
      out += ",\\:";  // a line may break after a comma of a long list
    } else {
      out += c;
    }
  }
  return out;
}

// The help's further lines filled, with a new line before a label ("Options:", "Also:").
std::string roffLines(std::string_view more) {
  std::string out;
  for (size_t start = 0; start < more.size();) {
    size_t nl = more.find('\n', start);
    std::string_view line = more.substr(start, nl - start);
    bool label = line.substr(0, line.find(' ')).ends_with(':');
    out += (label ? ".br\n" : "") + roff(line) + "\n";
    start = nl + 1;
  }
  return out;
}

// An action's lines of the usage (without their indent), each with its summary: for an
// action with sub-actions, its word alone, then one line per sub-action.
std::vector<std::pair<std::string, std::string_view>> manActionLines(const CommandSpec& a) {
  std::vector<std::pair<std::string, std::string_view>> out;
  if (!a.actions.empty()) {
    out.emplace_back(std::string(a.word), a.summary);
    for (const auto& s : a.actions) {
      std::string line = std::string(a.word) + " " + std::string(s.word);
      if (!s.synopsis.empty()) line += " " + std::string(s.synopsis);
      out.emplace_back(line, s.summary);
    }
    return out;
  }
  std::string lines;
  appendActionLines(lines, a);
  // A line that carries its note ("- Count current story files") needs no summary.
  out.emplace_back(lines.substr(2, lines.size() - 3), a.about.empty() ? a.summary : std::string_view());
  return out;
}

}  // namespace

std::string manCommandsSection() {
  std::string out;
  for (const auto& c : commandTable()) {
    out += ".TP\n\\fB" + roff(c.word) + "\\fR";
    if (!c.synopsis.empty()) out += " " + roff(c.synopsis);
    out += "\n" + roff(c.summary) + "\n";
    out += roffLines(std::string(c.more) + choiceLines(c));
    if (c.actions.empty()) continue;
    // One action a line with its summary; a line too long for the page breaks between words.
    out += ".RS\n";
    for (const auto& a : c.actions) {
      for (const auto& [line, summary] : manActionLines(a)) {
        out += roff(line) + (summary.empty() ? "" : " \\(em " + roff(summary)) + "\n.br\n";
      }
    }
    out += ".RE\n";
  }
  return out;
}

