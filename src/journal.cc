#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "fs.h"
#include "hook_settings.h"
#include "project.h"
#include "session_files.h"
#include "text.h"

namespace {

constexpr size_t kMaxField = 200;

struct PayloadSax {
  HookPayload& p;
  int depth = 0;
  std::optional<std::string>* pending = nullptr;  // the text field the next value fills
  bool pendingBool = false;                       // the next value is stop_hook_active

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
    if (depth == 0) p.isObject = true;
    value();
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
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// At most `n` bytes, cut at a character boundary.
std::string cut(std::string s, size_t n = kMaxField) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  s.resize(n);
  return s;
}

// Opens a journal for reading: a regular file of our own, never through a link; -1 otherwise.
int openJournal(const std::string& path, uint64_t& size) {
  if (path.empty()) return -1;
  struct stat st{};
  int fd = openOwnedFile(path, O_RDONLY, st);
  if (fd >= 0) size = uint64_t(st.st_size);
  return fd;
}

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

void parseLines(std::string_view text, std::vector<JournalEvent>& out) {
  LineCursor lines{text};
  std::string_view line;
  while (lines.next(line)) {
    if (auto e = parseJournalLine(line)) out.push_back(std::move(*e));
  }
}

}  // namespace

HookPayload readHookPayload(std::string_view text) {
  HookPayload p;
  PayloadSax sax{p};
  try {
    Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (...) {
    // What was read before the fault stands.
  }
  return p;
}

std::optional<std::string> journalLineOf(const HookPayload& p, TimePoint now) {
  if (!p.isObject || !p.event || p.event->empty()) return std::nullopt;
  Json line{{"event", cut(*p.event, 64)},
            {"time", formatUTC(now)},
            {"unixMs", std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()}};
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
  return mustJSON(line) + "\n";
}

void appendJournal(const std::string& path, const std::string& line, bool create) {
  struct stat st{};
  int fd = openOwnedFile(path, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), st, 0600);
  if (fd < 0) return;
  ssize_t n;
  do n = write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  close(fd);
}

std::string hookProjectRoot() {
  if (std::string root = envStr("PROJECT_ROOT"); !root.empty()) return root;
  std::string pwd = getPWD();
  std::string dir = envStr("CLAUDE_PROJECT_DIR");
  if (dir.empty() || dir[0] != '/') return pwd;
  struct stat a{}, b{};
  if (!pwd.empty() && stat(pwd.c_str(), &a) == 0 && stat(dir.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    return pwd;
  return dir;
}

std::optional<std::string> journalLine(const Json& payload, TimePoint now) {
  return journalLineOf(readHookPayload(mustJSON(payload)), now);
}

std::optional<JournalEvent> parseJournalLine(std::string_view line) {
  auto j = parseJSON(line);
  if (!j || !j->is_object()) return std::nullopt;
  JournalEvent e;
  bool stop = false;
  if (!readField(*j, "event", e.event) || e.event.empty()) return std::nullopt;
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

std::vector<JournalEvent> readJournalFrom(const std::string& path, uint64_t& offset, size_t maxBytes) {
  std::vector<JournalEvent> out;
  uint64_t size = 0;
  int fd = openJournal(path, size);
  if (fd < 0) return out;
  if (size < offset) offset = 0;  // a new journal under the same name
  maxBytes = std::max<size_t>(maxBytes, 1);
  while (offset < size) {
    std::string text = preadAll(fd, offset, size_t(std::min<uint64_t>(size - offset, maxBytes)));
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
  uint64_t from = size > tailBytes ? size - tailBytes : 0;
  std::string text = preadAll(fd, from, size_t(size - from));
  close(fd);
  std::string_view view = text;
  if (from > 0) {
    // The first line may have been cut; it starts after the first line feed.
    size_t nl = view.find('\n');
    view = nl == std::string_view::npos ? std::string_view() : view.substr(nl + 1);
  }
  size_t end = view.rfind('\n');
  if (end == std::string_view::npos) return out;
  parseLines(view.substr(0, end), out);
  return out;
}

std::string sessionJournalPath(const std::string& session, const std::string& envJournal,
                               const std::string& projectRoot) {
  return journalOfSession(session, envJournal, md5Hex8(projectRoot));
}

std::optional<EventMeaning> eventMeaning(const JournalEvent& e) {
  using P = SessionPhase;
  if (e.event == "SessionStart") return EventMeaning{P::waitingForInput, e.source};
  if (e.event == "UserPromptSubmit") return EventMeaning{P::working, ""};
  if (e.event == "Stop") return EventMeaning{P::turnComplete, ""};
  if (e.event == "StopFailure")
    return EventMeaning{e.error == "rate_limit" ? P::rateLimited : P::failed, e.error.empty() ? "unknown" : e.error};
  if (e.event == "SessionEnd") return EventMeaning{P::exited, e.reason};
  if (e.event == "Notification") {
    const std::string& t = e.notificationType;
    if (t == "permission_prompt") return EventMeaning{P::waitingForPermission, t};
    if (t == "idle_prompt") return EventMeaning{P::waitingForInput, t};
    if (t == "elicitation_dialog") return EventMeaning{P::atDialog, t};
    // Agents that send no type say it in the message.
    if (t.empty() && contains(toLower(e.message), "permission"))
      return EventMeaning{P::waitingForPermission, "permission_prompt"};
    if (t.empty() && contains(toLower(e.message), "waiting for your input"))
      return EventMeaning{P::waitingForInput, "idle_prompt"};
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
    if (auto m = eventMeaning(e); m && m->phase == SessionPhase::waitingForPermission) t.permission = e;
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

