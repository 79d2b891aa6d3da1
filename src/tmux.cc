#include "tmux.h"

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

std::string writePaneTextFile(const std::string& path, std::string_view text) {
  return writeFileAtomic(path, text, 0600) ? path : "";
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

void tmuxKillSession(const std::string& session) {
  runCmd("tmux", {"kill-session", "-t", sessionTarget(session)});
  std::string hash = getProjectHash();
  unlink(sessionStateFile(hash, session).c_str());
  unlink(sessionOutputFile(hash, session).c_str());
  unlink(commandScriptFile(session).c_str());
  if (std::string journal = sessionJournalFile(hash, session); !journal.empty()) unlink(journal.c_str());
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
  return tmuxSessionsWithPrefix(projectOnly ? "qv-" + getProjectSlug() + "-" : "qv-");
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
