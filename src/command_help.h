// The texts written from the command table: usage lines, --help, the top-level list with
// each command's summary, the man page's COMMANDS section (declared in command_table.h).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"

// The words that lead to an entry ("orchestrator-helper marker"), for its usage line.
struct CommandPath {
  std::array<std::string_view, 4> words{};
  size_t count = 0;
  CommandPath with(std::string_view w) const {
    CommandPath p = *this;
    if (p.count < p.words.size()) p.words[p.count++] = w;
    return p;
  }
  CommandPath parent() const {
    CommandPath p = *this;
    if (p.count > 0) p.count--;
    return p;
  }
  std::string joined() const {
    std::string out;
    for (size_t i = 0; i < count; i++) out += (i ? " " : "") + std::string(words[i]);
    return out;
  }
};

// The usage: what errors print too.
std::string usageText(const CommandSpec& c, const CommandPath& path);
// The answer to --help: the usage and the further lines (the parent's, for an action that
// shares its parent's help).
std::string helpText(const CommandSpec& c, const CommandSpec* parent, const CommandPath& path);
// The top-level usage, and the top-level --help: the usage, then the summaries.
std::string topUsage();
std::string topHelp();

// The words of a '|' list, and whether a word is one of them.
std::vector<std::string_view> splitChoices(std::string_view choices);
bool isChoice(std::string_view choices, std::string_view word);
