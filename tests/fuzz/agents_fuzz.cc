// The agent selection readers on any JSON text: the resolution of every task at every
// level against a reading of the configuration's own layers (complexity override over
// perTask over the defaults, blanks as claude and codex), the complexity file, and the
// agents plan, whose rendered file reads back as the same plan; and the status checks'
// state-file readers on any file.
#include "fuzz.h"
#include "json.h"
#include "orchestrator_agents.h"
#include "status_checks.h"
#include "text.h"
#include "util.h"

namespace {

// A missing key, a value that is not a string and a parent that is not an object all give empty
// text, so callers treat a wrong type as if the key were absent.
std::string textAt(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return "";
  return obj[key].get<std::string>();
}

// Only the comparison uses the trimmed, lowercased copy: " None " becomes "false", while " codex "
// keeps its spaces. Numbers, arrays and objects give empty text.
std::string fallbackOf(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (!v.is_string()) return "";
  std::string low = toLower(trimSpace(v.get<std::string>()));
  return low == "false" || low == "none" || low == "null" ? "false" : v.get<std::string>();
}

// The two fields merge differently. An empty primary leaves the weaker layer's value, but any
// fallback that is not null replaces it, even with empty text: a fallback of 5 clears "codex" from
// below.
void applyLayer(AgentChoice& c, const Json& map, const std::string& task) {
  if (!map.is_object() || !map.contains(task) || !map[task].is_object()) return;
  const Json& entry = map[task];
  if (std::string p = textAt(entry, "primary"); !p.empty()) c.primary = p;
  if (entry.contains("fallback") && !entry["fallback"].is_null()) c.fallback = fallbackOf(entry["fallback"]);
}

// Layers go on from weakest to strongest, each overwriting only what it sets. If perTask gives dev
// the primary "codex" and the level's override sets only fallback false, the result is "codex"
// with "false".
AgentChoice expectedChoice(const Json& cfg, const std::string& level, const std::string& task) {
  AgentChoice c;
  c.primary = textAt(cfg, "defaultPrimary");
  if (c.primary.empty()) c.primary = textAt(cfg, "primary");
  if (c.primary.empty()) c.primary = "claude";
  c.fallback = textAt(cfg, "defaultFallback");
  if (c.fallback.empty()) c.fallback = textAt(cfg, "fallback");
  if (c.fallback.empty()) c.fallback = "codex";
  if (cfg.contains("perTask")) applyLayer(c, cfg["perTask"], task);
  const Json* overrides = cfg.contains("complexityOverrides") ? &cfg["complexityOverrides"] : nullptr;
  // An override entry for the level shuts out the older form, even when that entry says nothing
  // about this task.
  if (overrides && overrides->is_object() && overrides->contains(level)) {
    applyLayer(c, (*overrides)[level], task);
  } else if ((level == "low" || level == "medium" || level == "high") && cfg.contains(level)) {
    applyLayer(c, cfg[level], task);  // the older form: levels at the top
  }
  // Blanks are tested again because a primary of spaces passes the empty tests above, and a layer
  // may have cleared the fallback. "false" is not blank, so a disabled fallback stays disabled.
  if (trimSpace(c.primary).empty()) c.primary = "claude";
  if (trimSpace(c.fallback).empty()) c.fallback = "codex";
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parseJSON(text);
  if (auto config = parseAgentConfigJSON(text)) {
    Json cfg = doc->is_null() ? Json::object() : *doc;
    std::vector<std::string> levels = {"low", "medium", "high", ""};
    if (cfg.contains("complexityOverrides") && cfg["complexityOverrides"].is_object()) {
      // Level names from the input join the fixed ones, so overrides under unusual names are
      // resolved too; a repeated "low" is just checked twice.
      for (const auto& [level, v] : cfg["complexityOverrides"].items()) levels.push_back(level);
    }
    for (const auto& level : levels) {
      for (const char* task : {"create", "dev", "auto", "review", "retro"}) {
        AgentChoice c = resolveAgentForTask(*config, level, task);
        AgentChoice want = expectedChoice(cfg, level, task);
        FUZZ_CHECK(c.primary == want.primary && c.fallback == want.fallback);
      }
    }
  }
  if (doc) {
    (void)readComplexityFile(*doc);
    for (const auto& [k, v] : doc->is_object() ? doc->items() : Json::object().items()) {
      (void)parseAgentTaskMap(v);
      (void)normalizeFallbackValue(v);
    }
    if (auto plan = readAgentsPlan(*doc)) {
      auto rendered = renderAgentsPlan(*plan);
      FUZZ_CHECK(rendered.has_value());
      auto again = parseJSON(extractJSONBlock(*rendered));
      FUZZ_CHECK(again.has_value());
      auto plan2 = readAgentsPlan(*again);
      FUZZ_CHECK(plan2.has_value());
      // The plans are compared through their rendered text, so rendering must be deterministic.
      FUZZ_CHECK(renderAgentsPlan(*plan2) == rendered);
    }
  }
  const std::string& path = fuzzTempFile();
  // The raw bytes are written even when they are not JSON, since these readers take a path and
  // must cope with any content.
  fuzzWriteFile(path, text);
  PollMemory cs = loadPollMemory(path, MemoryShape::codex);
  PollMemory ts = loadPollMemory(path, MemoryShape::pane);
  (void)cs;
  (void)ts;
  return 0;
}
