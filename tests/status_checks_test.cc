// The pure pieces of the status checks: wait estimates, the input-box filter, the activity
// line, the status-line clock, the first todo line, the status line, the state files, the
// output files' texts, and the pane check's and the Codex check's rules over their facts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_helper.h"
#include "format.h"
#include "status_checks.h"
#include "util.h"

namespace {

TEST(EstimateWait, RulesInOrder) {
  struct Case {
    const char* task;
    int64_t done, total, want;
  } cases[] = {
      {"Running tests", 0, 0, 120},
      {"Reading files", 0, 0, 30},
      {"Reading test files while running tests", 0, 0, 30},  // the first rule wins
      {"Presenting the menu", 0, 0, 15},
      {"COMPILING sources", 0, 0, 120},                        // lower-cased first
      {"Editing config tests", 0, 0, 60},
      {"Thinking", 3, 4, 30},
      {"Thinking", 1, 4, 75},
      {"Thinking", 0, 4, 90},
      {"Thinking", 2, 4, 60},
      {"Thinking", 0, 0, 60},
      {"Thinking", 5, -1, 60},
      {"", 99, 100, 30},
  };
  // Several rows have the same task text, so the failure message adds the done count to tell them
  // apart.
  for (const auto& c : cases) EXPECT_EQ(estimateWait(c.task, c.done, c.total), c.want) << c.task << " " << c.done;
}

// The rules of claudePaneReading on small screens in the real agent's forms (the real
// screens themselves: session_state_test). The input box is a ❯ line between two rules.
TEST(ClaudePaneReading, RulesInOrder) {
  const std::string rule = "────────────\n";
  // The footer's "·" reads as working where no other rule applies, as Claude 2.x shows it.
  const std::string box = rule + "❯\u00a0\n" + rule + "  ⏵⏵ bypass permissions on (shift+tab to cycle) · ← for agents\n";
  // This differs from the plain box in its footer, where "esc to interrupt" marks a turn still
  // running. That text overrules a finished summary or an API error above it, so both must read as
  // working.
  const std::string busyBox = rule + "❯\u00a0\n" + rule + "  ⏵⏵ bypass permissions on · esc to interrupt\n";
  // A submitted prompt starts with the same ❯ as the input box but has no rules around it. The
  // rules must not take it for the box, or a summary above it would count as completed too early.
  const std::string prompt = "❯ kwel-dev-story 1.1\n";
  // The menu cursor is an indented ❯ before a choice, below a question and a single rule. The
  // footer says "esc to cancel", which must not be mistaken for the "esc to interrupt" of a
  // running turn.
  const std::string permission = prompt + "● Writing done\n" + rule + " Bash command\n echo done > done.txt\n" +
                                 " Do you want to proceed?\n ❯ 1. Yes\n   2. No\n tab to amend · esc to cancel\n";
  struct Case {
    const char* name;
    // The rows join their screens from the pieces above, so each row has to own its text; a const
    // char* into such a temporary string would dangle.
    std::string capture;
    const char* verdict;
    const char* detail;
  } cases[] = {
      {"summary with minutes, whatever else", "✻ Worked for 1m 5s\n✻ Editing (esc to interrupt)", "completed", ""},
      {"summary in seconds, box back", prompt + "✻ Churned for 0s · done 7:58 PM\n" + box, "completed", ""},
      {"summary in hours", prompt + "✻ Baked for 2h 3m 4s · done 9:01 PM\n" + box, "completed", ""},
      {"summary without the box", "✻ Worked for 45s", "working", ""},
      {"summary, box back, a turn running", prompt + "✻ Churned for 0s · done\n" + busyBox, "working", ""},
      {"a model's line is no summary", prompt + "● Slept for 5s as asked.\n" + box, "working", ""},
      {"API error, box back", prompt + "∷ API Error: 500 Internal server error\n" + box, "failed", "api_error"},
      {"API error below a summary", prompt + "✻ Churned for 3s\n∷ API Error: 529 Overloaded\n" + box, "failed",
       "api_error"},
      {"summary below an API error", prompt + "⎿  API Error: 500\n✻ Churned for 3s\n" + box, "completed", ""},
      {"API error while retrying", prompt + "∷ API Error: 500\n" + busyBox, "working", ""},
      {"API error named in a reply", prompt + "● Handle the API Error: 500 case\n" + box, "working", ""},
      {"submitted prompt is no box", "✻ Churned for 0s\n" + prompt, "working", ""},
      {"permission dialog", permission, "dialog", "permission_prompt"},
      {"first-run dialog", rule + " Trust this folder?\n ❯ No, exit\n   Yes, I trust this folder\n enter to confirm · esc to cancel\n",
       "dialog", "prompt_not_submitted"},
      {"numbered, no question, before any prompt", rule + " Pick a theme\n ❯ 1. Dark\n   2. Light\n", "dialog",
       "prompt_not_submitted"},
      {"another dialog below the prompt", prompt + rule + " Which database?\n ❯ 1. Postgres\n   2. SQLite\n", "dialog",
       "elicitation_dialog"},
      {"a dialog the box came back below", permission + box, "working", ""},
      {"a dialog while a turn runs", permission + " esc to interrupt\n", "working", ""},
      {"an indented ❯ without choices", prompt + "  ❯ not a menu\n" + box, "working", ""},
      {"nothing at all", "Unable to connect\n$ ", "idle", ""},
  };
  for (const auto& c : cases) {
    ClaudePane p = claudePaneReading(c.capture);
    EXPECT_EQ(p.verdict, c.verdict) << c.name;
    EXPECT_EQ(p.detail, c.detail) << c.name;
    // The short form must give the same verdict as the full reading of the same screen, so a rule
    // changed for one has to hold for the other.
    EXPECT_EQ(claudePaneVerdict(c.capture), c.verdict) << c.name;
  }
}

// Frame lines go wherever they stand, even a ╰ with no box open, while bar lines go only between a
// top and a bottom. Text inside a box that does not start with a bar is kept, so an unclosed or
// odd frame cannot swallow real output.
TEST(FilterInputBox, DropsTheFrameOnly) {
  const std::string text =
      "before\n"
      "│ a bar line outside a box stays\n"
      "  ╭──────╮\n"
      "  │ > typed │\n"
      "  | ascii bar inside\n"
      "  inner line without a bar stays\n"
      "  ╰──────╯\n"
      "┌ another top\n"
      "└ and bottom\n"
      "╰ a stray bottom\n"
      "after\r";
  // Of the eleven lines four remain. The last one keeps its carriage return, since the filter
  // removes whole lines and does not tidy those it keeps.
  EXPECT_EQ(filterInputBox(text),
            "before\n"
            "│ a bar line outside a box stays\n"
            "  inner line without a bar stays\n"
            "after\r");
  EXPECT_EQ(filterInputBox(""), "");
  // A final line feed survives, and none is added to a text without one.
  EXPECT_EQ(filterInputBox("a\n"), "a\n");
  // What is typed into the box never changes the filtered text.
  std::string boxA = "work\n╭───╮\n│ > a │\n╰───╯\n", boxB = "work\n╭───╮\n│ > abc def │\n╰───╯\n";
  // Both texts filter down to "work\n", so their hashes agree although the typed parts differ in
  // length. A hash over the filtered text therefore does not change while someone types.
  EXPECT_EQ(md5Hex8(filterInputBox(boxA)), md5Hex8(filterInputBox(boxB)));
}

TEST(ExtractActiveTask, LastActivityLineCleaned) {
  // The leading mark and the bracketed hint go, but the comma and the quotes stay. They are gone
  // later on: the pane check's status line for the same activity reads "Editing config tests".
  EXPECT_EQ(extractActiveTask("x\n✻ Editing config, \"tests\" (ctrl+c to interrupt · 3s)\ny"),
            "Editing config, \"tests\"");
  // The lower of the two marked lines wins. Its indent, its mark, and the spaces and carriage
  // return at its end are all stripped.
  EXPECT_EQ(extractActiveTask("⠋ first\r\n  ✶ Galloping along  \r\nplain"), "Galloping along");
  // A line without a spinner mark counts by its word alone and comes back whole, including the
  // text before the word.
  EXPECT_EQ(extractActiveTask("a WORKING b"), "a WORKING b");  // any letter case
  EXPECT_EQ(extractActiveTask("nothing here\n"), "");
  // Once the marks are stripped nothing is left, and the result is the same empty text as for a
  // screen without activity.
  EXPECT_EQ(extractActiveTask("✳ ✳"), "");
  // At most 80 bytes, even inside a multi-byte character.
  std::string longLine = "Working " + std::string(71, 'x') + "é tail";
  std::string got = extractActiveTask(longLine);
  // "Working " has 8 bytes and the x run 71, so é takes bytes 80 and 81. The cut at 80 keeps its
  // first byte alone, which means the result may end in invalid UTF-8.
  EXPECT_EQ(got.size(), 80u);
  EXPECT_EQ(got, longLine.substr(0, 80));
}

TEST(ParseStatuslineTime, LastMatchOfTheLastLine) {
  EXPECT_EQ(parseStatuslineTime("a | 12:34:56\nb"), "12:34:56");
  // Within one line the later clock wins, and lines without a clock below it are passed over.
  EXPECT_EQ(parseStatuslineTime("| 01:02:03 and | 04:05:06\nnone\n"), "04:05:06");
  EXPECT_EQ(parseStatuslineTime("| 01:02:03\nlater | 07:08:09\r\n"), "07:08:09");
  // Each line misses one part of the form: the space after the bar, the second hour digit, or the
  // bar itself. An empty result means that no clock was found.
  EXPECT_EQ(parseStatuslineTime("|12:34:56\n| 1:02:03\n12:34:56"), "");
  EXPECT_EQ(parseStatuslineTime(""), "");
}

TEST(FindFirstTodoLine, OneBasedOr999) {
  EXPECT_EQ(findFirstTodoLine("a\nb\n  ☐ open\n☒ done"), 3);
  EXPECT_EQ(findFirstTodoLine("☒ done"), 1);
  EXPECT_EQ(findFirstTodoLine("no todos\n[ ] plain\n"), 999);
}

// The Status and SessionState fields are the answering check's words for the phase.
TEST(StatusLine, SixFieldsUnquoted) {
  using P = SessionPhase;
  // Nothing is quoted, so a comma inside the task would read as a field break. The fifth field is
  // the wait in seconds here, but in the crashed row below it carries the exit code.
  EXPECT_EQ(statusLine({P::working, PhaseReporter::tmuxStatus, 3, 7, "Editing src/app.ts", 60}),
            "active,3,7,Editing src/app.ts,60,in_progress");
  EXPECT_EQ(statusLine({P::starting, PhaseReporter::codexStatus, 0, 0, "", 0}), "idle,0,0,,0,just_started");
  EXPECT_EQ(statusLine({P::crashed, PhaseReporter::tmuxStatus, 0, 0, "", 2}), "crashed,0,0,,2,crashed");
  EXPECT_EQ(statusLine({P::gone, PhaseReporter::tmuxStatus, 0, 0, "", 0}), "not_found,0,0,,0,not_found");
  // The same phase prints as "not_found" from one reporter and "error" from the other, so a
  // phase's word cannot be looked up without knowing who answers.
  EXPECT_EQ(statusLine({P::gone, PhaseReporter::codexStatus, 0, 0, "session_not_found", 30}),
            "error,0,0,session_not_found,30,error");
}

TEST(StateFiles, ExactKeysAtomicAndTolerantReads) {
  TempDir dir;
  std::string path = dir / "state.json";
  // The status time is filled in on purpose although this shape does not store it; the exact text
  // checked below would show it if it leaked into the file.
  PollMemory codex{.pollCount = 4, .hasEverBeenActive = true, .lastTodosDone = 1, .lastTodosTotal = 1,
                   .lastStatusTime = "not in this shape", .lastOutputHash = "abcd1234", .lastOutputAt = 1700000000};
  savePollMemory(path, codex, MemoryShape::codex);
  std::string text = readText(path);
  // The text is checked from both ends because lastPollAt, which sits between the two parts, holds
  // the time of the save and changes with each run. The keys come in alphabetical order.
  EXPECT_TRUE(text.starts_with("{\"hasEverBeenActive\":true,\"lastOutputAt\":1700000000,\"lastOutputHash\":\"abcd1234\","
                               "\"lastPollAt\":\""))
      << text;
  EXPECT_TRUE(text.ends_with("Z\",\"lastTodosDone\":1,\"lastTodosTotal\":1,\"pollCount\":4}")) << text;
  struct stat st{};
  stat(path.c_str(), &st);
  // The struct starts zeroed, so a failed stat leaves mode 0 and fails here instead of comparing
  // garbage.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No temporary file may stay beside the state file after the save.
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"state.json"});

  PollMemory c = loadPollMemory(path, MemoryShape::codex);
  EXPECT_EQ(c.pollCount, 4);
  EXPECT_TRUE(c.hasEverBeenActive);
  EXPECT_EQ(c.lastOutputHash, "abcd1234");
  EXPECT_EQ(c.lastOutputAt, 1700000000);
  // The pane check reads the shared keys of a Codex state.
  PollMemory t = loadPollMemory(path, MemoryShape::pane);
  EXPECT_EQ(t.pollCount, 4);
  EXPECT_EQ(t.lastTodosTotal, 1);
  EXPECT_EQ(t.lastOutputHash, "");  // not the pane check's

  PollMemory pane{.pollCount = 11, .lastTodosDone = 2, .lastTodosTotal = 5, .lastStatusTime = "12:00:00",
                  .lastOutputHash = "not in this shape", .lastOutputAt = 5};
  // Saving over the Codex state replaces the whole file and does not merge into it, which is why
  // the hash is gone when the Codex shape is read below.
  savePollMemory(path, pane, MemoryShape::pane);
  text = readText(path);
  EXPECT_TRUE(text.starts_with("{\"hasEverBeenActive\":false,\"lastPollAt\":\"")) << text;
  EXPECT_TRUE(text.ends_with("Z\",\"lastStatuslineTime\":\"12:00:00\",\"lastTodosDone\":2,\"lastTodosTotal\":5,"
                             "\"pollCount\":11}"))
      << text;
  EXPECT_EQ(loadPollMemory(path, MemoryShape::pane).lastStatusTime, "12:00:00");
  EXPECT_EQ(loadPollMemory(path, MemoryShape::codex).lastOutputHash, "");  // its keys are gone

  // Empty text, broken JSON, a wrong top-level type, a number in quotes and a fraction all read as
  // a fresh state. A damaged file costs the history but does not stop a poll.
  for (const char* bad : {"", "not json", "[1,2]", "{\"pollCount\":\"3\"}", "{\"pollCount\":1.5}"}) {
    writeText(path, bad);
    EXPECT_EQ(loadPollMemory(path, MemoryShape::pane).pollCount, 0) << bad;
    EXPECT_EQ(loadPollMemory(path, MemoryShape::codex).pollCount, 0) << bad;
  }
  writeText(path, "{\"POLLCOUNT\":7,\"other\":1,\"lastStatuslineTime\":null}");
  // Keys match in any letter case, unknown keys are ignored, and a null leaves its field at the
  // default without spoiling the rest.
  EXPECT_EQ(loadPollMemory(path, MemoryShape::pane).pollCount, 7);
  EXPECT_EQ(loadPollMemory(dir / "missing.json", MemoryShape::pane).pollCount, 0);
  // A wrong type spoils a shape's read only among the fields it reads.
  writeText(path, "{\"pollCount\":3,\"lastOutputHash\":5}");
  EXPECT_EQ(loadPollMemory(path, MemoryShape::pane).pollCount, 3);
  EXPECT_EQ(loadPollMemory(path, MemoryShape::codex).pollCount, 0);
  writeText(path, "{\"pollCount\":3,\"lastStatuslineTime\":5}");
  EXPECT_EQ(loadPollMemory(path, MemoryShape::pane).pollCount, 0);
  EXPECT_EQ(loadPollMemory(path, MemoryShape::codex).pollCount, 3);
}

