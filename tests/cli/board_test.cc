// quorvane board against a private tmux server: sessions in several states, each row as
// session-state judges the same session; the project filter; --watch in a pane, ended by
// q, by Ctrl-C and by the terminal going away.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "board_watch.h"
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
    tmux.reapDeadPanes();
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

// Today's claude (2.1.358) without hooks, on the board and in session-state alike: the pane
// says working only while a turn runs, and names what a resting agent waits at.
TEST(Board, TodaysClaudeScreensWithoutHooks) {
  TmuxServer tmux;
  TmuxProject p(tmux, "brd2");
  const std::map<std::string, std::string> want{
      {"claude-2-working.txt", "working,pane,"},
      {"claude-2-done.txt", "turn_complete,pane,"},
      {"claude-2-api-error.txt", "failed,pane,api_error"},
      {"claude-2-permission.txt", "waiting_for_permission,pane,permission_prompt"},
      {"claude-2-trust.txt", "waiting_for_input,pane,prompt_not_submitted"},
  };
  std::map<std::string, std::string> frameOf;  // session -> frame
  for (const auto& [f, w] : want) {
    std::string s = tmux.spawnAgent(p.root, "claude", frame(f) + "wait\n");
    ASSERT_FALSE(s.empty()) << f;
    frameOf[s] = f;
  }
  auto line = [](const Json& r) {
    return r["state"].get<std::string>() + "," + r["source"].get<std::string>() + "," + r["detail"].get<std::string>();
  };
  std::map<std::string, Json> rows;
  EXPECT_TRUE(TmuxServer::waitUntil([&] {
    rows = bySession(boardJSON(tmux, p.root));
    if (rows.size() != want.size()) return false;
    for (const auto& [s, f] : frameOf) {
      if (!rows.contains(s) || line(rows[s]) != want.at(f)) return false;
    }
    return true;
  })) << mustJSON(Json(rows));
  for (const auto& [s, f] : frameOf) {
    SCOPED_TRACE(f);
    auto one = parseJSON(tmux.quorvane({"session-state", s, "--json"}, p.root).out);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(line(*one), want.at(f));
    EXPECT_EQ((*one)["paneState"], (*one)["state"]);
  }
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
  // bash reports its exit status in the pane. `before` runs first in the pane's shell.
  Watcher(TmuxServer& t, const std::string& root, const std::string& n, bool exec = false, int width = 200,
          const std::string& before = "")
      : tmux(t), name(n), pidFile(t.dir() + "/" + n + ".pid") {
    std::string board = std::string(QUORVANE_BIN) + " board --watch 1";
    std::string cmd = before + (exec ? "echo $$ >" + pidFile + "; exec " + board : board + "; echo board-exit=$?; sleep 600");
    Result r = tmux.tmux({"new-session", "-d", "-s", name, "-x", std::to_string(width), "-y", "30", "-c", root, "-e",
                          "PROJECT_ROOT=" + root, "bash", "--norc", "--noprofile", "-c", cmd});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  void keys(std::vector<std::string> k) const {
    k.insert(k.begin(), {"send-keys", "-t", "=" + name + ":"});
    tmux.tmux(k);
  }
  // The pane's lines with their escapes, and the line shown in reverse video (the
  // selection) without them; "" when none is.
  std::string selected() const {
    std::string text = tmux.tmux({"capture-pane", "-p", "-e", "-t", "=" + name + ":"}).out;
    for (std::string_view line : trimLines(text)) {
      if (line.find("\x1b[7m") == std::string_view::npos) continue;
      std::string plain;
      for (size_t i = 0; i < line.size(); i++) {
        if (line[i] != '\x1b') {
          plain += line[i];
          continue;
        }
        while (i < line.size() && !(line[i] >= '@' && line[i] <= '~' && line[i] != '[')) i++;
      }
      return plain;
    }
    return "";
  }
  bool waitSelected(const std::string& part) const {
    return TmuxServer::waitUntil([&] { return selected().find(part) != std::string::npos; });
  }
};

// The end of a session name, which the board keeps when it shortens the name: its story
// and step.
std::string nameEnd(const std::string& session) { return session.substr(session.size() - 12); }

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

// The keys, in a pane of 80 columns: the selection moves, a session's last lines show, a
// session is killed after y and shows as gone for one refresh, all projects come and go,
// and every row keeps its state whole.
TEST(Board, WatchKeys) {
  TmuxServer tmux;
  TmuxProject p(tmux, "bkey");
  TmuxProject other(tmux, "bkot");
  std::string first = tmux.spawnAgent(p.root, "claude", frame("claude-working.txt") + "wait\n");
  std::string second = tmux.spawnAgent(p.root, "claude", frame("claude-done.txt") + "wait\n");
  std::string elsewhere = tmux.spawnAgent(other.root, "claude", frame("claude-done.txt") + "wait\n");
  for (const auto* s : {&first, &second, &elsewhere}) ASSERT_FALSE(s->empty());
  Watcher w(tmux, p.root, "watch-keys", false, 80);
  ASSERT_TRUE(tmux.waitForPane(w.name, "turn_complete")) << tmux.lastCapture;
  ASSERT_TRUE(tmux.waitForPane(w.name, "working")) << tmux.lastCapture;
  EXPECT_NE(tmux.lastCapture.find("jk select"), std::string::npos) << tmux.lastCapture;  // the keys' line
  for (std::string_view line : trimLines(tmux.lastCapture)) {
    EXPECT_LE(displayWidth(line), 80u) << line;
    if (line.find(nameEnd(first)) != std::string_view::npos) EXPECT_NE(line.find(" working "), std::string_view::npos) << line;
    if (line.find(nameEnd(second)) != std::string_view::npos) EXPECT_NE(line.find(" turn_complete "), std::string_view::npos) << line;
  }
  EXPECT_TRUE(w.waitSelected(nameEnd(first))) << w.selected();

  w.keys({"j"});
  EXPECT_TRUE(w.waitSelected(nameEnd(second))) << w.selected();
  w.keys({"Up"});
  EXPECT_TRUE(w.waitSelected(nameEnd(first))) << w.selected();
  w.keys({"Down"});
  EXPECT_TRUE(w.waitSelected(nameEnd(second))) << w.selected();
  w.keys({"k"});
  EXPECT_TRUE(w.waitSelected(nameEnd(first))) << w.selected();

  // l: the pane's last lines, until any key.
  w.keys({"l"});
  EXPECT_TRUE(tmux.waitForPane(w.name, "last lines of " + first)) << tmux.lastCapture;
  EXPECT_TRUE(tmux.waitForPane(w.name, "Read the story file")) << tmux.lastCapture;
  w.keys({"z"});
  EXPECT_TRUE(tmux.waitForPane(w.name, "SESSION")) << tmux.lastCapture;

  // a: every project's sessions, then this one's again.
  w.keys({"a"});
  EXPECT_TRUE(TmuxServer::waitUntil([&] { return tmux.capture(w.name).starts_with("all projects  "); }))
      << tmux.capture(w.name);
  EXPECT_TRUE(tmux.waitForPane(w.name, nameEnd(elsewhere))) << tmux.lastCapture;
  w.keys({"a"});
  EXPECT_TRUE(TmuxServer::waitUntil([&] {
    std::string c = tmux.capture(w.name);
    return !c.starts_with("all projects") && c.find(nameEnd(elsewhere)) == std::string::npos;
  })) << tmux.capture(w.name);

  // x asks first: n keeps the session, y kills it, and it shows as gone for one refresh.
  w.keys({"x"});
  EXPECT_TRUE(tmux.waitForPane(w.name, "kill " + first + "? y/n")) << tmux.lastCapture;
  w.keys({"n"});
  EXPECT_TRUE(tmux.waitForPane(w.name, "jk select")) << tmux.lastCapture;
  EXPECT_EQ(tmux.tmux({"has-session", "-t", "=" + first}).status, 0);
  w.keys({"j"});
  EXPECT_TRUE(w.waitSelected(nameEnd(second))) << w.selected();
  w.keys({"x"});
  EXPECT_TRUE(tmux.waitForPane(w.name, "kill " + second + "? y/n")) << tmux.lastCapture;
  w.keys({"y"});
  EXPECT_TRUE(TmuxServer::waitUntil([&] {
    const std::string shown = tmux.capture(w.name);
    for (std::string_view line : trimLines(shown)) {
      if (line.find(nameEnd(second)) != std::string_view::npos && line.find(" gone") != std::string_view::npos) return true;
    }
    return false;
  })) << tmux.capture(w.name);
  EXPECT_NE(tmux.tmux({"has-session", "-t", "=" + second}).status, 0);
  EXPECT_TRUE(TmuxServer::waitUntil([&] { return tmux.capture(w.name).find(nameEnd(second)) == std::string::npos; }))
      << tmux.capture(w.name);
  EXPECT_TRUE(w.waitSelected(nameEnd(first))) << w.selected();

  w.keys({"q"});
  EXPECT_TRUE(tmux.waitForPane(w.name, "board-exit=0")) << tmux.lastCapture;
}

// Keys pressed without pause never hold the refreshes back: the time of the last refresh
// goes on changing.
TEST(Board, KeysNeverDelayTheRefresh) {
  TmuxServer tmux;
  TmuxProject p(tmux, "bkdl");
  ASSERT_FALSE(tmux.spawnAgent(p.root, "claude", frame("claude-done.txt") + "wait\n").empty());
  ASSERT_FALSE(tmux.spawnAgent(p.root, "claude", frame("claude-done.txt") + "wait\n").empty());
  Watcher w(tmux, p.root, "watch-busy");
  ASSERT_TRUE(tmux.waitForPane(w.name, "SESSION")) << tmux.lastCapture;
  std::set<std::string> times;
  const RE2 updated(R"(^[^\n]* (\d\d:\d\d:\d\d))");  // the header's time
  EXPECT_TRUE(TmuxServer::waitUntil(
      [&] {
        w.keys({"j"});
        w.keys({"k"});
        std::string t;
        if (RE2::PartialMatch(tmux.capture(w.name), updated, &t)) times.insert(t);
        return times.size() >= 3;
      },
      std::chrono::seconds(10)))
      << times.size() << " refresh times seen";
}

// Enter attaches: outside tmux the board hands the terminal to tmux attach until the user
// detaches; inside tmux the client showing the board switches to the session.
TEST(Board, EnterAttaches) {
  TmuxServer tmux;
  TmuxProject p(tmux, "bent");
  std::string s = tmux.spawnAgent(p.root, "claude", frame("claude-working.txt") + "wait\n");
  ASSERT_FALSE(s.empty());

  Watcher out(tmux, p.root, "watch-out", false, 200, "unset TMUX TMUX_PANE; ");
  ASSERT_TRUE(tmux.waitForPane(out.name, "working")) << tmux.lastCapture;
  out.keys({"Enter"});
  EXPECT_TRUE(TmuxServer::waitUntil([&] {
    std::string c = tmux.capture(out.name);
    return c.find("Read the story file") != std::string::npos && c.find("SESSION") == std::string::npos;
  })) << tmux.capture(out.name);
  out.keys({"C-b", "d"});
  EXPECT_TRUE(tmux.waitForPane(out.name, "SESSION")) << tmux.lastCapture;
  EXPECT_EQ(tmux.tmux({"has-session", "-t", "=" + s}).status, 0);
  out.keys({"q"});
  EXPECT_TRUE(tmux.waitForPane(out.name, "board-exit=0")) << tmux.lastCapture;

  Watcher in(tmux, p.root, "watch-in");
  ASSERT_TRUE(tmux.waitForPane(in.name, "working")) << tmux.lastCapture;
  // A client that shows the board's session: tmux attach run in a pane of its own.
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "viewer", "-x", "200", "-y", "30", "env", "-u", "TMUX", "tmux",
                       "attach-session", "-t", "=" + in.name})
                .status,
            0);
  auto clients = [&] { return tmux.tmux({"list-clients", "-F", "#{client_session}"}).out; };
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return clients() == in.name + "\n"; })) << clients();
  in.keys({"Enter"});
  EXPECT_TRUE(TmuxServer::waitUntil([&] { return clients() == s + "\n"; })) << clients();
}

