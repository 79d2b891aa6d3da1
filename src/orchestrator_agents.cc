// orchestrator-helper agents-build and agents-resolve: which agent runs which task of
// which story, planned once per run and looked up before every task.
#include "orchestrator_agents.h"

#include "commands.h"
#include "format.h"
#include "frontmatter.h"
#include "fs.h"
#include "project.h"
#include "text.h"
#include "util.h"

namespace {

// Two commands share one plan format. The build command resolves a primary and a fallback agent
// for each story and each task in kTaskOrder, and writes the result as front matter plus a fenced
// JSON block. The resolve command extracts that block, reads it back and prints one story's entry
// for one task. The configuration is parsed leniently, skipping task entries of the wrong type,
// while the complexity and plan readers stop at the first type error. Agents are chosen at build
// time, so a changed configuration takes effect only when the plan is built again.
constexpr std::string_view kTaskOrder[] = {"create", "dev", "auto", "review"};

// A missing key and a value that is not text both come back as "", so callers test empty() to move
// on to the next source. Nothing is trimmed: a text of spaces counts as set here and is replaced
// only at the end of resolveAgentForTask.
std::string nonEmptyText(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

// Lays one configuration layer over `choice`, so layers must be applied from weakest to strongest.
// An empty primary keeps the earlier one. A fallback that is present replaces the earlier one even
// when it normalizes to "", as the number 5 does.
void applyEntry(AgentChoice& choice, const AgentTaskMap& map, std::string_view task) {
  auto it = map.find(std::string(task));
  if (it == map.end()) return;
  if (!it->second.primary.empty()) choice.primary = it->second.primary;
  if (it->second.fallback) choice.fallback = normalizeFallbackValue(it->second.fallback);
}

// Strict record reading: a missing or null field leaves the value as it was, a value of
// the wrong type fails the whole read.
using Status = std::expected<void, std::string>;

std::unexpected<std::string> wrongType(std::string_view name, std::string_view want) {
  return std::unexpected("field " + std::string(name) + ": want " + std::string(want));
}

// Calls `each` for every element of the list field `name` (null elements read as empty
// records); a non-list field or a non-object element is an error.
template <class F>
Status readRecordList(const Json& obj, std::string_view name, F each) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return wrongType(name, "a list");
  static const Json empty = Json::object();
  for (const auto& el : *v) {
    if (!el.is_null() && !el.is_object()) return wrongType(name, "a list of objects");
    // The first error ends the walk, but what `each` stored for earlier elements stays behind, so
    // callers must drop their partial list on failure.
    if (auto r = each(el.is_null() ? empty : el); !r) return r;
  }
  return {};
}

Status readTaskConfig(const Json& obj, AgentTaskConfig& out) {
  if (auto r = readField(obj, "primary", out.primary); !r) return r;
  const Json* f = findField(obj, "fallback");
  // JSON null leaves the optional empty, just like a missing key, whereas false is kept as a value
  // because it means that no fallback is wanted.
  if (f && !f->is_null()) out.fallback = *f;
  return {};
}

Status readTaskMap(const Json& obj, std::string_view name, AgentTaskMap& out) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return wrongType(name, "an object");
  for (auto it = v->begin(); it != v->end(); ++it) {
    // A null entry still creates the task, with an empty primary and no fallback.
    // parseAgentTaskMap differs here: it skips such an entry.
    AgentTaskConfig t;
    if (!it->is_null()) {
      if (!it->is_object()) return wrongType(it.key(), "an object");
      if (auto r = readTaskConfig(*it, t); !r) return r;
    }
    out[it.key()] = std::move(t);
  }
  return {};
}

Status requireRecord(const Json& doc) {
  // Null passes as well as an object, so the field lookups that follow also run on a null
  // document.
  if (doc.is_null() || doc.is_object()) return {};
  return std::unexpected("the document is " + std::string(doc.type_name()) + ", not an object");
}

Record taskRecord(const AgentTaskConfig& t) {
  Record r = Record::object();
  r["primary"] = t.primary;
  // The key is written even when no fallback is set; readTaskConfig turns the null back into an
  // empty optional.
  r["fallback"] = t.fallback ? Record(*t.fallback) : Record(nullptr);
  return r;
}

