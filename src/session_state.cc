/*
 * Works out what an agent session is doing from three kinds of evidence: its tmux pane, its
 * process and its hook journal. observeSession gathers these into a SessionObservation, with
 * readPaneText turning the captured screen into a phase. combineSessionSignals then applies its
 * rules to that record alone, the first match winning, so it makes no tmux or file calls of its
 * own. cmdSessionState joins the two and prints the verdict as one CSV line or as JSON.
 */
#include "session_state.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>

#include "command_table.h"
#include "commands.h"
#include "format.h"
#include "proc_table.h"
#include "project.h"
#include "status_checks.h"
#include "text.h"
#include "tmux.h"

namespace {

// Zero or less means the moment is unknown and gives an empty text, not a date in 1970.
std::string utcAt(int64_t secs) {
  if (secs <= 0) return "";
  return formatUTC(TimePoint(std::chrono::seconds(secs)));
}

// Phases in which the agent is not advancing its turn. Only these can be overruled by later pane
// output in combineSessionSignals.
bool resting(SessionPhase p) {
  using P = SessionPhase;
  return p == P::turnComplete || p == P::waitingForInput || p == P::atDialog || p == P::waitingForPermission ||
         p == P::failed || p == P::rateLimited;
}

}  // namespace

// An unset variable gives no value, which callers must keep apart from a recorded 0: the first
// says nothing of an end, the second is a normal exit.
std::optional<int64_t> recordedExitStatus(const std::map<std::string, std::string>& env) {
  auto it = env.find("QUORVANE_EXIT_STATUS");
  if (it == env.end()) return std::nullopt;
  return parseDecimal(it->second);
}

SessionSignal combineSessionSignals(const SessionObservation& o) {
  using P = SessionPhase;
  if (!o.present) return {P::gone, "process", "", "session_gone", P::gone};
  if (o.paneStatus.starts_with("crashed:"))
    return {P::crashed, "process", utcAt(o.paneDeadAt), o.paneStatus.substr(8), P::crashed};
  if (o.paneStatus.starts_with("exited:"))
    return {P::exited, "process", utcAt(o.paneDeadAt), o.paneStatus.substr(7), P::exited};

  const JournalEvent* newest = nullptr;
  EventMeaning meaning;
  // Walks back from the newest event past those without a meaning, so an unrelated Notification
  // cannot hide an earlier Stop. The pointer kept here refers into o.events.
  for (auto it = o.events.rbegin(); it != o.events.rend(); ++it) {
    if (auto m = eventMeaning(*it)) {
      newest = &*it;
      meaning = std::move(*m);
      break;
    }
  }
  if (!o.agentAlive) {
    // A non-zero status is tested before SessionEnd, so a command that failed counts as crashed
    // even if its last event was an orderly end.
    if (o.exitStatus && *o.exitStatus != 0)
      return {P::crashed, "process", utcAt(o.paneChangedAt), std::to_string(*o.exitStatus), o.paneState};
    if (newest && newest->event == "SessionEnd")
      return {P::exited, "process", newest->time, meaning.detail.empty() ? "session_end" : meaning.detail,
              o.paneState};
    // Only a recorded 0 can reach this line.
    if (o.exitStatus) return {P::exited, "process", utcAt(o.paneChangedAt), "0", o.paneState};
    // An age of -1 is unknown and must not pass for a young session. At 14 seconds without events
    // the session is starting; at 15 it has exited.
    if (o.events.empty() && o.sessionAge >= 0 && o.sessionAge < kAgentStartSeconds)
      return {P::starting, "process", "", "no_agent_process", o.paneState};
    return {P::exited, "process", utcAt(o.paneChangedAt), "no_agent_process", o.paneState};
  }
  if (o.agentHeld) return {P::stopped, "process", "", "agent_stopped", o.paneState};
  if (newest) {
    // The pane time has whole seconds and the event milliseconds. For an event at 100400 ms the
    // limit is 105400, so output at second 105 is not stale but at 106 it is.
    bool stale = o.paneChangedAt > 0 && o.paneChangedAt * 1000 > newest->unixMs + kStaleEventSeconds * 1000;
    if (stale && resting(meaning.phase) && o.paneState == P::working && o.paneInterruptHint)
      return {P::working, "pane", utcAt(o.paneChangedAt), "stale_" + snakeCase(newest->event), o.paneState};
    // A dialog drawn during the turn (a permission prompt, a question) is on the screen
    // seconds before its Notification, if one comes at all.
    if (meaning.phase == P::working && (o.paneDetail == "permission_prompt" || o.paneDetail == "elicitation_dialog"))
      return {o.paneState, "pane", utcAt(o.paneChangedAt), o.paneDetail, o.paneState};
    return {meaning.phase, "hook", newest->time, meaning.detail, o.paneState};
  }
  return {o.paneState, "pane", utcAt(o.paneChangedAt), o.paneDetail, o.paneState};
}

