// The one reading of a command's words against its option specs, and the help flag test.
#include "args.h"

#include <gtest/gtest.h>

#include "text.h"

namespace {

constexpr OptionSpec kStateStory[] = {{"--state-file", "path"}, {"--story", "ID"}};
constexpr OptionSpec kEpic[] = {{"--epic", "F"}};
constexpr OptionSpec kSlug[] = {{"--slug", "S"}};
constexpr OptionSpec kNames[] = {{"--empty", "E"}, {"--name", "N"}, {"--other", "O"}};
constexpr OptionSpec kTimeout[] = {{"--timeout", "N"}};
constexpr OptionSpec kFlags[] = {{"--json"}, {"--all"}};
constexpr OptionSpec kSlugAndFlags[] = {{"--slug", "S"}, {"--json"}, {"--all"}};

TEST(ArgsScan, ValueIsTheNextWordEvenWhenItLooksLikeAnOption) {
  Args a = {"--state-file", "--story", "3.2"};
  Words o = readWords(a, kStateStory);
  EXPECT_EQ(o.get("--state-file"), "--story");
  EXPECT_FALSE(o.has("--story"));
  EXPECT_EQ(o.positional, Args{"3.2"});
}

TEST(ArgsScan, LaterOccurrenceWinsAndTrailingOptionIsIgnored) {
  Args a = {"--epic", "1", "--epic", "2", "--epic"};
  Words o = readWords(a, kEpic);
  EXPECT_EQ(o.get("--epic"), "2");
  EXPECT_EQ(o.every("--epic"), (Args{"1", "2"}));
  EXPECT_TRUE(o.positional.empty());

  Args alone = {"pos", "--epic"};
  Words p = readWords(alone, kEpic);
  EXPECT_FALSE(p.has("--epic"));
  EXPECT_EQ(p.get("--epic", "def"), "def");
  EXPECT_EQ(p.positional, Args{"pos"});
  EXPECT_EQ(p.typed.size(), 2u);  // the words as typed stay at hand
}

TEST(ArgsScan, UnknownWordsArePositional) {
  Args a = {"first", "--verbose", "--slug", "abc", "--slug=x", "-s", "last"};
  Words o = readWords(a, kSlug);
  EXPECT_EQ(o.positional, (Args{"first", "--verbose", "--slug=x", "-s", "last"}));
  EXPECT_EQ(o.get("--slug"), "abc");
  // Names are matched exactly.
  EXPECT_FALSE(o.has("--Slug"));
  EXPECT_FALSE(o.has("--verbose"));
  EXPECT_FALSE(o.flag("--verbose"));
}

TEST(ArgsScan, GetAndHas) {
  Args a = {"--empty", "", "--name", "x"};
  Words o = readWords(a, kNames);
  EXPECT_TRUE(o.has("--empty"));
  EXPECT_EQ(o.get("--empty", "def"), "");  // given empty is not absent
  EXPECT_EQ(o.get("--name", "def"), "x");
  EXPECT_FALSE(o.has("--other"));
  EXPECT_EQ(o.get("--other", "def"), "def");
  EXPECT_EQ(o.get("--other"), "");
}

TEST(ArgsScan, LastAcceptedValue) {
  auto decimal = [](const std::string& s) { return isDecimal(s); };
  Args a = {"--timeout", "5", "--timeout", "9", "--timeout", "soon", "--timeout", ""};
  Words o = readWords(a, kTimeout);
  EXPECT_EQ(o.last("--timeout", decimal), "9");
  EXPECT_EQ(o.last("--timeout"), "");

  Args none = {"--timeout", "x", "--timeout", "1.5"};
  EXPECT_EQ(readWords(none, kTimeout).last("--timeout", decimal), std::nullopt);
}

TEST(ArgsScan, HelpFlag) {
  for (const char* w : {"--help", "-h"}) EXPECT_TRUE(isHelpFlag(w)) << w;
  // Near misses in case, dashes, length or a trailing space must all fail, so the match is exact.
  for (const char* w : {"--HELP", "-H", "-help", "help", "--help ", "", "--h"}) EXPECT_FALSE(isHelpFlag(w)) << w;
}

TEST(ArgsScan, FlagsStandAnywhere) {
  Args a = {"pos", "--json", "--slug", "--all"};
  Words o = readWords(a, kFlags);
  EXPECT_TRUE(o.flag("--json"));
  EXPECT_TRUE(o.flag("--all"));
  EXPECT_FALSE(o.flag("--verbose"));
  EXPECT_FALSE(o.flag("--js"));  // whole words only
  EXPECT_EQ(o.positional, (Args{"pos", "--slug"}));
  // A flag word that an option takes as its value is that value, no flag.
  Words taken = readWords(a, kSlugAndFlags);
  EXPECT_TRUE(taken.flag("--json"));
  EXPECT_FALSE(taken.flag("--all"));
  EXPECT_EQ(taken.get("--slug"), "--all");
}

TEST(ArgsScan, LeadingWordsArePositionalWhateverTheyHold) {
  Args a = {"--json", "--slug", "--json", "s"};
  Words o = readWords(a, kSlugAndFlags, 2);
  EXPECT_EQ(o.positional, (Args{"--json", "--slug", "s"}));
  EXPECT_TRUE(o.flag("--json"));
  EXPECT_FALSE(o.has("--slug"));
  // More leading words than there are: all of them, and no option.
  Words few = readWords(std::span(a).first(1), kSlugAndFlags, 3);
  EXPECT_EQ(few.positional, Args{"--json"});
  EXPECT_FALSE(few.flag("--json"));
}

TEST(ArgsScan, InOrderKeepsTheOrderGiven) {
  constexpr OptionSpec specs[] = {{"--before", "N"}, {"--after", "N"}, {"--signals"}, {"--no-signals"}};
  Args a = {"--after", "2", "--signals", "x", "--before", "1", "--no-signals", "--after", "3"};
  Words o = readWords(a, specs);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  Pairs got;
  for (const auto& g : o.inOrder({"--before", "--after"})) got.emplace_back(g.name, g.value);
  EXPECT_EQ(got, (Pairs{{"--after", "2"}, {"--before", "1"}, {"--after", "3"}}));
  auto signals = o.inOrder({"--signals", "--no-signals"});
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals.back().name, "--no-signals");
  EXPECT_EQ(o.positional, Args{"x"});
}

