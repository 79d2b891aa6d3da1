// Committing a finished story: orchestrator-helper commit-ready and commit-story. git is
// always addressed with -C and given its arguments as words, never through a shell.
#include "commands.h"
#include "format.h"
#include "fs.h"
#include "json.h"
#include "process.h"
#include "project.h"
#include "sprint.h"
#include "text.h"

namespace {

// The variables by which git picks a repository, index and object store over -C (a git
// hook exports GIT_DIR and GIT_WORK_TREE, for one): git itself lists them. Should that
// list not come, the ones this git version names.
std::vector<std::string> gitRepositoryVariables() {
  CmdResult res = runCmd("git", {"rev-parse", "--local-env-vars"});
  std::vector<std::string> names;
  if (!res.error) {
    for (std::string_view line : trimLines(res.output)) {
      if (!trimSpace(line).empty()) names.emplace_back(trimSpace(line));
    }
  }
  if (names.empty()) {
    names = {"GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
             "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
             "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX",
             "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR"};
  }
  return names;
}

// git for the repository at `dir` and nothing else: the repository variables of the
// caller's environment are taken out, so only -C decides.
struct Git {
  std::string dir;
  std::vector<std::string> unset = gitRepositoryVariables();
  CmdResult operator()(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-C", dir});
    return runCmdWith("git", args, RunOptions{.unsetEnv = unset});
  }
};

// A commit subject is one line: a line break in the id or title would start the body and
// could forge trailers such as Signed-off-by.
std::string oneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

int orchestratorCommitReady(const Words& args) {
  if (args.empty()) {
    writeJSON(Json{{"ready", false}, {"reason", "story_id required"}});
    return 1;
  }
  const std::string& story = args[0];
  std::string root = getProjectRoot();
  SprintStatus st = sprintStatusGet(sprintStatusFile(root), story);
  if (!st.done) {
    writeJSON(Json{{"ready", false}, {"reason", "Story not done yet"}, {"story", story}, {"current_status", st.status}});
    return 0;
  }
  Git git{root};
  CmdResult status = git({"status", "--porcelain"});
  // git's complaint about a folder that is no repository must not read as changes.
  if (status.error) {
    writeJSON(Json{{"ready", false}, {"reason", "git_status_failed"}, {"story", story}});
    return 1;
  }
  if (trimSpace(status.output).empty()) {
    writeJSON(Json{{"ready", false}, {"reason", "No uncommitted changes"}, {"story", story}});
    return 0;
  }
  writeJSON(Json{{"ready", true}, {"story", story}, {"status", "done"}, {"uncommitted_changes", true}});
  return 0;
}

int cmdCommitStory(const Words& words) {
  std::string repo = words.get("--repo");
  std::string story = words.get("--story");
  std::string title = words.get("--title");
  if (repo.empty() || story.empty() || title.empty()) {
    noteMissing({{"--repo", repo.empty()}, {"--story", story.empty()}, {"--title", title.empty()}});
    return writeFailure("missing_args");
  }
  if (!dirExists(repo)) return writeFailure("repo_not_found");
  Git git{repo};
  CmdResult status = git({"status", "--porcelain"});
  if (status.error) return writeFailure("git_status_failed");
  if (trimSpace(status.output).empty()) return writeFailure("no_changes", Json::object(), 0);
  if (git({"add", "-A"}).error) return writeFailure("git_add_failed");
  std::string message = oneLine(format("feat(story-%s): %s", {story, title}));
  if (git({"commit", "-m", message}).error) return writeFailure("commit_failed");
  CmdResult head = git({"rev-parse", "HEAD"});
  writeJSON(Json{{"ok", true}, {"commit", std::string(trimSpace(head.output))}});
  return 0;
}
