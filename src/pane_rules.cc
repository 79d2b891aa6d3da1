/*
 * Reads pane text with RE2 patterns and keeps no state between calls, so a result depends on the
 * arguments alone. extractActiveTask, parseStatuslineTime and restingClaudePane let the lowest
 * match win, since newer output stands further down the screen. The Claude verdict is layered:
 * claudePaneReading looks for a long turn's summary, hands a pane without an interrupt offer to
 * restingClaudePane, and falls back to activity signs when that gives nothing. There and in
 * estimateWait the order of the tests decides the outcome, so moving a pattern changes results.
 */
#include "pane_rules.h"

#include <re2/re2.h>

#include <optional>

#include "text.h"

std::string filterInputBox(std::string_view text) {
  RE2 top(R"(^\s*[╭┌])"), bottom(R"(^\s*[╰└])"), side(R"(^\s*[│|])");
  std::string out;
  bool inBox = false, first = true;
  // Split at line feeds only: carriage returns stay as the pane gave them.
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    bool keep = false;
    if (RE2::PartialMatch(line, top)) {
      inBox = true;
    } else if (RE2::PartialMatch(line, bottom)) {
      // Border lines are dropped wherever they stand, but side lines only between a top and a
      // bottom border, so a table row starting with "|" outside the box survives.
      inBox = false;
    } else if (!(inBox && RE2::PartialMatch(line, side))) {
      keep = true;
    }
    if (keep) {
      // The flag is used rather than a test for empty output, because a kept first line may itself
      // be empty and its line feed must not be lost.
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string extractActiveTask(std::string_view capture) {
  RE2 activity("(?i)(·|✳|⠋|⠙|⠹|⠸|⠼|⠴|⠦|⠧|⠇|⠏|✶|✻|Galloping|Working|Running|Beaming|Razzmatazzing|Creating)");
  std::optional<std::string_view> found;
  LineCursor c{capture};
  std::string_view line;
  while (c.next(line)) {
    // Overwriting on each match leaves the lowest activity line.
    if (RE2::PartialMatch(line, activity)) found = line;
  }
  if (!found) return "";
  std::string task(trimSpace(*found));
  RE2::GlobalReplace(&task, RE2("[·✳⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏✶✻]"), "");
  RE2::Replace(&task, RE2(R"(\(ctrl\+c.*)"), "");
  // Taking out the sign and the hint leaves blanks at the ends, hence the second trim: "✻ Working
  // (ctrl+c to interrupt)" becomes " Working " and then "Working".
  task = std::string(trimSpace(task));
  if (task.size() > 80) task.resize(80);
  return task;
}

bool codexPaneFinished(std::string_view capture) {
  auto lines = trimLines(capture);
  std::string_view last = lines.empty() ? std::string_view() : trimSpace(lines.back());
  // The clock pattern is tried on the last line only, since a prompt with a time further up
  // belongs to earlier output. "tokens used" counts wherever it stands.
  return RE2::PartialMatch(last, RE2(kPromptClock)) || RE2::PartialMatch(capture, RE2("(?i)tokens used"));
}

std::string detectCodexFrom(std::string_view aiAgent, std::string_view capture) {
  // The session's own value wins over the screen. Without it, a capture that shows none of the
  // marks, even an empty one, is taken for claude.
  if (aiAgent == "codex") return "codex";
  RE2 marks("(?i)OpenAI Codex|codex exec|gpt-[0-9]+-codex|tokens used|codex-cli");
  return RE2::PartialMatch(capture, marks) ? "codex" : "claude";
}

// The first matching group wins, and the words match inside longer text: "Creating menu" gives 15
// for "menu", not 60 for "creating". Only a task that matches no group is judged by progress.
int64_t estimateWait(std::string_view task, int64_t done, int64_t total) {
  std::string t = toLower(task);
  if (RE2::PartialMatch(t, RE2("loading|reading|searching|parsing"))) return 30;
  if (RE2::PartialMatch(t, RE2("presenting|waiting|menu|select|choose"))) return 15;
  if (RE2::PartialMatch(t, RE2("running tests|testing|building|compiling|installing"))) return 120;
  if (RE2::PartialMatch(t, RE2("writing|editing|updating|creating|fixing"))) return 60;
  // Guards the division below. With 3 of 8 done, 300 / 8 gives 37, which falls under 50 and
  // returns 75.
  if (total <= 0) return 60;
  int64_t progress = done * 100 / total;
  if (progress < 25) return 90;
  if (progress < 50) return 75;
  if (progress < 75) return 60;
  return 30;
}

int64_t findFirstTodoLine(std::string_view capture) {
  int64_t n = 0;
  LineCursor c{capture};
  std::string_view line;
  while (c.next(line)) {
    n++;
    if (contains(line, "☒") || contains(line, "☐")) return n;
  }
  return 999;
}

std::string parseStatuslineTime(std::string_view capture) {
  RE2 clock(R"((\| [0-9]{2}:[0-9]{2}:[0-9]{2}))");
  std::string result;
  LineCursor c{capture};
  std::string_view line;
  while (c.next(line)) {
    re2::StringPiece in(line.data(), line.size()), m;
    std::string_view lastMatch;
    while (RE2::FindAndConsume(&in, clock, &m)) lastMatch = std::string_view(m.data(), m.size());
    if (!lastMatch.empty()) result = std::string(trimSpace(lastMatch.substr(1)));
  }
  return result;
}

// Counts without overlap, as each search resumes past the last hit. The mark must not be empty, or
// the search would never advance.
int64_t countOf(std::string_view text, std::string_view mark) {
  int64_t n = 0;
  for (size_t p = text.find(mark); p != std::string_view::npos; p = text.find(mark, p + mark.size())) n++;
  return n;
}

namespace {

// Rule 2 of claudePaneReading, for a pane that offers to interrupt nothing: a turn that
// ended (its summary or an API error, with the input box back below it) or a dialog.
std::optional<ClaudePane> restingClaudePane(std::string_view capture) {
  RE2 rule(R"(^\s*─{3,})"), box("^❯");
  RE2 summary(R"(^\s*[✻✽✢✳✶*·] \S+ for [0-9]+(ms|[hms])( [0-9]+(ms|[hms]))*(\s|$))");
  RE2 apiError(R"(^\s*(\S+\s+)?API Error:)");
  // A key the service refused ends the turn at once, in a line under the prompt (2.1.358);
  // a no-break space stands after the ⎿.
  RE2 authError(R"(^\s*⎿[\s\x{00A0}]+(Invalid API key|Not logged in)\b)");
  // The dialogs' cursor is indented; a submitted prompt starts the line ("❯ " with an
  // ordinary space), the input box too (with a no-break space, between two rules).
  RE2 cursor(R"(^\s+❯ \S)"), numbered(R"(^\s+❯ [0-9]+\.\s)"), prompt(R"(^❯ \S)");
  RE2 question(R"((?i)\bdo you want to\b)"), footer(R"((?i)enter to confirm|esc to cancel)");

  const std::vector<std::string_view> lines = trimLines(capture);
  auto isRule = [&](size_t i) { return i < lines.size() && RE2::PartialMatch(lines[i], rule); };
  constexpr size_t none = SIZE_MAX;
  // One pass notes the lowest input box, turn end and dialog cursor. The decisions after it
  // compare only these positions.
  size_t lastBox = none, lastEnd = none, lastCursor = none;
  std::string endError;  // the detail of a turn that ended in an error
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view l = lines[i];
    // A submitted prompt starts with the same sign, so the rules directly above and below are what
    // make it the input box. The test of i keeps i - 1 from wrapping.
    if (RE2::PartialMatch(l, box) && i > 0 && isRule(i - 1) && isRule(i + 1)) {
      lastBox = i;
    } else if (RE2::PartialMatch(l, summary)) {
      lastEnd = i;
      // A normal summary below an older error clears it, so the detail belongs to the lowest turn
      // end.
      endError.clear();
    } else if (RE2::PartialMatch(l, apiError)) {
      lastEnd = i;
      endError = "api_error";
    } else if (RE2::PartialMatch(l, authError)) {
      lastEnd = i;
      endError = "authentication_failed";
    } else if (RE2::PartialMatch(l, cursor)) {
      lastCursor = i;
    }
  }
  if (lastEnd != none && lastBox != none && lastBox > lastEnd)
    return endError.empty() ? ClaudePane{"completed", ""} : ClaudePane{"failed", endError};
  // A box below the cursor means the dialog is over. Nullopt sends the caller on to its activity
  // signs.
  if (lastCursor == none || (lastBox != none && lastBox > lastCursor)) return std::nullopt;

  // The dialog begins below the rule above its cursor; the transcript is above that.
  size_t dialogTop = lastCursor;
  while (dialogTop > 0 && !isRule(dialogTop - 1)) dialogTop--;
  bool isNumbered = RE2::PartialMatch(lines[lastCursor], numbered);
  bool hasFooter = false, asks = false, prompted = false;
  for (size_t i = lastCursor + 1; i < lines.size() && !hasFooter; i++) hasFooter = RE2::PartialMatch(lines[i], footer);
  // An indented ❯ alone may be ordinary output, so it needs a numbered choice or a footer below it
  // to count as a dialog.
  if (!isNumbered && !hasFooter) return std::nullopt;
  for (size_t i = dialogTop; i < lastCursor && !asks; i++) asks = RE2::PartialMatch(lines[i], question);
  // Searched only above the dialog, so that the dialog's own lines can't pass for a submitted
  // prompt.
  for (size_t i = 0; i < dialogTop && !prompted; i++) prompted = RE2::PartialMatch(lines[i], prompt);
  if (isNumbered && asks) return ClaudePane{"dialog", "permission_prompt"};
  return ClaudePane{"dialog", prompted ? "elicitation_dialog" : "prompt_not_submitted"};
}

}  // namespace

ClaudePane claudePaneReading(std::string_view capture) {
  if (RE2::PartialMatch(capture, RE2("for [0-9]+m [0-9]+s"))) return {"completed", ""};
  if (!RE2::PartialMatch(capture, RE2(R"((?i)(esc|ctrl\+c) to interrupt)"))) {
    if (auto resting = restingClaudePane(capture)) return *resting;
  }
  RE2 working(R"((?i)ctrl\+c to interrupt|Musing|Thinking|Working|Running|Loading|Beaming|Galloping|Razzmatazzing|Creating|⏺|✻|·)");
  if (RE2::PartialMatch(capture, working)) return {"working", ""};
  return {"idle", ""};
}

std::string claudePaneVerdict(std::string_view capture) { return claudePaneReading(capture).verdict; }
