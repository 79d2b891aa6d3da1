// The process table: one look at /proc per observation, the pane's agent found in it, a
// stop signal holding the agent, and the command script's own shells.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "cli_helper.h"
#include "proc_table.h"

namespace {

using namespace std::chrono_literals;

// A forked child in a process group of its own, ended with its group when the test ends.
struct ChildGroup {
  pid_t pid = -1;
  ~ChildGroup() { end(); }
  void end() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};

// Starts `program` with `args` in a child group of its own.
void startGroup(ChildGroup& child, const char* program, std::vector<const char*> args) {
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    setpgid(0, 0);
    args.insert(args.begin(), program);
    args.push_back(nullptr);
    execv(program, const_cast<char* const*>(args.data()));
    _exit(127);
  }
}

// Runs `until` every 10 ms for up to five seconds; whether it came true.
template <typename F>
bool soon(F until) {
  for (int i = 0; i < 500; i++) {
    if (until()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

ProcessInfo proc(int pid, int ppid, int sid, char state, std::string comm) {
  ProcessInfo p;
  p.pid = pid;
  p.ppid = ppid;
  p.sid = sid;
  p.state = state;
  p.comm = std::move(comm);
  p.startTicks = uint64_t(pid) * 10;
  return p;
}

// The command line of bash running a command script at `path`.
std::string scriptLine(const std::string& path) { return std::string("bash\0", 5) + path + '\0'; }

}  // namespace

// The agent search through /proc finds what the pgrep and ps search finds: a grandchild
// whose name holds the pattern in any case; and it notices the process's end.
TEST(FindPaneAgent, FindsANamedGrandchildAndNoticesItsEnd) {
  TempDir dir;
  std::string script = dir / "Claude-sim";
  {
    std::ofstream f(script);
    f << "#!/bin/bash\nsleep 30\n";
  }
  chmod(script.c_str(), 0755);
  ChildGroup child;
  const std::string line = script + "; true";
  startGroup(child, "/bin/sh", {"-c", line.c_str()});
  std::optional<ProcessRef> found;
  ASSERT_TRUE(soon([&] {
    auto agent = findPaneAgent(listProcesses(), child.pid, "claude");
    if (agent) found = agent->ref();
    return found.has_value();
  }));
  EXPECT_NE(found->pid, child.pid);
  EXPECT_TRUE(processRunning(*found));
  EXPECT_FALSE(findPaneAgent(listProcesses(), child.pid, "codex").has_value());
  child.end();
  EXPECT_TRUE(soon([&] { return !processRunning(*found); }));
}

// The pane's agent: below the pane's process first, as the heartbeat searches; else in the
// pane's terminal session, where an agent left in the background still is. By its name
// only: the command script's shell runs a path that holds the project's slug.
TEST(FindPaneAgent, BelowThePaneThenInItsSession) {
  const int pane = 100;
  const std::string script = "/run/user/1/quorvane/cmd-1a2b3c4d-qv-claude-250307-090500-e1-s1-1-dev.sh";
  struct Case {
    const char* name;
    std::vector<ProcessInfo> procs;
    const char* pattern;
    int want;  // the agent's id, 0 for none
    std::map<int, std::string> cmdlines = {};
  } cases[] = {
      {"a child of the command script", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "bash"), proc(120, 110, 100, 'S', "claude")}, "claude", 120},
      {"codex under node", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "node"), proc(120, 110, 100, 'S', "codex")}, "codex", 120},
      {"names in any case", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "Claude-Code")}, "claude", 110},
      {"below first, pre-order", {proc(100, 1, 100, 'S', "bash"), proc(105, 1, 100, 'S', "claude"), proc(110, 100, 100, 'S', "bash"), proc(130, 110, 100, 'S', "claude")}, "claude", 130},
      {"left in the background", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "bash"), proc(140, 1, 100, 'R', "claude")}, "claude", 140},
      {"another session's agent", {proc(100, 1, 100, 'S', "bash"), proc(140, 1, 200, 'R', "claude")}, "claude", 0},
      {"an ended agent", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'Z', "claude")}, "claude", 0},
      {"the command script is no agent", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "bash")}, "claude", 0},
      {"nor is it when the slug holds the pattern", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "bash"), proc(111, 110, 100, 'S', "bash"), proc(112, 111, 100, 'S', "sleep")}, "claude", 0,
       {{110, scriptLine(script)}, {111, scriptLine(script)}, {112, std::string("sleep\0" "600\0", 10)}}},
      // Out of the search's reach, though in the session: none, as for the heartbeat.
      {"six generations down", {proc(100, 1, 100, 'S', "bash"), proc(101, 100, 100, 'S', "a"), proc(102, 101, 100, 'S', "b"), proc(103, 102, 100, 'S', "c"), proc(104, 103, 100, 'S', "d"), proc(105, 104, 100, 'S', "e"), proc(106, 105, 100, 'S', "claude")}, "claude", 0},
      {"six generations down, and one left behind", {proc(100, 1, 100, 'S', "bash"), proc(101, 100, 100, 'S', "a"), proc(102, 101, 100, 'S', "b"), proc(103, 102, 100, 'S', "c"), proc(104, 103, 100, 'S', "d"), proc(105, 104, 100, 'S', "e"), proc(106, 105, 100, 'S', "claude"), proc(150, 1, 100, 'S', "claude")}, "claude", 150},
      // The script's child shell is no generation: the command's tree is searched as deep
      // as when the script ran the command itself. Another bash is one.
      {"below the script's child shell", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "bash"), proc(111, 110, 100, 'S', "bash"), proc(112, 111, 100, 'S', "a"), proc(113, 112, 100, 'S', "b"), proc(114, 113, 100, 'S', "c"), proc(115, 114, 100, 'S', "claude")}, "claude", 115,
       {{110, scriptLine(script)}, {111, scriptLine(script)}}},
      {"below a shell of another script", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "bash"), proc(111, 110, 100, 'S', "bash"), proc(112, 111, 100, 'S', "a"), proc(113, 112, 100, 'S', "b"), proc(114, 113, 100, 'S', "c"), proc(115, 114, 100, 'S', "claude")}, "claude", 0,
       {{110, scriptLine(script)}, {111, scriptLine("/tmp/cmd-other.sh")}}},
  };
  for (const auto& c : cases) {
    auto found = findPaneAgent(ProcTable(c.procs, c.cmdlines), pane, c.pattern);
    EXPECT_EQ(found ? found->pid : 0, c.want) << c.name;
  }
}

