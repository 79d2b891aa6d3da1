// tmux-status-check against a private tmux server with simulated agents: gone, crashed,
// capture failure, the completion summary, working with todo counts, the idle judgement
// across polls, delegation of Codex sessions, and real screens of today's agents.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli_helper.h"
#include "json.h"
#include "status_checks.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

struct Project : TmuxProject {
  using TmuxProject::TmuxProject;
  Result check(const std::string& session, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"tmux-status-check", session};
    args.insert(args.end(), extra.begin(), extra.end());
    return tmux.quorvane(args, root);
  }
};

// The state file with its time stamp replaced, for exact comparison.
std::string stateWithoutStamp(const std::string& path) {
  std::string text = readText(path);
  RE2::Replace(&text, R"("lastPollAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")", R"("lastPollAt":"T")");
  return text;
}

TEST(TmuxStatusCheck, BadInputAndGoneSessions) {
  TmuxServer tmux;
  Project p(tmux, "gone");
  Result none = tmux.quorvane({"tmux-status-check"}, p.root);
  EXPECT_EQ(none.out, "error,0,0,no_session_name,30,error\n");
  EXPECT_EQ(none.status, 1);
  Result empty = p.check("");
  EXPECT_EQ(empty.out, "error,0,0,no_session_name,30,error\n");
  EXPECT_EQ(empty.status, 1);

  // No server at all, then a server without that session: not_found, state removed.
  writeText(p.state("qv-gone-x"), "{\"pollCount\":3}");
  Result gone = p.check("qv-gone-x");
  EXPECT_EQ(gone.out, "not_found,0,0,,0,not_found\n");
  EXPECT_EQ(gone.status, 0);
  EXPECT_FALSE(exists(p.state("qv-gone-x")));
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "qv-gone-x-r2"}).status, 0);
  writeText(p.state("qv-gone-x"), "{\"pollCount\":3}");
  EXPECT_EQ(p.check("qv-gone-x").out, "not_found,0,0,,0,not_found\n");
  EXPECT_FALSE(exists(p.state("qv-gone-x")));
}

TEST(TmuxStatusCheck, CrashedPaneWithItsExitCode) {
  TmuxServer tmux;
  Project p(tmux, "crash");
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "holder"}).status, 0);
  ASSERT_EQ(tmux.tmux({"set-option", "-g", "remain-on-exit", "on"}).status, 0);
  std::string scenario = "clear\n";
  for (int i = 1; i <= 260; i++) scenario += "print line " + std::to_string(i) + "\n";
  scenario += "exit 3\n";
  std::string s = tmux.spawnAgent(p.root, "claude", scenario, "exec ");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitPaneDeadWithStatus(s));
  writeText(p.state(s), "{\"pollCount\":3}");
  Result r = p.check(s);
  EXPECT_EQ(r.out, "crashed,0,0," + p.output(s) + ",3,crashed\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists(p.state(s)));
  std::string saved = readText(p.output(s));
  EXPECT_EQ(saved, joinFirst(tmux.capture(s, -200), 150));
  EXPECT_EQ(trimLines(saved).size(), 150u);
  EXPECT_TRUE(saved.starts_with("line ")) << saved.substr(0, 40);
  struct stat st{};
  stat(p.output(s).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // pane text can hold secrets
}

// The check itself gets the exit status of a pane that has just died, also when tmux has
// not reaped the pane's process yet: a crash never passes for a clean exit.
TEST(TmuxStatusCheck, CrashIsSeenAsSoonAsThePaneIsDead) {
  TmuxServer tmux;
  Project p(tmux, "dead");
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "holder"}).status, 0);
  ASSERT_EQ(tmux.tmux({"set-option", "-g", "remain-on-exit", "on"}).status, 0);
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE(round);
    std::string s = tmux.spawnAgent(p.root, "claude", "clear\nprint about to fail\nexit 7\n", "exec ");
    ASSERT_FALSE(s.empty());
    ASSERT_TRUE(TmuxServer::waitUntil([&] {
      return tmux.tmux({"display-message", "-t", "=" + s + ":", "-p", "#{pane_dead}"}).out == "1\n";
    }));
    EXPECT_EQ(p.check(s).out, "crashed,0,0," + p.output(s) + ",7,crashed\n");
    tmux.tmux({"kill-session", "-t", "=" + s});
  }
}

