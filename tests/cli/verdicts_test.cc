// Every way a session ends, each through spawn and the monitor with its default options:
// the answer the watch must give. The pieces (hooks, the agent's exit status, tmux's view)
// meet here; their rules are tested as tables in monitor_test, session_state_test and
// journal_test.
// How fast each answer comes is measured by bench/verdicts, not here.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// Long enough for a loaded two-core machine; a watch that hangs or waits out its polls
// fails by its answer, not by a hung test.
constexpr const char* kMonitorBound = "150";

struct Watched : HookedTmuxProject {
  Watched(TmuxServer& t, const std::string& base, bool hooks) : HookedTmuxProject(t, base) {
    if (!hooks) {
      unlink((root + "/.claude/settings.json").c_str());
      unlink(codexHooks().c_str());
    }
  }
  // The agent's process, the one process named `agent` in the pane's terminal session.
  pid_t agentPID(const std::string& s, const std::string& agent = "claude") const {
    std::string pane(trimSpace(tmux.tmux({"display-message", "-t", "=" + s + ":", "-p", "#{pane_pid}"}).out));
    CmdResult r = runCmd("pgrep", {"-s", pane, "-x", agent});
    return r.error ? 0 : pid_t(mustAtoi(trimSpace(r.output)));
  }
  // monitor-session with its defaults (plus `extra`), ended by `timeout` should it hang: KILL
  // 5 s after the TERM, which the monitor catches to print its interrupted line.
  std::future<Result> monitor(const std::string& s, std::vector<std::string> extra = {},
                              const std::string& bound = kMonitorBound) const {
    ::Run r;
    r.program = *execLookPath("timeout");
    r.args = {"-k", "5", bound, QUORVANE_BIN, "monitor-session", s};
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
    // Still watching, in the 60 s wait after its first poll, when it is stopped: its answer
    // says it was interrupted.
    Result r = p.monitor(s, {"--initial-wait", "0", "--verbose"}, "8").get();
    EXPECT_EQ(r.status, 124) << r.out;
    EXPECT_TRUE(RE2::FullMatch(r.out, "interrupted,3,7," + p.outputPattern(s) + ",sigterm\n")) << r.out;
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
  r.args = {"-k", "5", "60", QUORVANE_BIN, "monitor-session", s, "--timeout", "0"};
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

// A clean Codex run whose hooks never ran (only Claude's settings register the hook; Codex
// hooks written to the project's .codex/hooks.json, which Codex never reads) is judged by its
// exit status, with no turn complete to wait for; so is one a watch meets only after its end.
TEST(Verdicts, CodexRunWhoseHooksNeverRanIsJudgedByItsExit) {
  struct Case {
    const char* name;
    bool codexHooksInProject;  // written where Codex never reads them
    bool late;                 // the monitor starts after the run's end
    const char* end;
    const char* want;
  } cases[] = {
      {"Claude's hooks only", false, false, "exit 0\n", "completed,[01],[01],{out},normal_completion"},
      {"the project's .codex/hooks.json", true, false, "exit 0\n", "completed,[01],[01],{out},normal_completion"},
      {"a failed run", false, false, "exit 1\n", "crashed,[01],[01],{out},exit_code_1"},
      {"a watch after the end", false, true, "exit 0\n", "completed,[01],[01],{out},normal_completion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxServer tmux;
    Watched p(tmux, "cdxh", true);
    unlink(p.codexHooks().c_str());
    if (c.codexHooksInProject) {
      Result hooked =
          tmux.quorvane({"ensure-session-hooks", "--agent", "codex", "--settings", p.root + "/.codex/hooks.json"}, p.root);
      ASSERT_EQ(hooked.status, 0) << hooked.out;
    }
    // The hooks the scenario asks for run nowhere: Codex finds none of its own.
    std::string scenario = kPrompted + frame("codex-working.txt") + "burn 1\nawait " + p.cue("go") +
                           "\nhook Stop \"stop_hook_active\":false\n" + c.end;
    std::string s = tmux.spawnAgent(p.root, "codex", scenario);
    ASSERT_FALSE(s.empty());
    ASSERT_TRUE(tmux.waitForPane(s, "OpenAI Codex"));
    Result r;
    if (c.late) {
      p.go("go");
      ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.sessionEnv(s, "QUORVANE_EXIT_STATUS").has_value(); }));
      r = p.monitor(s, {"--agent", "codex"}).get();
    } else {
      auto watched = p.monitor(s, {"--agent", "codex"});
      ASSERT_TRUE(p.waitFirstPoll(s));
      p.go("go");
      r = watched.get();
    }
    EXPECT_FALSE(exists(p.journal(s))) << readText(p.journal(s));
    std::string want = replaceAll(c.want, "{out}", p.outputPattern(s));
    EXPECT_TRUE(RE2::FullMatch(r.out, want + "\n")) << r.out << r.err;
  }
}