// What a poll sees once every fact is known; a replay hands the rules each fact only when
// they ask for it, and records the order in which they asked.
struct PaneScreen {
  // The defaults describe a live pane whose capture fails. A row that gets as far as the capture
  // must therefore set its text, or it ends in capture_failed.
  bool exists = true;
  std::string paneStatus = "alive";
  std::optional<std::string> capture;  // none: the capture failed
  bool codex = false;
  bool claudeRunning = false;
  std::string longer;
};

struct PaneReplay {
  std::vector<PaneFact> asked;
  PaneDecision decision;
};

// The rules start with just the session name and the full flag. Each round calls them again with
// one more fact, until they need none, so the rules must be able to stop at any missing fact and
// say which one it is.
PaneReplay replayPane(const std::string& session, bool full, const PaneScreen& seen, const PollMemory& stored) {
  PaneFacts f{.session = session, .full = full};
  PaneReplay r;
  // There are six facts to ask for, so an honest run ends by the seventh round. The bound turns a
  // rule that asks again for a fact it already has into a failure instead of an endless loop.
  for (int guard = 0; guard < 10; guard++) {
    r.decision = decidePaneStatus(f, stored);
    switch (r.decision.need) {
      case PaneFact::none: return r;
      case PaneFact::session: f.sessionExists = seen.exists; break;
      case PaneFact::paneStatus: f.paneStatus = seen.paneStatus; break;
      // The flag of PaneCapture means failure. A failed capture and an empty screen both have
      // empty text, so the flag alone tells them apart.
      case PaneFact::capture: f.capture = seen.capture ? PaneCapture{false, *seen.capture} : PaneCapture{true, ""}; break;
      case PaneFact::agent: f.codex = seen.codex; break;
      case PaneFact::claudeRunning: f.claudeRunning = seen.claudeRunning; break;
      case PaneFact::longerCapture: f.longerCapture = seen.longer; break;
    }
    // The final "none" returns from the switch before this line, so the list holds real requests
    // only.
    r.asked.push_back(r.decision.need);
  }
  ADD_FAILURE() << "the rules keep asking";
  return r;
}

