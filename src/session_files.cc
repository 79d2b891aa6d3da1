#include "session_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fs.h"
#include "text.h"

std::string sessionStateFile(std::string_view hash, std::string_view session) {
  return "/tmp/.qv-" + std::string(hash) + "-session-" + std::string(session) + "-state.json";
}
std::string sessionOutputFile(std::string_view hash, std::string_view session) {
  return "/tmp/qv-" + std::string(hash) + "-output-" + std::string(session) + ".txt";
}
std::string sessionFallbackFile(std::string_view hash, std::string_view session) {
  return "/tmp/qv-" + std::string(hash) + "-output-" + std::string(session) + "-fallback.txt";
}
std::string privateSessionDir() {
  // XDG_RUNTIME_DIR is the user's own folder for such files when the login made one;
  // anything else there (a relative path, a shared or foreign folder) is not taken.
  std::string xdg = envStr("XDG_RUNTIME_DIR");
  struct stat st{};
  if (xdg.starts_with("/") && lstat(xdg.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) == 0)
    return cleanPath(xdg) + "/quorvane";
  return "/tmp/quorvane-" + std::to_string(geteuid());
}

namespace {

// A folder (no link) of this user that group and others cannot enter; the problem otherwise.
std::optional<std::string> privateFolderProblem(const std::string& dir) {
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return errnoText(errno);
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != geteuid()) return "owned by user " + std::to_string(st.st_uid);
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return std::string("mode ") + mode + ", open to others";
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, Error> ensurePrivateSessionDir() {
  std::string dir = privateSessionDir();
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(sysError("mkdir", dir, errno));
  if (auto problem = privateFolderProblem(dir))
    return std::unexpected(Error{dir + ": not a private folder of this user (" + *problem + ")"});
  return dir;
}

bool isPrivateSessionDir(const std::string& dir) {
  if (dir != cleanPath(dir) || !dir.starts_with("/")) return false;
  if (dir != "/tmp/quorvane-" + std::to_string(geteuid())) {
    // …/quorvane, in a folder of the user's own (as XDG_RUNTIME_DIR is).
    if (baseName(dir) != "quorvane" || privateFolderProblem(dirName(dir))) return false;
  }
  return !privateFolderProblem(dir);
}

std::string commandScriptFile(std::string_view hash, std::string_view session) {
  return privateSessionDir() + "/cmd-" + std::string(hash) + "-" + std::string(session) + ".sh";
}

namespace {

// The name comes from the environment of whoever runs the hook: it must not lead a file
// out of its folder or into another file's name.
bool nameFitsAFile(std::string_view session) {
  return !session.empty() && session != "." && session != ".." && session.size() <= kMaxSessionName &&
         session.find('/') == std::string_view::npos;
}

}  // namespace

std::string sessionJournalFile(std::string_view hash, std::string_view session) {
  if (!nameFitsAFile(session)) return "";
  return privateSessionDir() + "/events-" + std::string(hash) + "-" + std::string(session) + ".jsonl";
}

std::string legacyCommandScriptFile(std::string_view session) {
  return "/tmp/qv-cmd-" + std::string(session) + ".sh";
}

std::string legacyJournalFile(std::string_view hash, std::string_view session) {
  if (!nameFitsAFile(session)) return "";
  return "/tmp/quorvane-events-" + std::string(hash) + "-" + std::string(session) + ".jsonl";
}

namespace {

bool isHash(std::string_view s) {
  return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The text between `head` + hash + `mid` and `tail`, or "" when `file` has not that form.
std::string between(std::string_view file, std::string_view head, std::string_view hash, std::string_view mid,
                    std::string_view tail) {
  if (!file.starts_with(head)) return "";
  file.remove_prefix(head.size());
  if (hash.empty() ? !isHash(file.substr(0, 8)) : !file.starts_with(hash)) return "";
  file.remove_prefix(hash.empty() ? 8 : hash.size());
  if (!file.starts_with(mid) || !file.ends_with(tail) || file.size() <= mid.size() + tail.size()) return "";
  return std::string(file.substr(mid.size(), file.size() - mid.size() - tail.size()));
}

// The session of a journal's name, `head` + hash + "-" + session + ".jsonl", when the
// session is one that sessionJournalFile would name a journal for; else "".
std::string journalSession(std::string_view file, std::string_view head, std::string_view hash) {
  std::string s = between(file, head, hash, "-", ".jsonl");
  return nameFitsAFile(s) ? s : "";
}

}  // namespace

std::string sessionOfFile(std::string_view file, std::string_view hash, std::string_view slug) {
  if (std::string s = between(file, ".qv-", hash, "-session-", "-state.json"); !s.empty()) return s;
  if (std::string s = between(file, "qv-", hash, "-output-", "-fallback.txt"); !s.empty()) return s;
  if (std::string s = between(file, "qv-", hash, "-output-", ".txt"); !s.empty()) return s;
  if (std::string s = journalSession(file, "quorvane-events-", hash); !s.empty()) return s;
  constexpr std::string_view kScript = "qv-cmd-";
  if (file.starts_with(kScript) && file.ends_with(".sh") && file.size() > kScript.size() + 3) {
    std::string_view s = file.substr(kScript.size(), file.size() - kScript.size() - 3);
    if (hash.empty() || s.starts_with("qv-" + std::string(slug) + "-")) return std::string(s);
  }
  return "";
}

std::string sessionOfPrivateFile(std::string_view file, std::string_view hash) {
  if (std::string s = journalSession(file, "events-", hash); !s.empty()) return s;
  if (std::string s = between(file, "cmd-", hash, "-", ".sh"); !s.empty()) return s;
  return "";
}

std::string writePaneTextFile(const std::string& path, std::string_view text) {
  return writeFileAtomic(path, text, 0600) ? path : "";
}

bool isSessionJournalFile(std::string_view path, std::string_view session) {
  if (session.empty() || !path.starts_with("/")) return false;
  const std::string file = baseName(path), dir = dirName(path);
  return journalSession(file, "events-", "") == session && dir + "/" + file == path && isPrivateSessionDir(dir);
}

std::string journalOfSession(std::string_view session, std::string_view envJournal, std::string_view hash) {
  if (isSessionJournalFile(envJournal, session)) return std::string(envJournal);
  return sessionJournalFile(hash, session);
}

std::optional<TimePoint> ownSessionFileTime(const std::string& path) {
  // Per-session files stand right in /tmp or right in the private folder; a session name
  // with a "/" (kill takes any word) must not lead anywhere else.
  const std::string dir = dirName(path);
  if (path != dir + "/" + baseName(path) || (dir != "/tmp" && !isPrivateSessionDir(dir))) return std::nullopt;
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !isOwnedFile(st)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

bool removeSessionFile(const std::string& path) {
  // /tmp is sticky and the private folder is the user's alone: a name whose file is ours
  // stays ours until we remove it, so the check cannot be raced by another user.
  return ownSessionFileTime(path) && unlink(path.c_str()) == 0;
}