// A clean exit the watch never saw as a claude or codex process: the command script records
// the status of the command as written, so a 0 is a completion.
TEST(Verdicts, ACleanExitTheWatchNeverSawIsCompleted) {
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "claude, ended before the watch" : "an agent named otherwise");
    TmuxServer tmux;
    Watched p(tmux, "clen", false);
    std::string s;
    if (late) {
      s = tmux.spawnAgent(p.root, "claude", frame("claude-working.txt") + "exit 0\n");
      ASSERT_FALSE(s.empty());
      ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.sessionEnv(s, "QUORVANE_EXIT_STATUS").has_value(); }));
    } else {
      Result spawned = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "1", "1.1", "--command", "sleep 2"}, p.root);
      ASSERT_EQ(spawned.status, 0) << spawned.err;
      s = std::string(trimSpace(spawned.out));
    }
    Result r = p.monitor(s).get();
    EXPECT_TRUE(RE2::FullMatch(r.out, "completed,0,0," + p.outputPattern(s) + ",normal_completion\n")) << r.out << r.err;
  }
}

// `claude ... &`: the agent works on in the background, in the pane's terminal session; the
// command script waits for it, so no status is recorded while it works, and the watch follows
// the agent to its Stop.
TEST(Verdicts, AnAgentLeftInTheBackgroundIsWatched) {
  for (const std::string agent : {"claude", "codex"}) {
    SCOPED_TRACE(agent);
    TmuxServer tmux;
    Watched p(tmux, "bgnd", true);
    std::string scenario = p.cue("scenario.txt");
    writeText(scenario, kPrompted + frame(agent + "-working.txt") + "burn 1\nawait " + p.cue("go") +
                            "\nhook Stop \"stop_hook_active\":false\nawait " + p.cue("end") + "\nexit 0\n");
    Result spawned = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "1", "1.1", "--agent", agent, "--command",
                                    "QV_SCENARIO=" + scenario + " " + agent + " &"},
                                   p.root);
    ASSERT_EQ(spawned.status, 0) << spawned.err;
    std::string s(trimSpace(spawned.out));
    struct EndAgent {
      const Watched& p;
      ~EndAgent() { p.go("end"); }
    } endAgent{p};
    ASSERT_TRUE(tmux.waitForPane(s, agent == "codex" ? "OpenAI Codex" : "Editing config")) << tmux.lastCapture;
    std::vector<std::string> extra;
    if (agent == "codex") extra = {"--agent", "codex"};
    auto watched = p.monitor(s, extra);
    ASSERT_TRUE(p.waitFirstPoll(s));
    EXPECT_FALSE(tmux.sessionEnv(s, "QUORVANE_EXIT_STATUS").has_value());
    // Still watching while the agent works.
    EXPECT_EQ(watched.wait_for(std::chrono::seconds(3)), std::future_status::timeout);
    p.go("go");
    Result r = watched.get();
    std::string want = agent == "codex" ? "completed,0,[01]," : "completed,3,7,";
    EXPECT_TRUE(RE2::FullMatch(r.out, want + p.outputPattern(s) + ",normal_completion\n")) << r.out << r.err;
  }
}

