#include "monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "command_table.h"
#include "commands.h"
#include "format.h"
#include "fs.h"
#include "journal.h"
#include "proc_table.h"
#include "process.h"
#include "progress_line.h"
#include "project.h"
#include "session_files.h"
#include "session_state.h"
#include "sprint.h"
#include "status_checks.h"
#include "text.h"
#include "tmux.h"
#include "util.h"

namespace {

// The calls that finish a run (the extra status check, the fallback capture) may take this
// long past the budget; a run never ends more than about this much after it.
constexpr auto kFinishGrace = std::chrono::seconds(3);

// How long the calls that end an interrupted watch may take: the user wants it over.
constexpr auto kInterruptGrace = std::chrono::seconds(2);

// The signal (SIGINT, SIGTERM) that asked the watch to end, 0 while none has: the only
// state a signal handler can hand over. The watch looks at it between its looks and calls.
volatile sig_atomic_t gStopSignal = 0;

void noteStopSignal(int sig) { gStopSignal = sig; }

// Not restarted, so that a wait wakes at once. The handler stays: `timeout` and a kill of
// the process group send the same signal twice, and the second must not cut the ending
// short (which a call that is under way when the signal comes only holds up to its time-out).
void catchStopSignals() {
  struct sigaction sa{};
  sa.sa_handler = noteStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

constexpr int64_t kStartingPollGap = 10;
constexpr int64_t kErrorRetryWait = 10;
constexpr int64_t kUnknownStateWait = 30;

struct MonitorSettings {
  std::string session;
  int64_t maxPolls = 30;
  int64_t initialWait = 5;
  std::string projectRoot;
  int64_t timeoutMinutes = 60;
  bool verbose = false;
  bool jsonOutput = false;
  std::string agentType;
  std::string workflowType = "dev";
  std::string storyKey;
  bool signals = true;  // also follow the session's hook event journal
};

// A century: longer waits and budgets are as good as none. The steady clock counts
// nanoseconds in 64 bits (about 292 years), so a time point this far ahead stays in range.
constexpr int64_t kLongestSeconds = int64_t(100) * 365 * 24 * 3600;

// `seconds` after `from`, with negative counts taken as none and huge ones as a century.
std::chrono::steady_clock::time_point steadyAfter(std::chrono::steady_clock::time_point from, int64_t seconds) {
  return from + std::chrono::seconds(std::clamp<int64_t>(seconds, 0, kLongestSeconds));
}

// Products of huge option values stay at the 64-bit limits instead of overflowing.
int64_t clampedProduct(int64_t a, int64_t b, int64_t divisor = 1) {
  __int128 v = __int128(a) * b / divisor;
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

// The session name is the first non-empty word that is no option and no option's value
// and does not begin with "-"; failing that, the first word as typed, whatever it is (so
// the command has no leading positional word in the table).
MonitorSettings readSettings(const Words& words) {
  MonitorSettings s;
  s.jsonOutput = words.flag("--json");
  s.verbose = words.flag("--verbose");
  // With both, the later one wins.
  if (auto signals = words.inOrder({"--signals", "--no-signals"}); !signals.empty()) {
    s.signals = signals.back().name == "--signals";
  }
  for (const auto& word : words.positional) {
    if (!word.empty() && word[0] != '-') {
      s.session = word;
      break;
    }
  }
  if (s.session.empty()) s.session = words.typed[0];
  if (auto v = words.last("--max-polls")) s.maxPolls = mustAtoi(*v);
  if (auto v = words.last("--initial-wait")) s.initialWait = mustAtoi(*v);
  if (auto v = words.last("--timeout")) s.timeoutMinutes = mustAtoi(*v);
  s.projectRoot = words.has("--project-root") ? words.get("--project-root") : getProjectRoot();
  s.agentType = words.has("--agent") ? words.get("--agent") : defaultString(envStr("AI_AGENT"), "claude");
  s.workflowType = words.get("--workflow", "dev");
  s.storyKey = words.get("--story-key");
  return s;
}

// Only a file of our own counts: another user can plant one at a session file's name.
bool nonEmptyFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat st{};
  int fd = openOwnedFile(path, O_RDONLY, st);
  if (fd < 0) return false;
  close(fd);
  return st.st_size > 0;
}

// Sleeps until `until`, waking early when one of `processes` ends or the journal is
// written (or made), so that those events are looked at at once, not at the next second.
void sleepUntilEvent(std::chrono::steady_clock::time_point until, const std::vector<ProcessRef>& processes,
                     const std::string& journal) {
  std::vector<pollfd> fds;
  for (const ProcessRef& p : processes) {
    if (int fd = openProcessHandle(p); fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  const size_t handles = fds.size();
  int notify = journal.empty() ? -1 : inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const std::string name = baseName(journal);
  bool watchingFile = false;
  if (notify >= 0) {
    // The file itself once it exists; until then its folder, for its creation.
    watchingFile = inotify_add_watch(notify, journal.c_str(), IN_MODIFY | IN_DONT_FOLLOW) >= 0;
    if (watchingFile || inotify_add_watch(notify, dirName(journal).c_str(), IN_CREATE | IN_MOVED_TO) >= 0)
      fds.push_back({notify, POLLIN, 0});
  }
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int r = poll(fds.data(), fds.size(), int(left.count()));
    if (r < 0 && errno == EINTR && !gStopSignal) continue;
    if (r <= 0) break;
    bool ended = false;
    for (size_t i = 0; i < handles; i++) ended = ended || (fds[i].revents & POLLIN);
    if (ended) break;
    // A folder watch wakes for every file made in /tmp: only the journal's own name counts.
    alignas(inotify_event) char buf[4096];
    ssize_t got = read(notify, buf, sizeof buf);
    bool ours = watchingFile;
    for (ssize_t off = 0; !ours && got > 0 && off < got;) {
      auto* e = reinterpret_cast<inotify_event*>(buf + off);
      if (e->len > 0 && name == e->name) ours = true;
      off += ssize_t(sizeof(inotify_event) + e->len);
    }
    if (ours) break;
  }
  for (const pollfd& p : fds) close(p.fd);
}

int64_t millisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(nowUTC().time_since_epoch()).count();
}

// What the watch keeps from one look to the next, and the fixed facts it looks with.
struct WatchProbe {
  std::string session;
  std::string projectRoot;
  bool signals = true;
  bool verbose = false;
  bool codex = false;          // from the monitor's agent type; the session's AI_AGENT may say so too
  bool projectHooks = false;   // the project's Claude Code settings register session-hook
  int64_t watchStartMs = 0;
  std::chrono::steady_clock::time_point start;
  int64_t budget = 0, budgetMinutes = 0;

  std::string journal;
  uint64_t journalOffset = 0;
  bool journalEvents = false;  // the journal has given an event
  TurnSignals turn;
  int panePID = 0;
  std::optional<ProcessRef> pane;  // the pane's process: while it and the agent run, tmux is not asked
  bool envCodex = false;           // the session's AI_AGENT said codex
  bool statusKnowable = false;     // the session's command runs from spawn's script, which records its status
  std::string notFound, notFoundPath;  // what the script's shell could not find, and the PATH it searched
  std::optional<ProcessRef> agent;
  bool agentSeen = false;
  bool sessionSeen = false;  // tmux showed the session at some look: only then is its absence an end
  std::optional<std::chrono::steady_clock::time_point> notRunningSince;
  std::optional<std::chrono::steady_clock::time_point> heldSince;
};

// One look: tmux's view of the session (one show-environment, the pane's process id once),
// the agent's process from one process table, the journal's new lines. Cheap enough for
// once a second. Its tmux calls end by `deadline`.
WatchObservation observeWatch(WatchProbe& p, Deadline deadline) {
  WatchObservation o;
  const auto now = std::chrono::steady_clock::now();
  o.elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - p.start).count();
  o.nowMs = millisNow();
  o.budget = p.budget;
  o.budgetMinutes = p.budgetMinutes;
  // Asked only when something may have changed that /proc cannot show: at the first look,
  // once the pane's process or the agent is gone (the session may be gone, the agent's exit
  // status recorded). A look at a working session starts no program.
  // One look at the processes: each read at most once, all of them only to find the agent.
  const ProcTable procs;
  const bool steady = p.pane && p.agent && procs.running(*p.pane) && procs.running(*p.agent);
  if (!steady) {
    auto env = tmuxSessionEnvironment(p.session, deadline);
    if (!env) {
      // A tmux that does not answer in time says nothing of the session.
      o.sessionGone = p.sessionSeen && !env.error().timedOut && !tmuxHasSession(p.session, deadline);
      o.codex = p.codex || p.envCodex;
      return o;
    }
    p.sessionSeen = true;
    p.envCodex = (*env)["AI_AGENT"] == "codex";
    o.exitStatus = recordedExitStatus(*env);
    if (o.exitStatus) {
      p.notFound = (*env)["QUORVANE_NOT_FOUND"];
      p.notFoundPath = (*env)["QUORVANE_NOT_FOUND_PATH"];
    }
    if (p.journal.empty()) p.journal = sessionJournalPath(p.session, (*env)["QUORVANE_JOURNAL"], p.projectRoot);
    // The script is named by the hash of the root spawn gave the session.
    const std::string& spawnRoot = (*env)["PROJECT_ROOT"];
    p.statusKnowable = p.statusKnowable ||
                       fileExists(commandScriptFile(md5Hex8(spawnRoot.empty() ? p.projectRoot : spawnRoot), p.session));
    if (!p.pane) {
      p.panePID = int(mustAtoi(tmuxDisplay(p.session, "#{pane_pid}", deadline).text));
      auto pane = procs.find(p.panePID);
      p.pane = pane ? std::optional(pane->ref()) : std::nullopt;
    }
  }
  o.codex = p.codex || p.envCodex;
  o.exitStatusKnowable = p.statusKnowable;
  o.notFound = p.notFound;
  std::optional<ProcessInfo> agent;
  if (!p.agent || !procs.running(*p.agent)) {
    agent = findPaneAgent(procs, p.panePID, o.codex ? "codex" : "claude");
    p.agent = agent ? std::optional(agent->ref()) : std::nullopt;
  } else {
    agent = procs.find(p.agent->pid);
  }
  o.agentRunning = p.agent.has_value();
  if (o.agentRunning) {
    o.agentAge = procs.ageSeconds(*p.agent);
    p.notRunningSince.reset();
  } else if (!p.notRunningSince) {
    p.notRunningSince = now;
  }
  if (agent && agentHeld(*agent, p.panePID, procs)) {
    if (!p.heldSince) p.heldSince = now;
    o.agentHeldFor = std::chrono::duration_cast<std::chrono::seconds>(now - *p.heldSince).count();
  } else {
    p.heldSince.reset();
  }
  if (p.signals) {
    for (const JournalEvent& e : readJournalFrom(p.journal, p.journalOffset)) {
      p.journalEvents = true;
      foldTurn(p.turn, e, p.watchStartMs);
      if (e.event != "Notification" || e.unixMs < p.watchStartMs) continue;
      auto m = eventMeaning(e);
      if (m && (m->phase == SessionPhase::waitingForPermission || m->detail == "idle_prompt"))
        logf(p.verbose, "Hook event: Notification %s: %s", m->detail.c_str(), e.message.c_str());
    }
    o.turn = p.turn;
    o.projectHooks = p.projectHooks;
    o.journalEvents = p.journalEvents;
    o.journalWritable = journalWritable(p.journal);
  }
  p.agentSeen = p.agentSeen || o.agentRunning || p.turn.started;
  o.agentSeen = p.agentSeen;
  if (p.notRunningSince)
    o.agentGoneFor = std::chrono::duration_cast<std::chrono::seconds>(now - *p.notRunningSince).count();
  return o;
}

}  // namespace

