// Epic and story documents: finding epic files, reading their epic and story headings,
// story range selection, a story's section and its complexity score, and the story-list
// routines of the epic queries.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The first name in byte order matching epic-<epicNumber>-*.md in the first of the two
// epic folders under the root that has any match, as a full path; "" when neither has one
// or either argument is empty.
std::string findEpicFile(const std::string& projectRoot, const std::string& epicNumber);

struct EpicStory {
  std::string epicNum, storyNum, storyId, title, epicTitle;
};
struct EpicDocument {
  std::string title;  // text of the first "# " line, trimmed
  std::vector<EpicStory> stories;
};
EpicDocument parseEpicDocument(std::string_view text);

// Selected positions 1..total, ascending, each once. Ranges are clipped, never enumerated
// beyond the part inside 1..total.
std::vector<int64_t> selectStoryRange(std::string_view input, int64_t total);

// (epic, story) as integers, compared epic first.
using StoryNumber = std::pair<int64_t, int64_t>;
// The highest story heading of the text; nothing when there is none.
std::optional<StoryNumber> maxStoryHeading(std::string_view text);
// The highest id of a comma-separated range; 0.0 when it has none.
StoryNumber maxRangeId(std::string_view range);

struct StorySection {
  std::string title;
  std::string description;
  std::vector<std::string> criteria;
  std::string dependencies;
};
// The section of one story (by its id as written in its heading); nothing without a head line.
std::optional<StorySection> findStorySection(std::string_view text, std::string_view storyId);

struct ComplexityRule {
  std::string label, pattern;
  int64_t score = 0;
};
struct StructuralRules {
  int64_t acCountMedium = 0, acCountHigh = 0, acCountMediumScore = 0, acCountHighScore = 0;
  int64_t dependencyScore = 0, largeStoryWordThreshold = 0, largeStoryScore = 0;
};
struct ComplexityRules {
  int64_t lowMax = 0, mediumMax = 0;
  StructuralRules structural;
  std::vector<ComplexityRule> rules;
};
// Strict: the document must be an object of the rules' form, every number an integer.
std::expected<ComplexityRules, std::string> parseComplexityRules(std::string_view text);

struct Complexity {
  int64_t score = 0;
  std::string level;
  std::vector<std::string> reasons;
};
Complexity scoreStory(const StorySection& story, const ComplexityRules& rules);

// Duplicates removed, ascending by the number after the first "." (0 when not a number);
// stories of equal number keep their order.
std::vector<std::string> uniqueSortedStories(std::vector<std::string> ids);
// The ids that begin with epicNumber + ".", through uniqueSortedStories.
std::vector<std::string> filterEpicStories(const std::vector<std::string>& storyRange, std::string_view epicNumber);
// Stories of the epic file whose dependency line names targetID or (when not empty)
// targetPrefix as a whole word; an unreadable file gives none.
std::vector<std::string> findEpicDependents(const std::string& epicFile, std::string_view targetID,
                                            std::string_view targetPrefix);
