// Session signals: the agents' own hook events, recorded per session in a journal under
// /tmp by `session-hook`, installed by `ensure-session-hooks`, and read back next to the
// pane and the process by `session-state` and `monitor-session --signals`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "util.h"

// The Claude Code events that session-hook is registered for, in the order they are installed.
inline constexpr const char* kSessionHookEvents[] = {"SessionStart", "UserPromptSubmit", "Stop",
                                                     "StopFailure",  "Notification",     "SessionEnd"};

// One journal line, read back. Texts are empty and stopHookActive is unset when the event
// did not carry them.
struct JournalEvent {
  std::string event;             // hook_event_name
  std::string time;              // UTC, YYYY-MM-DDTHH:MM:SSZ
  int64_t unixMs = 0;            // the same moment in milliseconds, for ordering within a second
  std::string sessionId;         // the agent's own session id
  std::string notificationType;  // Notification: permission_prompt, idle_prompt, ...
  std::string error;             // StopFailure: rate_limit, ...
  std::string reason;            // SessionEnd: clear, logout, prompt_input_exit, other
  std::string source;            // SessionStart: startup, resume, clear, compact
  std::string message;           // Notification: the text shown, cut short
  std::optional<bool> stopHookActive;  // Stop
};

// The project root whose hash names a hook's journal: PROJECT_ROOT, else the folder the
// agent was started in (CLAUDE_PROJECT_DIR, spelled as the working folder when that is the
// same folder), else the working folder. Claude Code runs hooks in the agent's current
// folder, which moves when the agent changes folder; its project folder does not.
std::string hookProjectRoot();

// The journal line (with its line feed) for a hook payload, or nothing when the payload is
// no object with a text hook_event_name. Texts are cut so that a line stays small.
std::optional<std::string> journalLine(const Json& payload, TimePoint now);
std::optional<JournalEvent> parseJournalLine(std::string_view line);

// Whole lines of the journal from byte `offset` to its end (a partial last line is left for
// the next read); `offset` is moved past what was read. A journal that is missing, no
// regular file, or a link gives nothing. It is read `maxBytes` at a time; a piece without a
// line feed holds no whole line and is skipped, so one overlong line never stops the reader.
std::vector<JournalEvent> readJournalFrom(const std::string& path, uint64_t& offset, size_t maxBytes = 1 << 20);
// The events in the last `tailBytes` of the journal, oldest first.
std::vector<JournalEvent> readJournalTail(const std::string& path, size_t tailBytes = 64 * 1024);

// The journal a session's events go to: the one spawn fixed in the session's environment
// (QUORVANE_JOURNAL, when it names a journal of this session), else the one named by the
// hash of `projectRoot`, for sessions made before spawn fixed it.
std::string sessionJournalPath(const std::string& session, const std::string& envJournal,
                               const std::string& projectRoot);
// The project's Claude Code settings register session-hook: .claude/settings.json or
// settings.local.json under the root. (A .codex/hooks.json there is no sign: Codex runs only
// the hooks file of its own home.)
bool projectRegistersSessionHook(const std::string& projectRoot);
// The session's hooks can add to the journal at `path`: it is a regular file of this user,
// or its folder lets this user make it, and that file system has room left. Where it cannot
// be written (another user's file at the name, a full disk), missing events say nothing.
bool journalWritable(const std::string& path);

// What the journal says of the current turn, folded event by event in the journal's order.
// The turn begins at the newest UserPromptSubmit; a Stop or StopFailure after it ends the
// turn whenever it came. Without any prompt in the journal, only an end newer than the
// watch's start counts: an older one belongs to a turn nobody asked about. A permission
// Notification in the current turn (by the same test) stands until the turn ends.
struct TurnSignals {
  bool prompted = false;   // a UserPromptSubmit was seen
  bool started = false;    // the agent's own SessionStart or prompt was seen: it ran
  std::optional<JournalEvent> end;  // the Stop or StopFailure that ended the current turn
  std::optional<JournalEvent> permission;  // the first permission Notification of the current turn
};
void foldTurn(TurnSignals& t, const JournalEvent& e, int64_t watchStartMs);

