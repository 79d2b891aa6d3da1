// The one option scanner every handler uses. Rules: an option word takes the next word
// as its value even when that starts with "--"; a later occurrence wins; an option that
// stands last without a value is ignored; unknown words are left to the caller.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Args = std::vector<std::string>;

struct Options {
  std::vector<std::pair<std::string, std::string>> given;  // option name, value, in order
  std::vector<std::string> rest;                           // words that are no option

  // The value of the last occurrence of `name` (that `accept` takes, when given).
  std::optional<std::string> last(std::string_view name,
                                  const std::function<bool(const std::string&)>& accept = nullptr) const;
  std::string get(std::string_view name, std::string_view def = "") const;
  bool has(std::string_view name) const { return last(name).has_value(); }
};

Options scanOptions(std::span<const std::string> args, std::initializer_list<std::string_view> names);

// Whether the flag (an option without a value) stands among the words.
bool hasFlag(std::span<const std::string> words, std::string_view flag);

bool isHelpFlag(std::string_view word);

// With QUORVANE_TRACE_OPTIONS set, scanOptions and hasFlag name on the error stream the
// options they look for ("scan: --a --b", "flag: --c"): the tests compare what each handler
// reads with what the command table declares, so that the two cannot drift apart.

// The candidates closest to a mistyped word, best first (at most three, all equally close),
// or none when nothing is close: letter case is ignored, a swap of two neighbours counts
// as one edit, and a word of three or more letters that begins a candidate is close.
std::vector<std::string_view> closestWords(std::string_view word, std::span<const std::string_view> candidates);

// "a, b and c" style lists for messages: the words joined by ", " and the last by `last`.
std::string joinWords(std::span<const std::string_view> words, std::string_view last = ", ");

// For an answer that names no culprit: one line on the error stream naming the required
// options that were absent or empty ("missing or empty: --repo, --title"), nothing when
// none was.
// `required`: each option with whether it is missing.
void noteMissing(std::initializer_list<std::pair<std::string_view, bool>> required);
