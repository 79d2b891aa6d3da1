// The command table, its dispatch and the usage and help texts written from it.
#include "command_table.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "commands.h"
#include "format.h"
#include "version.h"

namespace {

using C = Complete;

int cmdHelp(const Args& args);
int cmdVersion(const Args& args);

constexpr std::string_view kTriggerChoices = "session-crash|story-validation|review-loop";

// Options shared by several entries.
constexpr OptionSpec kStateFileOption[] = {{"--state-file", "path", C::file}};
constexpr OptionSpec kProjectRootOption[] = {{"--project-root", "PATH", C::dir}};
constexpr OptionSpec kProjectOnlyOption[] = {{"--project-only"}};
constexpr OptionSpec kCycleOption[] = {{"--cycle", "N"}};
constexpr OptionSpec kArtifactsOption[] = {{"--artifacts-dir", "DIR", C::dir}};
constexpr OptionSpec kStateOption[] = {{"--state", "F", C::file}};
constexpr OptionSpec kPresetsFileOption[] = {{"--file", "F", C::file}};
constexpr OptionSpec kPresetsNameOption[] = {{"--file", "F", C::file}, {"--name", "N"}};

// tmux-wrapper: every action answers --help with the whole usage.
constexpr OptionSpec kSpawnOptions[] = {
    {"--command", "\"...\""}, {"--cycle", "N"}, {"--agent", "claude|codex", C::choice}};
constexpr OptionSpec kBuildCmdOptions[] = {{"--agent", "claude|codex", C::choice}};
constexpr OptionSpec kPruneOptions[] = {{"--dry-run"}, {"--all"}};
constexpr CommandSpec kTmuxWrapperActions[] = {
    {.word = "spawn",
     .handler = tmuxWrapperSpawn,
     .synopsis = "<step> <epic> <story_id> [--command \"...\"] [--cycle N] [--agent TYPE]",
     .options = kSpawnOptions,
     .summary = "Starts an agent session for one step of a story.",
     .choices = kStepChoices,
     .choiceName = "step"},
    {.word = "name",
     .handler = tmuxWrapperName,
     .synopsis = "<step> <epic> <story_id> [--cycle N]",
     .options = kCycleOption,
     .summary = "The session name spawn would give now."},
    {.word = "list",
     .handler = tmuxWrapperList,
     .synopsis = "[--project-only]",
     .options = kProjectOnlyOption,
     .summary = "The names of the qv- sessions."},
    {.word = "kill", .handler = tmuxWrapperKill, .synopsis = "<session_name>", .args = C::session,
     .summary = "Ends a session."},
    {.word = "kill-all",
     .handler = tmuxWrapperKillAll,
     .synopsis = "[--project-only]",
     .options = kProjectOnlyOption,
     .summary = "Ends every qv- session (of this project)."},
    {.word = "exists", .handler = tmuxWrapperExists, .synopsis = "<session_name>", .args = C::session,
     .summary = "Whether a session exists."},
    {.word = "build-cmd",
     .handler = tmuxWrapperBuildCmd,
     .synopsis = "<step> <story_id> [--agent TYPE] [extra_instruction]",
     .options = kBuildCmdOptions,
     .summary = "The agent command line for one step of a story.",
     .choices = kStepChoices,
     .choiceName = "step",
     .reportsBadChoice = true},
    {.word = "project-slug", .handler = tmuxWrapperProjectSlug, .summary = "The project's slug."},
    {.word = "project-hash", .handler = tmuxWrapperProjectHash, .summary = "The project's hash."},
    {.word = "story-suffix", .handler = tmuxWrapperStorySuffix, .synopsis = "<story_id>",
     .summary = "The story id as file names hold it (3-2)."},
    {.word = "agent-type", .handler = tmuxWrapperAgentType, .summary = "The agent of this session (AI_AGENT)."},
    {.word = "agent-cli", .handler = tmuxWrapperAgentCli, .summary = "The command that starts that agent."},
    {.word = "skill-prefix", .handler = tmuxWrapperSkillPrefix, .summary = "The prefix of that agent's skills."},
    {.word = "prune", .handler = tmuxWrapperPrune, .synopsis = "[--dry-run] [--all]", .options = kPruneOptions,
     .summary = "Removes the /tmp files of sessions that have ended."},
};

// orchestrator-helper, in the order its usage lists the actions.
constexpr CommandSpec kSprintStatusActions[] = {
    {.word = "get", .synopsis = "<story_key>", .summary = "A story's status."},
    {.word = "exists", .summary = "Whether the sprint status file exists."},
    {.word = "check-epic", .synopsis = "<epic>", .summary = "Whether every story of an epic is done."},
};
constexpr OptionSpec kMarkerCreateOptions[] = {
    {"--epic", "E"},      {"--story", "S"},          {"--remaining", "N"},     {"--state-file", "F", C::file},
    {"--heartbeat", "T"}, {"--pid", "P"},            {"--project-slug", "S"},
};
constexpr CommandSpec kMarkerActions[] = {
    {.word = "create",
     .synopsis = "--epic E --story S --remaining N --state-file F",
     .more = "Also: [--heartbeat T] [--pid P] [--project-slug S]\n",
     .options = kMarkerCreateOptions,
     .summary = "Writes the marker."},
    {.word = "remove", .summary = "Removes the marker."},
    {.word = "check", .summary = "Whether the marker exists, and its contents."},
    {.word = "heartbeat", .summary = "Refreshes the marker's heartbeat."},
};
constexpr OptionSpec kStateUpdateOptions[] = {{"--set", "k=v"}};
constexpr OptionSpec kStateRowOptions[] = {{"--set", "column=value"}};
constexpr OptionSpec kNormalizeKeyOptions[] = {{"--to", "id|key|prefix|json", C::choice}};
constexpr OptionSpec kAgentsBuildOptions[] = {
    {"--state-file", "path", C::file},
    {"--complexity-file", "path", C::file},
    {"--output", "path", C::file},
    {"--config-json", "'{}'"},
};
constexpr OptionSpec kAgentsResolveOptions[] = {
    {"--state-file", "path", C::file},
    {"--story", "ID"},
    {"--task", "create|dev|auto|review", C::choice},
    {"--agents-file", "path", C::file},
};
constexpr CommandSpec kOrchestratorActions[] = {
    {.word = "sprint-status",
     .handler = orchestratorSprintStatus,
     .synopsis = "<get|exists|check-epic> [args]",
     .actions = kSprintStatusActions,
     .summary = "A story's or an epic's status in sprint-status.yaml."},
    {.word = "parse-output", .handler = orchestratorParseOutput, .synopsis = "<file> <step>", .args = C::file,
     .summary = "A small model's verdict on a session's output."},
    {.word = "marker",
     .handler = orchestratorMarker,
     .synopsis = "<create|remove|check|heartbeat> [args]",
     .actions = kMarkerActions,
     .summary = "The orchestration marker that the Stop hook reads."},
    {.word = "state-list", .handler = orchestratorStateList, .synopsis = "<folder>", .args = C::dir,
     .summary = "The state documents of a folder."},
    {.word = "state-latest", .handler = orchestratorStateLatest, .synopsis = "<folder> [status]", .args = C::dir,
     .summary = "The newest state document of a folder."},
    {.word = "state-latest-incomplete",
     .handler = orchestratorStateLatestIncomplete,
     .synopsis = "<folder>",
     .args = C::dir,
     .summary = "The newest state document not yet complete."},
    {.word = "state-summary", .handler = orchestratorStateSummary, .synopsis = "<file>", .args = C::file,
     .summary = "A state document's headline values."},
    {.word = "state-update",
     .handler = orchestratorStateUpdate,
     .synopsis = "<file> --set k=v",
     .more = "--set may be given more than once.\n",
     .options = kStateUpdateOptions,
     .args = C::file,
     .summary = "Rewrites the front-matter lines of the given keys."},
    {.word = "escalate", .handler = orchestratorEscalate, .synopsis = "<trigger> <context>",
     .summary = "Retry or escalate, by the retry and review-cycle limits.",
     .choices = kTriggerChoices,
     .choiceName = "trigger",
     .freeWords = true},
    {.word = "commit-ready", .handler = orchestratorCommitReady, .synopsis = "<story_id>",
     .summary = "Whether a story is done and has changes to commit."},
    {.word = "normalize-key",
     .handler = orchestratorNormalizeKey,
     .synopsis = "<input> [--to id|key|prefix|json]",
     .options = kNormalizeKeyOptions,
     .summary = "Converts between 3.2, 3-2 and 3-2-user-login."},
    {.word = "story-file-status", .handler = orchestratorStoryFileStatus, .synopsis = "<story>",
     .summary = "A story's file with its status and title."},
    {.word = "verify-code-review", .handler = orchestratorVerifyCodeReview, .synopsis = "<story>",
     .summary = "Whether a story's review was recorded as done."},
    {.word = "check-epic-complete",
     .handler = orchestratorCheckEpicComplete,
     .synopsis = "<epic> <story> [--state-file path]",
     .options = kStateFileOption,
     .summary = "Whether a story is the last of its epic."},
    {.word = "get-epic-stories",
     .handler = orchestratorGetEpicStories,
     .synopsis = "<epic> [--state-file path]",
     .options = kStateFileOption,
     .summary = "The stories of an epic."},
    {.word = "check-blocking", .handler = orchestratorCheckBlocking, .synopsis = "<story_id>",
     .summary = "The stories whose dependencies name a story."},
    {.word = "agents-build",
     .handler = orchestratorAgentsBuild,
     .synopsis = "--state-file path --complexity-file path --output path --config-json '{}'",
     .options = kAgentsBuildOptions,
     .summary = "Writes the agents plan: each story's agents per task."},
    {.word = "agents-resolve",
     .handler = orchestratorAgentsResolve,
     .synopsis = "--state-file path --story ID --task create|dev|auto|review [--agents-file path]",
     .options = kAgentsResolveOptions,
     .summary = "One story's agents for one task, from the plan."},
    // Added actions, after the fixed ones.
    {.word = "state-log",
     .handler = orchestratorStateLog,
     .synopsis = "<file> <text>",
     .more = "Puts \"* <UTC time> <text>\" at the top of the action log and refreshes lastUpdated.\n",
     .args = C::file,
     .summary = "Puts an entry on top of the action log.",
     .freeWords = true},
    {.word = "state-row",
     .handler = orchestratorStateRow,
     .synopsis = "<file> <story> --set column=value [--set column=value ...]",
     .more = "Sets cells of the story's progress-table row by column title.\n",
     .options = kStateRowOptions,
     .args = C::file,
     .summary = "Sets cells of a story's progress-table row."},
};

constexpr std::string_view kArtifactsMore = "Also: [--artifacts-dir DIR] (default: _kwel-output/implementation-artifacts)\n";
constexpr OptionSpec kCheckOptions[] = {{"--before", "N"}, {"--after", "N"}, {"--artifacts-dir", "DIR", C::dir}};
constexpr CommandSpec kValidateStoryActions[] = {
    {.word = "count",
     .synopsis = "<story_id>",
     .about = "Count current story files",
     .more = kArtifactsMore,
     .options = kArtifactsOption},
    {.word = "check",
     .synopsis = "<story_id> --before N --after N",
     .about = "Validate creation",
     .more = kArtifactsMore,
     .options = kCheckOptions},
    {.word = "list",
     .synopsis = "<story_id>",
     .about = "List matching files",
     .more = kArtifactsMore,
     .options = kArtifactsOption},
    {.word = "prefix", .synopsis = "<story_id>", .about = "Convert story ID to file prefix"},
};

constexpr OptionSpec kPresetsSaveOptions[] = {{"--file", "F", C::file}, {"--name", "N"}, {"--config-json", "J"}};
constexpr CommandSpec kAgentConfigActions[] = {
    {.word = "list", .synopsis = "--file F", .options = kPresetsFileOption, .summary = "The presets' names."},
    {.word = "save", .synopsis = "--file F --name N --config-json J", .options = kPresetsSaveOptions,
     .summary = "Saves a preset under a name."},
    {.word = "load", .synopsis = "--file F --name N", .options = kPresetsNameOption,
     .summary = "A preset's configuration."},
    {.word = "delete", .synopsis = "--file F --name N", .options = kPresetsNameOption,
     .summary = "Deletes a preset."},
};

constexpr OptionSpec kGitignoreOptions[] = {{"--gitignore", "F", C::file}, {"--entry", "E"}};
constexpr OptionSpec kStopHookOptions[] = {{"--settings", "F", C::file}, {"--command", "C"}, {"--timeout", "N"}};
constexpr OptionSpec kBuildStateDocOptions[] = {
    {"--template", "T", C::file},
    {"--output-folder", "D", C::dir},
    {"--config-json", "J"},
    {"--config-file", "F", C::file},
};
constexpr OptionSpec kCommitStoryOptions[] = {{"--repo", "DIR", C::dir}, {"--story", "ID"}, {"--title", "T"}};
constexpr OptionSpec kParseEpicOptions[] = {{"--file", "F", C::file}};
constexpr OptionSpec kParseStoryOptions[] = {{"--epic", "F", C::file}, {"--story", "ID"}, {"--rules", "R", C::file}};
constexpr OptionSpec kStoryRangeOptions[] = {{"--input", "SEL"}, {"--total", "N"}, {"--ids", "A,B,..."}};
constexpr OptionSpec kEpicCompleteOptions[] = {{"--epic", "F", C::file}, {"--range", "A,B,..."}};
constexpr OptionSpec kSprintCompareOptions[] = {{"--state", "F", C::file}, {"--sprint", "F", C::file}};
constexpr OptionSpec kListSessionsOptions[] = {{"--slug", "S"}};
constexpr OptionSpec kHeartbeatOptions[] = {{"--agent", "auto|claude|codex", C::choice}};
constexpr OptionSpec kCodexStatusOptions[] = {
    {"--full"},
    {"--poll-count", "N"},
    {"--has-active", "true|false", C::choice},
    {"--pane-status", "S"},
    {"--project-root", "P", C::dir},
};
constexpr OptionSpec kTmuxStatusOptions[] = {{"--full"}, {"--project-root", "P", C::dir}};
constexpr OptionSpec kMonitorOptions[] = {
    {"--max-polls", "N"},
    {"--initial-wait", "N"},
    {"--project-root", "PATH", C::dir},
    {"--timeout", "MIN"},
    {"--verbose"},
    {"--json"},
    {"--agent", "claude|codex", C::choice},
    {"--workflow", "TYPE"},
    {"--story-key", "KEY"},
    {"--signals"},
    {"--no-signals"},
};
constexpr OptionSpec kSessionHooksOptions[] = {
    {"--settings", "F", C::file}, {"--timeout", "N"}, {"--agent", "claude|codex", C::choice}};
constexpr OptionSpec kSessionStateOptions[] = {{"--project-root", "P", C::dir}, {"--json"}};
constexpr OptionSpec kBoardOptions[] = {{"--slug", "S"}, {"--all"}, {"--json"}, {"--watch", "SECONDS", C::nothing, true}};

constexpr CommandSpec kCompletionActions[] = {
    {.word = "bash",
     .handler = completionBash,
     .more = "Installed as share/bash-completion/completions/quorvane; or: source <(quorvane completion bash)\n",
     .summary = "The bash completion script."},
    {.word = "zsh",
     .handler = completionZsh,
     .more = "Installed as share/zsh/vendor-completions/_quorvane (a folder on $fpath); or:\n"
             "source <(quorvane completion zsh) after compinit.\n",
     .summary = "The zsh completion script."},
    {.word = "fish",
     .handler = completionFish,
     .more = "Installed as share/fish/vendor_completions.d/quorvane.fish; or: quorvane completion fish | source\n",
     .summary = "The fish completion script."},
    {.word = "words",
     .handler = completionWords,
     .synopsis = "<word>... <partial>",
     .more = "The candidates for the last word of `quorvane <word>... <partial>`, one a line, a\n"
             "tab and the word's summary after those that have one; a line :files or :dirs asks\n"
             "for the shell's own path completion. Every word is completed, a help word too.\n"
             "The scripts of bash, zsh and fish call this.\n",
     .ownsHelp = true,
     .summary = "The candidates for a word, for the scripts."},
};

// The first 22 entries and their order are what callers of the top-level usage read;
// new commands go after them.
constexpr CommandSpec kCommands[] = {
    {.word = "derive-project-slug",
     .handler = cmdDeriveProjectSlug,
     .synopsis = "[--project-root PATH]",
     .options = kProjectRootOption,
     .summary = "The short slug of a project folder.",
     .group = "Keeping the orchestrator running"},
    {.word = "ensure-marker-gitignore",
     .handler = cmdEnsureMarkerGitignore,
     .synopsis = "--gitignore F --entry E",
     .options = kGitignoreOptions,
     .summary = "Makes sure an ignore file lists the marker.",
     .group = "Keeping the orchestrator running"},
    {.word = "ensure-stop-hook",
     .handler = cmdEnsureStopHook,
     .synopsis = "--settings F --command C [--timeout N]",
     .options = kStopHookOptions,
     .summary = "Adds the Stop hook to a Claude Code settings file.",
     .group = "Keeping the orchestrator running"},
    {.word = "stop-hook",
     .handler = cmdStopHook,
     .more = "Reads and discards standard input; while stories remain it prints a block decision.\n"
             "It ignores every word after it, a help word too. Always exits 0.\n",
     .ownsHelp = true,
     .summary = "The Stop hook: blocks the stop while stories remain.",
     .group = "Keeping the orchestrator running"},
    {.word = "build-state-doc",
     .handler = cmdBuildStateDoc,
     .synopsis = "--template T --output-folder D --config-json J [--config-file F]",
     .options = kBuildStateDocOptions,
     .summary = "Creates a state document from a template.",
     .group = "The run's state document"},
    {.word = "commit-story",
     .handler = cmdCommitStory,
     .synopsis = "--repo DIR --story ID --title T",
     .options = kCommitStoryOptions,
     .summary = "Commits every change of the repository for a story.",
     .group = "The orchestrator's queries and updates"},
    {.word = "parse-epic", .handler = cmdParseEpic, .synopsis = "--file F", .options = kParseEpicOptions,
     .summary = "The title and the stories of an epic file.",
     .group = "Planning documents"},
    {.word = "parse-story",
     .handler = cmdParseStory,
     .synopsis = "--epic F --story ID --rules R",
     .options = kParseStoryOptions,
     .summary = "One story's section and its complexity score.",
     .group = "Planning documents"},
    {.word = "parse-story-range",
     .handler = cmdParseStoryRange,
     .synopsis = "--input SEL --total N [--ids A,B,...]",
     .options = kStoryRangeOptions,
     .summary = "The stories a selection such as 1-3,5 or all picks.",
     .group = "Planning documents"},
    {.word = "epic-complete",
     .handler = cmdEpicComplete,
     .synopsis = "--epic F [--range A,B,...]",
     .options = kEpicCompleteOptions,
     .summary = "Whether a range reaches the epic file's last story.",
     .group = "Planning documents"},
    {.word = "sprint-compare",
     .handler = cmdSprintCompare,
     .synopsis = "--state F --sprint F",
     .options = kSprintCompareOptions,
     .summary = "Earlier stories the sprint file does not mark done.",
     .group = "The run's state document"},
    {.word = "state-metrics", .handler = cmdStateMetrics, .synopsis = "--state F", .options = kStateOption,
     .summary = "Stories done, review cycles and escalations of a run.",
     .group = "The run's state document"},
    {.word = "validate-state", .handler = cmdValidateState, .synopsis = "--state F", .options = kStateOption,
     .summary = "What a state document's front matter lacks.",
     .group = "The run's state document"},
    {.word = "validate-story-creation",
     .handler = cmdValidateStoryCreation,
     .synopsis = "<action> [args]",
     .more = "count, check and list also take --artifacts-dir DIR.\n",
     .actions = kValidateStoryActions,
     .summary = "Checks that a create step made one story file.",
     .group = "Agent sessions"},
    {.word = "list-sessions", .handler = cmdListSessions, .synopsis = "--slug S", .options = kListSessionsOptions,
     .summary = "The tmux sessions of a project, as JSON.",
     .group = "Agent sessions"},
    {.word = "tmux-wrapper",
     .synopsis = "<action> [args...]",
     .actions = kTmuxWrapperActions,
     .sharedHelp = true,
     .summary = "Agent sessions: spawn, build-cmd, name, list, kill.",
     .group = "Agent sessions"},
    {.word = "heartbeat-check",
     .handler = cmdHeartbeatCheck,
     .synopsis = "<session> [--agent TYPE]",
     .options = kHeartbeatOptions,
     .args = C::session,
     .summary = "Whether a session's agent process lives and works.",
     .group = "Agent sessions"},
    {.word = "codex-status-check",
     .handler = cmdCodexStatusCheck,
     .synopsis = "<session> [--full] [--poll-count N] [--has-active true|false] [--pane-status S] [--project-root P]",
     .options = kCodexStatusOptions,
     .args = C::session,
     .summary = "The status line of a Codex session.",
     .group = "Agent sessions"},
    {.word = "tmux-status-check",
     .handler = cmdTmuxStatusCheck,
     .synopsis = "<session> [--full] [--project-root P]",
     .more = "Answer: Status,TodosDone,TodosTotal,ActiveTask,WaitEstimate,SessionState on one line.\n",
     .options = kTmuxStatusOptions,
     .args = C::session,
     .summary = "The status line of an agent session, from its pane.",
     .group = "Agent sessions"},
    {.word = "monitor-session",
     .handler = cmdMonitorSession,
     .synopsis = "<session_name> [options]",
     .more = "Options: --max-polls N --initial-wait N --project-root PATH --timeout MIN --verbose --json --agent "
             "TYPE --workflow TYPE --story-key KEY\n"
             "Also: --signals (the default: follow the session's hook journal as well as its pane) --no-signals "
             "(leave it unread)\n"
             "Answer: final_state,todos_done,todos_total,output_file,exit_reason on one line (JSON with --json).\n",
     .options = kMonitorOptions,
     .args = C::session,
     .summary = "Waits until an agent session ends; one result line.",
     .group = "Agent sessions",
     .waits = true},
    {.word = "orchestrator-helper", .synopsis = "<action> [args]", .actions = kOrchestratorActions,
     .summary = "Sprint status, marker, state documents, keys, agents.",
     .group = "The orchestrator's queries and updates"},
    {.word = "agent-config",
     .handler = cmdAgentConfig,
     .synopsis = "<list|save|load|delete> --file F [--name N] [--config-json J]",
     .actions = kAgentConfigActions,
     .summary = "Named presets of agent configurations.",
     .group = "The orchestrator's queries and updates"},
    {.word = "session-hook",
     .handler = cmdSessionHook,
     .more = "The agents' session hook: appends the event read from standard input to the journal of\n"
             "the session named by QUORVANE_SESSION (or records Codex's agent-turn-complete notify argument as\n"
             "a Stop). Always exits 0.\n",
     .summary = "The agents' hook: records an event in the journal.",
     .group = "Agent sessions",
     .freeWords = true},
    {.word = "ensure-session-hooks",
     .handler = cmdEnsureSessionHooks,
     .synopsis = "--settings F [--timeout N] [--agent codex]",
     .options = kSessionHooksOptions,
     .summary = "Registers session-hook in an agent's settings file.",
     .group = "Agent sessions"},
    {.word = "session-state",
     .handler = cmdSessionState,
     .synopsis = "<session> [--project-root P] [--json]",
     .options = kSessionStateOptions,
     .args = C::session,
     .summary = "One line on a session: its process, hooks and pane.",
     .group = "Agent sessions"},
    {.word = "completion",
     .synopsis = "<bash|zsh|fish|words> [args]",
     .more = "The scripts ask `quorvane completion words` for the candidates.\n",
     .actions = kCompletionActions,
     .summary = "The completion script of bash, zsh or fish.",
     .group = "This program"},
    {.word = "board",
     .handler = cmdBoard,
     .synopsis = "[--slug S | --all] [--json] [--watch [SECONDS]]",
     .more = "One row per session: the epic, story, step and cycle its name holds, the agent, the state,\n"
             "source and since of session-state, the todos its pane shows, its age. --watch redraws on\n"
             "the terminal every SECONDS (2) until q or Ctrl-C.\n",
     .options = kBoardOptions,
     .summary = "Every session of the project in one table.",
     .group = "Agent sessions",
     .waits = true},
    {.word = "help",
     .handler = cmdHelp,
     .synopsis = "[<command> [<action>...]]",
     .more = "The same as `quorvane <command> [<action>...] --help`; alone, as `quorvane --help`.\n",
     .args = C::command,
     .summary = "The usage of quorvane, or of a command or action.",
     .group = "This program"},
    {.word = "version", .handler = cmdVersion, .summary = "The version, as --version prints it.", .group = "This program"},
};

// The headings of the top-level help's summary list, in its order.
constexpr std::string_view kGroups[] = {
    "Agent sessions",
    "Planning documents",
    "The run's state document",
    "The orchestrator's queries and updates",
    "Keeping the orchestrator running",
    "This program",
};

const CommandSpec* findIn(ConstList<CommandSpec> table, std::string_view word) {
  for (const auto& c : table) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

const OptionSpec* findOptionIn(const CommandSpec& c, std::string_view word) {
  for (const auto& o : c.options) {
    if (o.name == word) return &o;
  }
  return nullptr;
}

// The words of a '|' list.
std::vector<std::string_view> splitChoices(std::string_view choices) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start <= choices.size();) {
    size_t bar = std::min(choices.find('|', start), choices.size());
    out.push_back(choices.substr(start, bar - start));
    start = bar + 1;
  }
  return out;
}

