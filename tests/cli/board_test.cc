// quorvane board against a private tmux server: sessions in several states, each row as
// session-state judges the same session; the project filter; --watch in a pane, ended by
// q, by Ctrl-C and by the terminal going away.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <map>
#include <string>

#include "cli_helper.h"
#include "json.h"
#include "project.h"
#include "text.h"
#include "tmux_fixture.h"

namespace {

Json boardJSON(TmuxServer& tmux, const std::string& root, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"board", "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  Result r = tmux.quorvane(args, root);
  EXPECT_EQ(r.status, 0) << r.err;
  auto j = parseJSON(r.out);
  return j && j->is_array() ? *j : Json::array();
}

std::map<std::string, Json> bySession(const Json& rows) {
  std::map<std::string, Json> out;
  for (const auto& r : rows) out[r["session"].get<std::string>()] = r;
  return out;
}

TEST(Board, RowsAgreeWithSessionState) {
  TmuxServer tmux;
  HookedTmuxProject p(tmux, "brd");
  TmuxProject other(tmux, "oth");
  std::string working = tmux.spawnAgent(p.root, "claude",
                                        "hook UserPromptSubmit \"prompt\":\"go\"\n" + frame("claude-working.txt") + "wait\n");
  std::string done = tmux.spawnAgent(p.root, "claude", frame("claude-done.txt") + "wait\n");
  std::string codex = tmux.spawnAgent(p.root, "codex", frame("codex-working.txt") + "burn forever\n");
  ASSERT_EQ(tmux.tmux({"set-option", "-g", "remain-on-exit", "on"}).status, 0);
  std::string crashed = tmux.spawnAgent(p.root, "claude", "print bye\nexit 3\n", "exec ");
  std::string elsewhere = tmux.spawnAgent(other.root, "claude", frame("claude-done.txt") + "wait\n");
  for (const auto* s : {&working, &done, &codex, &crashed, &elsewhere}) ASSERT_FALSE(s->empty());

  const std::map<std::string, std::string> want{
      {working, "working,hook"}, {done, "turn_complete,pane"}, {codex, "working,pane"}, {crashed, "crashed,process"}};
  std::map<std::string, Json> rows;
  EXPECT_TRUE(TmuxServer::waitUntil([&] {
    rows = bySession(boardJSON(tmux, p.root));
    tmux.tmux({"run-shell", "true"});  // tmux 3.3a may wait for this to reap the dead pane
    if (rows.size() != want.size()) return false;
    for (const auto& [s, w] : want) {
      if (!rows.contains(s) || rows[s]["state"].get<std::string>() + "," + rows[s]["source"].get<std::string>() != w)
        return false;
    }
    return rows[working]["todosTotal"] == 7;  // the frame is drawn after the hook ran
  })) << mustJSON(Json(rows));

  // Each row as session-state judges the same session, and what its name says.
  for (const auto& [s, w] : want) {
    SCOPED_TRACE(s);
    auto one = parseJSON(tmux.quorvane({"session-state", s, "--json"}, p.root).out);
    ASSERT_TRUE(one.has_value());
    for (const char* k : {"state", "source", "detail", "since"}) EXPECT_EQ(rows[s][k], (*one)[k]) << k;
    EXPECT_EQ(rows[s]["epic"], "1");
    EXPECT_EQ(rows[s]["step"], "dev");
    EXPECT_EQ(rows[s]["cycle"], "");
    EXPECT_TRUE(rows[s]["story"].get<std::string>().starts_with("1.")) << rows[s]["story"];
    EXPECT_GE(rows[s]["ageSeconds"].get<int64_t>(), 0);
  }
  EXPECT_EQ(rows[crashed]["detail"], "3");
  EXPECT_EQ(rows[codex]["agent"], "codex");
  EXPECT_EQ(rows[working]["agent"], "claude");
  EXPECT_EQ(rows[working]["todosDone"], 3);
  EXPECT_EQ(rows[working]["todosTotal"], 7);

  // The other project shows with --all and with its slug, and only there.
  auto all = bySession(boardJSON(tmux, p.root, {"--all"}));
  EXPECT_EQ(all.size(), 5u);
  EXPECT_TRUE(all.contains(elsewhere));
  std::string slug = slugOf(other.root);
  auto theirs = bySession(boardJSON(tmux, p.root, {"--slug", slug}));
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_TRUE(theirs.contains(elsewhere));

  // The table: a header, then one line per session.
  Result text = tmux.quorvane({"board"}, p.root);
  std::vector<std::string_view> lines = trimLines(text.out);
  ASSERT_EQ(lines.size(), 6u) << text.out;  // header, four rows, the final line feed
  EXPECT_TRUE(lines[0].starts_with("SESSION ")) << text.out;
  for (const auto& [s, w] : want) EXPECT_NE(text.out.find(s + " "), std::string::npos) << text.out;
}

// Projects sharing a slug (inventory-api and inventory-web): without --slug and --all the
// board shows the sessions that started in this project's root, as list --project-only does.
TEST(Board, ThisProjectsSessionsAreThoseStartedInItsRoot) {
  TmuxServer tmux;
  auto roots = tmux.makeProjectsSharingSlug("inventory", {"-api", "-web"});
  ASSERT_EQ(slugOf(roots[0]), slugOf(roots[1]));
  std::string api = tmux.spawnAgent(roots[0], "claude", frame("claude-done.txt") + "wait\n");
  std::string web = tmux.spawnAgent(roots[1], "claude", frame("claude-done.txt") + "wait\n");
  ASSERT_FALSE(api.empty() || web.empty());
  for (size_t i = 0; i < 2; i++) {
    auto rows = bySession(boardJSON(tmux, roots[i]));
    EXPECT_EQ(rows.size(), 1u) << mustJSON(Json(rows));
    EXPECT_TRUE(rows.contains(i == 0 ? api : web));
    Result list = tmux.quorvane({"tmux-wrapper", "list", "--project-only"}, roots[i]);
    EXPECT_EQ(list.out, (i == 0 ? api : web) + "\n");
  }
  // The slug alone names both.
  EXPECT_EQ(bySession(boardJSON(tmux, roots[0], {"--slug", slugOf(roots[0])})).size(), 2u);
}

TEST(Board, NoServerAndUsage) {
  TmuxServer tmux;
  TmuxProject p(tmux, "bno");
  Result r = tmux.quorvane({"board", "--json"}, p.root);
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(r.status, 0);
  Result help = tmux.quorvane({"board", "--help"}, p.root);
  EXPECT_TRUE(help.out.starts_with("Usage: board [--slug S | --all] [--json] [--watch [SECONDS]]\n")) << help.out;
  EXPECT_EQ(help.status, 0);
  Result both = tmux.quorvane({"board", "--all", "--slug", "x"}, p.root);
  EXPECT_TRUE(help.out.starts_with(both.err)) << both.err;
  EXPECT_FALSE(both.err.empty());
  EXPECT_EQ(both.status, 1);
  // --watch outside a terminal.
  Result piped = tmux.quorvane({"board", "--watch", "1"}, p.root);
  EXPECT_EQ(piped.err, "board: --watch needs a terminal\n");
  EXPECT_EQ(piped.status, 1);
}

// The board watching in a pane of its own (not a session of the project, so not a row).
struct Watcher {
  TmuxServer& tmux;
  std::string name, pidFile;
  // With `exec` the board is the pane's own process, whose id lands in pidFile; otherwise
  // bash reports its exit status in the pane.
  Watcher(TmuxServer& t, const std::string& root, const std::string& n, bool exec = false)
      : tmux(t), name(n), pidFile(t.dir() + "/" + n + ".pid") {
    std::string board = std::string(QUORVANE_BIN) + " board --watch 1";
    std::string cmd = exec ? "echo $$ >" + pidFile + "; exec " + board : board + "; echo board-exit=$?; sleep 600";
    Result r = tmux.tmux({"new-session", "-d", "-s", name, "-x", "200", "-y", "30", "-c", root, "-e",
                          "PROJECT_ROOT=" + root, "bash", "--norc", "--noprofile", "-c", cmd});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
};

TEST(Board, WatchRedrawsUntilQuitOrHangUp) {
  TmuxServer tmux;
  TmuxProject p(tmux, "bwa");
  std::string s = tmux.spawnAgent(p.root, "claude", frame("claude-done.txt") + "wait\n");
  ASSERT_FALSE(s.empty());

  Watcher q(tmux, p.root, "watch-q");
  ASSERT_TRUE(tmux.waitForPane(q.name, "turn_complete")) << tmux.lastCapture;
  EXPECT_TRUE(tmux.lastCapture.find(s) != std::string::npos) << tmux.lastCapture;
  // A second session appears on a later redraw.
  std::string later = tmux.spawnAgent(p.root, "claude", frame("claude-done.txt") + "wait\n");
  EXPECT_TRUE(tmux.waitForPane(q.name, later)) << tmux.lastCapture;
  tmux.tmux({"send-keys", "-t", "=" + q.name + ":", "q"});
  ASSERT_TRUE(tmux.waitForPane(q.name, "board-exit=0")) << tmux.lastCapture;
  // The alternate screen is gone: the board's rows no longer show.
  EXPECT_EQ(tmux.lastCapture.find("SESSION"), std::string::npos) << tmux.lastCapture;

  Watcher c(tmux, p.root, "watch-c");
  ASSERT_TRUE(tmux.waitForPane(c.name, "turn_complete")) << tmux.lastCapture;
  tmux.tmux({"send-keys", "-t", "=" + c.name + ":", "C-c"});
  EXPECT_TRUE(tmux.waitForPane(c.name, "board-exit=0")) << tmux.lastCapture;

  // The terminal goes away: the board ends by itself.
  Watcher h(tmux, p.root, "watch-h", true);
  ASSERT_TRUE(tmux.waitForPane(h.name, "turn_complete")) << tmux.lastCapture;
  pid_t pid = pid_t(mustAtoi(trimSpace(readText(h.pidFile))));
  ASSERT_GT(pid, 0);
  tmux.tmux({"kill-session", "-t", "=" + h.name});
  EXPECT_TRUE(TmuxServer::waitUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; }));
}

}  // namespace
