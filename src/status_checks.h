// Session status checks: from the outside, whether an agent in a tmux session is working,
// finished, stuck or gone. The heartbeat looks at the agent's process, the Codex check at
// the heartbeat and the pane's changes, the pane check at the Claude Code pane's marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util.h"

struct Heartbeat {
  std::string status;          // alive, idle, completed, dead or error
  double cpu = 0;
  std::string agentPID;        // empty when none was found
  std::string promptDetected;  // "true", "false", or the error reason
};

Heartbeat heartbeatCheck(const std::string& session, const std::string& agentType);
// Depth-first, pre-order search below `parent` for a process whose name holds `pattern`,
// five generations deep; "" when none.
std::string findAgentPID(const std::string& parent, const std::string& pattern, int depth);
std::string checkPromptVisible(const std::string& session);  // "true" or "false"

struct TmuxStatus {
  std::string status;
  int64_t todosDone = 0;
  int64_t todosTotal = 0;
  std::string activeTask;
  int64_t waitEstimate = 0;
  std::string sessionState;
  // Not printed: why the pane alone makes a live agent's session stuck or crashed
  // (permission_prompt, prompt_not_submitted, elicitation_dialog, api_error); "" otherwise.
  std::string reason;
};
// The six fields joined by commas, unquoted.
std::string statusLine(const TmuxStatus& s);

struct StatusResult {
  TmuxStatus status;
  std::optional<Error> error;
};

// The Codex check's poll memory; the pane check's shares its first four fields.
struct CodexState {
  int64_t pollCount = 0;
  bool hasEverBeenActive = false;
  int64_t lastTodosDone = 0;
  int64_t lastTodosTotal = 0;
  std::string lastOutputHash;
  int64_t lastOutputAt = 0;
};
CodexState codexLoadState(const std::string& path);
void codexSaveState(const std::string& path, int64_t pollCount, bool hasActive, int64_t done, int64_t total,
                    const std::string& hash, int64_t outputAt);

// The pane text without the agent's ╭│╰ input box.
std::string filterInputBox(std::string_view text);
// The last activity line, cleaned of spinner signs and the "(ctrl+c ..." part, at most
// 80 bytes; "" when there is none.
std::string extractActiveTask(std::string_view capture);

StatusResult codexStatusCheck(const std::string& session, bool full, const std::string& projectRoot,
                              int64_t pollCount, bool hasActive, const std::string& paneStatus);

struct TmuxState {
  int64_t pollCount = 0;
  bool hasEverBeenActive = false;
  int64_t lastTodosDone = 0;
  int64_t lastTodosTotal = 0;
  std::string lastStatusTime;
};
TmuxState loadTmuxState(const std::string& path);
void saveTmuxState(const std::string& path, int64_t pollCount, bool hasActive, int64_t done, int64_t total,
                   const std::string& statusTime);

std::string detectCodexSession(const std::string& session, std::string_view capture);  // "codex" or "claude"
// The same from the session's AI_AGENT value, already read.
std::string detectCodexFrom(std::string_view aiAgent, std::string_view capture);
int64_t estimateWait(std::string_view task, int64_t done, int64_t total);
int64_t findFirstTodoLine(std::string_view capture);  // 1-based, 999 when none
std::string parseStatuslineTime(std::string_view capture);

// What the pane check's text rules say of a captured Claude Code pane (input box removed),
// the first that applies:
//  1. "completed": a completion summary with minutes and seconds anywhere (for 3m 12s);
//  2. where nothing offers to interrupt a running turn ("esc to interrupt", "ctrl+c to
//     interrupt"): the lower of a turn's summary in any unit (✻ Churned for 0s), an
//     "API Error:" line and a refused key's line ("⎿  Invalid API key", "⎿  Not logged
//     in"), with the input box (❯ between two rules) back below it, gives "completed" or
//     "failed"; a dialog (an indented ❯ before a choice, with numbered
//     choices or an "enter to confirm" / "esc to cancel" footer, and no input box below it)
//     gives "dialog";
//  3. "working" for an activity word or spinner sign;
//  4. else "idle".
// Claude 2.x shows a "·" in its footer and dialogs at all times, and sums up a short turn
// without minutes, so rule 2 comes before the spinner signs. `detail` says why: api_error
// or authentication_failed for "failed"; for "dialog" permission_prompt (numbered choices under a "Do you want to"
// question), elicitation_dialog (another dialog below a submitted prompt) or
// prompt_not_submitted (the first-run dialogs: trust, API key, bypass permissions). The
// process test is the caller's.
struct ClaudePane {
  std::string verdict;
  std::string detail;
};
ClaudePane claudePaneReading(std::string_view capture);
std::string claudePaneVerdict(std::string_view capture);
// The Codex check's finishing marks in a captured pane: a prompt with a clock on the last
// line, or "tokens used".
bool codexPaneFinished(std::string_view capture);

StatusResult tmuxStatusCheck(const std::string& session, bool full, const std::string& projectRoot);
