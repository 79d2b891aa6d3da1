#include "session_signals.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "codex_trust.h"
#include "commands.h"
#include "format.h"
#include "fs.h"
#include "hook_settings.h"
#include "proc_table.h"
#include "process.h"
#include "project.h"
#include "session_files.h"
#include "status_checks.h"
#include "text.h"
#include "tmux.h"

namespace {

// A payload is read up to this size; the rest is drained unread. The fields the journal
// keeps come first in the agent's payloads, before a long prompt or message.
constexpr size_t kMaxPayload = 1 << 20;
// In bytes, for each kept text; the event name has a tighter limit of 64.
constexpr size_t kMaxField = 200;

// The fields of a hook payload the journal keeps: top-level texts and the one boolean.
struct Payload {
  bool isObject = false;
  std::optional<std::string> event, sessionId, notificationType, error, reason, source, message;
  std::optional<bool> stopHookActive;
};

// Reads only the top level of the payload, so that a cut-off or half-broken payload still
// gives what came before the fault, and nothing of a long prompt is copied about.
struct PayloadSax {
  Payload& p;
  // Counts the open objects and arrays: 1 is directly inside the top-level object, so a nested key
  // such as "error" is never taken for the hook's own.
  int depth = 0;
  std::optional<std::string>* pending = nullptr;  // the text field the next value fills
  bool pendingBool = false;                       // the next value is stop_hook_active

  // Each value uses up the key before it. For {"message":["x"]} the array's start clears
  // `pending`, and "x" arrives at depth 2, so it does not land in the message.
  bool value() {
    pending = nullptr;
    pendingBool = false;
    return true;
  }
  bool null() { return value(); }
  bool boolean(bool b) {
    if (depth == 1 && pendingBool) p.stopHookActive = b;
    return value();
  }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const std::string&) { return value(); }
  bool string(std::string& s) {
    if (depth == 1 && pending) *pending = std::move(s);
    return value();
  }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(size_t) {
    // Set when the object opens, not when it closes, so a payload cut off later still counts as an
    // object.
    if (depth == 0) p.isObject = true;
    value();
    // Returning false stops the parser once nesting passes kMaxJSONDepth; fields filled before
    // that point stay.
    return ++depth <= kMaxJSONDepth;
  }
  bool end_object() {
    depth--;
    return true;
  }
  bool start_array(size_t) {
    value();
    return ++depth <= kMaxJSONDepth;
  }
  bool end_array() {
    depth--;
    return true;
  }
  // Picks the target for the value that follows. An unlisted key leaves no target, so its value is
  // dropped. A repeated key with a text value overwrites the earlier one.
  bool key(std::string& k) {
    pending = nullptr;
    pendingBool = false;
    if (depth != 1) return true;
    if (k == "hook_event_name") pending = &p.event;
    else if (k == "session_id") pending = &p.sessionId;
    else if (k == "notification_type") pending = &p.notificationType;
    else if (k == "error") pending = &p.error;
    else if (k == "reason") pending = &p.reason;
    else if (k == "source") pending = &p.source;
    else if (k == "message") pending = &p.message;
    else if (k == "stop_hook_active") pendingBool = true;
    return true;
  }
  // False ends the parse quietly, without an exception, and keeps what was gathered.
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// A payload that breaks off as {"hook_event_name":"Stop","session_id":"ab gives the event Stop and
// no session id, because a text is handed over only once its closing quote was read.
Payload readPayload(std::string_view text) {
  Payload p;
  PayloadSax sax{p};
  try {
    Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (...) {
    // What was read before the fault stands.
  }
  return p;
}

// At most `n` bytes, cut at a character boundary.
std::string cut(std::string s, size_t n = kMaxField) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  // s[n] is the first byte dropped. With n = 200 and a two-byte character at 199 and 200, byte 200
  // is a continuation byte, so n steps back to 199 and the whole character goes.
  s.resize(n);
  return s;
}

// Gives nothing without an event name, since parseJournalLine rejects such a line anyway. The two
// time fields come from the same `now`, so they agree.
std::optional<std::string> journalLineOf(const Payload& p, TimePoint now) {
  if (!p.isObject || !p.event || p.event->empty()) return std::nullopt;
  Json line{{"event", cut(*p.event, 64)},
            {"time", formatUTC(now)},
            {"unixMs", std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()}};
  // Absent and empty texts are both left out of the line; a reader cannot tell them apart.
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    if (v && !v->empty()) line[key] = cut(*v);
  };
  put("sessionId", p.sessionId);
  put("notificationType", p.notificationType);
  put("error", p.error);
  put("reason", p.reason);
  put("source", p.source);
  put("message", p.message);
  if (p.stopHookActive) line["stopHookActive"] = *p.stopHookActive;
  // The line feed marks the event as complete: both journal readers ignore text after the last
  // one.
  return mustJSON(line) + "\n";
}

