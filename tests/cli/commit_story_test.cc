// commit-story and orchestrator-helper commit-ready against real git in fresh repositories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "cli_helper.h"
#include "process.h"

namespace {

// A repository with a test identity of its own and one commit.
std::string freshRepo(const TempDir& top, const std::string& name = "repo") {
  std::string repo = top / name;
  // The folder does not exist yet, so this write, made before git init, also brings it into being.
  writeText(repo + "/tracked.txt", "one\n");
  gitIn(top, repo, {"init", "-q"});
  // Kept in the repository's own config, so the commits that commit-story makes later in a
  // separate process find an identity too; git refuses to commit without one.
  gitIn(top, repo, {"config", "user.name", "Quorvane Test"});
  gitIn(top, repo, {"config", "user.email", "test@quorvane.invalid"});
  gitIn(top, repo, {"config", "commit.gpgsign", "false"});
  gitIn(top, repo, {"add", "-A"});
  gitIn(top, repo, {"commit", "-q", "-m", "initial"});
  return repo;
}

Result commitStory(const TempDir& top, std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
  ::Run r;
  r.args = {"commit-story"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.env = gitEnv(top);
  // map::merge keeps the entries already there: where gitEnv and extra share a name, gitEnv's
  // value wins and the extra one is silently not passed.
  r.env.merge(extra);
  // The working folder is the parent of the repositories, not one of them, so only --repo can lead
  // the command to the right place.
  r.cwd = top.path();
  return run(r);
}

// The answer keeps git's trailing newline. Two heads compare as they are, but the newline must be
// cut off before the hash is matched against JSON.
std::string head(const TempDir& top, const std::string& repo) {
  return gitIn(top, repo, {"rev-parse", "HEAD"});
}

TEST(CommitStoryCmd, CommitsEveryChangeWithTheMessage) {
  TempDir top;
  std::string repo = freshRepo(top);
  std::string before = head(top, repo);

  Result r = commitStory(top, {"--repo", repo, "--story", "3.2", "--title", "Refunds"});
  // Nothing to commit is an answer and not a failure: ok is false, yet the exit status is 0,
  // unlike the errors in the Failures test, which exit with 1.
  EXPECT_EQ(r.out, "{\"error\":\"no_changes\",\"ok\":false}\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(head(top, repo), before);

  writeText(repo + "/tracked.txt", "two\n");
  // One tracked file is modified and one untracked file added in a new folder; the empty porcelain
  // status further down shows that both went into the commit.
  writeText(repo + "/new/file.txt", "new\n");
  r = commitStory(top, {"--repo", repo, "--story", "3.2", "--title", "Refunds"});
  std::string after = head(top, repo);
  EXPECT_NE(after, before);
  EXPECT_EQ(r.out, "{\"commit\":\"" + after.substr(0, after.size() - 1) + "\",\"ok\":true}\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Two newlines: %B ends with the message's own, and git log adds one after the entry.
  EXPECT_EQ(gitIn(top, repo, {"log", "-1", "--format=%B"}), "feat(story-3.2): Refunds\n\n");
  // The old head is the direct parent, so exactly one commit was made.
  EXPECT_EQ(gitIn(top, repo, {"rev-parse", "HEAD~1"}), before);
  EXPECT_EQ(gitIn(top, repo, {"status", "--porcelain"}), "");

  // Quotes, a semicolon and a leading dash reach git as they are.
  ASSERT_EQ(unlink((repo + "/new/file.txt").c_str()), 0);
  const std::string title = "Say \"hi\"; echo 'x' $(false) `id` -m";
  // A repeated option takes its last value, so "old" is dropped. "-4.1" is taken as the value of
  // --story although it starts with a dash, which gives "story--4.1".
  r = commitStory(top, {"--title", "old", "--repo", repo, "--story", "-4.1", "--title", title});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(gitIn(top, repo, {"log", "-1", "--format=%B"}), "feat(story--4.1): " + title + "\n\n");
  EXPECT_EQ(gitIn(top, repo, {"status", "--porcelain"}), "");
}

// A title is one line: its line breaks cannot start a body that forges a trailer.
TEST(CommitStoryCmd, TitleIsOneLine) {
  TempDir top;
  std::string repo = freshRepo(top);
  writeText(repo + "/tracked.txt", "two\n");
  Result r = commitStory(top, {"--repo", repo, "--story", "3.2", "--title", "Fix\n\nSigned-off-by: X <x@y>\r"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Each newline becomes a space, hence the two spaces after "Fix", and the final carriage return
  // leaves nothing behind.
  EXPECT_EQ(gitIn(top, repo, {"log", "-1", "--format=%B"}), "feat(story-3.2): Fix  Signed-off-by: X <x@y>\n\n");
  // With no trailers the format expands to nothing, and only git log's own newline remains.
  EXPECT_EQ(gitIn(top, repo, {"log", "-1", "--format=%(trailers)"}), "\n");
}

TEST(CommitStoryCmd, Failures) {
  TempDir top;
  std::string repo = freshRepo(top);
  writeText(top / "plain-file", "x");
  writeText(top / "not-a-repo/x.txt", "x");
  // Gives every case below something to commit, so a refusal comes from the arguments and not from
  // an unchanged repository.
  writeText(repo + "/change.txt", "x");
  const std::string missing = "{\"error\":\"missing_args\",\"ok\":false}\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err = "";  // the options a missing_args answer lacks
  };
  const std::string noTitle = "missing or empty: --title\n", noStory = "missing or empty: --story\n";
  // An empty value counts as missing, also when it follows a good one: "--story 3.2 ... --story
  // ''" lacks a story because the last value wins. Missing options are named in the order --repo,
  // --story, --title. A plain file given as the repository is answered like an absent path, while
  // a folder outside any repository gets as far as git status.
  const Case cases[] = {
      {{}, missing, "missing or empty: --repo, --story, --title\n"},
      {{"--repo", repo, "--story", "3.2"}, missing, noTitle},
      {{"--repo", repo, "--story", "3.2", "--title"}, missing,
       noTitle + "--title stands last without its value, so it is ignored (--title T)\n"},
      {{"--repo", repo, "--story", "", "--title", "T"}, missing, noStory},
      {{"--repo", repo, "--story", "3.2", "--title", "T", "--story", ""}, missing, noStory},
      {{"--repo", "", "--story", "3.2", "--title", "T"}, missing, "missing or empty: --repo\n"},
      {{"--repo", top / "plain-file", "--story", "3.2", "--title", "T"},
       "{\"error\":\"repo_not_found\",\"ok\":false}\n"},
      {{"--repo", top / "absent", "--story", "3.2", "--title", "T"}, "{\"error\":\"repo_not_found\",\"ok\":false}\n"},
      {{"--repo", top / "not-a-repo", "--story", "3.2", "--title", "T"},
       "{\"error\":\"git_status_failed\",\"ok\":false}\n"},
  };
  // The cases share one repository, which works only as long as none of them changes it; the
  // status check after the loop holds them to that.
  for (const auto& c : cases) {
    Result r = commitStory(top, c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  // Nothing above was staged or committed.
  EXPECT_EQ(gitIn(top, repo, {"status", "--porcelain"}), "?? change.txt\n");

  // A held index lets status run but stops add.
  std::string before = head(top, repo);
  // Git locks the index by creating this file and gives up if it already exists. It has to be
  // removed again before the hook case, which must get past the add.
  writeText(repo + "/.git/index.lock", "");
  Result r = commitStory(top, {"--repo", repo, "--story", "3.2", "--title", "T"});
  EXPECT_EQ(r.out, "{\"error\":\"git_add_failed\",\"ok\":false}\n");
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(unlink((repo + "/.git/index.lock").c_str()), 0);

  // A refusing hook fails the commit and leaves the changes staged.
  writeText(repo + "/.git/hooks/pre-commit", "#!/bin/sh\nexit 1\n");
  // Git skips a hook that is not executable, and the commit would then succeed.
  ASSERT_EQ(chmod((repo + "/.git/hooks/pre-commit").c_str(), 0755), 0);
  r = commitStory(top, {"--repo", repo, "--story", "3.2", "--title", "T"});
  EXPECT_EQ(r.out, "{\"error\":\"commit_failed\",\"ok\":false}\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(head(top, repo), before);
  EXPECT_EQ(gitIn(top, repo, {"status", "--porcelain"}), "A  change.txt\n");
}

Result commitReady(const TempDir& top, const std::string& root, std::vector<std::string> args,
                   std::map<std::string, std::string> extra = {}) {
  ::Run r;
  r.args = {"orchestrator-helper", "commit-ready"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.env = gitEnv(top);
  r.env.merge(extra);
  // Set after the merge and by assignment, so root wins over a PROJECT_ROOT from either map.
  r.env["PROJECT_ROOT"] = root;
  r.cwd = top.path();
  return run(r);
}

TEST(CommitReadyCmd, Answers) {
  TempDir top;
  std::string repo = freshRepo(top);
  const std::string sprint = repo + "/_kwel-output/implementation-artifacts/sprint-status.yaml";

  // Stderr must stay empty in the failing case too: the reason is given in the JSON alone.
  auto expect = [&](std::vector<std::string> args, const std::string& out, int status) {
    Result r = commitReady(top, repo, args);
    EXPECT_EQ(r.out, out) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, status) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  };
  expect({}, "{\"ready\":false,\"reason\":\"story_id required\"}\n", 1);
  // No sprint file yet, so the status is "unknown"; a file that lacks the story gives "not_found"
  // below. The repository is unchanged here, yet the reason is the story's status, so that is
  // judged before the changes are.
  expect({"3.2"}, "{\"current_status\":\"unknown\",\"ready\":false,\"reason\":\"Story not done yet\",\"story\":\"3.2\"}\n",
         0);
  writeText(sprint, "3-2-refunds: review\n");
  expect({"3.2"}, "{\"current_status\":\"review\",\"ready\":false,\"reason\":\"Story not done yet\",\"story\":\"3.2\"}\n",
         0);
  writeText(sprint, "3-1-other: done\n");
  expect({"3.2"},
         "{\"current_status\":\"not_found\",\"ready\":false,\"reason\":\"Story not done yet\",\"story\":\"3.2\"}\n", 0);

  writeText(sprint, "3-2-refunds: done\n");
  // The sprint file lies inside the repository and would itself count as an uncommitted change, so
  // it is committed first.
  gitIn(top, repo, {"add", "-A"});
  gitIn(top, repo, {"commit", "-q", "-m", "sprint file"});
  expect({"3.2"}, "{\"ready\":false,\"reason\":\"No uncommitted changes\",\"story\":\"3.2\"}\n", 0);

  writeText(repo + "/tracked.txt", "changed\n");
  writeText(repo + "/added.txt", "new\n");
  // A second positional argument has no effect. The story is echoed as it was passed, so the full
  // key in the next call comes back as the full key.
  expect({"3.2", "ignored"}, "{\"ready\":true,\"status\":\"done\",\"story\":\"3.2\",\"uncommitted_changes\":true}\n", 0);
  expect({"3-2-refunds"},
         "{\"ready\":true,\"status\":\"done\",\"story\":\"3-2-refunds\",\"uncommitted_changes\":true}\n", 0);

  // A project root outside any repository is a failure, not a change.
  writeText(top / "plain/_kwel-output/sprint-status.yaml", "3-2-refunds: done\n");
  // The story is done here, so the answer gets past the status check and depends on git.
  Result r = commitReady(top, top / "plain", {"3.2"});
  EXPECT_EQ(r.out, "{\"ready\":false,\"reason\":\"git_status_failed\",\"story\":\"3.2\"}\n");
  EXPECT_EQ(r.status, 1);
}

// git's repository variables of the caller (as inside a git hook) never send the commit
// or the status to another repository: --repo (or the project root) alone decides.
TEST(CommitStoryCmd, GitRunsForTheRepoOnly) {
  TempDir top;
  std::string a = freshRepo(top, "a"), b = freshRepo(top, "b");
  std::string headB = head(top, b);
  writeText(a + "/story.txt", "a's work\n");
  writeText(b + "/other.txt", "b's work\n");
  // Git prefers these variables to the folder it runs in, so if they got through, the commit for a
  // would work on b's index and files.
  const std::map<std::string, std::string> hook{
      {"GIT_DIR", b + "/.git"}, {"GIT_WORK_TREE", b}, {"GIT_INDEX_FILE", b + "/.git/index"}};
  Result r = commitStory(top, {"--repo", a, "--story", "3.2", "--title", "T"}, hook);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(gitIn(top, a, {"show", "--name-only", "--format=", "HEAD"}), "story.txt\n");
  EXPECT_EQ(head(top, b), headB);
  EXPECT_EQ(gitIn(top, b, {"status", "--porcelain"}), "?? other.txt\n");

  writeText(a + "/_kwel-output/sprint-status.yaml", "3-2-x: done\n");
  gitIn(top, a, {"add", "-A"});
  gitIn(top, a, {"commit", "-q", "-m", "sprint"});
  // Now a is unchanged while b still has its untracked file, so a status taken from b would have
  // answered ready.
  EXPECT_EQ(commitReady(top, a, {"3.2"}, hook).out,
            "{\"ready\":false,\"reason\":\"No uncommitted changes\",\"story\":\"3.2\"}\n");
}

}  // namespace
