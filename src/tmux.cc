#include "tmux.h"

#include <sys/stat.h>
#include <unistd.h>

#include "fs.h"

#include "process.h"
#include "project.h"
#include "text.h"

std::string sessionTarget(std::string_view session) { return "=" + std::string(session); }
std::string paneTarget(std::string_view session) { return "=" + std::string(session) + ":"; }

std::string sessionStateFile(std::string_view hash, std::string_view session) {
  return "/tmp/.qv-" + std::string(hash) + "-session-" + std::string(session) + "-state.json";
}
std::string sessionOutputFile(std::string_view hash, std::string_view session) {
  return "/tmp/qv-" + std::string(hash) + "-output-" + std::string(session) + ".txt";
}
std::string sessionFallbackFile(std::string_view hash, std::string_view session) {
  return "/tmp/qv-" + std::string(hash) + "-output-" + std::string(session) + "-fallback.txt";
}
std::string commandScriptFile(std::string_view session) { return "/tmp/qv-cmd-" + std::string(session) + ".sh"; }

std::string sessionJournalFile(std::string_view hash, std::string_view session) {
  // The name comes from the environment of whoever runs the hook: it must not lead the
  // journal out of /tmp or into another file's name.
  if (session.empty() || session == "." || session == ".." || session.size() > kMaxSessionName ||
      session.find('/') != std::string_view::npos)
    return "";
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

}  // namespace

std::string sessionOfFile(std::string_view file, std::string_view hash, std::string_view slug) {
  if (std::string s = between(file, ".qv-", hash, "-session-", "-state.json"); !s.empty()) return s;
  if (std::string s = between(file, "qv-", hash, "-output-", "-fallback.txt"); !s.empty()) return s;
  if (std::string s = between(file, "qv-", hash, "-output-", ".txt"); !s.empty()) return s;
  if (std::string s = between(file, "quorvane-events-", hash, "-", ".jsonl"); !s.empty()) return s;
  constexpr std::string_view kScript = "qv-cmd-";
  if (file.starts_with(kScript) && file.ends_with(".sh") && file.size() > kScript.size() + 3) {
    std::string_view s = file.substr(kScript.size(), file.size() - kScript.size() - 3);
    if (hash.empty() || s.starts_with("qv-" + std::string(slug) + "-")) return std::string(s);
  }
  return "";
}

std::string writePaneTextFile(const std::string& path, std::string_view text) {
  return writeFileAtomic(path, text, 0600) ? path : "";
}

bool isSessionJournalFile(std::string_view path, std::string_view session) {
  const std::string_view prefix = "/tmp/quorvane-events-";
  const std::string suffix = "-" + std::string(session) + ".jsonl";
  if (sessionJournalFile("00000000", session).empty() || !path.starts_with(prefix) ||
      path.size() != prefix.size() + 8 + suffix.size() || !path.ends_with(suffix))
    return false;
  return isHash(path.substr(prefix.size(), 8));
}

std::string commandScriptText(std::string_view session, std::string_view command, std::string_view tmuxPath) {
  return "#!/bin/bash\n"
         "quorvane_exit_status() { " +
         singleQuote(tmuxPath) + " set-environment -t " + singleQuote(sessionTarget(session)) +
         " QUORVANE_EXIT_STATUS \"$1\" >/dev/null 2>&1; }\n"
         "trap 'quorvane_exit_status \"$?\"' EXIT\n"
         // Killed, bash would run the EXIT trap with the status of the command before;
         // as a trapped signal it waits for the command and ends with the signal's status.
         "trap 'exit 129' HUP\n"
         "trap 'exit 143' TERM\n" +
         std::string(command) + "\n";
}

std::string commandScriptLine(std::string_view session) { return "bash " + singleQuote(commandScriptFile(session)); }

