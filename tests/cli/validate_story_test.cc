// validate-story-creation: verdicts on the story-file count, the count and listing
// themselves, and story-id prefixes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli_helper.h"

namespace {

// Compared byte for byte with stderr. Some cases in ArgumentErrors append a "did you mean" hint
// straight after it, so the final newline belongs to the expected text.
const std::string kGeneralUsage =
    "Usage: validate-story-creation <action> [args]\n"
    "\n"
    "Actions:\n"
    "  count <story_id>              - Count current story files\n"
    "  check <story_id> --before N --after N  - Validate creation\n"
    "  list <story_id>               - List matching files\n"
    "  prefix <story_id>             - Convert story ID to file prefix\n";
// The answer of check when the id is empty or a count is absent or negative; a count that is no
// integer gets an "Invalid" message instead.
const std::string kCheckUsage = "Usage: validate-story-creation check <story_id> --before N --after N\n";
// Relative on purpose: the tests join it to whichever temporary folder plays the project root.
const std::string kArtifacts = "_kwel-output/implementation-artifacts";

// Points both the working directory and PROJECT_ROOT at the same folder, so a run cannot depend on
// where the test was started. ArtifactsFolderChoice, which needs the two to differ, builds its own
// run.
Result vsc(const std::string& root, std::vector<std::string> args) {
  ::Run r;
  r.args = {"validate-story-creation"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.cwd = root;
  r.env = {{"PROJECT_ROOT", root}};
  return run(r);
}

// Builds the expected JSON line from a count the caller works out as after minus before. The
// prefix goes in unescaped, so a case with a quote in its id must pass the escaped form, as x\"y
// does below.
std::string verdict(int created, int before, int after, const std::string& prefix) {
  std::string reason;
  if (created == 1) {
    reason = "Exactly 1 story file created as expected";
  } else if (created == 0) {
    reason = "No story file created - session may have failed";
  } else if (created < 0) {
    // The sign stays in the text: 4 before and 3 after reads "decreased (-1)".
    reason = "Story files decreased (" + std::to_string(created) + ") - unexpected deletion";
  } else {
    // Reached from 2 upwards, since 1, 0 and the negatives are taken above.
    reason = "RUNAWAY CREATION: " + std::to_string(created) + " files created instead of 1";
  }
  // Exactly one new file is the sole valid outcome, and the action follows from it: two files
  // escalate just as none does.
  bool valid = created == 1;
  return std::string("{\"valid\":") + (valid ? "true" : "false") + ",\"created_count\":" + std::to_string(created) +
         ",\"expected\":1,\"before\":" + std::to_string(before) + ",\"after\":" + std::to_string(after) +
         ",\"prefix\":\"" + prefix + "\",\"action\":\"" + (valid ? "proceed" : "escalate") + "\",\"reason\":\"" +
         reason + "\"}\n";
}

TEST(ValidateStoryCmd, CheckVerdictLines) {
  // Left empty: check works from the numbers it is given, so no story file has to exist.
  TempDir root;
  // These four lines are spelled out rather than built by verdict(), so a mistake in that helper
  // cannot hide a change of the real format.
  EXPECT_EQ(vsc(root.path(), {"check", "3.2", "--before", "4", "--after", "5"}).out,
            "{\"valid\":true,\"created_count\":1,\"expected\":1,\"before\":4,\"after\":5,\"prefix\":\"3-2\","
            "\"action\":\"proceed\",\"reason\":\"Exactly 1 story file created as expected\"}\n");
  EXPECT_EQ(vsc(root.path(), {"check", "3.2", "--before", "4", "--after", "7"}).out,
            "{\"valid\":false,\"created_count\":3,\"expected\":1,\"before\":4,\"after\":7,\"prefix\":\"3-2\","
            "\"action\":\"escalate\",\"reason\":\"RUNAWAY CREATION: 3 files created instead of 1\"}\n");
  EXPECT_EQ(vsc(root.path(), {"check", "3.2", "--before", "4", "--after", "3"}).out,
            "{\"valid\":false,\"created_count\":-1,\"expected\":1,\"before\":4,\"after\":3,\"prefix\":\"3-2\","
            "\"action\":\"escalate\",\"reason\":\"Story files decreased (-1) - unexpected deletion\"}\n");
  EXPECT_EQ(vsc(root.path(), {"check", "3.2", "--before", "4", "--after", "4"}).out,
            "{\"valid\":false,\"created_count\":0,\"expected\":1,\"before\":4,\"after\":4,\"prefix\":\"3-2\","
            "\"action\":\"escalate\",\"reason\":\"No story file created - session may have failed\"}\n");

  struct Case {
    std::vector<std::string> args;
    std::string out;
    // Empty by default, so a case that names no message also demands a silent stderr.
    std::string err = "";
  };
  // Flags may come in either order, and a repeated one takes its last value: --before 1, then
  // --before 3, with --after 2 gives 2 - 3 = -1. A trailing --after without a value leaves the
  // earlier 2 in force. The short form accepts negative counts, which check refuses: -1 and 5 give
  // 5 - (-1) = 6.
  const Case cases[] = {
      {{"check", "1.10.2", "--after", "1", "--before", "0"}, verdict(1, 0, 1, "1-10-2")},
      {{"check", "3-2", "--before", "0", "--after", "2"}, verdict(2, 0, 2, "3-2")},
      {{"check", "3.2", "--before", "1", "--after", "2", "--before", "3"}, verdict(-1, 3, 2, "3-2")},
      {{"check", "3.2", "--before", "+1", "--after", "2"}, verdict(1, 1, 2, "3-2")},
      // Accepted and of no effect here.
      {{"check", "3.2", "--before", "1", "--after", "2", "--artifacts-dir", "/nonexistent"}, verdict(1, 1, 2, "3-2")},
      {{"check", "3.2", "stray", "--before", "1", "--after", "2", "--after"}, verdict(1, 1, 2, "3-2"),
       "--after stands last without its value, so it is ignored (--after N)\n"},
      {{"check", "x\"y", "--before", "1", "--after", "2"}, verdict(1, 1, 2, "x\\\"y")},
      // The short form.
      {{"3.2", "4", "5"}, verdict(1, 4, 5, "3-2")},
      {{"3.2", "4", "7", "ignored"}, verdict(3, 4, 7, "3-2")},
      {{"1.10.2", "5", "4"}, verdict(-1, 5, 4, "1-10-2")},
      {{"3.2", "-1", "5"}, verdict(6, -1, 5, "3-2")},
      {{"3.2", "5", "-1"}, verdict(-6, 5, -1, "3-2")},
      {{"3.2", "0", "0"}, verdict(0, 0, 0, "3-2")},
  };
  for (const auto& c : cases) {
    Result r = vsc(root.path(), c.args);
    std::string label = ::testing::PrintToString(c.args);
    // An escalating verdict also exits 0, so callers must read the JSON, not the status, to learn
    // the outcome.
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST(ValidateStoryCmd, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The whole word must be an integer, hence 5y and 1.5 fail. A flag takes the next word as its
  // value whatever it is, so "--before --after 5" complains about the value "--after". A number
  // like -3 parses but is negative, which brings the usage text instead. In the short form a bad
  // number brings the general usage, not an "Invalid" message.
  const Case cases[] = {
      {{"check", "3.2", "--before", "x", "--after", "5"}, "Invalid --before value: x\n"},
      {{"check", "3.2", "--before", "4", "--after", "5y"}, "Invalid --after value: 5y\n"},
      {{"check", "3.2", "--before", "--after", "5"}, "Invalid --before value: --after\n"},
      {{"check", "3.2", "--before", "1.5", "--after", "5"}, "Invalid --before value: 1.5\n"},
      {{"check", "3.2", "--before", "0"}, kCheckUsage},
      {{"check", "3.2", "--after", "1"}, kCheckUsage},
      {{"check", "3.2", "--after", "5", "--before"},
       kCheckUsage + "--before stands last without its value, so it is ignored (--before N)\n"},
      {{"check", "3.2", "--before", "-3", "--after", "5"}, kCheckUsage},
      {{"check", "3.2", "--before", "3", "--after", "-1"}, kCheckUsage},
      {{"check", "", "--before", "1", "--after", "2"}, kCheckUsage},
      {{"check"}, kCheckUsage},
      {{"count"}, "Usage: validate-story-creation count <story_id>\n"},
      {{"count", ""}, "Usage: validate-story-creation count <story_id>\n"},
      {{"list"}, "Usage: validate-story-creation list <story_id>\n"},
      {{"list", ""}, "Usage: validate-story-creation list <story_id>\n"},
      {{}, kGeneralUsage},
      {{"frobnicate"}, kGeneralUsage},
      {{"3.2", "4"}, kGeneralUsage},
      {{"3.2", "4", "x"}, kGeneralUsage},
      {{"3.2", "4.0", "5"}, kGeneralUsage},
      {{"", "4", "5"}, kGeneralUsage},
      {{"COUNT", "3.2"}, kGeneralUsage + "did you mean count?\n"},
      {{"chek", "3.2", "--before", "1", "--after", "2"}, kGeneralUsage + "did you mean check?\n"},
  };
  TempDir root;
  for (const auto& c : cases) {
    Result r = vsc(root.path(), c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << label;
    // Errors leave stdout empty, so a caller that parses it never meets half an answer.
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST(ValidateStoryCmd, Prefix) {
  TempDir root;
  // Each dot becomes one hyphen, with no merging or trimming: "a..b." turns into "a--b-". An id
  // already written with hyphens passes unchanged.
  const std::pair<std::string, std::string> cases[] = {{"1.10.2", "1-10-2\n"}, {"3.2", "3-2\n"}, {"3-2", "3-2\n"},
                                                       {"a..b.", "a--b-\n"}};
  for (const auto& [id, want] : cases) {
    Result r = vsc(root.path(), {"prefix", id, "ignored"});
    EXPECT_EQ(r.status, 0) << id;
    EXPECT_EQ(r.out, want) << id;
    EXPECT_EQ(r.err, "") << id;
  }
  // A missing id fails without a word, unlike count and list, which print their usage.
  Result none = vsc(root.path(), {"prefix"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
}

// Of these eight names just 3-2-login.md and 3-2-login-b.md match story 3.2. The others each break
// one part of the pattern: the hyphen after the prefix (3-20-search.md, 3-2.md), the start of the
// name (x3-2-a.md), the .md ending (.txt, .bak) or the story number.
void makeStories(const std::string& dir) {
  for (const char* name : {"3-2-login.md", "3-2-login-b.md", "3-20-search.md", "3-2.md", "3-2-x.txt", "x3-2-a.md",
                           "3-1-other.md", "3-2-login.md.bak"}) {
    writeText(dir + "/" + name, "# story\n");
  }
}

TEST(ValidateStoryCmd, CountMatchesThePrefixAndAHyphen) {
  TempDir root;
  makeStories(root / kArtifacts);
  for (const char* id : {"3.2", "3-2"}) {
    Result r = vsc(root.path(), {"count", id});
    EXPECT_EQ(r.status, 0) << id;
    EXPECT_EQ(r.out, "2\n") << id;
    EXPECT_EQ(r.err, "") << id;
  }
  // The mirror of the case above: 3-20-search.md counts for 3.20 though it did not for 3.2.
  EXPECT_EQ(vsc(root.path(), {"count", "3.20"}).out, "1\n");
  EXPECT_EQ(vsc(root.path(), {"count", "4.1"}).out, "0\n");
  EXPECT_EQ(listDir(root / kArtifacts).size(), 8u);  // only read, never changed
}

TEST(ValidateStoryCmd, ArtifactsFolderChoice) {
  // Each folder holds a different number of matches for 3.2 (project 2, cwd 1, other 3), so the
  // printed count tells which one was read.
  TempDir project, cwd, other;
  makeStories(project / kArtifacts);
  writeText(cwd / (kArtifacts + "/3-2-only.md"), "");
  writeText(other / "3-2-a.md", "");
  writeText(other / "3-2-b.md", "");
  writeText(other / "3-2-c.md", "");

  // The type is written ::Run because a test body is a member of a class derived from
  // testing::Test, whose own Run would be found first.
  auto count = [&](std::map<std::string, std::string> env, std::vector<std::string> unset,
                   std::vector<std::string> extra) {
    ::Run r;
    r.args = {"validate-story-creation", "count", "3.2"};
    r.args.insert(r.args.end(), extra.begin(), extra.end());
    r.cwd = cwd.path();
    r.env = std::move(env);
    r.unsetEnv = std::move(unset);
    return run(r).out;
  };
  EXPECT_EQ(count({{"PROJECT_ROOT", project.path()}}, {}, {}), "2\n");
  EXPECT_EQ(count({}, {"PROJECT_ROOT"}, {}), "1\n");
  // An empty PROJECT_ROOT counts as unset, and the working directory is used.
  EXPECT_EQ(count({{"PROJECT_ROOT", ""}}, {}, {}), "1\n");
  EXPECT_EQ(count({{"PROJECT_ROOT", project.path()}}, {}, {"--artifacts-dir", other.path()}), "3\n");
  // The last --artifacts-dir wins, and a folder that does not exist counts as 0 rather than
  // falling back to another.
  EXPECT_EQ(count({{"PROJECT_ROOT", project.path()}}, {}, {"--artifacts-dir", other.path(), "--artifacts-dir",
                                                           project / "nonexistent"}),
            "0\n");
  // A wrong root also gives 0, not the 1 that the working directory would yield.
  EXPECT_EQ(count({{"PROJECT_ROOT", project / "nonexistent"}}, {}, {}), "0\n");
}

TEST(ValidateStoryCmd, ListFormat) {
  TempDir root;
  std::string dir = root / kArtifacts;
  writeText(dir + "/3-2-b.md", "12345");
  writeText(dir + "/3-2-a.md", "");
  writeText(dir + "/3-2-B.md", "1234567890");
  writeText(dir + "/3-20-no.md", "x");
  // Modes are set explicitly because those of new files depend on the umask, and the listing
  // prints them.
  chmod((dir + "/3-2-b.md").c_str(), 0644);
  chmod((dir + "/3-2-a.md").c_str(), 0600);
  chmod((dir + "/3-2-B.md").c_str(), 0755);
  // A dangling link matches by name but has no target to read a mode or size from, so its line
  // below is the bare path.
  ASSERT_EQ(symlink("missing-target", (dir + "/3-2-c.md").c_str()), 0);  // cannot be examined

  Result r = vsc(root.path(), {"list", "3.2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Names sort by byte value, so "B" precedes "a". The leading "-rw-r--r-- 1" is the same on each
  // line whatever the file's mode; the real mode and the size come after it.
  EXPECT_EQ(r.out,
            "Story files matching 3-2-*.md:\n"
            "-rw-r--r-- 1 -rwxr-xr-x 10 " + dir + "/3-2-B.md\n"
            "-rw-r--r-- 1 -rw------- 0 " + dir + "/3-2-a.md\n"
            "-rw-r--r-- 1 -rw-r--r-- 5 " + dir + "/3-2-b.md\n" +
            dir + "/3-2-c.md\n");

  Result none = vsc(root.path(), {"list", "4.1"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "Story files matching 4-1-*.md:\n  (none found)\n");

  // A missing folder lists like an empty one, with status 0.
  Result missing = vsc(root.path(), {"list", "1.10.2", "--artifacts-dir", root / "nowhere"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "Story files matching 1-10-2-*.md:\n  (none found)\n");
}

}  // namespace