namespace {

// The watch ends on `phase`; its reason is the one the monitor's words fix, else `detail`.
WatchDecision endsOn(SessionPhase phase, std::string detail = "") {
  std::string_view fixed = phaseWords(phase, PhaseReporter::monitor)->reason;
  return {WatchDecision::end, phase, fixed.empty() ? std::move(detail) : std::string(fixed)};
}

}  // namespace

WatchDecision decideWatch(const WatchObservation& o) {
  using P = SessionPhase;
  if (o.elapsed >= o.budget) return endsOn(P::timedOut, format("exceeded_%dm", {o.budgetMinutes}));
  if (o.sessionGone) return endsOn(P::gone);
  if (o.turn.end) {
    if (o.turn.end->event == "StopFailure") {
      const std::string& error = o.turn.end->error;
      return endsOn(error == "rate_limit" ? P::rateLimited : P::failed, "hook_" + (error.empty() ? "unknown" : error));
    }
    return endsOn(P::turnComplete);
  }
  if (!o.agentRunning && (o.agentSeen || o.exitStatus)) {
    if (o.exitStatus) {
      if (*o.exitStatus == 127 && !o.notFound.empty()) return endsOn(P::crashed, "command_not_found");
      if (*o.exitStatus != 0) return endsOn(P::crashed, format("exit_code_%d", {*o.exitStatus}));
      if (o.codex && o.journalEvents && o.journalWritable) return endsOn(P::crashed, "no_turn_complete");
      return endsOn(P::exited);
    }
    if (o.exitStatusKnowable && o.agentGoneFor < kExitStatusGraceSeconds) return {WatchDecision::hold};
    return {};
  }
  if (o.agentRunning && o.turn.permission && o.nowMs - o.turn.permission->unixMs >= kPermissionSeconds * 1000)
    return endsOn(P::waitingForPermission);
  if (o.agentRunning && o.agentHeldFor >= kHeldSeconds) return endsOn(P::stopped);
  const bool claudeHooks = !o.codex && o.journalWritable && (o.projectHooks || o.journalEvents);
  if (claudeHooks && o.agentRunning && o.agentAge >= kPromptSeconds && !o.turn.prompted)
    return endsOn(P::atDialog, "prompt_not_submitted");
  return {};
}

