// The Stop hook's marker reader: any marker text allows the stop or gives the one block
// answer, whose JSON names the decision.
#include "fuzz.h"
#include "hook_settings.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string answer = stopHookAnswer(text);
  if (answer.empty()) return 0;
  auto parsed = parseJSON(answer);
  FUZZ_CHECK(parsed.has_value() && parsed->is_object() && parsed->size() == 2);
  FUZZ_CHECK((*parsed)["decision"] == "block");
  FUZZ_CHECK(answer.ends_with("}\n"));
  return 0;
}
