// codex-status-check against a private tmux server with the simulated codex: finished,
// busy by CPU, quiet but recently changed, stale, gone, the pane status, the input box
// left out of the hash, and the output file.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

#include "cli_helper.h"
#include "json.h"
#include "session_files.h"
#include "status_checks.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

struct Codex {
  TmuxServer tmux;
  std::string root = tmux.makeProject("codx");
  std::string hash = md5Hex8(root);
  std::string state(const std::string& s) const { return sessionStateFile(hash, s); }
  std::string output(const std::string& s) const { return sessionOutputFile(hash, s); }
  Result check(const std::string& s, std::vector<std::string> extra = {},
               std::map<std::string, std::string> env = {}) const {
    std::vector<std::string> args{"codex-status-check", s};
    args.insert(args.end(), extra.begin(), extra.end());
    return tmux.quorvane(args, root, env);
  }
  // A quiet codex showing `text`.
  std::string quiet(const std::string& text) {
    std::string s = tmux.spawnAgent(root, "codex", "clear\nprint " + text + "\nwait\n");
    EXPECT_TRUE(tmux.waitForPane(s, text)) << tmux.lastCapture;
    EXPECT_TRUE(tmux.waitQuietAgent(s));
    return s;
  }
};

std::string stamped(const std::string& path) {
  std::string text = readText(path);
  RE2::Replace(&text, R"("lastPollAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")", R"("lastPollAt":"T")");
  RE2::Replace(&text, R"("lastOutputAt":\d+,"lastOutputHash":"[0-9a-f]{8}")", R"("lastOutputAt":N,"lastOutputHash":"H")");
  return text;
}

int64_t unixNow() { return std::chrono::duration_cast<std::chrono::seconds>(nowUTC().time_since_epoch()).count(); }

TEST(CodexStatusCheck, BadInput) {
  Codex c;
  Result none = c.tmux.quorvane({"codex-status-check"}, c.root);
  EXPECT_EQ(none.out, "error,0,0,no_session,30,error\n");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(c.check("").out, "error,0,0,no_session,30,error\n");
  Result missing = c.check("qv-none");
  EXPECT_EQ(missing.out, "error,0,0,session_not_found,30,error\n");
  EXPECT_EQ(missing.status, 0);
}

TEST(CodexStatusCheck, FinishedByTokensUsedEvenWhileBusy) {
  Codex c;
  std::string s = c.tmux.spawnAgent(c.root, "codex", "frame " + TmuxServer::framesDir() + "/codex-done.txt\nburn forever\n");
  ASSERT_TRUE(c.tmux.waitForPane(s, "tokens used"));
  Result r = c.check(s, {"--poll-count", "3"});
  EXPECT_EQ(r.out, "idle,1,1,,0,completed\n");
  EXPECT_EQ(stamped(c.state(s)),
            "{\"hasEverBeenActive\":true,\"lastOutputAt\":N,\"lastOutputHash\":\"H\",\"lastPollAt\":\"T\","
            "\"lastTodosDone\":1,\"lastTodosTotal\":1,\"pollCount\":3}");
  // With --full: the output file, and the state file left as it was.
  std::string before = readText(c.state(s));
  Result full = c.check(s, {"--full", "--poll-count", "9"});
  EXPECT_EQ(full.out, "idle,1,1," + c.output(s) + ",0,completed\n");
  EXPECT_EQ(readText(c.state(s)), before);
  std::string saved = readText(c.output(s));
  EXPECT_TRUE(saved.starts_with("OpenAI Codex v0.177.3\n--------\n")) << saved;
  // Fewer than 200 lines: the whole capture, unfiltered, as tmux gave it.
  std::string capture = c.tmux.capture(s, -300);
  ASSERT_LT(trimLines(capture).size(), 200u);
  EXPECT_EQ(saved, capture);
}

TEST(CodexStatusCheck, BusyByCPU) {
  Codex c;
  std::string plain = c.tmux.spawnAgent(c.root, "codex", "clear\nprint thinking hard\nburn forever\n");
  std::string spinner =
      c.tmux.spawnAgent(c.root, "codex", "frame " + TmuxServer::framesDir() + "/codex-working.txt\nburn forever\n");
  ASSERT_TRUE(c.tmux.waitForPane(plain, "thinking hard"));
  ASSERT_TRUE(c.tmux.waitForPane(spinner, "Working"));
  Result r = c.check(plain, {"--full"});  // full changes nothing while busy
  EXPECT_TRUE(RE2::FullMatch(r.out, R"(active,0,0,Codex working \(CPU: [0-9]+\.[0-9]%\),90,in_progress\n)")) << r.out;
  EXPECT_FALSE(exists(c.output(plain)));
  EXPECT_TRUE(contains(readText(c.state(plain)), "\"hasEverBeenActive\":true"));
  EXPECT_EQ(c.check(spinner).out, "active,0,0,• Working (12s • esc to interrupt),90,in_progress\n");
}

