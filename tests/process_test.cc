// Running outside programs: merged output, exit errors, empty input, time-outs that end
// the whole process group, and returning when the child exits despite grandchildren.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "cli_helper.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;

// Waits for a pid file written by a child shell; 0 when it never shows up.
pid_t readPid(const std::string& path) {
  for (int i = 0; i < 500; i++) {
    std::ifstream f(path);
    long pid = 0;
    if (f >> pid && pid > 0) return pid_t(pid);
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// Alive means it exists and is not a zombie waiting for a reaper that is not us.
bool alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(f)), {});
  if (content.empty()) return false;
  size_t close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

bool becomesDead(pid_t pid) {
  for (int i = 0; i < 500; i++) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Kills a grandchild a test left running, whatever the outcome of the test.
struct KillOnExit {
  pid_t pid = 0;
  ~KillOnExit() {
    if (pid > 0 && alive(pid)) kill(pid, SIGKILL);
  }
};

TEST(RunCmd, MergesBothStreamsInWriteOrder) {
  CmdResult r = runCmdTimeout("sh", {"-c", "printf a; printf b >&2; printf c"}, 30s);
  EXPECT_FALSE(r.error.has_value()) << r.error->message;
  EXPECT_EQ(r.output, "abc");
}

TEST(RunCmd, NonZeroExitKeepsOutputAndNamesStatus) {
  CmdResult r = runCmdTimeout("sh", {"-c", "echo partial; echo oops >&2; exit 3"}, 30s);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "exit status 3");
  EXPECT_EQ(r.output, "partial\noops\n");
}

TEST(RunCmd, MissingProgramGivesEmptyOutputAndError) {
  for (const char* name : {"qv-no-such-program-7f3a", "/nonexistent/qv-no-such-program"}) {
    CmdResult r = runCmd(name, {"x"});
    EXPECT_TRUE(r.error.has_value()) << name;
    EXPECT_EQ(r.output, "") << name;
  }
}

TEST(RunCmd, ArgumentsReachProgramWithoutShellExpansion) {
  CmdResult r = runCmdTimeout("printf", {"%s|", "$HOME", "a b", "*", "'q'", ""}, 30s);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.output, "$HOME|a b|*|'q'||");
}

TEST(RunCmd, OutputIsNotTrimmed) {
  CmdResult r = runCmdTimeout("printf", {"  x \r\n\n\t"}, 30s);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.output, "  x \r\n\n\t");
}

TEST(RunCmd, StandardInputIsEmptyEvenWhenCallerHasInput) {
  // Give the caller a standard input with data and an open writer: a child that inherited
  // it would print the data or block until the time-out.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "leak", 4), 4);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(p[0], 0), 0);
  CmdResult r = runCmdTimeout("cat", {}, 10s);
  dup2(saved, 0);
  close(saved);
  close(p[0]);
  close(p[1]);
  EXPECT_FALSE(r.error.has_value()) << r.error->message;
  EXPECT_EQ(r.output, "");
}

TEST(RunCmd, LargeOutputIsCapturedWhole) {
  // More than a pipe buffer: the reader must drain while the child writes.
  CmdResult r = runCmdTimeout("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x; echo end >&2"}, 60s);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.output, std::string(300000, 'x') + "end\n");
}

TEST(RunCmd, InheritsEnvironmentAndWorkingDirectory) {
  TempDir dir;
  EnvGuard env("QV_RUNCMD_PROBE");
  env.set("probe value");
  std::string oldCwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  CmdResult r = runCmdTimeout("sh", {"-c", "printf '%s|' \"$QV_RUNCMD_PROBE\"; pwd -P"}, 30s);
  ASSERT_EQ(chdir(oldCwd.c_str()), 0);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.output, "probe value|" + dir.path() + "\n");
}

// Variables named for removal never reach the child, from the inherited environment or a
// given one; the others do.
TEST(RunCmd, RemovesNamedVariables) {
  EnvGuard gone("QV_RUNCMD_GONE"), kept("QV_RUNCMD_KEPT");
  gone.set("x");
  kept.set("y");
  const std::string probe = "printf '%s|%s' \"${QV_RUNCMD_GONE-unset}\" \"${QV_RUNCMD_KEPT-unset}\"";
  CmdResult r = runCmdWith("sh", {"-c", probe}, RunOptions{.unsetEnv = {"QV_RUNCMD_GONE", "QV_RUNCMD"}});
  EXPECT_EQ(r.output, "unset|y");
  std::vector<std::string> env{"QV_RUNCMD_GONE=a", "QV_RUNCMD_KEPT=b", "PATH=" + envStr("PATH")};
  r = runCmdWith("sh", {"-c", probe}, RunOptions{.env = &env, .unsetEnv = {"QV_RUNCMD_GONE"}});
  EXPECT_EQ(r.output, "unset|b");
}

TEST(RunCmd, TimeoutKeepsOutputSoFar) {
  CmdResult r = runCmdTimeout("sh", {"-c", "echo before; exec sleep 30"}, 2s);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "context deadline exceeded");
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.output, "before\n");
}

