// Every way a session ends, each through spawn and the monitor with its default options:
// the answer the watch must give. The pieces (hooks, the agent's exit status, tmux's view)
// meet here; their rules are tested as tables in monitor_test and session_signals_test.
// How fast each answer comes is measured by bench/verdicts, not here.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <string>

#include "cli_helper.h"
#include "process.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

// Long enough for a loaded two-core machine; a watch that hangs or waits out its polls
// fails by its answer, not by a hung test.
constexpr const char* kMonitorBound = "150";

struct Watched : HookedTmuxProject {
  Watched(TmuxServer& t, const std::string& base, bool hooks) : HookedTmuxProject(t, base) {
    if (!hooks) {
      unlink((root + "/.claude/settings.json").c_str());
      unlink((root + "/.codex/hooks.json").c_str());
    }
  }
  // monitor-session with its defaults (plus `extra`), ended by `timeout` should it hang.
  std::future<Result> monitor(const std::string& s, std::vector<std::string> extra = {},
                              const std::string& bound = kMonitorBound) const {
    ::Run r;
    r.program = *execLookPath("timeout");
    r.args = {bound, QUORVANE_BIN, "monitor-session", s};
    r.args.insert(r.args.end(), extra.begin(), extra.end());
    r.env = tmux.env();
    r.env["PROJECT_ROOT"] = root;
    r.unsetEnv = {"TMUX", "TMUX_PANE"};
    r.cwd = root;
    return std::async(std::launch::async, [r] { return run(r); });
  }
  // The monitor's first poll has been made (after its initial wait, in which it has looked
  // at the session and its agent) once the pane check's state file is there.
  bool waitFirstPoll(const std::string& s) const {
    return TmuxServer::waitUntil([&] { return exists(state(s)); }, std::chrono::seconds(60));
  }
  std::string journal(const std::string& s) const { return sessionJournalFile(hash, s); }
  // CSV answer with any of the session's output files.
  std::string outputPattern(const std::string& s) const {
    return RE2::QuoteMeta("/tmp/qv-" + hash + "-output-" + s) + "(-fallback)?\\.txt";
  }
};

// The agent started and was given its prompt, as its hooks tell.
const std::string kPrompted = "hook SessionStart \"source\":\"startup\"\nhook UserPromptSubmit \"prompt\":\"go\"\n";

// A Claude agent that works (todos 3 of 7 on screen, CPU busy) until the cue, then `then`.
std::string claudeWorks(const Watched& p, const std::string& then, bool hooks = true) {
  std::string s = hooks ? kPrompted : "";
  return s + frame("claude-working.txt") + "burn 1\nawait " + p.cue("go") + "\n" + then;
}

struct Row {
  const char* name;
  bool hooks;
  std::string (*scenario)(const Watched&);
  const char* want;  // RE2 pattern of the CSV line, {out} standing for an output file
};

void expectRow(const Row& row) {
  SCOPED_TRACE(row.name);
  TmuxServer tmux;
  Watched p(tmux, "vrdt", row.hooks);
  std::string s = tmux.spawnAgent(p.root, "claude", row.scenario(p));
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "Editing config")) << tmux.lastCapture;
  auto watched = p.monitor(s);
  ASSERT_TRUE(p.waitFirstPoll(s));
  p.go("go");
  Result r = watched.get();
  EXPECT_EQ(r.status, 0) << r.err;
  std::string want = replaceAll(row.want, "{out}", p.outputPattern(s));
  EXPECT_TRUE(RE2::FullMatch(r.out, want + "\n")) << r.out << " wanted " << want;
}

TEST(Verdicts, ClaudeStopsAndStaysAtItsPrompt) {
  expectRow({"stop", true, [](const Watched& p) { return claudeWorks(p, "hook Stop \"stop_hook_active\":false\nwait\n"); },
             "completed,3,7,{out},normal_completion"});
}

TEST(Verdicts, ClaudeTurnFailsOnItsRateLimit) {
  expectRow({"stop failure", true,
             [](const Watched& p) { return claudeWorks(p, "hook StopFailure \"error\":\"rate_limit\"\nwait\n"); },
             "crashed,3,7,{out},hook_rate_limit"});
}

