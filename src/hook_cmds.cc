#include "hook_cmds.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "codex_trust.h"
#include "commands.h"
#include "format.h"
#include "fs.h"
#include "hook_settings.h"
#include "journal.h"
#include "project.h"
#include "session_files.h"
#include "text.h"

namespace {

// A payload is read up to this size; the rest is drained unread. The fields the journal
// keeps come first in the agent's payloads, before a long prompt or message.
constexpr size_t kMaxPayload = 1 << 20;

// The payload from standard input: at most kMaxPayload bytes kept, the rest drained so that
// the agent's write never fails. Nothing is read from a terminal.
std::string readStdinBounded(bool& cutOff) {
  std::string buf;
  cutOff = false;
  if (isatty(0)) return buf;
  char chunk[16384];
  while (buf.size() < kMaxPayload) {
    ssize_t n = read(0, chunk, std::min(sizeof chunk, kMaxPayload - buf.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return buf;
    buf.append(chunk, size_t(n));
  }
  cutOff = true;
  ioDiscardAll(0);
  return buf;
}

// Codex runs its `notify` program with one JSON argument; the end of a turn
// ({"type":"agent-turn-complete",...}) is recorded as the Stop it is.
std::optional<HookPayload> notifyPayload(const Args& args) {
  if (args.empty()) return std::nullopt;
  auto j = parseJSON(args.back());
  if (!j || !j->is_object()) return std::nullopt;
  HookPayload p;
  p.isObject = true;
  std::string type, thread;
  if (!readField(*j, "type", type) || type != "agent-turn-complete") return p;  // no event: nothing recorded
  p.event = "Stop";
  p.source = "agent-turn-complete";
  if (readField(*j, "thread-id", thread) && !thread.empty()) p.sessionId = thread;
  return p;
}

}  // namespace

int cmdSessionHook(const Words& args) {
  std::string session = envStr("QUORVANE_SESSION");
  if (session.empty()) {
    ioDiscardAll(0);
    return 0;
  }
  std::optional<HookPayload> notified = notifyPayload(args.positional);
  bool cutOff = false;
  std::string text = notified ? "" : readStdinBounded(cutOff);
  // The journal spawn fixed in the session's environment, whatever folder the agent is in now.
  std::string path = sessionJournalPath(session, envStr("QUORVANE_JOURNAL"), hookProjectRoot());
  if (path.empty()) return 0;
  HookPayload p = notified ? *notified : readHookPayload(text);
  // The agent ends its session when tmux kills it, after the journal went with the session's
  // other files: a SessionEnd only adds to a journal that is still there.
  bool create = p.event != "SessionEnd";
  // The journal's folder is the user's private one; the first event of a user makes it.
  if (!isPrivateSessionDir(dirName(path)) && !(create && ensurePrivateSessionDir() && isPrivateSessionDir(dirName(path))))
    return 0;
  if (auto line = journalLineOf(p, nowUTC())) appendJournal(path, *line, create);
  return 0;
}

namespace {

// Records the trust of session-hook's entries of the Codex hooks file `file` (an absolute
// path; `settings` as it holds them now) in $CODEX_HOME/config.toml. Gives the config's path and "recorded",
// "already_recorded" or "not_recorded" (with the reason on the error stream).
std::pair<std::string, std::string> recordSessionHookTrust(const Json& settings, const std::string& file,
                                                           const std::string& command) {
  const std::string home = codexHomeDir();
  const std::string config = home + "/config.toml";
  auto fail = [&](const std::string& why) {
    writeErr("ensure-session-hooks: the hooks' trust is not recorded in " + config + ": " + why +
             "; Codex runs them once they are trusted (codex asks at its next interactive start)\n");
    return std::pair{config, std::string("not_recorded")};
  };
  std::vector<CodexTrust> trust;
  const Json& hooks = settings["hooks"];
  for (const char* event : kSessionHookEvents) {
    if (!hooks.contains(event) || !hooks[event].is_array()) continue;
    const Json& groups = hooks[event];
    for (size_t g = 0; g < groups.size(); g++) {
      const Json* list = groups[g].is_object() ? findField(groups[g], "hooks") : nullptr;
      if (!list || !list->is_array()) continue;
      for (size_t h = 0; h < list->size(); h++) {
        const Json& handler = (*list)[h];
        const Json* c = handler.is_object() ? findField(handler, "command") : nullptr;
        if (!c || !c->is_string() || !isOwnHookCommand(c->get<std::string>(), command, "session-hook")) continue;
        std::string key = codexEventKey(event);
        std::string hash = codexHookTrustHash(key, groups[g], handler);
          if (hash.empty()) return fail("an entry of session-hook is no command hook");
        trust.push_back({file + ":" + key + ":" + std::to_string(g) + ":" + std::to_string(h), hash});
      }
    }
  }
  if (auto made = ensureDir(home); !made) return fail(made.error().message);
  // Held to the end of the write, so that no parallel edit of the configuration is lost.
  auto lock = lockForEdit(config);
  if (!lock) return fail(lock.error().message);
  std::string text;
  if (fileExists(config)) {
    auto read = readFile(config);
    if (!read) return fail(read.error().message);
    text = std::move(*read);
  }
  CodexConfigEdit edit = recordCodexHookTrust(text, trust);
  if (!edit.problem.empty()) return fail(edit.problem);
  if (edit.hooksDisabled)
    writeErr("ensure-session-hooks: " + config + " turns hooks off ([features] hooks = false): Codex runs none\n");
  if (!edit.changed) return {config, "already_recorded"};
  if (auto w = writeFileAtomic(config, edit.text, 0600); !w) return fail(w.error().message);
  return {config, "recorded"};
}

}  // namespace

int cmdEnsureSessionHooks(const Words& words) {
  std::string path = words.get("--settings");
  // Codex reads the same form from its hooks file; it has no StopFailure or Notification.
  const bool codex = words.get("--agent") == "codex";
  int64_t timeout = 10;
  if (auto t = words.last("--timeout", isDecimal)) timeout = *parseDecimal(*t);
  if (path.empty()) return writeFailure("missing_required_args");

  if (auto links = checkPathLinks(getProjectRoot(), path); !links) {
    return writeFailure(links.error().code, {{"path", path}});
  }
  std::string command = normalizeHookCommand("quorvane session-hook");
  if (!ensureDir(dirName(path))) return writeFailure("mkdir_failed");
  // Held to the end of the write, so that a parallel edit of the settings is never lost.
  auto lock = lockForEdit(path);
  if (!lock) return writeFailure("lock_failed", {{"path", path}});

  bool created = !fileExists(path);
  Json settings = Json::object();
  if (!created) {
    auto content = readFile(path);
    if (!content) return writeFailure("read_failed", {{"path", path}});
    auto parsed = parseJSON(*content);
    if (!parsed || !parsed->is_object()) return writeFailure("invalid_json", {{"path", path}});
    settings = std::move(*parsed);
  }
  if (!settings.contains("hooks") || !settings["hooks"].is_object()) settings["hooks"] = Json::object();

  bool added = false, updated = false;
  for (const char* event : kSessionHookEvents) {
    if (codex && (std::string_view(event) == "StopFailure" || std::string_view(event) == "Notification")) continue;
    HookEdit e = ensureHookEntry(settings["hooks"], event, command, timeout, "session-hook");
    added = added || !e.found;
    updated = updated || e.updated;
  }
  Json answer;
  if (!added && !updated) {
    answer = Json{{"ok", true}, {"changed", false}, {"reason", "already_configured"}, {"path", path}};
  } else {
    auto text = encodeJSONIndent(settings);
    if (!text || !writeFileAtomic(path, *text)) {
      return writeFailure("write_failed", created ? Json::object() : Json{{"path", path}});
    }
    const char* reason = created ? "created" : added ? "added" : "hook_normalized";
    answer = Json{{"ok", true}, {"changed", added}, {"reason", reason}, {"path", path}};
  }
  if (codex) {
    // Codex runs a hook only once it is trusted: this very entry, by its content's digest,
    // recorded in its config.toml (never all hooks, as --dangerously-bypass-hook-trust does).
    // The trust is recorded for the hooks file Codex reads in every project; a project's
    // own file it reads only once it trusts the project, which is the user's to decide.
    const std::string file = path.starts_with("/") ? cleanPath(path) : joinPath({getPWD(), path});
    const std::string homeHooks = codexHomeDir() + "/hooks.json";
    if (file == homeHooks) {
      auto [config, state] = recordSessionHookTrust(settings, file, command);
      answer["codexConfig"] = config;
      answer["codexTrust"] = state;
    } else {
      writeErr("ensure-session-hooks: Codex reads " + file +
               " only in a project it trusts, and runs none of its hooks until each is trusted; it reads " +
               homeHooks + " in every project, where this command also records their trust\n");
    }
  }
  writeJSON(answer);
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
