// parse-epic, parse-story-range, epic-complete and parse-story as whole commands: exact
// output lines, error codes and their order, option rules, the sample rules file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>

#include "cli_helper.h"

namespace {

// One run of the command and everything it must answer. Since err defaults to empty, a row that
// leaves it out still asserts that nothing is written to stderr.
struct Case {
  std::vector<std::string> args;
  std::string out;
  int status;
  std::string err = "";
};

// Runs the rows in order from cwd, so the relative file names in args resolve there and come back
// in the output as typed. EXPECT rather than ASSERT lets the later rows run after a failure, and
// the trace names the row by its arguments.
void runCases(const std::string& cwd, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Result r = quorvane(c.args, cwd);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// Two titles are at play: the top heading becomes the answer's epicTitle ("Payments plan"), the
// Epic heading becomes each story's ("Payments"). The four-hash line must be skipped, so the count
// is 3, and 3.02 must keep its zero in storyId and storyNum.
const char kEpic[] =
    "# Payments plan\n"
    "## Epic 3: Payments\n"
    "### Story 3.1: Checkout <fast>\n"
    "### Story 3.02: Refunds\n"
    "#### Story 3.9: not a story\n"
    "### Story 3.10: Receipts\n";

TEST(ParseEpicCmd, StoriesAndErrors) {
  TempDir d;
  writeText(d / "epic-3-pay.md", kEpic);
  // An empty file that exists is a success with count 0, unlike a missing one.
  writeText(d / "empty.md", "");
  // A folder exists under a plausible name, yet must give the same error as a missing file.
  std::filesystem::create_directory(d / "folder.md");
  // Keys come out in alphabetical order, here and in the other expected lines, which is why error
  // stands before ok.
  const std::string notFound = "{\"error\":\"epic_file_not_found\",\"ok\":false}\n";
  // This note goes to stderr only. It appears whether the command then succeeds with an earlier
  // --file or fails for want of one, and the JSON on stdout stays the same.
  const std::string lastFile = "--file stands last without its value, so it is ignored (--file F)\n";
  runCases(d.path(), {
      {{"parse-epic", "--file", "epic-3-pay.md"},
       "{\"count\":3,\"epicTitle\":\"Payments plan\",\"file\":\"epic-3-pay.md\",\"ok\":true,\"stories\":["
       "{\"epicNum\":\"3\",\"epicTitle\":\"Payments\",\"storyId\":\"3.1\",\"storyNum\":\"1\","
       "\"title\":\"Checkout \\u003cfast\\u003e\"},"
       "{\"epicNum\":\"3\",\"epicTitle\":\"Payments\",\"storyId\":\"3.02\",\"storyNum\":\"02\",\"title\":\"Refunds\"},"
       "{\"epicNum\":\"3\",\"epicTitle\":\"Payments\",\"storyId\":\"3.10\",\"storyNum\":\"10\",\"title\":\"Receipts\"}]}\n",
       0},
      // The path is echoed as passed; a later --file wins; a last --file without value is ignored.
      {{"parse-epic", "--file", "nope.md", "--file", "./empty.md", "--file"},
       "{\"count\":0,\"epicTitle\":\"\",\"file\":\"./empty.md\",\"ok\":true,\"stories\":[]}\n", 0, lastFile},
      {{"parse-epic"}, notFound, 1},
      {{"parse-epic", "--file"}, notFound, 1, lastFile},
      {{"parse-epic", "--file", ""}, notFound, 1},
      {{"parse-epic", "--file", "nope.md"}, notFound, 1},
      {{"parse-epic", "--file", "folder.md"}, notFound, 1},
  });
}

// Indices are 1-based and cut to the total: 1-1000000000 with total 3 gives 1, 2, 3. An input that
// names no index, such as the story id 3.2, is a success with count 0, not an error.
TEST(ParseStoryRangeCmd, Answers) {
  TempDir d;
  // One error covers an absent or empty input and a total that is absent, not a number or below 1.
  // Zero is still a decimal number, so "--total 2 --total 0" replaces the 2 and fails, while a
  // trailing "x" leaves the 2 in force.
  const std::string missing = "{\"error\":\"missing_input_or_total\",\"ok\":false}\n";
  // count is the number of indices, not of ids: 1-4 with only two ids gives count 4 and two
  // storyIds.
  runCases(d.path(), {
      {{"parse-story-range", "--input", "1-3, 5", "--total", "6", "--ids", "3.1,3.2,3.3,3.4,3.5,3.6"},
       "{\"count\":4,\"indices\":[1,2,3,5],\"ok\":true,\"storyIds\":[\"3.1\",\"3.2\",\"3.3\",\"3.5\"]}\n", 0},
      {{"parse-story-range", "--input", "ALL", "--total", "3"},
       "{\"count\":3,\"indices\":[1,2,3],\"ok\":true,\"storyIds\":[]}\n", 0},
      {{"parse-story-range", "--input", "1-1000000000", "--total", "3"},
       "{\"count\":3,\"indices\":[1,2,3],\"ok\":true,\"storyIds\":[]}\n", 0},
      {{"parse-story-range", "--input", "3.2", "--total", "5", "--ids", "a,b"},
       "{\"count\":0,\"indices\":[],\"ok\":true,\"storyIds\":[]}\n", 0},
      // Empty entries keep their positions; positions past the list give no id but count.
      {{"parse-story-range", "--input", "2-3", "--total", "3", "--ids", " 3.1 ,, 3.3 "},
       "{\"count\":2,\"indices\":[2,3],\"ok\":true,\"storyIds\":[\"\",\"3.3\"]}\n", 0},
      {{"parse-story-range", "--input", "1-4", "--total", "9", "--ids", "a,b"},
       "{\"count\":4,\"indices\":[1,2,3,4],\"ok\":true,\"storyIds\":[\"a\",\"b\"]}\n", 0},
      {{"parse-story-range", "--input", "1", "--total", "2", "--ids", ""},
       "{\"count\":1,\"indices\":[1],\"ok\":true,\"storyIds\":[]}\n", 0},
      // The last --total that is a decimal number counts.
      {{"parse-story-range", "--input", "all", "--total", "2", "--total", "x"},
       "{\"count\":2,\"indices\":[1,2],\"ok\":true,\"storyIds\":[]}\n", 0},
      {{"parse-story-range", "--input", "all", "--total", "2", "--total", "0"}, missing, 1},
      {{"parse-story-range", "--input", "all", "--total", "0"}, missing, 1},
      {{"parse-story-range", "--input", "all", "--total", "-3"}, missing, 1},
      {{"parse-story-range", "--input", "all", "--total", "three"}, missing, 1},
      {{"parse-story-range", "--input", "all"}, missing, 1},
      {{"parse-story-range", "--input", "", "--total", "3"}, missing, 1},
      {{"parse-story-range", "--total", "3"}, missing, 1},
  });
}

TEST(EpicCompleteCmd, Answers) {
  TempDir d;
  // The highest story has to be found by number, because as text 3.10 sorts before 3.2. The range
  // 3.9, 3.10 completes the epic although it leaves out 3.1 and 3.2: holding the highest story is
  // enough.
  writeText(d / "epic.md", "### Story 3.1: a\n### Story 3.2: b\n### Story 3.10: c\n");
  // Here 3.02 is reported as 3.2 and matches 3.2 in the range, whereas parse-epic echoes the
  // number as written.
  writeText(d / "zero.md", "### Story 3.1: a\n### Story 3.02: b\n");
  // Three near misses: one hash too many, a lower-case word and no colon. None counts as a story,
  // so the file is found but has no stories.
  writeText(d / "none.md", "#### Story 3.1: x\n### story 3.1: x\n### Story 3.1 x\n");
  // Leaving out --range is no error and just answers false; leaving out --epic reads as a file
  // that was not found.
  runCases(d.path(), {
      {{"epic-complete", "--epic", "epic.md", "--range", "3.9, 3.10"},
       "{\"epicComplete\":true,\"maxEpicStory\":\"3.10\",\"ok\":true}\n", 0},
      {{"epic-complete", "--epic", "epic.md", "--range", "3.1,3.2"},
       "{\"epicComplete\":false,\"maxEpicStory\":\"3.10\",\"ok\":true}\n", 0},
      {{"epic-complete", "--epic", "epic.md"}, "{\"epicComplete\":false,\"maxEpicStory\":\"3.10\",\"ok\":true}\n", 0},
      {{"epic-complete", "--epic", "zero.md", "--range", "3.2"},
       "{\"epicComplete\":true,\"maxEpicStory\":\"3.2\",\"ok\":true}\n", 0},
      {{"epic-complete", "--epic", "none.md"}, "{\"error\":\"no_stories_found\",\"ok\":false}\n", 1},
      {{"epic-complete", "--epic", "missing.md"}, "{\"error\":\"epic_file_not_found\",\"ok\":false}\n", 1},
      {{"epic-complete", "--range", "3.1"}, "{\"error\":\"epic_file_not_found\",\"ok\":false}\n", 1},
  });
}

// Runs of blanks in a title are kept, while description lines are joined by one blank, with the
// dependency line among them. The indented heading neither starts story 3.4 nor ends story 3.3.
const char kStories[] =
    "# Plan\n"
    "## Epic 3: Payments\n"
    "### Story 3.2: OAuth   refunds\n"
    "Refund a payment.\n"
    "**Dependencies**: Story 3.1\n"
    "Acceptance Criteria:\n"
    "1. money returns\n"
    "2. user told\n"
    "### Story 3.3: Receipt\n"
    "Dependencies: None\n"
    "    ### Story 3.4: indented\n";

// The answer for story 3.2 with only the scoring left open. complexity is pasted in unquoted, so
// it must be a complete JSON object.
std::string story32(const std::string& complexity) {
  return "{\"acceptanceCriteria\":[\"1. money returns\",\"2. user told\"],\"complexity\":" + complexity +
         ",\"dependencies\":\"Story 3.1\",\"description\":\"Refund a payment. **Dependencies**: Story 3.1\","
         "\"ok\":true,\"storyId\":\"3.2\",\"title\":\"OAuth   refunds\"}\n";
}

TEST(ParseStoryCmd, ScoresAStory) {
  TempDir d;
  writeText(d / "epic.md", kStories);
  // An object without keys is a valid rules file: nothing scores, so story 3.2 gets 0 and Low.
  writeText(d / "empty.json", "{}");
  // Story 3.2 scores Auth 3, two criteria 1, dependency 2 and size 1, which makes 7, above
  // medium_max 6 and so High. Its 14 words are 2 of title, 6 of description and 6 of criteria.
  // Auth matches "OAuth", so case is ignored, and the rule whose pattern does not compile is
  // passed over without its 9 points or an error.
  writeText(d / "rules.json",
            R"({"thresholds":{"low_max":3,"medium_max":6},
                "structural_rules":{"ac_count_medium":1,"ac_count_medium_score":1,"dependency_score":2,
                                    "large_story_word_threshold":5,"large_story_score":1},
                "rules":[{"label":"Auth","pattern":"auth|oauth","score":3},{"label":"Broken","pattern":"(","score":9}]})");
  runCases(d.path(), {
      {{"parse-story", "--epic", "epic.md", "--story", "3.2", "--rules", "empty.json"},
       story32("{\"level\":\"Low\",\"reasons\":[],\"score\":0}"), 0},
      {{"parse-story", "--epic", "epic.md", "--story", "3.2", "--rules", "rules.json"},
       story32("{\"level\":\"High\",\"reasons\":[\"Auth\",\"Elevated AC count (2)\",\"Has explicit dependencies\","
               "\"Large story (14 words)\"],\"score\":7}"),
       0},
      // No criteria label: every line is description; "None" adds nothing; the section runs to the end.
      {{"parse-story", "--epic", "epic.md", "--story", "3.3", "--rules", "rules.json"},
       "{\"acceptanceCriteria\":[],\"complexity\":{\"level\":\"Low\",\"reasons\":[\"Large story (7 words)\"],"
       "\"score\":1},\"dependencies\":\"None\",\"description\":\"Dependencies: None ### Story 3.4: indented\","
       "\"ok\":true,\"storyId\":\"3.3\",\"title\":\"Receipt\"}\n",
       0},
  });
}

// Every form of the label gives the text after it, "none" in any of them adds no score, and
// the line is no acceptance criterion, before or after the criteria's label.
TEST(ParseStoryCmd, DependencyLabelForms) {
  TempDir d;
  // With only dependency_score set, the total is the dependency's share alone: 2 or 0.
  writeText(d / "rules.json", R"({"structural_rules":{"dependency_score":2}})");
  struct Case {
    // The text expected once the label is cut out of the line. "- **Dependencies:** None" leaves
    // the dash and both blanks, "-  None"; as that is not exactly "none" it scores 2, just as
    // "none yet" does.
    std::string line, dependencies;
    int score;
  } cases[] = {
      {"Dependencies: Story 4.0", "Story 4.0", 2},      {"**Dependencies**: Story 4.0", "Story 4.0", 2},
      {"**Dependencies:** Story 4.0", "Story 4.0", 2},  {"**Dependencies:** none", "none", 0},
      {"- **Dependencies:** None", "-  None", 2},        {"**Dependencies**: none", "none", 0},
      {"Dependencies: none yet", "none yet", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // After the criteria's label a line starting with a dash could pass for a criterion, so each
    // form is tried on both sides of it.
    for (bool afterCriteria : {false, true}) {
      std::string body = afterCriteria ? "As a user.\n**Acceptance Criteria:**\n- one\n" + c.line + "\n"
                                       : "As a user.\n" + c.line + "\n**Acceptance Criteria:**\n- one\n";
      writeText(d / "epic.md", "## Epic 4: E\n\n### Story 4.1: T\n\n" + body + "\n### Story 4.2: Next\n");
      Result r = quorvane({"parse-story", "--epic", "epic.md", "--story", "4.1", "--rules", "rules.json"}, d.path());
      // Stops here on failure, since an error answer lacks the keys read below and at() would
      // throw.
      ASSERT_EQ(r.status, 0) << r.out;
      auto got = nlohmann::json::parse(r.out);
      EXPECT_EQ(got.at("dependencies"), c.dependencies);
      EXPECT_EQ(got.at("complexity").at("score"), c.score);
      // The criterion keeps its list dash, and being the only element proves that the dependency
      // line was not collected.
      EXPECT_EQ(got.at("acceptanceCriteria"), nlohmann::json::array({"- one"}));
    }
  }
}

// A story's section ends at the next heading in any form the heading patterns read, as
// parse-epic reads it: two blanks or a tab after the hashes or the word.
TEST(ParseStoryCmd, SectionEndsAtAnyHeadingForm) {
  TempDir d;
  writeText(d / "rules.json", "{}");
  for (const std::string next : {"###  Story 5.2: Next", "###\tStory 5.2: Next", "### Story\t5.2: Next",
                                 "##  Epic 6: Next", "##\tEpic 6: Next"}) {
    SCOPED_TRACE(next);
    // If the heading form were not recognized, the last line would join the description, which
    // must be exactly "Own line."
    writeText(d / "epic.md", "### Story 5.1: First\nOwn line.\n" + next + "\nNot the first story's.\n");
    Result r = quorvane({"parse-story", "--epic", "epic.md", "--story", "5.1", "--rules", "rules.json"}, d.path());
    EXPECT_EQ(r.out,
              "{\"acceptanceCriteria\":[],\"complexity\":{\"level\":\"Low\",\"reasons\":[],\"score\":0},"
              "\"dependencies\":\"\",\"description\":\"Own line.\",\"ok\":true,\"storyId\":\"5.1\",\"title\":\"First\"}\n");
  }
}

TEST(ParseStoryCmd, SampleRulesFileIsValid) {
  TempDir d;
  writeText(d / "epic.md", "### Story 1.1: Password login\nAdd a login API.\n");
  // The sample is named from the source folder because the command runs in the temporary one.
  // Changing the sample's labels, patterns, scores or thresholds can change the answer expected
  // here.
  Result r = quorvane({"parse-story", "--epic", "epic.md", "--story", "1.1", "--rules",
                       std::string(QUORVANE_SOURCE_DIR) + "/examples/complexity-rules.json"},
                      d.path());
  EXPECT_EQ(r.out,
            "{\"acceptanceCriteria\":[],\"complexity\":{\"level\":\"Medium\",\"reasons\":[\"Security or "
            "authentication\",\"External integration\"],\"score\":5},\"dependencies\":\"\",\"description\":\"Add a "
            "login API.\",\"ok\":true,\"storyId\":\"1.1\",\"title\":\"Password login\"}\n");
  EXPECT_EQ(r.status, 0);
}

// The rows pin five steps: the options and the epic's path, the rules file's presence, reading the
// epic, finding the story, and last the rules' content. Moving a step changes which error wins
// when two things are wrong.
TEST(ParseStoryCmd, ErrorsInOrder) {
  TempDir d;
  writeText(d / "epic.md", kStories);
  writeText(d / "rules.json", "{}");
  // A score must be a whole number. Unlike a bad pattern, a fraction or a quoted number rejects
  // the entire file.
  writeText(d / "float.json", R"({"rules":[{"label":"a","pattern":"a","score":1.5}]})");
  writeText(d / "text.json", R"({"rules":[{"label":"a","pattern":"a","score":"2"}]})");
  writeText(d / "broken.json", "{");
  std::filesystem::create_directory(d / "folder");
  // Named pipes exist but are never read.
  ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0644), 0);
  const std::string missing = "{\"error\":\"missing_epic_or_story\",\"ok\":false}\n";
  const std::string noRules = "{\"error\":\"rules_file_not_found\",\"ok\":false}\n";
  const std::string noStory = "{\"error\":\"story_not_found\",\"ok\":false}\n";
  // An empty string here leaves the option out altogether; it does not pass an empty value.
  auto ps = [](std::string epic, std::string story, std::string rules) {
    std::vector<std::string> a = {"parse-story"};
    if (!epic.empty()) a.insert(a.end(), {"--epic", epic});
    if (!story.empty()) a.insert(a.end(), {"--story", story});
    if (!rules.empty()) a.insert(a.end(), {"--rules", rules});
    return a;
  };
  // Rows with two faults show the order. Story 9.9 with nope.json reports the rules, but with
  // broken.json the story, as content is parsed only after the lookup. A pipe as epic passes the
  // presence check, so nope.json is reported first; with good rules the refused read gives the
  // epic's error.
  runCases(d.path(), {
      {ps("", "3.2", "rules.json"), missing, 1},
      {ps("epic.md", "", "rules.json"), missing, 1},
      {ps("nope.md", "3.2", "nope.json"), missing, 1},
      {ps("folder", "3.2", "rules.json"), missing, 1},
      {ps("epic.md", "3.2", ""), noRules, 1},
      {ps("epic.md", "9.9", "nope.json"), noRules, 1},
      {ps("epic.md", "3.2", "folder"), noRules, 1},
      {ps("pipe", "9.9", "nope.json"), noRules, 1},
      {ps("pipe", "9.9", "rules.json"), missing, 1},
      {ps("epic.md", "9.9", "broken.json"), noStory, 1},
      {ps("epic.md", "3-2", "rules.json"), noStory, 1},
      {ps("epic.md", "3.4", "rules.json"), noStory, 1},
      {ps("epic.md", "3.2", "pipe"), noRules, 1},
      {ps("epic.md", "3.2", "broken.json"), noRules, 1},
      {ps("epic.md", "3.2", "float.json"), noRules, 1},
      {ps("epic.md", "3.2", "text.json"), noRules, 1},
      {{"parse-story", "--epic", "epic.md", "--story", "3.2", "--rules", "rules.json", "--story"},
       story32("{\"level\":\"Low\",\"reasons\":[],\"score\":0}"), 0,
       "--story stands last without its value, so it is ignored (--story ID)\n"},
  });
}

}  // namespace
