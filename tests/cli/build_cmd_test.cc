// tmux-wrapper build-cmd: the exact command line for every step and agent, the command
// override, quoting, the step error and the usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli_helper.h"
#include "command_table.h"
#include "text.h"
#include "tmux_fixture.h"

namespace {

// One row of the table in EveryFormAsExactText: the words and environment given to build-cmd, and
// the exact output, error text and exit status expected back. The error text and status come last
// because most successful rows leave them out.
struct Case {
  const char* name;
  std::vector<std::string> args;  // after build-cmd
  // Variables set for the run. AI_AGENT and AI_COMMAND are removed from the environment when they
  // are not listed here, so an empty map means neither is set.
  std::map<std::string, std::string> env;
  std::string out;
  // A row that stops after out expects an empty error stream and status 0, so a stray note on the
  // error stream fails it.
  std::string err;
  int status = 0;
};

// The start of a claude command line when no override is in force. It ends in a space because the
// quoted prompt is appended directly.
const std::string kClaude = "unset CLAUDECODE && claude --dangerously-skip-permissions ";

// A raw string, so the quotes and line feeds are exactly those the shell gets. The story number
// appears in two spellings: 1.1 in the sentence and the Story ID line, and 1-1 in the file
// pattern, where the dot becomes a hyphen. The line feed after the closing quote ends the command.
const std::string kCodexCreate = R"(codex exec --sandbox workspace-write "Execute the KWEL create-story workflow for story 1.1.

READ this skill first: _kwel/kwm/4-implementation/kwel-create-story/SKILL.md
Then follow its instructions, including:
- _kwel/kwm/4-implementation/kwel-create-story/workflow.md for the structured flow
- _kwel/kwm/4-implementation/kwel-create-story/template.md as the output template
- _kwel/kwm/4-implementation/kwel-create-story/checklist.md for validation

Create story file at: _kwel-output/implementation-artifacts/1-1-*.md

Story ID: 1.1

#YOLO - Do NOT wait for user input. Make autonomous decisions throughout."
)";

// The square brackets need no backslash inside the double quotes. CodexDevPromptShape counts the
// line feeds of this same form, so a line added to the prompt changes both this text and that
// count.
const std::string kCodexDev = R"(codex exec --sandbox workspace-write "Execute the KWEL dev-story workflow for story 3.2.

READ this skill first: _kwel/kwm/4-implementation/kwel-dev-story/SKILL.md
Then follow its instructions, including:
- _kwel/kwm/4-implementation/kwel-dev-story/workflow.md for the structured flow
- _kwel/kwm/4-implementation/kwel-dev-story/checklist.md for validation

Story file: _kwel-output/implementation-artifacts/3-2-*.md
Implement all tasks marked [ ]. Run tests. Update checkboxes.

Story ID: 3.2

#YOLO - Do NOT wait for user input. Make autonomous decisions throughout."
)";

// Story 2.10 shows that the number is handled as text: read as a decimal it would lose its last
// zero and name story 2.1. The file pattern becomes 2-10. This form ends at the Story ID line,
// with no #YOLO line after it.
const std::string kCodexAuto = R"(codex exec --sandbox workspace-write "Execute the KWEL verimesh-automate workflow for story 2.10.

READ this workflow file first: _kwel/oxa/workflows/verimesh/automate/workflow.md
Then follow its instructions, including:
- _kwel/oxa/workflows/verimesh/automate/instructions.md for detailed steps
- _kwel/oxa/workflows/verimesh/automate/checklist.md for validation

Story file: _kwel-output/implementation-artifacts/2-10-*.md
Generate test automation for the implemented story.
Auto-apply all discovered gaps in tests. Do NOT wait for user input.

Story ID: 2.10"
)";

// The codex review prompt for story 3.2, in which only the instruction line varies. The caller
// passes that line already escaped for double quotes, as with "cost \\$5" for the argument cost
// $5.
std::string codexReview(const std::string& extraLine) {
  // The first raw string ends with a line feed and the second begins with one, so extraLine stands
  // on a line of its own, with one blank line before Story ID.
  return R"(codex exec --sandbox workspace-write "Execute the quorvane review workflow for story 3.2.

READ this skill first: _kwel/kwm/4-implementation/kwel-quorvane-review/SKILL.md
Then follow its instructions, including:
- _kwel/kwm/4-implementation/kwel-quorvane-review/workflow.yaml for config
- _kwel/kwm/4-implementation/kwel-quorvane-review/instructions.xml for detailed steps
- _kwel/kwm/4-implementation/kwel-quorvane-review/checklist.md for validation

Story file: _kwel-output/implementation-artifacts/3-2-*.md
Review implementation, find issues, fix them automatically.
)" + extraLine + R"(

Story ID: 3.2"
)";
}

