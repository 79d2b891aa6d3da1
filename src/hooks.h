// The pure parts of the agent host hook commands, so that they can be driven directly:
// the Stop hook's answer for a marker text and the settings editor of ensure-stop-hook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json.h"

// The text stop-hook writes for this marker content: the block decision while the marker
// counts remaining stories, else "" (the stop is allowed).
std::string stopHookAnswer(std::string_view markerText);

struct StopHookEdit {
  bool found = false;    // an entry of ours was there
  bool updated = false;  // and its command or time-out had to change
};
// Makes `settings` (an object) hold our Stop hook entry with `command` and `timeout`:
// the first entry of ours is brought up to date, else a new group is appended.
StopHookEdit editStopHookSettings(Json& settings, const std::string& command, int64_t timeout);
