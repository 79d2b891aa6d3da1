// orchestrator-helper marker: the file that announces an active orchestration, read by
// the Stop hook. Always replaced whole, by rename, so that readers never see half a
// marker; the writers hold its lock, so that a heartbeat never brings back a removed
// marker nor overwrites a newer one.
#include "orchestrator_marker.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "command_table.h"
#include "commands.h"
#include "format.h"
#include "fs.h"
#include "json.h"
#include "project.h"
#include "text.h"
#include "util.h"

namespace {

// Creates, removes, prints and refreshes a single JSON marker file under the project root. The
// three actions that change it take the folder lock first and keep it until they return, so the
// heartbeat's read, change and write form one step. The check action takes no lock and relies on
// the file being replaced atomically.
std::string markerPath() { return joinPath({getProjectRoot(), ".claude", ".quorvane-active"}); }

// The marker is used only where git and the Stop hook find it: a link on the way (to a
// file outside the project, or one that the ignore entry would not match) refuses it.
bool markerRefused(const std::string& path) {
  auto links = checkPathLinks(getProjectRoot(), path, LinkRule::none);
  if (links) return false;
  writeErr(format("Refusing marker %s: %v\n", {path, links.error().message}));
  return true;
}

// The marker's lock, or none (with the message written) when it cannot be had.
std::optional<EditLock> lockMarker(const std::string& path) {
  auto lock = lockForEdit(path);
  if (!lock) {
    writeErr(format("Failed to lock marker %s: %v\n", {path, lock.error().message}));
    return std::nullopt;
  }
  return std::move(*lock);
}

// Indented, sorted, with a final line feed.
int writeMarker(const std::string& path, const Json& marker) {
  auto text = encodeJSONIndent(marker);
  if (!text) {
    writeErr(format("Failed to serialize marker %s: %v\n", {path, "unsupported value"}));
    return 1;
  }
  if (auto w = writeFileWhole(path, *text + "\n"); !w) {
    writeErr(format("Failed to write marker %s: %v\n", {path, w.error().message}));
    return 1;
  }
  return 0;
}

}  // namespace

int orchestratorMarkerCreate(const Words& words) {
  std::string path = markerPath();
  std::string heartbeat = words.get("--heartbeat");
  if (heartbeat.empty()) heartbeat = formatUTC(nowUTC());
  if (markerRefused(path)) return 1;

  std::string dir = dirName(path);
  if (auto d = ensureDir(dir); !d) {
    writeErr(format("Failed to create marker directory %s: %v\n", {dir, d.error().message}));
    return 1;
  }
  std::string remainingText = words.get("--remaining", "0");
  auto remaining = parseDecimal(remainingText);
  if (!remaining) {
    writeErr(format("Invalid --remaining value %q\n", {remainingText}));
    return 1;
  }
  std::string pidText = words.get("--pid", "0");
  auto pid = parseDecimal(pidText);
  if (!pid) {
    writeErr(format("Invalid --pid value %q\n", {pidText}));
    return 1;
  }
  Json marker{{"createdAt", formatUTC(nowUTC())},
              {"currentStory", words.get("--story")},
              {"epic", words.get("--epic")},
              {"heartbeat", heartbeat},
              {"pid", *pid},
              {"projectSlug", words.get("--project-slug")},
              {"stateFile", words.get("--state-file")},
              {"storiesRemaining", *remaining}};
  auto lock = lockMarker(path);
  if (!lock) return 1;
  if (writeMarker(path, marker) != 0) return 1;
  writeOut("Marker created: " + path + "\n");
  if (!words.has("--remaining")) {
    writeErr("no --remaining given: the marker counts 0 stories remaining, so the stop hook will not block\n");
  }
  return 0;
}

int orchestratorMarkerRemove(const Words&) {
  std::string path = markerPath();
  if (markerRefused(path)) return 1;
  auto lock = lockMarker(path);
  if (!lock) return 1;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    writeErr(format("Failed to remove marker %s: %v\n", {path, sysError("remove", path, errno).message}));
    return 1;
  }
  writeOut("Marker removed\n");
  return 0;
}

int orchestratorMarkerCheck(const Words&) {
  std::string path = markerPath();
  if (auto links = checkPathLinks(getProjectRoot(), path, LinkRule::none); !links) {
    writeJSON(Json{{"error", links.error().code}, {"exists", false}, {"file", path}});
    return 1;
  }
  if (!fileExists(path)) {
    writeOut("{\"exists\":false}\n");
    return 0;
  }
  writeOut(format("{\"exists\":true,\"file\":%j}\n", {path}));
  std::string content = readFile(path).value_or("");
  writeOut(content);
  if (!content.ends_with('\n')) writeOut("\n");
  return 0;
}

int orchestratorMarkerHeartbeat(const Words&) {
  std::string path = markerPath();
  if (markerRefused(path)) return 1;
  auto lock = lockMarker(path);
  if (!lock) return 1;
  std::expected<std::string, Error> content = fileExists(path) ? readFile(path) : std::unexpected(Error{});
  if (!content) {
    writeOut("No marker file to update\n");
    return 1;
  }
  std::string now = formatUTC(nowUTC());
  auto marker = markerWithHeartbeat(*content, now);
  if (!marker) {
    writeErr(format("Marker file is not valid JSON: %v\n", {marker.error()}));
    return 1;
  }
  if (writeMarker(path, *marker) != 0) return 1;
  writeOut("Heartbeat updated: " + now + "\n");
  return 0;
}

// Changes just the heartbeat key and keeps all other fields, including ones that markerCreate does
// not write. A top level that is not an object is refused first, because a null would otherwise
// turn into a new object holding only a heartbeat.
std::expected<Json, std::string> markerWithHeartbeat(std::string_view content, std::string_view now) {
  auto parsed = parseJSON(content);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) {
    return std::unexpected("the top level is " + std::string(parsed->type_name()) + ", not an object");
  }
  (*parsed)["heartbeat"] = now;
  return parsed;
}

// No action, or an unknown one.
int orchestratorMarker(const Words&) { return writeUsageLine({"orchestrator-helper", "marker"}); }
