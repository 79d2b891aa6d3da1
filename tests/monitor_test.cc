// The watch's rules as a table of observations, without tmux.
#include <gtest/gtest.h>

#include "monitor.h"

namespace {

// Builds an event from its name and error alone; the other fields keep their defaults. An empty
// error on a StopFailure is what the row expecting hook_unknown relies on. `asked` below also uses
// it for a Notification and fills in the rest itself.
JournalEvent turnEnd(std::string event, std::string error = "") {
  JournalEvent e;
  e.event = std::move(event);
  e.error = std::move(error);
  return e;
}

// A Claude session in the middle of its budget whose agent works.
WatchObservation working() {
  // The starting point of every row, so it must itself give "carry on", which the first row
  // checks. A default changed here shifts what all the other rows test.
  WatchObservation o;
  o.elapsed = 30;
  o.budget = 3600;
  // Kept in step with the 3600 seconds above, since the time-out's reason is written from the
  // minutes: exceeded_60m.
  o.budgetMinutes = 60;
  o.agentRunning = o.agentSeen = true;
  o.agentAge = 20;
  // With this set, an ended agent without a status is held for until the grace runs out; the row
  // that clears it carries on at once.
  o.exitStatusKnowable = true;
  return o;
}

// Flattens a decision into one string a row can hold, such as "crashed exit_code_3": the phase's
// word, a space, the reason. For carryOn and hold the phase and reason are left out, so no row
// checks them there.
std::string verdict(const WatchDecision& d) {
  switch (d.kind) {
    case WatchDecision::carryOn: return "carry on";
    case WatchDecision::hold: return "hold";
    case WatchDecision::end: return std::string(phaseWord(d.phase, PhaseReporter::monitor)) + " " + d.reason;
  }
  // Reached only by a kind outside the cases above; "?" equals no row's expected text, so such a
  // row fails.
  return "?";
}

// Several rows make two rules true at once to pin which wins. A used-up budget beats a gone
// session, a gone session beats a Stop, a StopFailure beats exit status 0, and a Stop beats a held
// agent. Reordering the rules in decideWatch shows up in these rows.
TEST(DecideWatch, TheRulesInTheirOrder) {
  // Each call changes a fresh copy of the working observation, so a row states only what differs
  // and cannot affect another row.
  auto with = [](auto change) {
    WatchObservation o = working();
    change(o);
    return o;
  };
  // Clears only agentRunning: agentSeen stays true, which means an agent that was there and has
  // gone. Rows about an agent never seen clear agentSeen themselves, and a row that sets no exit
  // status has none.
  auto ended = [](WatchObservation& o) { o.agentRunning = false; };
  // The turn's permission Notification came `secondsAgo`.
  auto asked = [](WatchObservation& o, int64_t secondsAgo) {
    // Marking the turn as prompted keeps the missing-prompt rule out, so a stuck verdict can come
    // only from the permission prompt.
    o.projectHooks = o.turn.prompted = true;
    // A fixed clock, needed because the prompt's age is the difference of two times: asked 60
    // seconds ago gives an event at 1'799'999'940'000.
    o.nowMs = 1'800'000'000'000;
    o.turn.permission = turnEnd("Notification");
    o.turn.permission->notificationType = "permission_prompt";
    o.turn.permission->unixMs = o.nowMs - secondsAgo * 1000;
  };
  // Limits are tested on both sides through the named constants, and each is inclusive: at
  // kPromptSeconds the watch is stuck, one second less carries on. For an ended agent, reaching
  // kExitStatusGraceSeconds ends the hold. The Codex rows with exit 0 show that no_turn_complete
  // needs journal events, a writable journal and no Stop together; taking away any one gives
  // normal_completion.
  struct Case {
    const char* name;
    WatchObservation o;
    const char* want;
  } cases[] = {
      {"working", working(), "carry on"},
      {"budget used up, whatever else", with([](auto& o) { o.elapsed = 3600; o.sessionGone = true; }), "timeout exceeded_60m"},
      {"session gone", with([](auto& o) { o.sessionGone = true; o.turn.end = turnEnd("Stop"); }), "not_found session_gone"},
      {"turn stopped while the agent stays", with([](auto& o) { o.turn.end = turnEnd("Stop"); }), "completed normal_completion"},
      {"turn failed", with([](auto& o) { o.turn.end = turnEnd("StopFailure", "rate_limit"); }), "crashed hook_rate_limit"},
      {"turn failed, no error given", with([](auto& o) { o.turn.end = turnEnd("StopFailure"); }), "crashed hook_unknown"},
      {"failure before the exit", with([&](auto& o) { ended(o); o.exitStatus = 0; o.turn.end = turnEnd("StopFailure", "server_error"); }), "crashed hook_server_error"},
      {"exit 3", with([&](auto& o) { ended(o); o.exitStatus = 3; }), "crashed exit_code_3"},
      {"exit 0", with([&](auto& o) { ended(o); o.exitStatus = 0; }), "completed normal_completion"},
      // The command script records the status of the command as written: an agent named
      // otherwise, or one that ended before this watch began, is no less done.
      {"exit 0, never seen working", with([&](auto& o) { ended(o); o.agentSeen = false; o.exitStatus = 0; }), "completed normal_completion"},
      {"exit 1 a second after the start", with([&](auto& o) { ended(o); o.agentSeen = false; o.exitStatus = 1; }), "crashed exit_code_1"},
      {"codex exec 0, its hooks ran, no turn complete", with([&](auto& o) { ended(o); o.codex = o.journalEvents = true; o.exitStatus = 0; }), "crashed no_turn_complete"},
      {"codex exec 0, its journal full before the turn's end", with([&](auto& o) { ended(o); o.codex = o.journalEvents = true; o.journalWritable = false; o.exitStatus = 0; }), "completed normal_completion"},
      {"codex exec 0 after its turn complete", with([&](auto& o) { ended(o); o.codex = o.journalEvents = true; o.exitStatus = 0; o.turn.end = turnEnd("Stop"); }), "completed normal_completion"},
      {"codex exec 0 without hooks", with([&](auto& o) { ended(o); o.codex = true; o.exitStatus = 0; }), "completed normal_completion"},
      // Claude's settings say nothing of Codex, and a journal without events means its hooks never ran.
      {"codex exec 0, the project's Claude settings hooked", with([&](auto& o) { ended(o); o.codex = o.projectHooks = true; o.exitStatus = 0; }), "completed normal_completion"},
      {"codex exec 0 seen only by a later watch", with([&](auto& o) { ended(o); o.codex = true; o.agentSeen = false; o.exitStatus = 0; }), "completed normal_completion"},
      {"codex exec 1", with([&](auto& o) { ended(o); o.codex = true; o.exitStatus = 1; }), "crashed exit_code_1"},
      {"ended, status on its way", with([&](auto& o) { ended(o); o.agentGoneFor = kExitStatusGraceSeconds - 1; }), "hold"},
      {"ended, status never came", with([&](auto& o) { ended(o); o.agentGoneFor = kExitStatusGraceSeconds; }), "carry on"},
      {"ended, no status recorded here", with([&](auto& o) { ended(o); o.exitStatusKnowable = false; }), "carry on"},
      {"not started yet", with([&](auto& o) { ended(o); o.agentSeen = false; }), "carry on"},
      {"no prompt for a minute", with([](auto& o) { o.projectHooks = true; o.agentAge = kPromptSeconds; }), "stuck prompt_not_submitted"},
      {"no prompt for a minute, hooked elsewhere", with([](auto& o) { o.journalEvents = true; o.agentAge = kPromptSeconds; }), "stuck prompt_not_submitted"},
      {"no prompt for 59 s", with([](auto& o) { o.projectHooks = true; o.agentAge = kPromptSeconds - 1; }), "carry on"},
      {"prompted long ago", with([](auto& o) { o.projectHooks = true; o.agentAge = 600; o.turn.prompted = true; }), "carry on"},
      {"no prompt, but no hooks to tell", with([](auto& o) { o.agentAge = 600; }), "carry on"},
      {"at a permission prompt", with([&](auto& o) { asked(o, kPermissionSeconds); }), "stuck permission_prompt"},
      {"a permission prompt just asked", with([&](auto& o) { asked(o, kPermissionSeconds - 1); }), "carry on"},
      {"the turn ended after the prompt", with([&](auto& o) { asked(o, 60); o.turn.end = turnEnd("StopFailure", "rate_limit"); }), "crashed hook_rate_limit"},
      {"the agent ended at the prompt", with([&](auto& o) { asked(o, 60); ended(o); o.exitStatus = 130; }), "crashed exit_code_130"},
      {"no prompt, but the journal cannot be written", with([](auto& o) { o.projectHooks = true; o.journalWritable = false; o.agentAge = 600; }), "carry on"},
      {"codex has no prompt rule", with([](auto& o) { o.projectHooks = o.journalEvents = o.codex = true; o.agentAge = 600; }), "carry on"},
      // Held by a stop signal: its turn cannot go on.
      {"held for long enough", with([](auto& o) { o.agentHeldFor = kHeldSeconds; }), "stuck agent_stopped"},
      {"codex held", with([](auto& o) { o.codex = true; o.agentHeldFor = kHeldSeconds; }), "stuck agent_stopped"},
      {"held for a moment", with([](auto& o) { o.agentHeldFor = kHeldSeconds - 1; }), "carry on"},
      {"held after its Stop", with([](auto& o) { o.agentHeldFor = kHeldSeconds; o.turn.end = turnEnd("Stop"); }), "completed normal_completion"},
      {"held before its prompt", with([](auto& o) { o.projectHooks = true; o.agentAge = 600; o.agentHeldFor = kHeldSeconds; }), "stuck agent_stopped"},
  };
  // The decision is taken from the observation alone, so ages and waits are plain fields and no
  // row has to sleep. A failed row prints its name and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(verdict(decideWatch(c.o)), c.want) << c.name;
}

}  // namespace
