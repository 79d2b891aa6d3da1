// The state-document readers shared with the epic queries and the agents plan.
#include "state.h"

#include <gtest/gtest.h>

#include "cli_helper.h"

namespace {

using List = std::vector<std::string>;

TEST(StoryRange, InlineAndBlockForms) {
  struct Case {
    std::string doc;
    std::optional<List> want;
  } cases[] = {
      {"---\nstoryRange: [\"1.1\",\"1.2\"]\nstatus: READY\n---\n", List{"1.1", "1.2"}},
      {"---\nstoryRange: [\"R\\u0026D\", \"é\"]\n---\n", List{"R&D", "é"}},
      {"---\r\nstoryRange: [\"1.1\"]\r\n---\r\n", List{"1.1"}},
      // Block list: dash lines until a key at the very start of a line.
      {"---\nstoryRange:\n  - 1.1\n  - '1.2'\nstatus: READY\n  - 1.3\n---\n", List{"1.1", "1.2"}},
      {"---\nstoryRange:\r\n  - \"1.1\"\r\n\r\n  note\r\n- 1.2\r\n---\r\n", List{"1.1", "1.2"}},
      {"---\nstoryRange:\n  -\n  - ''\n  - 2.1\n---\n", List{"2.1"}},
      // A flow list of bare numbers is no array of strings: block-list mode instead.
      {"---\nstoryRange: [1.1, 1.2]\n  - 3.1\n---\n", List{"3.1"}},
      {"---\nstoryRange: null\n---\n", std::nullopt},
      // The whole-text scan meets the closing "---": it ends the list and is no story.
      {"---\nstoryRange:\n---\n- 6.1\n", std::nullopt},
      {"---\nstatus: x\n---\nstoryRange:\n - 6.1\n---\n- 6.2\n", List{"6.1"}},
      // A later line replaces what was gathered; [] empties it, also in its failed forms.
      {"---\nstoryRange: [\"1.1\"]\nstoryRange: [\"2.1\"]\n---\n", List{"2.1"}},
      {"---\nstoryRange:\n - 1.1\nstoryRange: [\"2.1\"]\n---\n", List{"2.1"}},
      {"---\nstoryRange: [\"1.1\"]\nstoryRange: [x, []\n---\n", std::nullopt},
      {"---\nstoryRange: [\"1.1\"]\nstoryRange: bad\n---\n", List{"1.1"}},
      {"---\nstoryRange: [\"1.1\"]\n  storyRange: []\n---\n", std::nullopt},
      // An empty front-matter range falls through to the whole text.
      {"---\nstoryRange: []\n---\nstoryRange: [\"2.1\"]\n", List{"2.1"}},
      {"no front matter\nstoryRange:\n- 4.1\n- 4.2\n", List{"4.1", "4.2"}},
      {"---\n \n---\nstoryRange: [\"5.1\"]\n", List{"5.1"}},
      {"---\nstatus: READY\n---\nbody\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.doc));
    EXPECT_EQ(storyRangeFromText(c.doc), c.want);
  }
}

TEST(StoryRange, ReadsTheFile) {
  TempDir dir;
  writeText(dir / "s.md", "---\nstoryRange: [\"1.1\"]\n---\n");
  EXPECT_EQ(readStoryRangeFromState(dir / "s.md"), List{"1.1"});
  EXPECT_EQ(readStoryRangeFromState(dir / "missing.md"), std::nullopt);
  EXPECT_EQ(readStoryRangeFromState(dir.path()), std::nullopt);
}

TEST(LastAction, TwoLinesBelowTheHeading) {
  struct Case {
    std::string doc, want;
  } cases[] = {
      {"# x\n## Action Log\n\n* dev done\n* older\n", "dev done"},
      {"## Action Log\r\n\r\n  ** **bold** \t\r\n", "bold**"},
      {"## Action Log\n\n- 2024 created\n", "- 2024 created"},
      {"## Action Log (newest first)\nskipped\ntaken\n", "taken"},
      {"## Action Log\n\n", ""},
      {"## Action Log\n", ""},
      {"## Action Log", ""},
      {"## Action Log\n\n*\t x\n", "\t x"},
      {"## Action Log\n\nfirst\n## Action Log\n\nsecond\n", "first"},
      {" ## Action Log\n\nx\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.doc));
    EXPECT_EQ(lastActionFromText(c.doc), c.want);
  }
  TempDir dir;
  EXPECT_EQ(extractLastAction(dir / "missing.md"), "");
}

TEST(BareKey, MatchesKeyAtLineStart) {
  EXPECT_TRUE(startsWithBareKey("status: x"));
  EXPECT_TRUE(startsWithBareKey("a:"));
  EXPECT_TRUE(startsWithBareKey("::"));
  EXPECT_TRUE(startsWithBareKey("é:"));
  EXPECT_FALSE(startsWithBareKey(":"));
  EXPECT_FALSE(startsWithBareKey(" a:"));
  EXPECT_FALSE(startsWithBareKey("a b:"));
  EXPECT_FALSE(startsWithBareKey("- 1.1"));
  EXPECT_FALSE(startsWithBareKey(""));
}

}  // namespace
