// The front door: usage texts, help flags, unknown commands and actions.
#include <gtest/gtest.h>

#include <map>

#include "cli_helper.h"
#include "command_table.h"
#include "text.h"

namespace {

// The fixed lines of the top-level usage; lines for later commands follow them.
const std::string kFixedUsage =
    "quorvane <command> [args]\n\nCommands:\n"
    "  derive-project-slug\n  ensure-marker-gitignore\n  ensure-stop-hook\n  stop-hook\n"
    "  build-state-doc\n  commit-story\n  parse-epic\n  parse-story\n  parse-story-range\n"
    "  epic-complete\n  sprint-compare\n  state-metrics\n  validate-state\n  validate-story-creation\n"
    "  list-sessions\n  tmux-wrapper\n  heartbeat-check\n  codex-status-check\n  tmux-status-check\n"
    "  monitor-session\n  orchestrator-helper\n  agent-config\n";

// Unlike the top-level usage, which is matched as a prefix, this text is compared whole, so a
// change to any action's line must be made here as well.
const std::string kOrchestratorUsage =
    "Usage: orchestrator-helper <action> [args]\n\nActions:\n"
    "  sprint-status get <story_key>\n  sprint-status exists\n  sprint-status check-epic <epic>\n"
    "  parse-output <file> <step>\n"
    "  marker create --epic E --story S --remaining N --state-file F\n"
    "  marker remove\n  marker check\n  marker heartbeat\n"
    "  state-list <folder>\n  state-latest <folder> [status]\n  state-latest-incomplete <folder>\n"
    "  state-summary <file>\n  state-update <file> --set k=v\n  escalate <trigger> <context>\n"
    "  commit-ready <story_id>\n  normalize-key <input> [--to id|key|prefix|json]\n"
    "  story-file-status <story>\n  verify-code-review <story>\n"
    "  check-epic-complete <epic> <story> [--state-file path]\n"
    "  get-epic-stories <epic> [--state-file path]\n  check-blocking <story_id>\n"
    "  agents-build --state-file path --complexity-file path --output path --config-json '{}'\n"
    "  agents-resolve --state-file path --story ID --task create|dev|auto|review [--agents-file path]\n"
    "  state-log <file> <text>\n"
    "  state-row <file> <story> --set column=value [--set column=value ...]\n";

TEST(Dispatch, NoArgumentsPrintsUsageOnErrorStream) {
  Result r = quorvane({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(kFixedUsage)) << r.err;
  // The usage is where --help starts; the help then goes on.
  Result help = quorvane({"--help"});
  EXPECT_TRUE(help.out.starts_with(r.err + "\n")) << help.out;
}

TEST(Dispatch, HelpFlagsPrintUsageOnStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    // The extra word shows that arguments after a help flag neither cause an error nor reach the
    // output.
    Result r = quorvane({flag, "ignored"});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_TRUE(r.out.starts_with(kFixedUsage)) << flag << r.out;
    EXPECT_EQ(r.err, "") << flag;
  }
}

TEST(Dispatch, UnknownCommandNamesTheWord) {
  const std::string usage = quorvane({}).err;
  // After the usage, the commands close to the word, when there are any.
  const std::pair<const char*, std::string> cases[] = {
      {"frobnicate", ""},
      {"--HELP", "did you mean --help?\n"},
      {"Derive-Project-Slug", "did you mean derive-project-slug?\n"},
      {"derive-project", "did you mean derive-project-slug?\n"},
      {"", ""},
      {"parse-epc", "did you mean parse-epic?\n"},
      {"tmux", "did you mean tmux-wrapper or tmux-status-check?\n"},
      {"orchestrator-helpr", "did you mean orchestrator-helper?\n"},
      {"--verison", "did you mean --version?\n"},
  };
  for (const auto& [word, hint] : cases) {
    Result r = quorvane({word});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "Unknown command: " + std::string(word) + "\n" + usage + hint) << word;
  }
}

