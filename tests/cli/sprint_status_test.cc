// orchestrator-helper sprint-status: get, exists and check-epic over project trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_helper.h"

namespace {

// The two places under a project root where the tests put the YAML file. When both files exist the
// preferred one is read, and the legacy one is the fallback when the preferred path is absent or
// is a folder; FileLocations holds the command to that order.
const std::string kPreferred = "_kwel-output/implementation-artifacts/sprint-status.yaml";
const std::string kLegacy = "_kwel-output/sprint-status.yaml";
// What get prints when there is no file to read. It differs from notFound() in having no story
// field, a status of "unknown" and a reason, so a missing file can be told from a missing entry.
const std::string kNoFile = "{\"found\":false,\"status\":\"unknown\",\"reason\":\"sprint-status.yaml not found\"}\n";

// The environment's PROJECT_ROOT and the working directory both name the same tree, so these tests
// pass whichever of the two the command goes by.
Result sprint(const std::string& root, std::vector<std::string> args) {
  ::Run r;
  r.args = {"orchestrator-helper", "sprint-status"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.env = {{"PROJECT_ROOT", root}};
  r.cwd = root;
  return run(r);
}

// Both strings are pasted into the JSON unescaped, so a caller must pass them as they look after
// escaping: the key x"y is given here with a backslash before its quote. `done` is passed by hand,
// not worked out from `status`, which lets the rows say that "Done" and a quoted "done" do not
// count as done.
std::string found(const std::string& story, const std::string& status, bool done) {
  return "{\"found\":true,\"story\":\"" + story + "\",\"status\":\"" + status + "\",\"done\":" +
         (done ? "true" : "false") + "}\n";
}
std::string notFound(const std::string& story) {
  return "{\"found\":false,\"story\":\"" + story + "\",\"status\":\"not_found\"}\n";
}

TEST(SprintStatusCmd, GetLines) {
  struct Case {
    std::string file, key, out;
  };
  // The rows describe two ways to match. An entry equal to the key wins; failing that, the first
  // entry starting with the key plus a dash is taken, and only for this prefix do dots in the key
  // become dashes. So "3.2" finds "3-2-login" through "3-2-" but not a bare "3-2", and "3-1" does
  // not pick up "3-10-x".
  const Case cases[] = {
      {"3-2: review\n", "3-2", found("3-2", "review", false)},
      // By prefix; the answer names the key as asked.
      {"3-2-login: done\n", "3-2", found("3-2", "done", true)},
      {"3-2: done\n", "3.2", notFound("3.2")},
      {"3-2-login: done\n", "3.2", found("3.2", "done", true)},
      {"3-2-login-extra: done\n", "3-2-login", found("3-2-login", "done", true)},
      // The exact entry wins over an earlier prefix entry.
      {"3-2-a: done\n3-2: review\n", "3-2", found("3-2", "review", false)},
      // Shared prefixes.
      {"3-10-x: done\n3-1x: done\n", "3-1", notFound("3-1")},
      {"3-10-big: done\n3-1-small: review\n", "3.1", found("3.1", "review", false)},
      {"3-1-small: review\n3-10-big: done\n", "3-10", found("3-10", "done", true)},
      // Statuses.
      {"3-2-login: \"done\"\n", "3-2-login", found("3-2-login", "\\\"done\\\"", false)},
      {"3-2-login: Done\n", "3-2-login", found("3-2-login", "Done", false)},
      {"3-2-login: done # reviewed\n", "3-2-login", found("3-2-login", "done", true)},
      {"3-2-login:\n  in-progress\n", "3-2-login", found("3-2-login", "in-progress", false)},
      {"3-2-login:\n\n\n done\n", "3.2", found("3.2", "done", true)},
      {"3-1-a: backlog\r\n3-2-login: done\r\n", "3-2-login", found("3-2-login", "done", true)},
      {"3-1-a: backlog\r\n3-2-login: review\r\n", "3.2", found("3.2", "review", false)},
      {"development_status:\n  epic-3: in-progress\n    3-2-login: done\n", "3-2", found("3-2", "done", true)},
      {"# 3-2-login: done\n", "3-2-login", notFound("3-2-login")},
      {"x3-2-login: done\n", "3-2", notFound("3-2")},
      // The key is literal text, never a pattern.
      {"3x2: done\n", "3.2", notFound("3.2")},
      {"aab: done\n", "a+b", notFound("a+b")},
      {"a+b: done\n", "a+b", found("a+b", "done", true)},
      {"x\"y: done\n", "x\"y", found("x\\\"y", "done", true)},
      // Written as %q writes them: & < > as they are.
      {"3-2-login: R&D<x>\n", "3.2", found("3.2", "R&D<x>", false)},
      {"a&<b>: done\n", "a&<b>", found("a&<b>", "done", true)},
      {"", "3-2", notFound("3-2")},
      // The key or prefix standing earlier where no entry begins.
      {"# 3-2-login: done\nnote 3-2-login: done\n3-2-login: review\n", "3-2-login", found("3-2-login", "review", false)},
      {"13-2-x: review\nalso: 3-2-a\n\n  3-2-y: done\n", "3.2", found("3.2", "done", true)},
      {"3-2-login x: done\n3-2-login: review\n", "3-2-login", found("3-2-login", "review", false)},
      {"x\n  3-2: done\n", " 3-2", found(" 3-2", "done", true)},
  };
  for (const auto& c : cases) {
    // A new tree for each row, so no row can read the file of the one before.
    TempDir root;
    writeText(root / kPreferred, c.file);
    // The extra word after the key must change nothing in the answer.
    Result r = sprint(root.path(), {"get", c.key, "ignored"});
    EXPECT_EQ(r.out, c.out) << c.key << " in " << ::testing::PrintToString(c.file);
    // A key that is not found is still an answer: exit status 0 and nothing on stderr, the same as
    // for a hit.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

// Each block has its own tree. The first one grows step by step, from no file to the legacy file
// to both, so the order of its writes matters to what is expected after each.
TEST(SprintStatusCmd, FileLocations) {
  {
    TempDir root;
    EXPECT_EQ(sprint(root.path(), {"get", "3-2"}).out, kNoFile);
    EXPECT_EQ(sprint(root.path(), {"exists"}).out, "false\n");
    writeText(root / kLegacy, "3-2-a: done\n");
    EXPECT_EQ(sprint(root.path(), {"exists"}).out, "true\n");
    EXPECT_EQ(sprint(root.path(), {"get", "3.2"}).out, found("3.2", "done", true));
    EXPECT_EQ(sprint(root.path(), {"check-epic", "3"}).out,
              "{\"allStoriesDone\":true,\"count\":1,\"done\":1,\"epic\":\"3\",\"ok\":true,\"stories\":[\"3-2-a\"],"
              "\"total\":1}\n");
    // The preferred file, once there, is the one read.
    writeText(root / kPreferred, "3-2-a: review\n");
    // The two files disagree on purpose, done in the legacy one and review here, so the status
    // shows which was read.
    EXPECT_EQ(sprint(root.path(), {"get", "3.2"}).out, found("3.2", "review", false));
  }
  {
    // A folder in the preferred place is no file.
    TempDir root;
    // mkdir makes one level at a time, so the parents come first; the last call makes a folder
    // bearing the YAML file's own name.
    ASSERT_EQ(mkdir((root / "_kwel-output").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "_kwel-output/implementation-artifacts").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / kPreferred).c_str(), 0755), 0);
    EXPECT_EQ(sprint(root.path(), {"exists"}).out, "false\n");
    EXPECT_EQ(sprint(root.path(), {"get", "3-2"}).out, kNoFile);
    writeText(root / kLegacy, "3-2: done\n");
    EXPECT_EQ(sprint(root.path(), {"get", "3-2"}).out, found("3-2", "done", true));
  }
  {
    // A file that cannot be read counts as missing.
    TempDir root;
    // Written only so that its folder exists, since mkfifo does not create parents.
    writeText(root / "_kwel-output/implementation-artifacts/keep", "");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever.
    // Getting an answer at all shows that the command does not wait on it.
    ASSERT_EQ(mkfifo((root / kPreferred).c_str(), 0644), 0);
    EXPECT_EQ(sprint(root.path(), {"get", "3-2"}).out, kNoFile);
    EXPECT_EQ(sprint(root.path(), {"check-epic", "3"}).out,
              "{\"allStoriesDone\":false,\"count\":0,\"epic\":\"3\",\"ok\":false,"
              "\"reason\":\"sprint-status.yaml not found\"}\n");
  }
}

TEST(SprintStatusCmd, CheckEpic) {
  TempDir root;
  EXPECT_EQ(sprint(root.path(), {"check-epic", "3"}).out,
            "{\"allStoriesDone\":false,\"count\":0,\"epic\":\"3\",\"ok\":false,"
            "\"reason\":\"sprint-status.yaml not found\"}\n");
  // Four stories belong to epic 3. The repeated 3-1-a is listed once, with its first status, and
  // 3.5 counts despite the dot, the space before its colon and the words after "done". Those two
  // make the 2 done, as the quoted "done" of 3-retro does not count. The epic-3 line, the comment,
  // 30-1-x and the line without a colon are left out.
  writeText(root / kPreferred,
            "development_status:\n"
            "  epic-3: in-progress\n"
            "  3-1-a: done\n"
            "  3-2-b: in-progress\n"
            "  3-1-a: backlog\n"
            "  # 3-3-c: done\n"
            "  30-1-x: done\n"
            "  3-4-no-colon\n"
            "  3.5 : done extra\r\n"
            "  3-retro: \"done\"\n"
            "  4-1-d: done\n");
  Result r = sprint(root.path(), {"check-epic", "3"});
  EXPECT_EQ(r.out,
            "{\"allStoriesDone\":false,\"count\":4,\"done\":2,\"epic\":\"3\",\"ok\":true,"
            "\"stories\":[\"3-1-a\",\"3-2-b\",\"3.5\",\"3-retro\"],\"total\":4}\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sprint(root.path(), {"check-epic", "4"}).out,
            "{\"allStoriesDone\":true,\"count\":1,\"done\":1,\"epic\":\"4\",\"ok\":true,\"stories\":[\"4-1-d\"],"
            "\"total\":1}\n");
  // With a file but no story of that epic, allStoriesDone stays false, so an empty epic never
  // passes for a finished one. The exit status is 0 here too; a caller has to look at "ok".
  r = sprint(root.path(), {"check-epic", "5"});
  EXPECT_EQ(r.out, "{\"allStoriesDone\":false,\"count\":0,\"epic\":\"5\",\"ok\":false,\"reason\":\"no_stories_found\"}\n");
  EXPECT_EQ(r.status, 0);
}

TEST(SprintStatusCmd, Usage) {
  TempDir root;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // With no subcommand the usage line leaves out check-epic, while an unknown one gets the full
  // list. A near miss, by letter case or by one extra letter, also gets a hint but is not run. A
  // known subcommand without its operand gets its own usage line.
  const Case cases[] = {
      {{}, "Usage: orchestrator-helper sprint-status <get|exists> [args]\n"},
      {{"list"}, "Usage: orchestrator-helper sprint-status <get|exists|check-epic> [args]\n"},
      {{"GET", "3-2"}, "Usage: orchestrator-helper sprint-status <get|exists|check-epic> [args]\ndid you mean get?\n"},
      {{"check-epics", "3"}, "Usage: orchestrator-helper sprint-status <get|exists|check-epic> [args]\ndid you mean check-epic?\n"},
      {{"get"}, "Usage: orchestrator-helper sprint-status get <story_key>\n"},
      {{"check-epic"}, "Usage: orchestrator-helper sprint-status check-epic <epic>\n"},
  };
  for (const auto& c : cases) {
    Result r = sprint(root.path(), c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    // Usage errors go to stderr alone with exit status 1, so a caller reading stdout for JSON gets
    // nothing to parse.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