// The payload from standard input: at most kMaxPayload bytes kept, the rest drained so that
// the agent's write never fails. Nothing is read from a terminal.
std::string readStdinBounded(bool& cutOff) {
  std::string buf;
  cutOff = false;
  if (isatty(0)) return buf;
  char chunk[16384];
  while (buf.size() < kMaxPayload) {
    // Asking for no more than the room left keeps the buffer from passing kMaxPayload.
    ssize_t n = read(0, chunk, std::min(sizeof chunk, kMaxPayload - buf.size()));
    if (n < 0 && errno == EINTR) continue;
    // End of input and a read error both end here, and what arrived so far is used.
    if (n <= 0) return buf;
    buf.append(chunk, size_t(n));
  }
  cutOff = true;
  ioDiscardAll(0);
  return buf;
}

// Appends one line in one write. The journal is created private, never through a link,
// and only a regular file of our own is written (a name under /tmp can be planted).
void appendJournal(const std::string& path, const std::string& line, bool create) {
  struct stat st{};
  // O_APPEND puts each write at the current end of the file, so hooks running at the same time do
  // not overwrite each other's lines. Without `create` a missing journal stays missing.
  int fd = openOwnedFile(path, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), st, 0600);
  // A journal that cannot be opened loses the event silently; the hook still succeeds.
  if (fd < 0) return;
  ssize_t n;
  // EINTR means that nothing was written yet, so the retry cannot double the line.
  do n = write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  close(fd);
}

// Opens a journal for reading: a regular file of our own, never through a link; -1 otherwise.
int openJournal(const std::string& path, uint64_t& size) {
  if (path.empty()) return -1;
  struct stat st{};
  int fd = openOwnedFile(path, O_RDONLY, st);
  // The size at opening bounds the read; lines appended afterwards wait for the next call.
  if (fd >= 0) size = uint64_t(st.st_size);
  return fd;
}

