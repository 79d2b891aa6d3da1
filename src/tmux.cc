#include "tmux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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

std::string sessionOfPrivateFile(std::string_view file, std::string_view hash) {
  if (std::string s = between(file, "events-", hash, "-", ".jsonl"); !s.empty()) return s;
  if (std::string s = between(file, "cmd-", hash, "-", ".sh"); !s.empty()) return s;
  return "";
}

std::string writePaneTextFile(const std::string& path, std::string_view text) {
  return writeFileAtomic(path, text, 0600) ? path : "";
}

bool isSessionJournalFile(std::string_view path, std::string_view session) {
  if (!nameFitsAFile(session)) return false;
  const std::string file = baseName(path), dir = dirName(path);
  const std::string suffix = "-" + std::string(session) + ".jsonl";
  if (!path.starts_with("/") || file.size() != 7 + 8 + suffix.size() || !file.starts_with("events-") ||
      !file.ends_with(suffix) || !isHash(std::string_view(file).substr(7, 8)))
    return false;
  return dir + "/" + file == path && isPrivateSessionDir(dir);
}

namespace {

// The command ends by putting a job in the background ("… &", not "&&"): that job is the
// agent, and the script waits for it.
bool endsInBackground(std::string_view command) {
  while (!command.empty() && std::string_view(" \t\r\n").find(command.back()) != std::string_view::npos)
    command.remove_suffix(1);
  if (!command.ends_with('&')) return false;
  command.remove_suffix(1);
  return command.empty() || std::string_view("&|>\\").find(command.back()) == std::string_view::npos;
}

}  // namespace

