// Pieces shared by the commands that install this executable as a Claude Code hook
// (ensure-stop-hook, ensure-session-hooks): the command line written into the settings
// file, and the registration group and time-out forms of that file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json.h"

// The path as one shell word: as it is when it holds only letters, digits and /._-+,
// else in single quotes (a quote inside written '\'').
std::string shellWord(const std::string& path);

// The hook command with its program word replaced by this executable's resolved path,
// quoted for the shell that runs the hook.
std::string normalizeHookCommand(const std::string& command);

// A hook's `timeout` counts as `wanted` when it is a number whose whole part equals it.
bool timeoutMatches(const Json& t, int64_t wanted);

// A new registration group: {"hooks":[{"type":"command","command":C,"timeout":T}]}.
Json hookGroup(const std::string& command, int64_t timeout);

struct HookEdit {
  bool found = false;    // an entry of ours was there
  bool updated = false;  // and its command or time-out had to change
};
// True when the hook command `have` is ours: exactly `wanted`, or a command whose program
// word is a path whose file name begins with "quorvane" (another install) and whose next
// word is exactly `subcommand`.
bool isOwnHookCommand(const std::string& have, const std::string& wanted, std::string_view subcommand);
// Makes `hooks[event]` hold our entry with `command` and `timeout`: the first entry that
// isOwnHookCommand claims is brought up to date, else a new group is appended. Nothing is
// written when an entry was there and up to date.
HookEdit ensureHookEntry(Json& hooks, const char* event, const std::string& command, int64_t timeout,
                         std::string_view subcommand);