// A journal the hooks cannot write (a folder at its name, another user's file there): the
// missing prompt says nothing, and the agent, working past the minute a hooked agent gets for
// its prompt, is watched by the pane to its end.
TEST(Verdicts, AJournalThatCannotBeWrittenLeavesItToThePane) {
  TmuxServer tmux;
  Watched p(tmux, "nojr", true);
  std::optional<LocalUser> other = otherLocalUser();
  struct Planted {
    std::string session, journal;
    std::future<Result> watched;
  };
  std::vector<Planted> planted;
  for (bool folder : {true, false}) {
    if (!folder && !other) continue;
    // The hooks run once the journal's name is taken.
    std::string s = tmux.spawnAgent(p.root, "claude", "await " + p.cue(folder ? "folder" : "user") + "\n" + kPrompted +
                                                          frame("claude-working.txt") + "burn 1\nsleep 68\nexit 0\n");
    ASSERT_FALSE(s.empty());
    std::string env = tmux.sessionEnv(s, "QUORVANE_JOURNAL").value_or("");
    ASSERT_TRUE(env.starts_with("QUORVANE_JOURNAL=")) << env;
    std::string journal = env.substr(17);
    if (folder) {
      ASSERT_EQ(mkdir(journal.c_str(), 0700), 0) << journal;
    } else {
      writeText(journal, "");
      ASSERT_EQ(chown(journal.c_str(), other->uid, other->gid), 0);
    }
    planted.push_back({s, journal, p.monitor(s)});
    p.go(folder ? "folder" : "user");
  }
  for (auto& w : planted) {
    Result r = w.watched.get();
    EXPECT_TRUE(RE2::FullMatch(r.out, "completed,3,7," + p.outputPattern(w.session) + ",normal_completion\n"))
        << w.journal << ": " << r.out << r.err;
    rmdir(w.journal.c_str());
    unlink(w.journal.c_str());
  }
}

// A budget of 999999999 minutes is as good as none: the watch goes on as with any other.
TEST(Verdicts, AHugeTimeoutWatchesAsAnyOther) {
  TmuxServer tmux;
  Watched p(tmux, "huge", true);
  std::string s = tmux.spawnAgent(p.root, "claude", claudeWorks(p, "hook Stop \"stop_hook_active\":false\nwait\n"));
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "Editing config")) << tmux.lastCapture;
  for (const char* agent : {"claude", "codex"}) {
    SCOPED_TRACE(agent);
    // codex: the budget is half as long again.
    Result none = p.monitor(s, {"--timeout", "999999999", "--agent", agent, "--initial-wait", "0", "--max-polls", "0"}).get();
    EXPECT_EQ(none.out, "timeout,0,0," + p.fallback(s) + ",max_polls_exceeded\n") << none.err;
  }
  unlink(p.state(s).c_str());  // so that the first poll of the next watch shows
  auto watched = p.monitor(s, {"--timeout", "999999999"});
  ASSERT_TRUE(p.waitFirstPoll(s));
  p.go("go");
  Result r = watched.get();
  EXPECT_TRUE(RE2::FullMatch(r.out, "completed,3,7," + p.outputPattern(s) + ",normal_completion\n")) << r.out << r.err;
}

// The agent ended by a signal from outside: SIGKILL is a crash with its status; a SIGSTOP
// that holds it is stuck, which session-state and board show at once.
struct SignalCase {
  const char* agent;
  int signal;
  const char* want;
};

void expectSignalled(const SignalCase& c) {
  const std::string agent = c.agent;
  SCOPED_TRACE(agent + " " + strsignal(c.signal));
  TmuxServer tmux;
  Watched p(tmux, "sgnl", true);
  std::string s = tmux.spawnAgent(p.root, agent, kPrompted + frame(agent + "-working.txt") + "burn forever\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, agent == "codex" ? "OpenAI Codex" : "Editing config")) << tmux.lastCapture;
  std::vector<std::string> extra;
  if (agent == "codex") extra = {"--agent", "codex"};
  auto watched = p.monitor(s, extra);
  ASSERT_TRUE(p.waitFirstPoll(s));
  pid_t pid = p.agentPID(s, agent);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, c.signal), 0);
  if (c.signal == SIGSTOP) {
    std::string state;
    EXPECT_TRUE(TmuxServer::waitUntil([&] {
      state = tmux.quorvane({"session-state", s}, p.root).out;
      return state.starts_with("stopped,process,,agent_stopped,");
    })) << state;
    Result board = tmux.quorvane({"board", "--json"}, p.root);
    EXPECT_TRUE(contains(board.out, "\"state\":\"stopped\"")) << board.out;
  }
  Result r = watched.get();
  if (c.signal == SIGSTOP) kill(pid, SIGCONT);
  std::string want = replaceAll(c.want, "{out}", p.outputPattern(s));
  EXPECT_TRUE(RE2::FullMatch(r.out, want + "\n")) << r.out << r.err;
}

