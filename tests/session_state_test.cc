// The rules that combine the session, the agent's process, the hook journal and the pane
// into one state, what each hook event means there, and what a pane's text says.
#include <gtest/gtest.h>

#include "cli_helper.h"
#include "journal_events.h"
#include "session_state.h"
#include "status_checks.h"
#include "text.h"
#include "tmux_fixture.h"

namespace {

using P = SessionPhase;

SessionObservation alive(SessionPhase paneState, int64_t changedAt, std::vector<JournalEvent> events) {
  SessionObservation o;
  o.present = true;
  o.paneStatus = "alive";
  o.agentAlive = true;
  o.paneState = paneState;
  o.paneChangedAt = changedAt;
  o.events = std::move(events);
  return o;
}

std::string line(const SessionSignal& s) {
  // In session-state's words, as it prints them.
  auto word = [](SessionPhase p) { return std::string(phaseWord(p, PhaseReporter::sessionState)); };
  return word(s.phase) + "," + s.source + "," + s.since + "," + s.detail + "," + word(s.paneState);
}

TEST(SessionState, EachStateFromItsEvidence) {
  const int64_t t = 1'800'000'000;  // seconds
  SessionObservation gone;
  SessionObservation crashed;
  crashed.present = true;
  crashed.paneStatus = "crashed:137";
  crashed.paneDeadAt = t;
  SessionObservation exited = crashed;
  exited.paneStatus = "exited:0";
  SessionObservation noAgent = alive(P::waitingForInput, t, {ev("Stop", t * 1000)});
  noAgent.agentAlive = false;
  SessionObservation ended = alive(P::working, t, {ev("SessionEnd", t * 1000, "reason", "prompt_input_exit")});
  ended.agentAlive = false;
  // The agent's command recorded its exit status.
  SessionObservation failedRun = ended;
  failedRun.exitStatus = 3;
  SessionObservation cleanRun = noAgent;
  cleanRun.exitStatus = 0;
  // A fresh session whose agent has not shown up yet, and an old one whose never did.
  SessionObservation fresh = alive(P::waitingForInput, t, {});
  fresh.agentAlive = false;
  fresh.sessionAge = 2;
  SessionObservation stale = fresh;
  stale.sessionAge = kAgentStartSeconds;
  SessionObservation quickCrash = fresh;
  quickCrash.exitStatus = 1;
  // A stop signal holds the agent: whatever its last event said, its turn cannot go on.
  SessionObservation held = alive(P::working, t, {ev("UserPromptSubmit", t * 1000)});
  held.agentHeld = true;
  SessionObservation heldAtRest = alive(P::waitingForInput, t, {ev("Stop", t * 1000)});
  heldAtRest.agentHeld = true;

  struct Case {
    const char* name;
    SessionObservation o;
    std::string want;
  } cases[] = {
      {"gone", gone, "gone,process,,session_gone,gone"},
      {"crashed", crashed, "crashed,process,2027-01-15T08:00:00Z,137,crashed"},
      {"exited pane", exited, "exited,process,2027-01-15T08:00:00Z,0,exited"},
      {"process gone", noAgent, "exited,process,2027-01-15T08:00:00Z,no_agent_process,waiting_for_input"},
      {"process gone after SessionEnd", ended, "exited,process,t1800000000,prompt_input_exit,working"},
      {"status N wins over SessionEnd", failedRun, "crashed,process,2027-01-15T08:00:00Z,3,working"},
      {"status 0", cleanRun, "exited,process,2027-01-15T08:00:00Z,0,waiting_for_input"},
      {"not started yet", fresh, "starting,process,,no_agent_process,waiting_for_input"},
      {"never started", stale, "exited,process,2027-01-15T08:00:00Z,no_agent_process,waiting_for_input"},
      {"ended before it was seen", quickCrash, "crashed,process,2027-01-15T08:00:00Z,1,waiting_for_input"},
      {"held mid-turn", held, "stopped,process,,agent_stopped,working"},
      {"held after its Stop", heldAtRest, "stopped,process,,agent_stopped,waiting_for_input"},
      {"started", alive(P::working, t, {ev("SessionStart", t * 1000, "source", "startup")}),
       "waiting_for_input,hook,t1800000000,startup,working"},
      {"prompt", alive(P::waitingForInput, t, {ev("UserPromptSubmit", t * 1000)}),
       "working,hook,t1800000000,,waiting_for_input"},
      {"permission", alive(P::working, t, {ev("Notification", t * 1000, "notificationType", "permission_prompt")}),
       "waiting_for_permission,hook,t1800000000,permission_prompt,working"},
      {"permission by its message", alive(P::working, t, {ev("Notification", t * 1000, "message", "Claude needs your permission to use Bash")}),
       "waiting_for_permission,hook,t1800000000,permission_prompt,working"},
      {"idle", alive(P::working, t, {ev("Notification", t * 1000, "notificationType", "idle_prompt")}),
       "waiting_for_input,hook,t1800000000,idle_prompt,working"},
      {"stop", alive(P::working, t, {ev("UserPromptSubmit", t * 1000 - 9000), ev("Stop", t * 1000)}),
       "turn_complete,hook,t1800000000,,working"},
      {"rate limit", alive(P::working, t, {ev("StopFailure", t * 1000, "error", "rate_limit")}),
       "failed,hook,t1800000000,rate_limit,working"},
      {"ending", alive(P::working, t, {ev("SessionEnd", t * 1000, "reason", "logout")}),
       "exited,hook,t1800000000,logout,working"},
      // An event that says nothing of the state leaves the one before it standing.
      {"other notification", alive(P::working, t, {ev("Stop", t * 1000), ev("Notification", t * 1000 + 10, "notificationType", "auth_success")}),
       "turn_complete,hook,t1800000000,,working"},
      {"no events", alive(P::turnComplete, t, {}), "turn_complete,pane,2027-01-15T08:00:00Z,,turn_complete"},
      {"no events, no capture", alive(P::unknown, 0, {}), "unknown,pane,,,unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(line(combineSessionSignals(c.o)), c.want) << c.name;
}

SessionObservation busy(int64_t changedAt, std::vector<JournalEvent> events) {
  SessionObservation o = alive(P::working, changedAt, std::move(events));
  o.paneInterruptHint = true;
  return o;
}

TEST(SessionState, AnEventThePaneOutlivedIsUsedWithCare) {
  const int64_t t = 1'800'000'000;
  // The pane went on changing more than five seconds after the Stop and shows a running
  // turn: the agent went on without a hook telling.
  EXPECT_EQ(line(combineSessionSignals(busy(t + 6, {ev("Stop", t * 1000)}))),
            "working,pane,2027-01-15T08:00:06Z,stale_stop,working");
  EXPECT_EQ(line(combineSessionSignals(busy(t + 6, {ev("StopFailure", t * 1000, "error", "rate_limit")}))),
            "working,pane,2027-01-15T08:00:06Z,stale_stop_failure,working");
  // Within the grace, a working verdict without a running turn (Claude 2.x's "·"), a pane
  // that rests too, or an event that says working: the hook stands.
  EXPECT_EQ(combineSessionSignals(busy(t + 5, {ev("Stop", t * 1000)})).source, "hook");
  EXPECT_EQ(combineSessionSignals(alive(P::working, t + 60, {ev("Stop", t * 1000)})).phase, P::turnComplete);
  EXPECT_EQ(combineSessionSignals(alive(P::waitingForInput, t + 60, {ev("Stop", t * 1000)})).phase, P::turnComplete);
  EXPECT_EQ(combineSessionSignals(alive(P::waitingForInput, t + 60, {ev("UserPromptSubmit", t * 1000)})).phase,
            P::working);
  // A dialog the turn drew before its Notification came: the pane says what the agent waits at.
  SessionObservation asking = alive(P::waitingForPermission, t + 1, {ev("UserPromptSubmit", t * 1000)});
  asking.paneDetail = "permission_prompt";
  EXPECT_EQ(line(combineSessionSignals(asking)),
            "waiting_for_permission,pane,2027-01-15T08:00:01Z,permission_prompt,waiting_for_permission");
  asking.paneState = P::atDialog;
  asking.paneDetail = "elicitation_dialog";
  EXPECT_EQ(line(combineSessionSignals(asking)),
            "waiting_for_input,pane,2027-01-15T08:00:01Z,elicitation_dialog,waiting_for_input");
}

// The screens the real agents showed (tests/fixtures/real-screens), each with its class:
// the pane check's verdict and detail for Claude panes, and what session-state's pane
// reading makes of it. Screens whose class the older rules already gave rightly are here
// too, so that mending the rules for one screen cannot move another.
TEST(PaneRules, RealScreensTakeTheirClass) {
  struct Case {
    const char* file;
    const char* agent;    // the session's AI_AGENT
    const char* verdict;  // claudePaneReading, "" for Codex panes
    const char* detail;
    const char* paneState;  // in session-state's words
  } cases[] = {
      // claude 2.1.353
      {"claude-interactive-plain-onboarded-no-key-trusted.t02s.txt", "claude", "dialog", "prompt_not_submitted", "waiting_for_input"},
      {"claude-interactive-plain-onboarded-no-key-trusted.t09s.txt", "claude", "working", "", "working"},
      {"claude-interactive-dummy-key-hello-no-network.t30s.txt", "claude", "working", "", "working"},
      {"claude-interactive-plain-onboarded-no-key-trusted.t26s.txt", "claude", "failed", "authentication_failed", "failed"},
      {"claude-interactive-hello-interrupt-then-quit.final-visible.txt", "claude", "working", "", "working"},
      // claude 2.1.358: finished turns (a summary without minutes, and one with), failed
      // ones, work going on, the permission prompt, the first-run screens
      {"r1-claude-hooks-after.txt", "claude", "completed", "", "turn_complete"},
      {"r1n-claude-nohooks-after.txt", "claude", "completed", "", "turn_complete"},
      {"r2n-claude-sleep90-nohooks-after.txt", "claude", "completed", "", "turn_complete"},
      {"r3a-claude-500-hooks-retrying.txt", "claude", "working", "", "working"},
      {"r3n-claude-500-nohooks-api-error-final.txt", "claude", "failed", "api_error", "failed"},
      {"r6a-claude-sigkill-hooks-before-signal.txt", "claude", "working", "", "working"},
      {"r6a-claude-sigkill-hooks-after-signal.txt", "claude", "working", "", "working"},
      {"r5-claude-permission-hooks-permission-prompt.txt", "claude", "dialog", "permission_prompt", "waiting_for_permission"},
      {"r7a-fresh-home-enotfound-exit1.txt", "claude", "idle", "", "waiting_for_input"},
      {"r7b-onboarded-only-trust-dialog.txt", "claude", "dialog", "prompt_not_submitted", "waiting_for_input"},
      {"r7c-onb-trust-apikey-dialog.txt", "claude", "dialog", "prompt_not_submitted", "waiting_for_input"},
      {"r7d-bypass-dialog-at-stuck.txt", "claude", "dialog", "prompt_not_submitted", "waiting_for_input"},
      // codex 0.177.3 and 0.177.4, read by the Codex rules
      {"codex-interactive-dummy-key-logged-in-hello-no-network.t21s.txt", "codex", "", "", "working"},
      {"codex-exec-sandbox-workspace-write-hello-git-dummy-key-no-network.t65s.txt", "codex", "", "", "working"},
      {"c1-codex-wrapper-nohooks-after.txt", "codex", "", "", "turn_complete"},
      {"c3n-codex-500-nohooks-at-monitor-answer.txt", "codex", "", "", "working"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string screen = TmuxServer::realScreen(c.file);
    ASSERT_FALSE(trimSpace(screen).empty());
    if (*c.verdict) {
      ClaudePane pane = claudePaneReading(filterInputBox(screen));
      EXPECT_EQ(pane.verdict, c.verdict);
      EXPECT_EQ(pane.detail, c.detail);
    }
    SessionObservation o;
    EXPECT_EQ(readPaneText(o, screen, false, c.agent), std::string_view(c.agent) == "codex");
    EXPECT_EQ(phaseWord(o.paneState, PhaseReporter::sessionState), c.paneState);
    EXPECT_EQ(o.paneDetail, c.detail);
  }
}

TEST(SessionState, PaneVerdictsFollowThePaneCheck) {
  EXPECT_EQ(claudePaneVerdict("✻ Worked for 1m 5s\n✻ Editing"), "completed");
  EXPECT_EQ(claudePaneVerdict("✻ Worked for 45s"), "working");  // ✻ is a spinner sign
  EXPECT_EQ(claudePaneVerdict("  Waiting for input\n  ? for shortcuts"), "idle");
  EXPECT_EQ(claudePaneVerdict("Thinking"), "working");
  EXPECT_TRUE(codexPaneFinished("tokens used\n1234"));
  EXPECT_FALSE(codexPaneFinished("• Working (8s • esc to interrupt)"));
}

}  // namespace