// The agent's own end in a live pane: its exit status, which spawn's command script
// records, decides, with or without hooks.
TEST(Verdicts, ClaudeExitsThreeWithoutAStop) {
  for (bool hooks : {true, false})
    expectRow({hooks ? "hooks" : "no hooks", hooks, [](const Watched& p) { return claudeWorks(p, "exit 3\n"); },
               "crashed,3,7,{out},exit_code_3"});
}

TEST(Verdicts, ClaudeExitsZeroWithoutHooks) {
  expectRow({"exit 0", false, [](const Watched& p) { return claudeWorks(p, "exit 0\n", false); },
             "completed,3,7,{out},normal_completion"});
}

// As the offline claude does: gone a second after the spawn, never seen working.
TEST(Verdicts, ClaudeThatNeverWorksIsCrashed) {
  for (bool hooks : {true, false}) {
    SCOPED_TRACE(hooks);
    TmuxServer tmux;
    Watched p(tmux, "nevr", hooks);
    std::string s = tmux.spawnAgent(p.root, "claude", "print Unable to connect to Anthropic services\nsleep 1\nexit 1\n");
    ASSERT_FALSE(s.empty());
    Result r = p.monitor(s).get();
    EXPECT_TRUE(RE2::FullMatch(r.out, "crashed,0,0," + p.outputPattern(s) + ",exit_code_1\n")) << r.out << r.err;
  }
}

// The bypass-permissions dialog of the real claude 2.1.353, drawn with its cursor at the
// line's start, which the pane rules do not take for a dialog: no hook fires, the pane
// reads as working, the agent waits for a key; the hooks' silence decides after 60 s.
TEST(Verdicts, ClaudeAtADialogWithoutAPromptIsStuck) {
  TmuxServer tmux;
  Watched p(tmux, "dlog", true);
  std::string s = tmux.spawnAgent(p.root, "claude",
                                  "clear\nprint WARNING: Claude Code running in Bypass Permissions mode\n"
                                  "print ❯ 1. No, exit\nprint   2. Yes, I accept\nwait\n");
  ASSERT_FALSE(s.empty());
  Result r = p.monitor(s).get();
  EXPECT_EQ(r.out, "stuck,0,0," + p.fallback(s) + ",prompt_not_submitted\n") << r.err;
  EXPECT_TRUE(contains(readText(p.fallback(s)), "Bypass Permissions mode")) << readText(p.fallback(s));
}

// Today's claude (2.1.358) where no hook tells: its pane alone ends the watch, at the first
// poll that sees the screen (here the first, after the default initial wait). A short
// turn sums up without minutes; the footer and the dialogs always hold a "·".
TEST(Verdicts, TodaysClaudeEndsByItsPane) {
  struct Case {
    const char* name;
    bool hooks;  // registered, though none runs before these screens
    const char* frame;
    const char* drawn;  // on the frame's last line
    const char* want;
  } cases[] = {
      {"finished turn", false, "claude-2-done.txt", "for agents", "completed,0,0,{out},normal_completion"},
      {"API error", false, "claude-2-api-error.txt", "shift+tab", "crashed,0,0,{out},api_error"},
      {"permission dialog", false, "claude-2-permission.txt", "esc to cancel", "stuck,0,0,{out},permission_prompt"},
      {"trust dialog", false, "claude-2-trust.txt", "esc to cancel", "stuck,0,0,{out},prompt_not_submitted"},
      {"trust dialog, with hooks", true, "claude-2-trust.txt", "esc to cancel", "stuck,0,0,{out},prompt_not_submitted"},
  };
  // Each row on its own tmux server, all at once: the rows wait on their monitors' clocks.
  std::vector<std::future<std::string>> rows;
  for (const auto& c : cases) {
    rows.push_back(std::async(std::launch::async, [&c]() -> std::string {
      TmuxServer tmux;
      Watched p(tmux, "tody", c.hooks);
      std::string s = tmux.spawnAgent(p.root, "claude", frame(c.frame) + "wait\n");
      if (s.empty()) return "no session";
      if (!tmux.waitForPane(s, c.drawn)) return "never drawn: " + tmux.lastCapture;
      Result r = p.monitor(s).get();
      std::string want = replaceAll(c.want, "{out}", p.outputPattern(s)) + "\n";
      if (!RE2::FullMatch(r.out, want)) return r.out + r.err + " wanted " + want;
      return "";
    }));
  }
  for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(rows[i].get(), "") << cases[i].name;
}

