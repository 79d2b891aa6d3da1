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
};

// Runs `name` (looked up on PATH when it holds no slash) with `args`. Returns soon after
// the child exits even when a grandchild still holds the pipe open.
CmdResult runCmdWith(const std::string& name, const std::vector<std::string>& args, const RunOptions& opts);
CmdResult runCmdTimeout(const std::string& name, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout);
CmdResult runCmd(const std::string& name, const std::vector<std::string>& args);

// The full path PATH gives for an executable `name`; a name holding a slash is tried as is.
std::expected<std::string, Error> execLookPath(const std::string& name);
