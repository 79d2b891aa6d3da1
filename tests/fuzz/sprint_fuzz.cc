// The sprint status lookups on any file and any key: an entry found is named by the key
// or by a key of its epic-story prefix, and carries a status word without white space.
#include "fuzz.h"
#include "sprint.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = splitInput(data, size, 2);
  std::string key(parts[0]);
  if (key.size() > 64) return 0;
  const std::string& path = fuzzTempFile();
  fuzzWriteFile(path, parts[1]);

  SprintStatus st = sprintStatusGet(path, key);
  if (st.found) {
    // The word is trimmed of Unicode white space, so "\xc2\xa0" (a no-break space) gives "".
    FUZZ_CHECK(st.status.find_first_of(" \t\n\r\f") == std::string::npos);
    FUZZ_CHECK(st.done == (st.status == "done"));
    FUZZ_CHECK(st.story == key || contains(parts[1], st.story));
  } else {
    FUZZ_CHECK(st.status == "not_found" && st.story == key);
  }
  EpicStories epic = sprintStatusEpic(path, key);
  FUZZ_CHECK(epic.fileRead);
  FUZZ_CHECK(epic.doneCount >= 0 && size_t(epic.doneCount) <= epic.stories.size());
  std::string k = sprintStatusKeyFor(path, key);
  // The key found is trimmed, so only a prefix without white space at its ends starts it.
  FUZZ_CHECK(k.empty() || contains(parts[1], k));
  if (trimSpace(key) == key) FUZZ_CHECK(k.empty() || k.starts_with(key + "-"));
  (void)leadingEpicStory(key, '-');
  (void)leadingEpicStory(key, '.');
  return 0;
}