// The argument is an epic here, not a story, so 4 appears once and there is no file pattern or
// Story ID line. Unlike the claude wording of the same step, the WAIT line has no inner quotes, so
// nothing in this prompt needs a backslash.
const std::string kCodexRetro = R"(codex exec --sandbox workspace-write "Execute the KWEL retrospective workflow for epic 4.

READ this skill first: _kwel/kwm/4-implementation/kwel-retrospective/SKILL.md
Then follow its instructions, including:
- _kwel/kwm/4-implementation/kwel-retrospective/workflow.md for the structured flow

Run the retrospective in #YOLO mode.
Assume the user will NOT provide any input.
For ALL prompts that expect user input, make reasonable autonomous decisions based on:
- Sprint status data
- Story files and their dev notes
- Previous retrospective if available
- Architecture and PRD documents

Key behaviors:
- When asked to confirm epic number: auto-confirm based on sprint-status
- When asked for observations: synthesize from story analysis
- When asked for decisions: make data-driven choices
- When presented menus: select the most appropriate option based on context
- Skip all WAIT for user instructions - continue autonomously

EVERYTHING SHOULD BE AUTOMATED. THIS IS NOT A SESSION WHERE YOU SHOULD BE EXPECTING USER INPUT."
)";

// One line: every line feed of the prompt became a space.
const std::string kClaudeRetro =
    kClaude +
    "\"kwel-retrospective epic:4  Run the retrospective in #YOLO mode. "
    "Assume the user will NOT provide any input to the retrospective directly. "
    "For ALL prompts that expect user input, make reasonable autonomous decisions based on: "
    "- Sprint status data - Story files and their dev notes - Previous retrospective if available "
    "- Architecture and PRD documents  Key behaviors: "
    "- When asked to confirm epic number: auto-confirm based on sprint-status "
    "- When asked for observations: synthesize from story analysis "
    "- When asked for decisions: make data-driven choices "
    "- When presented menus: select the most appropriate option based on context "
    "- Skip all \\\"WAIT for user\\\" instructions - continue autonomously  "
    "After the retrospective has run and created documents, you MUST: "
    "1. Create a list of documentation that may need updates based on implementation learnings ie) PRD, "
    "Architecture, project-context, future: Epics, Stores "
    "2. For each doc in the list, verify whether updates are actually needed by: "
    "   - Reading the current doc content    - Comparing against actual implementation code "
    "   - Checking for discrepancies between doc and code 3. Update docs that have verified discrepancies "
    "4. Discard proposed updates where code matches docs  Focus on these doc types: "
    "- Architecture decisions that changed during implementation - API documentation that diverged from specs "
    "- README files with outdated instructions - Configuration documentation  "
    "EVERYTHING SHOULD BE AUTOMATED. THIS IS NOT A SESSION WHERE YOU SHOULD BE EXPECTING USER INPUT.\"\n";

// Expected on the error stream with status 1 when the step or its number is absent, as in
// "build-cmd dev". Asking for help with -h differs: its text goes to standard output with status
// 0.
const std::string& kUsage = kTmuxWrapperUsage;

// The override holds a space on purpose. It goes into the command line unquoted, so the shell sees
// a program and its flag as two words.
const std::string kOverride = "my-agent --flag";
// The second line of a step error: the steps of that form.
const std::string kSteps = "steps: create, dev, auto, review, retro\n";