int64_t monitorWait(SessionPhase phase, int64_t waitEstimate, bool codex) {
  int64_t wait = std::min(waitEstimate, codex ? int64_t(180) : int64_t(120));
  // A fresh agent can take a few seconds to draw its first screen; polling it again at once
  // would call it stuck (never active) a second or two after the initial wait.
  if (phase == SessionPhase::starting) wait = std::max(wait, kStartingPollGap);
  return wait;
}

int outputMonitorResult(bool jsonOutput, const std::string& state, int64_t done, int64_t total,
                        const std::string& outputFile, const std::string& reason) {
  if (jsonOutput) {
    writeOut(format("{\"final_state\":%j,\"todos_done\":%d,\"todos_total\":%d,\"output_file\":%j,"
                    "\"exit_reason\":%j,\"output_verified\":%t}\n",
                    {state, done, total, outputFile, reason, !outputFile.empty()}));
  } else {
    writeOut(format("%s,%d,%d,%s,%s\n", {state, done, total, outputFile, reason}));
  }
  return 0;
}

std::string verifyOrCreateOutput(const std::string& outputFile, const std::string& sessionName,
                                 const std::string& projectHash, Deadline deadline) {
  if (nonEmptyFile(outputFile)) return outputFile;
  const std::string fallback = sessionFallbackFile(projectHash, sessionName);
  if (tmuxHasSession(sessionName, deadline)) {
    // A failed capture's text is tmux's complaint, not the pane's.
    TmuxText raw = tmuxCapturePane(sessionName, -300, deadline);
    std::string capture = raw.error ? "" : std::move(raw.text);
    // Only what this call wrote: a failed write may leave an older or a planted file.
    std::string text = firstLines(capture, 200);
    if (!text.empty() && !writePaneTextFile(fallback, text).empty()) return fallback;
  }
  const std::string own = sessionOutputFile(projectHash, sessionName);
  if (nonEmptyFile(own)) return own;
  return "";
}

