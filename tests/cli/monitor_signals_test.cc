// monitor-session --signals: the hook events of a simulated claude end the watch while its
// pane still reads as working; without the option the same session is watched by the pane.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <future>
#include <string>

#include "cli_helper.h"
#include "process.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

struct HookedProject : HookedTmuxProject {
  using HookedTmuxProject::HookedTmuxProject;
  // The monitor's first poll has been made once the pane check's state file is there.
  bool waitFirstPoll(const std::string& s) const {
    return TmuxServer::waitUntil([&] { return exists(state(s)); });
  }
  bool waitJournal(const std::string& s, const std::string& needle) const {
    return TmuxServer::waitUntil([&] {
      return exists(sessionJournalFile(hash, s)) && contains(readText(sessionJournalFile(hash, s)), needle);
    });
  }
  std::future<Result> monitor(const std::string& s, std::vector<std::string> extra) const {
    std::vector<std::string> args{"monitor-session", s, "--initial-wait", "0", "--max-polls", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::async(std::launch::async, [this, args] { return tmux.quorvane(args, root); });
  }
};

TEST(MonitorSignals, AStopEndsTheWatchWhileTheAgentKeepsRunning) {
  TmuxServer tmux;
  HookedProject p(tmux, "stop");
  std::string s = tmux.spawnAgent(p.root, "claude",
                                  "hook SessionStart \"source\":\"startup\"\n" + frame("claude-working.txt") +
                                      "await " + p.cue("stop") + "\nhook Stop \"stop_hook_active\":false\nwait\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(p.waitJournal(s, "SessionStart"));
  ASSERT_TRUE(tmux.waitForPane(s, "Editing config"));

  // With --no-signals: the pane reads as working, so the monitor waits out its 60 s gap and
  // is still watching when it is stopped (and says it was interrupted), seconds after the
  // Stop event.
  auto plain = std::async(std::launch::async, [&] {
    ::Run r;
    r.program = *execLookPath("timeout");
    r.args = {"5", QUORVANE_BIN, "monitor-session", s, "--initial-wait", "0", "--max-polls", "1", "--no-signals"};
    r.env = tmux.env();
    r.env["PROJECT_ROOT"] = p.root;
    r.unsetEnv = {"TMUX", "TMUX_PANE"};
    r.cwd = p.root;
    return run(r);
  });
  auto watched = p.monitor(s, {});  // signals by default
  ASSERT_TRUE(p.waitFirstPoll(s));
  p.go("stop");

  Result r = watched.get();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "completed,3,7," + sessionFallbackFile(p.hash, s) + ",normal_completion\n");
  EXPECT_TRUE(tmux.sessions().size() == 1);  // the agent still runs

  Result without = plain.get();
  EXPECT_EQ(without.status, 124) << without.out;  // ended by timeout, not by the Stop
  EXPECT_EQ(without.out, "interrupted,3,7," + sessionFallbackFile(p.hash, s) + ",sigterm\n");
}

TEST(MonitorSignals, AStopFailureEndsItAsCrashedAndNotificationsAreLogged) {
  TmuxServer tmux;
  HookedProject p(tmux, "fail");
  // The Stop of an earlier turn, before the watch began, does not count.
  std::string s = tmux.spawnAgent(
      p.root, "claude",
      "hook Stop \"stop_hook_active\":false\n" + frame("claude-working.txt") + "await " + p.cue("go") +
          "\nhook Notification \"message\":\"Claude needs your permission to use Bash\",\"notification_type\":\"permission_prompt\"\n"
          "hook StopFailure \"error\":\"rate_limit\"\nwait\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(p.waitJournal(s, "Stop"));
  ASSERT_TRUE(tmux.waitForPane(s, "Editing config"));

  auto watched = p.monitor(s, {"--signals", "--verbose", "--json"});
  ASSERT_TRUE(p.waitFirstPoll(s));
  p.go("go");
  Result r = watched.get();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"final_state\":\"crashed\",\"todos_done\":3,\"todos_total\":7,\"output_file\":\"" +
                       sessionFallbackFile(p.hash, s) + "\",\"exit_reason\":\"hook_rate_limit\",\"output_verified\":true}\n");
  EXPECT_TRUE(RE2::PartialMatch(
      r.err, R"(\] Hook event: Notification permission_prompt: Claude needs your permission to use Bash\n)"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "] Hook event: StopFailure (rate_limit)\n")) << r.err;
}

}  // namespace
