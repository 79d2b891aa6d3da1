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

bool isHelpFlag(std::string_view word);