// Held by a stop signal: the agent, or a process between it and the pane's, in state T.
TEST(AgentHeld, TheAgentOrAProcessAboveItBelowThePane) {
  const int pane = 100;
  struct Case {
    const char* name;
    std::vector<ProcessInfo> procs;
    bool want;
  } cases[] = {
      {"running", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "bash"), proc(120, 110, 100, 'R', "claude")}, false},
      {"the agent stopped", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "bash"), proc(120, 110, 100, 'T', "claude")}, true},
      {"node above codex stopped", {proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'T', "node"), proc(120, 110, 100, 'S', "codex")}, true},
      {"only the pane's shell stopped", {proc(100, 1, 100, 'T', "bash"), proc(120, 100, 100, 'S', "claude")}, false},
      {"traced, not stopped", {proc(100, 1, 100, 'S', "bash"), proc(120, 100, 100, 't', "claude")}, false},
      {"in the background, stopped", {proc(1, 0, 1, 'S', "init"), proc(100, 1, 100, 'S', "bash"), proc(140, 1, 100, 'T', "claude")}, true},
      {"in the background, running", {proc(1, 0, 1, 'S', "init"), proc(100, 1, 100, 'S', "bash"), proc(140, 1, 100, 'S', "claude")}, false},
  };
  for (const auto& c : cases) {
    const ProcTable procs(c.procs);
    auto agent = findPaneAgent(procs, pane, c.procs.back().comm);
    ASSERT_TRUE(agent.has_value()) << c.name;
    EXPECT_EQ(agentHeld(*agent, pane, procs), c.want) << c.name;
  }
}