bool readPaneText(SessionObservation& o, std::string_view rawCapture, bool failed, std::string_view aiAgent) {
  std::string capture = filterInputBox(rawCapture);
  bool codex = detectCodexFrom(aiAgent, capture) == "codex";
  using P = SessionPhase;
  // Without a capture the phase is unknown; otherwise empty text would fall through to a verdict
  // about an agent nobody could see.
  if (failed || rawCapture.empty()) {
    o.paneState = P::unknown;
  } else if (codex) {
    // A Codex pane yields only these two phases and leaves paneDetail untouched.
    o.paneState = codexPaneFinished(capture) ? P::turnComplete : P::working;
  } else {
    ClaudePane pane = claudePaneReading(capture);
    const std::string& v = pane.verdict;
    // Order matters: the permission_prompt detail is tested before the general dialog verdict,
    // which would otherwise swallow it. Any verdict not named here ends as waitingForInput.
    o.paneState = v == "completed" ? P::turnComplete
                  : v == "working" ? P::working
                  : v == "failed"  ? P::failed
                  : pane.detail == "permission_prompt" ? P::waitingForPermission
                  : v == "dialog"  ? P::atDialog
                                   : P::waitingForInput;
    o.paneDetail = pane.detail;
  }
  o.paneInterruptHint = RE2::PartialMatch(capture, RE2(R"((?i)(esc|ctrl\+c) to interrupt)"));
  return codex;
}

SessionObservation observeSession(const std::string& session, const std::string& projectRoot) {
  SessionObservation o;
  if (session.empty() || !tmuxHasSession(session)) return o;
  o.present = true;
  o.paneStatus = tmuxPaneStatus(session);
  // pane_dead_time stands last because tmux leaves it blank for a live pane, so its absence shifts
  // no other field.
  std::vector<std::string> info =
      fields(tmuxDisplay(session, "#{pane_pid} #{window_activity} #{session_created} #{pane_dead_time}").text);
  if (info.size() > 1) o.paneChangedAt = mustAtoi(info[1]);
  // Clamped at 0, since a clock set back would give a negative age, and -1 already means unknown.
  if (info.size() > 2 && mustAtoi(info[2]) > 0)
    o.sessionAge = std::max<int64_t>(0, unixSeconds(nowUTC()) - mustAtoi(info[2]));
  // For a dead pane the status and time of death decide alone, so the capture, process list and
  // journal are skipped.
  if (o.paneStatus != "alive") {
    if (info.size() > 3) o.paneDeadAt = mustAtoi(info[3]);
    return o;
  }
  // Kept as the fallback if the later read of the environment fails, and as the source of the
  // journal path.
  auto env = tmuxSessionEnvironment(session).value_or(std::map<std::string, std::string>{});
  TmuxText raw = tmuxCapturePane(session, -50);
  bool codex = readPaneText(o, raw.text, raw.error.has_value(), tmuxShowEnvironment(session, "AI_AGENT").text);
  if (!info.empty()) {
    const int panePID = int(mustAtoi(info[0]));
    const ProcTable procs = listProcesses();
    // The pane must have been read first: its codex result chooses which agent to look for.
    auto agent = findPaneAgent(procs, panePID, codex ? "codex" : "claude");
    o.agentAlive = agent.has_value();
    o.agentHeld = agent && agentHeld(*agent, panePID, procs);
  }
  // The status after the process: an agent found gone has had its status recorded by then,
  // unless its command script is still ending.
  if (!o.agentAlive) o.exitStatus = recordedExitStatus(tmuxSessionEnvironment(session).value_or(env));
  // The journal after the process: an agent found gone has written its last event by then.
  o.events = readJournalTail(sessionJournalPath(session, env["QUORVANE_JOURNAL"], projectRoot));
  return o;
}

namespace {

// Drops commas and line breaks instead of quoting them, so "a,b" becomes "ab" and the output stays
// one line of five columns.
std::string csvField(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ',' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

int cmdSessionState(const Words& args) {
  if (args.empty() || args[0].empty()) return writeUsageLine({"session-state"});
  bool json = args.flag("--json");
  std::string root = args.last("--project-root").value_or(getProjectRoot());
  SessionSignal s = combineSessionSignals(observeSession(args[0], root));
  const std::string state(phaseWord(s.phase, PhaseReporter::sessionState));
  const std::string paneState(phaseWord(s.paneState, PhaseReporter::sessionState));
  if (json) {
    Record r;
    r["state"] = state;
    r["source"] = s.source;
    r["since"] = s.since;
    r["detail"] = s.detail;
    r["paneState"] = paneState;
    writeOut(mustJSON(r) + "\n");
  } else {
    writeOut(state + "," + s.source + "," + s.since + "," + csvField(s.detail) + "," + paneState + "\n");
  }
  // Success means a state was printed, even for a session that is gone or crashed; callers must
  // read the state itself.
  return 0;
}
