// monitor-session against a private tmux server with simulated agents: every way a
// session can end, in CSV and JSON, the argument rules, the time budget, the pacing of a
// starting session, and sessions or servers that vanish while the monitor waits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "cli_helper.h"
#include "monitor.h"
#include "process.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

struct Project : TmuxProject {
  using TmuxProject::TmuxProject;
  // The monitor with an immediate first poll, plus `extra`.
  Result monitor(const std::string& session, std::vector<std::string> extra = {},
                 std::map<std::string, std::string> env = {}) const {
    std::vector<std::string> args{"monitor-session", session, "--initial-wait", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tmux.quorvane(args, root, env);
  }
  void sprintStatus(const std::string& content) const {
    std::string dir = root + "/_kwel-output/implementation-artifacts";
    std::filesystem::create_directories(dir);
    writeText(dir + "/sprint-status.yaml", content);
  }
};

std::string jsonLine(const std::string& state, int done, int total, const std::string& file,
                     const std::string& reason) {
  return "{\"final_state\":\"" + state + "\",\"todos_done\":" + std::to_string(done) +
         ",\"todos_total\":" + std::to_string(total) + ",\"output_file\":\"" + file + "\",\"exit_reason\":\"" +
         reason + "\",\"output_verified\":" + (file.empty() ? "false" : "true") + "}\n";
}

TEST(MonitorSession, UsageAndArguments) {
  TmuxServer tmux;
  Project p(tmux, "args");
  Result none = tmux.quorvane({"monitor-session"}, p.root);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "Usage: monitor-session <session_name> [options]\n");
  for (const char* h : {"--help", "-h"}) {
    Result help = tmux.quorvane({"monitor-session", h, "x"}, p.root);
    EXPECT_EQ(help.status, 0);
    // The two fixed lines first; lines for later options after them.
    EXPECT_TRUE(help.out.starts_with("Usage: monitor-session <session_name> [options]\n"
                                     "Options: --max-polls N --initial-wait N --project-root PATH --timeout MIN "
                                     "--verbose --json --agent TYPE --workflow TYPE --story-key KEY\n"))
        << help.out;
    EXPECT_NE(help.out.find("--signals"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--no-signals"), std::string::npos) << help.out;
  }
  Result empty = tmux.quorvane({"monitor-session", ""}, p.root);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Usage: monitor-session <session_name> [options]\n");

  struct Case {
    std::vector<std::string> args;
    const char* watched;  // the session named in the log
    bool json;
  } cases[] = {
      // No other word qualifies: the first one is the name, whatever it is.
      {{"--json", "--initial-wait", "0", "--verbose"}, "--json", true},
      {{"--initial-wait", "0", "--verbose", "--max-polls"}, "--initial-wait", false},
      {{"--verbose", "--initial-wait", "0", "mysession"}, "mysession", false},
      // An option's value is consumed, even when it looks like an option.
      {{"--agent", "--json", "qv-a", "--verbose", "--initial-wait", "0"}, "qv-a", false},
      {{"-x", "", "qv-b", "qv-c", "--json", "--verbose", "--initial-wait", "0"}, "qv-b", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"monitor-session"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = tmux.quorvane(args, p.root);
    EXPECT_EQ(r.status, 0) << c.watched;
    EXPECT_TRUE(contains(r.err, std::string("] Starting monitor for session: ") + c.watched + "\n")) << r.err;
    EXPECT_EQ(r.out, c.json ? jsonLine("not_found", 0, 0, "", "session_gone") : "not_found,0,0,,session_gone\n")
        << c.watched;
  }
}

TEST(MonitorSession, TimeBudgetAndPolls) {
  TmuxServer tmux;
  Project p(tmux, "budg");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* log;
  } cases[] = {
      {{}, {{"AI_AGENT", ""}}, "Max polls: 30, Timeout: 60m"},
      {{"--agent", "codex"}, {}, "Codex agent detected - applying 1.5x timeout (90min)"},
      {{}, {{"AI_AGENT", "codex"}}, "Max polls: 30, Timeout: 90m"},
      {{"--agent", "claude"}, {{"AI_AGENT", "codex"}}, "Max polls: 30, Timeout: 60m"},
      {{"--timeout", "45", "--agent", "codex", "--max-polls", "7"}, {}, "Max polls: 7, Timeout: 67m"},
      {{"--timeout", "soon"}, {}, "Max polls: 30, Timeout: 0m"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--verbose");
    Result r = p.monitor("qv-none", args, c.env);
    EXPECT_TRUE(contains(r.err, std::string("] ") + c.log + "\n")) << c.log << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "] Initial wait: 0s\n")) << r.err;
  }

  // A working session, ended by the budget or by the number of polls before it finishes.
  std::string s = tmux.spawnAgent(p.root, "claude", frame("claude-working.txt"));
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "| 12:34:56")) << tmux.lastCapture;
  // The full look finds it working (its task is no file), so the fallback capture is made.
  Result zero = p.monitor(s, {"--timeout", "0", "--verbose"});
  EXPECT_EQ(zero.out, "timeout,0,0," + p.fallback(s) + ",exceeded_0m\n");
  EXPECT_EQ(zero.status, 0);
  EXPECT_TRUE(contains(zero.err, "] Timeout reached\n")) << zero.err;
  EXPECT_FALSE(contains(zero.err, "Poll 1")) << zero.err;
  std::string saved = readText(p.fallback(s));
  EXPECT_TRUE(contains(saved, "☒ Add the login form")) << saved;
  EXPECT_EQ(saved, joinFirst(tmux.capture(s, -300), 200));
  EXPECT_EQ(p.monitor(s, {"--timeout", "0", "--agent", "codex", "--json"}).out,
            jsonLine("timeout", 0, 0, p.fallback(s), "exceeded_0m"));
  unlink(p.fallback(s).c_str());
  EXPECT_EQ(p.monitor(s, {"--max-polls", "0", "--json"}).out,
            jsonLine("timeout", 0, 0, p.fallback(s), "max_polls_exceeded"));
  EXPECT_EQ(p.monitor(s, {"--max-polls", "0"}).out, "timeout,0,0," + p.fallback(s) + ",max_polls_exceeded\n");
}

