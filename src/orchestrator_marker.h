// orchestrator-helper marker: the pure part of the heartbeat, so that it can be driven directly.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json.h"

// The marker object after a heartbeat at `now`: every key and value kept, `heartbeat` set.
// The error says why the content is no JSON object.
std::expected<Json, std::string> markerWithHeartbeat(std::string_view content, std::string_view now);
