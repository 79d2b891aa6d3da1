// Running outside programs: one pipe for standard output and error, empty standard
// input, its own process group, and a time-out that ends the whole group.
#pragma once

#include <chrono>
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

// The full path PATH gives for an executable `name`; a name holding a slash is tried as is.
std::expected<std::string, Error> execLookPath(const std::string& name);
