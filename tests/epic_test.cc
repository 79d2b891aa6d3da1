// Epic documents: finding epic files, headings, range selection, highest ids, story
// sections, the rules reader and scoring.
#include "epic.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli_helper.h"

namespace {

using Ids = std::vector<int64_t>;
using Texts = std::vector<std::string>;

// The folders are searched in a fixed order, with implementation-artifacts ahead of docs/epics,
// and within one folder the name that sorts first by bytes wins. No match gives an empty string,
// not an error.
TEST(EpicFile, FolderOrderThenByteOrder) {
  TempDir root;
  std::string artifacts = root / "_kwel-output/implementation-artifacts", docs = root / "docs/epics";
  std::filesystem::create_directories(artifacts);
  std::filesystem::create_directories(docs);
  EXPECT_EQ(findEpicFile(root.path(), "2"), "");
  // The -b file is made before the -a file, so a result that followed creation order would fail
  // the check below.
  writeText(docs + "/epic-2-b.md", "");
  writeText(docs + "/epic-2-a.md", "");
  writeText(docs + "/epic-20-a.md", "");
  EXPECT_EQ(findEpicFile(root.path(), "2"), docs + "/epic-2-a.md");
  // This folder holds just the -b name while docs/epics still has an -a name, which shows that
  // folder order counts before name order.
  writeText(artifacts + "/epic-2-b.md", "");
  EXPECT_EQ(findEpicFile(root.path(), "2"), artifacts + "/epic-2-b.md");
  // The number stands in the pattern as written: 2 is not 20, and 02 is not 2.
  EXPECT_EQ(findEpicFile(root.path(), "20"), docs + "/epic-20-a.md");
  EXPECT_EQ(findEpicFile(root.path(), "02"), "");
  EXPECT_EQ(findEpicFile(root.path(), ""), "");
  EXPECT_EQ(findEpicFile("", "2"), "");
}

TEST(EpicDocument, HeadingsAndEpicTitles) {
  // The text mixes CRLF and LF endings, extra blanks and near misses. Four hashes, an indented
  // heading, a lower-case "story" and a missing colon each keep a line from being a story heading.
  EpicDocument doc = parseEpicDocument(
      "intro\r\n"
      "#  Plan \r\n"
      "# Second title\n"
      "### Story 1.1: Before any epic\n"
      "##   Epic 3:   Payments  \n"
      "### Story 3.01:  Checkout \r\n"
      "#### Story 3.2: four hashes\n"
      " ### Story 3.3: indented\n"
      "### story 3.4: lower case\n"
      "### Story 3.5 no colon\n"
      "### Story 3.6:\n"
      "## Epic 4:\n"
      "### Story 3.7: in epic four\n"
      "### Story 3.8: bad \xff byte\n");
  EXPECT_EQ(doc.title, "Plan");
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> got;
  // Flattening to tuples lets one comparison cover the number of stories, their order and these
  // five fields.
  for (const auto& s : doc.stories) got.emplace_back(s.epicNum, s.storyNum, s.storyId, s.title, s.epicTitle);
  // The epic number comes from the story's own id, but the epic title comes from the nearest epic
  // heading above. Story 3.7 stands under "## Epic 4:", so it keeps epic number 3 and gets that
  // heading's empty title, not "Payments". Numbers stay text, so "01" keeps its zero.
  decltype(got) want = {
      {"1", "1", "1.1", "Before any epic", ""},
      {"3", "01", "3.01", "Checkout", "Payments"},
      {"3", "6", "3.6", "", "Payments"},
      {"3", "7", "3.7", "in epic four", ""},
      {"3", "8", "3.8", "bad \xff byte", ""},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(parseEpicDocument("no headings\n").title, "");
  EXPECT_TRUE(parseEpicDocument("").stories.empty());
}

// The input is a comma list of numbers and ranges. The result is ascending, free of duplicates and
// clipped to 1..total, and a part that cannot be read is dropped without spoiling the others.
// Reversed ends are swapped: "2--3" splits into 2 and -3, becomes -3..2, and clipping leaves 1 and
// 2.
TEST(StoryRange, Selections) {
  struct Case {
    std::string input;
    int64_t total;
    Ids want;
  } cases[] = {
      {"1-3, 5", 6, {1, 2, 3, 5}},
      {"ALL", 3, {1, 2, 3}},
      {" a l l ", 2, {1, 2}},
      {"1 2", 20, {12}},  // blanks are removed, they do not separate
      {"0,4-9", 5, {4, 5}},
      {"2,2,1-2", 5, {1, 2}},
      {"5-3", 9, {3, 4, 5}},
      {"1-1000000000", 3, {1, 2, 3}},
      {"-5-2", 9, {}},  // the first "-" splits: "" is no number
      {"2--3", 9, {1, 2}},
      {"9223372036854775807", 3, {}},
      {"1-9223372036854775807", 2, {1, 2}},
      {"-9223372036854775807-9223372036854775807", 2, {}},  // "" on the left
      {"3.2", 5, {}},
      {"x,,3,a-b,4-", 5, {3}},
      {"+2", 5, {2}},
      {"7-9,1,8-12", 10, {1, 7, 8, 9, 10}},
      {"3-4,1-10,2", 6, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(selectStoryRange(c.input, c.total), c.want);
  }
}

TEST(StoryRange, HugeTotalOnlyListsTheChosenPart) {
  // With this total, work that grows with the total instead of the selection would not finish. The
  // range also ends at the largest int64_t, where stepping a counter once more would overflow.
  int64_t total = INT64_MAX;
  EXPECT_EQ(selectStoryRange("9223372036854775806-9223372036854775807", total),
            (Ids{INT64_MAX - 1, INT64_MAX}));
}

TEST(EpicComplete, HighestIds) {
  // Ids compare as number pairs, epic first and then story, so 3.10 is above 3.2 although it sorts
  // lower as text.
  EXPECT_EQ(maxStoryHeading("### Story 3.1: a\n### Story 3.10: b\n### Story 3.2: c\n"), StoryNumber(3, 10));
  EXPECT_EQ(maxStoryHeading("### Story 3.02: a\n### Story 2.9: b\n"), StoryNumber(3, 2));
  EXPECT_EQ(maxStoryHeading("### Story 4.1 x\n#### Story 5.1: y\n### story 6.1: z\n"), std::nullopt);
  // A number too large for int64_t is held at INT64_MAX, so the heading still counts.
  EXPECT_EQ(maxStoryHeading("### Story 99999999999999999999.1: huge\n"), StoryNumber(INT64_MAX, 1));

  // An empty range list yields 0.0, whereas maxStoryHeading yields nullopt when no heading fits.
  EXPECT_EQ(maxRangeId(""), StoryNumber(0, 0));
  EXPECT_EQ(maxRangeId("3.9, 3.10"), StoryNumber(3, 10));
  // The lone "5" has no point and does not take part; read as 5.0 it would have beaten 4.1.
  EXPECT_EQ(maxRangeId(" 4.1 ,, 3.99,5"), StoryNumber(4, 1));
  // The first point splits the id, and "2.1" is not a number, so the story half becomes 0.
  EXPECT_EQ(maxRangeId("x.y,3.2.1"), StoryNumber(3, 0));
}

// Shared input for the section tests. It holds ids that are prefixes of one another (3.1 and
// 3.10), plain "## " headings inside a story, dependency labels with and without text, and story
// 3.2 placed under Epic 4.
const char kEpic[] =
    "# Plan\n"
    "## Epic 3: Payments\n"
    "### Story 3.1: Checkout\n"
    "As a   shopper\n"
    "\n"
    "  I pay.\t \n"
    "**Dependencies**: none\n"
    "Dependencies:\n"
    "#### Tasks\n"
    "## Acceptance Criteria\n"
    "- pays\n"
    "\n"
    "Acceptance Criteria (again)\n"
    "## Notes\n"
    "  - [ ] task  \n"
    "### Story 3.10: Other\n"
    "Dependencies: Story 3.1\n"
    "## Epic 4: Next\n"
    "### Story 4.1: Next one\n"
    "tail line\n"
    "### Story 3.2: Refunds \n"
    "**Dependencies**:  Story 3.1  Dependencies: x\n"
    "Dependencies: later\n";

TEST(StorySection, BodyCriteriaAndDependencies) {
  auto s = findStorySection(kEpic, "3.1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title, "Checkout");
  // Description lines are joined with runs of blanks reduced to one space, up to the acceptance
  // criteria line. The "####" heading and the dependency lines are ordinary text here.
  EXPECT_EQ(s->description, "As a shopper I pay. **Dependencies**: none Dependencies: #### Tasks");
  // Criteria are the trimmed, non-blank lines after that heading. A repeated criteria heading is
  // left out, while "## Notes" neither ends the section nor is dropped.
  EXPECT_EQ(s->criteria, (Texts{"- pays", "## Notes", "- [ ] task"}));
  EXPECT_EQ(s->dependencies, "none");

  auto other = findStorySection(kEpic, "3.10");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->description, "Dependencies: Story 3.1");  // "## Epic " ends the section
  EXPECT_EQ(other->dependencies, "Story 3.1");

  auto last = findStorySection(kEpic, "4.1");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->description, "tail line");

  auto refunds = findStorySection(kEpic, "3.2");  // the last section runs to the end
  ASSERT_TRUE(refunds);
  EXPECT_EQ(refunds->title, "Refunds");
  // The label is cut out wherever it stands and the inner blanks stay: two before the second label
  // and one after it make the three blanks before "x".
  EXPECT_EQ(refunds->dependencies, "Story 3.1   x");
  EXPECT_TRUE(refunds->criteria.empty());

  // An empty dependency text lets the search go on; none found leaves it empty.
  auto later = findStorySection("### Story 1.1: a\nDependencies:   \nx Dependencies: 1.0\n", "1.1");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->dependencies, "x  1.0");
  // The line that opens the criteria is not searched for dependencies, even though it carries the
  // label.
  EXPECT_EQ(findStorySection("### Story 1.1: a\nAcceptance Criteria Dependencies: 1.0\n", "1.1")->dependencies, "");
}

TEST(StorySection, HeadLineIsExact) {
  EXPECT_FALSE(findStorySection(kEpic, "3-1"));
  EXPECT_FALSE(findStorySection(kEpic, "3"));
  EXPECT_FALSE(findStorySection(" ### Story 3.1: x\n#### Story 3.1: y\n", "3.1"));
  // The id is literal text: its point matches only a point.
  EXPECT_FALSE(findStorySection("### Story 3x1: x\n", "3.1"));
  // Read as a pattern, "3.+" would match this heading.
  EXPECT_FALSE(findStorySection("### Story 3.1: x\n", "3.+"));
  EXPECT_TRUE(findStorySection("### Story 3.1: x\n", "3.1"));
  // The blanks between the words may be tabs or several spaces, and none is needed after the
  // colon.
  EXPECT_TRUE(findStorySection("###\tStory  3.1:x\n", "3.1"));
}

TEST(ComplexityRulesRead, StrictIntegersAndCaseInsensitiveKeys) {
  // The two raw literals join into one JSON text. The 1.5 under the unknown key "extra" does no
  // harm, because integers are demanded just for known fields.
  auto r = parseComplexityRules(
      R"({"Thresholds":{"LOW_MAX":3,"medium_max":6},"structural_rules":{"ac_count_high":6,"Dependency_Score":2},)"
      R"("rules":[{"label":"a","pattern":"x","score":-2},null],"extra":[1.5]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->lowMax, 3);
  EXPECT_EQ(r->mediumMax, 6);
  EXPECT_EQ(r->structural.acCountHigh, 6);
  EXPECT_EQ(r->structural.dependencyScore, 2);
  EXPECT_EQ(r->structural.acCountMedium, 0);
  // The null entry still counts as a rule, with default fields.
  ASSERT_EQ(r->rules.size(), 2u);
  EXPECT_EQ(r->rules[0].score, -2);

  for (const char* ok : {"{}", "null", R"({"thresholds":null,"rules":null})"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(parseComplexityRules(ok));
  }
  // 1e2 and 2.0 are whole in value but are refused: an integer must be written without a fraction
  // or an exponent. Wrong container types and a top level that is neither an object nor null fail
  // too.
  for (const char* bad : {R"({"rules":[{"score":1.5}]})", R"({"rules":[{"score":"2"}]})",
                          R"({"rules":[{"score":1e2}]})", R"({"thresholds":{"low_max":true}})",
                          R"({"thresholds":[]})", R"({"rules":{}})", R"({"rules":[3]})",
                          R"({"rules":[{"label":7}]})", R"({"structural_rules":{"large_story_score":2.0}})",
                          "[]", "", "{", "5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseComplexityRules(bad));
  }
}

// Pattern rules start empty and the structural rules stay off, so a test adds just the rules it
// wants to measure.
ComplexityRules thresholds(int64_t low, int64_t medium) {
  ComplexityRules r;
  r.lowMax = low;
  r.mediumMax = medium;
  return r;
}

TEST(Scoring, Levels) {
  ComplexityRules none;
  StorySection s{"t", "", {}, ""};
  EXPECT_EQ(scoreStory(s, none).level, "Low");
  EXPECT_TRUE(scoreStory(s, none).reasons.empty());

  struct Case {
    int64_t score;
    std::string level;
  } cases[] = {{3, "Low"}, {4, "Medium"}, {6, "Medium"}, {7, "High"}, {-1, "Low"}};
  for (const auto& c : cases) {
    ComplexityRules r = thresholds(3, 6);
    // An empty pattern matches whatever the story holds, so the rule's score becomes the total.
    // Both limits are inclusive: 3 is still Low and 6 still Medium.
    r.rules.push_back({"all", "", c.score});
    EXPECT_EQ(scoreStory(s, r).level, c.level) << c.score;
  }
  ComplexityRules zero = thresholds(0, 0);
  zero.rules.push_back({"all", "", 1});
  // With both limits at 0 the Medium band is empty, so a score of 1 goes straight to High.
  EXPECT_EQ(scoreStory(s, zero).level, "High");
}

TEST(Scoring, PatternRules) {
  ComplexityRules r = thresholds(100, 200);
  // Title, description and criteria are all matched, ignoring case. "(" does not compile and adds
  // neither score nor reason, and "pay" scores once although it occurs twice. The Kelvin sign
  // folds to "k"; its literal is split because the "e" after \xAA would be read as another hex
  // digit.
  r.rules = {{"Auth", "auth|oauth", 3}, {"Broken", "(", 50}, {"Twice", "pay", 2},
             {"Kelvin", "\xE2\x84\xAA" "elvin", 1}, {"Neg", "refund", -4}, {"Miss", "^zzz", 9}};
  StorySection s{"OAuth login", "pay and pay", {"refund", "kelvin"}, ""};
  Complexity c = scoreStory(s, r);
  EXPECT_EQ(c.score, 3 + 2 + 1 - 4);
  EXPECT_EQ(c.reasons, (Texts{"Auth", "Twice", "Kelvin", "Neg"}));

  // Extreme scores saturate instead of overflowing.
  ComplexityRules big = thresholds(0, 0);
  big.rules = {{"a", "", INT64_MAX}, {"b", "", INT64_MAX}};
  EXPECT_EQ(scoreStory(s, big).score, INT64_MAX);
}

TEST(Scoring, StructuralRules) {
  ComplexityRules r = thresholds(100, 200);
  // The limits must be exceeded, not just reached. Three criteria give no reason, and four
  // criteria plus the one-word title make five words, which is not yet a large story.
  r.structural = {.acCountMedium = 3, .acCountHigh = 6, .acCountMediumScore = 1, .acCountHighScore = 5,
                  .dependencyScore = 2, .largeStoryWordThreshold = 5, .largeStoryScore = 7};
  auto withCriteria = [](size_t n) {
    StorySection s{"t", "", {}, ""};
    s.criteria.assign(n, "c");
    return s;
  };
  EXPECT_TRUE(scoreStory(withCriteria(3), r).reasons.empty());
  EXPECT_EQ(scoreStory(withCriteria(4), r).reasons, Texts{"Elevated AC count (4)"});
  EXPECT_EQ(scoreStory(withCriteria(4), r).score, 1);
  // Seven criteria and a title: eight words, so the size rule joins in.
  Complexity seven = scoreStory(withCriteria(7), r);
  EXPECT_EQ(seven.reasons, (Texts{"High AC count (7)", "Large story (8 words)"}));
  // The high count score replaces the medium one: 5 + 7 = 12, without the extra 1.
  EXPECT_EQ(seven.score, 12);

  struct Dep {
    std::string text;
    bool counts;
  } deps[] = {{"None", false}, {"none", false}, {"NONE", false}, {"none yet", true}, {"", false}, {"3.1", true}};
  for (const auto& d : deps) {
    StorySection s{"t", "", {}, d.text};
    // A text that is exactly "none", in whatever case, means no dependencies; "none yet" counts as
    // one. The one-word title keeps the other structural rules silent.
    EXPECT_EQ(scoreStory(s, r).reasons == Texts{"Has explicit dependencies"}, d.counts) << d.text;
  }

  // Rules at 0 are off.
  ComplexityRules off = thresholds(0, 0);
  // The count and word limits stay 0 here. Fifty criteria would exceed them, so a limit of 0 has
  // to switch its rule off instead of meaning "more than zero".
  off.structural = {.acCountMediumScore = 1, .acCountHighScore = 1, .largeStoryScore = 1};
  EXPECT_TRUE(scoreStory(withCriteria(50), off).reasons.empty());
  StorySection dep{"t", "", {}, "3.1"};
  EXPECT_TRUE(scoreStory(dep, off).reasons.empty());
}

}  // namespace

namespace {

TEST(StoryLists, UniqueSortedAndFiltered) {
  // The order follows the number after the point alone, and ties keep their input order: 3.1, 4.1
  // and 3.01 all rank as 1, and "3.x" ranks first. Duplicates are compared as text, so 3.1 and
  // 3.01 both stay.
  EXPECT_EQ(uniqueSortedStories({"3.10", "3.2", "3.1", "3.2", "3.x", "4.1", "3.01"}),
            (Texts{"3.x", "3.1", "4.1", "3.01", "3.2", "3.10"}));
  EXPECT_EQ(uniqueSortedStories({}), Texts{});
  EXPECT_EQ(filterEpicStories({"3.2", "3.10", "3.1", "4.1", "3.2", "31.1", "3-1-x", "3"}, "3"),
            (Texts{"3.1", "3.2", "3.10"}));
  // The epic number is plain text, not a pattern.
  EXPECT_EQ(filterEpicStories({"3.1", "3x.1"}, "3."), Texts{});
}

TEST(StoryLists, Dependents) {
  TempDir d;
  std::string file = d / "epic.md";
  // A story depends on the target if a line in its section has the label, in any case, and names
  // the id after it. Story 3.4 stays out because 3.10, 13.1 and 3-10-x merely contain the digits
  // of the target within longer ids. The first line belongs to no story.
  writeText(file,
            "Dependencies: 3.1 (before any story)\n"
            "### Story 3.1: Login\n"
            "Dependencies: none\n"
            "### Story 3.12: Self\n"
            "dependencies: 3.1, 3.12\n"
            "### Story 3.2: b\n"
            "**Dependencies**: Story 3.1\n"
            "### Story 3.3: c\n"
            "Needs Dependencies: 3-1-login \xff\n"
            "### Story 3.4: d\n"
            "Dependencies: 3.10 and 13.1 and 3-10-x\n"
            "### Story 3.5: e\n"
            "Dependencies:\n"
            "- 3.1\n"
            "mentions 3.1 without the label\n"
            "#### Story 3.6: not a heading\n"
            "Dependencies: 3.1\n"
            "### Story 4.1: f\n"
            "DEPENDENCIES: 3.1\n");
  // 3.6 is no heading, so its line belongs to 3.5.
  EXPECT_EQ(findEpicDependents(file, "3.1", "3-1"), (Texts{"4.1", "3.2", "3.3", "3.5", "3.12"}));
  // Without the dashed form, story 3.3 drops out, since it names its dependency just as 3-1-login.
  EXPECT_EQ(findEpicDependents(file, "3.1", ""), (Texts{"4.1", "3.2", "3.5", "3.12"}));
  EXPECT_EQ(findEpicDependents(file, "3.12", "3-12"), Texts{"3.12"});  // the target itself is kept
  EXPECT_EQ(findEpicDependents(file, "3.9", "3-9"), Texts{});
  // A missing file reads as no dependents, not as an error.
  EXPECT_EQ(findEpicDependents(d / "missing.md", "3.1", "3-1"), Texts{});
}

}  // namespace