// A process stopped with SIGSTOP reads as held in /proc, and as not held once continued.
TEST(AgentHeld, ReadsAStoppedProcessFromProc) {
  ChildGroup child;
  startGroup(child, "/bin/sleep", {"30"});
  auto held = [&] {
    const ProcTable procs;  // a look of its own each time
    auto p = procs.find(child.pid);
    return p && agentHeld(*p, getpid(), procs);
  };
  EXPECT_FALSE(held());
  kill(child.pid, SIGSTOP);
  EXPECT_TRUE(soon(held));
  kill(child.pid, SIGCONT);
  EXPECT_TRUE(soon([&] { return !held(); }));
}

// The script's shells: the one that records how the command ended (and the tmux it runs
// for that), told apart from the child shell that runs the command.
TEST(CommandScript, RecorderAndChildShell) {
  const std::string script = "/tmp/quorvane-1000/cmd-1a2b3c4d-qv-s-1-dev.sh";
  const ProcTable procs({proc(100, 1, 100, 'S', "bash"), proc(110, 100, 100, 'S', "bash"), proc(111, 110, 100, 'S', "bash"),
                         proc(112, 110, 100, 'S', "tmux"), proc(113, 100, 100, 'S', "tmux"), proc(120, 100, 100, 'S', "bash")},
                        {{110, scriptLine(script)}, {111, scriptLine(script)}, {120, scriptLine("/tmp/other.sh")}});
  EXPECT_TRUE(isCommandScriptRecorder(110, procs));
  EXPECT_FALSE(isCommandScriptRecorder(111, procs));  // the child shell runs the command
  EXPECT_TRUE(isCommandScriptRecorder(112, procs));   // the script's tmux
  EXPECT_FALSE(isCommandScriptRecorder(113, procs));  // the pane shell's tmux
  EXPECT_FALSE(isCommandScriptRecorder(120, procs));  // no command script
  EXPECT_FALSE(isCommandScriptRecorder(999, procs));
  EXPECT_TRUE(isCommandScriptChildShell(111, 110, procs));
  EXPECT_FALSE(isCommandScriptChildShell(110, 100, procs));
  EXPECT_FALSE(isCommandScriptChildShell(120, 100, procs));
}

// One look sees one moment: a process the table has read stays as read, in the listing
// too, though it has ended since; the next look sees the end.
TEST(ProcTable, OneLookReadsEachProcessOnce) {
  ChildGroup child;
  startGroup(child, "/bin/sleep", {"30"});
  ASSERT_TRUE(soon([&] {
    auto p = ProcTable().find(child.pid);
    return p && p->comm == "sleep";
  }));
  const ProcTable look;
  auto before = look.find(child.pid);
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(look.running(before->ref()));
  child.end();
  ASSERT_TRUE(soon([&] { return !processRunning(before->ref()); }));
  EXPECT_TRUE(look.running(before->ref()));
  const auto& all = look.all();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == before->pid; }));
  EXPECT_EQ(look.find(getpid())->pid, getpid());  // read with the listing
  EXPECT_FALSE(ProcTable().running(before->ref()));
  EXPECT_FALSE(listProcesses().running(before->ref()));
}

// A table made from a list is all there is: nothing is read from /proc for it.
TEST(ProcTable, AMadeTableNeverReadsProc) {
  const ProcTable made({proc(100, 1, 100, 'S', "bash")});
  EXPECT_FALSE(made.find(getpid()).has_value());
  EXPECT_EQ(made.cmdline(getpid()), "");
  EXPECT_EQ(made.ageSeconds(made.find(100)->ref()), 0);
  EXPECT_EQ(made.all().size(), 1u);
  const ProcTable live;
  EXPECT_TRUE(live.find(getpid()).has_value());
  EXPECT_NE(live.cmdline(getpid()), "");
}