TEST(TmuxStatusCheck, CleanExitIsJudgedByItsTextAndCompletesOnlyWithFull) {
  TmuxServer tmux;
  Project p(tmux, "exit");
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "holder"}).status, 0);
  ASSERT_EQ(tmux.tmux({"set-option", "-g", "remain-on-exit", "on"}).status, 0);
  std::string s = tmux.spawnAgent(p.root, "claude", "clear\nprint all quiet here\nexit 0\n", "exec ");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitPaneDeadWithStatus(s));
  EXPECT_EQ(p.check(s).out, "idle,0,0,,0,just_started\n");
  Result full = p.check(s, {"--full"});
  EXPECT_EQ(full.out, "idle,0,0," + p.output(s) + ",0,completed\n");
  EXPECT_EQ(stateWithoutStamp(p.state(s)),
            "{\"hasEverBeenActive\":false,\"lastPollAt\":\"T\",\"lastStatuslineTime\":\"\",\"lastTodosDone\":0,"
            "\"lastTodosTotal\":0,\"pollCount\":2}");
  std::string saved = readText(p.output(s));
  EXPECT_TRUE(saved.starts_with("all quiet here\n")) << saved;
  std::string body, count;
  ASSERT_TRUE(RE2::FullMatch(saved, R"((?s)(.*)\n\n---\nCaptured: (\d+) lines at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)",
                             &body, &count))
      << saved;
  EXPECT_EQ(std::to_string(trimLines(body).size()), count);
}

TEST(TmuxStatusCheck, WorkingWithTodosAndCleanedTask) {
  TmuxServer tmux;
  Project p(tmux, "work");
  std::string s = tmux.spawnAgent(p.root, "claude", frame("claude-working.txt"));
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "| 12:34:56")) << tmux.lastCapture;
  Result r = p.check(s, {"--full"});  // full changes nothing while working
  EXPECT_EQ(r.out, "active,3,7,Editing config tests,60,in_progress\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists(p.output(s)));
  EXPECT_EQ(stateWithoutStamp(p.state(s)),
            "{\"hasEverBeenActive\":true,\"lastPollAt\":\"T\",\"lastStatuslineTime\":\"12:34:56\","
            "\"lastTodosDone\":3,\"lastTodosTotal\":7,\"pollCount\":1}");
  EXPECT_FALSE(contains(readText(p.state(s)), "\n"));
  EXPECT_EQ(p.check(s).out, "active,3,7,Editing config tests,60,in_progress\n");
  EXPECT_TRUE(contains(readText(p.state(s)), "\"pollCount\":2"));
}

TEST(TmuxStatusCheck, TodoListAtTheTopIsCountedOnALongerCapture) {
  TmuxServer tmux;
  Project p(tmux, "todo");
  // 120 lines: 20 done, 20 open, then the activity line and filler. The 50-line capture
  // starts among the open items; the 80-line one reaches the done ones.
  std::string scenario = "clear\n";
  for (int i = 0; i < 20; i++) scenario += "print   ☒ done " + std::to_string(i) + "\n";
  for (int i = 0; i < 20; i++) scenario += "print   ☐ open " + std::to_string(i) + "\n";
  scenario += "print ✻ Reading files\n";
  for (int i = 0; i < 78; i++) scenario += "print filler " + std::to_string(i) + "\n";
  scenario += "print last\n";
  std::string s = tmux.spawnAgent(p.root, "claude", scenario);
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "last")) << tmux.lastCapture;
  std::string shortCapture = tmux.capture(s, -50);
  ASSERT_LE(findFirstTodoLine(shortCapture), 5) << shortCapture.substr(0, 200);
  ASSERT_FALSE(contains(shortCapture, "☒"));
  EXPECT_EQ(p.check(s).out, "active,20,40,Reading files,30,in_progress\n");
}