bool isChoice(std::string_view choices, std::string_view word) {
  for (auto w : splitChoices(choices)) {
    if (w == word) return true;
  }
  return false;
}

std::vector<std::string_view> wordsOf(ConstList<CommandSpec> table) {
  std::vector<std::string_view> out;
  for (const auto& c : table) out.push_back(c.word);
  return out;
}

// "did you mean X?" after an unknown word, when one of the candidates is close to it.
void noteClosest(std::string_view word, std::span<const std::string_view> candidates) {
  auto close = closestWords(word, candidates);
  if (!close.empty()) writeErr("did you mean " + joinWords(close, " or ") + "?\n");
}

// The words that lead to an entry, for its usage line.
struct Path {
  std::array<std::string_view, 4> words{};
  size_t count = 0;
  Path with(std::string_view w) const {
    Path p = *this;
    if (p.count < p.words.size()) p.words[p.count++] = w;
    return p;
  }
  Path parent() const {
    Path p = *this;
    if (p.count > 0) p.count--;
    return p;
  }
  std::string joined() const {
    std::string out;
    for (size_t i = 0; i < count; i++) out += (i ? " " : "") + std::string(words[i]);
    return out;
  }
};

void appendActionLines(std::string& out, const CommandSpec& a) {
  // Actions whose handler reads the next word list one line per sub-action.
  if (a.handler && !a.actions.empty()) {
    for (const auto& s : a.actions) {
      out += "  " + std::string(a.word) + " " + std::string(s.word);
      if (!s.synopsis.empty()) out += " " + std::string(s.synopsis);
      out += "\n";
    }
    return;
  }
  std::string line = "  " + std::string(a.word);
  if (!a.synopsis.empty()) line += " " + std::string(a.synopsis);
  if (!a.about.empty()) {
    constexpr size_t kAboutColumn = 32;
    line.append(line.size() + 2 <= kAboutColumn ? kAboutColumn - line.size() : 2, ' ');
    line += "- " + std::string(a.about);
  }
  out += line + "\n";
}