namespace {

// One run of the monitor: its settings, its clock and budget, the deadline that every call
// it makes is held to, what it keeps between polls, and its probe of the session.
struct Watch {
  MonitorSettings s;
  bool codex = false;
  std::string projectHash;
  std::chrono::steady_clock::time_point start, budgetEnd;
  int64_t timeoutSeconds = 0;
  // No tmux or ps call, however deep in the checks, holds the run past its budget: each is
  // handed this.
  Deadline calls;
  ProgressLine progress;
  int64_t lastDone = 0, lastTotal = 0;  // the last poll's todo counts that were not 0/0
  WatchProbe probe;
};

// The watch with the budget applied and its probe set up; logs the start.
void startWatch(Watch& w) {
  MonitorSettings& s = w.s;
  const bool v = s.verbose;
  w.codex = s.agentType == "codex";
  if (w.codex) {
    s.timeoutMinutes = clampedProduct(s.timeoutMinutes, 3, 2);
    logf(v, "Codex agent detected - applying 1.5x timeout (%lldmin)", (long long)s.timeoutMinutes);
  }
  w.projectHash = md5Hex8(s.projectRoot);
  w.start = std::chrono::steady_clock::now();
  w.timeoutSeconds = clampedProduct(s.timeoutMinutes, 60);
  w.budgetEnd = steadyAfter(w.start, w.timeoutSeconds);
  w.calls = w.budgetEnd + kFinishGrace;

  logf(v, "Starting monitor for session: %s", s.session.c_str());
  logf(v, "Max polls: %lld, Timeout: %lldm", (long long)s.maxPolls, (long long)s.timeoutMinutes);
  logf(v, "Initial wait: %llds", (long long)s.initialWait);
  w.progress = progressLine(!v, w.start, s.timeoutMinutes, s.maxPolls);

  // Once a second, during every wait, the watch looks at the session, the agent's process
  // and (unless --no-signals) the hook events of the current turn; decideWatch says when
  // that ends the watch before the pane checks would.
  WatchProbe& probe = w.probe;
  probe.session = s.session;
  probe.projectRoot = s.projectRoot;
  probe.signals = s.signals;
  probe.verbose = v;
  probe.codex = w.codex;
  probe.projectHooks = s.signals && projectRegistersSessionHook(s.projectRoot);
  probe.watchStartMs = millisNow();
  probe.start = w.start;
  probe.budget = w.timeoutSeconds;
  probe.budgetMinutes = s.timeoutMinutes;
  // An agent an earlier watch saw working has been seen, even if it has ended since.
  probe.agentSeen =
      loadPollMemory(sessionStateFile(w.projectHash, s.session), MemoryShape::pane).hasEverBeenActive;
}

// Prints the result, `phase` in the monitor's words, with the output file that `candidate`
// leads to.
int finish(Watch& w, SessionPhase phase, int64_t done, int64_t total, const std::string& candidate,
           const std::string& reason) {
  clearProgress(w.progress);
  return outputMonitorResult(w.s.jsonOutput, std::string(phaseWord(phase, PhaseReporter::monitor)), done, total,
                             verifyOrCreateOutput(candidate, w.s.session, w.projectHash, w.calls), reason);
}

// The extra look with `full`, whose task names the output file it wrote.
std::string fullCheck(const Watch& w) { return tmuxStatusCheck(w.s.session, true, w.s.projectRoot, w.calls).status.activeTask; }

int completedResult(Watch& w, const std::string& candidate) {
  const MonitorSettings& s = w.s;
  if (s.workflowType == "review" && !s.storyKey.empty()) {
    bool verified = verifyCodeReviewCompletion(s.projectRoot, s.storyKey).verified;
    if (verified) return finish(w, SessionPhase::turnComplete, w.lastDone, w.lastTotal, candidate, "verified_complete");
    return finish(w, SessionPhase::unverified, w.lastDone, w.lastTotal, candidate,
                  std::string(phaseWords(SessionPhase::unverified, PhaseReporter::monitor)->reason));
  }
  return finish(w, SessionPhase::turnComplete, w.lastDone, w.lastTotal, candidate,
                std::string(phaseWords(SessionPhase::turnComplete, PhaseReporter::monitor)->reason));
}

int timeoutResult(Watch& w) {
  logf(w.s.verbose, "Timeout reached");
  return finish(w, SessionPhase::timedOut, w.lastDone, w.lastTotal, fullCheck(w),
                format("exceeded_%dm", {w.s.timeoutMinutes}));
}

bool overBudget(const Watch& w) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - w.start).count() >=
         w.timeoutSeconds;
}

