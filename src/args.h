// The option specs each command declares in the command table, and the one reading of a
// command's words against them, which is what every handler receives. Rules: an option word
// takes the next word as its value even when that starts with "--"; a later occurrence wins;
// an option that stands last without a value is ignored; a flag takes no value; every other
// word is positional, in order.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Args = std::vector<std::string>;

// What a word can be completed with.
enum class Complete : unsigned char {
  nothing,
  file,     // a path
  dir,      // a folder
  session,  // a tmux session name, as `tmux-wrapper list` prints them
  choice,   // one of the words of the placeholder, split at '|' ("id|key|prefix|json")
  command,  // a top-level command word
};

struct OptionSpec {
  std::string_view name;                  // "--state-file"
  std::string_view value = {};            // its value's placeholder; empty: a flag without value
  Complete complete = Complete::nothing;  // what the value completes to
  // Takes the next word only when it is a decimal number; an option and its value between
  // the two do not count as the next word.
  bool optionalValue = false;
};

// A constant view of a constant array, usable inside the entry type it lists.
template <class T>
struct ConstList {
  const T* ptr = nullptr;
  size_t count = 0;
  constexpr ConstList() = default;
  template <size_t N>
  constexpr ConstList(const T (&a)[N]) : ptr(a), count(N) {}
  constexpr ConstList(const T* p, size_t n) : ptr(p), count(n) {}
  constexpr const T* begin() const { return ptr; }
  constexpr const T* end() const { return ptr + count; }
  constexpr bool empty() const { return count == 0; }
};

// One option as given: its declared name and its value ("" for a flag, and for an option
// whose value is optional when none followed).
struct GivenOption {
  std::string_view name;
  std::string value;
};

// A command's words read against its option specs. The option accessors name what they read
// on the error stream when QUORVANE_TRACE_OPTIONS is set ("read: --a"): the tests compare
// that with what the command table declares, so that the two cannot drift apart.
struct Words {
  Args positional;                // the leading words, then each word that is no option and no value
  std::vector<GivenOption> given;  // options and flags, in the order given
  // Every word as typed, for the few commands that read a word by where it stands.
  std::span<const std::string> typed;
  ConstList<OptionSpec> specs;  // what the words were read against
  bool trace = false;

  size_t size() const { return positional.size(); }
  bool empty() const { return positional.empty(); }
  const std::string& operator[](size_t i) const { return positional[i]; }

  // The value of the last occurrence of `name` (that `accept` takes, when given).
  std::optional<std::string> last(std::string_view name,
                                  const std::function<bool(const std::string&)>& accept = nullptr) const;
  std::string get(std::string_view name, std::string_view def = "") const;
  bool has(std::string_view name) const { return last(name).has_value(); }
  // Every value of `name`, in the order given.
  std::vector<std::string> every(std::string_view name) const;
  // Whether a flag (or an option whose value is optional) was given.
  bool flag(std::string_view name) const;
  // The options among `names` as given, in their order, each with its value.
  std::vector<GivenOption> inOrder(std::initializer_list<std::string_view> names) const;
  // Option `name` only where it stands as typed word `index`: its value (the typed word
  // after it; "" for a flag), or nothing when it stands elsewhere or lacks its value.
  std::optional<std::string> at(size_t index, std::string_view name) const;

 private:
  void traceRead(std::string_view name) const;
};

// `leading`: how many first words are positional whatever they hold (a session named
// "--json" is a session); options are read from the words after them.
Words readWords(std::span<const std::string> words, ConstList<OptionSpec> specs, size_t leading = 0);

bool isHelpFlag(std::string_view word);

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