TEST(Verdicts, AnAgentKilledOrStoppedFromOutside) {
  const SignalCase cases[] = {
      {"claude", SIGKILL, "crashed,3,7,{out},exit_code_137"},
      {"codex", SIGKILL, "crashed,[01],[01],{out},exit_code_137"},
      {"claude", SIGSTOP, "stuck,0,0,{out},agent_stopped"},
      {"codex", SIGSTOP, "stuck,0,0,{out},agent_stopped"},
  };
  // Side by side: a stopped agent takes half a minute to be called stuck.
  std::vector<std::future<void>> runs;
  for (const auto& c : cases) runs.push_back(std::async(std::launch::async, [&c] { expectSignalled(c); }));
  for (auto& r : runs) r.get();
}

// SIGINT (Ctrl-C) or SIGTERM ends the watch with its result line, the final state
// interrupted and exit status 1, and a note that the session goes on.
TEST(Verdicts, AnInterruptedWatchSaysSoAndThatTheSessionRuns) {
  TmuxServer tmux;
  Watched p(tmux, "intr", true);
  std::string s = tmux.spawnAgent(p.root, "claude", kPrompted + frame("claude-working.txt") + "burn forever\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "Editing config")) << tmux.lastCapture;
  for (const char* sig : {"INT", "TERM"}) {
    SCOPED_TRACE(sig);
    ::Run r;
    r.program = *execLookPath("timeout");
    r.args = {"--preserve-status", "-s", sig, "4", QUORVANE_BIN, "monitor-session", s};
    r.env = tmux.env();
    r.env["PROJECT_ROOT"] = p.root;
    r.unsetEnv = {"TMUX", "TMUX_PANE"};
    r.cwd = p.root;
    Result got = run(r);
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(RE2::FullMatch(got.out, "interrupted,0,0," + p.outputPattern(s) + ",sig" + toLower(sig) + "\n")) << got.out;
    EXPECT_EQ(got.err, "monitor-session: interrupted; the session " + s + " still runs (no longer watched)\n");
  }
  // The signal twice, as a kill of the process group and `timeout` send it: the second does
  // not cut the answer short. A stopped tmux server holds the ending (its calls wait for it)
  // while the second comes.
  unlink(p.state(s).c_str());
  std::string server(trimSpace(tmux.tmux({"display-message", "-p", "#{pid}"}).out));
  ASSERT_FALSE(server.empty());
  ::Run twice;
  twice.program = "/bin/bash";
  twice.args = {"-c",
                "\"$0\" monitor-session \"$1\" --initial-wait 0 & m=$!\n"
                "for _ in $(seq 400); do [ -e \"$2\" ] && break; sleep 0.05; done\n"
                "kill -STOP $3; kill -TERM $m; sleep 0.5; kill -TERM $m; kill -CONT $3; wait $m",
                QUORVANE_BIN, s, p.state(s), server};
  twice.env = tmux.env();
  twice.env["PROJECT_ROOT"] = p.root;
  twice.unsetEnv = {"TMUX", "TMUX_PANE"};
  twice.cwd = p.root;
  Result got = run(twice);
  kill(pid_t(mustAtoi(server)), SIGCONT);
  EXPECT_EQ(got.status, 1) << got.err;
  EXPECT_TRUE(RE2::FullMatch(got.out, "interrupted,3,7,(" + p.outputPattern(s) + ")?,sigterm\n")) << got.out;
  EXPECT_EQ(got.err, "monitor-session: interrupted; the session " + s + " still runs (no longer watched)\n");
  EXPECT_EQ(tmux.sessions().size(), 1u);
}

}  // namespace