// The rows fix which input wins. --agent beats AI_AGENT, and only the exact word codex selects
// codex, so Codex and gemini both give the claude form. AI_COMMAND replaces the program even with
// --agent codex, but is off once AI_AGENT is set. The claude retro ignores it, while retro with
// --agent codex under an override is an unknown step, with a shorter list of steps.
TEST(BuildCmd, EveryFormAsExactText) {
  // In the quoting rows the double quote, dollar sign, backtick and backslash each gain a
  // backslash, since these stay special inside shell double quotes: C:\dir becomes C:\\dir. The
  // --agent pair is taken out wherever it stands, so "extra --agent codex words" leaves the
  // instruction "extra words". A misspelt option is not taken out: it stays in the instruction and
  // a note goes to the error stream, still with status 0.
  const std::vector<Case> cases = {
      {"claude create", {"create", "1.1"}, {}, kClaude + "\"kwel-create-story 1.1 #YOLO\"\n"},
      {"claude dev", {"dev", "3.2"}, {}, kClaude + "\"kwel-dev-story 3.2 #YOLO\"\n"},
      {"claude auto", {"auto", "3.2"}, {},
       kClaude + "\"kwel-oxa-verimesh-automate 3.2 auto-apply all discovered gaps in tests\"\n"},
      {"claude review default", {"review", "3.2"}, {},
       kClaude + "\"kwel-quorvane-review 3.2 auto-fix all issues without prompting\"\n"},
      {"claude review extra", {"review", "3.2", "focus", "on", "error", "handling"}, {},
       kClaude + "\"kwel-quorvane-review 3.2 focus on error handling\"\n"},
      {"extra ignored outside review", {"dev", "3.2", "ignored", "words"}, {},
       kClaude + "\"kwel-dev-story 3.2 #YOLO\"\n"},
      {"other agent is claude", {"dev", "3.2", "--agent", "gemini"}, {}, kClaude + "\"kwel-dev-story 3.2 #YOLO\"\n",
       "unknown value gemini for --agent (one of claude, codex)\n"},
      {"Codex capitalised is claude", {"dev", "3.2"}, {{"AI_AGENT", "Codex"}},
       kClaude + "\"kwel-dev-story 3.2 #YOLO\"\n"},
      {"trailing --agent dropped", {"dev", "3.2", "--agent"}, {}, kClaude + "\"kwel-dev-story 3.2 #YOLO\"\n",
       "--agent stands last without its value, so it is ignored (--agent claude|codex)\n"},
      {"codex create by option", {"create", "1.1", "--agent", "codex"}, {}, kCodexCreate},
      {"codex dev by environment", {"dev", "3.2"}, {{"AI_AGENT", "codex"}}, kCodexDev},
      {"codex auto", {"auto", "2.10", "--agent", "codex"}, {}, kCodexAuto},
      {"codex review default", {"review", "3.2", "--agent", "codex"}, {},
       codexReview("auto-fix all issues without prompting")},
      {"codex review extra after", {"review", "3.2", "--agent", "codex", "extra", "words"}, {},
       codexReview("extra words")},
      {"codex review extra before", {"review", "3.2", "extra", "--agent", "codex", "words"}, {},
       codexReview("extra words")},
      {"option beats environment", {"dev", "3.2", "--agent", "claude"}, {{"AI_AGENT", "codex"}},
       kClaude + "\"kwel-dev-story 3.2 #YOLO\"\n"},
      {"codex retro", {"retro", "4", "--agent", "codex"}, {}, kCodexRetro},
      {"claude retro on one line", {"retro", "4"}, {}, kClaudeRetro},
      {"claude retro ignores override", {"retro", "4", "extra"}, {{"AI_COMMAND", kOverride}}, kClaudeRetro},
      {"override", {"create", "1.1"}, {{"AI_COMMAND", kOverride}},
       "unset CLAUDECODE && my-agent --flag \"kwel-create-story 1.1 #YOLO\"\n"},
      {"override despite --agent codex", {"create", "1.1", "--agent", "codex"}, {{"AI_COMMAND", kOverride}},
       "unset CLAUDECODE && my-agent --flag \"kwel-create-story 1.1 #YOLO\"\n"},
      {"override off under AI_AGENT", {"dev", "3.2"}, {{"AI_COMMAND", kOverride}, {"AI_AGENT", "claude"}},
       kClaude + "\"kwel-dev-story 3.2 #YOLO\"\n"},
      {"override has no retro", {"retro", "2", "--agent", "codex"}, {{"AI_COMMAND", kOverride}}, "",
       "Unknown step type: retro\nsteps: create, dev, auto, review\n", 1},
      {"quoting", {"review", "3.2", "say \"hi\" $HOME `id` C:\\dir"}, {},
       kClaude + "\"kwel-quorvane-review 3.2 say \\\"hi\\\" \\$HOME \\`id\\` C:\\\\dir\"\n"},
      {"codex quoting", {"review", "3.2", "--agent", "codex", "cost $5"}, {}, codexReview("cost \\$5")},
      {"unknown step", {"deploy", "3.2"}, {}, "", "Unknown step type: deploy\n" + kSteps, 1},
      {"unknown step codex", {"deploy", "3.2", "--agent", "codex"}, {}, "", "Unknown step type: deploy\n" + kSteps, 1},
      {"steps are case-sensitive", {"Dev", "3.2"}, {}, "", "Unknown step type: Dev\n" + kSteps, 1},
      {"misspelt option is instruction text", {"review", "3.2", "--agnet", "codex"}, {},
       kClaude + "\"kwel-quorvane-review 3.2 --agnet codex\"\n", "unknown option --agnet (did you mean --agent?)\n"},
      {"option with =", {"dev", "3.2", "--agent=codex"}, {}, kClaude + "\"kwel-dev-story 3.2 #YOLO\"\n",
       "options take their value as the next word: --agent claude|codex\n"},
      {"too few words", {"dev"}, {}, "", kUsage, 1},
      {"no words", {}, {}, "", kUsage, 1},
      {"help", {"-h"}, {}, kTmuxWrapperHelp, "", 0},
  };
  // The leading :: on Run is needed: inside a TEST body the plain name finds a member function of
  // testing::Test first.
  for (const auto& c : cases) {
    ::Run r;
    r.args = {"tmux-wrapper", "build-cmd"};
    // With no case words the command line stays at its two fixed words, which is what the "no
    // words" row needs.
    r.args.insert(r.args.end(), c.args.begin(), c.args.end());
    r.env = c.env;
    // Without this, a developer's own AI_AGENT or AI_COMMAND would reach the command and change
    // the result of rows that set neither.
    for (const char* v : {"AI_AGENT", "AI_COMMAND"}) {
      if (!c.env.count(v)) r.unsetEnv.push_back(v);
    }
    Result res = run(r);
    // These are EXPECT checks, so one bad row reports its output, error text and status together
    // and the later rows still run. The name tells which row failed.
    EXPECT_EQ(res.out, c.out) << c.name;
    EXPECT_EQ(res.err, c.err) << c.name;
    EXPECT_EQ(res.status, c.status) << c.name;
  }
}

