// Running outside programs: one pipe for standard output and error, empty standard
// input, its own process group, and a time-out that ends the whole group.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util.h"

inline constexpr std::chrono::seconds defaultCommandTimeout{600};

// A moment by which a command must have ended, or none.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct CmdResult {
  std::string output;          // both streams, in write order, exactly as written
  std::optional<Error> error;  // "exit status N", "context deadline exceeded", or a start failure
  // Ended by its time-out or deadline, or not started because the deadline had passed
  // (error then reads "context deadline exceeded").
  bool timedOut = false;
};

struct RunOptions {
  std::chrono::milliseconds timeout = defaultCommandTimeout;
  // The command ends by this moment at the latest, its own time-out cut short; one whose
  // deadline has passed is not started. A watch with a time budget hands its deadline to
  // every call it makes, so that no tmux or ps call, however deep, holds it past its budget.
  Deadline deadline = std::nullopt;
  // The child's whole environment as "NAME=value" entries; null: this process's environment.
  const std::vector<std::string>* env = nullptr;
  // Names of variables the child must not get, taken out of whichever environment it gets.
  std::vector<std::string> unsetEnv = {};
  // An interactive program on this process's terminal (tmux attach): the child keeps
  // standard input, output and error and stays in this process group, so that it can read
  // the terminal as its foreground job; nothing is collected. A time-out ends only the child.
  bool terminal = false;
};

// Runs `name` (looked up on PATH when it holds no slash) with `args`. Returns soon after
// the child exits even when a grandchild still holds the pipe open.
CmdResult runCmdWith(const std::string& name, const std::vector<std::string>& args, const RunOptions& opts);
CmdResult runCmdTimeout(const std::string& name, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout);
// With the default time-out, ended by `deadline` at the latest.
CmdResult runCmd(const std::string& name, const std::vector<std::string>& args, Deadline deadline = std::nullopt);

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
// Every process, in id order.
std::vector<ProcessInfo> listProcesses();
// The process with this id, if there is one.
std::optional<ProcessInfo> processInfo(int pid);
// The same from a listing in id order.
std::optional<ProcessInfo> processIn(const std::vector<ProcessInfo>& procs, int pid);

// The agent of a pane whose process is `panePID`, among `procs` (in id order): a process
// whose name holds `pattern`, regardless of case, found depth first and pre-order up to five
// generations below the pane's process, as the heartbeat's search does; failing that, one in
// the pane's terminal session (the pane's process leads it) that is no longer below the
// pane's process, so that an agent its command left running in the background
// (`claude ... &`), whose parent has ended, counts. Ended processes (zombies) are no agent.
std::optional<ProcessInfo> findPaneAgent(const std::vector<ProcessInfo>& procs, int panePID,
                                         std::string_view pattern);
// The agent is held by a stop signal (SIGSTOP, a terminal's stop): it, or a process between
// it and the pane's process, is stopped (state T), so that its turn cannot go on. `processById`
// gives a process by id; the walk ends at the pane's process or at the first process it
// cannot give, and never goes above pid 1.
bool agentHeld(const ProcessInfo& agent, int panePID,
               const std::function<std::optional<ProcessInfo>(int)>& processById);
// `pid` is the child shell of spawn's command script, forked by the script's own shell
// `parent` to run the command: both run bash with the same script. Searches for the agent
// do not count it as a generation, so that the command's own tree is searched as deep as
// when the script ran the command itself.
bool isCommandScriptChildShell(int pid, int parent);
// `pid` is the shell of spawn's command script that waits for its child shell and records
// how the command ended, or a tmux that a script's shell runs to record it. (The child
// shell, which runs the command's own shell code, is none of these.)
bool isCommandScriptRecorder(int pid);
// The process with this id as it is now, if there is one.
std::optional<ProcessRef> processRef(int pid);
// The process still runs (a zombie has ended).
bool processRunning(const ProcessRef& p);
// A descriptor that becomes readable when the process ends (a pidfd), or -1; the caller
// closes it.
int openProcessHandle(const ProcessRef& p);
// Seconds since the process started; 0 when it cannot be read.
int64_t processAgeSeconds(const ProcessRef& p);

// This user's processes (other than this one) that run in the terminal sessions led by
// `leaders` (a tmux pane's process leads its own): the leaders' trees while they all live,
// else every process whose session is one of them (their children outlive them there).
std::vector<ProcessRef> processesOfSessions(const std::vector<int>& leaders);
// Sends SIGTERM to each process still running, waits until all have ended or `grace` has
// passed, then sends SIGKILL to those left. A process is signalled through a pidfd where
// the kernel has them, so that an id given to another process meanwhile is never hit.
void endProcesses(const std::vector<ProcessRef>& procs, std::chrono::milliseconds grace);
// The words after the first of the command lines of this user's processes, from one look
// at /proc.
std::vector<std::string> userProcessArguments();

// The full path PATH gives for an executable `name`; a name holding a slash is tried as is.
std::expected<std::string, Error> execLookPath(const std::string& name);