// The output hash and its time are left out because the pane check's state has no keys for them.
// The quoted clock makes an empty one visible as "".
std::string memoryText(const PollMemory& m) {
  return format("poll %d, active %t, todos %d/%d, clock %q", {m.pollCount, m.hasEverBeenActive, m.lastTodosDone,
                                                              m.lastTodosTotal, m.lastStatusTime});
}

const char* writeName(MemoryWrite w) {
  return w == MemoryWrite::save ? "save" : w == MemoryWrite::remove ? "remove" : "keep";
}

// The switch has no default, so a compiler with switch warnings can point out a new enumerator
// without a name.
const char* outputName(PaneOutput o) {
  switch (o) {
    case PaneOutput::none: return "none";
    case PaneOutput::crash: return "crash";
    case PaneOutput::plain: return "plain";
    case PaneOutput::idle: return "idle";
    case PaneOutput::codex: return "codex";
  }
  return "?";
}

// The pane check's rules in order, each with the facts it asks for: a fact is gathered
// only when an earlier rule could not decide without it (so the pgrep runs only when the
// pane's text did not decide, the longer capture only for a todo list at the top).
TEST(DecidePaneStatus, RulesInOrderAndTheFactsEachAsksFor) {
  using F = PaneFact;
  const std::vector<F> upToAgent = {F::session, F::paneStatus, F::capture, F::agent};
  // The process lookup comes last because it is needed only when the screen text leaves the
  // question open.
  const std::vector<F> upToProcess = {F::session, F::paneStatus, F::capture, F::agent, F::claudeRunning};
  const std::string rule = "────────────\n";
  const std::string box = rule + "❯\u00a0\n" + rule;
  const std::string prompt = "❯ kwel-dev-story 1.1\n";
  const std::string dialog = prompt + "● Writing done\n" + rule + " Do you want to proceed?\n ❯ 1. Yes\n   2. No\n";
  const std::string todosAtTop = "  ☒ one\n  ☒ two\n  ☐ three\n✻ Editing config, \"tests\" (ctrl+c to interrupt)\n";
  const std::string todosLower = "a\nb\nc\nd\ne\n  ☒ one\n  ☐ two\n✻ Reading files\n";
  const std::string quiet = "nothing to do here | 10:00:01\n$ ";
  const PollMemory fresh{};
  // The stored 2/5 matches no screen below, which shows where a count came from. A summary or
  // failed turn reports the stored pair, a dialog reports 0/0 but still saves 2/5, and a quiet
  // screen overwrites it with 0/0.
  const PollMemory worked{.pollCount = 4, .hasEverBeenActive = true, .lastTodosDone = 2, .lastTodosTotal = 5,
                          .lastStatusTime = "09:00:00"};
  // The poll being decided is number 11. The quiet screen shows the same clock as stored here, so
  // the session is stuck; with the clock one second earlier in the next state it has moved, and
  // the answer stays just_started.
  const PollMemory tenQuiet{.pollCount = 10, .lastStatusTime = "10:00:01"};
  const PollMemory tenQuietEarlier{.pollCount = 10, .lastStatusTime = "10:00:00"};
  struct Case {
    const char* name;
    std::string session;
    // The flag does more than request an output file: a quiet pane that has exited is just_started
    // without it and completed with it.
    bool full;
    PaneScreen seen;
    PollMemory stored;
    std::vector<F> asked;
    const char* line;    // the status line
    const char* reason;  // the status's reason
    const char* error;   // "" for none
    const char* write;
    const char* memory;  // what is saved ("" where nothing is)
    const char* output;
    // When this is set, the status line has blank words and the state is kept, because the answer
    // is left to the Codex check.
    bool toCodex;
  } cases[] = {
      {"no session name", "", false, {}, worked, {}, "error,0,0,no_session_name,30,error", "", "no_session_name",
       "keep", "", "none", false},
      {"session gone", "s", false, {.exists = false}, worked, {F::session}, "not_found,0,0,,0,not_found", "", "",
       "remove", "", "none", false},
      {"crashed pane", "s", true, {.paneStatus = "crashed:137"}, worked, {F::session, F::paneStatus},
       "crashed,0,0,,137,crashed", "", "", "remove", "", "crash", false},
      {"crashed, no number", "s", false, {.paneStatus = "crashed:x"}, worked, {F::session, F::paneStatus},
       "crashed,0,0,,0,crashed", "", "", "remove", "", "crash", false},
      {"capture failed", "s", false, {.capture = std::nullopt}, worked, {F::session, F::paneStatus, F::capture},
       "error,0,0,capture_failed,30,error", "", "capture_failed", "keep", "", "none", false},
      {"Codex session", "s", true, {.capture = "anything", .codex = true}, worked, upToAgent, ",0,0,,0,", "", "",
       "keep", "", "none", true},
      {"completion summary, stored counts", "s", false, {.capture = "✻ Worked for 1m 5s\n✻ Editing"}, worked,
       upToAgent, "idle,2,5,,0,completed", "", "", "save", "poll 5, active true, todos 2/5, clock \"\"", "none",
       false},
      {"completion summary, full", "s", true, {.paneStatus = "exited:0", .capture = "Worked for 2m 0s | 11:00:00"},
       fresh, upToAgent, "idle,0,0,,0,completed", "", "", "save", "poll 1, active true, todos 0/0, clock \"11:00:00\"",
       "plain", false},
      {"turn failed", "s", false, {.capture = prompt + "∷ API Error: 500\n" + box}, worked, upToAgent,
       "idle,2,5,api_error,0,crashed", "api_error", "", "save", "poll 5, active true, todos 2/5, clock \"\"", "none",
       false},
      {"turn failed, never active before", "s", false, {.capture = prompt + "∷ API Error: 500\n" + box}, fresh,
       upToAgent, "idle,0,0,api_error,0,crashed", "api_error", "", "save",
       "poll 1, active true, todos 0/0, clock \"\"", "none", false},
      {"at a dialog", "s", false, {.capture = dialog}, fresh, upToAgent, "idle,0,0,permission_prompt,0,stuck",
       "permission_prompt", "", "save", "poll 1, active false, todos 0/0, clock \"\"", "none", false},
      {"at a dialog, full: the output in the task", "s", true, {.capture = dialog}, worked, upToAgent,
       "idle,0,0,permission_prompt,0,stuck", "permission_prompt", "", "save",
       "poll 5, active true, todos 2/5, clock \"\"", "plain", false},
      {"working, todo list at the top", "s", false, {.capture = todosAtTop, .longer = "☒☒☒☒ ☐☐"}, fresh,
       {F::session, F::paneStatus, F::capture, F::agent, F::claudeRunning, F::longerCapture},
       "active,4,6,Editing config tests,60,in_progress", "", "", "save", "poll 1, active true, todos 4/6, clock \"\"",
       "none", false},
      {"working, todo list lower", "s", true, {.capture = todosLower}, worked, upToProcess,
       "active,1,2,Reading files,30,in_progress", "", "", "save", "poll 5, active true, todos 1/2, clock \"\"",
       "none", false},
      {"quiet text, claude runs", "s", false, {.capture = quiet, .claudeRunning = true}, fresh, upToProcess,
       "active,0,0,Claude working,60,in_progress", "", "", "save",
       "poll 1, active true, todos 0/0, clock \"10:00:01\"", "none", false},
      {"quiet, first poll", "s", false, {.capture = quiet}, fresh, upToProcess, "idle,0,0,,0,just_started", "", "",
       "save", "poll 1, active false, todos 0/0, clock \"10:00:01\"", "none", false},
      {"quiet, poll 11, clock still", "s", false, {.capture = quiet}, tenQuiet, upToProcess, "idle,0,0,,0,stuck", "",
       "", "save", "poll 11, active false, todos 0/0, clock \"10:00:01\"", "none", false},
      {"quiet, poll 11, clock moved", "s", false, {.capture = quiet}, tenQuietEarlier, upToProcess,
       "idle,0,0,,0,just_started", "", "", "save", "poll 11, active false, todos 0/0, clock \"10:00:01\"", "none",
       false},
      {"quiet, poll 11, no clock", "s", false, {.capture = "$ "}, tenQuietEarlier, upToProcess, "idle,0,0,,0,stuck", "",
       "", "save", "poll 11, active false, todos 0/0, clock \"\"", "none", false},
      {"quiet after work", "s", false, {.capture = quiet}, worked, upToProcess, "idle,0,0,,0,completed", "", "",
       "save", "poll 5, active true, todos 0/0, clock \"10:00:01\"", "none", false},
      {"quiet, exited pane", "s", false, {.paneStatus = "exited:0", .capture = quiet}, fresh, upToProcess,
       "idle,0,0,,0,just_started", "", "", "save", "poll 1, active false, todos 0/0, clock \"10:00:01\"", "none",
       false},
      {"quiet, exited pane, full", "s", true, {.paneStatus = "exited:0", .capture = quiet}, fresh, upToProcess,
       "idle,0,0,,0,completed", "", "", "save", "poll 1, active false, todos 0/0, clock \"10:00:01\"", "idle",
       false},
      {"quiet, full", "s", true, {.capture = quiet}, fresh, upToProcess, "idle,0,0,,0,just_started", "", "", "save",
       "poll 1, active false, todos 0/0, clock \"10:00:01\"", "idle", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneReplay r = replayPane(c.session, c.full, c.seen, c.stored);
    const PaneDecision& d = r.decision;
    EXPECT_EQ(r.asked, c.asked);
    EXPECT_EQ(statusLine(d.status), c.line);
    EXPECT_EQ(d.status.reason, c.reason);
    EXPECT_EQ(d.error ? d.error->message : "", c.error);
    // Both sides are C strings, and EXPECT_EQ would compare their addresses instead of their text.
    EXPECT_STREQ(writeName(d.write), c.write);
    if (d.write == MemoryWrite::save) {
      EXPECT_EQ(memoryText(d.memory), c.memory);
    }
    EXPECT_STREQ(outputName(d.output), c.output);
    EXPECT_EQ(d.toCodex, c.toCodex);
    if (d.toCodex) {  // the count of this poll and the flag as stored go to the Codex check
      // The row stores 4, so 5 is handed on. The state file is not written on this path, so the
      // count would be lost if the decision did not carry it.
      EXPECT_EQ(d.memory.pollCount, c.stored.pollCount + 1);
      EXPECT_EQ(d.memory.hasEverBeenActive, c.stored.hasEverBeenActive);
    }
  }
}

struct CodexReplay {
  std::vector<CodexFact> asked;
  CodexDecision decision;
};

// The facts are taken by value, so filling them in leaves the row as it was. With two facts to ask
// for, three rounds are enough, and the bound of five catches rules that repeat a request.
CodexReplay replayCodex(CodexFacts f, bool exists, const CodexLook& look, const PollMemory& stored) {
  CodexReplay r;
  for (int guard = 0; guard < 5; guard++) {
    r.decision = decideCodexStatus(f, stored);
    if (r.decision.need == CodexFact::none) return r;
    if (r.decision.need == CodexFact::session) f.sessionExists = exists;
    if (r.decision.need == CodexFact::look) f.look = look;
    r.asked.push_back(r.decision.need);
  }
  ADD_FAILURE() << "the rules keep asking";
  return r;
}

// The Codex check's rules in order. The pane-change clock restarts when the text hashes
// unlike the stored hash (or no time is stored) and is saved with every write; the saved
// counts are markers.
TEST(DecideCodexStatus, RulesInOrder) {
  using F = CodexFact;
  const int64_t now = 1700000000;
  const std::string text = "• Working (12s • esc to interrupt)";
  // The hash matches the screen and the last change was 100 seconds ago, inside the limit of 300
  // given to each look, so a quiet agent still counts as active.
  const PollMemory same{.lastOutputHash = md5Hex8(text), .lastOutputAt = now - 100};
  // One second past the limit of 300, the unchanged text no longer counts as activity.
  const PollMemory stale{.lastOutputHash = md5Hex8(text), .lastOutputAt = now - 301};
  // The time is far past the limit, so this row is active only if the differing hash restarts the
  // clock before the age is worked out.
  const PollMemory other{.lastOutputHash = "00000000", .lastOutputAt = now - 1000};
  const PollMemory noTime{.lastOutputHash = md5Hex8(text), .lastOutputAt = 0};
  // The heartbeat's state by its printed word: the first phase heartbeat-check prints it for.
  auto heartbeatPhase = [](std::string_view word) {
    // Searching the phases by their printed word keeps the rows readable and ties them to the real
    // wording. A word that no phase prints fails the test instead of passing as unknown.
    for (SessionPhase p : kSessionPhases)
      if (phaseWord(p, PhaseReporter::heartbeat) == word) return p;
    ADD_FAILURE() << "no heartbeat word " << word;
    return SessionPhase::unknown;
  };
  auto look = [&](std::string capture, std::string status, std::string prompt = "false", double cpu = 0) {
    // The time is fixed, so ages such as "last 100s" come out the same on every run.
    return CodexLook{std::move(capture), now, 300, Heartbeat{heartbeatPhase(status), cpu, "42", std::move(prompt)}};
  };
  struct Case {
    const char* name;
    // The poll count here already includes the current poll: a row with 3 saves 3, whereas the
    // pane check adds one itself. For stale text, 6 is still just_started and 7 is stuck, but a
    // session that was active before is stuck even at 2.
    CodexFacts facts;
    bool exists;
    // Some rows combine a sign of finishing with a CPU of 50, to pin that used tokens, a prompt or
    // an exited pane outrank a busy process. A crashed pane is no such sign, so the same CPU
    // leaves it active.
    CodexLook look;
    PollMemory stored;
    std::vector<F> asked;
    const char* line;
    const char* write;
    const char* memory;  // poll, flag, markers, clock when saved
    // In these rows an output file goes with a kept state: a full check that ends idle writes the
    // file and leaves the state alone, while one that finds the agent active saves the state and
    // writes no file.
    const char* output;
  } cases[] = {
      {"no session name", {.session = ""}, true, look(text, "alive"), same, {}, "error,0,0,no_session,30,error",
       "keep", "", "none"},
      {"session gone", {.session = "s"}, false, look(text, "alive"), same, {F::session},
       "error,0,0,session_not_found,30,error", "keep", "", "none"},
      {"tokens used", {.session = "s", .pollCount = 3}, true, look("x\nTokens Used\n12", "alive", "false", 50), same,
       {F::session, F::look}, "idle,1,1,,0,completed", "save", "poll 3, active true, 1/1, at 0", "none"},
      {"tokens used, full", {.session = "s", .full = true, .pollCount = 3}, true, look("tokens used", "alive"), same,
       {F::session, F::look}, "idle,1,1,,0,completed", "keep", "", "codex"},
      {"prompt with a clock", {.session = "s"}, true, look("done\n❯ 12s 10:41:07", "alive", "false", 50), same,
       {F::session, F::look}, "idle,1,1,,0,completed", "save", "poll 0, active true, 1/1, at 0", "none"},
      {"exited pane", {.session = "s", .paneStatus = "exited:0"}, true, look(text, "alive", "false", 50), same,
       {F::session, F::look}, "idle,1,1,,0,completed", "save", "poll 0, active true, 1/1, at -100", "none"},
      {"crashed pane is no finish", {.session = "s", .paneStatus = "crashed:1"}, true, look(text, "alive", "false", 50),
       same, {F::session, F::look}, "active,0,0,• Working (12s • esc to interrupt),90,in_progress", "save",
       "poll 0, active true, 0/0, at -100", "none"},
      {"prompt seen", {.session = "s"}, true, look(text, "idle", "true"), same, {F::session, F::look},
       "idle,1,1,,0,completed", "save", "poll 0, active true, 1/1, at -100", "none"},
      {"busy without an activity line", {.session = "s", .full = true}, true, look("plain", "alive", "false", 12.5),
       same, {F::session, F::look}, "active,0,0,Codex working (CPU: 12.5%),90,in_progress", "save",
       "poll 0, active true, 0/0, at 0", "none"},
      {"quiet, text changed", {.session = "s"}, true, look(text, "idle"), other, {F::session, F::look},
       "active,0,1,Codex output active (last 0s),60,in_progress", "save", "poll 0, active true, 0/1, at 0", "none"},
      {"quiet, no time stored", {.session = "s"}, true, look(text, "error"), noTime, {F::session, F::look},
       "active,0,1,Codex output active (last 0s),60,in_progress", "save", "poll 0, active true, 0/1, at 0", "none"},
      {"quiet, unchanged for 100 s", {.session = "s", .full = true}, true, look(text, "idle"), same,
       {F::session, F::look}, "active,0,1,Codex output active (last 100s),60,in_progress", "save",
       "poll 0, active true, 0/1, at -100", "none"},
      {"stale, poll 6", {.session = "s", .pollCount = 6}, true, look(text, "idle"), stale, {F::session, F::look},
       "idle,0,1,,0,just_started", "save", "poll 6, active false, 0/1, at -301", "none"},
      {"stale, poll 7", {.session = "s", .pollCount = 7}, true, look(text, "error"), stale, {F::session, F::look},
       "idle,0,1,,0,stuck", "save", "poll 7, active false, 0/1, at -301", "none"},
      {"stale, active before", {.session = "s", .pollCount = 2, .hasActive = true}, true, look(text, "idle"), stale,
       {F::session, F::look}, "idle,0,1,,0,stuck", "save", "poll 2, active true, 0/1, at -301", "none"},
      {"stale, full", {.session = "s", .full = true, .pollCount = 2}, true, look(text, "idle"), stale,
       {F::session, F::look}, "idle,0,1,,0,just_started", "keep", "", "codex"},
      {"agent gone", {.session = "s"}, true, look(text, "dead"), same, {F::session, F::look}, "idle,1,1,,0,completed",
       "save", "poll 0, active true, 1/1, at -100", "none"},
      {"agent gone, full", {.session = "s", .full = true}, true, look(text, "completed"), same, {F::session, F::look},
       "idle,1,1,,0,completed", "keep", "", "codex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexReplay r = replayCodex(c.facts, c.exists, c.look, c.stored);
    const CodexDecision& d = r.decision;
    EXPECT_EQ(r.asked, c.asked);
    EXPECT_EQ(statusLine(d.status), c.line);
    // Even the rows whose line starts with "error" set no error value, unlike the pane check's
    // no_session_name and capture_failed.
    EXPECT_FALSE(d.error.has_value());
    EXPECT_STREQ(writeName(d.write), c.write);
    EXPECT_STREQ(outputName(d.output), c.output);
    if (d.write != MemoryWrite::save) continue;
    const PollMemory& m = d.memory;
    // The clock is printed relative to now, so "at 0" means it was restarted by this poll and "at
    // -100" that the stored time was carried over.
    EXPECT_EQ(format("poll %d, active %t, %d/%d, at %d", {m.pollCount, m.hasEverBeenActive, m.lastTodosDone,
                                                          m.lastTodosTotal, m.lastOutputAt - now}),
              c.memory);
    // The saved hash is that of the screen just seen, even when nothing changed, so the next poll
    // compares against this one.
    EXPECT_EQ(m.lastOutputHash, md5Hex8(c.look.capture));
  }
}

// The texts the output files get from the capture made for them.
TEST(PaneOutputText, EachForm) {
  std::string capture;
  // With 210 lines the text exceeds both limits, 150 and 200, so each form has to cut it.
  for (int i = 1; i <= 210; i++) capture += "line " + std::to_string(i) + "\r\n";
  const std::string boxed = "before\n╭───╮\n│ > typed │\n╰───╯\nafter";
  const TimePoint at = std::chrono::system_clock::from_time_t(1700000000);
  // More lines are captured than are kept: a crash starts 200 lines back and keeps 150, the other
  // forms start 300 back and keep 200.
  EXPECT_EQ(paneOutputStart(PaneOutput::crash), -200);
  for (PaneOutput o : {PaneOutput::plain, PaneOutput::idle, PaneOutput::codex}) EXPECT_EQ(paneOutputStart(o), -300);
  // The first lines, their carriage returns dropped, joined by line feeds, no final one.
  auto lines = [](int n) {
    std::string out;
    // The line feed goes before each line but the first, which leaves none at the end.
    for (int i = 1; i <= n; i++) out += (i > 1 ? "\n" : "") + ("line " + std::to_string(i));
    return out;
  };
  EXPECT_EQ(paneOutputText(PaneOutput::crash, capture, at), lines(150));
  EXPECT_EQ(paneOutputText(PaneOutput::codex, capture, at), lines(200));
  EXPECT_EQ(paneOutputText(PaneOutput::plain, capture, at), lines(200));
  EXPECT_EQ(paneOutputText(PaneOutput::codex, boxed, at), boxed);  // unfiltered
  EXPECT_EQ(paneOutputText(PaneOutput::crash, boxed, at), boxed);
  // The three box lines vanish together with their line feeds, so no gap is left between the two
  // remaining lines.
  EXPECT_EQ(paneOutputText(PaneOutput::plain, boxed, at), "before\nafter");
  // The footer counts the lines after filtering, 2 and not 5, and prints the given time in UTC.
  EXPECT_EQ(paneOutputText(PaneOutput::idle, boxed, at), "before\nafter\n\n---\nCaptured: 2 lines at 2023-11-14T22:13:20Z");
  // The count also follows the cut: 200 lines are reported although 210 were captured.
  EXPECT_TRUE(paneOutputText(PaneOutput::idle, capture, at).ends_with("line 200\n\n---\nCaptured: 200 lines at 2023-11-14T22:13:20Z"));
  EXPECT_EQ(paneOutputText(PaneOutput::none, capture, at), "");
}

}  // namespace
