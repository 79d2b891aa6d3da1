// agent-config: named presets of agent configurations, kept in one JSON file that is
// always replaced whole and atomically, its read-modify-write under the file's lock.
#include "agent_config_cmds.h"

#include <optional>
#include <string_view>

#include "commands.h"
#include "fs.h"
#include "json.h"
#include "project.h"
#include "text.h"
#include "util.h"

namespace {

std::expected<AgentConfigPresetsFile, std::string> loadPresetsFile(const std::string& path) {
  // With nothing at the path the defaults are used, so a first save needs no file prepared. A
  // directory there is not taken for absent: it goes on to readFile instead of passing for an
  // empty list of presets.
  if (!fileExists(path) && !dirExists(path)) return AgentConfigPresetsFile{};
  auto text = readFile(path);
  if (!text) return std::unexpected(text.error().message);
  return parsePresetsText(*text);
}

std::expected<void, std::string> savePresetsFile(const std::string& path, const AgentConfigPresetsFile& file) {
  auto text = renderPresetsFile(file);
  if (!text) return std::unexpected("the presets cannot be encoded");
  if (auto w = writeFileWhole(path, *text); !w) return std::unexpected(w.error().message);
  return {};
}

// The presets file under the project root is read and written only where the project's
// links lead within it; a new file is never made through a dangling link.
std::optional<std::string_view> linkRefusal(const std::string& path, bool writes) {
  auto links = checkPathLinks(getProjectRoot(), path, LinkRule::withinRoot, writes);
  if (links) return std::nullopt;
  return links.error().code;
}

}  // namespace

// Each sub-command reads its own options; their words are read alike (the table's
// actionsReadAlike), with the options of all four.
int cmdAgentConfigList(const Words& words) {
  const std::string path = words.get("--file");
  if (path.empty()) {
    noteMissing({{"--file", true}});
    return writeFailure("missing_file");
  }
  if (auto refused = linkRefusal(path, false)) return writeFailure(*refused);
  auto file = loadPresetsFile(path);
  if (!file) return writeFailure("read_failed");
  Json list = Json::array();
  for (const auto& p : file->presets) list.push_back(Json{{"createdAt", p.createdAt}, {"name", p.name}});
  writeJSON(Json{{"count", file->presets.size()}, {"ok", true}, {"presets", std::move(list)}});
  return 0;
}

int cmdAgentConfigSave(const Words& words) {
  const std::string path = words.get("--file"), name = words.get("--name"), configJSON = words.get("--config-json");
  if (path.empty() || trimSpace(name).empty() || trimSpace(configJSON).empty()) {
    noteMissing({{"--file", path.empty()},
                 {"--name", trimSpace(name).empty()},
                 {"--config-json", trimSpace(configJSON).empty()}});
    return writeFailure("missing_args");
  }
  auto config = parseJSON(configJSON);
  if (!config || !config->is_object()) return writeFailure("invalid_config_json");
  if (auto refused = linkRefusal(path, true)) return writeFailure(*refused);
  auto lock = lockForEdit(path);
  if (!lock) return writeFailure("lock_failed");
  auto file = loadPresetsFile(path);
  if (!file) return writeFailure("read_failed");
  std::string now = formatUTC(nowUTC());
  std::string action = "created";
  auto& presets = file->presets;
  auto it = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return equalFold(p.name, name); });
  if (it != presets.end()) {
    it->config = std::move(*config);
    it->createdAt = now;
    action = "updated";
  } else {
    presets.push_back({name, now, std::move(*config), Json::object()});
  }
  if (!savePresetsFile(path, *file)) return writeFailure("write_failed");
  writeJSON(Json{{"action", action}, {"name", name}, {"ok", true}});
  return 0;
}

int cmdAgentConfigLoad(const Words& words) {
  const std::string path = words.get("--file"), name = words.get("--name");
  if (path.empty() || trimSpace(name).empty()) {
    noteMissing({{"--file", path.empty()}, {"--name", trimSpace(name).empty()}});
    return writeFailure("missing_args");
  }
  if (auto refused = linkRefusal(path, false)) return writeFailure(*refused);
  auto file = loadPresetsFile(path);
  if (!file) return writeFailure("read_failed");
  for (const auto& p : file->presets) {
    if (!equalFold(p.name, name)) continue;
    writeJSON(Json{{"config", p.config}, {"name", p.name}, {"ok", true}});
    return 0;
  }
  return writeFailure("preset_not_found", {{"name", name}});
}

