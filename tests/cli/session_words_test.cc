// Each command's words for the states simulated agents show, against the one table of
// session states (session_phase): session-state, board, heartbeat-check, tmux-status-check,
// codex-status-check and monitor-session, run on the same sessions of a private tmux server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "cli_helper.h"
#include "json.h"
#include "process.h"
#include "project.h"
#include "session_phase.h"
#include "text.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

using P = SessionPhase;
using R = PhaseReporter;

// What a command printed for a session, cut into the words the table names.
struct Said {
  std::string state, status, reason;
  std::string line;  // the whole answer, for the failure message
};

std::vector<std::string> commaFields(const std::string& out) {
  std::vector<std::string> f;
  std::string_view rest = trimSpace(out);
  for (size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest = rest.substr(comma + 1))
    f.emplace_back(rest.substr(0, comma));
  f.emplace_back(rest);
  return f;
}

// The fields of each answer that hold the words: session-state's state and detail,
// heartbeat-check's status and reason, the status line's SessionState, Status and task,
// the monitor's final state and reason.
Said read(R reporter, const std::string& out) {
  std::vector<std::string> f = commaFields(out);
  auto at = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
  switch (reporter) {
    case R::sessionState: return {at(0), "", at(3), out};
    case R::heartbeat: return {at(0), "", at(3), out};
    case R::tmuxStatus:
    case R::codexStatus: return {at(5), at(0), at(3), out};
    case R::monitor: return {at(0), "", at(4), out};
    case R::board: break;
  }
  return {"", "", "", out};
}

bool agrees(const Said& s, SessionPhase phase, R reporter) {
  auto w = phaseWords(phase, reporter);
  return w && s.state == w->state && (w->status.empty() || s.status == w->status) &&
         (w->reason.empty() || s.reason == w->reason);
}

struct Case {
  const char* name;
  SessionPhase phase;
  std::vector<R> reporters;
  std::string agent = "claude";
  std::string scenario;  // "" for a session that is not there
  std::string prefix;
  bool hooked = false;
  std::map<R, std::vector<std::string>> extra;  // more words for one command
  std::map<std::string, std::string> env;
  std::function<void(const std::string& session)> before;  // run before each command
  std::string session;
};

const std::vector<std::string> kMonitor{"--initial-wait", "0", "--max-polls", "1", "--timeout", "1"};

