// The monitor's progress line: on a terminal's error stream (a tmux pane) it shows the time,
// the poll and the state while the monitor waits, and is gone when the result is printed;
// through a pipe the error stream stays empty.
#include <gtest/gtest.h>

#include <string>

#include "cli_helper.h"
#include "text.h"
#include "tmux_fixture.h"

namespace {

TEST(MonitorProgress, OnATerminalOnly) {
  TmuxServer tmux;
  TmuxProject p(tmux, "mpro");
  // A pane without an agent stays just_started: the monitor waits 10 s after its one poll.
  Result spawned = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "1", "1.1", "--command", "sleep 600"}, p.root);
  ASSERT_EQ(spawned.status, 0) << spawned.err;
  std::string s(trimSpace(spawned.out));

  const std::string monitor = std::string(QUORVANE_BIN) + " monitor-session " + s + " --max-polls 1 --initial-wait 2";
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "watch", "-x", "120", "-y", "10", "-c", p.root, "-e",
                       "PROJECT_ROOT=" + p.root, "bash", "--norc", "--noprofile", "-c",
                       monitor + "; echo monitor-exit=$?; sleep 600"})
                .status,
            0);
  EXPECT_TRUE(tmux.waitForPane("watch", "of 60m, poll 0/1, waiting")) << tmux.lastCapture;
  EXPECT_TRUE(tmux.waitForPane("watch", "poll 1/1, just_started")) << tmux.lastCapture;
  // The clock goes on between polls.
  EXPECT_TRUE(tmux.waitForPane("watch", "monitor 0m05s of 60m")) << tmux.lastCapture;
  ASSERT_TRUE(tmux.waitForPane("watch", "monitor-exit=0", std::chrono::seconds(40))) << tmux.lastCapture;
  EXPECT_EQ(tmux.lastCapture.find("monitor 0m"), std::string::npos) << tmux.lastCapture;
  EXPECT_NE(tmux.lastCapture.find(",max_polls_exceeded\nmonitor-exit=0"), std::string::npos) << tmux.lastCapture;

  // Through pipes: the result alone, nothing on the error stream.
  Result piped = tmux.quorvane({"monitor-session", s, "--max-polls", "0", "--initial-wait", "1"}, p.root);
  EXPECT_EQ(piped.err, "");
  EXPECT_TRUE(piped.out.ends_with(",max_polls_exceeded\n")) << piped.out;
}

}  // namespace
