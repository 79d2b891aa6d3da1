// Entry point: the command table and the top-level usage.
#include <cstdio>
#include <new>
#include <string_view>

#include "commands.h"

namespace {

// In the order the usage lists them.
constexpr CommandEntry kCommands[] = {
    {"derive-project-slug", cmdDeriveProjectSlug},
    {"ensure-marker-gitignore", cmdEnsureMarkerGitignore},
    {"ensure-stop-hook", cmdEnsureStopHook},
    {"stop-hook", cmdStopHook},
    {"commit-story", cmdCommitStory},
    {"build-state-doc", cmdBuildStateDoc},
    {"sprint-compare", cmdSprintCompare},
    {"state-metrics", cmdStateMetrics},
    {"validate-state", cmdValidateState},
    {"parse-epic", cmdParseEpic},
    {"parse-story", cmdParseStory},
    {"parse-story-range", cmdParseStoryRange},
    {"epic-complete", cmdEpicComplete},
    {"validate-story-creation", cmdValidateStoryCreation},
    {"list-sessions", cmdListSessions},
    {"tmux-wrapper", cmdTmuxWrapper},
    {"heartbeat-check", cmdHeartbeatCheck},
    {"codex-status-check", cmdCodexStatusCheck},
    {"tmux-status-check", cmdTmuxStatusCheck},
    {"monitor-session", cmdMonitorSession},
    {"orchestrator-helper", cmdOrchestratorHelper},
    {"agent-config", cmdAgentConfig},
    // Not in the usage text, whose lines are fixed: the session signal commands.
    {"session-hook", cmdSessionHook},
    {"ensure-session-hooks", cmdEnsureSessionHooks},
    {"session-state", cmdSessionState},
    {"board", cmdBoard},
};

constexpr const char kUsage[] =
    "quorvane <command> [args]\n"
    "\n"
    "Commands:\n"
    "  derive-project-slug\n"
    "  ensure-marker-gitignore\n"
    "  ensure-stop-hook\n"
    "  stop-hook\n"
    "  build-state-doc\n"
    "  commit-story\n"
    "  parse-epic\n"
    "  parse-story\n"
    "  parse-story-range\n"
    "  epic-complete\n"
    "  sprint-compare\n"
    "  state-metrics\n"
    "  validate-state\n"
    "  validate-story-creation\n"
    "  list-sessions\n"
    "  tmux-wrapper\n"
    "  heartbeat-check\n"
    "  codex-status-check\n"
    "  tmux-status-check\n"
    "  monitor-session\n"
    "  orchestrator-helper\n"
    "  agent-config\n"
    "  board\n";

}  // namespace

void printUsage(std::FILE* stream) { std::fputs(kUsage, stream); }

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return 1;
  }
  std::string_view word = argv[1];
  if (isHelpFlag(word)) {
    printUsage(stdout);
    return 0;
  }
  for (const auto& c : kCommands) {
    if (word != c.word) continue;
    try {
      Args args(argv + 2, argv + argc);
      return c.handler(args);
    } catch (const std::bad_alloc&) {
      // Memory ran out (a huge input under a limit): an ordinary failure, never an abort.
      // The hooks still exit 0 ("allow", "recorded nothing"), as on every other failure.
      std::fputs("quorvane: out of memory\n", stderr);
      return word == "stop-hook" || word == "session-hook" ? 0 : 1;
    }
  }
  std::fputs("Unknown command: ", stderr);
  std::fwrite(word.data(), 1, word.size(), stderr);
  std::fputs("\n", stderr);
  printUsage(stderr);
  return 1;
}
