#include "monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "commands.h"
#include "format.h"
#include "fs.h"
#include "progress_line.h"
#include "project.h"
#include "session_signals.h"
#include "sprint.h"
#include "status_checks.h"
#include "text.h"
#include "tmux.h"
#include "util.h"

namespace {

constexpr const char kUsageLine[] = "Usage: monitor-session <session_name> [options]\n";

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
  bool signals = false;  // also follow the session's hook event journal
};

// Products of huge option values stay at the 64-bit limits instead of overflowing.
int64_t clampedProduct(int64_t a, int64_t b, int64_t divisor = 1) {
  __int128 v = __int128(a) * b / divisor;
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

void sleepSeconds(int64_t seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// The session name is the first non-empty word that is no option and no option's value;
// failing that, the first word, whatever it is.
MonitorSettings readSettings(const Args& args) {
  Options opts = scanOptions(args, {"--agent", "--timeout", "--workflow", "--max-polls", "--story-key",
                                    "--initial-wait", "--project-root"});
  MonitorSettings s;
  for (const auto& word : opts.rest) {
    if (word == "--json") {
      s.jsonOutput = true;
    } else if (word == "--verbose") {
      s.verbose = true;
    } else if (word == "--signals") {
      s.signals = true;
    } else if (s.session.empty() && !word.empty() && word[0] != '-') {
      s.session = word;
    }
  }
  if (s.session.empty()) s.session = args[0];
  if (auto v = opts.last("--max-polls")) s.maxPolls = mustAtoi(*v);
  if (auto v = opts.last("--initial-wait")) s.initialWait = mustAtoi(*v);
  if (auto v = opts.last("--timeout")) s.timeoutMinutes = mustAtoi(*v);
  s.projectRoot = opts.has("--project-root") ? opts.get("--project-root") : getProjectRoot();
  s.agentType = opts.has("--agent") ? opts.get("--agent") : defaultString(envStr("AI_AGENT"), "claude");
  s.workflowType = opts.get("--workflow", "dev");
  s.storyKey = opts.get("--story-key");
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

}  // namespace

int64_t monitorWait(const std::string& sessionState, int64_t waitEstimate, bool codex) {
  int64_t wait = std::min(waitEstimate, codex ? int64_t(180) : int64_t(120));
  // A fresh agent can take a few seconds to draw its first screen; polling it again at once
  // would call it stuck (never active) a second or two after the initial wait.
  if (sessionState == "just_started") wait = std::max(wait, kStartingPollGap);
  return wait;
}

int outputMonitorResult(bool jsonOutput, const std::string& state, int64_t done, int64_t total,
                        const std::string& outputFile, const std::string& reason) {
  if (jsonOutput) {
    writeOut(format("{\"final_state\":%q,\"todos_done\":%d,\"todos_total\":%d,\"output_file\":%q,"
                    "\"exit_reason\":%q,\"output_verified\":%t}\n",
                    {state, done, total, outputFile, reason, !outputFile.empty()}));
  } else {
    writeOut(format("%s,%d,%d,%s,%s\n", {state, done, total, outputFile, reason}));
  }
  return 0;
}

std::string verifyOrCreateOutput(const std::string& outputFile, const std::string& sessionName,
                                 const std::string& projectHash) {
  if (nonEmptyFile(outputFile)) return outputFile;
  const std::string fallback = sessionFallbackFile(projectHash, sessionName);
  if (tmuxHasSession(sessionName)) {
    // A failed capture's text is tmux's complaint, not the pane's.
    TmuxText raw = tmuxCapturePane(sessionName, -300);
    std::string capture = raw.error ? "" : std::move(raw.text);
    // Only what this call wrote: a failed write may leave an older or a planted file.
    std::string text = firstLines(capture, 200);
    if (!text.empty() && !writePaneTextFile(fallback, text).empty()) return fallback;
  }
  const std::string own = sessionOutputFile(projectHash, sessionName);
  if (nonEmptyFile(own)) return own;
  return "";
}

int cmdMonitorSession(const Args& args) {
  if (args.empty()) {
    writeErr(kUsageLine);
    return 1;
  }
  MonitorSettings s = readSettings(args);
  if (s.session.empty()) {
    writeErr(kUsageLine);
    return 1;
  }
  const bool v = s.verbose;
  const bool codex = s.agentType == "codex";
  if (codex) {
    s.timeoutMinutes = clampedProduct(s.timeoutMinutes, 3, 2);
    logf(v, "Codex agent detected - applying 1.5x timeout (%lldmin)", (long long)s.timeoutMinutes);
  }
  const std::string projectHash = md5Hex8(s.projectRoot);
  const auto start = std::chrono::steady_clock::now();
  const int64_t timeoutSeconds = clampedProduct(s.timeoutMinutes, 60);

  logf(v, "Starting monitor for session: %s", s.session.c_str());
  logf(v, "Max polls: %lld, Timeout: %lldm", (long long)s.maxPolls, (long long)s.timeoutMinutes);
  logf(v, "Initial wait: %llds", (long long)s.initialWait);

  // The extra look with `full`, whose ActiveTask names the output file it wrote.
  ProgressLine progress = progressLine(!v, start, s.timeoutMinutes, s.maxPolls);
  auto finish = [&](const std::string& state, int64_t done, int64_t total, const std::string& candidate,
                    const std::string& reason) {
    clearProgress(progress);
    return outputMonitorResult(s.jsonOutput, state, done, total,
                               verifyOrCreateOutput(candidate, s.session, projectHash), reason);
  };
  auto fullCheck = [&] { return tmuxStatusCheck(s.session, true, s.projectRoot).status.activeTask; };
  int64_t lastDone = 0, lastTotal = 0;
  auto completedResult = [&](const std::string& candidate) {
    if (s.workflowType == "review" && !s.storyKey.empty()) {
      bool verified = verifyCodeReviewCompletion(s.projectRoot, s.storyKey).verified;
      if (verified) return finish("completed", lastDone, lastTotal, candidate, "verified_complete");
      return finish("incomplete", lastDone, lastTotal, candidate, "workflow_not_verified");
    }
    return finish("completed", lastDone, lastTotal, candidate, "normal_completion");
  };

  // With --signals the hook events newer than the watch's start are read as they come: a
  // Stop ends the watch as completed, a StopFailure as crashed; the journal is looked at
  // once a second during every wait, so an event ends the watch within about a second.
  const std::string journal = s.signals ? sessionJournalFile(projectHash, s.session) : "";
  const int64_t watchStartMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(nowUTC().time_since_epoch()).count();
  uint64_t journalOffset = 0;
  auto readSignals = [&]() -> std::optional<int> {
    for (const JournalEvent& e : readJournalFrom(journal, journalOffset)) {
      if (e.unixMs < watchStartMs) continue;
      if (e.event == "Stop") {
        logf(v, "Hook event: Stop - session completed");
        return completedResult(fullCheck());
      }
      if (e.event == "StopFailure") {
        std::string error = e.error.empty() ? "unknown" : e.error;
        logf(v, "Hook event: StopFailure (%s)", error.c_str());
        return finish("crashed", lastDone, lastTotal, fullCheck(), "hook_" + error);
      }
      if (e.event == "Notification") {
        auto m = eventMeaning(e);
        if (m && (m->state == "waiting_for_permission" || m->detail == "idle_prompt"))
          logf(v, "Hook event: Notification %s: %s", m->detail.c_str(), e.message.c_str());
      }
    }
    return std::nullopt;
  };
  auto wait = [&](int64_t seconds) -> std::optional<int> {
    if (!s.signals && !progress.on) {
      sleepSeconds(seconds);
      return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max<int64_t>(seconds, 0));
    while (true) {
      if (auto r = s.signals ? readSignals() : std::nullopt) return r;
      drawProgress(progress);
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      std::this_thread::sleep_until(std::min(deadline, now + std::chrono::seconds(1)));
    }
  };

  if (auto r = wait(s.initialWait)) return *r;
  for (int64_t poll = 1; poll <= s.maxPolls; poll++) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (elapsed.count() >= timeoutSeconds) {
      logf(v, "Timeout reached");
      return finish("timeout", lastDone, lastTotal, fullCheck(),
                    format("exceeded_%dm", {s.timeoutMinutes}));
    }
    StatusResult r = tmuxStatusCheck(s.session, false, s.projectRoot);
    if (r.error) {
      logf(v, "Status check error, retrying...");
      if (auto w = wait(kErrorRetryWait)) return *w;
      continue;
    }
    const TmuxStatus& st = r.status;
    if (st.todosDone > 0 || st.todosTotal > 0) {
      lastDone = st.todosDone;
      lastTotal = st.todosTotal;
    }
    noteProgress(progress, poll, st.sessionState, lastDone, lastTotal);
    logf(v, "Poll %lld: state=%s, progress=%lld/%lld, task=%s", (long long)poll, st.sessionState.c_str(),
         (long long)st.todosDone, (long long)st.todosTotal, st.activeTask.c_str());

    const std::string& state = st.sessionState;
    if (state == "in_progress" || state == "just_started") {
      int64_t gap = monitorWait(state, st.waitEstimate, codex);
      logf(v, "Waiting %llds before next poll...", (long long)gap);
      if (auto w = wait(gap)) return *w;
    } else if (state == "completed") {
      logf(v, "Session completed - verifying workflow completion");
      return completedResult(fullCheck());
    } else if (state == "stuck") {
      return finish("stuck", 0, 0, fullCheck(), "never_active");
    } else if (state == "crashed") {
      return finish("crashed", lastDone, lastTotal, st.activeTask, format("exit_code_%d", {st.waitEstimate}));
    } else if (state == "not_found") {
      clearProgress(progress);
      return outputMonitorResult(s.jsonOutput, "not_found", lastDone, lastTotal, "", "session_gone");
    } else if (state == "error") {
      logf(v, "Status check error, retrying...");
      if (auto w = wait(kErrorRetryWait)) return *w;
    } else {
      logf(v, "Unknown session state: %s", state.c_str());
      if (auto w = wait(kUnknownStateWait)) return *w;
    }
  }
  return finish("timeout", lastDone, lastTotal, fullCheck(), "max_polls_exceeded");
}