TEST(CodexStatusCheck, QuietThenStale) {
  Codex c;
  std::string s = c.quiet("waiting for the network");
  // The first look takes now as the last change: recent output counts as activity.
  {
    // A loaded machine may let a second turn between the pane's reading and the check's.
    std::string out = c.check(s).out;
    EXPECT_TRUE(out == "active,0,1,Codex output active (last 0s),60,in_progress\n" ||
                out == "active,0,1,Codex output active (last 1s),60,in_progress\n")
        << out;
  }
  Json st = *parseJSON(readText(c.state(s)));
  EXPECT_EQ(st["hasEverBeenActive"], true);
  EXPECT_EQ(st["lastTodosTotal"], 1);
  int64_t at = st["lastOutputAt"].get<int64_t>();
  EXPECT_LE(unixNow() - at, 2);

  // Unchanged text ten seconds old.
  auto age = [&](int64_t seconds, bool active) {
    st["lastOutputAt"] = unixNow() - seconds;
    st["hasEverBeenActive"] = active;
    writeText(c.state(s), mustJSON(st));
  };
  std::map<std::string, std::string> stale5{{"CODEX_OUTPUT_STALE_SECONDS", "5"}};
  age(10, false);
  EXPECT_EQ(c.check(s, {}, stale5).out, "idle,0,1,,0,just_started\n");
  EXPECT_TRUE(contains(readText(c.state(s)), "\"hasEverBeenActive\":false"));  // as passed
  age(10, false);
  EXPECT_EQ(c.check(s, {"--poll-count", "6"}, stale5).out, "idle,0,1,,0,just_started\n");
  age(10, false);
  EXPECT_EQ(c.check(s, {"--poll-count", "7"}, stale5).out, "idle,0,1,,0,stuck\n");
  age(10, false);
  EXPECT_EQ(c.check(s, {"--has-active", "true"}, stale5).out, "idle,0,1,,0,stuck\n");
  age(10, false);
  EXPECT_EQ(c.check(s, {"--has-active", "TRUE"}, stale5).out, "idle,0,1,,0,just_started\n");
  age(2, false);
  EXPECT_EQ(c.check(s, {}, {{"CODEX_OUTPUT_STALE_SECONDS", "0"}}).out, "idle,0,1,,0,just_started\n");
  age(10, false);
  {
    // The age is whole seconds between two clocks' readings: a second may turn between them.
    std::string out = c.check(s, {}, {{"CODEX_OUTPUT_STALE_SECONDS", "soon"}}).out;
    EXPECT_TRUE(out == "active,0,1,Codex output active (last 10s),60,in_progress\n" ||
                out == "active,0,1,Codex output active (last 11s),60,in_progress\n")
        << out;
  }
  // --full on a stale session writes the output file and leaves the state alone.
  age(10, false);
  std::string before = readText(c.state(s));
  EXPECT_EQ(c.check(s, {"--full", "--poll-count", "8"}, stale5).out, "idle,0,1," + c.output(s) + ",0,stuck\n");
  EXPECT_EQ(readText(c.state(s)), before);
}

TEST(CodexStatusCheck, GoneAgentAndPaneStatus) {
  Codex c;
  // A Codex session whose codex never started: no process, no prompt.
  Result shell = c.tmux.quorvane({"tmux-wrapper", "spawn", "dev", "5", "5.1", "--agent", "codex"}, c.root);
  std::string none(trimSpace(shell.out));
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(c.check(none).out, "idle,1,1,,0,completed\n");

  std::string s = c.quiet("still here");
  EXPECT_EQ(c.check(s, {"--pane-status", "exited:0"}).out, "idle,1,1,,0,completed\n");
  unlink(c.state(s).c_str());
  EXPECT_EQ(c.check(s, {"--pane-status", "crashed:3"}).out,
            "active,0,1,Codex output active (last 0s),60,in_progress\n");
}

TEST(CodexStatusCheck, TypingIntoTheInputBoxIsNoOutput) {
  Codex c;
  writeText(c.tmux.dir() + "/box1.txt", "codex is quiet\n╭──────────╮\n│ > a      │\n╰──────────╯\nbelow");
  writeText(c.tmux.dir() + "/box2.txt", "codex is quiet\n╭──────────╮\n│ > abc de │\n╰──────────╯\nbelow");
  writeText(c.tmux.dir() + "/box3.txt", "codex is louder\n╭──────────╮\n│ > abc de │\n╰──────────╯\nbelow");
  // Each frame is drawn when the test says so, however slow the machine.
  const std::string go2 = c.tmux.dir() + "/go2", go3 = c.tmux.dir() + "/go3";
  std::string s = c.tmux.spawnAgent(c.root, "codex", "frame " + c.tmux.dir() + "/box1.txt\nawait " + go2 + "\nframe " +
                                                        c.tmux.dir() + "/box2.txt\nawait " + go3 + "\nframe " +
                                                        c.tmux.dir() + "/box3.txt\nwait\n");
  ASSERT_TRUE(c.tmux.waitForPane(s, "│ > a      │"));
  ASSERT_TRUE(c.tmux.waitQuietAgent(s));
  c.check(s);
  std::string first = parseJSON(readText(c.state(s)))->at("lastOutputHash");
  writeText(go2, "");
  ASSERT_TRUE(c.tmux.waitForPane(s, "abc de"));
  c.check(s);
  EXPECT_EQ(parseJSON(readText(c.state(s)))->at("lastOutputHash"), first);
  writeText(go3, "");
  ASSERT_TRUE(c.tmux.waitForPane(s, "louder"));
  c.check(s);
  EXPECT_NE(parseJSON(readText(c.state(s)))->at("lastOutputHash"), first);
}

}  // namespace
