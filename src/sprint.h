// Sprint status and story files: lookups in sprint-status.yaml, the three forms of a
// story's key, story files and their status, and the review completion check. Nothing
// here writes a file; a missing or unreadable file makes a lookup come up empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One story's entry in the sprint status file.
struct SprintStatus {
  bool found = false;
  std::string story;   // the key it was found under, or the key asked for
  std::string status;  // the status word; "not_found" without an entry, "unknown" without a file
  bool done = false;   // status is exactly "done"
  std::string reason;  // "sprint-status.yaml not found" when the file is missing or unreadable
};

// The entries that belong to one epic, in the order of their first appearance.
struct EpicStories {
  std::vector<std::string> stories;
  int64_t doneCount = 0;
  bool fileRead = false;  // the file existed and could be read
};

// The preferred location when a file is there, else the legacy one when a file is
// there, else the preferred one (which then does not exist). Never empty.
std::string sprintStatusFile(const std::string& projectRoot);
// The exact key first, then the first entry whose key begins with its epic-story prefix.
SprintStatus sprintStatusGet(const std::string& statusFile, std::string_view storyKey);
// The same lookup in a sprint status text already read.
SprintStatus sprintStatusInText(std::string_view text, std::string_view storyKey);
// sprintStatusInText for every key, in one pass over the text; answers in the keys' order.
std::vector<SprintStatus> sprintStatusGetAll(std::string_view text, const std::vector<std::string>& keys);
EpicStories sprintStatusEpic(const std::string& statusFile, std::string_view epic);
// The first key in the file that begins with "<prefix>-", or "" (also without a file).
std::string sprintStatusKeyFor(const std::string& statusFile, std::string_view prefix);

// "E-S" when `s` begins with a run of ASCII digits, `sep`, and another run of digits
// (the runs taken whole); nothing otherwise.
std::optional<std::string_view> leadingEpicStory(std::string_view s, char sep);

// A story named in its three forms: id 3.2, prefix 3-2, key 3-2-user-login.
struct StoryKey {
  std::string id;
  std::string prefix;
  std::string key;
};

// The story files folder under the project root.
std::string storyArtifactsDir(const std::string& projectRoot);
// Converts an id, a prefix or a key; nothing for any other input. For an id or a prefix
// the key comes from the first story file, else the sprint status file, else the prefix.
std::optional<StoryKey> normalizeStoryKey(const std::string& projectRoot, std::string_view input);
// The first story file (by name) matching "<prefix>-*.md", as a full path.
std::optional<std::string> findStoryFile(const std::string& projectRoot, std::string_view prefix);
// The front-matter Status of the story's file (possibly empty); nothing when the input
// has no key form or no story file exists.
std::optional<std::string> storyFileStatus(const std::string& projectRoot, std::string_view storyInput);

struct ReviewVerification {
  bool verified = false;
  std::string reason;  // "workflow_not_complete" when not verified
  std::string status;  // the sprint status ("done" when verified there)
  std::string note;    // set when only the story file says done
};

// Whether a story's review step has finished: the sprint status says done, or failing
// that the story file does.
ReviewVerification verifyCodeReviewCompletion(const std::string& projectRoot, std::string_view storyKey);
