// The states of an agent session, one vocabulary inside the code, and the words each command
// that reports a session's state prints for them. The commands grew their words apart (an
// unknown session is session_gone to the monitor, gone to session-state, session_not_found
// to heartbeat-check, not_found to tmux-status-check); those words stay as they are, and
// come from the one table here, at output only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class SessionPhase : uint8_t {
  starting,              // the session is there, its agent not yet
  working,               // a turn runs
  waitingForInput,       // the agent rests at its prompt, ready for a new turn
  waitingForPermission,  // the agent waits at its permission dialog
  atDialog,              // the agent waits at another dialog or question, or for a prompt never sent
  turnComplete,          // the turn ended
  failed,                // the turn failed (an API error, a StopFailure); the error is the detail
  rateLimited,           // the turn failed on a rate limit (a StopFailure rate_limit)
  stalled,               // quiet since it started
  stopped,               // a stop signal holds the agent
  exited,                // the agent ended without a failing status
  crashed,               // the agent or the pane ended with a failing status
  gone,                  // no such session
  timedOut,              // the watch's time or polls ran out first
  interrupted,           // the watch was ended by a signal
  unverified,            // the turn ended, but the review it was for is not recorded as done
  unknown,               // nothing could be read (a failed capture)
};

// The commands that print a session's state, each in its own words.
enum class PhaseReporter : uint8_t { monitor, sessionState, board, heartbeat, tmuxStatus, codexStatus };

// What one command prints for one state: the words this state fixes. A word the session
// itself gives (an exit code, an error, a notification's type) is added by the command.
struct PhaseWords {
  std::string_view state;   // the monitor's final_state; session-state's and the board's state;
                            // heartbeat-check's status; the status checks' SessionState
  std::string_view status;  // the status checks' Status field; "" for the other commands
  std::string_view reason;  // the reason or detail this state always has (the monitor's exit_reason,
                            // session-state's detail, heartbeat-check's and the Codex check's error
                            // reason, the pane check's task field); "" where it varies or is none
};

// The words `reporter` prints for `phase`; nothing when that command never reports this state
// (it reads the session as another: a resting agent's process makes the pane check say
// in_progress, the monitor keeps watching a working session).
std::optional<PhaseWords> phaseWords(SessionPhase phase, PhaseReporter reporter);
// The state word alone, "" when the command never reports this state.
std::string_view phaseWord(SessionPhase phase, PhaseReporter reporter);
// The phase's own name in the code ("turnComplete"), for messages and the table's tests.
std::string_view phaseName(SessionPhase phase);

// Every phase, in the order of the enum.
inline constexpr SessionPhase kSessionPhases[] = {
    SessionPhase::starting,    SessionPhase::working,      SessionPhase::waitingForInput,
    SessionPhase::waitingForPermission, SessionPhase::atDialog, SessionPhase::turnComplete,
    SessionPhase::failed,      SessionPhase::rateLimited,  SessionPhase::stalled,
    SessionPhase::stopped,     SessionPhase::exited,       SessionPhase::crashed,
    SessionPhase::gone,        SessionPhase::timedOut,     SessionPhase::interrupted,
    SessionPhase::unverified,  SessionPhase::unknown};
inline constexpr PhaseReporter kPhaseReporters[] = {PhaseReporter::monitor,   PhaseReporter::sessionState,
                                                    PhaseReporter::board,     PhaseReporter::heartbeat,
                                                    PhaseReporter::tmuxStatus, PhaseReporter::codexStatus};
