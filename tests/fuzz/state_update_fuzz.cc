// state-update's line editor on any document and the pairs state-update accepts: the document keeps its number of
// lines; a line no key matched is byte for byte the line it was (trailing carriage returns
// dropped, as the lines are read); a matched line reads back as "key: value" of the last pair
// that matched it; `updated` names the pairs that hit, in order.
#include "fuzz.h"
#include "state.h"
#include "text.h"
#include "util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = splitInput(data, size, 4);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 1; i < parts.size(); i++) {
    size_t eq = parts[i].find('=');
    if (eq != std::string_view::npos) pairs.emplace_back(parts[i].substr(0, eq), parts[i].substr(eq + 1));
  }
  // The editor is given only what state-update accepts: it refuses the whole call otherwise.
  for (const auto& [key, value] : pairs)
    if (stateValueProblem(value)) return 0;
  KeyLineEdit edit = setKeyLines(parts[0], pairs);

  std::vector<std::string> want;
  for (auto l : trimLines(parts[0])) want.emplace_back(l);
  std::vector<std::string> updated;
  for (const auto& [key, value] : pairs) {
    bool hit = false;
    for (auto& l : want) {
      if (l.size() > key.size() && l.compare(0, key.size(), key) == 0 && l[key.size()] == ':') {
        l = key + ": " + value;
        hit = true;
      }
    }
    if (hit) updated.push_back(key);
  }
  FUZZ_CHECK(edit.updated == updated);
  // Read back as the next reader reads it.
  auto got = trimLines(edit.text);
  FUZZ_CHECK(got.size() == want.size());
  for (size_t i = 0; i < want.size(); i++) FUZZ_CHECK(got[i] == want[i]);
  return 0;
}