std::optional<Error> tmuxNewSession(const std::string& session, const std::string& projectRoot,
                                    const std::string& agentType) {
  return runCmd("tmux", {"new-session", "-d", "-s", session, "-x", "200", "-y", "50", "-c", projectRoot, "-e",
                         "QUORVANE_CHILD=true", "-e", "AI_AGENT=" + agentType, "-e", "CLAUDECODE=", "-e",
                         "QUORVANE_SESSION=" + session, "-e", "PROJECT_ROOT=" + projectRoot, "-e",
                         "QUORVANE_JOURNAL=" + sessionJournalFile(md5Hex8(projectRoot), session)})
      .error;
}

std::optional<Error> tmuxSendKeys(const std::string& session, const std::string& text, bool enter) {
  std::vector<std::string> args{"send-keys", "-t", paneTarget(session), text};
  if (enter) args.push_back("Enter");
  return runCmd("tmux", args).error;
}

TmuxText tmuxDisplay(const std::string& session, const std::string& format) {
  CmdResult r = runCmd("tmux", {"display-message", "-t", paneTarget(session), "-p", format});
  return {std::string(trimSpace(r.output)), r.error};
}

TmuxText tmuxShowEnvironment(const std::string& session, const std::string& name) {
  CmdResult r = runCmd("tmux", {"show-environment", "-t", sessionTarget(session), name});
  if (r.error) return {"", r.error};
  std::string_view line = trimSpace(r.output);
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {"", std::nullopt};
  return {std::string(line.substr(eq + 1)), std::nullopt};
}

std::expected<std::map<std::string, std::string>, Error> tmuxSessionEnvironment(const std::string& session) {
  CmdResult r = runCmd("tmux", {"show-environment", "-t", sessionTarget(session)});
  if (r.error) return std::unexpected(*r.error);
  std::map<std::string, std::string> env;
  for (std::string_view line : trimLines(r.output)) {
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && !line.starts_with("-")) env[std::string(line.substr(0, eq))] = line.substr(eq + 1);
  }
  return env;
}

std::string tmuxPaneStatus(const std::string& session) {
  if (tmuxDisplay(session, "#{pane_dead}").text != "1") return "alive";
  std::string code = tmuxDisplay(session, "#{pane_dead_status}").text;
  // tmux can mark a pane dead before it has collected the exit status; an empty status
  // read then would let a crash pass for a clean exit, so ask again for about 200 ms.
  // tmux 3.3 at times leaves the pane's process a zombie until another of its children
  // ends; a trivial run-shell makes it reap, and so collect the status.
  for (int i = 0; i < 4 && code.empty(); i++) {
    runCmd("tmux", {"run-shell", "true"});
    usleep(50000);
    code = tmuxDisplay(session, "#{pane_dead_status}").text;
  }
  if (code.empty() || code == "0") return "exited:0";
  return "crashed:" + code;
}

TmuxText tmuxCapturePane(const std::string& session, std::optional<int> start) {
  std::vector<std::string> args{"capture-pane", "-t", paneTarget(session), "-p"};
  if (start) {
    args.push_back("-S");
    args.push_back(std::to_string(*start));
  }
  CmdResult r = runCmd("tmux", args);
  return {std::move(r.output), r.error};
}

bool tmuxHasSession(const std::string& session) {
  return !runCmd("tmux", {"has-session", "-t", sessionTarget(session)}).error;
}