// The permission prompt of a Claude agent with hooks: its Notification ends the watch as
// stuck, while the pane still reads as working.
TEST(Verdicts, ClaudeAtAPermissionPromptIsStuck) {
  TmuxServer tmux;
  Watched p(tmux, "perm", true);
  std::string s = tmux.spawnAgent(
      p.root, "claude",
      kPrompted + frame("claude-2-working.txt") + "await " + p.cue("go") +
          "\nhook Notification \"message\":\"Claude needs your permission to use Bash\",\"notification_type\":\"permission_prompt\"\nwait\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "esc to interrupt")) << tmux.lastCapture;
  auto watched = p.monitor(s);
  ASSERT_TRUE(p.waitFirstPoll(s));
  p.go("go");
  Result r = watched.get();
  EXPECT_TRUE(RE2::FullMatch(r.out, "stuck,0,0," + p.outputPattern(s) + ",permission_prompt\n")) << r.out << r.err;
}

// A working claude with Codex's words on its screen stays a Claude session: the watch goes
// on, where the Codex check would have called it completed.
TEST(Verdicts, ClaudeWithTokensUsedOnScreenIsStillWatched) {
  for (bool hooks : {true, false}) {
    SCOPED_TRACE(hooks);
    TmuxServer tmux;
    Watched p(tmux, "tokn", hooks);
    std::string s = tmux.spawnAgent(p.root, "claude", kPrompted + frame("claude-working.txt") +
                                                          "print | tokens used | 1200 |\nburn forever\n");
    ASSERT_FALSE(s.empty());
    ASSERT_TRUE(tmux.waitForPane(s, "tokens used"));
    // Still watching, in the 60 s wait after its first poll, when it is stopped.
    Result r = p.monitor(s, {"--initial-wait", "0", "--verbose"}, "8").get();
    EXPECT_EQ(r.status, 124) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "] Poll 1: state=in_progress, progress=3/7, task=Editing config tests\n")) << r.err;
  }
}

// A watch started after the turn's Stop (a re-run after a time-out) ends at once.
TEST(Verdicts, AMonitorStartedAfterTheStopEndsAtOnce) {
  TmuxServer tmux;
  Watched p(tmux, "late", true);
  std::string s = tmux.spawnAgent(p.root, "claude",
                                  kPrompted + frame("claude-working.txt") + "hook Stop \"stop_hook_active\":false\nwait\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return contains(readText(p.journal(s)), "\"Stop\""); }));
  Result r = p.monitor(s).get();
  EXPECT_TRUE(RE2::FullMatch(r.out, "completed,0,0," + p.outputPattern(s) + ",normal_completion\n")) << r.out << r.err;
}

TEST(Verdicts, ASessionKilledFromOutsideIsGone) {
  for (bool hooks : {true, false}) {
    SCOPED_TRACE(hooks);
    TmuxServer tmux;
    Watched p(tmux, "kild", hooks);
    std::string s = tmux.spawnAgent(p.root, "claude", frame("claude-working.txt") + "burn forever\n");
    ASSERT_FALSE(s.empty());
    auto watched = p.monitor(s);
    ASSERT_TRUE(p.waitFirstPoll(s));
    ASSERT_EQ(tmux.tmux({"kill-session", "-t", "=" + s}).status, 0);
    EXPECT_EQ(watched.get().out, "not_found,3,7,,session_gone\n");
  }
}

