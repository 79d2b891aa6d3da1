#include "args.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "format.h"
#include "text.h"

namespace {

bool tracing() {
  const char* v = std::getenv("QUORVANE_TRACE_OPTIONS");
  return v && *v;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Edits between two words (insert, delete, replace, swap of neighbours), letter case aside.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev2(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t cost = lowerASCII(a[i - 1]) == lowerASCII(b[j - 1]) ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && lowerASCII(a[i - 1]) == lowerASCII(b[j - 2]) &&
          lowerASCII(a[i - 2]) == lowerASCII(b[j - 1])) {
        cur[j] = std::min(cur[j], prev2[j - 2] + 1);
      }
    }
    prev2.swap(prev);
    prev.swap(cur);
  }
  return prev[b.size()];
}

bool beginsFolded(std::string_view word, std::string_view prefix) {
  if (prefix.size() > word.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    if (lowerASCII(word[i]) != lowerASCII(prefix[i])) return false;
  }
  return true;
}

}  // namespace

Words readWords(std::span<const std::string> words, ConstList<OptionSpec> specs, size_t leading) {
  Words w;
  w.typed = words;
  w.trace = tracing();
  auto find = [&](const std::string& word) -> const OptionSpec* {
    for (const auto& o : specs) {
      if (o.name == word) return &o;
    }
    return nullptr;
  };
  const size_t first = std::min(leading, words.size());
  w.positional.assign(words.begin(), words.begin() + first);
  std::optional<size_t> pending;  // the option whose optional value the next word may be
  for (size_t i = first; i < words.size(); i++) {
    const OptionSpec* o = find(words[i]);
    if (o && !o->value.empty() && !o->optionalValue) {
      if (i + 1 < words.size()) w.given.push_back({o->name, words[++i]});
      continue;
    }
    if (pending) {
      size_t p = *std::exchange(pending, std::nullopt);
      if (isDecimal(words[i])) {
        w.given[p].value = words[i];
        continue;
      }
    }
    if (!o) {
      w.positional.push_back(words[i]);
      continue;
    }
    w.given.push_back({o->name, ""});
    if (o->optionalValue) pending = w.given.size() - 1;
  }
  w.specs = specs;
  return w;
}

void Words::traceRead(std::string_view name) const {
  if (trace) writeErr("read: " + std::string(name) + "\n");
}

std::optional<std::string> Words::last(std::string_view name,
                                       const std::function<bool(const std::string&)>& accept) const {
  traceRead(name);
  for (auto it = given.rbegin(); it != given.rend(); ++it) {
    if (it->name == name && (!accept || accept(it->value))) return it->value;
  }
  return std::nullopt;
}

std::string Words::get(std::string_view name, std::string_view def) const {
  auto v = last(name);
  return v ? *v : std::string(def);
}

std::vector<std::string> Words::every(std::string_view name) const {
  traceRead(name);
  std::vector<std::string> out;
  for (const auto& g : given) {
    if (g.name == name) out.push_back(g.value);
  }
  return out;
}

bool Words::flag(std::string_view name) const {
  traceRead(name);
  return std::any_of(given.begin(), given.end(), [&](const GivenOption& g) { return g.name == name; });
}

std::vector<GivenOption> Words::inOrder(std::initializer_list<std::string_view> names) const {
  for (auto n : names) traceRead(n);
  std::vector<GivenOption> out;
  for (const auto& g : given) {
    if (std::find(names.begin(), names.end(), g.name) != names.end()) out.push_back(g);
  }
  return out;
}

std::optional<std::string> Words::at(size_t index, std::string_view name) const {
  traceRead(name);
  if (index >= typed.size() || typed[index] != name) return std::nullopt;
  for (const auto& o : specs) {
    if (o.name != name) continue;
    if (o.value.empty()) return "";
    if (index + 1 < typed.size()) return typed[index + 1];
  }
  return std::nullopt;
}

bool isHelpFlag(std::string_view word) { return word == "--help" || word == "-h"; }

std::vector<std::string_view> closestWords(std::string_view word, std::span<const std::string_view> candidates) {
  // Leading dashes are no letters of the word: "--x" may be one edit from "--y", not more.
  std::string_view core = word.substr(std::min(word.find_first_not_of('-'), word.size()));
  const size_t limit = std::max<size_t>(1, core.size() / 3);
  size_t best = limit + 1;
  std::vector<std::string_view> out;
  for (auto c : candidates) {
    if (c == word) continue;
    size_t d = editDistance(word, c);
    if (core.size() >= 3 && beginsFolded(c, word)) d = std::min<size_t>(d, 1);
    if (d > limit || d > best) continue;
    if (d < best) out.clear();
    best = d;
    if (out.size() < 3 && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

std::string joinWords(std::span<const std::string_view> words, std::string_view last) {
  std::string out;
  for (size_t i = 0; i < words.size(); i++) {
    if (i) out += i + 1 == words.size() ? last : std::string_view(", ");
    out += words[i];
  }
  return out;
}

void noteMissing(std::initializer_list<std::pair<std::string_view, bool>> required) {
  std::vector<std::string_view> missing;
  for (const auto& [name, absent] : required) {
    if (absent) missing.push_back(name);
  }
  if (!missing.empty()) writeErr("missing or empty: " + joinWords(missing) + "\n");
}
