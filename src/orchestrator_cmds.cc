// orchestrator-helper: the action table, its dispatch and its usage.
#include <string_view>

#include "commands.h"

namespace {

// Maps the first command-line word to a handler by scanning this table in order, and passes the
// handler's return value on as the result. Requested help goes to stdout with code 0, while a
// missing or unknown action prints the same text to stderr with code 1. Because the scan stops at
// the first equal word, a second row with the same word would not be reached.
constexpr CommandEntry kActions[] = {
    {"sprint-status", orchestratorSprintStatus},
    {"parse-output", orchestratorParseOutput},
    {"marker", orchestratorMarker},
    {"state-list", orchestratorStateList},
    {"state-latest", orchestratorStateLatest},
    {"state-latest-incomplete", orchestratorStateLatestIncomplete},
    {"state-summary", orchestratorStateSummary},
    {"state-update", orchestratorStateUpdate},
    {"state-log", orchestratorStateLog},
    {"state-row", orchestratorStateRow},
    {"escalate", orchestratorEscalate},
    {"commit-ready", orchestratorCommitReady},
    {"normalize-key", orchestratorNormalizeKey},
    {"story-file-status", orchestratorStoryFileStatus},
    {"verify-code-review", orchestratorVerifyCodeReview},
    {"agents-build", orchestratorAgentsBuild},
    {"agents-resolve", orchestratorAgentsResolve},
    {"check-epic-complete", orchestratorCheckEpicComplete},
    {"get-epic-stories", orchestratorGetEpicStories},
    {"check-blocking", orchestratorCheckBlocking},
};

// Kept by hand apart from kActions, with nothing to tie the two together, so a new or renamed
// action has to be entered in both.
constexpr const char kOrchestratorUsage[] =
    "Usage: orchestrator-helper <action> [args]\n"
    "\n"
    "Actions:\n"
    "  sprint-status get <story_key>\n"
    "  sprint-status exists\n"
    "  sprint-status check-epic <epic>\n"
    "  parse-output <file> <step>\n"
    "  marker create --epic E --story S --remaining N --state-file F\n"
    "  marker remove\n"
    "  marker check\n"
    "  marker heartbeat\n"
    "  state-list <folder>\n"
    "  state-latest <folder> [status]\n"
    "  state-latest-incomplete <folder>\n"
    "  state-summary <file>\n"
    "  state-update <file> --set k=v\n"
    "  escalate <trigger> <context>\n"
    "  commit-ready <story_id>\n"
    "  normalize-key <input> [--to id|key|prefix|json]\n"
    "  story-file-status <story>\n"
    "  verify-code-review <story>\n"
    "  check-epic-complete <epic> <story> [--state-file path]\n"
    "  get-epic-stories <epic> [--state-file path]\n"
    "  check-blocking <story_id>\n"
    "  agents-build --state-file path --complexity-file path --output path --config-json '{}'\n"
    "  agents-resolve --state-file path --story ID --task create|dev|auto|review [--agents-file path]\n"
    "  state-log <file> <text>\n"
    "  state-row <file> <story> --set column=value [--set column=value ...]\n";

}  // namespace

int orchestratorUsage(std::FILE* stream, int code) {
  std::fputs(kOrchestratorUsage, stream);
  return code;
}

int cmdOrchestratorHelper(const Args& args) {
  if (args.empty()) return orchestratorUsage(stderr, 1);
  // Tested before the table, so a word that isHelpFlag accepts cannot serve as an action.
  if (isHelpFlag(args[0])) return orchestratorUsage(stdout, 0);
  for (const auto& a : kActions) {
    // The handler gets a copy without the action word, so its own first argument is at index 0:
    // "state-row f s" arrives as "f", "s". The empty check above keeps begin() + 1 in range.
    if (args[0] == a.word) return a.handler(Args(args.begin() + 1, args.end()));
  }
  return orchestratorUsage(stderr, 1);
}
