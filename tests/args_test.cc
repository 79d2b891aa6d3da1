// The shared option scanner and the help flag test.
#include "args.h"

#include <gtest/gtest.h>

#include "text.h"

namespace {

TEST(ArgsScan, ValueIsTheNextWordEvenWhenItLooksLikeAnOption) {
  Args a = {"--state-file", "--story", "3.2"};
  Options o = scanOptions(a, {"--state-file", "--story"});
  EXPECT_EQ(o.get("--state-file"), "--story");
  EXPECT_FALSE(o.has("--story"));
  EXPECT_EQ(o.rest, Args{"3.2"});
}

TEST(ArgsScan, LaterOccurrenceWinsAndTrailingOptionIsIgnored) {
  Args a = {"--epic", "1", "--epic", "2", "--epic"};
  Options o = scanOptions(a, {"--epic"});
  EXPECT_EQ(o.get("--epic"), "2");
  EXPECT_TRUE(o.rest.empty());

  Args alone = {"pos", "--epic"};
  Options p = scanOptions(alone, {"--epic"});
  EXPECT_FALSE(p.has("--epic"));
  EXPECT_EQ(p.get("--epic", "def"), "def");
  EXPECT_EQ(p.rest, Args{"pos"});
}

TEST(ArgsScan, UnknownWordsLandInRest) {
  Args a = {"first", "--verbose", "--slug", "abc", "--slug=x", "-s", "last"};
  Options o = scanOptions(a, {"--slug"});
  EXPECT_EQ(o.rest, (Args{"first", "--verbose", "--slug=x", "-s", "last"}));
  EXPECT_EQ(o.get("--slug"), "abc");
  // Names are matched exactly.
  EXPECT_FALSE(o.has("--Slug"));
  EXPECT_FALSE(o.has("--verbose"));
}

TEST(ArgsScan, GetAndHas) {
  Args a = {"--empty", "", "--name", "x"};
  Options o = scanOptions(a, {"--empty", "--name", "--other"});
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
  Options o = scanOptions(a, {"--timeout"});
  EXPECT_EQ(o.last("--timeout", decimal), "9");
  EXPECT_EQ(o.last("--timeout"), "");

  Args none = {"--timeout", "x", "--timeout", "1.5"};
  EXPECT_EQ(scanOptions(none, {"--timeout"}).last("--timeout", decimal), std::nullopt);
}

TEST(ArgsScan, HelpFlag) {
  for (const char* w : {"--help", "-h"}) EXPECT_TRUE(isHelpFlag(w)) << w;
  for (const char* w : {"--HELP", "-H", "-help", "help", "--help ", "", "--h"}) EXPECT_FALSE(isHelpFlag(w)) << w;
}

TEST(ArgsScan, FlagsStandAnywhere) {
  Args a = {"pos", "--json", "--slug", "--all"};
  EXPECT_TRUE(hasFlag(a, "--json"));
  EXPECT_TRUE(hasFlag(a, "--all"));
  EXPECT_FALSE(hasFlag(a, "--verbose"));
  EXPECT_FALSE(hasFlag(a, "--js"));  // whole words only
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
