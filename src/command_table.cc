// The command table and its dispatch: the handler each word reaches, the notes on words it
// will not read as meant, and the help and version words. The texts written from the table
// are in command_help.cc, the notes in word_checks.cc.
#include "command_table.h"

#include <algorithm>
#include <span>
#include <utility>

#include "command_help.h"
#include "commands.h"
#include "format.h"
#include "version.h"
#include "word_checks.h"

namespace {

using C = Complete;

int cmdHelp(const Words& words);
int cmdVersion(const Words& words);

constexpr std::string_view kTriggerChoices = "session-crash|story-validation|review-loop";

// Options shared by several entries.
constexpr OptionSpec kStateFileOption[] = {{"--state-file", "path", C::file}};
// Entries refer to these arrays through ConstList, which holds a pointer and a count and copies no
// element, so each array needs static storage and must be declared before the table that uses it.
constexpr OptionSpec kProjectRootOption[] = {{"--project-root", "PATH", C::dir}};
// With value left empty this is a flag. Giving it a placeholder would tell readers of the table
// that the next word belongs to it.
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
     .leading = 3,
     .summary = "Starts an agent session for one step of a story.",
     .choices = kStepChoices,
     .choiceName = "step"},
    {.word = "name",
     .handler = tmuxWrapperName,
     .synopsis = "<step> <epic> <story_id> [--cycle N]",
     .options = kCycleOption,
     .leading = 3,
     .summary = "The session name spawn would give now.",
     .choices = kStepChoices,
     .choiceName = "step"},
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
     .leading = 2,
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
    {.word = "get", .handler = orchestratorSprintStatusGet, .synopsis = "<story_key>", .summary = "A story's status."},
    {.word = "exists", .handler = orchestratorSprintStatusExists, .summary = "Whether the sprint status file exists."},
    {.word = "check-epic", .handler = orchestratorSprintStatusCheckEpic, .synopsis = "<epic>",
     .summary = "Whether every story of an epic is done."},
};
constexpr OptionSpec kMarkerCreateOptions[] = {
    {"--epic", "E"},      {"--story", "S"},          {"--remaining", "N"},     {"--state-file", "F", C::file},
    {"--heartbeat", "T"}, {"--pid", "P"},            {"--project-slug", "S"},
};
constexpr CommandSpec kMarkerActions[] = {
    {.word = "create",
     .handler = orchestratorMarkerCreate,
     .synopsis = "--epic E --story S --remaining N --state-file F",
     .more = "Also: [--heartbeat T] [--pid P] [--project-slug S]\n",
     .options = kMarkerCreateOptions,
     .summary = "Writes the marker."},
    {.word = "remove", .handler = orchestratorMarkerRemove, .summary = "Removes the marker."},
    {.word = "check", .handler = orchestratorMarkerCheck, .summary = "Whether the marker exists, and its contents."},
    {.word = "heartbeat", .handler = orchestratorMarkerHeartbeat, .summary = "Refreshes the marker's heartbeat."},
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
     .leading = 1,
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
     .leading = 1,
     .summary = "Converts between 3.2, 3-2 and 3-2-user-login."},
    {.word = "story-file-status", .handler = orchestratorStoryFileStatus, .synopsis = "<story>",
     .summary = "A story's file with its status and title."},
    {.word = "verify-code-review", .handler = orchestratorVerifyCodeReview, .synopsis = "<story>",
     .summary = "Whether a story's review was recorded as done."},
    {.word = "check-epic-complete",
     .handler = orchestratorCheckEpicComplete,
     .synopsis = "<epic> <story> [--state-file path]",
     .options = kStateFileOption,
     .leading = 2,
     .summary = "Whether a story is the last of its epic."},
    {.word = "get-epic-stories",
     .handler = orchestratorGetEpicStories,
     .synopsis = "<epic> [--state-file path]",
     .options = kStateFileOption,
     .leading = 1,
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
     .leading = 2,
     .args = C::file,
     .summary = "Sets cells of a story's progress-table row."},
};