// The usage: what errors print too.
std::string usageText(const CommandSpec& c, const Path& path) {
  std::string out = "Usage: " + path.joined();
  if (!c.synopsis.empty()) out += " " + std::string(c.synopsis);
  out += "\n";
  if (!c.actions.empty()) {
    out += "\nActions:\n";
    for (const auto& a : c.actions) appendActionLines(out, a);
  }
  return out;
}

// "Steps: create, dev, auto, review, retro" for an entry whose first word is a choice, and
// for its actions' when they answer --help with its text (once per list).
std::string choiceLines(const CommandSpec& c) {
  std::string out;
  auto add = [&](const CommandSpec& e) {
    if (e.choices.empty()) return;
    std::string name(e.choiceName);
    if (!name.empty()) name[0] = char(name[0] - 'a' + 'A');
    std::string line = name + "s: " + choiceList(e.choices) + "\n";
    if (out.find(line) == std::string::npos) out += line;
  };
  add(c);
  if (c.sharedHelp) {
    for (const auto& a : c.actions) add(a);
  }
  return out;
}

// The answer to --help: the usage and the further lines.
std::string helpText(const CommandSpec& c, const CommandSpec* parent, const Path& path) {
  if (parent && parent->sharedHelp) return helpText(*parent, nullptr, path.parent());
  std::string out = usageText(c, path);
  std::string more = std::string(c.more) + choiceLines(c);
  if (!more.empty()) out += (c.actions.empty() ? "" : "\n") + more;
  return out;
}

