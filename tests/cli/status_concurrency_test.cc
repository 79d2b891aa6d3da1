// Several status checks of the same session at once, as when two monitors and the
// orchestrator poll it together: every answer is a well-formed status line and the
// session's state file, read meanwhile, is always one whole JSON object.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "cli_helper.h"
#include "json.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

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

  std::mutex mu;
  std::vector<std::string> problems;
  auto problem = [&](std::string p) {
    std::lock_guard lock(mu);
    if (problems.size() < 20) problems.push_back(std::move(p));
  };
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
          if (r.status != 0 || !RE2::FullMatch(r.out, line)) problem(args[0] + " answered: " + r.out + r.err);
        }
        checkersLeft--;
      });
    }
    threads.emplace_back([&] {
      while (checkersLeft > 0) {
        if (!exists(state)) continue;
        std::string text = readText(state);
        auto j = parseJSON(text);
        if (!j || !j->is_object() || !j->contains("pollCount")) problem("state file: " + text);
        reads++;
      }
    });
    for (auto& th : threads) th.join();
    EXPECT_GT(reads.load(), 0);
    auto final = parseJSON(readText(state));
    ASSERT_TRUE(final && final->is_object()) << readText(state);
    // Lost updates are allowed between racing checks; a count nobody reached is not.
    EXPECT_GE((*final)["pollCount"].get<int64_t>(), 0);
    EXPECT_LE((*final)["pollCount"].get<int64_t>(), 32);
  }
  for (const auto& p : problems) ADD_FAILURE() << p;
}

}  // namespace
