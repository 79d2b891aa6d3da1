// Readers of orchestration state documents that other command families share: the run's
// story range and the newest action-log entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"

// The stories of the run: first from the front matter, then, when that gives none, from
// the whole text. Either an inline JSON array of strings on the `storyRange:` line or a
// block list of "- id" lines under it. Nothing when the file cannot be read or holds no
// story.
std::optional<std::vector<std::string>> readStoryRangeFromState(const std::string& path);
std::optional<std::vector<std::string>> storyRangeFromText(std::string_view text);
// The range one block of lines gives (the front matter, or a whole text); empty when it
// names no story.
std::vector<std::string> storyRangeFromBlock(std::string_view block);

// The line two below the first "## Action Log" heading, trimmed, leading "*" and spaces
// removed; empty when there is none or the file cannot be read.
std::string extractLastAction(const std::string& path);
std::string lastActionFromText(std::string_view text);

// True when the line starts with a key: one or more characters that are no ASCII white
// space, then a colon (the pattern ^\S+:).
bool startsWithBareKey(std::string_view line);

// state-update's line editor: for each (key, value) pair in order, every line that begins
// with the key and ":" becomes "key: value"; `updated` lists the key of each pair that hit.
// Lines are split as trimLines splits them and joined with line feeds.
struct KeyLineEdit {
  std::string text;
  std::vector<std::string> updated;
};
KeyLineEdit setKeyLines(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs);
// Why state-update refuses to write `value` ("value_has_line_break", "value_ends_front_matter"),
// or nullptr: a line break would add lines of its own and "---" would end the front matter
// there; either splits the document.
const char* stateValueProblem(std::string_view value);

// The structural issues validate-state reports for a state document's text, in the order
// of its checks; an empty list when there are none.
Json validateStateIssues(std::string_view text);
