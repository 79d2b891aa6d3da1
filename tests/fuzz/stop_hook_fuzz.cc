// The Stop hook's marker reader against a separate reading of the count: the stop is
// blocked exactly when the marker is an object whose storiesRemaining (a number's whole
// part, a decimal text's value, else 0) is not 0, and then with the one block answer that
// names that count.
#include <charconv>
#include <climits>
#include <cmath>

#include "fuzz.h"
#include "hook_cmds.h"
#include "json.h"

namespace {

int64_t expectedCount(const Json& marker) {
  auto it = marker.find("storiesRemaining");
  if (it == marker.end()) return 0;
  const Json& v = *it;
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    long double d = std::trunc((long double)v.get<double>());
    if (d >= 9223372036854775807.0L) return INT64_MAX;
    if (d <= -9223372036854775808.0L) return INT64_MIN;
    return int64_t(d);
  }
  if (!v.is_string()) return 0;
  std::string s = v.get<std::string>();
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::string_view signedText = s[0] == '+' ? std::string_view(s).substr(1) : std::string_view(s);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), n);
  if (ec != std::errc() || end != signedText.data() + signedText.size()) return 0;  // out of range
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string answer = stopHookAnswer(text);
  auto marker = parseJSON(text);
  int64_t want = marker && marker->is_object() ? expectedCount(*marker) : 0;
  if (want == 0) {
    FUZZ_CHECK(answer.empty());
    return 0;
  }
  FUZZ_CHECK(answer == "{\n  \"decision\": \"block\",\n  \"reason\": \"Quorvane active (" + std::to_string(want) +
                           " stories remaining). Read "
                           "_kwel/kwm/4-implementation/kwel-quorvane-cli/data/stop-hook-recovery.md\"\n}\n");
  return 0;
}