// Outside a project the board says so, and how to see every project's sessions; a
// project's folder, or one named by PROJECT_ROOT, shows its table alone.
TEST(Board, OutsideAProject) {
  TmuxServer tmux;
  TempDir home;
  std::string plain = home / "notes";
  std::filesystem::create_directories(plain);
  std::string project = home / "shop";
  std::filesystem::create_directories(project + "/_kwel-output");
  auto board = [&](const std::string& cwd, bool named, std::vector<std::string> extra = {}) {
    ::Run r;
    r.args = {"board"};
    r.args.insert(r.args.end(), extra.begin(), extra.end());
    r.env = tmux.env();
    if (named) r.env["PROJECT_ROOT"] = cwd;
    if (!named) r.unsetEnv = {"PROJECT_ROOT"};
    r.cwd = cwd;
    return run(r);
  };
  const std::string header = "SESSION  EPIC  STORY  STEP  CYCLE  AGENT  STATE  SOURCE  SINCE  TODOS  AGE\n";
  Result outside = board(plain, false);
  EXPECT_EQ(outside.status, 0);
  ASSERT_TRUE(outside.out.starts_with(header)) << outside.out;
  std::string said = outside.out.substr(header.size());
  EXPECT_NE(said.find(plain), std::string::npos) << said;
  EXPECT_NE(said.find("quorvane board --all"), std::string::npos) << said;
  EXPECT_EQ(board(plain, false, {"--json"}).out, "[]\n");
  EXPECT_EQ(board(plain, true).out, header);
  EXPECT_EQ(board(project, false).out, header);
}

}  // namespace
