// derive-project-slug, and the agent host hook commands: ensure-stop-hook, stop-hook,
// ensure-marker-gitignore.
#include <cerrno>
#include <cmath>

#include "commands.h"
#include "format.h"
#include "fs.h"
#include "hook_settings.h"
#include "json.h"
#include "project.h"
#include "text.h"
#include "util.h"

int cmdDeriveProjectSlug(const Words& words) {
  std::string root = words.last("--project-root").value_or(getPWD());
  std::string slug = slugOf(root);
  writeJSON(Json{{"ok", true}, {"projectRoot", root}, {"slug", slug.empty() ? "project" : slug}});
  return 0;
}

HookEdit editStopHookSettings(Json& settings, const std::string& command, int64_t timeout) {
  if (!settings.contains("hooks") || !settings["hooks"].is_object()) settings["hooks"] = Json::object();
  return ensureHookEntry(settings["hooks"], "Stop", command, timeout, "stop-hook");
}

int cmdEnsureStopHook(const Words& words) {
  std::string path = words.get("--settings");
  std::string command = words.get("--command");
  int64_t timeout = 10;
  if (auto t = words.last("--timeout", isDecimal)) timeout = *parseDecimal(*t);
  if (path.empty() || command.empty()) {
    noteMissing({{"--settings", path.empty()}, {"--command", command.empty()}});
    return writeFailure("missing_required_args");
  }

  if (auto links = checkPathLinks(getProjectRoot(), path); !links) {
    return writeFailure(links.error().code, {{"path", path}});
  }
  command = normalizeHookCommand(command);
  if (!ensureDir(dirName(path))) return writeFailure("mkdir_failed");
  // Held to the end of the write, so that a parallel edit of the settings is never lost.
  auto lock = lockForEdit(path);
  if (!lock) return writeFailure("lock_failed", {{"path", path}});

  if (!fileExists(path)) {
    Json settings{{"hooks", Json{{"Stop", Json::array({hookGroup(command, timeout)})}}}};
    auto text = encodeJSONIndent(settings);
    if (!text || !writeFileAtomic(path, *text)) return writeFailure("write_failed");
    writeJSON(Json{{"ok", true}, {"changed", true}, {"reason", "created"}, {"path", path}});
    return 0;
  }

  auto content = readFile(path);
  if (!content) return writeFailure("read_failed", {{"path", path}});
  auto parsed = parseJSON(*content);
  if (!parsed || !parsed->is_object()) return writeFailure("invalid_json", {{"path", path}});
  Json& settings = *parsed;
  auto [found, updated] = editStopHookSettings(settings, command, timeout);
  if (found && !updated) {
    writeJSON(Json{{"ok", true}, {"changed", false}, {"reason", "already_configured"}, {"path", path}});
    return 0;
  }
  auto text = encodeJSONIndent(settings);
  if (!text || !writeFileAtomic(path, *text)) return writeFailure("write_failed", {{"path", path}});
  writeJSON(Json{{"ok", true},
                 {"changed", !found},
                 {"reason", found ? "hook_normalized" : "added"},
                 {"path", path}});
  return 0;
}

namespace {

// storiesRemaining as the hook reads it: a number's whole part, a decimal text's value,
// anything else 0.
int64_t remainingStories(const Json& marker) {
  auto it = marker.find("storiesRemaining");
  if (it == marker.end()) return 0;
  const Json& v = *it;
  if (auto n = jsonInt64(v)) return *n;
  if (v.is_number_unsigned()) return INT64_MAX;  // beyond the signed range
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return int64_t(d);
  }
  if (v.is_string()) return parseDecimal(v.get<std::string>()).value_or(0);
  return 0;
}

}  // namespace

std::string stopHookAnswer(std::string_view markerText) {
  auto marker = parseJSON(markerText);
  if (!marker || !marker->is_object()) return "";
  int64_t remaining = remainingStories(*marker);
  if (remaining == 0) return "";
  std::string reason = format(
      "Quorvane active (%d stories remaining). Read "
      "_kwel/kwm/4-implementation/kwel-quorvane-cli/data/stop-hook-recovery.md",
      {remaining});
  return format("{\n  \"decision\": \"block\",\n  \"reason\": %j\n}\n", {reason});
}

int cmdStopHook(const Words&) {
  ioDiscardAll(0);
  if (toLower(envStr("QUORVANE_CHILD")) == "true") return 0;
  std::string root = getPWD();
  std::string path = joinPath({root, ".claude", ".quorvane-active"});
  // A marker reached through a link is no marker of this project (marker refuses it too).
  if (!checkPathLinks(root, path, LinkRule::none, false) || !fileExists(path)) return 0;
  auto content = readFile(path);
  if (!content) return 0;
  writeOut(stopHookAnswer(*content));
  return 0;
}

int cmdEnsureMarkerGitignore(const Words& words) {
  std::string path = words.get("--gitignore");
  std::string entry = words.get("--entry");
  if (path.empty() || entry.empty()) {
    noteMissing({{"--gitignore", path.empty()}, {"--entry", entry.empty()}});
    return writeFailure("missing_args");
  }
  // git reads no ignore file through a link, so an entry written through one never holds.
  if (auto links = checkPathLinks(getProjectRoot(), path, LinkRule::none); !links) {
    return writeFailure(links.error().code);
  }
  // Held to the end of the append, so that parallel calls add an entry once and keep
  // every other one.
  auto lock = lockForEdit(path);
  if (!lock) return writeFailure("lock_failed");

  if (!fileExists(path)) {
    // Made with its one line at once, never truncating: a file that appeared meanwhile
    // keeps its lines.
    auto made = createFileExclusive(path, entry + "\n", 0644);
    // A folder (or a dangling link) at the name: no file can be made there.
    if (!made || (!*made && !fileExists(path))) return writeFailure("touch_failed");
    if (*made) {
      writeJSON(Json{{"ok", true}, {"changed", true}, {"path", path}});
      return 0;
    }
  }
  auto content = readFile(path);
  if (!content) return writeFailure("read_failed");

  // The cursor strips the carriage returns of CR LF line ends.
  LineCursor lines{*content};
  std::string_view raw;
  while (lines.next(raw)) {
    std::string_view line = trimSpace(raw);
    if (line.empty() || line.starts_with('#')) continue;
    if (line == entry) {
      writeJSON(Json{{"ok", true}, {"changed", false}, {"path", path}});
      return 0;
    }
  }

  std::string add = (!content->empty() && content->back() != '\n') ? "\n" : "";
  add += entry + "\n";
  if (!appendToFile(path, add)) return writeFailure("append_failed");
  writeJSON(Json{{"ok", true}, {"changed", true}, {"path", path}});
  return 0;
}