constexpr std::string_view kArtifactsMore = "Also: [--artifacts-dir DIR] (default: _kwel-output/implementation-artifacts)\n";
constexpr OptionSpec kCheckOptions[] = {{"--before", "N"}, {"--after", "N"}, {"--artifacts-dir", "DIR", C::dir}};
constexpr CommandSpec kValidateStoryActions[] = {
    {.word = "count",
     .handler = cmdValidateStoryCreationCount,
     .synopsis = "<story_id>",
     .about = "Count current story files",
     .more = kArtifactsMore,
     .options = kArtifactsOption,
     .leading = 1},
    {.word = "check",
     .handler = cmdValidateStoryCreationCheck,
     .synopsis = "<story_id> --before N --after N",
     .about = "Validate creation",
     .more = kArtifactsMore,
     .options = kCheckOptions,
     .leading = 1},
    {.word = "list",
     .handler = cmdValidateStoryCreationList,
     .synopsis = "<story_id>",
     .about = "List matching files",
     .more = kArtifactsMore,
     .options = kArtifactsOption,
     .leading = 1},
    {.word = "prefix", .handler = cmdValidateStoryCreationPrefix, .synopsis = "<story_id>",
     .about = "Convert story ID to file prefix"},
};

constexpr OptionSpec kPresetsSaveOptions[] = {{"--file", "F", C::file}, {"--name", "N"}, {"--config-json", "J"}};
constexpr CommandSpec kAgentConfigActions[] = {
    {.word = "list", .handler = cmdAgentConfigList, .synopsis = "--file F", .options = kPresetsFileOption,
     .summary = "The presets' names."},
    {.word = "save", .handler = cmdAgentConfigSave, .synopsis = "--file F --name N --config-json J",
     .options = kPresetsSaveOptions, .summary = "Saves a preset under a name."},
    {.word = "load", .handler = cmdAgentConfigLoad, .synopsis = "--file F --name N", .options = kPresetsNameOption,
     .summary = "A preset's configuration."},
    {.word = "delete", .handler = cmdAgentConfigDelete, .synopsis = "--file F --name N",
     .options = kPresetsNameOption, .summary = "Deletes a preset."},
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
     .leading = 1,
     .args = C::session,
     .summary = "Whether a session's agent process lives and works.",
     .group = "Agent sessions"},
    {.word = "codex-status-check",
     .handler = cmdCodexStatusCheck,
     .synopsis = "<session> [--full] [--poll-count N] [--has-active true|false] [--pane-status S] [--project-root P]",
     .options = kCodexStatusOptions,
     .leading = 1,
     .args = C::session,
     .summary = "The status line of a Codex session.",
     .group = "Agent sessions"},
    {.word = "tmux-status-check",
     .handler = cmdTmuxStatusCheck,
     .synopsis = "<session> [--full] [--project-root P]",
     .more = "Answer: Status,TodosDone,TodosTotal,ActiveTask,WaitEstimate,SessionState on one line.\n",
     .options = kTmuxStatusOptions,
     .leading = 1,
     .args = C::session,
     .summary = "The status line of an agent session, from its pane.",
     .group = "Agent sessions"},
    // No leading word: the session is the first word that is no option, wherever it stands.
    {.word = "monitor-session",
     .handler = cmdMonitorSession,
     .synopsis = "<session_name> [options]",
     .more = "Options: --max-polls N --initial-wait N --project-root PATH --timeout MIN --verbose --json --agent "
             "TYPE --workflow TYPE --story-key KEY\n"
             "Also: --signals (the default: follow the session's hook journal as well as its pane) --no-signals "
             "(leave it unread)\n"
             "Answer: final_state,todos_done,todos_total,output_file,exit_reason on one line (JSON with --json).\n"
             "Ended by SIGINT (Ctrl-C) or SIGTERM: the final state interrupted, exit status 1; the session "
             "goes on.\n",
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
     .actionsReadAlike = true,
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
     .leading = 1,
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
             "the terminal every SECONDS (2) until q or Ctrl-C.\n"
             "Keys of --watch: Up/Down or j/k select a row, Enter attaches to its session, l shows its\n"
             "last pane lines, x kills it (after y), a toggles all projects, q quits.\n",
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
     .group = "This program",
     .freeWords = true},
    {.word = "version", .handler = cmdVersion, .summary = "The version, as --version prints it.", .group = "This program"},
};

