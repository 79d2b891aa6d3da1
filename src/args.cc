/*
 * Splits a command's words into option-value pairs and leftover words in one pass from left to
 * right, then answers lookups by searching the pairs from the back.
 */
#include "args.h"

#include <algorithm>

Options scanOptions(std::span<const std::string> args, std::initializer_list<std::string_view> names) {
  Options o;
  for (size_t i = 0; i < args.size(); i++) {
    bool isOption = std::find(names.begin(), names.end(), args[i]) != names.end();
    if (!isOption) {
      o.rest.push_back(args[i]);
    } else if (i + 1 < args.size()) {
      o.given.emplace_back(args[i], args[i + 1]);
      i++;
    }
  }
  return o;
}

std::optional<std::string> Options::last(std::string_view name,
                                         const std::function<bool(const std::string&)>& accept) const {
  // A value that `accept` refuses is passed over, not fatal: with isDecimal, "--timeout 5
  // --timeout x" gives 5.
  for (auto it = given.rbegin(); it != given.rend(); ++it) {
    if (it->first == name && (!accept || accept(it->second))) return it->second;
  }
  return std::nullopt;
}

std::string Options::get(std::string_view name, std::string_view def) const {
  auto v = last(name);
  return v ? *v : std::string(def);
}

bool isHelpFlag(std::string_view word) { return word == "--help" || word == "-h"; }
