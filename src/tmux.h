// The tmux session layer: every tmux call the system makes and the reading of what tmux
// answers (environment listings, pane status, the board's bulk reads), session names made
// and read back, and the command script's text. Sessions are always addressed exactly
// ("=NAME" for session commands, "=NAME:" for pane commands): a plain name falls back to
// prefix and pattern matching, so a command for qv-a-dev could reach qv-a-dev-r2. The
// per-session files' names are session_files'.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"
#include "util.h"

// Exact targets.
std::string sessionTarget(std::string_view session);  // "=NAME"
std::string paneTarget(std::string_view session);     // "=NAME:"

// What the command script needs to know of its session and of the spawn that wrote it.
struct CommandScript {
  std::string sessionId;  // tmux's "$N": the script reaches its own session, never a namesake
  std::string serverPid;  // the pid of the tmux server holding it: a later server's ids start again
  std::string tmuxPath;   // the tmux the script runs to record what happened
  std::string root;       // the project root, entered before the command
  std::string path;       // spawn's PATH, put ahead of the pane's own
};
// The command script's text. bash enters the root and runs `command` as written (no
// history expansion, no line editor, whatever the pane's shell and its start-up files
// do) in a child shell with pipefail, so that `exec`, an own EXIT trap or `exit N` in the
// command, and a pipeline's failing element, still give the status the script records; a
// command that ends by putting its agent in the background is waited for. An EXIT trap
// records how the command ended in the session's environment as
// QUORVANE_EXIT_STATUS=<status>; a command word that bash cannot find is recorded as
// QUORVANE_NOT_FOUND=<word>, with the PATH it was looked for in as QUORVANE_NOT_FOUND_PATH.
std::string commandScriptText(const CommandScript& s, std::string_view command);
// The absolute entries of a PATH value, each once, in order: what spawn puts ahead of the
// pane's own (an empty or relative entry would search the working folder).
std::string absolutePathEntries(std::string_view path);
// What spawn types into the pane to run the script: command bash '<path>', which no shell
// (bash, zsh, fish), no alias or function of an rc file, and no tmux argument rule
// reinterprets.
std::string commandScriptLine(const std::string& script);

// new-session -d -s NAME -x 200 -y 50 -c ROOT with QUORVANE_CHILD, AI_AGENT, an empty
// CLAUDECODE, QUORVANE_SESSION=NAME, PROJECT_ROOT=ROOT and QUORVANE_JOURNAL=<the
// session's journal under ROOT's hash> in the session's environment: values of the
// server's own environment (another project may have started it) never reach the agent.
// In the same tmux call the session keeps its pane once the pane's process has ended
// (remain-on-exit: its exit status and last lines stay readable until kill), and is kept
// when no client is attached (destroy-unattached off), whatever the server's own options
// say. Gives tmux's id of the new session ("$N") and the server's pid.
struct NewSession {
  std::string id, serverPid;
};
std::expected<NewSession, Error> tmuxNewSession(const std::string& session, const std::string& projectRoot,
                                                const std::string& agentType);
std::optional<Error> tmuxSendKeys(const std::string& session, const std::string& text, bool enter);
struct TmuxText {
  std::string text;
  std::optional<Error> error;
};
// The calls below end by `deadline` at the latest (none: runCmd's own time-out).
// display-message -p FORMAT, trimmed; on failure the text is tmux's own message.
TmuxText tmuxDisplay(const std::string& session, const std::string& format, Deadline deadline = std::nullopt);
// The value of one variable of the session's environment; empty for a removed one.
TmuxText tmuxShowEnvironment(const std::string& session, const std::string& name, Deadline deadline = std::nullopt);
// The session's own environment, NAME to value (removed entries left out); when tmux shows
// none (no such session, no server, a time-out), the failed call's result.
std::expected<std::map<std::string, std::string>, CmdResult> tmuxSessionEnvironment(const std::string& session,
                                                                                    Deadline deadline = std::nullopt);
// tmux's listing of an environment, as show-environment prints it: NAME to value, with
// removed entries ("-NAME") and lines without "=" left out. Every listing is read by it.
std::map<std::string, std::string> parseEnvironmentListing(std::string_view listing);
// "alive", "exited:0" or "crashed:N"; never fails.
std::string tmuxPaneStatus(const std::string& session, Deadline deadline = std::nullopt);
// The same from what tmux said of the session's pane: its #{pane_dead} and
// #{pane_dead_status}. tmux can mark a pane dead before it has collected the exit status:
// a dead pane's empty status is asked again (display-message) for about 200 ms, so that a
// crash does not pass for a clean exit.
std::string paneStatusOf(const std::string& session, std::string_view dead, std::string deadStatus,
                         Deadline deadline = std::nullopt);
