// The tmux session layer: every tmux call the system makes, session names, and the names
// of the per-session files under /tmp. Sessions are always addressed exactly ("=NAME" for
// session commands, "=NAME:" for pane commands): a plain name falls back to prefix and
// pattern matching, so a command for qv-a-dev could reach qv-a-dev-r2.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util.h"

// Exact targets.
std::string sessionTarget(std::string_view session);  // "=NAME"
std::string paneTarget(std::string_view session);     // "=NAME:"

// Per-session files; `hash` is the project hash of the root the writer used.
std::string sessionStateFile(std::string_view hash, std::string_view session);
std::string sessionOutputFile(std::string_view hash, std::string_view session);
std::string sessionFallbackFile(std::string_view hash, std::string_view session);
std::string commandScriptFile(std::string_view session);
// The longest session name whose files fit in /tmp's names.
constexpr size_t kMaxSessionName = 200;
// The session's hook event journal, /tmp/quorvane-events-<hash>-<session>.jsonl; "" when the
// name cannot stand in a file name (it holds a "/", or is empty, "." or "..", or too long).
std::string sessionJournalFile(std::string_view hash, std::string_view session);
// Writes a file of pane text (output, fallback) privately, 0600: pane text can hold
// secrets. The path when the write succeeded, else "": a name that could not be written
// may hold an older or a planted text, which must not pass for this capture.
std::string writePaneTextFile(const std::string& path, std::string_view text);

// The command script's text: bash runs `command` as written (no history expansion, no
// line editor, whatever the pane's shell is), and an EXIT trap records how it ended in the
// session's own environment as QUORVANE_EXIT_STATUS=<status>, also after an `exit N`
// inside the command. `tmuxPath` is the tmux the trap runs. `session` must be a name
// that generateSessionName can make.
std::string commandScriptText(std::string_view session, std::string_view command, std::string_view tmuxPath);
// What spawn types into the pane to run the script: bash '<path>', which no shell
// (bash, zsh, fish) and no tmux argument rule reinterprets.
std::string commandScriptLine(std::string_view session);

// new-session -d -s NAME -x 200 -y 50 -c ROOT with QUORVANE_CHILD, AI_AGENT, an empty
// CLAUDECODE, QUORVANE_SESSION=NAME, PROJECT_ROOT=ROOT and QUORVANE_JOURNAL=<the
// session's journal under ROOT's hash> in the session's environment: values of the
// server's own environment (another project may have started it) never reach the agent.
std::optional<Error> tmuxNewSession(const std::string& session, const std::string& projectRoot,
                                    const std::string& agentType);
std::optional<Error> tmuxSendKeys(const std::string& session, const std::string& text, bool enter);
struct TmuxText {
  std::string text;
  std::optional<Error> error;
};
// display-message -p FORMAT, trimmed; on failure the text is tmux's own message.
TmuxText tmuxDisplay(const std::string& session, const std::string& format);
// The value of one variable of the session's environment; empty for a removed one.
TmuxText tmuxShowEnvironment(const std::string& session, const std::string& name);
// "alive", "exited:0" or "crashed:N"; never fails.
std::string tmuxPaneStatus(const std::string& session);
// capture-pane -p, with -S START when `start` is given (negative: scroll-back lines).
TmuxText tmuxCapturePane(const std::string& session, std::optional<int> start);
bool tmuxHasSession(const std::string& session);
// Kills the session (result ignored) and removes its state, output, command and journal files.
void tmuxKillSession(const std::string& session);

// Names from list-sessions that begin with `prefix`, in tmux's order.
std::expected<std::vector<std::string>, Error> tmuxSessionsWithPrefix(std::string_view prefix);
// The system's sessions ("qv-"), or one project's ("qv-<slug>-").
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
