// The processes as /proc shows them: one table per look at a session, so that the look
// reads each process at most once and all its rules see the same processes; the pane's
// agent, a stop signal holding it, the processes of a pane's terminal session, and their
// ending. Nothing here starts a program.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A process found in /proc: its id and its start time (clock ticks after boot), which
// together name it even after the id has been reused.
struct ProcessRef {
  int pid = 0;
  uint64_t startTicks = 0;
};
// One process as /proc shows it: its parent, its terminal session, its state letter (R, S,
// T for one held by a stop signal, Z, ...), its name (comm) and its start time.
struct ProcessInfo {
  int pid = 0;
  int ppid = 0;
  int sid = 0;
  char state = 0;
  std::string comm;
  uint64_t startTicks = 0;
  ProcessRef ref() const { return {pid, startTicks}; }
};

// One look at the processes. A process is read from /proc when first asked for and kept;
// the whole listing when first needed, keeping the processes read before it. A look that
// asks only after a few known processes (the watch at a working session) so reads only
// those. A table made from a list (a test's processes and command lines) never reads /proc.
class ProcTable {
 public:
  ProcTable() = default;
  explicit ProcTable(std::vector<ProcessInfo> procs, std::map<int, std::string> cmdlines = {});

  // Every process, in id order.
  const std::vector<ProcessInfo>& all() const;
  // The process with this id, if there is one.
  std::optional<ProcessInfo> find(int pid) const;
  // Its command line as /proc gives it (each word ended by a NUL); "" when unreadable.
  const std::string& cmdline(int pid) const;
  // The process still runs: the same process (by its start time), not ended.
  bool running(const ProcessRef& p) const;
  // Seconds since the process started; 0 when that cannot be read.
  int64_t ageSeconds(const ProcessRef& p) const;

 private:
  bool made_ = false;
  mutable bool listed_ = false;
  mutable std::vector<ProcessInfo> all_;
  mutable std::map<int, std::optional<ProcessInfo>> byId_;
  mutable std::map<int, std::string> cmdlines_;
  mutable std::optional<double> uptime_;
};

// A table of every process, read now.
ProcTable listProcesses();

// The agent of a pane whose process is `panePID`: a process whose name holds `pattern`,
// regardless of case, found depth first and pre-order up to five generations below the
// pane's process, as the heartbeat's search does; failing that, one in the pane's terminal
// session (the pane's process leads it) that is no longer below the pane's process, so that
// an agent its command left running in the background (`claude ... &`), whose parent has
// ended, counts. Ended processes (zombies) are no agent. By the name, never the command
// line: the command script's path holds the project's slug, which may hold the pattern.
std::optional<ProcessInfo> findPaneAgent(const ProcTable& procs, int panePID, std::string_view pattern);
// The agent is held by a stop signal (SIGSTOP, a terminal's stop): it, or a process between
// it and the pane's process, is stopped (state T), so that its turn cannot go on. The walk
// ends at the pane's process or at the first process the table has not, and never goes
// above pid 1.
bool agentHeld(const ProcessInfo& agent, int panePID, const ProcTable& procs);
// `pid` is the child shell of spawn's command script, forked by the script's own shell
// `parent` to run the command: both run bash with the same script. Searches for the agent
// do not count it as a generation, so that the command's own tree is searched as deep as
// when the script ran the command itself.
bool isCommandScriptChildShell(int pid, int parent, const ProcTable& procs = ProcTable());
// `pid` is the shell of spawn's command script that waits for its child shell and records
// how the command ended, or a tmux that a script's shell runs to record it. (The child
// shell, which runs the command's own shell code, is none of these.)
bool isCommandScriptRecorder(int pid, const ProcTable& procs);

// The process with this id as it is now, if there is one.
std::optional<ProcessRef> processRef(int pid);
// The process still runs (a zombie has ended), read now.
bool processRunning(const ProcessRef& p);
// A pidfd for the process with this id, or -1 (a kernel without them).
int openPidfd(int pid);
// A descriptor that becomes readable when the process ends (a pidfd), or -1; the caller
// closes it.
int openProcessHandle(const ProcessRef& p);

// This user's processes (other than this one) that run in the terminal sessions led by
// `leaders` (a tmux pane's process leads its own): the leaders' trees while they all live,
// else every process whose session is one of them (their children outlive them there).
std::vector<ProcessRef> processesOfSessions(const ProcTable& procs, const std::vector<int>& leaders);
// Sends SIGTERM to each process still running, waits until all have ended or `grace` has
// passed, then sends SIGKILL to those left. A process is signalled through a pidfd where
// the kernel has them, so that an id given to another process meanwhile is never hit.
void endProcesses(const std::vector<ProcessRef>& procs, std::chrono::milliseconds grace);
// The words after the first of the command lines of this user's processes, from one look
// at /proc.
std::vector<std::string> userProcessArguments();
