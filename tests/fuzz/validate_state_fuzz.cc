// The validate-state reader: any document gives a list of issue texts, one per checked
// key at most.
#include "fuzz.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json issues = validateStateIssues(text);
  FUZZ_CHECK(issues.is_array() && issues.size() <= 6);
  for (const auto& i : issues) FUZZ_CHECK(i.is_string());
  return 0;
}
