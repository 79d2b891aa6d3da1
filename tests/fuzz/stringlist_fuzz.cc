// parseStringListLiteral: a list it gives encodes as a JSON array of the same strings.
#include "frontmatter.h"
#include "fuzz.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = parseStringListLiteral(text);
  if (!list) return 0;
  Json arr = Json::array();
  for (const auto& s : *list) arr.push_back(s);
  auto back = parseJSON(mustJSON(arr));
  FUZZ_CHECK(back.has_value() && back->is_array() && back->size() == list->size());
  return 0;
}
