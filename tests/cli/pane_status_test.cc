// What tmux answers in rare moments, played by a stand-in tmux first on PATH: a pane
// marked dead before its exit status is known, and a pane that cannot be captured.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "cli_helper.h"
#include "json.h"
#include "session_files.h"
#include "tmux.h"
#include "util.h"

namespace {

// A stand-in tmux: the session exists; display-message answers pane_dead with 1 and
// pane_dead_status with nothing for the first EMPTY_ANSWERS asks, then with STATUS;
// capture-pane fails, or prints nothing when CAPTURE=empty. list-panes shows the session
// qv-x with its pane dead and no status yet; the board's call for every session (a
// command list beginning with show-environment) gets an environment and its marks.
const char kFakeTmux[] = R"(#!/bin/bash
dir=$(dirname "$0")
case "$1" in
  has-session) exit 0 ;;
  display-message)
    case "$5" in
      '#{pane_dead}') echo 1 ;;
      '#{pane_dead_status}')
        n=$(cat "$dir/asked" 2>/dev/null || echo 0)
        echo $((n + 1)) > "$dir/asked"
        if [ "$n" -ge "${EMPTY_ANSWERS:-0}" ]; then echo "${STATUS:-}"; else echo; fi ;;
      *) echo ;;
    esac ;;
  capture-pane)
    [ "${CAPTURE:-}" = empty ] && exit 0
    echo "can't capture" >&2; exit 1 ;;
  list-panes)
    printf 'qv-x\t1\t1\t4242\t1\t\t1700000000\t1700000100\t1699999000\t/nowhere\n' ;;
  show-environment)
    cmd= last=
    for word in "$@" ';'; do
      if [ "$word" = ';' ]; then
        case "$cmd" in
          show-environment) echo AI_AGENT=claude ;;
          display-message) echo "$last" ;;
        esac
        cmd=
        continue
      fi
      [ -n "$cmd" ] || cmd=$word
      last=$word
    done ;;
  *) exit 0 ;;
esac
)";

struct FakeTmux {
  TempDir dir;
  EnvGuard path{"PATH"}, empty{"EMPTY_ANSWERS"}, status{"STATUS"}, capture{"CAPTURE"};
  FakeTmux() {
    writeText(dir / "tmux", kFakeTmux);
    chmod((dir / "tmux").c_str(), 0755);
    path.set(dir.path() + ":" + envStr("PATH"));
  }
  int asked() { return std::stoi(readText(dir / "asked")); }
  void forget() { std::remove((dir / "asked").c_str()); }
  // `command` run with this tmux first on PATH.
  Result run(std::vector<std::string> command) {
    ::Run r;
    r.args = std::move(command);
    r.env = {{"PATH", dir.path() + ":" + envStr("PATH")}};
    return ::run(r);
  }
};

TEST(PaneStatus, DeadPaneWithoutStatusYetIsAskedAgain) {
  FakeTmux fake;
  fake.empty.set("2");
  fake.status.set("137");
  EXPECT_EQ(tmuxPaneStatus("qv-x"), "crashed:137");  // not "exited:0"
  EXPECT_EQ(fake.asked(), 3);
}

TEST(PaneStatus, StatusThatStaysEmptyIsACleanExitAfterAFewAsks) {
  FakeTmux fake;
  fake.empty.set("100");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tmuxPaneStatus("qv-x"), "exited:0");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(fake.asked(), 5);
  EXPECT_GE(took, std::chrono::milliseconds(150));
}

TEST(PaneStatus, KnownStatusesAnswerAtOnce) {
  FakeTmux fake;
  fake.status.set("0");
  EXPECT_EQ(tmuxPaneStatus("qv-x"), "exited:0");
  EXPECT_EQ(fake.asked(), 1);
}

// The board reads every pane in one list-panes; a pane that list-panes shows dead before
// tmux has its status is asked again, as session-state asks, so that both say crashed.
TEST(PaneStatus, BoardAndSessionStateAgreeOnAPaneDeadBeforeItsStatus) {
  FakeTmux fake;
  fake.empty.set("1");  // list-panes had none; the first ask after it has none either
  fake.status.set("137");
  Result board = fake.run({"board", "--all", "--json"});
  ASSERT_EQ(board.status, 0) << board.err;
  EXPECT_EQ(fake.asked(), 2);
  auto rows = parseJSON(board.out);
  ASSERT_TRUE(rows && rows->is_array() && rows->size() == 1) << board.out;
  fake.forget();
  Result state = fake.run({"session-state", "qv-x", "--json"});
  ASSERT_EQ(state.status, 0) << state.err;
  EXPECT_EQ(fake.asked(), 2);  // as many asks as the board made
  auto one = parseJSON(state.out);
  ASSERT_TRUE(one && one->is_object()) << state.out;
  const Json& row = (*rows)[0];
  EXPECT_EQ(row["session"], "qv-x");
  EXPECT_EQ(row["state"], "crashed") << board.out;
  EXPECT_EQ(row["detail"], "137") << board.out;
  EXPECT_EQ((*one)["state"], row["state"]) << state.out;
  EXPECT_EQ((*one)["detail"], row["detail"]) << state.out;
  EXPECT_EQ((*one)["source"], row["source"]) << state.out;
}

TEST(PaneStatus, CaptureFailureIsAnErrorAndNotCounted) {
  FakeTmux fake;
  TempDir project;
  fake.status.set("0");  // pane dead, exited:0: judged by its text
  for (const char* mode : {"fail", "empty"}) {
    fake.capture.set(mode);
    ::Run r;
    r.args = {"tmux-status-check", "qv-x", "--project-root", project.path()};
    r.env = {{"PATH", fake.dir.path() + ":" + envStr("PATH")}};
    Result res = run(r);
    EXPECT_EQ(res.out, "error,0,0,capture_failed,30,error\n") << mode;
    EXPECT_EQ(res.status, 1) << mode;
    EXPECT_FALSE(exists(sessionStateFile(md5Hex8(project.path()), "qv-x"))) << mode;
  }
}

}  // namespace
