// Agent selection: the agent configuration, its resolution per story and task, and the
// agents plan that agents-build writes and agents-resolve reads.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

// One task's choice as configured or planned. `fallback` is any JSON value; absent (and
// JSON null) means the entry sets no fallback.
struct AgentTaskConfig {
  std::string primary;
  std::optional<Json> fallback;
};
using AgentTaskMap = std::map<std::string, AgentTaskConfig>;

struct AgentConfigResolved {
  std::string defaultPrimary;
  std::string defaultFallback;
  AgentTaskMap perTask;
  std::map<std::string, AgentTaskMap> complexityOverrides;  // level name to task map
};

struct AgentChoice {
  std::string primary;
  std::string fallback;
};

// The text must hold a JSON object (null reads as an empty one).
std::expected<AgentConfigResolved, std::string> parseAgentConfigJSON(std::string_view text);
// Entries whose value is an object; an empty map for anything but an object.
AgentTaskMap parseAgentTaskMap(const Json& value);
// "true"/"false" for booleans; "false" for the texts false, none and null (any case,
// surrounding white space ignored); other texts unchanged; "" for anything else.
std::string normalizeFallbackValue(const std::optional<Json>& value);
// Complexity override over perTask over the defaults; blanks become claude and codex.
AgentChoice resolveAgentForTask(const AgentConfigResolved& config, std::string_view complexity,
                                std::string_view task);

struct ComplexityStory {
  std::string storyId;
  std::string title;
  std::string level;
  int64_t score = 0;
};
// The stories of a complexity file document; a wrong type anywhere fails the whole read.
std::expected<std::vector<ComplexityStory>, std::string> readComplexityFile(const Json& doc);

struct AgentsStory {
  std::string storyId;
  std::string title;
  std::string complexity;
  AgentTaskMap tasks;
};
struct AgentsPlan {
  std::string version = "1.0.0";
  std::string stateFile;
  std::string epic;
  std::string epicName;
  std::string createdAt;
  std::vector<AgentsStory> stories;
};
// Strict reading of a plan document, as for the complexity file.
std::expected<AgentsPlan, std::string> readAgentsPlan(const Json& doc);
// The plan file's whole text: quoted front matter, heading and the fenced indented JSON;
// nothing when the plan cannot be encoded.
std::optional<std::string> renderAgentsPlan(const AgentsPlan& plan);
