#include "tmux.h"

#include <re2/re2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "fs.h"
#include "proc_table.h"
#include "process.h"
#include "project.h"
#include "session_files.h"
#include "text.h"

std::string sessionTarget(std::string_view session) { return "=" + std::string(session); }
std::string paneTarget(std::string_view session) { return "=" + std::string(session) + ":"; }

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
    if (!made.empty() && made[0].starts_with("$")) tmuxKillSessionOnly(session);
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
  return parseEnvironmentListing(r.output);
}

std::map<std::string, std::string> parseEnvironmentListing(std::string_view listing) {
  std::map<std::string, std::string> env;
  LineCursor lines{listing};
  std::string_view line;
  while (lines.next(line)) {
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && !line.starts_with("-")) env[std::string(line.substr(0, eq))] = line.substr(eq + 1);
  }
  return env;
}

std::string tmuxPaneStatus(const std::string& session, Deadline deadline) {
  std::string dead = tmuxDisplay(session, "#{pane_dead}", deadline).text;
  if (dead != "1") return "alive";
  return paneStatusOf(session, dead, tmuxDisplay(session, "#{pane_dead_status}", deadline).text, deadline);
}

std::string paneStatusOf(const std::string& session, std::string_view dead, std::string code, Deadline deadline) {
  if (dead != "1") return "alive";
  // An empty status read too soon would let a crash pass for a clean exit, so ask again
  // for about 200 ms. tmux 3.3 at times leaves the pane's process a zombie until another
  // of its children ends; a trivial run-shell makes it reap, and so collect the status.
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

void tmuxKillSessionOnly(const std::string& session) {
  runCmd("tmux", {"kill-session", "-t", sessionTarget(session)});
}

TmuxText tmuxSwitchClient(const std::string& session) {
  CmdResult r = runCmd("tmux", {"switch-client", "-t", sessionTarget(session)});
  return {std::move(r.output), r.error};
}

TmuxText tmuxAttachSession(const std::string& session) {
  CmdResult r = runCmdWith("tmux", {"attach-session", "-t", sessionTarget(session)},
                           RunOptions{.timeout = std::chrono::hours(24 * 365), .terminal = true});
  return {std::move(r.output), r.error};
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
  std::map<std::string, std::string> env = parseEnvironmentListing(r.output);
  std::vector<int> panes;
  for (std::string_view line : trimLines(r.output)) {
    if (isDecimal(line)) panes.push_back(int(mustAtoi(line)));
  }
  const ProcTable procs;
  std::vector<ProcessRef> running = processesOfSessions(procs, panes);
  tmuxKillSessionOnly(session);
  // tmux hung up on the panes; what ignores that would go on working (and a retry would
  // run a second agent beside it). The command script's recording shell ends with the
  // command, and records nothing for a session that is gone: it is left to end by itself.
  std::erase_if(running, [&](const ProcessRef& p) { return isCommandScriptRecorder(p.pid, procs); });
  endProcesses(running, kKillGrace);
  const std::string& spawnRoot = env["PROJECT_ROOT"];
  std::vector<std::string> hashes{getProjectHash()};
  if (!spawnRoot.empty() && md5Hex8(spawnRoot) != hashes[0]) hashes.push_back(md5Hex8(spawnRoot));
  // The journal is the one spawn named, else (a session made before, or gone already) the
  // one under this root's hash.
  std::vector<std::string> files{legacyCommandScriptFile(session), legacyJournalFile(hashes.back(), session),
                                 journalOfSession(session, env["QUORVANE_JOURNAL"], hashes[0])};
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

namespace {

// The pane facts list-panes gives, in the order of kPaneFormat.
constexpr const char kPaneFormat[] =
    "#{session_name}\t#{window_active}\t#{pane_active}\t#{pane_pid}\t#{pane_dead}\t#{pane_dead_status}\t"
    "#{window_activity}\t#{pane_dead_time}\t#{session_created}\t#{session_path}";

std::string nonce() {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r) r = uint64_t(getpid()) * 0x9e3779b97f4a7c15ULL;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(r));
  return buf;
}

}  // namespace