// The budget holds every call the watch makes, however deep: with pgrep and ps hanging,
// the full look at a Codex session (the pane check, the Codex check, its heartbeat's
// search) still ends within the few seconds the finishing calls may take, not when the
// hanging calls end or runCmd's ten-minute time-out does. (A watch that waited for them
// is killed after 30 s, and the hanging calls end by themselves soon after.)
TEST(MonitorSession, AHangingCallDeepInTheChecksHoldsNoWatchPastItsBudget) {
  TmuxServer tmux;
  Project p(tmux, "hang");
  std::string s = tmux.spawnAgent(p.root, "codex", frame("codex-working.txt") + "wait\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "OpenAI Codex")) << tmux.lastCapture;
  std::string bin = tmux.dir() + "/hanging";
  std::filesystem::create_directories(bin);
  for (const char* name : {"pgrep", "ps"}) {
    writeText(bin + "/" + name, "#!/bin/bash\nexec sleep 120\n");
    chmod((bin + "/" + name).c_str(), 0700);
  }
  ::Run r;
  r.program = *execLookPath("timeout");
  // SIGTERM alone would wait for the call under way: the watch ends its calls first.
  r.args = {"-k", "5", "30", QUORVANE_BIN, "monitor-session", s, "--timeout", "0", "--agent", "codex", "--initial-wait", "0"};
  r.env = tmux.env();
  r.env["PATH"] = bin + ":" + r.env["PATH"];
  r.env["PROJECT_ROOT"] = p.root;
  r.unsetEnv = {"TMUX", "TMUX_PANE"};
  r.cwd = p.root;
  Result got = run(r);
  EXPECT_EQ(got.out, "timeout,0,0,,exceeded_0m\n") << got.status << got.err;
  EXPECT_EQ(got.status, 0);
}

TEST(MonitorSession, CompletedAndTheReviewCheck) {
  TmuxServer tmux;
  Project p(tmux, "done");
  std::string s = tmux.spawnAgent(p.root, "claude", frame("claude-done.txt"));
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "Worked for 1m 5s")) << tmux.lastCapture;
  // Earlier polls saw three of four todos done.
  const std::string memory = "{\"pollCount\":4,\"hasEverBeenActive\":true,\"lastTodosDone\":3,\"lastTodosTotal\":4}";
  writeText(p.state(s), memory);
  Result csv = p.monitor(s, {"--verbose"});
  EXPECT_EQ(csv.out, "completed,3,4," + p.output(s) + ",normal_completion\n");
  EXPECT_EQ(csv.status, 0);
  EXPECT_TRUE(contains(csv.err, "] Poll 1: state=completed, progress=3/4, task=\n")) << csv.err;
  EXPECT_TRUE(contains(csv.err, "] Session completed - verifying workflow completion\n")) << csv.err;
  EXPECT_TRUE(contains(readText(p.output(s)), "All tasks of story 3.2 are done"));
  // The monitor's status checks carry the session's poll memory on: one poll, one full look.
  EXPECT_TRUE(contains(readText(p.state(s)), "\"pollCount\":6")) << readText(p.state(s));

  struct Case {
    const char* sprint;  // "" for no sprint status file
    std::vector<std::string> args;
    const char* state;
    const char* reason;
  } cases[] = {
      {"", {"--json"}, "completed", "normal_completion"},
      {"development_status:\n  3-2-user-login: done\n", {"--workflow", "review", "--story-key", "3.2", "--json"},
       "completed", "verified_complete"},
      {"development_status:\n  3-2-user-login: review\n", {"--workflow", "review", "--story-key", "3-2", "--json"},
       "incomplete", "workflow_not_verified"},
      {"development_status:\n  3-2-user-login: review\n", {"--workflow", "review", "--json"}, "completed",
       "normal_completion"},
      {"development_status:\n  3-2-user-login: review\n", {"--workflow", "dev", "--story-key", "3.2"},
       "completed", "normal_completion"},
      {"", {"--workflow", "review", "--story-key", "3.2"}, "incomplete", "workflow_not_verified"},
  };
  for (const auto& c : cases) {
    std::string file = p.root + "/_kwel-output/implementation-artifacts/sprint-status.yaml";
    if (*c.sprint) {
      p.sprintStatus(c.sprint);
    } else {
      unlink(file.c_str());
    }
    writeText(p.state(s), memory);
    bool json = c.args.back() == "--json";
    Result r = p.monitor(s, c.args);
    std::string want = json ? jsonLine(c.state, 3, 4, p.output(s), c.reason)
                            : std::string(c.state) + ",3,4," + p.output(s) + "," + c.reason + "\n";
    EXPECT_EQ(r.out, want) << c.sprint << c.reason;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(MonitorSession, StuckAfterTheEleventhQuietPoll) {
  TmuxServer tmux;
  Project p(tmux, "stuk");
  std::string s = tmux.typeAgent(p.root, "claude", "clear\nprint nothing at all\nexit 0\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "nothing at all"));
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.paneChildren(s).empty(); }));
  // Ten quiet polls already made: this run's first is the eleventh.
  writeText(p.state(s), "{\"pollCount\":10}");
  Result r = p.monitor(s, {"--verbose"});
  EXPECT_EQ(r.out, "stuck,0,0," + p.output(s) + ",never_active\n");
  EXPECT_TRUE(contains(r.err, "] Poll 1: state=stuck, progress=0/0, task=\n")) << r.err;
  // The full look wrote the idle output file, with its closing line.
  EXPECT_TRUE(contains(readText(p.output(s)), "\n\n---\nCaptured: ")) << readText(p.output(s));
  writeText(p.state(s), "{\"pollCount\":10,\"lastTodosDone\":2,\"lastTodosTotal\":5}");
  EXPECT_EQ(p.monitor(s, {"--json"}).out, jsonLine("stuck", 0, 0, p.output(s), "never_active"));
}

