// The heartbeat's marker editor on any marker text: an object keeps every other key and
// value, gets the new heartbeat, writes as a file that reads back as that object and that
// the Stop hook reads as before; anything else is refused with a reason.
#include "fuzz.h"
#include "hook_cmds.h"
#include "json.h"
#include "orchestrator_marker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string now = "2026-12-21T02:00:00Z";
  auto marker = markerWithHeartbeat(text, now);
  auto doc = parseJSON(text);
  FUZZ_CHECK(marker.has_value() == (doc && doc->is_object()));
  if (!marker) {
    FUZZ_CHECK(!marker.error().empty());
    return 0;
  }
  for (const auto& [key, value] : doc->items()) {
    if (key != "heartbeat") FUZZ_CHECK(marker->contains(key) && (*marker)[key] == value);
  }
  FUZZ_CHECK((*marker)["heartbeat"] == now);
  FUZZ_CHECK(marker->size() == doc->size() + (doc->contains("heartbeat") ? 0 : 1));
  auto file = encodeJSONIndent(*marker);
  if (!file) return 0;  // a number the encoder cannot write: the marker stays as it was
  auto back = parseJSON(*file + "\n");
  FUZZ_CHECK(back.has_value() && *back == *marker);
  FUZZ_CHECK(stopHookAnswer(*file + "\n") == stopHookAnswer(text));
  return 0;
}
