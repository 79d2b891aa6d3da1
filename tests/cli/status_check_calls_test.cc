// The outside programs one poll of each status check runs, in order and with their
// arguments: a contract with whoever reads the pane checks' cost, and what the benchmark's
// reference script repeats. Stand-in tmux, ps, pgrep and pstree come first on PATH; each
// writes its argument list to a log, one call a line, and runs the real program. The
// session's name reads S, the pane's process id PANE and any other process id PID.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_helper.h"
#include "process.h"
#include "text.h"
#include "tmux_fixture.h"

namespace {

struct Calls {
  TmuxServer& tmux;
  std::string root;
  std::string bin;  // the stand-ins' folder
  std::string log;

  explicit Calls(TmuxServer& t) : tmux(t), root(t.makeProject("call")), bin(t.dir() + "/standins"),
                                  log(t.dir() + "/calls.log") {
    mkdir(bin.c_str(), 0700);
    for (const char* name : {"tmux", "ps", "pgrep", "pstree"}) {
      auto real = execLookPath(name);
      EXPECT_TRUE(real.has_value()) << name;
      if (!real) continue;
      std::string path = bin + "/" + name;
      writeText(path, "#!/bin/bash\nline=" + std::string(name) + "\nfor a in \"$@\"; do line+=\" $a\"; done\n"
                      "printf '%s\\n' \"$line\" >>'" + log + "'\nexec '" + *real + "' \"$@\"\n");
      chmod(path.c_str(), 0700);
    }
  }

  // The calls of one quorvane invocation, with the session's name and the process ids
  // replaced; its answer in `out`.
  std::vector<std::string> of(std::vector<std::string> args, const std::string& session, std::string* out = nullptr) {
    writeText(log, "");
    std::string pane;
    Result p = tmux.tmux({"display-message", "-t", "=" + session + ":", "-p", "#{pane_pid}"});
    if (p.status == 0) pane = std::string(trimSpace(p.out));
    Result r = tmux.quorvane(args, root, {{"PATH", bin + ":" + tmux.env().at("PATH")}});
    if (out) *out = r.out;
    std::vector<std::string> calls;
    const std::string text = readText(log);
    for (std::string_view raw : trimLines(text)) {
      if (raw.empty()) continue;
      std::string line(raw);
      RE2::GlobalReplace(&line, RE2::QuoteMeta(session), "S");
      std::vector<std::string> words;
      for (const std::string& w : fields(line)) {
        bool pid = !w.empty() && std::all_of(w.begin(), w.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        words.push_back(pid && w == pane ? "PANE" : pid ? "PID" : w);
      }
      std::string joined;
      for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
      calls.push_back(joined);
    }
    return calls;
  }
};

using List = std::vector<std::string>;

List operator+(List a, const List& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The pane check's first steps on a session whose pane lives: the session, the pane's dead
// flag, the capture, the agent type.
const List kPaneStart = {"tmux has-session -t =S", "tmux display-message -t =S: -p #{pane_dead}",
                         "tmux capture-pane -t =S: -p -S -50", "tmux show-environment -t =S AI_AGENT"};
// The Claude process test, once the pane's text has not decided.
const List kProcessTest = {"tmux display-message -t =S: -p #{pane_pid}", "pgrep -s PANE claude"};
// The heartbeat's search from the pane's shell down to the agent, past spawn's command
// script and its child shell; the first name that matches ends it.
const List kSearch = {"pgrep -P PANE", "ps -o comm= -p PID", "pgrep -P PID", "ps -o comm= -p PID",
                      "pgrep -P PID",  "ps -o comm= -p PID"};
// The heartbeat of a Codex session with its agent found.
const List kCodexHeartbeat = List{"tmux has-session -t =S", "tmux display-message -t =S: -p #{pane_pid}"} + kSearch +
                             List{"tmux capture-pane -t =S: -p", "ps -o %cpu= -p PID"};
// The Codex check up to its decision.
const List kCodexCheck = List{"tmux has-session -t =S", "tmux capture-pane -t =S: -p -S -120"} + kCodexHeartbeat;
const List kOutput = {"tmux capture-pane -t =S: -p -S -300"};

TEST(StatusCheckCalls, OnePollOfEachCheck) {
  TmuxServer tmux;
  Calls calls(tmux);
  const std::string& root = calls.root;
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "holder"}).status, 0);
  ASSERT_EQ(tmux.tmux({"set-option", "-g", "remain-on-exit", "on"}).status, 0);

