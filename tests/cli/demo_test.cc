// The README's first command, run with this build's executable: one story step end to end
// in a private tmux server whose panes run the login shell as tmux starts it (no tmux
// configuration of the demo's own), ending with a completed, committed step and nothing
// left behind.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

#include "cli_helper.h"
#include "fs.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"
#include "util.h"

namespace {

// The demo's "$ COMMAND" lines with their answers, as a reader sees them: the commands in
// order (a here-document runs on to its EOF line), each with the lines it printed.
struct Shown {
  std::string command, answer;
};

std::vector<Shown> shownCommands(const std::string& out) {
  std::vector<Shown> list;
  std::vector<std::string_view> lines = trimLines(out);
  for (size_t i = 0; i < lines.size(); i++) {
    if (!lines[i].starts_with("$ ")) {
      // The demo's remarks ("# ...", after a blank line) and its closing line are no answer.
      bool remark = lines[i].starts_with("# ") || lines[i].starts_with("demo finished") ||
                    lines[i].starts_with("== project");
      if (!list.empty() && !remark) list.back().answer += std::string(lines[i]) + "\n";
      continue;
    }
    Shown s{std::string(lines[i].substr(2)), ""};
    if (lines[i].ends_with("<<'EOF'")) {
      while (++i < lines.size() && lines[i] != "EOF") s.command += "\n" + std::string(lines[i]);
      s.command += "\nEOF";
    }
    list.push_back(std::move(s));
  }
  for (auto& s : list) {
    while (s.answer.ends_with("\n\n")) s.answer.pop_back();
    if (s.answer == "\n") s.answer.clear();
  }
  return list;
}

// Times, stamps in names and commit ids differ from run to run.
std::string maskedRun(std::string s) {
  RE2::GlobalReplace(&s, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)", "<time>");
  RE2::GlobalReplace(&s, R"(\d{6,8}-\d{6})", "<stamp>");
  RE2::GlobalReplace(&s, R"(\b[0-9a-f]{7,40}\b)", "<id>");
  return s;
}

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

  // A reader who copies the printed commands, in order, into a shell gets the same answers:
  // nothing the demo runs is hidden from them.
  std::vector<Shown> shown = shownCommands(res.out);
  ASSERT_GT(shown.size(), 30u) << res.out;
  std::string script = "set -u\n";
  for (const Shown& c : shown) {
    script += "printf '\\n$ %s\\n' " + singleQuote(c.command) + "\n" + "{\n" + c.command +
              "\n} || echo \"(exit status $?)\"\n";
  }
  ::Run replay;
  replay.program = "/bin/bash";
  replay.args = {"--norc", "--noprofile", "-c", script};
  replay.env = {{"HOME", home.path()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  replay.unsetEnv = r.unsetEnv;
  replay.cwd = home.path();
  Result again = run(replay);
  std::string work = dirName(project);
  ::Run cleanup;
  cleanup.program = "/bin/bash";
  cleanup.args = {"-c", "TMUX_TMPDIR=" + singleQuote(work + "/tmux") + " tmux kill-server 2>/dev/null; rm -rf " +
                            singleQuote(work) + " /tmp/qv-" + hash + "-* /tmp/.qv-" + hash + "-*"};
  run(cleanup);
  std::vector<Shown> replayed = shownCommands(again.out);
  ASSERT_EQ(replayed.size(), shown.size()) << again.out << again.err;
  for (size_t i = 0; i < shown.size(); i++) {
    EXPECT_EQ(replayed[i].command, shown[i].command);
    EXPECT_EQ(maskedRun(replayed[i].answer), maskedRun(shown[i].answer)) << "$ " << shown[i].command;
  }
}

}  // namespace
