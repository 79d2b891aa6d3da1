// Running outside programs: one pipe for standard output and error, empty standard
// input, its own process group, and a time-out that ends the whole group.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "util.h"

inline constexpr std::chrono::seconds defaultCommandTimeout{600};

struct CmdResult {
  std::string output;          // both streams, in write order, exactly as written
  std::optional<Error> error;  // "exit status N", "context deadline exceeded", or a start failure
};

struct RunOptions {
  std::chrono::milliseconds timeout = defaultCommandTimeout;
  // The child's whole environment as "NAME=value" entries; null: this process's environment.
  const std::vector<std::string>* env = nullptr;
  // Names of variables the child must not get, taken out of whichever environment it gets.
  std::vector<std::string> unsetEnv = {};
};

// Runs `name` (looked up on PATH when it holds no slash) with `args`. Returns soon after
// the child exits even when a grandchild still holds the pipe open.
CmdResult runCmdWith(const std::string& name, const std::vector<std::string>& args, const RunOptions& opts);
CmdResult runCmdTimeout(const std::string& name, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout);
CmdResult runCmd(const std::string& name, const std::vector<std::string>& args);

// While one lives, every command this process runs ends by `deadline` at the latest, its
// own time-out cut short (a command started after it gets no time at all). A watch with a
// time budget sets one, so that no tmux or ps call can hold it past its budget, however
// deep in the checks the call is made. Scopes nest; the inner one stands while it lives.
class ScopedCommandDeadline {
 public:
  explicit ScopedCommandDeadline(std::chrono::steady_clock::time_point deadline);
  ~ScopedCommandDeadline();
  ScopedCommandDeadline(const ScopedCommandDeadline&) = delete;
  ScopedCommandDeadline& operator=(const ScopedCommandDeadline&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> previous_;
};

// A process found in /proc: its id and its start time (clock ticks after boot), which
// together name it even after the id has been reused.
struct ProcessRef {
  int pid = 0;
  uint64_t startTicks = 0;
};
// `pid` is the child shell of spawn's command script, forked by the script's own shell
// `parent` to run the command: both run bash with the same script. Searches for the agent
// do not count it as a generation, so that the command's own tree is searched as deep as
// when the script ran the command itself.
bool isCommandScriptChildShell(int pid, int parent);
// `pid` is the shell of spawn's command script that waits for its child shell and records
// how the command ended, or a tmux that a script's shell runs to record it. (The child
// shell, which runs the command's own shell code, is none of these.)
bool isCommandScriptRecorder(int pid);
// Depth-first, pre-order search below `parent` (children in id order) for a process whose
// name (comm) holds `pattern`, regardless of case, up to five generations deep, as the
// heartbeat's search does with pgrep and ps; read from /proc in this process, so that a
// once-a-second look starts no program.
std::optional<ProcessRef> findDescendantProcess(int parent, const std::string& pattern);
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