// A folder counts as existing too, so the "not found" codes mean that nothing is there, and a
// folder is left for the read step to judge.
bool pathExists(const std::string& path) { return fileExists(path) || dirExists(path); }

}  // namespace

std::string normalizeFallbackValue(const std::optional<Json>& value) {
  if (!value) return "";
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (!value->is_string()) return "";
  const std::string& s = value->get_ref<const std::string&>();
  std::string low = toLower(trimSpace(s));
  if (low == "false" || low == "none" || low == "null") return "false";
  // The trimmed lower-case copy serves only the comparison. " None " gives "false", while " codex
  // " comes back with its spaces.
  return s;
}

AgentTaskMap parseAgentTaskMap(const Json& value) {
  AgentTaskMap out;
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it->is_object()) continue;
    AgentTaskConfig t;
    // An entry whose primary is missing or not text is still kept, with an empty primary, so that
    // its fallback can apply on its own.
    t.primary = nonEmptyText(*it, "primary");
    auto f = it->find("fallback");
    if (f != it->end() && !f->is_null()) t.fallback = *f;
    out[it.key()] = std::move(t);
  }
  return out;
}

std::expected<AgentConfigResolved, std::string> parseAgentConfigJSON(std::string_view text) {
  auto parsed = parseJSON(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->is_null()) *parsed = Json::object();
  if (!parsed->is_object()) return std::unexpected("the configuration is " + std::string(parsed->type_name()) +
                                                   ", not an object");
  const Json& cfg = *parsed;
  AgentConfigResolved out;
  out.defaultPrimary = nonEmptyText(cfg, "defaultPrimary");
  // Each default has two accepted keys and then a built-in value. The longer key wins, and the
  // short one counts only when the longer is missing, empty or not text.
  if (out.defaultPrimary.empty()) out.defaultPrimary = nonEmptyText(cfg, "primary");
  if (out.defaultPrimary.empty()) out.defaultPrimary = "claude";
  out.defaultFallback = nonEmptyText(cfg, "defaultFallback");
  if (out.defaultFallback.empty()) out.defaultFallback = nonEmptyText(cfg, "fallback");
  if (out.defaultFallback.empty()) out.defaultFallback = "codex";
  if (auto it = cfg.find("perTask"); it != cfg.end()) out.perTask = parseAgentTaskMap(*it);
  if (auto it = cfg.find("complexityOverrides"); it != cfg.end() && it->is_object()) {
    // Level names are kept as spelled, while agents-build looks levels up in lower case, so a key
    // must be in lower case to match.
    for (auto lv = it->begin(); lv != it->end(); ++lv) out.complexityOverrides[lv.key()] = parseAgentTaskMap(*lv);
  }
  for (const char* level : {"low", "medium", "high"}) {
    // A level may also stand at the top of the configuration, but an entry under
    // complexityOverrides replaces it whole. The two are not merged, even when the override's map
    // came out empty.
    if (out.complexityOverrides.contains(level)) continue;
    auto it = cfg.find(level);
    if (it == cfg.end()) continue;
    AgentTaskMap map = parseAgentTaskMap(*it);
    if (!map.empty()) out.complexityOverrides[level] = std::move(map);
  }
  return out;
}

AgentChoice resolveAgentForTask(const AgentConfigResolved& config, std::string_view complexity,
                                std::string_view task) {
  // Example for task dev at level high: the defaults are claude and codex, perTask sets only
  // primary "x", and the high override sets only fallback false. The first layer gives x and
  // codex, the second x and "false".
  AgentChoice choice{config.defaultPrimary, config.defaultFallback};
  applyEntry(choice, config.perTask, task);
  if (auto it = config.complexityOverrides.find(std::string(complexity)); it != config.complexityOverrides.end()) {
    applyEntry(choice, it->second, task);
  }
  // This must follow all layers, since a layer can itself leave a blank: a primary of spaces, or a
  // fallback whose type normalizes to "".
  if (isBlank(choice.primary)) choice.primary = "claude";
  if (isBlank(choice.fallback)) choice.fallback = "codex";
  return choice;
}

