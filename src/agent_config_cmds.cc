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

struct AgentConfigArgs {
  std::string file;
  std::string name;
  std::string configJSON;
};

AgentConfigArgs parseAgentConfigArgs(const Args& args) {
  Options opts = scanOptions(args, {"--file", "--name", "--config-json"});
  return {opts.get("--file"), opts.get("--name"), opts.get("--config-json")};
}

std::expected<AgentConfigPresetsFile, std::string> loadPresetsFile(const std::string& path) {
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

int fail(std::string_view code) {
  writeJSON(Json{{"error", code}, {"ok", false}});
  return 1;
}

int notFound(const std::string& name) {
  writeJSON(Json{{"error", "preset_not_found"}, {"name", name}, {"ok", false}});
  return 1;
}

// The presets file under the project root is read and written only where the project's
// links lead within it; a new file is never made through a dangling link.
std::optional<std::string_view> linkRefusal(const std::string& path, bool writes) {
  auto links = checkPathLinks(getProjectRoot(), path, LinkRule::withinRoot, writes);
  if (links) return std::nullopt;
  return links.error().code;
}

int presetsList(const AgentConfigArgs& a) {
  if (a.file.empty()) {
    noteMissing({{"--file", true}});
    return fail("missing_file");
  }
  if (auto refused = linkRefusal(a.file, false)) return fail(*refused);
  auto file = loadPresetsFile(a.file);
  if (!file) return fail("read_failed");
  Json list = Json::array();
  for (const auto& p : file->presets) list.push_back(Json{{"createdAt", p.createdAt}, {"name", p.name}});
  writeJSON(Json{{"count", file->presets.size()}, {"ok", true}, {"presets", std::move(list)}});
  return 0;
}

int presetsSave(const AgentConfigArgs& a) {
  if (a.file.empty() || trimSpace(a.name).empty() || trimSpace(a.configJSON).empty()) {
    noteMissing({{"--file", a.file.empty()},
                 {"--name", trimSpace(a.name).empty()},
                 {"--config-json", trimSpace(a.configJSON).empty()}});
    return fail("missing_args");
  }
  auto config = parseJSON(a.configJSON);
  if (!config || !config->is_object()) return fail("invalid_config_json");
  if (auto refused = linkRefusal(a.file, true)) return fail(*refused);
  auto lock = lockForEdit(a.file);
  if (!lock) return fail("lock_failed");
  auto file = loadPresetsFile(a.file);
  if (!file) return fail("read_failed");
  std::string now = formatUTC(nowUTC());
  std::string action = "created";
  auto& presets = file->presets;
  auto it = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return equalFold(p.name, a.name); });
  if (it != presets.end()) {
    it->config = std::move(*config);
    it->createdAt = now;
    action = "updated";
  } else {
    presets.push_back({a.name, now, std::move(*config), Json::object()});
  }
  if (!savePresetsFile(a.file, *file)) return fail("write_failed");
  writeJSON(Json{{"action", action}, {"name", a.name}, {"ok", true}});
  return 0;
}

int presetsLoad(const AgentConfigArgs& a) {
  if (a.file.empty() || trimSpace(a.name).empty()) {
    noteMissing({{"--file", a.file.empty()}, {"--name", trimSpace(a.name).empty()}});
    return fail("missing_args");
  }
  if (auto refused = linkRefusal(a.file, false)) return fail(*refused);
  auto file = loadPresetsFile(a.file);
  if (!file) return fail("read_failed");
  for (const auto& p : file->presets) {
    if (!equalFold(p.name, a.name)) continue;
    writeJSON(Json{{"config", p.config}, {"name", p.name}, {"ok", true}});
    return 0;
  }
  return notFound(a.name);
}

int presetsDelete(const AgentConfigArgs& a) {
  if (a.file.empty() || trimSpace(a.name).empty()) {
    noteMissing({{"--file", a.file.empty()}, {"--name", trimSpace(a.name).empty()}});
    return fail("missing_args");
  }
  if (auto refused = linkRefusal(a.file, true)) return fail(*refused);
  auto lock = lockForEdit(a.file);
  if (!lock) return fail("lock_failed");
  auto file = loadPresetsFile(a.file);
  if (!file) return fail("read_failed");
  size_t removed = std::erase_if(file->presets, [&](const auto& p) { return equalFold(p.name, a.name); });
  if (removed == 0) return notFound(a.name);
  if (!savePresetsFile(a.file, *file)) return fail("write_failed");
  writeJSON(Json{{"action", "deleted"}, {"name", a.name}, {"ok", true}});
  return 0;
}

}  // namespace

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
  for (auto it = unknown.begin(); it != unknown.end(); ++it) known[it.key()] = Record(it.value());
  return known;
}

}  // namespace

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

int cmdAgentConfig(const Args& args) {
  if (args.empty()) return fail("missing_subcommand");
  const std::string& sub = args[0];
  AgentConfigArgs a = parseAgentConfigArgs(Args(args.begin() + 1, args.end()));
  if (sub == "list") return presetsList(a);
  if (sub == "save") return presetsSave(a);
  if (sub == "load") return presetsLoad(a);
  if (sub == "delete") return presetsDelete(a);
  writeJSON(Json{{"error", "unknown_subcommand"}, {"ok", false}, {"subcommand", sub}});
  return 1;
}