std::string topUsage() {
  std::string out = "quorvane <command> [args]\n\nCommands:\n";
  for (const auto& c : kCommands) out += "  " + std::string(c.word) + "\n";
  return out;
}

// The answer to --help: the usage, then each command's summary under its heading.
std::string topHelp() {
  std::string out = topUsage();
  size_t width = 0;
  for (const auto& c : kCommands) width = std::max(width, c.word.size());
  for (auto group : kGroups) {
    out += "\n" + std::string(group) + ":\n";
    for (const auto& c : kCommands) {
      if (c.group != group) continue;
      out += "  " + std::string(c.word) + std::string(width + 2 - c.word.size(), ' ') + std::string(c.summary) + "\n";
    }
  }
  out += "\nA command's usage: `quorvane <command> --help`, or `quorvane help <command>`.\n"
         "The whole reference: `man quorvane`.\n";
  return out;
}

int unknownCommand(const std::string& word) {
  writeErr("Unknown command: " + word + "\n");
  printUsage(stderr);
  std::vector<std::string_view> known = wordsOf(kCommands);
  known.insert(known.end(), {"--help", "--version"});
  noteClosest(word, known);
  return 1;
}

// "--name" or "--name=value": a letter after the dashes and only letters, digits and hyphens
// up to the "=" (a word such as "--focus on tests" is text).
bool looksLikeOption(std::string_view w) {
  if (w.size() <= 2 || !w.starts_with("--")) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(w[2])) return false;
  std::string_view name = w.substr(2, w.find('=') == std::string_view::npos ? std::string_view::npos : w.find('=') - 2);
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-'; });
}