std::expected<std::vector<ComplexityStory>, std::string> readComplexityFile(const Json& doc) {
  if (auto r = requireRecord(doc); !r) return std::unexpected(r.error());
  std::vector<ComplexityStory> stories;
  auto r = readRecordList(doc, "stories", [&](const Json& el) -> Status {
    ComplexityStory s;
    if (auto r = readField(el, "storyId", s.storyId); !r) return r;
    if (auto r = readField(el, "title", s.title); !r) return r;
    if (const Json* c = findField(el, "complexity"); c && !c->is_null()) {
      if (!c->is_object()) return wrongType("complexity", "an object");
      if (auto r = readField(*c, "level", s.level); !r) return r;
      // The build command uses only the level, yet a score of the wrong type still fails the whole
      // file.
      if (auto r = readField(*c, "score", s.score); !r) return r;
    }
    stories.push_back(std::move(s));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return stories;
}

std::expected<AgentsPlan, std::string> readAgentsPlan(const Json& doc) {
  if (auto r = requireRecord(doc); !r) return std::unexpected(r.error());
  AgentsPlan plan;
  // Drops the member's default, so that a document without a version reads as having none instead
  // of appearing to be 1.0.0.
  plan.version.clear();
  // The first pair spells out its type because the bare braces after it give the compiler nothing
  // to deduce from.
  for (auto [name, field] : {std::pair{"version", &plan.version}, {"stateFile", &plan.stateFile},
                             {"epic", &plan.epic}, {"epicName", &plan.epicName}, {"createdAt", &plan.createdAt}}) {
    if (auto r = readField(doc, name, *field); !r) return std::unexpected(r.error());
  }
  auto r = readRecordList(doc, "stories", [&](const Json& el) -> Status {
    AgentsStory s;
    if (auto r = readField(el, "storyId", s.storyId); !r) return r;
    if (auto r = readField(el, "title", s.title); !r) return r;
    if (auto r = readField(el, "complexity", s.complexity); !r) return r;
    if (auto r = readTaskMap(el, "tasks", s.tasks); !r) return r;
    plan.stories.push_back(std::move(s));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return plan;
}

std::optional<std::string> renderAgentsPlan(const AgentsPlan& plan) {
  Record doc = Record::object();
  doc["version"] = plan.version;
  doc["stateFile"] = plan.stateFile;
  doc["epic"] = plan.epic;
  doc["epicName"] = plan.epicName;
  doc["createdAt"] = plan.createdAt;
  Record stories = Record::array();
  for (const auto& s : plan.stories) {
    Record story = Record::object();
    story["storyId"] = s.storyId;
    story["title"] = s.title;
    story["complexity"] = s.complexity;
    // The task map in byte order of its keys (std::map's order).
    Record tasks = Record::object();
    for (const auto& [name, t] : s.tasks) tasks[name] = taskRecord(t);
    story["tasks"] = std::move(tasks);
    stories.push_back(std::move(story));
  }
  doc["stories"] = std::move(stories);
  auto json = encodeJSONIndent(doc);
  if (!json) return std::nullopt;
  // The plan must read back whatever its texts hold: no "```" in the JSON (a title's
  // "} ```" would close the block early) nor in the lines above it (where a "```json"
  // would open a block of its own), no line break in the heading, no "---" in the front
  // matter. Backticks are written as escapes that read back the same.
  auto frontValue = [](std::string_view v) { return escapeFenceHyphens(replaceAll(quote(v), "`", "\\x60")); };
  // The heading is for people, so a Markdown escape is enough and line breaks may become spaces;
  // the exact epic name stays in the JSON.
  std::string heading = replaceAll(plan.epicName, "`", "\\`");
  for (char& c : heading) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "---\nstateFile: " + frontValue(plan.stateFile) + "\ncreatedAt: " + frontValue(plan.createdAt) +
         "\n---\n\n# Agents Plan: " + heading + "\n\n```json\n" + replaceAll(*json, "`", "\\u0060") + "\n```\n";
}

int orchestratorAgentsBuild(const Words& words) {
  std::string stateFile = words.get("--state-file");
  std::string complexityFile = words.get("--complexity-file");
  std::string output = words.get("--output");
  std::string configJSON = words.get("--config-json");
  if (stateFile.empty() || complexityFile.empty() || output.empty() || isBlank(configJSON)) {
    noteMissing({{"--state-file", stateFile.empty()},
                 {"--complexity-file", complexityFile.empty()},
                 {"--output", output.empty()},
                 {"--config-json", isBlank(configJSON)}});
    return writeFailure("missing_args");
  }
  if (auto links = checkPathLinks(getProjectRoot(), output); !links) return writeFailure(links.error().code);
  if (!pathExists(stateFile) || !pathExists(complexityFile)) return writeFailure("file_not_found");
  auto config = parseAgentConfigJSON(configJSON);
  if (!config) return writeFailure("invalid_config");
  auto text = readFile(complexityFile);
  if (!text) return writeFailure("complexity_read_failed");
  auto doc = parseJSON(*text);
  if (!doc) return writeFailure("complexity_parse_failed");
  auto complexity = readComplexityFile(*doc);
  if (!complexity) return writeFailure("complexity_parse_failed");

  AgentsPlan plan;
  plan.stateFile = stateFile;
  plan.epic = findFrontmatterValue(stateFile, "epic");
  plan.epicName = findFrontmatterValue(stateFile, "epicName");
  plan.createdAt = formatUTC(nowUTC());
  for (const auto& cs : *complexity) {
    AgentsStory s{cs.storyId, cs.title, toLower(trimSpace(cs.level)), {}};
    if (s.complexity.empty()) s.complexity = "medium";
    for (std::string_view task : kTaskOrder) {
      AgentChoice c = resolveAgentForTask(*config, s.complexity, task);
      bool none = toLower(trimSpace(c.fallback)) == "false";
      s.tasks[std::string(task)] = AgentTaskConfig{c.primary, none ? Json(false) : Json(c.fallback)};
    }
    plan.stories.push_back(std::move(s));
  }
  auto rendered = renderAgentsPlan(plan);
  if (!rendered) return writeFailure("agents_json_failed");
  if (!ensureDir(dirName(output))) return writeFailure("output_dir_failed");
  // A plan with several names is rewritten in place: never by two builds at once.
  auto lock = lockForEdit(output);
  if (!lock) return writeFailure("lock_failed");
  if (!writeFileAtomic(output, *rendered)) return writeFailure("agents_write_failed");
  writeJSON(Json{{"ok", true}, {"path", output}, {"stories", plan.stories.size()}});
  return 0;
}

int orchestratorAgentsResolve(const Words& words) {
  std::string story = words.get("--story");
  std::string task = words.get("--task");
  std::string stateFile = words.get("--state-file");
  std::string agentsFile = words.get("--agents-file");
  if (story.empty() || task.empty() || (stateFile.empty() && agentsFile.empty())) {
    noteMissing({{"--story", story.empty()},
                 {"--task", task.empty()},
                 {"--state-file or --agents-file", stateFile.empty() && agentsFile.empty()}});
    return writeFailure("missing_args");
  }
  if (agentsFile.empty()) agentsFile = findFrontmatterValue(stateFile, "agentsFile");
  if (agentsFile.empty() || !pathExists(agentsFile)) return writeFailure("agents_file_not_found");
  auto text = readFile(agentsFile);
  if (!text) return writeFailure("agents_read_failed");
  std::string block = extractJSONBlock(*text);
  if (block.empty()) return writeFailure("agents_json_missing");
  auto doc = parseJSON(block);
  if (!doc) return writeFailure("agents_json_invalid");
  auto plan = readAgentsPlan(*doc);
  if (!plan) return writeFailure("agents_json_invalid");
  for (const auto& s : plan->stories) {
    if (s.storyId != story) continue;
    auto t = s.tasks.find(task);
    if (t == s.tasks.end()) return writeFailure("task_not_found");
    writeJSON(Json{{"complexity", s.complexity},
                   {"fallback", normalizeFallbackValue(t->second.fallback)},
                   {"ok", true},
                   {"primary", t->second.primary},
                   {"story", story},
                   {"task", task}});
    return 0;
  }
  return writeFailure("story_not_found");
}
