// The shared option scanner and the help flag test.
#include "args.h"

#include <gtest/gtest.h>

#include "text.h"

namespace {

// --state-file takes "--story" as its value, which leaves 3.2 without an option in front of it, so
// it becomes a positional word.
TEST(ArgsScan, ValueIsTheNextWordEvenWhenItLooksLikeAnOption) {
  Args a = {"--state-file", "--story", "3.2"};
  Options o = scanOptions(a, {"--state-file", "--story"});
  EXPECT_EQ(o.get("--state-file"), "--story");
  EXPECT_FALSE(o.has("--story"));
  EXPECT_EQ(o.rest, Args{"3.2"});
}

// The last --epic has no word after it. It must neither clear the "2" already read nor turn up in
// rest.
TEST(ArgsScan, LaterOccurrenceWinsAndTrailingOptionIsIgnored) {
  Args a = {"--epic", "1", "--epic", "2", "--epic"};
  Options o = scanOptions(a, {"--epic"});
  EXPECT_EQ(o.get("--epic"), "2");
  EXPECT_TRUE(o.rest.empty());

  // With no earlier value to fall back on, the lone trailing option counts as absent and the
  // default applies.
  Args alone = {"pos", "--epic"};
  Options p = scanOptions(alone, {"--epic"});
  EXPECT_FALSE(p.has("--epic"));
  EXPECT_EQ(p.get("--epic", "def"), "def");
  EXPECT_EQ(p.rest, Args{"pos"});
}

TEST(ArgsScan, UnknownWordsLandInRest) {
  Args a = {"first", "--verbose", "--slug", "abc", "--slug=x", "-s", "last"};
  Options o = scanOptions(a, {"--slug"});
  // "--slug=x" is not split at the equals sign, and unlisted words keep their order.
  EXPECT_EQ(o.rest, (Args{"first", "--verbose", "--slug=x", "-s", "last"}));
  EXPECT_EQ(o.get("--slug"), "abc");
  // Names are matched exactly.
  EXPECT_FALSE(o.has("--Slug"));
  // The word was given, but it is not in the scanned list, so it is not an option here.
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

// The filter passes over the newest values, "" and "soon", and settles on 9; without it the empty
// last value wins.
TEST(ArgsScan, LastAcceptedValue) {
  auto decimal = [](const std::string& s) { return isDecimal(s); };
  Args a = {"--timeout", "5", "--timeout", "9", "--timeout", "soon", "--timeout", ""};
  Options o = scanOptions(a, {"--timeout"});
  EXPECT_EQ(o.last("--timeout", decimal), "9");
  EXPECT_EQ(o.last("--timeout"), "");

  Args none = {"--timeout", "x", "--timeout", "1.5"};
  // When the filter accepts nothing the answer is nullopt, not the nearest rejected value.
  EXPECT_EQ(scanOptions(none, {"--timeout"}).last("--timeout", decimal), std::nullopt);
}

TEST(ArgsScan, HelpFlag) {
  for (const char* w : {"--help", "-h"}) EXPECT_TRUE(isHelpFlag(w)) << w;
  // Near misses in case, dashes, length or a trailing space must all fail, so the match is exact.
  for (const char* w : {"--HELP", "-H", "-help", "help", "--help ", "", "--h"}) EXPECT_FALSE(isHelpFlag(w)) << w;
}

}  // namespace