std::optional<TimePoint> ownSessionFileTime(const std::string& path) {
  // Per-session files stand right in /tmp; a session name with a "/" (kill takes any word)
  // must not lead anywhere else.
  if (!path.starts_with("/tmp/") || path.find('/', 5) != std::string::npos) return std::nullopt;
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return std::nullopt;
  return std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

bool removeSessionFile(const std::string& path) {
  // /tmp is sticky: a name whose file is ours stays ours until we remove it, so the check
  // cannot be raced by another user.
  return ownSessionFileTime(path) && unlink(path.c_str()) == 0;
}

namespace {

// A journal path from a session's environment is used only when it names this session's
// journal in /tmp (under any hash): the environment must not lead kill to any other file.
bool isJournalOf(std::string_view path, std::string_view session) {
  return path.starts_with("/tmp/quorvane-events-") && sessionOfFile(path.substr(5), "", "") == session;
}

}  // namespace

void tmuxKillSession(const std::string& session) {
  // What spawn fixed in the session's environment can be read only while it lives: the
  // journal's path (under the hash of the root spawn used) and that root, whose hash the
  // session's watchers may have used too. One call reads both.
  std::string journal, spawnRoot;
  CmdResult env = runCmd("tmux", {"show-environment", "-t", sessionTarget(session)});
  std::string_view vars = env.error ? std::string_view() : std::string_view(env.output);
  for (std::string_view line : trimLines(vars)) {
    if (line.starts_with("QUORVANE_JOURNAL=")) journal = line.substr(17);
    if (line.starts_with("PROJECT_ROOT=")) spawnRoot = line.substr(13);
  }
  runCmd("tmux", {"kill-session", "-t", sessionTarget(session)});
  std::vector<std::string> hashes{getProjectHash()};
  if (!spawnRoot.empty() && md5Hex8(spawnRoot) != hashes[0]) hashes.push_back(md5Hex8(spawnRoot));
  if (!isJournalOf(journal, session)) journal = sessionJournalFile(hashes[0], session);
  std::vector<std::string> files{commandScriptFile(session), journal};
  for (const auto& h : hashes) {
    files.insert(files.end(), {sessionStateFile(h, session), sessionOutputFile(h, session),
                               sessionFallbackFile(h, session)});
  }
  for (const auto& f : files) {
    if (!f.empty()) removeSessionFile(f);
  }
}

std::expected<std::vector<std::string>, Error> tmuxSessionsWithPrefix(std::string_view prefix) {
  CmdResult r = runCmd("tmux", {"list-sessions", "-F", "#{session_name}"});
  if (r.error) return std::unexpected(*r.error);
  std::vector<std::string> names;
  for (std::string_view line : trimLines(r.output)) {
    if (line.starts_with(prefix)) names.emplace_back(line);
  }
  return names;
}

std::expected<std::vector<std::string>, Error> tmuxListSessions(bool projectOnly) {
  if (!projectOnly) return tmuxSessionsWithPrefix("qv-");
  // Slugs collide (inventory-api and inventory-web are both "inventor"), so a session is
  // this project's only when it also started in this project's root. The path comes
  // first: tmux escapes tabs and line feeds in names but not in paths, so the name is
  // what follows a line's last tab, and a path broken by a line feed can never invent one.
  CmdResult r = runCmd("tmux", {"list-sessions", "-F", "#{session_path}\t#{session_name}"});
  if (r.error) return std::unexpected(*r.error);
  std::string root = getProjectRoot();
  std::string prefix = "qv-" + slugOf(root) + "-";
  std::vector<std::string> names;
  for (std::string_view line : trimLines(r.output)) {
    size_t tab = line.rfind('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view name = line.substr(tab + 1);
    if (name.starts_with(prefix) && isProjectFolder(root, line.substr(0, tab))) names.emplace_back(name);
  }
  return names;
}

bool sessionWordIsSafe(std::string_view word) {
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string generateSessionNameAt(TimePoint t, std::string_view step, std::string_view epic,
                                  std::string_view storyID, std::string_view cycle) {
  std::string name = "qv-" + getProjectSlug() + "-" + formatLocal(t, "%y%m%d-%H%M%S") + "-e" + std::string(epic) +
                     "-s" + replaceAll(storyID, ".", "-") + "-" + std::string(step);
  if (!cycle.empty()) name += "-r" + std::string(cycle);
  // tmux stores a new session's "." and ":" as "_"; the name given out must be the one it holds.
  for (char& c : name) {
    if (c == '.' || c == ':') c = '_';
  }
  return name;
}

std::string generateSessionName(std::string_view step, std::string_view epic, std::string_view storyID,
                                std::string_view cycle) {
  return generateSessionNameAt(nowUTC(), step, epic, storyID, cycle);
}
