// agent-config: the presets file's reader and writer, so that they can be driven directly.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

struct AgentConfigPreset {
  std::string name;
  std::string createdAt;
  Json config = Json::object();    // any JSON object, kept as parsed; {} when a file has none
  Json unknown = Json::object();   // keys this version does not read, kept for the next
};

struct AgentConfigPresetsFile {
  std::string version = "1.0.0";
  std::vector<AgentConfigPreset> presets;
  Json unknown = Json::object();
};

// The presets file's text read onto the defaults: JSON null is an empty file, anything but
// an object (or a field of the wrong type) an error.
std::expected<AgentConfigPresetsFile, std::string> parsePresetsText(std::string_view text);
// Two-space indented, known fields in their order and then unknown ones in byte order,
// with a final line feed; nothing when a value cannot be encoded.
std::optional<std::string> renderPresetsFile(const AgentConfigPresetsFile& file);
