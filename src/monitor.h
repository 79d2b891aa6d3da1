// monitor-session: waits in the foreground for an agent session to end (completed,
// stuck, crashed, gone, or out of polls or time) and reports how it ended in one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "journal.h"
#include "process.h"
#include "session_phase.h"

// Seconds to sleep after a poll that found the session working or starting: the check's
// estimate, capped at 180 s for codex and 120 s otherwise; a starting session waits at
// least 10 s, so that an agent still drawing its first screen is not called stuck.
int64_t monitorWait(SessionPhase phase, int64_t waitEstimate, bool codex);

// Prints the result line, JSON (keys in their fixed order) or CSV, and returns 0.
int outputMonitorResult(bool jsonOutput, const std::string& state, int64_t done, int64_t total,
                        const std::string& outputFile, const std::string& reason);

// The path of a non-empty file with the session's last output: `outputFile` itself, else
// a fresh fallback capture of the live session, else the session's output file; "" when
// none of them holds anything.
// Its tmux calls end by `deadline`.
std::string verifyOrCreateOutput(const std::string& outputFile, const std::string& sessionName,
                                 const std::string& projectHash, Deadline deadline = std::nullopt);

// What one look at a watched session shows, gathered once a second (observeWatch in the
// monitor) from tmux's view of the session, /proc, the session's journal and the clock.
struct WatchObservation {
  int64_t elapsed = 0;          // seconds since the watch began
  int64_t nowMs = 0;            // the clock, in milliseconds since the epoch (as journal events)
  int64_t budget = 0;           // the time budget, seconds
  int64_t budgetMinutes = 0;    // the same, as given, for the reason exceeded_<N>m
  bool sessionGone = false;     // the session was there and tmux answered that it is gone (a time-out is no answer)
  bool agentRunning = false;    // the agent's process runs below the pane
  bool agentSeen = false;       // it ran during this watch, or the session's poll memory or journal says it ran
  int64_t agentAge = 0;         // seconds the running agent has run
  std::optional<int64_t> exitStatus;  // recorded by the session's command script when the command ended
  bool exitStatusKnowable = false;    // the command runs from a script that records its status
  std::string notFound;         // a command word the script's shell could not find (QUORVANE_NOT_FOUND)
  int64_t agentGoneFor = 0;     // seconds this watch has found no agent running
  int64_t agentHeldFor = 0;     // seconds the running agent has been held by a stop signal (0: it is not)
  bool codex = false;           // a Codex session
  // What says the session's hook events are recorded. Claude Code runs the hooks its
  // project's settings register; Codex runs only those of its own home, with hooks turned
  // on and trusted, so for Codex only an event in the journal shows that its hooks run.
  bool projectHooks = false;    // the project's Claude Code settings register session-hook
  bool journalEvents = false;   // the journal holds an event of the session
  bool journalWritable = true;  // the journal can be written (a planted file, a full disk: no)
  TurnSignals turn;             // the journal's current turn (nothing with --no-signals)
};

// What the watch does after a look: carry on; hold (the agent has ended, its exit status is
// on its way: a quiet pane must not be read as completed meanwhile); or end with a state and
// a reason. A completed end goes through the review check for review sessions. The state is
// printed in the monitor's words (phaseWords); the reason is the one the table fixes for the
// phase, else the detail the session gave (an exit code, a hook's error).
struct WatchDecision {
  enum Kind { carryOn, hold, end } kind = carryOn;
  SessionPhase phase = SessionPhase::working;
  std::string reason;
};

// How long an ended agent's exit status may take to be recorded before the pane decides.
inline constexpr int64_t kExitStatusGraceSeconds = 3;
// How long a Claude agent may run without a submitted prompt.
inline constexpr int64_t kPromptSeconds = 60;
// How long a permission Notification must stand before it ends the watch: the agent sends
// it after its dialog has waited some seconds; an end of the turn that follows at once wins.
inline constexpr int64_t kPermissionSeconds = 3;
// How long an agent may be held by a stop signal before the watch calls it stuck: a stop
// that someone attached to the pane undoes at once is no end.
inline constexpr int64_t kHeldSeconds = 30;

// The watch's rules, the first that applies decides (the phase it ends on, then the
// monitor's words for it):
//  1. the budget is used up: timedOut: timeout, exceeded_<N>m;
//  2. the session is gone: gone: not_found, session_gone;
//  3. the current turn ended in the journal: a StopFailure gives failed (rateLimited for
//     rate_limit): crashed, hook_<error>; a Stop turnComplete: completed, normal_completion;
//  4. the agent's process is gone (after it was seen, or with a recorded status):
//     a. a recorded 127 with a command word the script could not find: crashed,
//        command_not_found; a recorded status N other than 0: crashed, exit_code_N; a
//        recorded 0: crashed, no_turn_complete for a Codex session whose hooks ran (its
//        journal holds events) and saw no turn complete in a journal they can still write,
//        else exited: completed, normal_completion: the command script records the status of the
//        command as written, whatever the agent is called;
//     b. no status yet where the session records one, for under kExitStatusGraceSeconds: hold;
//     c. otherwise the pane decides (carry on);
//  5. the running agent's current turn has waited at a permission prompt (its Notification)
//     for kPermissionSeconds: waitingForPermission: stuck, permission_prompt;
//  6. the agent has been held by a stop signal for kHeldSeconds: stopped: stuck, agent_stopped;
//  7. a Claude session with hooks (the project registers them or the journal holds events)
//     whose journal can be written, and whose agent has run kPromptSeconds without a
//     submitted prompt: atDialog: stuck, prompt_not_submitted. Where the journal cannot be written
//     the missing events say nothing, and the pane decides;
//  8. carry on: the pane checks decide.
WatchDecision decideWatch(const WatchObservation& o);
