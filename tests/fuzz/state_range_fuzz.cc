// The story range of a state document: from the text and from the file alike, never an
// empty list (no stories is "nothing"), and the last action line of any text.
#include "fuzz.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto range = storyRangeFromText(text);
  FUZZ_CHECK(!range || !range->empty());
  const std::string& path = fuzzTempFile();
  fuzzWriteFile(path, text);
  auto fromFile = readStoryRangeFromState(path);
  FUZZ_CHECK(fromFile == range);
  FUZZ_CHECK(extractLastAction(path) == lastActionFromText(text));
  return 0;
}