TEST(TmuxStatusCheck, CompletionSummaryKeepsTheStoredCounts) {
  TmuxServer tmux;
  Project p(tmux, "done");
  std::string s = tmux.spawnAgent(p.root, "claude", frame("claude-done.txt"));
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "Worked for 1m 5s")) << tmux.lastCapture;
  writeText(p.state(s), "{\"pollCount\":5,\"lastTodosDone\":4,\"lastTodosTotal\":9,\"lastStatuslineTime\":\"09:00:00\"}");
  EXPECT_EQ(p.check(s).out, "idle,4,9,,0,completed\n");
  EXPECT_EQ(stateWithoutStamp(p.state(s)),
            "{\"hasEverBeenActive\":true,\"lastPollAt\":\"T\",\"lastStatuslineTime\":\"\",\"lastTodosDone\":4,"
            "\"lastTodosTotal\":9,\"pollCount\":6}");
  Result full = p.check(s, {"--full"});
  EXPECT_EQ(full.out, "idle,4,9," + p.output(s) + ",0,completed\n");
  // The plain form: filtered, at most 200 lines, no closing text.
  std::string saved = readText(p.output(s));
  EXPECT_EQ(saved, joinFirst(filterInputBox(tmux.capture(s, -300)), 200));
  EXPECT_FALSE(contains(saved, "╭"));
  EXPECT_FALSE(contains(saved, "Captured:"));
  // Seconds alone are no summary.
  std::string t = tmux.spawnAgent(p.root, "claude", "clear\nprint Worked for 45s\nexit 0\n");
  ASSERT_TRUE(tmux.waitForPane(t, "Worked for 45s"));
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.paneChildren(t).empty(); }));
  EXPECT_EQ(p.check(t).out, "idle,0,0,,0,just_started\n");
}

TEST(TmuxStatusCheck, IdleJudgementAcrossPolls) {
  TmuxServer tmux;
  Project p(tmux, "idle");
  // The agent draws a quiet screen with a status-line clock and leaves: nothing works.
  std::string s = tmux.spawnAgent(p.root, "claude", "clear\nprint  nothing to do here | 10:00:01\nexit 0\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "| 10:00:01"));
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.paneChildren(s).empty(); }));

  struct Case {
    const char* stored;
    const char* want;
  } cases[] = {
      {"", "just_started"},  // poll 1
      {"{\"pollCount\":9}", "just_started"},
      {"{\"pollCount\":10,\"lastStatuslineTime\":\"10:00:01\"}", "stuck"},
      {"{\"pollCount\":10,\"lastStatuslineTime\":\"10:00:00\"}", "just_started"},  // the clock moved
      {"{\"pollCount\":10}", "just_started"},
      {"{\"pollCount\":10,\"hasEverBeenActive\":true}", "completed"},
      {"{\"pollCount\":2,\"hasEverBeenActive\":true,\"lastTodosDone\":3,\"lastTodosTotal\":4}", "completed"},
      {"not json", "just_started"},
  };
  for (const auto& c : cases) {
    if (*c.stored) {
      writeText(p.state(s), c.stored);
    } else {
      unlink(p.state(s).c_str());
    }
    Result r = p.check(s);
    EXPECT_EQ(r.out, std::string("idle,0,0,,0,") + c.want + "\n") << c.stored;
    EXPECT_EQ(r.status, 0);
  }
  // A quiet poll stores zero counts and carries the flag as read.
  EXPECT_EQ(stateWithoutStamp(p.state(s)),
            "{\"hasEverBeenActive\":false,\"lastPollAt\":\"T\",\"lastStatuslineTime\":\"10:00:01\","
            "\"lastTodosDone\":0,\"lastTodosTotal\":0,\"pollCount\":1}");

  // Without a clock, poll 11 is stuck.
  std::string q = tmux.spawnAgent(p.root, "claude", "clear\nprint nothing at all\nexit 0\n");
  ASSERT_TRUE(tmux.waitForPane(q, "nothing at all"));
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.paneChildren(q).empty(); }));
  writeText(p.state(q), "{\"pollCount\":10}");
  EXPECT_EQ(p.check(q).out, "idle,0,0,,0,stuck\n");
}