// Exact, case-sensitive match by linear scan; with duplicate words the first entry wins, and an
// empty table gives null. The pointer leads into the constant arrays, not into the ConstList
// passed by value, so it stays valid after the call.
const CommandSpec* findIn(ConstList<CommandSpec> table, std::string_view word) {
  for (const auto& c : table) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

int unknownCommand(const std::string& word) {
  writeErr("Unknown command: " + word + "\n");
  printUsage(stderr);
  std::vector<std::string_view> known = wordsOf(kCommands);
  known.insert(known.end(), {"--help", "--version"});
  noteClosest(word, known);
  return 1;
}

// The options an action's words are read with: its own, or those of all of its parent's
// actions when they are read alike.
ConstList<OptionSpec> readingOptions(const CommandSpec& c, const CommandSpec* parent, std::vector<OptionSpec>& alike) {
  if (!parent || !parent->actionsReadAlike) return c.options;
  for (const auto& a : parent->actions) {
    for (const auto& o : a.options) {
      if (std::none_of(alike.begin(), alike.end(), [&](const OptionSpec& k) { return k.name == o.name; })) {
        alike.push_back(o);
      }
    }
  }
  return {alike.data(), alike.size()};
}

int runEntry(const CommandSpec& c, const CommandSpec* parent, const CommandPath& path, const Args& rest) {
  if (!rest.empty() && isHelpFlag(rest[0]) && !c.ownsHelp) {
    writeOut(helpText(c, parent, path));
    return 0;
  }
  if (const CommandSpec* a = rest.empty() ? nullptr : findIn(c.actions, rest[0])) {
    return runEntry(*a, &c, path.with(a->word), Args(rest.begin() + 1, rest.end()));
  }
  if (!c.handler) {
    writeErr(usageText(c, path));
    if (!rest.empty()) noteClosest(rest[0], wordsOf(c.actions));
    return 1;
  }
  // A first word that names none of the entry's actions is the mistake to name (below); the
  // words after it are not looked at.
  std::string notes = c.actions.empty() ? noteWords(c, path, rest) : "";
  // The notes follow the handler's own lines, so that a usage or error text it writes stays
  // first; a command that waits gets them before it starts waiting.
  if (c.waits) writeErr(std::exchange(notes, ""));
  std::vector<OptionSpec> alike;
  int status = c.handler(readWords(rest, readingOptions(c, parent, alike), c.leading));
  writeErr(notes);
  // The handler has answered an unknown action; a close one is named after it.
  if (status != 0 && !rest.empty() && !c.actions.empty()) noteClosest(rest[0], wordsOf(c.actions));
  return status;
}

int cmdVersion(const Words&) {
  writeOut(versionText() + "\n");
  return 0;
}

// help [<command> [<action>...]]: the help of the entry those words reach, written from the
// table without running its handler (so that the Stop hook's help is there too).
int cmdHelp(const Words& words) {
  if (words.empty()) {
    writeOut(topHelp());
    return 0;
  }
  const CommandSpec* c = findIn(kCommands, words[0]);
  if (!c) return unknownCommand(words[0]);
  const CommandSpec* parent = nullptr;
  CommandPath path = CommandPath{}.with(c->word);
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

// Takes the table as a parameter so that a caller can search the `actions` of an entry it has
// found, and so follow nested words.
const CommandSpec* findCommand(ConstList<CommandSpec> table, std::string_view word) { return findIn(table, word); }

const OptionSpec* findOption(const CommandSpec& c, std::string_view word) {
  for (const auto& o : c.options) {
    if (o.name == word) return &o;
  }
  return nullptr;
}

std::string versionText() {
  // Made a std::string so that it can be tested: a build with an empty commit prints the name and
  // version without the parentheses.
  std::string commit = QUORVANE_COMMIT;
  return std::string("quorvane ") + QUORVANE_VERSION + (commit.empty() ? "" : " (" + commit + ")");
}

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
  return runEntry(*c, nullptr, CommandPath{}.with(c->word), Args(words.begin() + 1, words.end()));
}
