// The JSON reader and the encoder: any text either fails to parse or gives a value whose
// compact and indented encodings read back as the same value, and re-encode identically.
#include "fuzz.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parseJSON(text);
  if (!v) return 0;
  std::string compact = mustJSON(*v);
  auto back = parseJSON(compact);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *v);
  FUZZ_CHECK(mustJSON(*back) == mustJSON(*parseJSON(mustJSON(*back))));
  auto indented = encodeJSONIndent(*v);
  FUZZ_CHECK(indented.has_value());
  auto fromIndented = parseJSON(*indented);
  FUZZ_CHECK(fromIndented.has_value() && *fromIndented == *v);
  // Records hold the same value in insertion order.
  Record rec = Record::parse(compact, nullptr, false);
  FUZZ_CHECK(!rec.is_discarded());
  auto recBack = parseJSON(mustJSON(rec));
  FUZZ_CHECK(recBack.has_value() && *recBack == *v);
  // Field lookups and the integer reader never fail on odd values.
  if (v->is_object()) {
    for (const auto& [k, val] : v->items()) {
      FUZZ_CHECK(findField(*v, k) != nullptr);
      (void)jsonInt64(val);
    }
  }
  return 0;
}
