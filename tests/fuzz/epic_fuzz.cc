// The epic and story documents with a rules file: headings, range selection, a story's
// section and its score, on any document, range text and rules text.
#include "epic.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = splitInput(data, size, 3);
  std::string_view rulesText = parts[0], selector = parts[1], doc = parts[2];
  EpicDocument epic = parseEpicDocument(doc);
  for (const auto& s : epic.stories) FUZZ_CHECK(s.storyId == s.epicNum + "." + s.storyNum);

  // The caller passes the number of stories: "all" lists every one.
  const int64_t total = int64_t(epic.stories.size()) + int64_t(size % 50);
  std::vector<int64_t> picked = selectStoryRange(selector, total);
  for (size_t i = 0; i < picked.size(); i++) {
    FUZZ_CHECK(picked[i] >= 1 && picked[i] <= total);
    if (i) FUZZ_CHECK(picked[i] > picked[i - 1]);
  }
  (void)maxStoryHeading(doc);
  (void)maxRangeId(selector);

  auto rules = parseComplexityRules(rulesText);
  std::string id = epic.stories.empty() ? std::string(selector.substr(0, 16)) : epic.stories.back().storyId;
  if (auto section = findStorySection(doc, id); section && rules) {
    Complexity c = scoreStory(*section, *rules);
    FUZZ_CHECK(c.level == "Low" || c.level == "Medium" || c.level == "High");
  }
  (void)uniqueSortedStories({std::string(selector), id, std::string(selector)});
  return 0;
}