TEST(RunCmd, TimeoutEndsWholeProcessGroup) {
  TempDir dir;
  std::string pidfile = dir / "pid";
  KillOnExit grandchild;
  CmdResult r = runCmdTimeout("sh", {"-c", "sleep 30 & echo $! > \"$0\"; echo started; wait", pidfile}, 2s);
  grandchild.pid = readPid(pidfile);
  ASSERT_GT(grandchild.pid, 0);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "context deadline exceeded");
  EXPECT_EQ(r.output, "started\n");
  EXPECT_TRUE(becomesDead(grandchild.pid)) << "background sleep survived the time-out";
}

TEST(RunCmd, ReturnsWhenChildExitsThoughGrandchildHoldsPipe) {
  TempDir dir;
  std::string pidfile = dir / "pid";
  KillOnExit grandchild;
  // The background sleep keeps the pipe's write end open for 30 s after sh exits.
  CmdResult r = runCmdTimeout("sh", {"-c", "echo hi; sleep 30 & echo $! > \"$0\"", pidfile}, 25s);
  grandchild.pid = readPid(pidfile);
  ASSERT_GT(grandchild.pid, 0);
  EXPECT_FALSE(r.error.has_value()) << r.error->message;
  EXPECT_EQ(r.output, "hi\n");
  // Still running, so runCmd did not wait for it (nor kill it through the time-out).
  EXPECT_TRUE(alive(grandchild.pid));
}

TEST(RunCmd, TimeoutEndsAChildAndGrandchildThatIgnoreTerm) {
  TempDir dir;
  std::string pidfile = dir / "pid";
  KillOnExit grandchild;
  // Both ignore SIGTERM and the grandchild holds the pipe: only SIGKILL to the group ends them.
  CmdResult r = runCmdTimeout(
      "sh", {"-c", "trap '' TERM; (trap '' TERM; sleep 30) & echo $! > \"$0\"; echo up; while :; do sleep 1; done", pidfile},
      1s);
  grandchild.pid = readPid(pidfile);
  ASSERT_GT(grandchild.pid, 0);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "context deadline exceeded");
  EXPECT_EQ(r.output, "up\n");
  EXPECT_TRUE(becomesDead(grandchild.pid));
}

TEST(RunCmd, FloodOfAHundredMegabytesIsCapturedWhole) {
  constexpr size_t kSize = 100u << 20;
  CmdResult r = runCmdTimeout("head", {"-c", std::to_string(kSize), "/dev/zero"}, 120s);
  EXPECT_FALSE(r.error.has_value()) << r.error->message;
  ASSERT_EQ(r.output.size(), kSize);
  EXPECT_EQ(r.output.find_first_not_of('\0'), std::string::npos);
}

TEST(ExecLookPath, FindsExecutablesOnSearchPathOnly) {
  TempDir dir;
  writeText(dir / "qvtool", "#!/bin/sh\n");
  chmod((dir / "qvtool").c_str(), 0755);
  writeText(dir / "qvplain", "not executable\n");
  chmod((dir / "qvplain").c_str(), 0644);
  std::filesystem::create_directory(dir / "qvdir");
  EnvGuard path("PATH");
  path.set("/nonexistent-qv:" + dir.path() + ":/usr/bin:/bin");

  auto tool = execLookPath("qvtool");
  ASSERT_TRUE(tool.has_value()) << tool.error().message;
  EXPECT_EQ(*tool, dir / "qvtool");
  EXPECT_FALSE(execLookPath("qvplain").has_value());
  EXPECT_FALSE(execLookPath("qvdir").has_value());
  EXPECT_FALSE(execLookPath("qv-no-such-program-7f3a").has_value());
}

TEST(ExecLookPath, NeverSearchesTheWorkingFolder) {
  // A planted executable in the working folder must not be found through an empty or a
  // relative PATH element, nor when PATH is empty or unset.
  TempDir dir;
  writeText(dir / "qvplanted", "#!/bin/sh\necho planted\n");
  chmod((dir / "qvplanted").c_str(), 0755);
  std::filesystem::create_directory(dir / "bin");
  writeText(dir / "bin/qvplanted", "#!/bin/sh\n");
  chmod((dir / "bin/qvplanted").c_str(), 0755);
  auto oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EnvGuard path("PATH");
  for (const char* p : {"", ":", "/usr/bin::/bin", "/usr/bin:", ":/usr/bin", ".", "bin", "./bin:/usr/bin"}) {
    SCOPED_TRACE(std::string("PATH=") + p);
    path.set(p);
    EXPECT_FALSE(execLookPath("qvplanted").has_value());
    EXPECT_EQ(runCmd("qvplanted", {}).output, "");
  }
  path.unset();
  EXPECT_FALSE(execLookPath("qvplanted").has_value());
  std::filesystem::current_path(oldCwd);
}