bool isNumber(std::string_view w) {
  return !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string optionWithValue(const OptionSpec& o) {
  return std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
}

// An option word that `c` does not know, with the nearest one it does, or what it takes.
std::string unknownOptionLine(const CommandSpec& c, const Path& path, std::string_view name, bool joined) {
  std::vector<std::string_view> names;
  for (const auto& o : c.options) names.push_back(o.name);
  std::vector<std::string_view> close = closestWords(name, names);
  std::string line = "unknown option " + std::string(name);
  if (!close.empty()) {
    line += " (did you mean " + joinWords(close, " or ") + "?)";
  } else if (names.empty()) {
    line += " (" + path.joined() + " takes no options)";
  } else {
    line += " (" + path.joined() + " takes " + joinWords(names) + ")";
  }
  if (joined) {
    line += "; options take their value as the next word";
    if (close.size() == 1) line += ": " + optionWithValue(*findOptionIn(c, close[0]));
  }
  return line + "\n";
}

// Words the command will not read as the one who typed them meant: an option it does not
// know, an --option=value word, a value outside an option's choices, an option standing
// last without its value, a first word outside the entry's choices: a line for each, for the
// error stream. What the handler answers and returns stays the same.
std::string noteWords(const CommandSpec& c, const Path& path, std::span<const std::string> words) {
  if (c.ownsHelp) return "";
  std::string notes;
  if (!c.choices.empty() && !c.reportsBadChoice && !words.empty() && !words[0].empty() &&
      !isChoice(c.choices, words[0])) {
    notes += "unknown " + std::string(c.choiceName) + " " + words[0] + " (" + std::string(c.choiceName) +
             "s: " + choiceList(c.choices) + ")\n";
  }
  for (size_t i = 0; i < words.size() && !c.freeWords; i++) {
    const std::string& w = words[i];
    if (const OptionSpec* o = findOptionIn(c, w)) {
      if (o->value.empty()) continue;
      const bool last = i + 1 == words.size();
      if (o->optionalValue) {
        if (!last && isNumber(words[i + 1])) i++;
        continue;
      }
      if (last) {
        notes += w + " stands last without its value, so it is ignored (" + optionWithValue(*o) + ")\n";
        continue;
      }
      const std::string& value = words[++i];
      if (o->complete == Complete::choice && !value.empty() && !isChoice(o->value, value)) {
        notes += "unknown value " + value + " for " + w + " (one of " + choiceList(o->value) + ")\n";
      }
      continue;
    }
    if (!looksLikeOption(w) || isHelpFlag(w)) continue;
    size_t eq = w.find('=');
    if (eq == std::string::npos) {
      notes += unknownOptionLine(c, path, w, false);
      continue;
    }
    std::string_view name = std::string_view(w).substr(0, eq);
    if (const OptionSpec* o = findOptionIn(c, name)) {
      notes += o->value.empty() ? std::string(name) + " takes no value: write " + std::string(name) + " alone\n"
                                : "options take their value as the next word: " + optionWithValue(*o) + "\n";
    } else {
      notes += unknownOptionLine(c, path, name, true);
    }
  }
  return notes;
}

int runEntry(const CommandSpec& c, const CommandSpec* parent, const Path& path, const Args& rest) {
  if (!rest.empty() && isHelpFlag(rest[0]) && !c.ownsHelp) {
    writeOut(helpText(c, parent, path));
    return 0;
  }
  if (!c.handler) {
    const CommandSpec* a = rest.empty() ? nullptr : findIn(c.actions, rest[0]);
    if (!a) {
      writeErr(usageText(c, path));
      if (!rest.empty()) noteClosest(rest[0], wordsOf(c.actions));
      return 1;
    }
    return runEntry(*a, &c, path.with(a->word), Args(rest.begin() + 1, rest.end()));
  }
  const CommandSpec* action = rest.empty() ? nullptr : findIn(c.actions, rest[0]);
  // Listed actions of a handler that reads them itself answer their own --help.
  if (action && rest.size() >= 2 && isHelpFlag(rest[1])) {
    writeOut(helpText(*action, &c, path.with(action->word)));
    return 0;
  }
  // A first word that names none of the actions the handler reads is the mistake to name
  // (below); the words after it are not looked at.
  std::string notes;
  if (action) {
    notes = noteWords(*action, path.with(action->word), std::span(rest).subspan(1));
  } else if (c.actions.empty()) {
    notes = noteWords(c, path, rest);
  }
  // The notes follow the handler's own lines, so that a usage or error text it writes stays
  // first; a command that waits gets them before it starts waiting.
  if (c.waits) writeErr(std::exchange(notes, ""));
  int status = c.handler(rest);
  writeErr(notes);
  // The handler has answered an unknown action with its usage; a close one is named after it.
  if (status != 0 && !action && !rest.empty() && !c.actions.empty()) noteClosest(rest[0], wordsOf(c.actions));
  return status;
}

int cmdVersion(const Args&) {
  writeOut(versionText() + "\n");
  return 0;
}

// help [<command> [<action>...]]: the help of the entry those words reach, written from the
// table without running its handler (so that the Stop hook's help is there too).
int cmdHelp(const Args& words) {
  if (words.empty()) {
    writeOut(topHelp());
    return 0;
  }
  const CommandSpec* c = findIn(kCommands, words[0]);
  if (!c) return unknownCommand(words[0]);
  const CommandSpec* parent = nullptr;
  Path path = Path{}.with(c->word);
  for (size_t i = 1; i < words.size() && !c->actions.empty(); i++) {
    const CommandSpec* a = findIn(c->actions, words[i]);
    if (!a) {
      writeErr(usageText(*c, path));
      noteClosest(words[i], wordsOf(c->actions));
      return 1;
    }
    parent = c;
    c = a;
    path = path.with(a->word);
  }
  writeOut(helpText(*c, parent, path));
  return 0;
}

}  // namespace

