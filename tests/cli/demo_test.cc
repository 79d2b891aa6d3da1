// The README's first command, run with this build's executable: one story step end to end
// in a private tmux server whose panes run the login shell as tmux starts it (no tmux
// configuration of the demo's own), ending with a completed, committed step and nothing
// left behind.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

#include "cli_helper.h"
#include "fs.h"
#include "text.h"
#include "tmux.h"
#include "util.h"

namespace {

TEST(Demo, OneStoryStepEndsCompletedAndCommitted) {
  TempDir home;
  ::Run r;
  r.program = "/bin/bash";
  r.args = {std::string(QUORVANE_SOURCE_DIR) + "/scripts/demo"};
  r.env = {{"QUORVANE", QUORVANE_BIN}, {"HOME", home.path()}};
  r.unsetEnv = {"TMUX", "TMUX_PANE", "TMUX_TMPDIR", "PROJECT_ROOT", "AI_AGENT", "QV_SCENARIO"};
  Result res = run(r);
  ASSERT_EQ(res.status, 0) << res.out << res.err;

  // The monitor saw the session work, then finish, and wrote its output file.
  std::string hash;
  EXPECT_TRUE(RE2::PartialMatch(res.out, R"(\ncompleted,3,3,/tmp/qv-([0-9a-f]{8})-output-qv-shop-[0-9-]+-e1-s1-1-dev\.txt,normal_completion\n)",
                                &hash))
      << res.out;
  EXPECT_TRUE(RE2::PartialMatch(res.err, R"(\] Poll 1: state=in_progress, progress=\d/3, task=)")) << res.err;
  // The pane's completion summary or the agent's Stop event, whichever the monitor saw first.
  EXPECT_TRUE(contains(res.err, "state=completed, progress=3/3") || contains(res.err, "] Hook event: Stop"))
      << res.err;
  EXPECT_TRUE(RE2::PartialMatch(res.out, R"(
turn_complete,hook,\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,,turn_complete
)"))
      << res.out;
  EXPECT_TRUE(contains(res.out, "\"status\":\"SUCCESS\"")) << res.out;
  EXPECT_TRUE(contains(res.out, "{\"ready\":true,\"status\":\"done\",\"story\":\"1.1\",\"uncommitted_changes\":true}"));
  EXPECT_TRUE(RE2::PartialMatch(res.out, R"(\{"commit":"[0-9a-f]{40}","ok":true\})")) << res.out;
  EXPECT_TRUE(contains(res.out, " feat(story-1.1): User signup\n")) << res.out;
  EXPECT_TRUE(res.out.ends_with(
      "demo finished: the dev step of story 1.1 ended completed (normal_completion) and was committed\n"))
      << res.out;

  // Its folder, tmux server and per-session files are gone.
  std::string project;
  ASSERT_TRUE(RE2::PartialMatch(res.out, R"(== project: (\S+)\n)", &project)) << res.out;
  EXPECT_FALSE(dirExists(dirName(project)));
  EXPECT_TRUE(listMatching("/tmp", "qv-" + hash + "-*").empty());
  EXPECT_TRUE(listMatching("/tmp", ".qv-" + hash + "-*").empty());
  EXPECT_TRUE(listMatching(privateSessionDir(), "cmd-" + hash + "-*").empty());
  EXPECT_TRUE(listMatching(privateSessionDir(), "events-" + hash + "-*").empty());
}

}  // namespace