int cmdAgentConfigDelete(const Words& words) {
  const std::string path = words.get("--file"), name = words.get("--name");
  if (path.empty() || trimSpace(name).empty()) {
    noteMissing({{"--file", path.empty()}, {"--name", trimSpace(name).empty()}});
    return writeFailure("missing_args");
  }
  if (auto refused = linkRefusal(path, true)) return writeFailure(*refused);
  auto lock = lockForEdit(path);
  if (!lock) return writeFailure("lock_failed");
  auto file = loadPresetsFile(path);
  if (!file) return writeFailure("read_failed");
  size_t removed = std::erase_if(file->presets, [&](const auto& p) { return equalFold(p.name, name); });
  if (removed == 0) return writeFailure("preset_not_found", {{"name", name}});
  if (!savePresetsFile(path, *file)) return writeFailure("write_failed");
  writeJSON(Json{{"action", "deleted"}, {"name", name}, {"ok", true}});
  return 0;
}

namespace {

// The object without the keys that findField gives for `names` (the exact key, else the
// first that matches without regard to letter case): what the record does not read.
Json unknownFields(const Json& obj, std::initializer_list<std::string_view> names) {
  Json rest = obj;
  for (std::string_view name : names) {
    if (auto it = rest.find(name); it != rest.end()) {
      rest.erase(it);
      continue;
    }
    // Reached only without an exact key. With "NAME" and "Name" present and "name" asked for, the
    // first in key order, "NAME", is erased and "Name" stays as unknown. The loop must end there,
    // since erasing invalidates the iterator.
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      if (equalFold(it.key(), name)) {
        rest.erase(it);
        break;
      }
    }
  }
  return rest;
}

// The known fields in their order, then the unknown ones in byte order.
Record withUnknown(Record known, const Json& unknown) {
  // Assigning by key would overwrite a known field of the same spelling; unknownFields prevents
  // that by always removing the exact key.
  for (auto it = unknown.begin(); it != unknown.end(); ++it) known[it.key()] = Record(it.value());
  return known;
}

}  // namespace

// The first error ends the parse with no partial result, so a save cannot write back a list that
// lost the presets it failed to read.
std::expected<AgentConfigPresetsFile, std::string> parsePresetsText(std::string_view text) {
  AgentConfigPresetsFile out;
  auto doc = parseJSON(text);
  if (!doc) return std::unexpected(doc.error());
  if (doc->is_null()) return out;
  if (!doc->is_object()) return std::unexpected("the presets file is no object");
  if (auto r = readField(*doc, "version", out.version); !r) return std::unexpected(r.error());
  out.unknown = unknownFields(*doc, {"version", "presets"});
  const Json* list = findField(*doc, "presets");
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return std::unexpected("field presets: want a list");
  for (const auto& el : *list) {
    AgentConfigPreset p;
    // A null element becomes a preset with empty fields instead of an error, and so keeps its
    // place in the list.
    if (!el.is_null()) {
      if (!el.is_object()) return std::unexpected("field presets: want a list of objects");
      if (auto r = readField(el, "name", p.name); !r) return std::unexpected(r.error());
      if (auto r = readField(el, "createdAt", p.createdAt); !r) return std::unexpected(r.error());
      if (const Json* c = findField(el, "config"); c && !c->is_null()) {
        if (!c->is_object()) return std::unexpected("field config: want an object");
        p.config = *c;
      }
      p.unknown = unknownFields(el, {"name", "createdAt", "config"});
    }
    out.presets.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> renderPresetsFile(const AgentConfigPresetsFile& file) {
  // Record keeps keys in the order they are set, so the assignments below fix the field order in
  // the file.
  Record presets = Record::array();
  for (const auto& p : file.presets) {
    Record r = Record::object();
    r["name"] = p.name;
    r["createdAt"] = p.createdAt;
    r["config"] = Record(p.config);  // converted from the sorted form, so in byte order
    presets.push_back(withUnknown(std::move(r), p.unknown));
  }
  Record doc = Record::object();
  doc["version"] = file.version;
  doc["presets"] = std::move(presets);
  auto text = encodeJSONIndent(withUnknown(std::move(doc), file.unknown));
  if (!text) return std::nullopt;
  return *text + "\n";
}

// No sub-command, or an unknown one.
int cmdAgentConfig(const Words& args) {
  if (args.empty()) return writeFailure("missing_subcommand");
  return writeFailure("unknown_subcommand", {{"subcommand", args[0]}});
}