TEST(MonitorSession, CrashedWithItsExitCode) {
  TmuxServer tmux;
  Project p(tmux, "crsh");
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "holder"}).status, 0);
  ASSERT_EQ(tmux.tmux({"set-option", "-g", "remain-on-exit", "on"}).status, 0);
  std::string s = tmux.spawnAgent(p.root, "claude", "clear\nprint segmentation fault ahead\nexit 139\n", "exec ");
  ASSERT_FALSE(s.empty());
  std::string status;
  ASSERT_TRUE(tmux.waitPaneDeadWithStatus(s, &status));
  ASSERT_EQ(status, "139");
  Result csv = p.monitor(s, {"--verbose"});
  EXPECT_EQ(csv.out, "crashed,0,0," + p.output(s) + ",exit_code_139\n") << csv.err;
  EXPECT_EQ(csv.status, 0);
  EXPECT_TRUE(contains(readText(p.output(s)), "segmentation fault ahead"));
  Result json = p.monitor(s, {"--json", "--verbose"});
  EXPECT_EQ(json.out, jsonLine("crashed", 0, 0, p.output(s), "exit_code_139")) << json.err << json.status;
}

TEST(MonitorSession, GoneSessionHasNoOutputFile) {
  TmuxServer tmux;
  Project p(tmux, "gone");
  // An output file left from an earlier run is not looked for.
  writeText(p.output("qv-gone-x"), "old output\n");
  EXPECT_EQ(p.monitor("qv-gone-x").out, "not_found,0,0,,session_gone\n");
  EXPECT_EQ(p.monitor("qv-gone-x", {"--json"}).out, jsonLine("not_found", 0, 0, "", "session_gone"));
  // No server at all, and a server whose only session merely shares the name's beginning.
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "qv-gone-x-r2"}).status, 0);
  EXPECT_EQ(p.monitor("qv-gone-x").out, "not_found,0,0,,session_gone\n");
  // Out of polls with the session gone: no fallback capture, but the earlier output file
  // serves while it holds something.
  EXPECT_EQ(p.monitor("qv-gone-x", {"--max-polls", "0"}).out,
            "timeout,0,0," + p.output("qv-gone-x") + ",max_polls_exceeded\n");
  EXPECT_FALSE(exists(p.fallback("qv-gone-x")));
  writeText(p.output("qv-gone-x"), "");
  EXPECT_EQ(p.monitor("qv-gone-x", {"--max-polls", "0", "--json"}).out,
            jsonLine("timeout", 0, 0, "", "max_polls_exceeded"));
}

