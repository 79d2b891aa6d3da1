// What tmux answers in rare moments, played by a stand-in tmux first on PATH: a pane
// marked dead before its exit status is known, and a pane that cannot be captured.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "cli_helper.h"
#include "session_files.h"
#include "tmux.h"
#include "util.h"

namespace {

// A stand-in tmux: the session exists; display-message answers pane_dead with 1 and
// pane_dead_status with nothing for the first EMPTY_ANSWERS asks, then with STATUS;
// capture-pane fails, or prints nothing when CAPTURE=empty.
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