TEST(Dispatch, OrchestratorHelperUsage) {
  Result none = quorvane({"orchestrator-helper"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, kOrchestratorUsage);

  Result help = quorvane({"orchestrator-helper", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, none.err);
  EXPECT_EQ(help.err, "");

  Result helpLong = quorvane({"orchestrator-helper", "--help"});
  EXPECT_EQ(helpLong.status, 0);
  EXPECT_EQ(helpLong.out, kOrchestratorUsage);

  Result unknown = quorvane({"orchestrator-helper", "frobnicate"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, none.err);  // no line naming the action

  // A word close to an action: the usage, then the action it is close to.
  Result close = quorvane({"orchestrator-helper", "state-updat", "x.md", "--set", "a=b"});
  EXPECT_EQ(close.status, 1);
  EXPECT_EQ(close.out, "");
  EXPECT_EQ(close.err, kOrchestratorUsage + "did you mean state-update?\n");
}

TEST(Dispatch, OrchestratorHelperHandsTheRestToTheAction) {
  // The action needs both words after its name, the trigger and the context, to give this answer,
  // so a dispatcher that dropped or shifted an argument would fail here.
  Result r = quorvane({"orchestrator-helper", "escalate", "review-loop", "cycles=5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"escalate\":true,\"reason\":\"Review loop exceeded max cycles (5/5)\"}\n");
}

// A mistake in the words gets one line on the error stream, after what the command writes
// there itself; the answer and the exit status are those of the same words with the mistake
// made harmless (the control), byte for byte.
TEST(Dispatch, MistakesAreNamedAndTheAnswerStaysTheSame) {
  TempDir project, sockets, home;
  writeText(project / "docs/epics/epic-2-orders.md", "## Epic 2: Orders\n### Story 2.1: Cart\n");
  writeText(project / "state.md", "---\nstatus: IN_PROGRESS\n---\n\n## Action Log\n\n* T created\n");
  const std::string state = project / "state.md";
  const std::string epic = "docs/epics/epic-2-orders.md";
  struct Case {
    std::vector<std::string> args, control;
    std::string note;
  };
  const Case cases[] = {
      // Option words the command does not know, with the nearest one it does.
      {{"parse-epic", "--fiel", epic}, {"parse-epic", "fiel", epic}, "unknown option --fiel (did you mean --file?)\n"},
      {{"board", "--jsno"}, {"board", "jsno"}, "unknown option --jsno (did you mean --json?)\n"},
      {{"commit-story", "--repo", ".", "--story", "2.1", "--titel", "Cart"},
       {"commit-story", "--repo", ".", "--story", "2.1", "titel", "Cart"},
       "unknown option --titel (did you mean --title?)\n"},
      {{"orchestrator-helper", "marker", "create", "--epic", "2", "--remainig", "3"},
       {"orchestrator-helper", "marker", "create", "--epic", "2", "remainig", "3"},
       "unknown option --remainig (did you mean --remaining?)\n"},
      {{"validate-story-creation", "count", "2.1", "--artifact-dir", "x"},
       {"validate-story-creation", "count", "2.1", "artifact-dir", "x"},
       "unknown option --artifact-dir (did you mean --artifacts-dir?)\n"},
      {{"monitor-session", "qv-none", "--max-poll", "1", "--initial-wait", "0"},
       {"monitor-session", "qv-none", "max-poll", "1", "--initial-wait", "0"},
       "unknown option --max-poll (did you mean --max-polls?)\n"},
      // Nothing close: what the command takes.
      {{"tmux-wrapper", "kill", "qv-none", "--force"}, {"tmux-wrapper", "kill", "qv-none"},
       "unknown option --force (tmux-wrapper kill takes no options)\n"},
      {{"parse-epic", "--zzz", epic}, {"parse-epic", "zzz", epic}, "unknown option --zzz (parse-epic takes --file)\n"},
      {{"agent-config", "list", "--file", "p.json", "--name", "x"},
       {"agent-config", "list", "--file", "p.json", "name", "x"},
       "unknown option --name (agent-config list takes --file)\n"},
      // --option=value.
      {{"parse-epic", "--file=" + epic}, {"parse-epic", epic},
       "options take their value as the next word: --file F\n"},
      {{"parse-epic", "--fiel=" + epic}, {"parse-epic", epic},
       "unknown option --fiel (did you mean --file?); options take their value as the next word: --file F\n"},
      {{"orchestrator-helper", "state-update", state, "--set=status=DONE"},
       {"orchestrator-helper", "state-update", state, "set=status=DONE"},
       "options take their value as the next word: --set k=v\n"},
      {{"board", "--watch=5"}, {"board", "watch"}, "options take their value as the next word: --watch SECONDS\n"},
      {{"board", "--json=yes"}, {"board", "json"}, "--json takes no value: write --json alone\n"},
      // A value outside an option's choices.
      {{"tmux-wrapper", "build-cmd", "dev", "2.1", "--agent", "gemini"},
       {"tmux-wrapper", "build-cmd", "dev", "2.1", "--agent", "claude"},
       "unknown value gemini for --agent (one of claude, codex)\n"},
      {{"heartbeat-check", "qv-none", "--agent", "gemini"}, {"heartbeat-check", "qv-none", "--agent", "auto"},
       "unknown value gemini for --agent (one of auto, claude, codex)\n"},
      {{"orchestrator-helper", "normalize-key", "2.1", "--to", "yaml"},
       {"orchestrator-helper", "normalize-key", "2.1", "--to", "json"},
       "unknown value yaml for --to (one of id, key, prefix, json)\n"},
      // A first word outside the entry's choices.
      {{"orchestrator-helper", "escalate", "review-failed", "cycles=9"},
       {"orchestrator-helper", "escalate", "", "cycles=9"},
       "unknown trigger review-failed (triggers: session-crash, story-validation, review-loop)\n"},
      // An option standing last.
      {{"tmux-wrapper", "build-cmd", "dev", "2.1", "--agent"}, {"tmux-wrapper", "build-cmd", "dev", "2.1"},
       "--agent stands last without its value, so it is ignored (--agent claude|codex)\n"},
      // No mistake: values that look like options, positional words, help words after others,
      // a board --watch without seconds, and the words of commands that read them as text.
      {{"parse-epic", "--file", "--fiel"}, {"parse-epic", "--file", "x"}, ""},
      {{"tmux-wrapper", "build-cmd", "review", "2.1", "--focus on tests"},
       {"tmux-wrapper", "build-cmd", "review", "2.1", "--focus on tests"}, ""},
      {{"derive-project-slug", "stray", "--project-root", "--verbose"},
       {"derive-project-slug", "--project-root", "--verbose"}, ""},
      {{"parse-epic", "--file", epic, "--help"}, {"parse-epic", "--file", epic}, ""},
      {{"orchestrator-helper", "normalize-key", "--to"}, {"orchestrator-helper", "normalize-key", "--to"}, ""},
      {{"stop-hook", "--frobnicate"}, {"stop-hook"}, ""},
      {{"session-hook", "--frobnicate"}, {"session-hook"}, ""},
      {{"orchestrator-helper", "state-log", state, "--not", "an", "option"},
       {"orchestrator-helper", "state-log", state, "not", "an", "option"}, ""},
      {{"orchestrator-helper", "escalate", "session-crash", "--retries=1"},
       {"orchestrator-helper", "escalate", "session-crash", "retries=1"}, ""},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::string> env = {
        {"TMUX_TMPDIR", sockets.path()}, {"HOME", home.path()}, {"PROJECT_ROOT", project.path()}};
    Result control = quorvane(c.control, project.path(), env);
    Result r = quorvane(c.args, project.path(), env);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, control.out) << label;
    EXPECT_EQ(r.status, control.status) << label;
    EXPECT_EQ(r.err, control.err + c.note) << label;
  }
  // No tmux server was started (a client makes its socket folder, only a server a socket).
  for (const auto& d : listDir(sockets.path())) EXPECT_EQ(listDir(sockets / d), std::vector<std::string>{}) << d;
}

TEST(Dispatch, HelpAndVersionWords) {
  TempDir project;
  // A marker counting stories: the Stop hook itself would block, its help only describes it.
  writeText(project / ".claude/.quorvane-active", "{\"storiesRemaining\": 2}\n");
  const std::map<std::string, std::string> env = {{"PROJECT_ROOT", project.path()}};
  const std::pair<std::vector<std::string>, std::vector<std::string>> same[] = {
      {{"help"}, {"--help"}},
      {{"help", "parse-epic"}, {"parse-epic", "--help"}},
      {{"help", "tmux-wrapper", "spawn"}, {"tmux-wrapper", "spawn", "--help"}},
      {{"help", "orchestrator-helper", "state-update"}, {"orchestrator-helper", "state-update", "--help"}},
      {{"help", "orchestrator-helper", "marker", "create"}, {"orchestrator-helper", "marker", "create", "--help"}},
      {{"help", "orchestrator-helper", "escalate", "extra"}, {"orchestrator-helper", "escalate", "-h"}},
      {{"version"}, {"--version"}},
      {{"help", "frobnicate"}, {"frobnicate"}},
      {{"help", "orchestrator-helper", "state-updat"}, {"orchestrator-helper", "state-updat"}},
  };
  for (const auto& [words, equivalent] : same) {
    Result a = quorvane(words, project.path(), env);
    Result b = quorvane(equivalent, project.path(), env);
    const std::string label = ::testing::PrintToString(words);
    EXPECT_EQ(a.out, b.out) << label;
    EXPECT_EQ(a.err, b.err) << label;
    EXPECT_EQ(a.status, b.status) << label;
    EXPECT_FALSE(a.out.empty() && a.err.empty()) << label;
  }
  Result hook = quorvane({"stop-hook", "--help"}, project.path(), env);
  EXPECT_NE(hook.out.find("\"block\""), std::string::npos) << hook.out;
  Result help = quorvane({"help", "stop-hook"}, project.path(), env);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: stop-hook\n")) << help.out;
  EXPECT_EQ(help.out.find("\"block\""), std::string::npos) << help.out;
}

// After the usage, --help lists each command once with its summary, under its heading, in
// lines that fit 80 columns, and says where the rest is.
TEST(Dispatch, HelpListsEveryCommandWithItsSummary) {
  const std::string usage = quorvane({}).err;
  Result help = quorvane({"--help"});
  ASSERT_TRUE(help.out.starts_with(usage));
  const std::string rest = help.out.substr(usage.size());
  std::map<std::string, int> listed;
  std::string heading;
  for (std::string_view line : trimLines(rest)) {
    EXPECT_LE(line.size(), 80u) << line;
    if (line.ends_with(":") && !line.starts_with(" ")) heading = std::string(line);
    if (!line.starts_with("  ")) continue;
    std::string word(line.substr(2, line.find(' ', 2) - 2));
    const CommandSpec* c = findCommand(commandTable(), word);
    ASSERT_NE(c, nullptr) << line;
    listed[word]++;
    EXPECT_TRUE(line.ends_with("  " + std::string(c->summary))) << line;
    EXPECT_EQ(heading, std::string(c->group) + ":") << line;
  }
  for (const auto& c : commandTable()) EXPECT_EQ(listed[std::string(c.word)], 1) << c.word;
  EXPECT_TRUE(contains(rest, "`quorvane <command> --help`")) << rest;
  EXPECT_TRUE(contains(rest, "`man quorvane`")) << rest;
}

}  // namespace
