// heartbeat-check, codex-status-check and tmux-status-check, and the checks behind them.
#include "status_checks.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "commands.h"
#include "format.h"
#include "fs.h"
#include "json.h"
#include "pane_rules.h"
#include "proc_table.h"
#include "process.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"

namespace {

// "❯" with an optional duration and a clock at the end of the line.

double parseCPU(std::string_view text) {
  text = trimSpace(text);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops quietly at the first character that does not fit, so comparing end with the
  // end of the text is what rejects trailing characters.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

std::string oneDecimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

std::string checkPromptVisible(const std::string& session, Deadline deadline) {
  std::string capture = tmuxCapturePane(session, std::nullopt, deadline).text;
  auto lines = trimLines(capture);
  std::string_view last = lines.empty() ? std::string_view() : lines.back();
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  RE2 clock(kPromptClock);
  RE2 sign(R"((❯|\$|#|%)\s*$)");
  bool seen = RE2::PartialMatch(last, clock) || RE2::PartialMatch(last, sign);
  return seen ? "true" : "false";
}

std::string findAgentPID(const std::string& parent, const std::string& pattern, int depth, Deadline deadline) {
  if (depth > 4) return "";
  CmdResult children = runCmd("pgrep", {"-P", parent}, deadline);
  if (children.error) return "";
  const std::string want = toLower(pattern);
  LineCursor c{children.output};
  std::string_view raw;
  while (c.next(raw)) {
    std::string child(trimSpace(raw));
    if (child.empty()) continue;
    if (contains(toLower(runCmd("ps", {"-o", "comm=", "-p", child}, deadline).output), want)) return child;
    // The command script's child shell is no generation of the command's own.
    bool scriptShell = isCommandScriptChildShell(int(mustAtoi(child)), int(mustAtoi(parent)));
    std::string found = findAgentPID(child, pattern, scriptShell ? depth : depth + 1, deadline);
    if (!found.empty()) return found;
  }
  return "";
}

namespace {

// The agent below the pane (the heartbeat's search), else one its command left running in
// the background, in the pane's terminal session but no longer below it; read from /proc,
// with no program started, and only when the search found nothing.
std::string paneAgentPID(const std::string& panePID, const std::string& pattern, Deadline deadline) {
  std::string found = findAgentPID(panePID, pattern, 0, deadline);
  if (!found.empty()) return found;
  auto left = findPaneAgent(listProcesses(), int(mustAtoi(panePID)), pattern);
  return left ? std::to_string(left->pid) : "";
}

}  // namespace

Heartbeat heartbeatCheck(const std::string& session, const std::string& agentType, Deadline deadline) {
  using P = SessionPhase;
  if (session.empty()) return {P::unknown, 0, "", "no_session"};
  if (!tmuxHasSession(session, deadline))
    return {P::gone, 0, "", std::string(phaseWords(P::gone, PhaseReporter::heartbeat)->reason)};
  TmuxText pane = tmuxDisplay(session, "#{pane_pid}", deadline);
  std::string panePID = pane.text;
  if (pane.error || panePID.empty()) return {P::unknown, 0, "", "no_pane_pid"};

  std::string type = agentType;
  if (type == "auto") {
    std::string env = tmuxShowEnvironment(session, "AI_AGENT", deadline).text;
    if (env == "codex" || env == "claude") {
      type = env;
    } else {
      std::string tree = runCmd("pstree", {"-p", panePID}, deadline).output;
      if (tree.empty()) tree = runCmd("ps", {"-o", "comm=", "--ppid", panePID}, deadline).output;
      type = contains(toLower(tree), "codex") ? "codex" : "claude";
    }
  }
  std::string pattern = type == "codex" ? "codex" : "claude";
  std::string agentPID = paneAgentPID(panePID, pattern, deadline);
  std::string prompt = checkPromptVisible(session, deadline);
  if (agentPID.empty()) return {prompt == "true" ? P::turnComplete : P::exited, 0, "", prompt};

  double cpu = parseCPU(runCmd("ps", {"-o", "%cpu=", "-p", agentPID}, deadline).output);
  // Below one percent the agent is waiting, not working.
  P phase = int64_t(cpu) > 0 ? P::working : (prompt == "true" ? P::turnComplete : P::waitingForInput);
  return {phase, cpu, agentPID, prompt};
}

int cmdHeartbeatCheck(const Words& args) {
  // No session named: the check answers at once, with no call made.
  Heartbeat h = heartbeatCheck(args.empty() ? "" : args[0], args.last("--agent").value_or("auto"));
  writeOut(std::string(phaseWord(h.phase, PhaseReporter::heartbeat)) + "," + oneDecimal(h.cpu) + "," + h.agentPID + "," + h.promptDetected + "\n");
  return 0;
}

std::string_view TmuxStatus::statusWord() const {
  return phase ? phaseWords(*phase, by).value_or(PhaseWords{}).status : std::string_view();
}
std::string_view TmuxStatus::stateWord() const { return phase ? phaseWord(*phase, by) : std::string_view(); }

std::string statusLine(const TmuxStatus& s) {
  return std::string(s.statusWord()) + "," + std::to_string(s.todosDone) + "," + std::to_string(s.todosTotal) + "," +
         s.activeTask + "," + std::to_string(s.waitEstimate) + "," + std::string(s.stateWord());
}


namespace {

// A file that cannot be read, does not parse or is not an object gives nullopt alike, so both
// loaders begin again from default values.
std::optional<Json> readStateJSON(const std::string& path) {
  auto text = readOwnedFile(path);
  if (!text) return std::nullopt;
  auto parsed = parseJSON(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

// A check's decision with its answer.
template <class Decision>
Decision answered(Decision d, TmuxStatus status) {
  d.status = std::move(status);
  return d;
}

// The answer of check `by` for `phase`; an empty task is the one the check's words fix for
// the phase (capture_failed, session_not_found, permission_prompt), if any.
TmuxStatus answerOf(PhaseReporter by, SessionPhase phase, int64_t done, int64_t total, std::string task, int64_t wait,
                    std::string reason = "") {
  if (task.empty()) task = std::string(phaseWords(phase, by).value_or(PhaseWords{}).reason);
  return {phase, by, done, total, std::move(task), wait, std::move(reason)};
}

template <class... A>
TmuxStatus paneAnswer(SessionPhase phase, A&&... a) {
  return answerOf(PhaseReporter::tmuxStatus, phase, std::forward<A>(a)...);
}

template <class... A>
TmuxStatus codexAnswer(SessionPhase phase, A&&... a) {
  return answerOf(PhaseReporter::codexStatus, phase, std::forward<A>(a)...);
}

// A check's decision waiting for a fact.
template <class Decision, class Fact>
Decision needing(Decision d, Fact fact) {
  d.need = fact;
  return d;
}

}  // namespace

PollMemory loadPollMemory(const std::string& path, MemoryShape shape) {
  auto j = readStateJSON(path);
  if (!j) return {};
  PollMemory m;
  // A value of the wrong type spoils the whole record.
  bool ok = readField(*j, "pollCount", m.pollCount) && readField(*j, "hasEverBeenActive", m.hasEverBeenActive) &&
            readField(*j, "lastTodosDone", m.lastTodosDone) && readField(*j, "lastTodosTotal", m.lastTodosTotal);
  if (shape == MemoryShape::pane) {
    ok = ok && readField(*j, "lastStatuslineTime", m.lastStatusTime);
  } else {
    ok = ok && readField(*j, "lastOutputHash", m.lastOutputHash) && readField(*j, "lastOutputAt", m.lastOutputAt);
  }
  return ok ? m : PollMemory{};
}

void savePollMemory(const std::string& path, const PollMemory& m, MemoryShape shape) {
  Json j{{"hasEverBeenActive", m.hasEverBeenActive}, {"lastPollAt", formatUTC(nowUTC())},
         {"lastTodosDone", m.lastTodosDone},         {"lastTodosTotal", m.lastTodosTotal},
         {"pollCount", m.pollCount}};
  if (shape == MemoryShape::pane) {
    j["lastStatuslineTime"] = m.lastStatusTime;
  } else {
    j["lastOutputAt"] = m.lastOutputAt;
    j["lastOutputHash"] = m.lastOutputHash;
  }
  (void)writeFileWhole(path, mustJSON(j));
}

int paneOutputStart(PaneOutput form) { return form == PaneOutput::crash ? -200 : -300; }

std::string paneOutputText(PaneOutput form, std::string_view capture, TimePoint now) {
  switch (form) {
    case PaneOutput::none:
      return "";
    case PaneOutput::crash:
      return firstLines(capture, 150);
    case PaneOutput::codex:
      return firstLines(capture, 200);
    case PaneOutput::plain:
      return firstLines(filterInputBox(capture), 200);
    case PaneOutput::idle: {
      size_t kept = 0;
      std::string body = firstLines(filterInputBox(capture), 200, &kept);
      return body + format("\n\n---\nCaptured: %d lines at %s", {int64_t(kept), formatUTC(now)});
    }
  }
  return "";
}

namespace {

// The files a check keeps for its session.
struct SessionFiles {
  std::string state, output;
};

SessionFiles filesOf(const std::string& projectRoot, const std::string& session) {
  const std::string hash = md5Hex8(projectRoot);
  return {sessionStateFile(hash, session), sessionOutputFile(hash, session)};
}

// Writes the output a check decided on (its capture made now) and its memory, in that order.
StatusResult carryOut(const std::string& session, const StatusOutcome& d, const SessionFiles& files,
                      MemoryShape shape, Deadline deadline) {
  TmuxStatus status = d.status;
  if (d.output != PaneOutput::none) {
    std::string capture = tmuxCapturePane(session, paneOutputStart(d.output), deadline).text;
    status.activeTask = writePaneTextFile(files.output, paneOutputText(d.output, capture, nowUTC()));
  }
  if (d.write == MemoryWrite::save) savePollMemory(files.state, d.memory, shape);
  if (d.write == MemoryWrite::remove) removeSessionFile(files.state);
  return {status, d.error};
}

}  // namespace


CodexDecision decideCodexStatus(const CodexFacts& f, const PollMemory& stored) {
  CodexDecision d;
  using P = SessionPhase;
  // No session named is answered as one that is gone, with its own task.
  if (f.session.empty()) return answered(d, codexAnswer(P::gone, 0, 0, "no_session", 30));
  if (!f.sessionExists) return needing(d, CodexFact::session);
  if (!*f.sessionExists) return answered(d, codexAnswer(P::gone, 0, 0, "", 30));
  if (!f.look) return needing(d, CodexFact::look);
  const CodexLook& look = *f.look;
  const Heartbeat& hb = look.heartbeat;

  d.memory.pollCount = f.pollCount;
  d.memory.lastOutputHash = stored.lastOutputHash;
  d.memory.lastOutputAt = stored.lastOutputAt;
  const std::string hash = md5Hex8(look.capture);
  if (hash != d.memory.lastOutputHash || d.memory.lastOutputAt == 0) {
    d.memory.lastOutputHash = hash;
    d.memory.lastOutputAt = look.now;
  }
  // Saved with these markers and flag, unless `full` writes the output in their place.
  auto savedUnlessFull = [&](bool active, int64_t done, int64_t total, TmuxStatus status) {
    if (f.full) {
      d.output = PaneOutput::codex;
    } else {
      d.memory.hasEverBeenActive = active;
      d.memory.lastTodosDone = done;
      d.memory.lastTodosTotal = total;
      d.write = MemoryWrite::save;
    }
    return answered(d, std::move(status));
  };
  auto saved = [&](int64_t done, int64_t total, TmuxStatus status) {
    d.memory.hasEverBeenActive = true;
    d.memory.lastTodosDone = done;
    d.memory.lastTodosTotal = total;
    d.write = MemoryWrite::save;
    return answered(d, std::move(status));
  };
  auto finished = [&] { return savedUnlessFull(true, 1, 1, codexAnswer(P::turnComplete, 1, 1, "", 0)); };

  if (codexPaneFinished(look.capture) || f.paneStatus.starts_with("exited:") || hb.promptDetected == "true")
    return finished();
  if (hb.phase == P::working) {
    std::string task = extractActiveTask(look.capture);
    if (task.empty()) task = "Codex working (CPU: " + oneDecimal(hb.cpu) + "%)";
    return saved(0, 0, codexAnswer(P::working, 0, 0, task, 90));
  }
  // Quiet: the agent waits, or the heartbeat could not look.
  if (hb.phase == P::waitingForInput || hb.phase == P::gone || hb.phase == P::unknown) {
    int64_t age = look.now - d.memory.lastOutputAt;
    if (age > look.staleSeconds) {
      P phase = f.hasActive || f.pollCount > 6 ? P::stalled : P::starting;
      return savedUnlessFull(f.hasActive, 0, 1, codexAnswer(phase, 0, 1, "", 0));
    }
    // Text that changed recently counts as activity although the process is quiet now.
    return saved(0, 1, codexAnswer(P::working, 0, 1, "Codex output active (last " + std::to_string(age) + "s)", 60));
  }
  return finished();  // dead, or completed: the agent process is gone
}

namespace {

CodexLook lookAtCodexPane(const std::string& session, Deadline deadline) {
  CodexLook look;
  look.capture = filterInputBox(tmuxCapturePane(session, -120, deadline).text);
  look.now = unixSeconds(nowUTC());
  look.staleSeconds = envInt("CODEX_OUTPUT_STALE_SECONDS", 300);
  look.heartbeat = heartbeatCheck(session, "codex", deadline);
  return look;
}

}  // namespace

StatusResult codexStatusCheck(const std::string& session, bool full, const std::string& projectRoot,
                              int64_t pollCount, bool hasActive, const std::string& paneStatus, Deadline deadline) {
  const SessionFiles files = filesOf(projectRoot, session);
  const PollMemory stored = loadPollMemory(files.state, MemoryShape::codex);
  CodexFacts f{.session = session, .full = full, .pollCount = pollCount, .hasActive = hasActive, .paneStatus = paneStatus};
  while (true) {
    CodexDecision d = decideCodexStatus(f, stored);
    switch (d.need) {
      case CodexFact::session:
        f.sessionExists = tmuxHasSession(session, deadline);
        break;
      case CodexFact::look:
        f.look = lookAtCodexPane(session, deadline);
        break;
      case CodexFact::none:
        return carryOut(session, d, files, MemoryShape::codex, deadline);
    }
  }
}

int cmdCodexStatusCheck(const Words& args) {
  if (args.empty()) {
    writeOut(statusLine(decideCodexStatus({}, {}).status) + "\n");
    return 0;
  }
  bool full = args.flag("--full");
  bool hasActive = args.get("--has-active") == "true";
  int64_t pollCount = args.has("--poll-count") ? mustAtoi(args.get("--poll-count")) : 1;
  std::string paneStatus = args.get("--pane-status", "alive");
  std::string root = args.last("--project-root").value_or(getPWD());
  StatusResult r = codexStatusCheck(args[0], full, root, pollCount, hasActive, paneStatus);
  writeOut(statusLine(r.status) + "\n");
  return 0;
}

std::string detectCodexSession(const std::string& session, std::string_view capture, Deadline deadline) {
  std::string agent = tmuxShowEnvironment(session, "AI_AGENT", deadline).text;
  if (detectCodexFrom(agent, capture) == "claude") return "claude";
  // A Claude session whose screen shows Codex's words (a story about a "tokens used"
  // column) is still Claude's: spawn said so and a claude process runs below the pane.
  if (agent == "claude") {
    std::string panePID = tmuxDisplay(session, "#{pane_pid}", deadline).text;
    if (!panePID.empty() && !paneAgentPID(panePID, "claude", deadline).empty()) return "claude";
  }
  return "codex";
}


namespace {

// Rules 6 to 9 of decidePaneStatus, for a Claude session's capture; `d` holds this poll's
// memory so far.
PaneDecision claudePaneRules(const PaneFacts& f, const PollMemory& stored, PaneDecision d) {
  const std::string& capture = f.capture->text;
  const ClaudePane pane = claudePaneReading(capture);
  d.memory.lastStatusTime = parseStatuslineTime(capture);
  const int64_t lastDone = stored.lastTodosDone, lastTotal = stored.lastTodosTotal;
  using P = SessionPhase;
  if (pane.verdict == "completed") {
    d.memory.hasEverBeenActive = true;
    d.write = MemoryWrite::save;
    if (f.full) d.output = PaneOutput::plain;
    return answered(d, paneAnswer(P::turnComplete, lastDone, lastTotal, "", 0));
  }
  // The agent runs but rests where nobody answers: at a dialog (stuck), or after its turn
  // failed (crashed). The reason stands in the task unless the output file's path does.
  if (pane.verdict == "failed" || pane.verdict == "dialog") {
    const bool failed = pane.verdict == "failed";
    d.memory.hasEverBeenActive = failed || stored.hasEverBeenActive;
    d.write = MemoryWrite::save;
    if (f.full) d.output = PaneOutput::plain;
    if (failed) return answered(d, paneAnswer(P::failed, lastDone, lastTotal, pane.detail, 0, pane.detail));
    const P dialog = pane.detail == "permission_prompt" ? P::waitingForPermission : P::atDialog;
    return answered(d, paneAnswer(dialog, 0, 0, pane.detail, 0, pane.detail));
  }

  if (!f.claudeRunning) return needing(d, PaneFact::claudeRunning);
  if (pane.verdict == "working" || *f.claudeRunning) {
    int64_t done = countOf(capture, "☒");
    int64_t total = done + countOf(capture, "☐");
    if (total > 0 && findFirstTodoLine(capture) <= 5) {
      // The list may reach above the capture: count on a longer one.
      if (!f.longerCapture) return needing(d, PaneFact::longerCapture);
      done = countOf(*f.longerCapture, "☒");
      total = done + countOf(*f.longerCapture, "☐");
    }
    std::string task = extractActiveTask(capture);
    if (task.empty()) task = "Claude working";
    std::string clean = replaceAll(replaceAll(replaceAll(task, ",", ""), "\"", ""), "\n", " ");
    clean = std::string(trimSpace(clean));
    d.memory.hasEverBeenActive = true;
    d.memory.lastTodosDone = done;
    d.memory.lastTodosTotal = total;
    d.write = MemoryWrite::save;
    return answered(d, paneAnswer(P::working, done, total, clean, estimateWait(clean, done, total)));
  }

  P phase = P::starting;
  if (stored.hasEverBeenActive) {
    phase = P::turnComplete;
  } else if (d.memory.pollCount > 10) {
    const std::string& now = d.memory.lastStatusTime;
    phase = now.empty() || now == stored.lastStatusTime ? P::stalled : P::starting;
  }
  if (f.full) {
    d.output = PaneOutput::idle;
    if (f.paneStatus->starts_with("exited:")) phase = P::exited;
  }
  d.memory.lastTodosDone = 0;
  d.memory.lastTodosTotal = 0;
  d.write = MemoryWrite::save;
  return answered(d, paneAnswer(phase, 0, 0, "", 0));
}

}  // namespace

PaneDecision decidePaneStatus(const PaneFacts& f, const PollMemory& stored) {
  using P = SessionPhase;
  PaneDecision d;
  if (f.session.empty()) {
    // No session named: nothing could be read, with its own task.
    d.error = Error{"no_session_name"};
    return answered(d, paneAnswer(P::unknown, 0, 0, d.error->message, 30));
  }
  if (!f.sessionExists) return needing(d, PaneFact::session);
  if (!*f.sessionExists) {
    d.write = MemoryWrite::remove;
    return answered(d, paneAnswer(P::gone, 0, 0, "", 0));
  }
  if (!f.paneStatus) return needing(d, PaneFact::paneStatus);
  if (f.paneStatus->starts_with("crashed:")) {
    d.output = PaneOutput::crash;
    d.write = MemoryWrite::remove;
    return answered(d, paneAnswer(P::crashed, 0, 0, "", mustAtoi(std::string_view(*f.paneStatus).substr(8))));
  }
  d.memory = stored;
  d.memory.pollCount++;
  if (!f.capture) return needing(d, PaneFact::capture);
  if (f.capture->failed) {
    TmuxStatus unread = paneAnswer(P::unknown, 0, 0, "", 30);
    d.error = Error{unread.activeTask};
    return answered(d, std::move(unread));
  }
  if (!f.codex) return needing(d, PaneFact::agent);
  if (*f.codex) {
    d.toCodex = true;
    return d;
  }
  return claudePaneRules(f, stored, d);
}

namespace {

PaneCapture paneCapture(const std::string& session, Deadline deadline) {
  TmuxText raw = tmuxCapturePane(session, -50, deadline);
  if (raw.error || raw.text.empty()) return {true, ""};
  return {false, filterInputBox(raw.text)};
}

// Anywhere in the pane's terminal session (the pane process leads it): spawn's command
// script stands between the pane's shell and the agent, and an agent left running in the
// background has no parent there at all. By the process's name, as the heartbeat finds the
// agent: a full command line holding "claude" may be the command script's, whose path holds
// the project's slug.
bool claudeRunsInPane(const std::string& session, Deadline deadline) {
  std::string panePID = tmuxDisplay(session, "#{pane_pid}", deadline).text;
  return !panePID.empty() && !runCmd("pgrep", {"-s", panePID, "claude"}, deadline).error;
}

}  // namespace

StatusResult tmuxStatusCheck(const std::string& session, bool full, const std::string& projectRoot, Deadline deadline) {
  const SessionFiles files = filesOf(projectRoot, session);
  const PollMemory stored = loadPollMemory(files.state, MemoryShape::pane);
  PaneFacts f{.session = session, .full = full};
  while (true) {
    PaneDecision d = decidePaneStatus(f, stored);
    switch (d.need) {
      case PaneFact::session:
        f.sessionExists = tmuxHasSession(session, deadline);
        break;
      case PaneFact::paneStatus:
        f.paneStatus = tmuxPaneStatus(session, deadline);
        break;
      case PaneFact::capture:
        f.capture = paneCapture(session, deadline);
        break;
      case PaneFact::agent:
        f.codex = detectCodexSession(session, f.capture->text, deadline) == "codex";
        break;
      case PaneFact::claudeRunning:
        f.claudeRunning = claudeRunsInPane(session, deadline);
        break;
      case PaneFact::longerCapture:
        f.longerCapture = filterInputBox(tmuxCapturePane(session, -80, deadline).text);
        break;
      case PaneFact::none:
        if (d.toCodex)
          return codexStatusCheck(session, full, projectRoot, d.memory.pollCount, d.memory.hasEverBeenActive,
                                  *f.paneStatus, deadline);
        return carryOut(session, d, files, MemoryShape::pane, deadline);
    }
  }
}

int cmdTmuxStatusCheck(const Words& args) {
  if (args.empty()) {
    writeOut(statusLine(decidePaneStatus({}, {}).status) + "\n");
    return 1;
  }
  bool full = args.flag("--full");
  std::string root = args.last("--project-root").value_or(getPWD());
  StatusResult r = tmuxStatusCheck(args[0], full, root);
  if (r.error) {
    writeOut(statusLine(r.status) + "\n");
    return 1;
  }
  writeOut(statusLine(r.status) + "\n");
  return 0;
}
