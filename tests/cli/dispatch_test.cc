// The front door: usage texts, help flags, unknown commands and actions.
#include <gtest/gtest.h>

#include "cli_helper.h"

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
  // The prefix check covers only the fixed lines; comparing with the --help output covers those
  // that follow them, and shows that the two routes differ only in stream and exit status.
  EXPECT_EQ(r.err, quorvane({"--help"}).out);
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
  // The usage is taken from a real run because the constant holds only its first part, while the
  // error output below is compared in full.
  const std::string usage = quorvane({"--help"}).out;
  // Matching is exact: case counts, for flags as well as commands, and derive-project is not
  // accepted as a prefix of derive-project-slug. An empty word counts as an unknown command, not
  // as a missing one, so its message ends right after "Unknown command: ".
  for (const char* word : {"frobnicate", "--HELP", "Derive-Project-Slug", "derive-project", ""}) {
    Result r = quorvane({word});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "Unknown command: " + std::string(word) + "\n" + usage) << word;
  }
}

// No action, a help flag and an unknown action all give the same text. Only help exits with 0 and
// writes to standard output; the other two exit with 1 and use the error stream.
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
}

TEST(Dispatch, OrchestratorHelperHandsTheRestToTheAction) {
  // The action needs both words after its name, the trigger and the context, to give this answer,
  // so a dispatcher that dropped or shifted an argument would fail here.
  Result r = quorvane({"orchestrator-helper", "escalate", "review-loop", "cycles=5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"escalate\":true,\"reason\":\"Review loop exceeded max cycles (5/5)\"}\n");
}

}  // namespace
