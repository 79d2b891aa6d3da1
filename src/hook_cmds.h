// The agent host hook commands: session-hook (the journal's writer) and
// ensure-session-hooks, stop-hook and ensure-stop-hook; and the pure parts of the Stop hook,
// so that they can be driven directly. The handlers are declared in commands.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hook_settings.h"
#include "json.h"

// The Claude Code events that session-hook is registered for, in the order they are installed.
inline constexpr const char* kSessionHookEvents[] = {"SessionStart", "UserPromptSubmit", "Stop",
                                                     "StopFailure",  "Notification",     "SessionEnd"};

// The text stop-hook writes for this marker content: the block decision while the marker
// counts remaining stories, else "" (the stop is allowed).
std::string stopHookAnswer(std::string_view markerText);

// Makes `settings` (an object) hold our Stop hook entry with `command` and `timeout`.
HookEdit editStopHookSettings(Json& settings, const std::string& command, int64_t timeout);
