// Session status checks: from the outside, whether an agent in a tmux session is working,
// finished, stuck or gone. The heartbeat looks at the agent's process, the Codex check at
// the heartbeat and the pane's changes, the pane check at the Claude Code pane's marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pane_rules.h"
#include "process.h"
#include "session_phase.h"
#include "util.h"

// Every call a check makes ends by its `deadline` at the latest (none: runCmd's own
// time-out), so that a watch with a time budget can hand its own down.

struct Heartbeat {
  // working, waitingForInput, turnComplete, exited or, when nothing could be looked at, gone
  // or unknown; printed in heartbeat-check's words (alive, idle, completed, dead, error).
  SessionPhase phase = SessionPhase::unknown;
  double cpu = 0;
  std::string agentPID;        // empty when none was found
  std::string promptDetected;  // "true", "false", or the error reason
};

Heartbeat heartbeatCheck(const std::string& session, const std::string& agentType, Deadline deadline = std::nullopt);
// Depth-first, pre-order search below `parent` for a process whose name holds `pattern`,
// five generations deep; "" when none.
std::string findAgentPID(const std::string& parent, const std::string& pattern, int depth,
                         Deadline deadline = std::nullopt);
// "true" or "false"
std::string checkPromptVisible(const std::string& session, Deadline deadline = std::nullopt);

// A check's answer. Its Status and SessionState fields are the words of `by` for `phase`
// (phaseWords); the other four come from the session.
struct TmuxStatus {
  std::optional<SessionPhase> phase;  // none: no answer yet (both words empty)
  PhaseReporter by = PhaseReporter::tmuxStatus;  // the check that answered: tmuxStatus or codexStatus
  int64_t todosDone = 0;
  int64_t todosTotal = 0;
  std::string activeTask;
  int64_t waitEstimate = 0;
  // Not printed: why the pane alone makes a live agent's session stuck or crashed
  // (permission_prompt, prompt_not_submitted, elicitation_dialog, api_error); "" otherwise.
  std::string reason;

  std::string_view statusWord() const;  // the Status field
  std::string_view stateWord() const;   // the SessionState field
};
// The six fields joined by commas, unquoted.
std::string statusLine(const TmuxStatus& s);

struct StatusResult {
  TmuxStatus status;
  std::optional<Error> error;
};

// The memory the pane check and the Codex check keep in the session's state file between
// polls. Each writes it in a shape of its own: the four shared fields, and the pane check's
// status-line clock or the Codex check's pane-change clock. The shared four mean the same in
// both, so that a session judged by one check at one poll and by the other at the next
// carries on.
struct PollMemory {
  int64_t pollCount = 0;
  bool hasEverBeenActive = false;  // the session was seen working (or finished)
  int64_t lastTodosDone = 0;
  int64_t lastTodosTotal = 0;
  std::string lastStatusTime;  // the pane check's: the status-line clock (key lastStatuslineTime)
  std::string lastOutputHash;  // the Codex check's: md5Hex8 of the filtered pane text
  int64_t lastOutputAt = 0;    // the Codex check's: when that text last changed, Unix seconds
};
enum class MemoryShape { pane, codex };
// The shared fields and those of `shape` from the file; all zero when it is missing, not a
// file of this user's, not a JSON object, or gives one of them a value of the wrong type.
PollMemory loadPollMemory(const std::string& path, MemoryShape shape);
// Replaces the file with the shared fields, those of `shape` and lastPollAt (the time now):
// one compact object, keys in byte order. A failed write is ignored.
void savePollMemory(const std::string& path, const PollMemory& memory, MemoryShape shape);


// What goes to the session's output file once a check has decided, from a capture made
// then: nothing; the crash form (the first 150 lines of a capture with 200 lines of
// scroll-back); the plain form (the first 200 lines of one with 300, input box removed); the
// idle form (the plain one and a closing line with the count of lines and the time); the
// Codex form (the first 200 lines of one with 300, unfiltered).
enum class PaneOutput { none, crash, plain, idle, codex };
// The scroll-back of the capture a form is made from (-200 or -300).
int paneOutputStart(PaneOutput form);
// The output file's text in `form` from that capture, at the time `now`.
std::string paneOutputText(PaneOutput form, std::string_view capture, TimePoint now);

// What becomes of the session's state file after a poll.
enum class MemoryWrite { keep, save, remove };

// What a check answers, and what it leaves behind: the memory after this poll and the
// output file. Where an output is written, its path (or "" when the write failed) is the
// answer's task.
struct StatusOutcome {
  TmuxStatus status;
  std::optional<Error> error;
  PollMemory memory;
  MemoryWrite write = MemoryWrite::keep;
  PaneOutput output = PaneOutput::none;
};