// A tmux server that no longer answers holds no call past the budget: with a budget of
// 0 minutes the answer comes within the few seconds the finishing calls may take.
TEST(Verdicts, AStoppedTmuxServerHoldsNoWatchPastItsBudget) {
  TmuxServer tmux;
  Watched p(tmux, "stop", false);
  std::string s = tmux.spawnAgent(p.root, "claude", frame("claude-working.txt") + "burn forever\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "Editing config"));
  pid_t server = pid_t(mustAtoi(trimSpace(tmux.tmux({"display-message", "-p", "#{pid}"}).out)));
  ASSERT_GT(server, 0);
  kill(server, SIGSTOP);
  ::Run r;
  r.program = *execLookPath("timeout");
  r.args = {"60", QUORVANE_BIN, "monitor-session", s, "--timeout", "0"};
  r.env = tmux.env();
  r.env["PROJECT_ROOT"] = p.root;
  r.unsetEnv = {"TMUX", "TMUX_PANE"};
  r.cwd = p.root;
  Result got = run(r);
  kill(server, SIGCONT);
  EXPECT_EQ(got.out, "timeout,0,0,,exceeded_0m\n") << got.status << got.err;
}

// codex exec: its turn complete (a Stop from Codex's hooks) or its clean exit is completed;
// a failed run is crashed, never completed, though no codex process is left to see.
TEST(Verdicts, CodexExecSucceedsOrFails) {
  struct Case {
    const char* name;
    bool hooks;
    const char* end;
    const char* want;
  } cases[] = {
      {"turn complete", true, "hook Stop \"stop_hook_active\":false\nexit 0\n", "completed,[01],[01],{out},normal_completion"},
      {"clean exit, no hooks", false, "exit 0\n", "completed,[01],[01],{out},normal_completion"},
      {"exit 1", true, "print ERROR: stream disconnected\nexit 1\n", "crashed,[01],[01],{out},exit_code_1"},
      {"exit 1, no hooks", false, "print ERROR: stream disconnected\nexit 1\n", "crashed,[01],[01],{out},exit_code_1"},
      {"exit 0 without its turn complete", true, "exit 0\n", "crashed,[01],[01],{out},no_turn_complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxServer tmux;
    Watched p(tmux, "cdex", c.hooks);
    std::string scenario = (c.hooks ? kPrompted : std::string()) +
                           frame("codex-working.txt") + "burn 1\nawait " + p.cue("go") + "\n" + c.end;
    std::string s = tmux.spawnAgent(p.root, "codex", scenario);
    ASSERT_FALSE(s.empty());
    ASSERT_TRUE(tmux.waitForPane(s, "OpenAI Codex"));
    auto watched = p.monitor(s, {"--agent", "codex"});
    ASSERT_TRUE(p.waitFirstPoll(s));
    p.go("go");
    Result r = watched.get();
    std::string want = replaceAll(c.want, "{out}", p.outputPattern(s));
    EXPECT_TRUE(RE2::FullMatch(r.out, want + "\n")) << r.out << r.err;
  }
}

TEST(Verdicts, AReviewSessionsStopGoesThroughTheReviewCheck) {
  for (const char* status : {"done", "review"}) {
    SCOPED_TRACE(status);
    TmuxServer tmux;
    Watched p(tmux, "revw", true);
    std::string dir = p.root + "/_kwel-output/implementation-artifacts";
    std::filesystem::create_directories(dir);
    writeText(dir + "/sprint-status.yaml", std::string("development_status:\n  3-2-user-login: ") + status + "\n");
    std::string s = tmux.spawnAgent(p.root, "claude", claudeWorks(p, "hook Stop \"stop_hook_active\":false\nwait\n"));
    ASSERT_FALSE(s.empty());
    auto watched = p.monitor(s, {"--workflow", "review", "--story-key", "3.2"});
    ASSERT_TRUE(p.waitFirstPoll(s));
    p.go("go");
    Result r = watched.get();
    std::string want = std::string(status) == "done" ? "completed,3,7,{out},verified_complete"
                                                     : "incomplete,3,7,{out},workflow_not_verified";
    EXPECT_TRUE(RE2::FullMatch(r.out, replaceAll(want, "{out}", p.outputPattern(s)) + "\n")) << r.out << r.err;
  }
}

}  // namespace