  // Each session at rest, its screen drawn, before any check runs.
  std::string working = tmux.spawnAgent(root, "claude", frame("claude-working.txt") + "wait\n");
  std::string reading = tmux.spawnAgent(root, "claude", "clear\nprint ✻ Reading files (ctrl+c to interrupt)\nwait\n");
  std::string completed = tmux.spawnAgent(root, "claude", frame("claude-done.txt") + "wait\n");
  std::string dialog = tmux.spawnAgent(root, "claude", frame("claude-2-permission.txt") + "wait\n");
  std::string quiet = tmux.spawnAgent(root, "claude", "clear\nprint nothing to do here\nexit 0\n");
  std::string tokens = tmux.spawnAgent(root, "claude", "clear\nprint | tokens used | cost |\nwait\n");
  std::string codex = tmux.spawnAgent(root, "codex", frame("codex-done.txt") + "wait\n");
  std::string crashed = tmux.spawnAgent(root, "claude", "clear\nprint about to fail\nexit 3\n", "exec ");
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "qv-bare-shell"}).status, 0);
  const std::string bare = "qv-bare-shell";
  for (const std::string* s : {&working, &reading, &completed, &dialog, &quiet, &tokens, &codex, &crashed})
    ASSERT_FALSE(s->empty());
  ASSERT_TRUE(tmux.waitForPane(working, "| 12:34:56")) << tmux.lastCapture;
  ASSERT_TRUE(tmux.waitForPane(reading, "Reading files")) << tmux.lastCapture;
  ASSERT_TRUE(tmux.waitForPane(completed, "Worked for 1m 5s")) << tmux.lastCapture;
  ASSERT_TRUE(tmux.waitForPane(dialog, "esc to cancel")) << tmux.lastCapture;
  ASSERT_TRUE(tmux.waitForPane(quiet, "nothing to do here")) << tmux.lastCapture;
  ASSERT_TRUE(tmux.waitForPane(tokens, "tokens used")) << tmux.lastCapture;
  ASSERT_TRUE(tmux.waitForPane(codex, "12,345")) << tmux.lastCapture;
  for (const std::string* s : {&working, &reading, &completed, &dialog, &tokens, &codex})
    ASSERT_TRUE(tmux.waitQuietAgent(*s)) << *s;
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.paneChildren(quiet).empty(); }));
  ASSERT_TRUE(tmux.waitPaneDeadWithStatus(crashed));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string session;
    List want;
    const char* answer;  // the line's start: the path taken
  } cases[] = {
      {"working, todo list at the top", {"tmux-status-check", working}, working,
       kPaneStart + kProcessTest + List{"tmux capture-pane -t =S: -p -S -80"}, "active,3,7,"},
      {"working, with --full", {"tmux-status-check", working, "--full"}, working,
       kPaneStart + kProcessTest + List{"tmux capture-pane -t =S: -p -S -80"}, "active,3,7,"},
      {"working, no todo list", {"tmux-status-check", reading}, reading, kPaneStart + kProcessTest, "active,0,0,"},
      {"completed", {"tmux-status-check", completed}, completed, kPaneStart, "idle,0,0,,0,completed"},
      {"completed, with --full", {"tmux-status-check", completed, "--full"}, completed, kPaneStart + kOutput,
       "idle,0,0,/"},
      {"at a dialog", {"tmux-status-check", dialog}, dialog, kPaneStart, "idle,0,0,permission_prompt,0,stuck"},
      {"at a dialog, with --full", {"tmux-status-check", dialog, "--full"}, dialog, kPaneStart + kOutput,
       "idle,0,0,/"},
      {"quiet, no agent", {"tmux-status-check", quiet}, quiet, kPaneStart + kProcessTest, "idle,0,0,,0,just_started"},
      {"quiet, no agent, with --full", {"tmux-status-check", quiet, "--full"}, quiet,
       kPaneStart + kProcessTest + kOutput, "idle,0,0,/"},
      // The Codex marks make the check ask whether claude runs below the pane.
      {"Codex's words on a Claude pane", {"tmux-status-check", tokens}, tokens,
       kPaneStart + List{"tmux display-message -t =S: -p #{pane_pid}"} + kSearch + kProcessTest,
       "active,0,0,Claude working"},
      {"crashed pane", {"tmux-status-check", crashed}, crashed,
       {"tmux has-session -t =S", "tmux display-message -t =S: -p #{pane_dead}",
        "tmux display-message -t =S: -p #{pane_dead_status}", "tmux capture-pane -t =S: -p -S -200"},
       "crashed,0,0,/"},
      {"unknown session", {"tmux-status-check", "qv-none-x"}, "qv-none-x", {"tmux has-session -t =S"}, "not_found,"},
      {"Codex session", {"tmux-status-check", codex}, codex, kPaneStart + kCodexCheck, "idle,1,1,,0,completed"},
      {"Codex session, with --full", {"tmux-status-check", codex, "--full"}, codex,
       kPaneStart + kCodexCheck + kOutput, "idle,1,1,/"},
      {"codex-status-check", {"codex-status-check", codex}, codex, kCodexCheck, "idle,1,1,,0,completed"},
      {"codex-status-check, with --full", {"codex-status-check", codex, "--full"}, codex, kCodexCheck + kOutput,
       "idle,1,1,/"},
      {"codex-status-check, unknown session", {"codex-status-check", "qv-none-x"}, "qv-none-x",
       {"tmux has-session -t =S"}, "error,"},
      {"heartbeat of a live agent", {"heartbeat-check", working}, working,
       List{"tmux has-session -t =S", "tmux display-message -t =S: -p #{pane_pid}",
            "tmux show-environment -t =S AI_AGENT"} +
           kSearch + List{"tmux capture-pane -t =S: -p", "ps -o %cpu= -p PID"},
       "idle,"},
      // No AI_AGENT: the type from the tree; the pane's shell has no child to search.
      {"heartbeat, the type from the process tree", {"heartbeat-check", bare}, bare,
       {"tmux has-session -t =S", "tmux display-message -t =S: -p #{pane_pid}",
        "tmux show-environment -t =S AI_AGENT", "pstree -p PANE", "pgrep -P PANE", "tmux capture-pane -t =S: -p"},
       "dead,"},
      {"heartbeat, unknown session", {"heartbeat-check", "qv-none-x"}, "qv-none-x", {"tmux has-session -t =S"},
       "error,"},
  };
  for (const auto& c : cases) {
    std::string out;
    List got = calls.of(c.args, c.session, &out);
    EXPECT_TRUE(out.starts_with(c.answer)) << c.name << ": " << out;
    std::string shown;
    for (const auto& g : got) shown += "      \"" + g + "\",\n";
    EXPECT_EQ(got, c.want) << c.name << ":\n" << shown;
  }
}

}  // namespace