// What the Codex check sees of the pane at one look, gathered in one go after the session
// is known to exist.
struct CodexLook {
  std::string capture;  // a capture with 120 lines of scroll-back, input box removed
  int64_t now = 0;      // Unix seconds, just after the capture
  int64_t staleSeconds = 300;  // CODEX_OUTPUT_STALE_SECONDS
  Heartbeat heartbeat;  // heartbeatCheck with the agent type codex
};
// What one Codex check has seen; a fact not gathered yet is empty.
struct CodexFacts {
  std::string session;
  bool full = false;
  int64_t pollCount = 0;   // the caller's count, this poll included
  bool hasActive = false;  // the caller has seen the session working
  std::string paneStatus;  // tmuxPaneStatus: alive, exited:0, crashed:N
  std::optional<bool> sessionExists;
  std::optional<CodexLook> look;
};
enum class CodexFact { none, session, look };
struct CodexDecision : StatusOutcome {
  CodexFact need = CodexFact::none;  // the fact the rules want next; the rest holds once none
};
// The Codex check's rules, the first that applies decides (`stored` gives the pane-change
// clock: a text that hashes unlike the stored one, or no stored time, restarts it now):
//  1. no session name: error,0,0,no_session,30,error;
//  2. the session is gone: error,0,0,session_not_found,30,error;
//  3. finished (a prompt with a clock on the last line, "tokens used", an exited pane, or a
//     prompt the heartbeat saw): idle,1,1,,0,completed, saved as active; with `full` the
//     Codex output instead, and nothing saved;
//  4. the agent uses the CPU (heartbeat alive): active,0,0,<its activity line, or "Codex
//     working (CPU: n%)">,90,in_progress, saved as active;
//  5. quiet (heartbeat idle or error) and the text unchanged for longer than staleSeconds:
//     idle,0,1,,0, stuck once active or after 6 polls, else just_started; saved with the flag
//     as passed; with `full` the Codex output instead, and nothing saved;
//  6. quiet, the text changed lately: active,0,1,Codex output active (last Ns),60,in_progress,
//     saved as active;
//  7. the agent is gone (heartbeat dead or completed): as 3.
// The saved counts are markers: 1/1 finished, 0/1 quiet, 0/0 busy.
CodexDecision decideCodexStatus(const CodexFacts& facts, const PollMemory& stored);

StatusResult codexStatusCheck(const std::string& session, bool full, const std::string& projectRoot,
                              int64_t pollCount, bool hasActive, const std::string& paneStatus,
                              Deadline deadline = std::nullopt);

// "codex" or "claude"
std::string detectCodexSession(const std::string& session, std::string_view capture, Deadline deadline = std::nullopt);

// The pane check's 50-line capture: failed when tmux gave an error or nothing at all.
struct PaneCapture {
  bool failed = false;
  std::string text;  // the input box removed
};
// What one poll of the pane check has seen; a fact not gathered yet is empty. The facts are
// gathered one at a time, as the rules ask for them, so that a poll runs only the calls its
// answer needs.
struct PaneFacts {
  std::string session;
  bool full = false;
  std::optional<bool> sessionExists;      // has-session
  std::optional<std::string> paneStatus;  // tmuxPaneStatus: alive, exited:0, crashed:N
  std::optional<PaneCapture> capture;
  std::optional<bool> codex;          // detectCodexSession over the capture says codex
  std::optional<bool> claudeRunning;  // a claude runs in the pane's terminal session (pgrep)
  std::optional<std::string> longerCapture;  // 80 lines of scroll-back, input box removed
};
enum class PaneFact { none, session, paneStatus, capture, agent, claudeRunning, longerCapture };
struct PaneDecision : StatusOutcome {
  PaneFact need = PaneFact::none;  // the fact the rules want next; the rest holds once none
  bool toCodex = false;  // the Codex check answers, given memory's poll count and flag
};
// The pane check's rules, the first that applies decides (`stored`: the memory the last
// poll left; from rule 4 on this poll counts, one more than stored):
//  1. no session name: error no_session_name;
//  2. the session is gone: not_found,0,0,,0,not_found, the memory removed;
//  3. the pane's process ended with a status N other than 0: crashed,0,0,<the crash
//     output>,N,crashed, the memory removed;
//  4. the capture failed or is empty: error capture_failed, nothing saved;
//  5. a Codex session: the Codex check answers, and saves;
//  6. the pane reads completed (claudePaneReading): idle with the stored counts, completed,
//     saved as active; with `full` the plain output;
//  7. it reads failed or at a dialog: the agent rests where nobody answers. Failed:
//     idle with the stored counts, crashed, saved as active; a dialog: idle,0,0, stuck, the
//     flag saved as stored. The reason stands in the task (or, with `full`, the plain
//     output does) and in the reason;
//  8. it reads working, or a claude runs in the pane's terminal session: active with the
//     todo counts (from the longer capture when the list starts in the capture's first five
//     lines), the activity line without commas, quotes and line feeds (else Claude
//     working), its wait estimate, in_progress; saved as active with the counts;
//  9. quiet: completed once ever active; else, past 10 polls, stuck unless the status-line
//     clock moved since the last poll; else just_started. With `full` the idle output, and
//     an exited pane is completed. Saved with 0/0 and the flag as stored.
// Every save keeps this poll's status-line clock.
PaneDecision decidePaneStatus(const PaneFacts& facts, const PollMemory& stored);

StatusResult tmuxStatusCheck(const std::string& session, bool full, const std::string& projectRoot,
                             Deadline deadline = std::nullopt);