// The Claude process test looks for the agent by its name: the command script, whose path
// holds the project's slug, is no agent when the slug holds "claude". Nor is it for
// session-state and the board, which find the agent in the process table.
TEST(TmuxStatusCheck, ASlugHoldingClaudeIsNoAgent) {
  TmuxServer tmux;
  std::string root = tmux.makeProjectWithSlug("claude");
  Result spawned = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "1", "1.1", "--command", "sleep 600"}, root);
  ASSERT_EQ(spawned.status, 0) << spawned.err;
  std::string s(trimSpace(spawned.out));
  ASSERT_TRUE(contains(s, "claude")) << s;
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return !tmux.paneChildren(s).empty(); }));
  Result r = tmux.quorvane({"tmux-status-check", s}, root);
  EXPECT_EQ(r.out, "idle,0,0,,0,just_started\n") << tmux.capture(s);
  EXPECT_TRUE(contains(tmux.quorvane({"session-state", s}, root).out, ",no_agent_process,"));
  auto rows = parseJSON(tmux.quorvane({"board", "--json"}, root).out);
  ASSERT_TRUE(rows && rows->is_array() && rows->size() == 1);
  EXPECT_EQ((*rows)[0]["detail"], "no_agent_process") << mustJSON(*rows);
}

TEST(TmuxStatusCheck, CodexSessionsAreHandedToTheCodexCheck) {
  TmuxServer tmux;
  Project p(tmux, "deleg");
  // By the session's AI_AGENT ...
  std::string byEnv = tmux.spawnAgent(p.root, "codex", frame("codex-done.txt"));
  ASSERT_TRUE(tmux.waitForPane(byEnv, "tokens used"));
  writeText(p.state(byEnv), "{\"pollCount\":4,\"hasEverBeenActive\":true}");
  EXPECT_EQ(p.check(byEnv).out, "idle,1,1,,0,completed\n");
  std::string st = readText(p.state(byEnv));
  EXPECT_TRUE(contains(st, "\"lastOutputHash\":\"")) << st;
  EXPECT_TRUE(contains(st, "\"pollCount\":5")) << st;
  // ... or by the pane's text, unless a Claude session's claude runs below the pane.
  std::string byText = tmux.spawnAgent(p.root, "claude", "clear\nprint OpenAI Codex v0.177.3\nprint thinking\nexit 0\n");
  ASSERT_TRUE(tmux.waitForPane(byText, "thinking"));
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.paneChildren(byText).empty(); }));
  // No codex process under the pane: the Codex check calls it gone.
  EXPECT_EQ(p.check(byText).out, "idle,1,1,,0,completed\n");

  // A working claude whose screen shows "tokens used" (a story about a tokens-used column)
  // stays a Claude session: spawn said claude, and claude runs.
  std::string tokens = tmux.spawnAgent(p.root, "claude", "clear\nprint | tokens used | cost |\nburn forever\n");
  ASSERT_TRUE(tmux.waitForPane(tokens, "tokens used"));
  EXPECT_EQ(p.check(tokens).out, "active,0,0,Claude working,60,in_progress\n");
  // The same screen in a session spawned for codex is Codex's, as before.
  std::string codexTokens = tmux.spawnAgent(p.root, "codex", "clear\nprint | tokens used | cost |\nburn forever\n");
  ASSERT_TRUE(tmux.waitForPane(codexTokens, "tokens used"));
  EXPECT_EQ(p.check(codexTokens).out, "idle,1,1,,0,completed\n");
}