std::string absolutePathEntries(std::string_view path) {
  std::vector<std::string_view> seen;
  std::string out;
  for (std::string_view rest = path;;) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (entry.starts_with("/") && std::find(seen.begin(), seen.end(), entry) == seen.end()) {
      seen.push_back(entry);
      out += (out.empty() ? "" : ":") + std::string(entry);
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::string commandScriptText(const CommandScript& s, std::string_view command) {
  const std::string tmux = singleQuote(s.tmuxPath), target = " -t " + singleQuote(s.sessionId);
  // Addressed by its id, on the server that made it: a session of the same name made after
  // this one was killed (on a new server, whose ids start again) never gets this one's
  // status. The exit status goes in one tmux call, the server checking its own pid.
  const std::string sameServer = singleQuote("#{==:#{pid}," + s.serverPid + "}");
  std::string text =
      "#!/bin/bash\n"
      "quorvane_status() { " + tmux + " if-shell -F" + target + " " + sameServer + " " +
      singleQuote("set-environment -t '" + s.sessionId + "' QUORVANE_EXIT_STATUS ") + "\"$1\" >/dev/null 2>&1; }\n"
      "quorvane_tell() {\n"
      "  [ \"$(" + tmux + " display-message -p" + target + " '#{pid}' 2>/dev/null)\" = " + singleQuote(s.serverPid) +
      " ] &&\n"
      "    " + tmux + " set-environment" + target + " \"$1\" \"$2\" >/dev/null 2>&1\n"
      "}\n"
      "trap 'quorvane_status \"$?\"' EXIT\n"
      // Killed, bash would run the EXIT trap with the status of the command before;
      // as a trapped signal it waits for the command and ends with the signal's status.
      "trap 'exit 129' HUP\n"
      "trap 'exit 143' TERM\n"
      // An rc file's `cd` or PATH must not decide where the agent runs or which one runs.
      "cd -- " + singleQuote(s.root) + " || exit 1\n";
  if (!s.path.empty()) text += "PATH=" + singleQuote(s.path) + "${PATH:+:$PATH}\nexport PATH\n";
  text +=
      // A child shell: whatever the command does to its shell (exec, its own EXIT trap,
      // exit N), this one records how it ended.
      "(\n"
      "set -o pipefail\n"
      "command_not_found_handle() {\n"
      "  quorvane_tell QUORVANE_NOT_FOUND \"$1\"\n"
      "  quorvane_tell QUORVANE_NOT_FOUND_PATH \"$PATH\"\n"
      "  printf 'bash: %s: command not found\\n' \"$1\" >&2\n"
      "  return 127\n"
      "}\n"
      "eval -- " + singleQuote(command) + "\n";
  if (endsInBackground(command)) text += "wait \"$!\"\n";
  text += ")\n";
  return text;
}

std::string commandScriptLine(const std::string& script) { return "command bash " + singleQuote(script); }

std::expected<NewSession, Error> tmuxNewSession(const std::string& session, const std::string& projectRoot,
                                                const std::string& agentType) {
  // The options in the same call: a pane that ends at once (an rc file's `set -e`) must
  // already be kept, and a server-wide destroy-unattached would end the session before a
  // second call could reach it. Options take a pane target (=NAME:).
  CmdResult r = runCmd("tmux", {"new-session", "-d", "-P", "-F", "#{session_id} #{pid}", "-s", session, "-x", "200", "-y",
                                "50", "-c", projectRoot, "-e", "QUORVANE_CHILD=true", "-e", "AI_AGENT=" + agentType,
                                "-e", "CLAUDECODE=", "-e", "QUORVANE_SESSION=" + session, "-e",
                                "PROJECT_ROOT=" + projectRoot, "-e",
                                "QUORVANE_JOURNAL=" + sessionJournalFile(md5Hex8(projectRoot), session), ";",
                                "set-option", "-t", paneTarget(session), "destroy-unattached", "off", ";",
                                "set-option", "-w", "-t", paneTarget(session), "remain-on-exit", "on"});
  std::vector<std::string> made = fields(trimSpace(r.output));
  bool answered = made.size() == 2 && made[0].starts_with("$") && isDecimal(made[1]);
  if (r.error) {
    // Made, but not kept as it must be: it goes again.
    if (!made.empty() && made[0].starts_with("$")) runCmd("tmux", {"kill-session", "-t", sessionTarget(session)});
    return std::unexpected(*r.error);
  }
  if (!answered) return std::unexpected(Error{"tmux gave no session id: " + std::string(trimSpace(r.output))});
  return NewSession{made[0], made[1]};
}

std::optional<Error> tmuxSendKeys(const std::string& session, const std::string& text, bool enter) {
  std::vector<std::string> args{"send-keys", "-t", paneTarget(session), text};
  if (enter) args.push_back("Enter");
  return runCmd("tmux", args).error;
}

TmuxText tmuxDisplay(const std::string& session, const std::string& format, Deadline deadline) {
  CmdResult r = runCmd("tmux", {"display-message", "-t", paneTarget(session), "-p", format}, deadline);
  return {std::string(trimSpace(r.output)), r.error};
}

TmuxText tmuxShowEnvironment(const std::string& session, const std::string& name, Deadline deadline) {
  CmdResult r = runCmd("tmux", {"show-environment", "-t", sessionTarget(session), name}, deadline);
  if (r.error) return {"", r.error};
  std::string_view line = trimSpace(r.output);
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {"", std::nullopt};
  return {std::string(line.substr(eq + 1)), std::nullopt};
}

std::expected<std::map<std::string, std::string>, CmdResult> tmuxSessionEnvironment(const std::string& session,
                                                                                    Deadline deadline) {
  CmdResult r = runCmd("tmux", {"show-environment", "-t", sessionTarget(session)}, deadline);
  if (r.error) return std::unexpected(std::move(r));
  std::map<std::string, std::string> env;
  for (std::string_view line : trimLines(r.output)) {
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && !line.starts_with("-")) env[std::string(line.substr(0, eq))] = line.substr(eq + 1);
  }
  return env;
}

std::string tmuxPaneStatus(const std::string& session, Deadline deadline) {
  if (tmuxDisplay(session, "#{pane_dead}", deadline).text != "1") return "alive";
  std::string code = tmuxDisplay(session, "#{pane_dead_status}", deadline).text;
  // tmux can mark a pane dead before it has collected the exit status; an empty status
  // read then would let a crash pass for a clean exit, so ask again for about 200 ms.
  // tmux 3.3 at times leaves the pane's process a zombie until another of its children
  // ends; a trivial run-shell makes it reap, and so collect the status.
  for (int i = 0; i < 4 && code.empty(); i++) {
    runCmd("tmux", {"run-shell", "true"}, deadline);
    usleep(50000);
    code = tmuxDisplay(session, "#{pane_dead_status}", deadline).text;
  }
  if (code.empty() || code == "0") return "exited:0";
  return "crashed:" + code;
}

TmuxText tmuxCapturePane(const std::string& session, std::optional<int> start, Deadline deadline) {
  std::vector<std::string> args{"capture-pane", "-t", paneTarget(session), "-p"};
  if (start) {
    args.push_back("-S");
    args.push_back(std::to_string(*start));
  }
  CmdResult r = runCmd("tmux", args, deadline);
  return {std::move(r.output), r.error};
}

bool tmuxHasSession(const std::string& session, Deadline deadline) {
  return !runCmd("tmux", {"has-session", "-t", sessionTarget(session)}, deadline).error;
}

std::optional<TimePoint> ownSessionFileTime(const std::string& path) {
  // Per-session files stand right in /tmp or right in the private folder; a session name
  // with a "/" (kill takes any word) must not lead anywhere else.
  const std::string dir = dirName(path);
  if (path != dir + "/" + baseName(path) || (dir != "/tmp" && !isPrivateSessionDir(dir))) return std::nullopt;
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return std::nullopt;
  return std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

bool removeSessionFile(const std::string& path) {
  // /tmp is sticky and the private folder is the user's alone: a name whose file is ours
  // stays ours until we remove it, so the check cannot be raced by another user.
  return ownSessionFileTime(path) && unlink(path.c_str()) == 0;
}

std::string heldSessionName(std::string_view name) {
  std::string held(name);
  for (char& c : held) {
    if (c == '.' || c == ':') c = '_';
  }
  return held;
}

void tmuxKillSession(const std::string& session) {
  // What spawn fixed in the session's environment can be read only while it lives: the
  // journal's path (under the hash of the root spawn used) and that root, whose hash the
  // session's watchers may have used too; and the panes' processes, whose trees are read
  // while the panes' shells still hold them. Pane ids are bare numbers; environment lines
  // hold a "=" or begin with "-". list-panes takes a window target: "=NAME" alone would
  // fall back to another session.
  CmdResult r = runCmd("tmux", {"list-panes", "-s", "-t", paneTarget(session), "-F", "#{pane_pid}", ";",
                                "show-environment", "-t", sessionTarget(session)});
  std::string journal, spawnRoot;
  std::vector<int> panes;
  for (std::string_view line : trimLines(r.output)) {
    if (line.starts_with("QUORVANE_JOURNAL=")) journal = line.substr(17);
    if (line.starts_with("PROJECT_ROOT=")) spawnRoot = line.substr(13);
    if (isDecimal(line)) panes.push_back(int(mustAtoi(line)));
  }
  std::vector<ProcessRef> running = processesOfSessions(panes);
  runCmd("tmux", {"kill-session", "-t", sessionTarget(session)});
  // tmux hung up on the panes; what ignores that would go on working (and a retry would
  // run a second agent beside it). The command script's recording shell ends with the
  // command, and records nothing for a session that is gone: it is left to end by itself.
  std::erase_if(running, [](const ProcessRef& p) { return isCommandScriptRecorder(p.pid); });
  endProcesses(running, kKillGrace);
  std::vector<std::string> hashes{getProjectHash()};
  if (!spawnRoot.empty() && md5Hex8(spawnRoot) != hashes[0]) hashes.push_back(md5Hex8(spawnRoot));
  // The journal is the one spawn named, else (a session made before, or gone already) the
  // one under this root's hash.
  std::vector<std::string> files{legacyCommandScriptFile(session), legacyJournalFile(hashes.back(), session),
                                 isSessionJournalFile(journal, session) ? journal : sessionJournalFile(hashes[0], session)};
  for (const auto& h : hashes) {
    files.insert(files.end(), {sessionStateFile(h, session), sessionOutputFile(h, session),
                               sessionFallbackFile(h, session), commandScriptFile(h, session)});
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

std::expected<std::vector<std::string>, Error> tmuxSessionsOfEveryServer() {
  std::vector<std::string> sockets;
  auto add = [&](const std::string& path) {
    if (!path.empty() && std::find(sockets.begin(), sockets.end(), path) == sockets.end()) sockets.push_back(path);
  };
  const std::string folder = "/tmux-" + std::to_string(geteuid());
  std::string tmpdir = envStr("TMUX_TMPDIR");
  for (const std::string& base : {tmpdir.empty() ? std::string("/tmp") : tmpdir, std::string("/tmp")}) {
    std::string dir = cleanPath(base + folder);
    struct stat st{};
    // tmux's own rule: the folder is the user's, or its sockets are none of the user's.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    for (const std::string& name : listMatching(dir, "*")) {
      std::string path = dir + "/" + name;
      if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) add(path);
    }
  }
  std::string inside = envStr("TMUX");
  add(inside.substr(0, inside.find(',')));
  std::vector<std::string> names;
  for (const std::string& socket : sockets) {
    CmdResult r = runCmdTimeout("tmux", {"-S", socket, "list-sessions", "-F", "#{session_name}"}, std::chrono::seconds(10));
    if (r.error) {
      // A socket left by a server that has gone, or a server with no session.
      if (contains(r.output, "no server running") || contains(r.output, "error connecting") ||
          contains(r.output, "no sessions"))
        continue;
      return std::unexpected(Error{"tmux server " + socket + ": " + r.error->message});
    }
    for (std::string_view line : trimLines(r.output)) {
      if (!line.empty()) names.emplace_back(line);
    }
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