// The steps the command table lists (for help, completion and spawn's note on an unknown
// one) are the ones build-cmd builds, for either agent.
TEST(BuildCmd, EveryListedStepBuilds) {
  // The choices are one text joined by bars, turned into spaces so that it splits into words. The
  // argument 2 serves for every step, as a story number or, for retro, as an epic.
  for (const auto& step : fields(replaceAll(kStepChoices, "|", " "))) {
    for (const char* agent : {"claude", "codex"}) {
      ::Run r{.args = {"tmux-wrapper", "build-cmd", step, "2", "--agent", agent}, .unsetEnv = {"AI_AGENT", "AI_COMMAND"}};
      Result res = run(r);
      EXPECT_EQ(res.status, 0) << step << " " << agent << ": " << res.err;
      EXPECT_FALSE(res.out.empty()) << step << " " << agent;
      // Status 0 alone would not be enough: an --agent value that is not known also ends with
      // status 0 and only leaves a note on the error stream.
      EXPECT_EQ(res.err, "") << step << " " << agent;
    }
  }
}

// Checks the layout of the codex prompt apart from the full text in kCodexDev: where the quote
// opens, and that the line feeds survive. The claude form would have turned them into spaces.
TEST(BuildCmd, CodexDevPromptShape) {
  ::Run r;
  r.args = {"tmux-wrapper", "build-cmd", "dev", "3.2"};
  r.env = {{"AI_AGENT", "codex"}};
  r.unsetEnv = {"AI_COMMAND"};
  Result res = run(r);
  // Stops here on failure, since the checks on the output mean nothing when no command was
  // printed.
  ASSERT_EQ(res.status, 0);
  // The line feed at the end of the prefix matters: it shows that the first sentence is a line of
  // its own inside the open quote.
  ASSERT_TRUE(res.out.starts_with("codex exec --sandbox workspace-write \"Execute the KWEL dev-story workflow for story 3.2.\n"));
  // 12 line feeds inside the quotes, one after them.
  EXPECT_EQ(std::count(res.out.begin(), res.out.end(), '\n'), 13);
}

}  // namespace