// Reads up to `len` bytes from a fixed position without moving the descriptor's own offset. The
// result is shorter than `len` when the file ends early or a read fails.
std::string preadAll(int fd, uint64_t from, size_t len) {
  std::string buf(len, '\0');
  size_t got = 0;
  while (got < len) {
    ssize_t n = pread(fd, buf.data() + got, len - got, off_t(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  buf.resize(got);
  return buf;
}

// Appends the events in file order and skips lines that do not parse, so one damaged line does not
// hide its neighbours.
void parseLines(std::string_view text, std::vector<JournalEvent>& out) {
  LineCursor lines{text};
  std::string_view line;
  while (lines.next(line)) {
    if (auto e = parseJournalLine(line)) out.push_back(std::move(*e));
  }
}

}  // namespace

std::string hookProjectRoot() {
  if (std::string root = envStr("PROJECT_ROOT"); !root.empty()) return root;
  std::string pwd = getPWD();
  std::string dir = envStr("CLAUDE_PROJECT_DIR");
  // An unset or relative project folder cannot name the root, so the working folder stands in.
  if (dir.empty() || dir[0] != '/') return pwd;
  struct stat a{}, b{};
  // The root's text is hashed into the journal name, so two spellings of one folder would name two
  // journals. When device and inode agree, the working folder's spelling is used.
  if (!pwd.empty() && stat(pwd.c_str(), &a) == 0 && stat(dir.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    return pwd;
  return dir;
}

// Goes through text and back so that the same field selection and depth limit apply as for a
// payload from standard input.
std::optional<std::string> journalLine(const Json& payload, TimePoint now) {
  return journalLineOf(readPayload(mustJSON(payload)), now);
}

std::optional<JournalEvent> parseJournalLine(std::string_view line) {
  auto j = parseJSON(line);
  if (!j || !j->is_object()) return std::nullopt;
  JournalEvent e;
  bool stop = false;
  if (!readField(*j, "event", e.event) || e.event.empty()) return std::nullopt;
  // Event, time and unixMs are required; the fields below are optional and their failure does not
  // reject the line.
  if (!readField(*j, "time", e.time) || !readField(*j, "unixMs", e.unixMs)) return std::nullopt;
  readField(*j, "sessionId", e.sessionId);
  readField(*j, "notificationType", e.notificationType);
  readField(*j, "error", e.error);
  readField(*j, "reason", e.reason);
  readField(*j, "source", e.source);
  readField(*j, "message", e.message);
  if (const Json* s = findField(*j, "stopHookActive"); s && s->is_boolean() && readField(*j, "stopHookActive", stop))
    e.stopHookActive = stop;
  return e;
}

// Reads piece by piece and advances `offset` only past the last line feed of each piece. With 250
// bytes, maxBytes 100 and line feeds at 79 and 179, the offset goes to 80, then 180. The last 70
// bytes hold no line feed and are fewer than 100, so they wait for the next call.
std::vector<JournalEvent> readJournalFrom(const std::string& path, uint64_t& offset, size_t maxBytes) {
  std::vector<JournalEvent> out;
  uint64_t size = 0;
  int fd = openJournal(path, size);
  if (fd < 0) return out;
  // A saved offset of 900 against a file of 300 bytes starts over at 0.
  if (size < offset) offset = 0;  // a new journal under the same name
  // A limit of zero would read empty pieces and never get past the first.
  maxBytes = std::max<size_t>(maxBytes, 1);
  while (offset < size) {
    std::string text = preadAll(fd, offset, size_t(std::min<uint64_t>(size - offset, maxBytes)));
    // The file shrank or the read failed; the offset stays where the last whole line ended.
    if (text.empty()) break;
    size_t end = text.rfind('\n');
    if (end == std::string::npos) {
      if (text.size() < maxBytes) break;  // the last line is still being written
      offset += text.size();  // no whole line in a full piece: skip it (its tail then fails to parse)
      continue;
    }
    parseLines(std::string_view(text).substr(0, end), out);
    offset += end + 1;
  }
  close(fd);
  return out;
}

std::vector<JournalEvent> readJournalTail(const std::string& path, size_t tailBytes) {
  std::vector<JournalEvent> out;
  uint64_t size = 0;
  int fd = openJournal(path, size);
  if (fd < 0) return out;
  // A journal of 100000 bytes with the default tail of 65536 is read from byte 34464.
  uint64_t from = size > tailBytes ? size - tailBytes : 0;
  std::string text = preadAll(fd, from, size_t(size - from));
  close(fd);
  std::string_view view = text;
  if (from > 0) {
    // The first line may have been cut; it starts after the first line feed.
    size_t nl = view.find('\n');
    view = nl == std::string_view::npos ? std::string_view() : view.substr(nl + 1);
  }
  // An unfinished last line is left out. No offset is kept here, so a later call finds it again
  // once it is complete.
  size_t end = view.rfind('\n');
  if (end == std::string_view::npos) return out;
  parseLines(view.substr(0, end), out);
  return out;
}

std::string sessionJournalPath(const std::string& session, const std::string& envJournal,
                               const std::string& projectRoot) {
  return journalOfSession(session, envJournal, md5Hex8(projectRoot));
}

namespace {

// Codex runs its `notify` program with one JSON argument; the end of a turn
// ({"type":"agent-turn-complete",...}) is recorded as the Stop it is.
std::optional<Payload> notifyPayload(const Args& args) {
  // No value sends cmdSessionHook on to standard input. A payload without an event also keeps it
  // from reading there, but records nothing.
  if (args.empty()) return std::nullopt;
  auto j = parseJSON(args.back());
  if (!j || !j->is_object()) return std::nullopt;
  Payload p;
  p.isObject = true;
  std::string type, thread;
  if (!readField(*j, "type", type) || type != "agent-turn-complete") return p;  // no event: nothing recorded
  // Using the Stop name lets eventMeaning and foldTurn handle this turn end without a case of
  // their own.
  p.event = "Stop";
  p.source = "agent-turn-complete";
  if (readField(*j, "thread-id", thread) && !thread.empty()) p.sessionId = thread;
  return p;
}

}  // namespace

int cmdSessionHook(const Args& args) {
  std::string session = envStr("QUORVANE_SESSION");
  if (session.empty()) {
    ioDiscardAll(0);
    return 0;
  }
  std::optional<Payload> notified = notifyPayload(args);
  bool cutOff = false;
  std::string text = notified ? "" : readStdinBounded(cutOff);
  // The journal spawn fixed in the session's environment, whatever folder the agent is in now.
  std::string path = sessionJournalPath(session, envStr("QUORVANE_JOURNAL"), hookProjectRoot());
  if (path.empty()) return 0;
  Payload p = notified ? *notified : readPayload(text);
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

int failSettings(std::string_view code, const std::string* path = nullptr) {
  Json out{{"ok", false}, {"error", code}};
  if (path) out["path"] = *path;
  writeJSON(out);
  return 1;
}

}  // namespace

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

int cmdEnsureSessionHooks(const Args& args) {
  Options opts = scanOptions(args, {"--settings", "--timeout", "--agent"});
  std::string path = opts.get("--settings");
  // Codex reads the same form from its hooks file; it has no StopFailure or Notification.
  const bool codex = opts.get("--agent") == "codex";
  int64_t timeout = 10;
  if (auto t = opts.last("--timeout", isDecimal)) timeout = *parseDecimal(*t);
  if (path.empty()) return failSettings("missing_required_args");

  if (auto links = checkPathLinks(getProjectRoot(), path); !links) return failSettings(links.error().code, &path);
  std::string command = normalizeHookCommand("quorvane session-hook");
  if (!ensureDir(dirName(path))) return failSettings("mkdir_failed");
  // Held to the end of the write, so that a parallel edit of the settings is never lost.
  auto lock = lockForEdit(path);
  if (!lock) return failSettings("lock_failed", &path);

  bool created = !fileExists(path);
  Json settings = Json::object();
  if (!created) {
    auto content = readFile(path);
    if (!content) return failSettings("read_failed", &path);
    auto parsed = parseJSON(*content);
    if (!parsed || !parsed->is_object()) return failSettings("invalid_json", &path);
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
    if (!text || !writeFileAtomic(path, *text)) return created ? failSettings("write_failed") : failSettings("write_failed", &path);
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

namespace {

// Zero stands for an unknown time and gives an empty text instead of 1970.
std::string utcAt(int64_t secs) {
  if (secs <= 0) return "";
  return formatUTC(TimePoint(std::chrono::seconds(secs)));
}

// States in which the agent should be idle, so a pane at work contradicts them. "working" and
// "exited" are not among them and are never overruled as stale.
bool resting(std::string_view state) {
  return state == "turn_complete" || state == "waiting_for_input" || state == "waiting_for_permission" ||
         state == "failed";
}

}  // namespace

std::optional<int64_t> recordedExitStatus(const std::map<std::string, std::string>& env) {
  auto it = env.find("QUORVANE_EXIT_STATUS");
  if (it == env.end()) return std::nullopt;
  return parseDecimal(it->second);
}

std::optional<EventMeaning> eventMeaning(const JournalEvent& e) {
  if (e.event == "SessionStart") return EventMeaning{"waiting_for_input", e.source};
  if (e.event == "UserPromptSubmit") return EventMeaning{"working", ""};
  if (e.event == "Stop") return EventMeaning{"turn_complete", ""};
  if (e.event == "StopFailure") return EventMeaning{"failed", e.error.empty() ? "unknown" : e.error};
  if (e.event == "SessionEnd") return EventMeaning{"exited", e.reason};
  if (e.event == "Notification") {
    // The message is searched only when no type came, so a typed notification of another kind
    // stays without meaning even if its text mentions permission. Permission is tested first and
    // wins when both phrases occur.
    const std::string& t = e.notificationType;
    if (t == "permission_prompt") return EventMeaning{"waiting_for_permission", t};
    if (t == "idle_prompt" || t == "elicitation_dialog") return EventMeaning{"waiting_for_input", t};
    // Agents that send no type say it in the message.
    if (t.empty() && contains(toLower(e.message), "permission"))
      return EventMeaning{"waiting_for_permission", "permission_prompt"};
    if (t.empty() && contains(toLower(e.message), "waiting for your input"))
      return EventMeaning{"waiting_for_input", "idle_prompt"};
  }
  return std::nullopt;
}

void foldTurn(TurnSignals& t, const JournalEvent& e, int64_t watchStartMs) {
  const bool current = t.prompted || e.unixMs >= watchStartMs;
  if (e.event == "UserPromptSubmit") {
    t.prompted = t.started = true;
    t.end.reset();
    t.permission.reset();
  } else if (e.event == "SessionStart") {
    t.started = true;
  } else if ((e.event == "Stop" || e.event == "StopFailure") && current) {
    t.end = e;
  } else if (e.event == "Notification" && current && !t.permission && !t.end) {
    if (auto m = eventMeaning(e); m && m->state == "waiting_for_permission") t.permission = e;
  }
}

bool projectRegistersSessionHook(const std::string& projectRoot) {
  for (const char* name : {"/.claude/settings.json", "/.claude/settings.local.json"}) {
    auto text = readFile(projectRoot + name);
    if (!text) continue;
    auto j = parseJSON(*text);
    if (!j || !j->is_object()) continue;
    const Json* hooks = findField(*j, "hooks");
    if (!hooks || !hooks->is_object()) continue;
    for (const auto& [event, groups] : hooks->items()) {
      if (!groups.is_array()) continue;
      for (const Json& g : groups) {
        const Json* list = g.is_object() ? findField(g, "hooks") : nullptr;
        if (!list || !list->is_array()) continue;
        for (const Json& h : *list) {
          std::string command;
          if (h.is_object() && readField(h, "command", command) && isOwnHookCommand(command, "", "session-hook")) return true;
        }
      }
    }
  }
  return false;
}

bool journalWritable(const std::string& path) {
  if (path.empty()) return false;
  std::string folder = dirName(path);
  struct stat st{};
  const bool present = lstat(path.c_str(), &st) == 0;
  if (present) {
    if (!isOwnedFile(st)) return false;
  } else {
    if (errno != ENOENT) return false;
    // A folder of the user's own that the first hook makes: the nearest one there is counts.
    while (access(folder.c_str(), F_OK) != 0 && errno == ENOENT && folder != "/" && folder != ".") folder = dirName(folder);
    if (access(folder.c_str(), W_OK | X_OK) != 0) return false;
  }
  struct statvfs fs{};
  if (statvfs(folder.c_str(), &fs) != 0) return true;  // nothing known against it
  // The superuser may still write into the blocks kept back for it.
  const auto blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  const bool inodes = present || fs.f_files == 0 || fs.f_favail > 0;
  return blocks > 0 && inodes;
}

SessionSignal combineSessionSignals(const SessionObservation& o) {
  if (!o.present) return {"gone", "process", "", "session_gone", "gone"};
  if (o.paneStatus.starts_with("crashed:"))
    return {"crashed", "process", utcAt(o.paneDeadAt), o.paneStatus.substr(8), "crashed"};
  if (o.paneStatus.starts_with("exited:"))
    return {"exited", "process", utcAt(o.paneDeadAt), o.paneStatus.substr(7), "exited"};

  const JournalEvent* newest = nullptr;
  EventMeaning meaning;
  for (auto it = o.events.rbegin(); it != o.events.rend(); ++it) {
    if (auto m = eventMeaning(*it)) {
      newest = &*it;
      meaning = std::move(*m);
      break;
    }
  }
  if (!o.agentAlive) {
    if (o.exitStatus && *o.exitStatus != 0)
      return {"crashed", "process", utcAt(o.paneChangedAt), std::to_string(*o.exitStatus), o.paneState};
    if (newest && newest->event == "SessionEnd")
      return {"exited", "process", newest->time, meaning.detail.empty() ? "session_end" : meaning.detail,
              o.paneState};
    if (o.exitStatus) return {"exited", "process", utcAt(o.paneChangedAt), "0", o.paneState};
    if (o.events.empty() && o.sessionAge >= 0 && o.sessionAge < kAgentStartSeconds)
      return {"starting", "process", "", "no_agent_process", o.paneState};
    return {"exited", "process", utcAt(o.paneChangedAt), "no_agent_process", o.paneState};
  }
  if (o.agentHeld) return {"stopped", "process", "", "agent_stopped", o.paneState};
  if (newest) {
    bool stale = o.paneChangedAt > 0 && o.paneChangedAt * 1000 > newest->unixMs + kStaleEventSeconds * 1000;
    if (stale && resting(meaning.state) && o.paneState == "working" && o.paneInterruptHint)
      return {"working", "pane", utcAt(o.paneChangedAt), "stale_" + snakeCase(newest->event), o.paneState};
    // A dialog drawn during the turn (a permission prompt, a question) is on the screen
    // seconds before its Notification, if one comes at all.
    if (meaning.state == "working" && (o.paneDetail == "permission_prompt" || o.paneDetail == "elicitation_dialog"))
      return {o.paneState, "pane", utcAt(o.paneChangedAt), o.paneDetail, o.paneState};
    return {meaning.state, "hook", newest->time, meaning.detail, o.paneState};
  }
  return {o.paneState.empty() ? "unknown" : o.paneState, "pane", utcAt(o.paneChangedAt), o.paneDetail, o.paneState};
}

bool readPaneText(SessionObservation& o, std::string_view rawCapture, bool failed, std::string_view aiAgent) {
  std::string capture = filterInputBox(rawCapture);
  bool codex = detectCodexFrom(aiAgent, capture) == "codex";
  if (failed || rawCapture.empty()) {
    o.paneState = "unknown";
  } else if (codex) {
    o.paneState = codexPaneFinished(capture) ? "turn_complete" : "working";
  } else {
    ClaudePane pane = claudePaneReading(capture);
    const std::string& v = pane.verdict;
    o.paneState = v == "completed" ? "turn_complete"
                  : v == "working" ? "working"
                  : v == "failed"  ? "failed"
                  : pane.detail == "permission_prompt" ? "waiting_for_permission"
                                                       : "waiting_for_input";
    o.paneDetail = pane.detail;
  }
  o.paneInterruptHint = RE2::PartialMatch(capture, RE2(R"((?i)(esc|ctrl\+c) to interrupt)"));
  return codex;
}

SessionObservation observeSession(const std::string& session, const std::string& projectRoot) {
  SessionObservation o;
  if (session.empty() || !tmuxHasSession(session)) return o;
  o.present = true;
  o.paneStatus = tmuxPaneStatus(session);
  std::vector<std::string> info =
      fields(tmuxDisplay(session, "#{pane_pid} #{window_activity} #{session_created} #{pane_dead_time}").text);
  if (info.size() > 1) o.paneChangedAt = mustAtoi(info[1]);
  if (info.size() > 2 && mustAtoi(info[2]) > 0)
    o.sessionAge = std::max<int64_t>(0, unixSeconds(nowUTC()) - mustAtoi(info[2]));
  if (o.paneStatus != "alive") {
    if (info.size() > 3) o.paneDeadAt = mustAtoi(info[3]);
    return o;
  }
  auto env = tmuxSessionEnvironment(session).value_or(std::map<std::string, std::string>{});
  TmuxText raw = tmuxCapturePane(session, -50);
  bool codex = readPaneText(o, raw.text, raw.error.has_value(), tmuxShowEnvironment(session, "AI_AGENT").text);
  if (!info.empty()) {
    const int panePID = int(mustAtoi(info[0]));
    const ProcTable procs = listProcesses();
    auto agent = findPaneAgent(procs, panePID, codex ? "codex" : "claude");
    o.agentAlive = agent.has_value();
    o.agentHeld = agent && agentHeld(*agent, panePID, procs);
  }
  // The status after the process: an agent found gone has had its status recorded by then,
  // unless its command script is still ending.
  if (!o.agentAlive) o.exitStatus = recordedExitStatus(tmuxSessionEnvironment(session).value_or(env));
  // The journal after the process: an agent found gone has written its last event by then.
  o.events = readJournalTail(sessionJournalPath(session, env["QUORVANE_JOURNAL"], projectRoot));
  return o;
}

namespace {

constexpr const char kSessionStateUsage[] = "Usage: session-state <session> [--project-root P] [--json]\n";

// Drops commas and line breaks so that the output stays one line of five fields: "a,b" becomes
// "ab".
std::string csvField(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ',' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

int cmdSessionState(const Args& args) {
  if (args.empty() || args[0].empty()) {
    writeErr(kSessionStateUsage);
    return 1;
  }
  Options opts = scanOptions(std::span(args).subspan(1), {"--project-root"});
  bool json = hasFlag(opts.rest, "--json");
  std::string root = opts.last("--project-root").value_or(getProjectRoot());
  SessionSignal s = combineSessionSignals(observeSession(args[0], root));
  if (json) {
    Record r;
    r["state"] = s.state;
    r["source"] = s.source;
    r["since"] = s.since;
    r["detail"] = s.detail;
    r["paneState"] = s.paneState;
    writeOut(mustJSON(r) + "\n");
  } else {
    writeOut(s.state + "," + s.source + "," + s.since + "," + csvField(s.detail) + "," + s.paneState + "\n");
  }
  return 0;
}