// Real screens of claude 2.1.353 and 2.1.358 and codex 0.177.3, replayed by the simulated
// agents. The expected lines are what the rules give, not what would be nicer: every
// Claude screen holds "·" (in the banner or the footer), which the working pattern matches,
// so where no rule for a finished turn, a failed one or a dialog applies the pane reads as
// working, as on the idle input box and after claude exited.
TEST(TmuxStatusCheck, RealScreens) {
  TmuxServer tmux;
  Project p(tmux, "real");
  struct Case {
    const char* file;
    const char* agent;
    bool leaves;  // the agent exits after drawing
    const char* want;
  } cases[] = {
      {"claude-interactive-plain-onboarded-no-key-trusted.t02s.txt", "claude", false,
       "idle,0,0,prompt_not_submitted,0,stuck"},
      {"claude-interactive-plain-onboarded-no-key-trusted.t09s.txt", "claude", false,
       "active,0,0,◐ medium  /effort,60,in_progress"},
      {"claude-interactive-dummy-key-hello-no-network.t30s.txt", "claude", false,
       "active,0,0,⏵⏵ auto mode on (shift+tab to cycle)  esc to interrupt,60,in_progress"},
      {"claude-interactive-plain-onboarded-no-key-trusted.t26s.txt", "claude", false,
       "idle,0,0,authentication_failed,0,crashed"},
      {"claude-interactive-hello-interrupt-then-quit.final-visible.txt", "claude", true,
       "active,0,0,ctrl+c again to exit,60,in_progress"},
      {"r1n-claude-nohooks-after.txt", "claude", false, "idle,0,0,,0,completed"},
      {"r3n-claude-500-nohooks-api-error-final.txt", "claude", false, "idle,0,0,api_error,0,crashed"},
      {"r5-claude-permission-hooks-permission-prompt.txt", "claude", false, "idle,0,0,permission_prompt,0,stuck"},
      {"r7b-onboarded-only-trust-dialog.txt", "claude", false, "idle,0,0,prompt_not_submitted,0,stuck"},
      {"r6a-claude-sigkill-hooks-before-signal.txt", "claude", false,
       "active,0,0,⏵⏵ auto mode on (shift+tab to cycle)  esc to interrupt,60,in_progress"},
      {"codex-interactive-dummy-key-logged-in-hello-no-network.t21s.txt", "codex", false,
       "active,0,1,Codex output active (last 0s),60,in_progress"},
      {"codex-exec-sandbox-workspace-write-hello-git-dummy-key-no-network.t65s.txt", "codex", false,
       "active,0,1,Codex output active (last 0s),60,in_progress"},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    std::string screen = tmux.dir() + "/screen-" + c.file;
    writeText(screen, TmuxServer::realScreen(c.file));
    std::string scenario = "frame " + screen + "\n";
    if (c.leaves) scenario += "exit 0\n";
    names.push_back(tmux.spawnAgent(p.root, c.agent, scenario));
    ASSERT_FALSE(names.back().empty()) << c.file;
  }
  for (size_t i = 0; i < names.size(); i++) {
    const auto& c = cases[i];
    std::string last(trimSpace(TmuxServer::realScreen(c.file)));
    last = last.substr(last.rfind('\n') + 1);
    ASSERT_TRUE(tmux.waitForPane(names[i], std::string(trimSpace(last)))) << c.file << "\n" << tmux.lastCapture;
    if (c.leaves) {
      ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.paneChildren(names[i]).empty(); })) << c.file;
    } else {
      ASSERT_TRUE(tmux.waitQuietAgent(names[i])) << c.file;
    }
    EXPECT_EQ(p.check(names[i]).out, std::string(c.want) + "\n") << c.file;
  }
}

}  // namespace