// A quiet session is polled again after 10 s; whatever ends it meanwhile, the watch's look
// once a second reports it gone within the wait, well before the next poll.
void vanishWhileWaiting(bool wholeServer, const char* base) {
  TmuxServer tmux;
  Project p(tmux, base);
  std::string s = tmux.typeAgent(p.root, "claude", "clear\nprint starting up\nexit 0\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "starting up"));
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.paneChildren(s).empty(); }));
  Result r;
  std::thread monitor([&] { r = p.monitor(s, {"--verbose", "--json"}); });
  bool polled = TmuxServer::waitUntil([&] { return contains(readText(p.state(s)), "\"pollCount\":1"); });
  Result killed = wholeServer ? tmux.tmux({"kill-server"}) : tmux.tmux({"kill-session", "-t", "=" + s});
  monitor.join();
  ASSERT_TRUE(polled);
  ASSERT_EQ(killed.status, 0) << killed.err;
  EXPECT_EQ(r.out, jsonLine("not_found", 0, 0, "", "session_gone"));
  EXPECT_TRUE(contains(r.err, "] Poll 1: state=just_started, progress=0/0, task=\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "] Waiting 10s before next poll...\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "] Session not_found (session_gone)\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "] Poll 2:")) << r.err;
}

TEST(MonitorSession, SessionThatVanishesMidRun) { vanishWhileWaiting(false, "vani"); }

TEST(MonitorSession, ServerThatDiesMidRun) { vanishWhileWaiting(true, "serv"); }

TEST(MonitorWait, CapsAndTheStartingGap) {
  struct Case {
    SessionPhase state;
    int64_t estimate;
    bool codex;
    int64_t want;
  } cases[] = {
      {SessionPhase::working, 150, true, 150},  {SessionPhase::working, 150, false, 120},
      {SessionPhase::working, 500, true, 180},  {SessionPhase::working, 15, false, 15},
      {SessionPhase::starting, 0, false, 10},   {SessionPhase::starting, 0, true, 10},
      {SessionPhase::starting, 30, false, 30},  {SessionPhase::working, 0, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(monitorWait(c.state, c.estimate, c.codex), c.want) << phaseName(c.state) << c.estimate;
}

}  // namespace