std::vector<ListedPane> tmuxListPanes(std::string_view prefix) {
  std::vector<ListedPane> panes;
  CmdResult r = runCmd("tmux", {"list-panes", "-a", "-F", kPaneFormat});
  if (r.error) return panes;
  // What the chosen pane said of its end, mapped once the pane of each session is known.
  std::vector<std::pair<std::string, std::string>> ends;
  std::map<std::string, size_t> seen;
  LineCursor lines{r.output};
  std::string_view line;
  while (lines.next(line)) {
    std::vector<std::string_view> f;
    for (size_t pos = 0;;) {
      size_t tab = line.find('\t', pos);
      f.push_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
      if (tab == std::string_view::npos) break;
      pos = tab + 1;
    }
    if (f.size() != 10 || !f[0].starts_with(prefix)) continue;
    ListedPane p{std::string(f[0]), std::string(f[3]), "", std::string(f[9]), mustAtoi(f[6]), mustAtoi(f[7]),
                 mustAtoi(f[8])};
    std::pair<std::string, std::string> end{f[4], f[5]};
    bool active = f[1] == "1" && f[2] == "1";
    auto [it, fresh] = seen.try_emplace(p.session, panes.size());
    if (fresh) {
      panes.push_back(std::move(p));
      ends.push_back(std::move(end));
    } else if (active) {
      panes[it->second] = std::move(p);
      ends[it->second] = std::move(end);
    }
  }
  for (size_t i = 0; i < panes.size(); i++)
    panes[i].paneStatus = paneStatusOf(panes[i].session, ends[i].first, ends[i].second);
  return panes;
}

std::vector<PaneReading> tmuxReadPanes(const std::vector<ListedPane>& panes) {
  std::vector<PaneReading> out(panes.size());
  const std::string mark = "qv-board-" + nonce() + "-";
  size_t from = 0;
  while (from < panes.size()) {
    std::vector<std::string> args;
    for (size_t i = from; i < panes.size(); i++) {
      const std::string n = std::to_string(i);
      if (i > from) args.push_back(";");
      for (std::string_view w : {"show-environment", "-t"}) args.emplace_back(w);
      args.push_back(sessionTarget(panes[i].session));
      for (const std::string& w : {std::string(";"), std::string("display-message"), std::string("-p"),
                                   std::string("-t"), paneTarget(panes[i].session), mark + "env-" + n})
        args.push_back(w);
      if (panes[i].paneStatus == "alive") {
        for (const std::string& w : {std::string(";"), std::string("capture-pane"), std::string("-p"),
                                     std::string("-t"), paneTarget(panes[i].session), std::string("-S"),
                                     std::string("-50")})
          args.push_back(w);
      }
      for (const std::string& w : {std::string(";"), std::string("display-message"), std::string("-p"),
                                   std::string("-t"), paneTarget(panes[i].session), mark + "end-" + n})
        args.push_back(w);
    }
    std::string text = runCmd("tmux", args).output;
    size_t pos = 0;
    size_t i = from;
    for (; i < panes.size(); i++) {
      const std::string n = std::to_string(i);
      const std::string envMark = mark + "env-" + n + "\n", endMark = mark + "end-" + n + "\n";
      size_t env = text.find(envMark, pos);
      size_t end = env == std::string::npos ? env : text.find(endMark, env + envMark.size());
      if (end == std::string::npos) break;
      PaneReading& b = out[i];
      b.read = true;
      b.env = parseEnvironmentListing(std::string_view(text).substr(pos, env - pos));
      b.capture = text.substr(env + envMark.size(), end - env - envMark.size());
      pos = end + endMark.size();
    }
    from = i + 1;  // session i failed: gone
  }
  return out;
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

SessionNameParts parseSessionName(const std::string& session) {
  SessionNameParts p;
  RE2 re(R"(^qv-.*-\d{6}-\d{6}-e(.+?)-s(.+?)-([a-z]+)(?:-r(\d+))?$)");
  if (RE2::FullMatch(session, re, &p.epic, &p.story, &p.step, &p.cycle)) {
    // Names spell the points of ids as "_" (epic) and "-" (story).
    std::replace(p.epic.begin(), p.epic.end(), '_', '.');
    std::replace(p.story.begin(), p.story.end(), '-', '.');
  }
  return p;
}
