// What a captured agent pane shows, read as text alone: the input box taken out, the
// activity line, the todo marks, the status line's clock, the Claude Code pane's verdict and
// the Codex pane's finishing marks. Pure rules over a screen; the checks that capture it
// and decide from these readings are in status_checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A prompt with the time beside it on the pane's last line (Codex's idle prompt).
inline constexpr char kPromptClock[] = R"(❯\s*([0-9]+[smh]\s*)?[0-9]{1,2}:[0-9]{2}:[0-9]{2}\s*$)";

// The pane text without the agent's ╭│╰ input box.
std::string filterInputBox(std::string_view text);
// The last activity line, cleaned of spinner signs and the "(ctrl+c ..." part, at most
// 80 bytes; "" when there is none.
std::string extractActiveTask(std::string_view capture);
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
// How often `mark` stands in `text` (the todo boxes ☒ and ☐).
int64_t countOf(std::string_view text, std::string_view mark);