// Ended by SIGINT or SIGTERM: the session goes on without a watch, which the caller must
// know, and its last lines are kept as any ending keeps them. The calls that end it get
// kInterruptGrace: the user wants it over.
int interrupted(Watch& w) {
  const Deadline quick = std::chrono::steady_clock::now() + kInterruptGrace;
  const std::string reason = gStopSignal == SIGTERM ? "sigterm" : "sigint";
  logf(w.s.verbose, "Interrupted (%s)", reason.c_str());
  clearProgress(w.progress);
  std::string output = verifyOrCreateOutput("", w.s.session, w.projectHash, quick);
  // Gone only when tmux says so: one that does not answer in time may hold it still.
  auto env = tmuxSessionEnvironment(w.s.session, quick);
  const bool gone = !env && !env.error().timedOut;
  outputMonitorResult(w.s.jsonOutput, std::string(phaseWord(SessionPhase::interrupted, PhaseReporter::monitor)),
                      w.lastDone, w.lastTotal, output, reason);
  writeErr(gone ? format("monitor-session: interrupted; the session %s is gone\n", {w.s.session})
                : format("monitor-session: interrupted; the session %s still runs (no longer watched)\n", {w.s.session}));
  return 1;
}

// Ends a watch where the session is gone: no output file, the monitor's reason for it.
int sessionGone(Watch& w) {
  clearProgress(w.progress);
  const PhaseWords words = *phaseWords(SessionPhase::gone, PhaseReporter::monitor);
  return outputMonitorResult(w.s.jsonOutput, std::string(words.state), w.lastDone, w.lastTotal, "",
                             std::string(words.reason));
}