// An option whose value is optional takes the next word only when it is a number; an option
// with its value between the two is no next word.
TEST(ArgsScan, OptionalValueTakesAFollowingNumber) {
  constexpr OptionSpec specs[] = {{"--slug", "S"}, {"--json"}, {"--watch", "SECONDS", Complete::nothing, true}};
  struct Case {
    Args words;
    std::vector<std::string> watches;  // each --watch's value, in order
    Args positional;
  };
  const Case cases[] = {
      {{"--watch"}, {""}, {}},
      {{"--watch", "5"}, {"5"}, {}},
      {{"--watch", "-3"}, {"-3"}, {}},
      {{"--watch", "soon"}, {""}, {"soon"}},
      {{"--watch", "--json", "5"}, {""}, {"5"}},
      {{"--watch", "--slug", "s", "7"}, {"7"}, {}},
      {{"--watch", "--watch", "4"}, {"", "4"}, {}},
      {{"--slug", "--watch", "5"}, {}, {"5"}},
      {{"--watch", "1", "--watch"}, {"1", ""}, {}},
  };
  for (const auto& c : cases) {
    Words o = readWords(c.words, specs);
    std::vector<std::string> watches;
    for (const auto& g : o.inOrder({"--watch"})) watches.push_back(g.value);
    EXPECT_EQ(watches, c.watches) << joinWords(std::vector<std::string_view>(c.words.begin(), c.words.end()));
    EXPECT_EQ(o.flag("--watch"), !c.watches.empty());
    EXPECT_EQ(o.positional, c.positional);
  }
}

// Read where it stands: an option at one typed word only.
TEST(ArgsScan, OptionAtAPlace) {
  constexpr OptionSpec specs[] = {{"--to", "FORM"}, {"--project-only"}};
  struct Case {
    Args words;
    size_t index;
    std::string_view name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{"3.2", "--to", "key"}, 1, "--to", "key"},
      {{"3.2", "--to", "--to"}, 1, "--to", "--to"},
      {{"3.2", "--to"}, 1, "--to", std::nullopt},              // no value after it
      {{"3.2", "x", "--to", "key"}, 1, "--to", std::nullopt},  // elsewhere
      {{"--project-only"}, 0, "--project-only", ""},
      {{"x", "--project-only"}, 0, "--project-only", std::nullopt},
      {{}, 0, "--project-only", std::nullopt},
  };
  for (const auto& c : cases) {
    Words o = readWords(c.words, specs, 1);
    EXPECT_EQ(o.at(c.index, c.name), c.want) << c.index << " " << c.name;
  }
}

// The words offered for a mistyped one: the closest, when close enough for its length.
TEST(ClosestWords, NearestCandidatesOnly) {
  const std::vector<std::string_view> options = {"--command", "--cycle", "--agent", "--file", "--json", "--all"};
  const std::vector<std::string_view> commands = {"parse-epic", "parse-story", "tmux-wrapper", "tmux-status-check",
                                                  "derive-project-slug", "board"};
  struct Case {
    std::string_view word;
    const std::vector<std::string_view>& candidates;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"--comand", options, {"--command"}},           // a letter left out
      {"--fiel", options, {"--file"}},                // two letters swapped: one edit
      {"--jsno", options, {"--json"}},
      {"--AGENT", options, {"--agent"}},              // letter case aside
      {"--cylce", options, {"--cycle"}},
      {"--zzz", options, {}},                         // nothing close
      {"--a", options, {}},                           // too short to say
      {"--command", options, {}},                     // the word itself is no suggestion
      {"parse-epc", commands, {"parse-epic"}},
      {"parse-stroy", commands, {"parse-story"}},
      {"tmux", commands, {"tmux-wrapper", "tmux-status-check"}},  // it begins both
      {"derive-project", commands, {"derive-project-slug"}},
      {"frobnicate", commands, {}},
      {"", commands, {}},
      {"boad", commands, {"board"}},
      {"bored", commands, {}},  // two edits in five letters: too far
  };
  for (const auto& c : cases) EXPECT_EQ(closestWords(c.word, c.candidates), c.want) << c.word;
}

TEST(ClosestWords, JoinedForAMessage) {
  const std::vector<std::string_view> words = {"a", "b", "c"};
  EXPECT_EQ(joinWords(words), "a, b, c");
  EXPECT_EQ(joinWords(words, " or "), "a, b or c");
  EXPECT_EQ(joinWords(std::span(words).first(1), " or "), "a");
  EXPECT_EQ(joinWords({}), "");
}

}  // namespace
