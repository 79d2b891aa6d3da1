// The reply reader of parse-output: a verdict is one line of JSON, valid in strict UTF-8,
// an object that holds status, and so is the one-line fallback's text; a verdict object put
// into prose, compact or indented, fenced or not, is the one read back.
#include <nlohmann/json.hpp>

#include "fuzz.h"
#include "json.h"
#include "orchestrator_parse.h"

namespace {

// Parses only what is valid JSON in valid UTF-8: what a caller's own parser accepts.
nlohmann::json strictParse(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

std::string withoutBracesOrFences(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '{' && c != '`') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  std::string verdict = extractVerdict(reply);
  if (!verdict.empty()) {
    FUZZ_CHECK(verdict.find_first_of("\r\n") == std::string::npos);
    nlohmann::json v = strictParse(verdict);
    FUZZ_CHECK(!v.is_discarded() && v.is_object() && v.contains("status"));
  }
  std::string line = extractJSONLine(reply);
  if (!line.empty()) {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(!strictParse(line).is_discarded());
  }

  auto parts = splitInput(data, size, 4);
  auto obj = parseJSON(parts[1]);
  if (!obj || !obj->is_object()) return 0;
  (*obj)["status"] = toValidUTF8(parts[2]);
  std::string before = withoutBracesOrFences(parts[0]), after = withoutBracesOrFences(parts[3]);
  for (bool indented : {false, true}) {
    std::string body = indented ? mustJSONIndent(*obj) : mustJSON(*obj);
    if (body == "{}") return 0;  // not encodable (a number out of range)
    for (bool fenced : {false, true}) {
      std::string text = before + (fenced ? "```json\n" + body + "\n```" : body) + "\n" + after;
      auto got = parseJSON(extractVerdict(text));
      FUZZ_CHECK(got.has_value() && *got == *obj);
    }
  }
  return 0;
}