// The exit status the session's command script recorded (QUORVANE_EXIT_STATUS in the
// session's environment), if it has ended.
std::optional<int64_t> recordedExitStatus(const std::map<std::string, std::string>& env);

// What one journal event says of the session: its state and detail, or nothing for an
// event that says nothing of it (a Notification of another kind, an unknown event).
struct EventMeaning {
  std::string state;
  std::string detail;
};
std::optional<EventMeaning> eventMeaning(const JournalEvent& e);

// Everything session-state looks at, gathered without writing anything.
struct SessionObservation {
  bool present = false;
  int64_t sessionAge = -1;     // seconds since the session was made, -1 when unknown
  std::optional<int64_t> exitStatus;  // the command's exit status, once the session recorded it
  std::string paneStatus;      // alive, exited:0 or crashed:N
  int64_t paneDeadAt = 0;      // seconds since the epoch, 0 when unknown
  bool agentAlive = false;     // the agent's process runs under the pane
  bool agentHeld = false;      // ... but a stop signal holds it (state T)
  std::string paneState;       // the pane text alone: working, turn_complete, failed, waiting_for_permission,
                               // waiting_for_input, unknown
  std::string paneDetail;      // why, where the pane says: api_error, permission_prompt, prompt_not_submitted, ...
  int64_t paneChangedAt = 0;   // the pane's last output, seconds since the epoch, 0 when unknown
  bool paneInterruptHint = false;  // the pane offers to interrupt a running turn (esc/ctrl+c to interrupt)
  std::vector<JournalEvent> events;  // the journal's newest events, oldest first
};

struct SessionSignal {
  std::string state;   // working, waiting_for_permission, waiting_for_input, turn_complete, failed,
                       // stopped, exited, crashed, gone, starting or unknown
  std::string source;  // hook, pane or process
  std::string since;   // UTC time of the evidence, "" when unknown
  std::string detail;  // e.g. rate_limit, an exit code, a notification type
  std::string paneState;
};

// How long a fresh session may show no agent before its absence counts as an end.
inline constexpr int64_t kAgentStartSeconds = 15;

// How long after an event the pane may go on changing before the event counts as stale.
inline constexpr int64_t kStaleEventSeconds = 5;

// The combining rules, in this order:
//  1. no session: gone; a dead pane: crashed with its exit code, or exited (source process);
//  2. the agent's process gone from a live pane (source process): crashed with the command's
//     exit status when the session recorded a non-zero one; exited with the SessionEnd
//     reason when that was the last event; exited with "0" for a recorded 0; starting while
//     nothing says the agent ever ran (no status, no event) and the session is younger than
//     kAgentStartSeconds; else exited with no_agent_process;
//  3. the agent held by a stop signal: stopped, agent_stopped (source process);
//  4. the newest event that says something (eventMeaning) decides while the process lives
//     (source hook), except that an event the pane outlived by more than kStaleEventSeconds
//     and that says the agent rests (turn_complete, waiting_for_input,
//     waiting_for_permission, failed) gives way to a pane that says working and offers to
//     interrupt a running turn (source pane, detail stale_<event>): the agent went on
//     without a hook telling. The working verdict alone is not enough: Claude 2.x always
//     shows a "·", and a resting pane still changes now and then; and an event that says
//     working gives way to a dialog the pane shows during the turn (detail permission_prompt
//     or elicitation_dialog, source pane): its Notification comes seconds later, if at all;
//  5. no such event: the pane's own state and its detail (source pane).
SessionSignal combineSessionSignals(const SessionObservation& o);

// What a live pane's text says (the capture as tmux gave it; `failed` when capturing failed),
// for a session whose AI_AGENT is `aiAgent`: sets paneState, paneDetail and paneInterruptHint, and
// returns true for a Codex session. Observers that gather panes in bulk call it too.
bool readPaneText(SessionObservation& o, std::string_view rawCapture, bool failed, std::string_view aiAgent);

// Observes the session through tmux, ps and the journal; reads only.
SessionObservation observeSession(const std::string& session, const std::string& projectRoot);
