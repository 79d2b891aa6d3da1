// The one table of session states and each command's words for them, checked against the
// rules that decide the states (session-state's, the board's, the watch's), and against the
// table docs/agent-signals.md shows. The status checks' words are checked through the
// executable in tests/cli/session_words_test.cc.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <set>

#include "cli_helper.h"
#include "journal_events.h"
#include "monitor.h"
#include "session_phase.h"
#include "session_state.h"
#include "text.h"

namespace {

using P = SessionPhase;
using R = PhaseReporter;

constexpr int64_t kAt = 1'800'000'000'000;  // the events' time, ms

JournalEvent event(std::string name, std::string field = "", std::string value = "") {
  return ev(std::move(name), kAt, std::move(field), std::move(value));
}

SessionObservation live(SessionPhase pane, std::vector<JournalEvent> events = {}) {
  SessionObservation o;
  o.present = true;
  o.paneStatus = "alive";
  o.agentAlive = true;
  o.paneState = pane;
  o.paneChangedAt = 1'800'000'000;
  o.events = std::move(events);
  return o;
}

// The words as session-state prints them: state and detail.
std::string said(const SessionSignal& s) {
  return std::string(phaseWord(s.phase, R::sessionState)) + "," + s.detail;
}

// Each state session-state reports comes from its rules over some evidence; the states it
// never reports are those no rule gives. The board judges its rows by the same rules, so
// its words are session-state's.
TEST(SessionPhaseWords, SessionStateAndTheBoardFromTheirRules) {
  SessionObservation gone;
  SessionObservation crashed;
  crashed.present = true;
  crashed.paneStatus = "crashed:137";
  SessionObservation exited = crashed;
  exited.paneStatus = "exited:0";
  SessionObservation starting = live(P::waitingForInput);
  starting.agentAlive = false;
  starting.sessionAge = 1;
  SessionObservation stopped = live(P::working);
  stopped.agentHeld = true;
  SessionObservation dialog = live(P::atDialog);
  dialog.paneDetail = "prompt_not_submitted";
  const std::map<SessionPhase, SessionObservation> evidence{
      {P::starting, starting},
      {P::working, live(P::waitingForInput, {event("UserPromptSubmit")})},
      {P::waitingForInput, live(P::working, {event("SessionStart")})},
      {P::waitingForPermission, live(P::working, {event("Notification", "notificationType", "permission_prompt")})},
      {P::atDialog, dialog},
      {P::turnComplete, live(P::working, {event("Stop")})},
      {P::failed, live(P::working, {event("StopFailure", "error", "server_error")})},
      {P::rateLimited, live(P::working, {event("StopFailure", "error", "rate_limit")})},
      {P::stopped, stopped},
      {P::exited, exited},
      {P::crashed, crashed},
      {P::gone, gone},
      {P::unknown, live(P::unknown)},
  };
  for (SessionPhase p : kSessionPhases) {
    SCOPED_TRACE(phaseName(p));
    auto words = phaseWords(p, R::sessionState);
    auto board = phaseWords(p, R::board);
    ASSERT_EQ(words.has_value(), evidence.contains(p));
    ASSERT_EQ(board.has_value(), words.has_value());
    if (!words) continue;
    EXPECT_EQ(board->state, words->state);
    EXPECT_EQ(board->reason, words->reason);
    SessionSignal s = combineSessionSignals(evidence.at(p));
    EXPECT_EQ(s.phase, p);
    if (!words->reason.empty()) {
      EXPECT_EQ(s.detail, words->reason);
    }
  }
  // The words themselves, as the commands have always printed them.
  EXPECT_EQ(said(combineSessionSignals(gone)), "gone,session_gone");
  EXPECT_EQ(said(combineSessionSignals(evidence.at(P::rateLimited))), "failed,rate_limit");
  EXPECT_EQ(said(combineSessionSignals(dialog)), "waiting_for_input,prompt_not_submitted");
  EXPECT_EQ(said(combineSessionSignals(stopped)), "stopped,agent_stopped");
}

// A Claude session in the middle of its budget whose agent works, as the watch sees it.
WatchObservation watching() {
  return {.elapsed = 30, .budget = 3600, .budgetMinutes = 60, .agentRunning = true, .agentSeen = true, .agentAge = 20,
          .exitStatusKnowable = true};
}

// The states the watch's own rules end on, in the monitor's words; the rest of the
// monitor's ends (a poll's stalled, failed or dialog screen, a signal, the review check)
// are checked through the executable.
TEST(SessionPhaseWords, TheMonitorsFromTheWatchsRules) {
  auto with = [](auto change) {
    WatchObservation o = watching();
    change(o);
    return o;
  };
  const std::vector<std::pair<SessionPhase, WatchObservation>> cases{
      {P::timedOut, with([](auto& o) { o.elapsed = o.budget; })},
      {P::gone, with([](auto& o) { o.sessionGone = true; })},
      {P::turnComplete, with([](auto& o) { o.turn.end = event("Stop"); })},
      {P::rateLimited, with([](auto& o) { o.turn.end = event("StopFailure", "error", "rate_limit"); })},
      {P::failed, with([](auto& o) { o.turn.end = event("StopFailure", "error", "server_error"); })},
      {P::exited, with([](auto& o) { o.agentRunning = false; o.exitStatus = 0; })},
      {P::crashed, with([](auto& o) { o.agentRunning = false; o.exitStatus = 3; })},
      {P::waitingForPermission, with([](auto& o) {
         o.nowMs = kAt + kPermissionSeconds * 1000;
         o.turn.prompted = true;
         o.turn.permission = event("Notification", "notificationType", "permission_prompt");
       })},
      {P::atDialog, with([](auto& o) { o.projectHooks = true; o.agentAge = kPromptSeconds; })},
      {P::stopped, with([](auto& o) { o.agentHeldFor = kHeldSeconds; })},
  };
  std::set<SessionPhase> decided;
  for (const auto& [p, o] : cases) {
    SCOPED_TRACE(phaseName(p));
    decided.insert(p);
    auto words = phaseWords(p, R::monitor);
    ASSERT_TRUE(words.has_value());
    WatchDecision d = decideWatch(o);
    EXPECT_EQ(d.kind, WatchDecision::end);
    EXPECT_EQ(d.phase, p);
    if (!words->reason.empty()) {
      EXPECT_EQ(d.reason, words->reason);
    }
  }
  // A working or starting session, or one the monitor cannot read, is watched on.
  for (SessionPhase p : {P::starting, P::working, P::waitingForInput, P::unknown}) {
    EXPECT_FALSE(phaseWords(p, R::monitor).has_value()) << phaseName(p);
  }
  EXPECT_EQ(decideWatch(watching()).kind, WatchDecision::carryOn);
}

// The four names of an unknown session, and the two of a rate-limited turn, stay.
TEST(SessionPhaseWords, OneStateManyWords) {
  auto all = [](SessionPhase p) {
    std::string out;
    for (PhaseReporter r : kPhaseReporters) {
      auto w = phaseWords(p, r);
      out += w ? std::string(w->state) + "/" + std::string(w->status) + "/" + std::string(w->reason) : "-";
      out += " ";
    }
    return out;
  };
  EXPECT_EQ(all(P::gone),
            "not_found//session_gone gone//session_gone gone//session_gone error//session_not_found "
            "not_found/not_found/ error/error/session_not_found ");
  EXPECT_EQ(all(P::rateLimited), "crashed//hook_rate_limit failed//rate_limit failed//rate_limit - - - ");
  // Every state is reported by some command, and every name is the enum's own.
  for (SessionPhase p : kSessionPhases) {
    bool any = false;
    for (PhaseReporter r : kPhaseReporters) any = any || phaseWords(p, r).has_value();
    EXPECT_TRUE(any) << phaseName(p);
    EXPECT_TRUE(RE2::FullMatch(std::string(phaseName(p)), "[a-z][A-Za-z]*")) << phaseName(p);
  }
}

// docs/agent-signals.md shows the table: one row per state in the enum's order, named by the
// enum, each cell naming every word this table holds for it, "—" where the command has none.
TEST(SessionPhaseWords, TheDocsTableIsThisTable) {
  const std::string doc = readText(std::string(QUORVANE_SOURCE_DIR) + "/docs/agent-signals.md");
  const size_t at = doc.find(
      "| state | monitor-session | session-state | board | heartbeat-check | tmux-status-check | codex-status-check |");
  ASSERT_NE(at, std::string::npos);
  std::vector<std::vector<std::string>> rows;
  LineCursor lines{std::string_view(doc).substr(at)};
  std::string_view line;
  lines.next(line);  // the header
  lines.next(line);  // its rule
  while (lines.next(line) && line.starts_with("|")) {
    std::vector<std::string> cells;
    std::string_view rest = line.substr(1);
    for (size_t bar; (bar = rest.find(" |")) != std::string_view::npos; rest = rest.substr(bar + 2))
      cells.emplace_back(trimSpace(rest.substr(0, bar)));
    rows.push_back(std::move(cells));
  }
  ASSERT_EQ(rows.size(), std::size(kSessionPhases));
  for (size_t i = 0; i < rows.size(); i++) {
    const SessionPhase p = kSessionPhases[i];
    SCOPED_TRACE(phaseName(p));
    ASSERT_EQ(rows[i].size(), 1 + std::size(kPhaseReporters));
    EXPECT_TRUE(rows[i][0].starts_with("`" + std::string(phaseName(p)) + "`")) << rows[i][0];
    for (size_t c = 0; c < std::size(kPhaseReporters); c++) {
      const std::string& cell = rows[i][c + 1];
      auto words = phaseWords(p, kPhaseReporters[c]);
      SCOPED_TRACE(cell);
      if (!words) {
        EXPECT_TRUE(cell.starts_with("—"));
        continue;
      }
      for (std::string_view w : {words->state, words->status, words->reason}) {
        if (!w.empty()) {
          EXPECT_NE(cell.find("`" + std::string(w) + "`"), std::string::npos) << w;
        }
      }
    }
  }
}

}  // namespace
