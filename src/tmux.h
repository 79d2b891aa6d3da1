// The tmux session layer: every tmux call the system makes, session names, and the names
// of the per-session files under /tmp. Sessions are always addressed exactly ("=NAME" for
// session commands, "=NAME:" for pane commands): a plain name falls back to prefix and
// pattern matching, so a command for qv-a-dev could reach qv-a-dev-r2.
#pragma once

#include <chrono>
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

// Per-session files; `hash` is the project hash of the root the writer used. The state,
// output and fallback files stand right in /tmp, under the names their readers know.
std::string sessionStateFile(std::string_view hash, std::string_view session);
std::string sessionOutputFile(std::string_view hash, std::string_view session);
std::string sessionFallbackFile(std::string_view hash, std::string_view session);
// The longest session name whose files fit in /tmp's names.
constexpr size_t kMaxSessionName = 200;

// The user's private folder for the per-session files whose names another local user could
// take first (the hook event journal, the command script): $XDG_RUNTIME_DIR/quorvane when
// XDG_RUNTIME_DIR is an absolute folder of the user's own that nobody else may enter, else
// /tmp/quorvane-<uid>. Only names it; nothing is checked or made.
std::string privateSessionDir();
// Makes the private folder when it is absent (mode 0700) and checks it: a folder, no link,
// of this user, that group and others cannot enter. The error names what is wrong; a folder
// that fails is never used, whoever made it.
std::expected<std::string, Error> ensurePrivateSessionDir();
// `dir` is a private folder as privateSessionDir names them (…/quorvane in a folder of
// the user's own, or /tmp/quorvane-<uid>) and passes ensurePrivateSessionDir's checks now.
bool isPrivateSessionDir(const std::string& dir);

// The command script of a session that spawn made in the project whose hash is `hash`, in
// the private folder: cmd-<hash>-<session>.sh. The hash keeps apart projects whose slugs,
// and so session names, are the same.
std::string commandScriptFile(std::string_view hash, std::string_view session);
// The session's hook event journal, events-<hash>-<session>.jsonl in the private folder; ""
// when the name cannot stand in a file name (it holds a "/", or is empty, "." or "..", or
// too long).
std::string sessionJournalFile(std::string_view hash, std::string_view session);
// Where earlier versions kept the script and the journal, right in /tmp; still removed with
// their session.
std::string legacyCommandScriptFile(std::string_view session);
std::string legacyJournalFile(std::string_view hash, std::string_view session);
// The session whose per-session file in /tmp has the name `file` (no folder), or "" when it
// is none of them or not of the project whose hash is `hash` (any project's when `hash` is
// empty). A legacy script's name holds no hash: it is the project's when its session name
// begins with "qv-<slug>-", so a project whose slug another shares takes that one's scripts
// as its own.
std::string sessionOfFile(std::string_view file, std::string_view hash, std::string_view slug);
// The same for a name in the private folder (journal, command script).
std::string sessionOfPrivateFile(std::string_view file, std::string_view hash);
// The modification time of a per-session file when it stands right in /tmp or right in a
// private folder (isPrivateSessionDir) and is a regular file of the current user (lstat:
// never through a link); nothing for anything else, another user's above all.
std::optional<TimePoint> ownSessionFileTime(const std::string& path);
// Removes a per-session file when ownSessionFileTime accepts it (even root never removes
// another user's); false when nothing was removed.
bool removeSessionFile(const std::string& path);
// Writes a file of pane text (output, fallback) privately, 0600: pane text can hold
// secrets. The path when the write succeeded, else "": a name that could not be written
// may hold an older or a planted text, which must not pass for this capture.
std::string writePaneTextFile(const std::string& path, std::string_view text);
// `path` is a journal of `session` as sessionJournalFile names them, under some project
// hash (eight hexadecimal digits), in a private folder of this user: a path from an
// environment is used only when it is one.
bool isSessionJournalFile(std::string_view path, std::string_view session);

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
// "alive", "exited:0" or "crashed:N"; never fails.
std::string tmuxPaneStatus(const std::string& session, Deadline deadline = std::nullopt);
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
// The name as tmux holds it: "." and ":" of a new session's name become "_".
std::string heldSessionName(std::string_view name);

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
