/*
 * Looks up what a command prints for a session phase: the phase picks a row of a constant table
 * and the reporter picks a column in it. The row is found by using the phase's enum value as an
 * index, with no search, so two compile-time checks tie the table's order to kSessionPhases and
 * the enum. Nothing here changes at run time, and the views handed out point at string literals,
 * so callers may keep them.
 */
#include "session_phase.h"

#include <iterator>

namespace {

// One state and what each command prints for it; an empty state word: the command never
// reports this state. docs/agent-signals.md shows the same table, row for row.
struct PhaseRow {
  SessionPhase phase;
  std::string_view name;
  // Rows are filled by position and these six share one type, so swapping two columns in a row
  // still compiles and passes both checks below.
  PhaseWords monitor, sessionState, board, heartbeat, tmuxStatus, codexStatus;
};

using P = SessionPhase;
// Its empty state is what phaseWords tests for, so a column with this value yields nullopt.
constexpr PhaseWords kNone{};

constexpr PhaseRow kPhaseRows[] = {
    // phase, name: monitor-session | session-state | board | heartbeat-check | tmux-status-check | codex-status-check
    {P::starting, "starting", kNone, {"starting", "", "no_agent_process"}, {"starting", "", "no_agent_process"}, kNone,
     {"just_started", "idle", ""}, {"just_started", "idle", ""}},
    {P::working, "working", kNone, {"working", "", ""}, {"working", "", ""}, {"alive", "", ""},
     {"in_progress", "active", ""}, {"in_progress", "active", ""}},
    {P::waitingForInput, "waitingForInput", kNone, {"waiting_for_input", "", ""}, {"waiting_for_input", "", ""},
     {"idle", "", ""}, kNone, kNone},
    {P::waitingForPermission, "waitingForPermission", {"stuck", "", "permission_prompt"},
     {"waiting_for_permission", "", "permission_prompt"}, {"waiting_for_permission", "", "permission_prompt"}, kNone,
     {"stuck", "idle", "permission_prompt"}, kNone},
    {P::atDialog, "atDialog", {"stuck", "", ""}, {"waiting_for_input", "", ""}, {"waiting_for_input", "", ""}, kNone,
     {"stuck", "idle", ""}, kNone},
    {P::turnComplete, "turnComplete", {"completed", "", "normal_completion"}, {"turn_complete", "", ""},
     {"turn_complete", "", ""}, {"completed", "", ""}, {"completed", "idle", ""}, {"completed", "idle", ""}},
    {P::failed, "failed", {"crashed", "", ""}, {"failed", "", ""}, {"failed", "", ""}, kNone, {"crashed", "idle", ""},
     kNone},
    {P::rateLimited, "rateLimited", {"crashed", "", "hook_rate_limit"}, {"failed", "", "rate_limit"},
     {"failed", "", "rate_limit"}, kNone, kNone, kNone},
    {P::stalled, "stalled", {"stuck", "", "never_active"}, kNone, kNone, kNone, {"stuck", "idle", ""},
     {"stuck", "idle", ""}},
    {P::stopped, "stopped", {"stuck", "", "agent_stopped"}, {"stopped", "", "agent_stopped"},
     {"stopped", "", "agent_stopped"}, kNone, kNone, kNone},
    {P::exited, "exited", {"completed", "", "normal_completion"}, {"exited", "", ""}, {"exited", "", ""},
     {"dead", "", ""}, {"completed", "idle", ""}, {"completed", "idle", ""}},
    {P::crashed, "crashed", {"crashed", "", ""}, {"crashed", "", ""}, {"crashed", "", ""}, {"dead", "", ""},
     {"crashed", "crashed", ""}, kNone},
    {P::gone, "gone", {"not_found", "", "session_gone"}, {"gone", "", "session_gone"}, {"gone", "", "session_gone"},
     {"error", "", "session_not_found"}, {"not_found", "not_found", ""}, {"error", "error", "session_not_found"}},
    {P::timedOut, "timedOut", {"timeout", "", ""}, kNone, kNone, kNone, kNone, kNone},
    {P::interrupted, "interrupted", {"interrupted", "", ""}, kNone, kNone, kNone, kNone, kNone},
    {P::unverified, "unverified", {"incomplete", "", "workflow_not_verified"}, kNone, kNone, kNone, kNone, kNone},
    {P::unknown, "unknown", kNone, {"unknown", "", ""}, {"unknown", "", ""}, {"error", "", ""},
     {"error", "error", "capture_failed"}, kNone},
};

// Equal lengths let rowsInEnumOrder index both arrays with one counter.
static_assert(std::size(kPhaseRows) == std::size(kSessionPhases));

constexpr bool rowsInEnumOrder() {
  for (size_t i = 0; i < std::size(kPhaseRows); i++) {
    // Both links matter: row to list, and list to enum value. With the stalled and stopped rows
    // swapped, i = 8 finds stopped where stalled is listed, and the build stops.
    if (kPhaseRows[i].phase != kSessionPhases[i] || size_t(kSessionPhases[i]) != i) return false;
  }
  return true;
}
static_assert(rowsInEnumOrder(), "the table holds one row per phase, in the enum's order");

// Unchecked index: the phase must be a declared enumerator, never a number cast from outside.
const PhaseRow& rowOf(SessionPhase phase) { return kPhaseRows[size_t(phase)]; }

}  // namespace

std::optional<PhaseWords> phaseWords(SessionPhase phase, PhaseReporter reporter) {
  const PhaseRow& row = rowOf(phase);
  // Stays null for a reporter value outside the enum, which then ends as nullopt too.
  const PhaseWords* w = nullptr;
  switch (reporter) {
    case PhaseReporter::monitor: w = &row.monitor; break;
    case PhaseReporter::sessionState: w = &row.sessionState; break;
    case PhaseReporter::board: w = &row.board; break;
    case PhaseReporter::heartbeat: w = &row.heartbeat; break;
    case PhaseReporter::tmuxStatus: w = &row.tmuxStatus; break;
    case PhaseReporter::codexStatus: w = &row.codexStatus; break;
  }
  // For example, gone (row 12) with heartbeat gives "error" and "session_not_found", while working
  // with monitor meets kNone and gives nothing.
  if (!w || w->state.empty()) return std::nullopt;
  return *w;
}

std::string_view phaseWord(SessionPhase phase, PhaseReporter reporter) {
  auto w = phaseWords(phase, reporter);
  // The empty view is unambiguous, since phaseWords never returns words with an empty state.
  return w ? w->state : std::string_view();
}

std::string_view phaseName(SessionPhase phase) { return rowOf(phase).name; }