TEST(SessionWords, EachCommandSaysWhatTheTableSays) {
  TmuxServer tmux;
  TmuxProject plain(tmux, "wrds");
  HookedTmuxProject hooked(tmux, "wrdh");
  // Panes stay when their agent ends, so that their exit status shows.
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "holder"}).status, 0);
  ASSERT_EQ(tmux.tmux({"set-option", "-g", "remain-on-exit", "on"}).status, 0);
  // The pane check's memory of a session quiet for ten polls.
  auto quietForTenPolls = [&](const std::string& s) {
    writeText(plain.state(s), R"({"hasEverBeenActive":false,"lastStatuslineTime":"","lastTodosDone":0,)"
                              R"("lastTodosTotal":0,"pollCount":10})");
  };
  const std::string pending = "sleep 600; ";  // the agent does not start while the test runs
  std::vector<Case> cases{
      {"starting", P::starting, {R::sessionState, R::board, R::tmuxStatus}, "claude", "wait\n", pending},
      {"working", P::working, {R::sessionState, R::board, R::heartbeat, R::tmuxStatus}, "claude",
       frame("claude-2-working.txt") + "burn forever\n"},
      {"codex working", P::working, {R::heartbeat, R::codexStatus}, "codex",
       frame("codex-working.txt") + "burn forever\n"},
      {"resting", P::waitingForInput, {R::sessionState, R::board, R::heartbeat}, "claude",
       frame("claude-idle.txt") + "wait\n"},
      {"permission", P::waitingForPermission, {R::sessionState, R::board, R::tmuxStatus, R::monitor}, "claude",
       frame("claude-2-permission.txt") + "wait\n"},
      {"trust dialog", P::atDialog, {R::sessionState, R::board, R::tmuxStatus, R::monitor}, "claude",
       frame("claude-2-trust.txt") + "wait\n"},
      {"turn done", P::turnComplete, {R::sessionState, R::board, R::tmuxStatus, R::monitor}, "claude",
       frame("claude-2-done.txt") + "wait\n"},
      {"api error", P::failed, {R::sessionState, R::board, R::tmuxStatus, R::monitor}, "claude",
       frame("claude-2-api-error.txt") + "wait\n"},
      {"rate limit", P::rateLimited, {R::sessionState, R::board, R::monitor}, "claude",
       "hook UserPromptSubmit \"prompt\":\"go\"\nhook StopFailure \"error\":\"rate_limit\"\nwait\n", "", true},
      {"stalled", P::stalled, {R::tmuxStatus, R::monitor}, "claude", "wait\n", pending, false, {}, {},
       quietForTenPolls},
      {"stopped", P::stopped, {R::sessionState, R::board}, "claude", frame("claude-2-working.txt") + "wait\n"},
      {"exited, its status recorded", P::exited, {R::sessionState, R::board, R::monitor}, "claude",
       "print bye\nexit 0\n"},
      {"exited, its pane dead", P::exited, {R::sessionState, R::board, R::heartbeat, R::tmuxStatus}, "claude",
       "print bye\nexit 0\n", "exec ", false, {{R::tmuxStatus, {"--full"}}}},
      {"crashed", P::crashed, {R::sessionState, R::board, R::heartbeat, R::tmuxStatus, R::monitor}, "claude",
       "print bye\nexit 3\n", "exec "},
      // A session that is not there has no row on the board.
      {"gone", P::gone, {R::sessionState, R::heartbeat, R::tmuxStatus, R::codexStatus, R::monitor}},
      {"review not recorded", P::unverified, {R::monitor}, "claude", frame("claude-2-done.txt") + "wait\n", "", false,
       {{R::monitor, {"--workflow", "review", "--story-key", "1-1"}}}},
      {"codex done", P::turnComplete, {R::codexStatus}, "codex", frame("codex-done.txt") + "wait\n"},
      {"codex quiet at its start", P::starting, {R::codexStatus}, "codex", frame("codex-working.txt") + "wait\n", "",
       false, {}, {{"CODEX_OUTPUT_STALE_SECONDS", "-1"}}},
      {"codex quiet after work", P::stalled, {R::codexStatus}, "codex", frame("codex-working.txt") + "wait\n", "",
       false, {{R::codexStatus, {"--has-active", "true"}}}, {{"CODEX_OUTPUT_STALE_SECONDS", "-1"}}},
  };
  for (Case& c : cases) {
    const std::string& root = c.hooked ? hooked.root : plain.root;
    c.session = c.scenario.empty() ? "qv-" + slugOf(root) + "-260101-000000-e1-s9-9-dev"
                                   : tmux.spawnAgent(root, c.agent, c.scenario, c.prefix);
    ASSERT_FALSE(c.session.empty()) << c.name;
  }
  auto named = [&](std::string_view name) -> const Case& {
    return *std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; });
  };
  // A stop signal holds the agent of "stopped" once its frame is drawn; let go at the end.
  const Case& stopped = named("stopped");
  ASSERT_TRUE(tmux.waitForPane(stopped.session, "esc to interrupt")) << tmux.lastCapture;
  std::string pane(
      trimSpace(tmux.tmux({"display-message", "-t", "=" + stopped.session + ":", "-p", "#{pane_pid}"}).out));
  CmdResult pgrep = runCmd("pgrep", {"-s", pane, "-x", "claude"});
  const pid_t held = pid_t(mustAtoi(trimSpace(pgrep.output)));
  ASSERT_GT(held, 0) << pgrep.output;
  ASSERT_EQ(kill(held, SIGSTOP), 0);
  struct LetGo {
    pid_t pid;
    ~LetGo() { kill(pid, SIGCONT); }
  } letGo{held};

  const std::map<R, std::string> command{{R::sessionState, "session-state"},   {R::heartbeat, "heartbeat-check"},
                                         {R::tmuxStatus, "tmux-status-check"}, {R::codexStatus, "codex-status-check"},
                                         {R::monitor, "monitor-session"},      {R::board, "board"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& root = c.hooked ? hooked.root : plain.root;
    for (R r : c.reporters) {
      SCOPED_TRACE(command.at(r));
      auto ask = [&] {
        if (c.before) c.before(c.session);
        std::vector<std::string> args{command.at(r)};
        if (r != R::board) args.push_back(c.session);
        if (r == R::board) args.push_back("--json");
        if (r == R::monitor) args.insert(args.end(), kMonitor.begin(), kMonitor.end());
        if (c.extra.contains(r)) args.insert(args.end(), c.extra.at(r).begin(), c.extra.at(r).end());
        Result out = tmux.quorvane(args, root, c.env);
        if (r != R::board) return read(r, out.out);
        auto rows = parseJSON(out.out);
        Said s{"", "", "", out.out};
        for (const Json& row : rows && rows->is_array() ? *rows : Json::array()) {
          if (row["session"] == c.session)
            s = {row["state"].get<std::string>(), "", row["detail"].get<std::string>(), out.out};
        }
        return s;
      };
      Said last;
      // The monitor is asked once, when the others have seen the state; the others until
      // the session has drawn its screen, ended or been held.
      bool ok = r == R::monitor ? agrees(last = ask(), c.phase, r) : TmuxServer::waitUntil([&] {
        tmux.reapDeadPanes();
        return agrees(last = ask(), c.phase, r);
      });
      auto w = phaseWords(c.phase, r);
      EXPECT_TRUE(ok) << "said " << last.line << "; the table: " << (w ? std::string(w->state) : "nothing") << " "
                      << (w ? std::string(w->status) : "") << " " << (w ? std::string(w->reason) : "");
    }
    // Burning agents are let go once their case is read.
    if (c.scenario.find("burn forever") != std::string::npos) tmux.tmux({"kill-session", "-t", "=" + c.session});
  }
  // The board's table writes the rate-limited turn as the board always has.
  Result text = tmux.quorvane({"board"}, hooked.root);
  EXPECT_NE(text.out.find(named("rate limit").session + " "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" failed (rate_limit) "), std::string::npos) << text.out;
}

}  // namespace
