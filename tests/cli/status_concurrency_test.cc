// Several monitors and status checks of the same session at once, as when two monitors and
// the orchestrator poll it together: every answer is well formed and the session's state
// file, read meanwhile, is always one whole JSON object; and a monitor whose tmux server is
// killed outright mid-run.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "cli_helper.h"
#include "json.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

// Reads the state file over and over while `busy` holds: every read is one whole object.
void readStateWhile(const std::string& state, const std::function<bool()>& busy, Problems& problems,
                    std::atomic<int>& reads) {
  while (busy()) {
    if (!exists(state)) continue;
    std::string text = readText(state);
    auto j = parseJSON(text);
    if (!j || !j->is_object() || !j->contains("pollCount")) problems.add("state file: " + text);
    reads++;
  }
}

TEST(StatusConcurrency, ChecksOfOneSessionKeepItsStateFileWhole) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("conc");
  const std::string hash = md5Hex8(root);
  std::string claude = tmux.spawnAgent(root, "claude", "frame " + TmuxServer::framesDir() + "/claude-working.txt\nburn forever\n");
  std::string codex = tmux.spawnAgent(root, "codex", "frame " + TmuxServer::framesDir() + "/codex-working.txt\nburn forever\n");
  ASSERT_FALSE(claude.empty());
  ASSERT_FALSE(codex.empty());
  ASSERT_TRUE(tmux.waitForPane(claude, "☐")) << tmux.lastCapture;
  ASSERT_TRUE(tmux.waitForPane(codex, "Working")) << tmux.lastCapture;

  Problems problems;
  RE2 line(R"((active|idle|crashed|not_found|error),\d+,\d+,[^,\n]*,\d+,[a-z_]+\n)");

  for (const std::string& session : {claude, codex}) {
    SCOPED_TRACE(session);
    const std::string state = sessionStateFile(hash, session);
    std::atomic<int> checkersLeft{4};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 8; i++) {
          std::vector<std::string> args = {t % 2 || session == claude ? "tmux-status-check" : "codex-status-check", session};
          if (i % 4 == 3) args.push_back("--full");
          Result r = tmux.quorvane(args, root);
          if (r.status != 0 || !RE2::FullMatch(r.out, line)) problems.add(args[0] + " answered: " + r.out + r.err);
        }
        checkersLeft--;
      });
    }
    threads.emplace_back([&] { readStateWhile(state, [&] { return checkersLeft > 0; }, problems, reads); });
    for (auto& th : threads) th.join();
    EXPECT_GT(reads.load(), 0);
    auto final = parseJSON(readText(state));
    ASSERT_TRUE(final && final->is_object()) << readText(state);
    // Lost updates are allowed between racing checks; a count nobody reached is not.
    EXPECT_GE((*final)["pollCount"].get<int64_t>(), 0);
    EXPECT_LE((*final)["pollCount"].get<int64_t>(), 32);
  }
  problems.report();
}


TEST(StatusConcurrency, MonitorsAndChecksOfOneQuietSession) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("mons");
  const std::string hash = md5Hex8(root);
  std::string s = tmux.typeAgent(root, "claude", "clear\nprint starting up\nexit 0\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "starting up")) << tmux.lastCapture;
  // The agent has gone: a quiet pane, polled every 10 s.
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.paneChildren(s).empty(); }));
  const std::string state = sessionStateFile(hash, s);

  Problems problems;
  // Two polls each, 10 s apart (the pace for a quiet session), then out of polls; or stuck,
  // since every poller counts in the one poll count the session's state file keeps, and
  // past ten quiet polls a session that never worked is stuck.
  RE2 monitorLine(
      R"((timeout,0,0,/tmp/qv-[0-9a-f]{8}-output-[^,]*\.txt,max_polls_exceeded|stuck,0,0,/tmp/qv-[0-9a-f]{8}-output-[^,]*\.txt,never_active)\n)");
  std::atomic<int> running{3};
  std::vector<std::thread> threads;
  for (int m = 0; m < 3; m++) {
    threads.emplace_back([&] {
      Result r = tmux.quorvane({"monitor-session", s, "--initial-wait", "0", "--max-polls", "2"}, root);
      if (r.status != 0 || !RE2::FullMatch(r.out, monitorLine)) problems.add("monitor answered: " + r.out + r.err);
      running--;
    });
  }
  threads.emplace_back([&] {
    RE2 line(R"(idle,0,0,[^,\n]*,0,(just_started|completed|stuck)\n)");
    while (running > 0) {
      Result r = tmux.quorvane({"tmux-status-check", s, "--full"}, root);
      if (r.status != 0 || !RE2::FullMatch(r.out, line)) problems.add("check answered: " + r.out + r.err);
    }
  });
  std::atomic<int> reads{0};
  threads.emplace_back([&] { readStateWhile(state, [&] { return running > 0; }, problems, reads); });
  for (auto& th : threads) th.join();
  problems.report();
  EXPECT_GT(reads.load(), 0);
  // Nobody was killed, so no temporary file of these writers stays in /tmp.
  for (const auto& e : std::filesystem::directory_iterator("/tmp")) {
    std::string name = e.path().filename();
    EXPECT_FALSE(contains(name, s) && name.ends_with(".tmp")) << name;
  }
}

TEST(StatusConcurrency, MonitorWhoseServerIsKilledOutright) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("kill");
  const std::string hash = md5Hex8(root);
  std::string s = tmux.typeAgent(root, "claude", "clear\nprint starting up\nexit 0\n");
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(tmux.waitForPane(s, "starting up")) << tmux.lastCapture;
  // The agent has gone: a quiet pane, polled every 10 s.
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return tmux.paneChildren(s).empty(); }));
  pid_t server = pid_t(mustAtoi(trimSpace(tmux.tmux({"display-message", "-p", "#{pid}"}).out)));
  ASSERT_GT(server, 0);
  Result r;
  std::thread monitor([&] { r = tmux.quorvane({"monitor-session", s, "--initial-wait", "0", "--json"}, root); });
  bool polled = TmuxServer::waitUntil([&] { return contains(readText(sessionStateFile(hash, s)), "\"pollCount\":1"); });
  // SIGKILL: no orderly shutdown, the socket file stays behind for the next client.
  kill(server, SIGKILL);
  monitor.join();
  ASSERT_TRUE(polled);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"final_state\":\"not_found\",\"todos_done\":0,\"todos_total\":0,\"output_file\":\"\","
            "\"exit_reason\":\"session_gone\",\"output_verified\":false}\n")
      << "status " << r.status << " err " << r.err;
  // The checks agree and tidy the session's state file away.
  EXPECT_EQ(tmux.quorvane({"tmux-status-check", s}, root).out, "not_found,0,0,,0,not_found\n");
  EXPECT_FALSE(exists(sessionStateFile(hash, s)));
}

}  // namespace