ConstList<CommandSpec> commandTable() { return kCommands; }

const CommandSpec* findCommand(ConstList<CommandSpec> table, std::string_view word) { return findIn(table, word); }

std::string choiceList(std::string_view choices) { return joinWords(splitChoices(choices)); }

std::string versionText() {
  std::string commit = QUORVANE_COMMIT;
  return std::string("quorvane ") + QUORVANE_VERSION + (commit.empty() ? "" : " (" + commit + ")");
}

void printUsage(std::FILE* stream) { std::fputs(topUsage().c_str(), stream); }

int writeUsageOf(std::initializer_list<std::string_view> words, std::FILE* stream, int code) {
  ConstList<CommandSpec> table = kCommands;
  const CommandSpec* c = nullptr;
  Path path;
  for (auto w : words) {
    c = findIn(table, w);
    if (!c) return code;
    path = path.with(w);
    table = c->actions;
  }
  if (c) std::fputs(usageText(*c, path).c_str(), stream);
  return code;
}

namespace {

// Text for roff: backslashes and hyphens escaped (a \- never breaks a word across lines),
// and a leading \& so that no line reads as a request.
std::string roff(std::string_view text) {
  std::string out = "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == ',') {
      out += ",\\:";  // a line may break after a comma of a long list
    } else {
      out += c;
    }
  }
  return out;
}

