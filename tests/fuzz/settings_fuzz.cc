// The settings editor of ensure-stop-hook on any settings object: the result encodes, holds
// our hook with the asked command and time-out, keeps every other top-level key, and a
// second edit finds nothing to change.
#include "fuzz.h"
#include "hook_cmds.h"
#include "json.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = splitInput(data, size, 2);
  auto parsed = parseJSON(parts[1]);
  if (!parsed || !parsed->is_object()) return 0;
  // A command is an argument the caller typed; only UTF-8 text survives the JSON file unchanged.
  for (size_t i = 0; i < parts[0].size(); i += decodeRune(parts[0], i).size) {
    if (decodeRune(parts[0], i).rune < 0) return 0;
  }
  std::string command = parts[0].empty() ? "/usr/local/bin/quorvane stop-hook" : std::string(parts[0]);
  const int64_t timeout = int64_t(size % 100);
  Json before = *parsed;
  Json settings = *parsed;
  editStopHookSettings(settings, command, timeout);
  for (const auto& [k, v] : before.items()) {
    if (k != "hooks") FUZZ_CHECK(settings.contains(k) && settings[k] == v);
  }
  auto text = encodeJSONIndent(settings);
  FUZZ_CHECK(text.has_value());
  auto reread = parseJSON(*text);
  FUZZ_CHECK(reread.has_value() && *reread == settings);
  HookEdit again = editStopHookSettings(*reread, command, timeout);
  FUZZ_CHECK(again.found && !again.updated);
  FUZZ_CHECK(*reread == settings);
  return 0;
}
