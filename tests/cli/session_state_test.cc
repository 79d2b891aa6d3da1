// session-state against a private tmux server whose simulated claude runs the project's
// hooks as the real one does: each state the hooks give, the process and the pane, and the
// pane check's state file left alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cli_helper.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

// The hooked project, asked with session-state (`answer`, so as not to hide the state file's name).
struct HookedProject : HookedTmuxProject {
  explicit HookedProject(TmuxServer& t) : HookedTmuxProject(t, "sigs") {}
  Result answer(const std::string& session, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"session-state", session};
    args.insert(args.end(), extra.begin(), extra.end());
    return tmux.quorvane(args, root);
  }
  // Polls session-state until its line begins with `prefix`; the last line is kept.
  bool waitState(const std::string& session, const std::string& prefix, std::string& last) const {
    return TmuxServer::waitUntil([&] {
      last = answer(session).out;
      return last.starts_with(prefix);
    });
  }
};

TEST(SessionState, FollowsTheHooksOfASimulatedClaude) {
  TmuxServer tmux;
  HookedProject p(tmux);
  std::string scenario = "hook SessionStart \"source\":\"startup\"\n" +
                         frame("claude-idle.txt") +
                         "await " + p.cue("prompt") + "\n"
                         "hook UserPromptSubmit \"prompt\":\"go on\"\n" +
                         frame("claude-working.txt") +
                         "await " + p.cue("permission") + "\n"
                         "hook Notification \"message\":\"Claude needs your permission to use Bash\",\"notification_type\":\"permission_prompt\"\n"
                         "await " + p.cue("stop") + "\n"
                         "hook Stop \"stop_hook_active\":false\n"
                         "await " + p.cue("fail") + "\n"
                         "hook StopFailure \"error\":\"rate_limit\"\n"
                         "await " + p.cue("end") + "\n"
                         "hook SessionEnd \"reason\":\"prompt_input_exit\"\n"
                         "exit 0\n";
  std::string s = tmux.spawnAgent(p.root, "claude", scenario);
  ASSERT_FALSE(s.empty());
  std::string last;
  ASSERT_TRUE(p.waitState(s, "waiting_for_input,hook,", last)) << last;
  EXPECT_TRUE(TmuxServer::waitUntil([&] { return p.answer(s).out.ends_with(",startup,waiting_for_input\n"); }))
      << p.answer(s).out;

  p.go("prompt");
  EXPECT_TRUE(p.waitState(s, "working,hook,", last)) << last;
  p.go("permission");
  EXPECT_TRUE(p.waitState(s, "waiting_for_permission,hook,", last)) << last;
  EXPECT_TRUE(last.ends_with(",permission_prompt,working\n")) << last;
  // The pane alone still reads as working: the disagreement shows.
  p.go("stop");
  EXPECT_TRUE(p.waitState(s, "turn_complete,hook,", last)) << last;
  EXPECT_TRUE(last.ends_with(",,working\n")) << last;
  Result json = p.answer(s, {"--json"});
  EXPECT_TRUE(json.out.starts_with(R"({"state":"turn_complete","source":"hook","since":")")) << json.out;
  EXPECT_TRUE(json.out.ends_with(R"(","detail":"","paneState":"working"})"
                                 "\n"))
      << json.out;
  p.go("fail");
  EXPECT_TRUE(p.waitState(s, "failed,hook,", last)) << last;
  EXPECT_TRUE(last.ends_with(",rate_limit,working\n")) << last;
  p.go("end");
  // The agent has gone and the pane's shell stays: the process decides.
  EXPECT_TRUE(p.waitState(s, "exited,process,", last)) << last;
  EXPECT_TRUE(last.find(",prompt_input_exit,") != std::string::npos)
      << last << readText(sessionJournalFile(md5Hex8(p.root), s));

  // Reading never wrote the pane check's state file.
  EXPECT_FALSE(exists(sessionStateFile(md5Hex8(p.root), s)));
  // Killing the session removes its journal.
  std::string journal = sessionJournalFile(md5Hex8(p.root), s);
  EXPECT_TRUE(exists(journal));
  tmux.quorvane({"tmux-wrapper", "kill", s}, p.root);
  EXPECT_FALSE(exists(journal));
  EXPECT_EQ(p.answer(s).out, "gone,process,,session_gone,gone\n");
}

TEST(SessionState, PaneAndProcessWithoutHooks) {
  TmuxServer tmux;
  HookedProject p(tmux);
  // No hook ever runs: the pane speaks.
  std::string idle = tmux.spawnAgent(p.root, "claude", frame("claude-done.txt") + "wait\n");
  ASSERT_FALSE(idle.empty());
  std::string last;
  EXPECT_TRUE(p.waitState(idle, "turn_complete,pane,", last)) << last;
  EXPECT_TRUE(last.ends_with(",,turn_complete\n")) << last;

  ASSERT_EQ(tmux.tmux({"set-option", "-g", "remain-on-exit", "on"}).status, 0);
  std::string crash = tmux.spawnAgent(p.root, "claude", "print bye\nexit 3\n", "exec ");
  ASSERT_FALSE(crash.empty());
  EXPECT_TRUE(TmuxServer::waitUntil([&] {
    last = p.answer(crash).out;
    if (last.starts_with("crashed,process,")) return true;
    tmux.reapDeadPanes();
    return false;
  })) << last;
  EXPECT_TRUE(last.ends_with(",3,crashed\n")) << last;

  // Usage.
  Result none = tmux.quorvane({"session-state"}, p.root);
  EXPECT_EQ(none.err, "Usage: session-state <session> [--project-root P] [--json]\n");
  EXPECT_EQ(none.status, 1);
  Result help = tmux.quorvane({"session-state", "-h"}, p.root);
  EXPECT_EQ(help.out, none.err);
  EXPECT_EQ(help.status, 0);
}

}  // namespace