// The help's further lines filled, with a new line before a label ("Options:", "Also:").
std::string roffLines(std::string_view more) {
  std::string out;
  for (size_t start = 0; start < more.size();) {
    size_t nl = more.find('\n', start);
    std::string_view line = more.substr(start, nl - start);
    bool label = line.substr(0, line.find(' ')).ends_with(':');
    out += (label ? ".br\n" : "") + roff(line) + "\n";
    start = nl + 1;
  }
  return out;
}

// An action's lines of the usage (without their indent), each with its summary: for an
// action whose handler reads sub-actions, its word alone, then one line per sub-action.
std::vector<std::pair<std::string, std::string_view>> manActionLines(const CommandSpec& a) {
  std::vector<std::pair<std::string, std::string_view>> out;
  if (a.handler && !a.actions.empty()) {
    out.emplace_back(std::string(a.word), a.summary);
    for (const auto& s : a.actions) {
      std::string line = std::string(a.word) + " " + std::string(s.word);
      if (!s.synopsis.empty()) line += " " + std::string(s.synopsis);
      out.emplace_back(line, s.summary);
    }
    return out;
  }
  std::string lines;
  appendActionLines(lines, a);
  // A line that carries its note ("- Count current story files") needs no summary.
  out.emplace_back(lines.substr(2, lines.size() - 3), a.about.empty() ? a.summary : std::string_view());
  return out;
}

}  // namespace

