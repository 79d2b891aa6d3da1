// Notes on the words of a command line that the command will not read as their writer
// meant (an unknown option, --option=value, a value outside its choices, an option standing
// last, an unknown first word), each with the nearest word it knows. They are lines for the
// error stream; the answer and the exit status never depend on them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_help.h"

// The notes on the words after entry `c` (reached by `path`), one line each; "" when none.
std::string noteWords(const CommandSpec& c, const CommandPath& path, std::span<const std::string> words);

// "did you mean X?" on the error stream when one of the candidates is close to the word.
void noteClosest(std::string_view word, std::span<const std::string_view> candidates);
std::vector<std::string_view> wordsOf(ConstList<CommandSpec> table);
