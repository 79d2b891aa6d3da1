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

CmdResult git(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", dir});
  return runCmd("git", args);
}

}  // namespace

int orchestratorCommitReady(const Args& args) {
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
  CmdResult status = git(root, {"status", "--porcelain"});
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

int cmdCommitStory(const Args& args) {
  Options opts = scanOptions(args, {"--repo", "--story", "--title"});
  std::string repo = opts.get("--repo");
  std::string story = opts.get("--story");
  std::string title = opts.get("--title");
  auto fail = [](const char* code, int exitStatus) {
    writeJSON(Json{{"ok", false}, {"error", code}});
    return exitStatus;
  };
  if (repo.empty() || story.empty() || title.empty()) return fail("missing_args", 1);
  if (!dirExists(repo)) return fail("repo_not_found", 1);
  CmdResult status = git(repo, {"status", "--porcelain"});
  if (status.error) return fail("git_status_failed", 1);
  if (trimSpace(status.output).empty()) return fail("no_changes", 0);
  if (git(repo, {"add", "-A"}).error) return fail("git_add_failed", 1);
  std::string message = format("feat(story-%s): %s", {story, title});
  if (git(repo, {"commit", "-m", message}).error) return fail("commit_failed", 1);
  CmdResult head = git(repo, {"rev-parse", "HEAD"});
  writeJSON(Json{{"ok", true}, {"commit", std::string(trimSpace(head.output))}});
  return 0;
}