std::string manCommandsSection() {
  std::string out;
  for (const auto& c : kCommands) {
    out += ".TP\n\\fB" + roff(c.word) + "\\fR";
    if (!c.synopsis.empty()) out += " " + roff(c.synopsis);
    out += "\n" + roff(c.summary) + "\n";
    out += roffLines(std::string(c.more) + choiceLines(c));
    if (c.actions.empty()) continue;
    // One action a line with its summary; a line too long for the page breaks between words.
    out += ".RS\n";
    for (const auto& a : c.actions) {
      for (const auto& [line, summary] : manActionLines(a)) {
        out += roff(line) + (summary.empty() ? "" : " \\(em " + roff(summary)) + "\n.br\n";
      }
    }
    out += ".RE\n";
  }
  return out;
}

int orchestratorUsage(std::FILE* stream, int code) { return writeUsageOf({"orchestrator-helper"}, stream, code); }

int runCommandLine(const Args& words) {
  if (words.empty()) {
    printUsage(stderr);
    return 1;
  }
  const std::string& word = words[0];
  if (isHelpFlag(word)) {
    writeOut(topHelp());
    return 0;
  }
  if (word == "--version") {
    writeOut(versionText() + "\n");
    return 0;
  }
  const CommandSpec* c = findIn(kCommands, word);
  if (!c) return unknownCommand(word);
  return runEntry(*c, nullptr, Path{}.with(c->word), Args(words.begin() + 1, words.end()));
}