// capture-pane -p, with -S START when `start` is given (negative: scroll-back lines).
TmuxText tmuxCapturePane(const std::string& session, std::optional<int> start, Deadline deadline = std::nullopt);
bool tmuxHasSession(const std::string& session, Deadline deadline = std::nullopt);
// Kills the session (result ignored) and the processes of its panes, and removes its
// state, output, fallback, command and journal files: the journal the session's
// QUORVANE_JOURNAL names, when it does, and the files under the hash of the session's
// PROJECT_ROOT as well as under this root's. tmux hangs up on the panes; what is still
// running in their terminal sessions then gets SIGTERM, and SIGKILL after kKillGrace (an
// agent that ignores the hang-up would otherwise go on working).
inline constexpr std::chrono::milliseconds kKillGrace{2000};
void tmuxKillSession(const std::string& session);
// kill-session alone: the session's processes and files are left as they are.
void tmuxKillSessionOnly(const std::string& session);
// The name as tmux holds it: "." and ":" of a new session's name become "_".
std::string heldSessionName(std::string_view name);
// switch-client to the session: the client this process runs in shows it.
TmuxText tmuxSwitchClient(const std::string& session);
// attach-session on this process's terminal, which tmux holds until the user detaches.
TmuxText tmuxAttachSession(const std::string& session);

// Many sessions in bulk, so that the cost does not grow by a few processes per session.
// One session's pane as list-panes shows it: the active pane of the active window, as a
// plain -t target picks; the times in seconds since the epoch, 0 when unknown.
struct ListedPane {
  std::string session, pid, paneStatus;
  std::string root;  // the session's start folder
  int64_t activity = 0, deadAt = 0, created = 0;
};
// The sessions whose names begin with `prefix`, in tmux's order: one list-panes for all.
std::vector<ListedPane> tmuxListPanes(std::string_view prefix);
// What tmux says of one listed session: its environment and, for a live pane, its last 50
// lines.
struct PaneReading {
  bool read = false;  // false: the session went away before tmux came to it
  std::map<std::string, std::string> env;
  std::string capture;
};
// One reading per pane, from one tmux call; a session that goes away meanwhile ends the
// call, and the rest are asked again in a further one.
std::vector<PaneReading> tmuxReadPanes(const std::vector<ListedPane>& panes);

// Names from list-sessions that begin with `prefix`, in tmux's order.
std::expected<std::vector<std::string>, Error> tmuxSessionsWithPrefix(std::string_view prefix);
// The names of the sessions that any tmux server of this user holds: each socket in the
// user's socket folders (tmux-<uid> under TMUX_TMPDIR, and under /tmp) and the server of
// $TMUX is asked. A server that cannot be reached holds none; one that does not answer in
// time is an error, since it may hold anything.
std::expected<std::vector<std::string>, Error> tmuxSessionsOfEveryServer();
// The system's sessions ("qv-"), or one project's: named "qv-<slug>-" and started in its
// root (isProjectFolder).
std::expected<std::vector<std::string>, Error> tmuxListSessions(bool projectOnly);

// True when an epic, story id, cycle or step can stand in a session name: ASCII letters,
// digits, ".", "_" and "-" only. Anything else would be expanded ("#{...}") or escaped by
// tmux, split by a shell, or lead a /tmp path elsewhere.
bool sessionWordIsSafe(std::string_view word);

// qv-<slug>-<YYMMDD-HHMMSS local>-e<epic>-s<story with "." as "-">-<step>[-r<cycle>], with
// every other "." and ":" as "_", as tmux itself holds the name.
std::string generateSessionName(std::string_view step, std::string_view epic, std::string_view storyID,
                                std::string_view cycle);
std::string generateSessionNameAt(TimePoint t, std::string_view step, std::string_view epic,
                                  std::string_view storyID, std::string_view cycle);
// What generateSessionName put in a name: the epic and story with their points back, the
// step and the cycle; all empty for a name of another form.
struct SessionNameParts {
  std::string epic, story, step, cycle;
};
SessionNameParts parseSessionName(const std::string& session);
