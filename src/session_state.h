// session-state: one answer for a session that combines the agent's process, its hook
// journal and its pane. observeSession gathers (tmux, /proc, the journal; reads only),
// combineSessionSignals decides; the board judges its rows by the same rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal.h"
#include "session_phase.h"

// The exit status the session's command script recorded (QUORVANE_EXIT_STATUS in the
// session's environment), if it has ended.
std::optional<int64_t> recordedExitStatus(const std::map<std::string, std::string>& env);

// Everything session-state looks at, gathered without writing anything.
struct SessionObservation {
  bool present = false;
  int64_t sessionAge = -1;     // seconds since the session was made, -1 when unknown
  std::optional<int64_t> exitStatus;  // the command's exit status, once the session recorded it
  std::string paneStatus;      // alive, exited:0 or crashed:N
  int64_t paneDeadAt = 0;      // seconds since the epoch, 0 when unknown
  bool agentAlive = false;     // the agent's process runs under the pane
  bool agentHeld = false;      // ... but a stop signal holds it (state T)
  SessionPhase paneState = SessionPhase::unknown;  // the pane text alone: working, turnComplete, failed,
                                                  // waitingForPermission, atDialog, waitingForInput, unknown
  std::string paneDetail;      // why, where the pane says: api_error, permission_prompt, prompt_not_submitted, ...
  int64_t paneChangedAt = 0;   // the pane's last output, seconds since the epoch, 0 when unknown
  bool paneInterruptHint = false;  // the pane offers to interrupt a running turn (esc/ctrl+c to interrupt)
  std::vector<JournalEvent> events;  // the journal's newest events, oldest first
};

// session-state's answer; the states are printed in its words (phaseWords).
struct SessionSignal {
  SessionPhase phase = SessionPhase::unknown;  // working, waitingForPermission, waitingForInput, atDialog,
                                               // turnComplete, failed, rateLimited, stopped, exited, crashed,
                                               // gone, starting or unknown
  std::string source;  // hook, pane or process
  std::string since;   // UTC time of the evidence, "" when unknown
  std::string detail;  // e.g. rate_limit, an exit code, a notification type
  SessionPhase paneState = SessionPhase::unknown;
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
//     and that says the agent rests (turnComplete, waitingForInput, atDialog,
//     waitingForPermission, failed, rateLimited) gives way to a pane that says working and
//     offers to interrupt a running turn (source pane, detail stale_<event>): the agent went
//     on without a hook telling. The working verdict alone is not enough: Claude 2.x always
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
