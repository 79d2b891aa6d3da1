// heartbeat-check against a private tmux server: the agent process found below the pane,
// its CPU share, the agent type from the session or the process tree, and the depth limit.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <string>

#include "cli_helper.h"
#include "process.h"
#include "text.h"
#include "tmux_fixture.h"

namespace {

Result heartbeat(const TmuxServer& tmux, const std::string& root, std::vector<std::string> args) {
  args.insert(args.begin(), "heartbeat-check");
  return tmux.quorvane(args, root);
}

TEST(HeartbeatCheck, ErrorsAreFixedLines) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("hbe");
  Result none = heartbeat(tmux, root, {});
  EXPECT_EQ(none.out, "error,0.0,,no_session\n");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(heartbeat(tmux, root, {""}).out, "error,0.0,,no_session\n");
  Result missing = heartbeat(tmux, root, {"qv-none", "--agent", "codex"});
  EXPECT_EQ(missing.out, "error,0.0,,session_not_found\n");
  EXPECT_EQ(missing.status, 0);
}

TEST(HeartbeatCheck, BusyQuietAndMissingAgents) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("hbs");
  std::string busy = tmux.spawnAgent(root, "claude", "burn forever\n");
  std::string quiet = tmux.spawnAgent(root, "claude", "print resting\nwait\n");
  Result shell = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "2", "2.1"}, root);
  std::string none(trimSpace(shell.out));
  ASSERT_FALSE(busy.empty() || quiet.empty() || none.empty());

  ASSERT_TRUE(TmuxServer::waitUntil([&] { return !tmux.paneChildren(busy).empty(); }));
  std::string busyPID = tmux.paneChildren(busy)[0];
  Result b = heartbeat(tmux, root, {busy});
  std::string cpu;
  ASSERT_TRUE(RE2::FullMatch(b.out, "alive,([0-9]+\\.[0-9])," + busyPID + ",false\n", &cpu)) << b.out;
  EXPECT_GE(std::stod(cpu), 1.0);

  ASSERT_TRUE(tmux.waitQuietAgent(quiet));
  std::string quietPID = tmux.paneChildren(quiet)[0];
  Result q = heartbeat(tmux, root, {quiet, "--agent"});  // a lone --agent is auto
  EXPECT_TRUE(RE2::FullMatch(q.out, "idle,0\\.[0-9]," + quietPID + ",false\n")) << q.out;

  EXPECT_EQ(heartbeat(tmux, root, {none}).out, "dead,0.0,,false\n");
}

TEST(HeartbeatCheck, AgentTypeFromSessionOrProcessTree) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("hbt");
  // codex runs in the pane, but the session's AI_AGENT is relabelled claude.
  std::string mislabelled = tmux.spawnAgent(root, "codex", "wait\n");
  ASSERT_FALSE(mislabelled.empty());
  ASSERT_EQ(tmux.tmux({"set-environment", "-t", "=" + mislabelled, "AI_AGENT", "claude"}).status, 0);
  ASSERT_TRUE(TmuxServer::waitUntil([&] { return !tmux.paneChildren(mislabelled).empty(); }));
  std::string codexPID = tmux.paneChildren(mislabelled)[0];
  // auto takes AI_AGENT's word and looks for claude.
  EXPECT_TRUE(RE2::FullMatch(heartbeat(tmux, root, {mislabelled}).out, "dead,0\\.0,,false\n"));
  EXPECT_TRUE(RE2::FullMatch(heartbeat(tmux, root, {mislabelled, "--agent", "codex"}).out,
                             "(idle|alive),[0-9.]+," + codexPID + ",false\n"));
  // Without AI_AGENT, the process tree's "codex" picks the codex pattern.
  ASSERT_EQ(tmux.tmux({"set-environment", "-t", "=" + mislabelled, "-u", "AI_AGENT"}).status, 0);
  EXPECT_TRUE(RE2::FullMatch(heartbeat(tmux, root, {mislabelled}).out,
                             "(idle|alive),[0-9.]+," + codexPID + ",false\n"));
  // Any other type searches for claude.
  EXPECT_EQ(heartbeat(tmux, root, {mislabelled, "--agent", "gemini"}).out, "dead,0.0,,false\n");
}

TEST(HeartbeatCheck, FiveGenerationsDeepAndNoFurther) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("hbd");
  // Each nest level is one more generation between the pane's shell and the agent.
  std::string nest = tmux.dir() + "/nest";
  writeText(nest,
            "#!/bin/bash\n"
            "if [ \"$1\" -gt 0 ]; then \"$0\" $(($1 - 1)); true; else exec claude; fi\n");
  chmod(nest.c_str(), 0755);
  writeText(tmux.dir() + "/quiet.txt", "wait\n");
  auto spawnNested = [&](int levels, const std::string& story) {
    Result r = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "3", story, "--command",
                              "QV_SCENARIO=" + tmux.dir() + "/quiet.txt " + nest + " " + std::to_string(levels)},
                             root);
    return std::string(trimSpace(r.out));
  };
  // bash running spawn's command script is the first generation under the pane's shell.
  std::string fifth = spawnNested(3, "3.1");  // claude in the fifth generation
  std::string sixth = spawnNested(4, "3.2");  // and in the sixth
  ASSERT_FALSE(fifth.empty() || sixth.empty());
  auto agentStarted = [&](const std::string& s) {
    return TmuxServer::waitUntil([&] {
      Result pane = tmux.tmux({"display-message", "-t", "=" + s + ":", "-p", "#{pane_pid}"});
      return contains(runCmd("pstree", {"-p", std::string(trimSpace(pane.out))}).output, "claude");
    });
  };
  ASSERT_TRUE(agentStarted(fifth));
  ASSERT_TRUE(agentStarted(sixth));
  EXPECT_TRUE(RE2::FullMatch(heartbeat(tmux, root, {fifth, "--agent", "claude"}).out,
                             "(idle|alive),[0-9.]+,[0-9]+,false\n"));
  EXPECT_EQ(heartbeat(tmux, root, {sixth, "--agent", "claude"}).out, "dead,0.0,,false\n");
}

}  // namespace