// The end a look decided on.
int endWith(Watch& w, const WatchDecision& d) {
  using P = SessionPhase;
  if (d.phase == P::timedOut) return timeoutResult(w);
  logf(w.s.verbose, "Session %s (%s)", std::string(phaseWord(d.phase, PhaseReporter::monitor)).c_str(),
       d.reason.c_str());
  switch (d.phase) {
    case P::turnComplete:
    case P::exited:
      return completedResult(w, fullCheck(w));
    case P::gone:
      return sessionGone(w);
    case P::waitingForPermission:
    case P::atDialog:
    case P::stalled:
    case P::stopped:
      return finish(w, d.phase, 0, 0, fullCheck(w), d.reason);
    default:
      return finish(w, d.phase, w.lastDone, w.lastTotal, fullCheck(w), d.reason);
  }
}

WatchDecision look(Watch& w) {
  const bool v = w.s.verbose;
  WatchObservation o = observeWatch(w.probe, w.calls);
  WatchDecision d = decideWatch(o);
  if (d.kind == WatchDecision::end && d.reason == "command_not_found")
    writeErr(format("monitor-session: command not found in session %s: %q (searched PATH=%s)\n",
                    {w.s.session, w.probe.notFound, w.probe.notFoundPath}));
  if (d.kind == WatchDecision::end && o.turn.end && !o.sessionGone && o.elapsed < o.budget) {
    if (o.turn.end->event == "Stop") logf(v, "Hook event: Stop - session completed");
    else logf(v, "Hook event: StopFailure (%s)", d.reason.substr(5).c_str());
  }
  return d;
}

// Sleeps up to `seconds`, never past the budget, looking once a second; an exit status when
// a look or a signal ended the watch.
std::optional<int> waitFor(Watch& w, int64_t seconds) {
  const auto deadline = std::min(w.budgetEnd, steadyAfter(std::chrono::steady_clock::now(), seconds));
  while (true) {
    WatchDecision d = look(w);
    if (d.kind == WatchDecision::end) return endWith(w, d);
    if (gStopSignal) return interrupted(w);
    drawProgress(w.progress);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // An ended agent's status comes a moment after it: look again soon.
    auto gap = d.kind == WatchDecision::hold ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    std::vector<ProcessRef> watched;
    for (const auto& proc : {w.probe.pane, w.probe.agent})
      if (proc) watched.push_back(*proc);
    sleepUntilEvent(std::min(deadline, now + gap), watched, w.probe.signals ? w.probe.journal : "");
  }
}

