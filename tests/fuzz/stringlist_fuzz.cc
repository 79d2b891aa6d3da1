// parseStringListLiteral against the JSON reader as an oracle: it gives a list exactly when
// the trimmed text is a JSON array of strings, the same strings in the same order; and any
// list of texts, written as the encoder writes it, reads back as the same list.
#include "frontmatter.h"
#include "fuzz.h"
#include "json.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = parseStringListLiteral(text);
  auto doc = parseJSON(trimSpace(text));
  bool strings = doc && doc->is_array();
  if (strings) {
    for (const auto& el : *doc) strings = strings && el.is_string();
  }
  FUZZ_CHECK(list.has_value() == (strings && !trimSpace(text).empty()));
  if (list) {
    FUZZ_CHECK(list->size() == doc->size());
    for (size_t i = 0; i < list->size(); i++) FUZZ_CHECK((*list)[i] == (*doc)[i].get<std::string>());
  }

  // The other way: the input's NUL-separated parts as a list.
  std::vector<std::string> made;
  for (auto part : splitInput(data, size, 1 + size % 5)) made.push_back(toValidUTF8(part));
  Json arr = Json::array();
  for (const auto& s : made) arr.push_back(s);
  auto back = parseStringListLiteral(" " + mustJSON(arr) + "\n");
  FUZZ_CHECK(back.has_value() && *back == made);
  return 0;
}
