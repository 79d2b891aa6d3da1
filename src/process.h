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

// The full path PATH gives for an executable `name`; a name holding a slash is tried as is.
std::expected<std::string, Error> execLookPath(const std::string& name);