// The pane says the session is over: unless the watch knows better (a recorded exit
// status, a turn's end) or the agent's status is still on its way.
std::optional<int> confirm(Watch& w) {
  while (true) {
    WatchDecision d = look(w);
    if (d.kind == WatchDecision::end) return endWith(w, d);
    if (gStopSignal) return interrupted(w);
    if (d.kind == WatchDecision::carryOn) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// What the watch does with one poll's status: wait and carry on (nothing), or end.
std::optional<int> actOnStatus(Watch& w, const TmuxStatus& st) {
  using P = SessionPhase;
  const bool v = w.s.verbose;
  switch (st.phase.value_or(P::unknown)) {
    case P::working:
    case P::starting: {
      int64_t gap = monitorWait(*st.phase, st.waitEstimate, w.codex);
      logf(v, "Waiting %llds before next poll...", (long long)gap);
      return waitFor(w, gap);
    }
    case P::turnComplete:
    case P::exited:
      if (auto r = confirm(w)) return r;
      logf(v, "Session completed - verifying workflow completion");
      return completedResult(w, fullCheck(w));
    case P::stalled:
    case P::atDialog:
    case P::waitingForPermission: {
      if (auto r = confirm(w)) return r;
      // A dialog on the pane says why; a session quiet for its first polls is never_active.
      std::string reason =
          st.reason.empty() ? std::string(phaseWords(*st.phase, PhaseReporter::monitor)->reason) : st.reason;
      return finish(w, *st.phase, 0, 0, fullCheck(w), reason);
    }
    case P::failed:
    case P::crashed:
      if (!st.reason.empty()) {
        // The pane shows the turn's failure (an API error) while the agent waits for input.
        if (auto r = confirm(w)) return r;
        logf(v, "Session crashed (%s)", st.reason.c_str());
        return finish(w, P::failed, w.lastDone, w.lastTotal, fullCheck(w), st.reason);
      }
      return finish(w, P::crashed, w.lastDone, w.lastTotal, st.activeTask, format("exit_code_%d", {st.waitEstimate}));
    case P::gone:
      // The Codex check answers a session it no longer finds as an error: the pane check
      // found it a moment before, so the watch asks again.
      if (st.by == PhaseReporter::tmuxStatus) return sessionGone(w);
      [[fallthrough]];
    case P::unknown:
      logf(v, "Status check error, retrying...");
      return waitFor(w, kErrorRetryWait);
    default:
      logf(v, "Unknown session state: %s", std::string(st.stateWord()).c_str());
      return waitFor(w, kUnknownStateWait);
  }
}

// One poll: the budget, the pane check, the todo counts kept, the log; then as its state says.
std::optional<int> pollOnce(Watch& w, int64_t poll) {
  if (overBudget(w)) return timeoutResult(w);
  if (gStopSignal) return interrupted(w);
  StatusResult r = tmuxStatusCheck(w.s.session, false, w.s.projectRoot, w.calls);
  // A check that tmux held until the budget ran out says nothing of the session.
  if (overBudget(w)) return timeoutResult(w);
  if (r.error) {
    logf(w.s.verbose, "Status check error, retrying...");
    return waitFor(w, kErrorRetryWait);
  }
  const TmuxStatus& st = r.status;
  if (st.todosDone > 0 || st.todosTotal > 0) {
    w.lastDone = st.todosDone;
    w.lastTotal = st.todosTotal;
  }
  const std::string state(st.stateWord());
  noteProgress(w.progress, poll, state, w.lastDone, w.lastTotal);
  logf(w.s.verbose, "Poll %lld: state=%s, progress=%lld/%lld, task=%s", (long long)poll, state.c_str(),
       (long long)st.todosDone, (long long)st.todosTotal, st.activeTask.c_str());
  return actOnStatus(w, st);
}

}  // namespace

int cmdMonitorSession(const Words& args) {
  if (args.typed.empty()) return writeUsageLine({"monitor-session"});
  Watch w;
  w.s = readSettings(args);
  if (w.s.session.empty()) return writeUsageLine({"monitor-session"});
  startWatch(w);
  catchStopSignals();
  if (auto r = waitFor(w, w.s.initialWait)) return *r;
  for (int64_t poll = 1; poll <= w.s.maxPolls; poll++) {
    if (auto r = pollOnce(w, poll)) return *r;
  }
  return finish(w, SessionPhase::timedOut, w.lastDone, w.lastTotal, fullCheck(w), "max_polls_exceeded");
}