TEST(RunCmd, IgnoredSigchldStillGivesTheExitStatus) {
  // A parent's `trap '' CHLD` is inherited across exec; the kernel would then reap the
  // child itself and its status would be lost.
  struct RestoreChld {
    struct sigaction old{};
    RestoreChld() { sigaction(SIGCHLD, nullptr, &old); }
    ~RestoreChld() { sigaction(SIGCHLD, &old, nullptr); }
  } restore;
  signal(SIGCHLD, SIG_IGN);
  auto start = std::chrono::steady_clock::now();
  CmdResult ok = runCmdTimeout("sh", {"-c", "echo fine"}, 20s);
  EXPECT_FALSE(ok.error.has_value()) << ok.error->message;
  EXPECT_EQ(ok.output, "fine\n");
  CmdResult bad = runCmdTimeout("sh", {"-c", "exit 3"}, 20s);
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_EQ(bad.error->message, "exit status 3");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // no run waited for its time-out
  // The child starts with the default disposition, whatever the caller had.
  signal(SIGCHLD, SIG_IGN);
  CmdResult disp = runCmd("sh", {"-c", "grep SigIgn /proc/self/status"});
  unsigned long long ignored = 0;
  ASSERT_EQ(std::sscanf(disp.output.c_str(), "SigIgn: %llx", &ignored), 1) << disp.output;
  EXPECT_EQ(ignored & (1ull << (SIGCHLD - 1)), 0u);
}

TEST(RunCmd, ChildGetsNoDescriptorAboveTwo) {
  int fd = open("/dev/null", O_RDONLY);  // inherited: no close-on-exec
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 47), 47);
  close(fd);
  CmdResult r = runCmd("sh", {"-c", "ls /proc/self/fd/ | sort -n | tr '\\n' ' '"});
  close(47);
  // ls itself holds one descriptor for the folder it lists.
  EXPECT_EQ(r.output, "0 1 2 3 ");
}

TEST(RunCmd, SignalsAreNamedInLowerCase) {
  EXPECT_EQ(runCmd("sh", {"-c", "kill -TERM $$"}).error->message, "signal: terminated");
  EXPECT_EQ(runCmd("sh", {"-c", "kill -KILL $$"}).error->message, "signal: killed");
  EXPECT_EQ(runCmd("sh", {"-c", "kill -HUP $$"}).error->message, "signal: hangup");
}

TEST(ExecLookPath, NameWithSlashIsTriedDirectly) {
  TempDir dir;
  writeText(dir / "qvtool", "#!/bin/sh\n");
  chmod((dir / "qvtool").c_str(), 0755);
  writeText(dir / "qvplain", "x\n");
  chmod((dir / "qvplain").c_str(), 0644);
  EnvGuard path("PATH");
  path.set(dir.path());  // a bare name would be found here; a name with a slash must not be

  auto direct = execLookPath(dir / "qvtool");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*direct, dir / "qvtool");
  EXPECT_FALSE(execLookPath("./qvtool").has_value());  // the working directory has no such file
  EXPECT_FALSE(execLookPath(dir / "qvplain").has_value());
  EXPECT_FALSE(execLookPath(dir / "missing").has_value());
}

}  // namespace

// A deadline cuts the command's own time-out short, whichever deadline each call is given;
// a command started after its deadline has passed gets no time at all. Each is a time-out
// of the result, whose error keeps its text.
TEST(RunCmd, ADeadlineCutsTheCommandsTimeOut) {
  auto t0 = std::chrono::steady_clock::now();
  CmdResult first = runCmd("sleep", {"30"}, t0 + 1s);
  ASSERT_TRUE(first.error.has_value());
  EXPECT_EQ(first.error->message, "context deadline exceeded");
  EXPECT_TRUE(first.timedOut);
  CmdResult second = runCmdWith("sleep", {"30"}, RunOptions{.deadline = t0 + 3s});
  EXPECT_EQ(second.error->message, "context deadline exceeded");
  EXPECT_TRUE(second.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // The earlier of time-out and deadline stands.
  auto t1 = std::chrono::steady_clock::now();
  CmdResult shorter = runCmdWith("sleep", {"30"}, RunOptions{.timeout = 1s, .deadline = t1 + 60s});
  EXPECT_TRUE(shorter.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 10s);
  std::this_thread::sleep_until(t0 + 3s);
  CmdResult late = runCmd("true", {}, t0 + 3s);
  ASSERT_TRUE(late.error.has_value());
  EXPECT_EQ(late.error->message, "context deadline exceeded");
  EXPECT_TRUE(late.timedOut);
  // Without one, and for a command that fails by itself, there is no time-out.
  CmdResult plain = runCmdTimeout("sh", {"-c", "sleep 0.2"}, 5s);
  EXPECT_FALSE(plain.error.has_value());
  EXPECT_FALSE(plain.timedOut);
  CmdResult failed = runCmd("sh", {"-c", "exit 3"}, t0 + 60s);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->message, "exit status 3");
  EXPECT_FALSE(failed.timedOut);
}
