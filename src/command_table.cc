// The command table, its dispatch and the usage and help texts written from it.
#include "command_table.h"

#include <array>

#include "commands.h"
#include "format.h"
#include "version.h"

namespace {

using C = Complete;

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
     .options = kSpawnOptions},
    {.word = "name",
     .handler = tmuxWrapperName,
     .synopsis = "<step> <epic> <story_id> [--cycle N]",
     .options = kCycleOption},
    {.word = "list", .handler = tmuxWrapperList, .synopsis = "[--project-only]", .options = kProjectOnlyOption},
    {.word = "kill", .handler = tmuxWrapperKill, .synopsis = "<session_name>", .args = C::session},
    {.word = "kill-all",
     .handler = tmuxWrapperKillAll,
     .synopsis = "[--project-only]",
     .options = kProjectOnlyOption},
    {.word = "exists", .handler = tmuxWrapperExists, .synopsis = "<session_name>", .args = C::session},
    {.word = "build-cmd",
     .handler = tmuxWrapperBuildCmd,
     .synopsis = "<step> <story_id> [--agent TYPE] [extra_instruction]",
     .options = kBuildCmdOptions},
    {.word = "project-slug", .handler = tmuxWrapperProjectSlug},
    {.word = "project-hash", .handler = tmuxWrapperProjectHash},
    {.word = "story-suffix", .handler = tmuxWrapperStorySuffix, .synopsis = "<story_id>"},
    {.word = "agent-type", .handler = tmuxWrapperAgentType},
    {.word = "agent-cli", .handler = tmuxWrapperAgentCli},
    {.word = "skill-prefix", .handler = tmuxWrapperSkillPrefix},
    {.word = "prune", .handler = tmuxWrapperPrune, .synopsis = "[--dry-run] [--all]", .options = kPruneOptions},
};

// orchestrator-helper, in the order its usage lists the actions.
constexpr CommandSpec kSprintStatusActions[] = {
    {.word = "get", .synopsis = "<story_key>"},
    {.word = "exists"},
    {.word = "check-epic", .synopsis = "<epic>"},
};
constexpr OptionSpec kMarkerCreateOptions[] = {
    {"--epic", "E"},      {"--story", "S"},          {"--remaining", "N"},     {"--state-file", "F", C::file},
    {"--heartbeat", "T"}, {"--pid", "P"},            {"--project-slug", "S"},
};
constexpr CommandSpec kMarkerActions[] = {
    {.word = "create",
     .synopsis = "--epic E --story S --remaining N --state-file F",
     .more = "Also: [--heartbeat T] [--pid P] [--project-slug S]\n",
     .options = kMarkerCreateOptions},
    {.word = "remove"},
    {.word = "check"},
    {.word = "heartbeat"},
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
     .actions = kSprintStatusActions},
    {.word = "parse-output", .handler = orchestratorParseOutput, .synopsis = "<file> <step>", .args = C::file},
    {.word = "marker",
     .handler = orchestratorMarker,
     .synopsis = "<create|remove|check|heartbeat> [args]",
     .actions = kMarkerActions},
    {.word = "state-list", .handler = orchestratorStateList, .synopsis = "<folder>", .args = C::dir},
    {.word = "state-latest", .handler = orchestratorStateLatest, .synopsis = "<folder> [status]", .args = C::dir},
    {.word = "state-latest-incomplete",
     .handler = orchestratorStateLatestIncomplete,
     .synopsis = "<folder>",
     .args = C::dir},
    {.word = "state-summary", .handler = orchestratorStateSummary, .synopsis = "<file>", .args = C::file},
    {.word = "state-update",
     .handler = orchestratorStateUpdate,
     .synopsis = "<file> --set k=v",
     .more = "--set may be given more than once.\n",
     .options = kStateUpdateOptions,
     .args = C::file},
    {.word = "escalate", .handler = orchestratorEscalate, .synopsis = "<trigger> <context>"},
    {.word = "commit-ready", .handler = orchestratorCommitReady, .synopsis = "<story_id>"},
    {.word = "normalize-key",
     .handler = orchestratorNormalizeKey,
     .synopsis = "<input> [--to id|key|prefix|json]",
     .options = kNormalizeKeyOptions},
    {.word = "story-file-status", .handler = orchestratorStoryFileStatus, .synopsis = "<story>"},
    {.word = "verify-code-review", .handler = orchestratorVerifyCodeReview, .synopsis = "<story>"},
    {.word = "check-epic-complete",
     .handler = orchestratorCheckEpicComplete,
     .synopsis = "<epic> <story> [--state-file path]",
     .options = kStateFileOption},
    {.word = "get-epic-stories",
     .handler = orchestratorGetEpicStories,
     .synopsis = "<epic> [--state-file path]",
     .options = kStateFileOption},
    {.word = "check-blocking", .handler = orchestratorCheckBlocking, .synopsis = "<story_id>"},
    {.word = "agents-build",
     .handler = orchestratorAgentsBuild,
     .synopsis = "--state-file path --complexity-file path --output path --config-json '{}'",
     .options = kAgentsBuildOptions},
    {.word = "agents-resolve",
     .handler = orchestratorAgentsResolve,
     .synopsis = "--state-file path --story ID --task create|dev|auto|review [--agents-file path]",
     .options = kAgentsResolveOptions},
    // Added actions, after the fixed ones.
    {.word = "state-log",
     .handler = orchestratorStateLog,
     .synopsis = "<file> <text>",
     .more = "Puts \"* <UTC time> <text>\" at the top of the action log and refreshes lastUpdated.\n",
     .args = C::file},
    {.word = "state-row",
     .handler = orchestratorStateRow,
     .synopsis = "<file> <story> --set column=value [--set column=value ...]",
     .more = "Sets cells of the story's progress-table row by column title.\n",
     .options = kStateRowOptions,
     .args = C::file},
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
    {.word = "list", .synopsis = "--file F", .options = kPresetsFileOption},
    {.word = "save", .synopsis = "--file F --name N --config-json J", .options = kPresetsSaveOptions},
    {.word = "load", .synopsis = "--file F --name N", .options = kPresetsNameOption},
    {.word = "delete", .synopsis = "--file F --name N", .options = kPresetsNameOption},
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
constexpr OptionSpec kSessionHooksOptions[] = {{"--settings", "F", C::file}, {"--timeout", "N"}, {"--agent", "codex", C::choice}};
constexpr OptionSpec kSessionStateOptions[] = {{"--project-root", "P", C::dir}, {"--json"}};
constexpr OptionSpec kBoardOptions[] = {{"--slug", "S"}, {"--all"}, {"--json"}, {"--watch", "SECONDS"}};

constexpr CommandSpec kCompletionActions[] = {
    {.word = "bash",
     .handler = completionBash,
     .more = "Installed as share/bash-completion/completions/quorvane; or: source <(quorvane completion bash)\n"},
    {.word = "zsh",
     .handler = completionZsh,
     .more = "Installed as share/zsh/vendor-completions/_quorvane (a folder on $fpath).\n"},
    {.word = "fish",
     .handler = completionFish,
     .more = "Installed as share/fish/vendor_completions.d/quorvane.fish.\n"},
    {.word = "words",
     .handler = completionWords,
     .synopsis = "<word>... <partial>",
     .more = "The candidates for the last word of `quorvane <word>... <partial>`, one a line; a line\n"
             ":files or :dirs asks for the shell's own path completion. Every word is completed,\n"
             "a help word too. The scripts of bash, zsh and fish call this.\n",
     .ownsHelp = true},
};

// The first 22 entries and their order are what callers of the top-level usage read;
// new commands go after them.
constexpr CommandSpec kCommands[] = {
    {.word = "derive-project-slug",
     .handler = cmdDeriveProjectSlug,
     .synopsis = "[--project-root PATH]",
     .options = kProjectRootOption,
     .summary = "The slug of the project folder."},
    {.word = "ensure-marker-gitignore",
     .handler = cmdEnsureMarkerGitignore,
     .synopsis = "--gitignore F --entry E",
     .options = kGitignoreOptions,
     .summary = "Makes sure an ignore file lists the marker."},
    {.word = "ensure-stop-hook",
     .handler = cmdEnsureStopHook,
     .synopsis = "--settings F --command C [--timeout N]",
     .options = kStopHookOptions,
     .summary = "Installs or updates the Stop hook entry in a Claude Code settings file."},
    {.word = "stop-hook",
     .handler = cmdStopHook,
     .more = "Reads and discards standard input; while stories remain it prints a block decision.\n"
             "It ignores every word after it, a help word too. Always exits 0.\n",
     .ownsHelp = true,
     .summary = "The Stop hook: blocks the stop while the marker counts remaining stories."},
    {.word = "build-state-doc",
     .handler = cmdBuildStateDoc,
     .synopsis = "--template T --output-folder D --config-json J [--config-file F]",
     .options = kBuildStateDocOptions,
     .summary = "Creates a state document from a template."},
    {.word = "commit-story",
     .handler = cmdCommitStory,
     .synopsis = "--repo DIR --story ID --title T",
     .options = kCommitStoryOptions,
     .summary = "Stages every change of the repository and commits it for the story."},
    {.word = "parse-epic", .handler = cmdParseEpic, .synopsis = "--file F", .options = kParseEpicOptions,
     .summary = "The title and the stories of an epic file."},
    {.word = "parse-story",
     .handler = cmdParseStory,
     .synopsis = "--epic F --story ID --rules R",
     .options = kParseStoryOptions,
     .summary = "One story's section and its complexity score."},
    {.word = "parse-story-range",
     .handler = cmdParseStoryRange,
     .synopsis = "--input SEL --total N [--ids A,B,...]",
     .options = kStoryRangeOptions,
     .summary = "The positions (and ids) that a selection such as 1-3,5 or all chooses."},
    {.word = "epic-complete",
     .handler = cmdEpicComplete,
     .synopsis = "--epic F [--range A,B,...]",
     .options = kEpicCompleteOptions,
     .summary = "Whether a chosen range reaches the epic file's last story."},
    {.word = "sprint-compare",
     .handler = cmdSprintCompare,
     .synopsis = "--state F --sprint F",
     .options = kSprintCompareOptions,
     .summary = "The state document's stories checked against the sprint status file."},
    {.word = "state-metrics", .handler = cmdStateMetrics, .synopsis = "--state F", .options = kStateOption,
     .summary = "Stories completed, total, review cycles and escalations of a state document."},
    {.word = "validate-state", .handler = cmdValidateState, .synopsis = "--state F", .options = kStateOption,
     .summary = "Checks the structure of a state document."},
    {.word = "validate-story-creation",
     .handler = cmdValidateStoryCreation,
     .synopsis = "<action> [args]",
     .more = "count, check and list also take --artifacts-dir DIR.\n",
     .actions = kValidateStoryActions,
     .summary = "Checks that a create step made exactly one story file."},
    {.word = "list-sessions", .handler = cmdListSessions, .synopsis = "--slug S", .options = kListSessionsOptions,
     .summary = "The tmux sessions of the project with that slug, as JSON."},
    {.word = "tmux-wrapper",
     .synopsis = "<action> [args...]",
     .actions = kTmuxWrapperActions,
     .sharedHelp = true,
     .summary = "Agent sessions in detached tmux sessions: spawn, command line, names, list, kill."},
    {.word = "heartbeat-check",
     .handler = cmdHeartbeatCheck,
     .synopsis = "<session> [--agent TYPE]",
     .options = kHeartbeatOptions,
     .args = C::session,
     .summary = "Whether the agent process of a session is there and working."},
    {.word = "codex-status-check",
     .handler = cmdCodexStatusCheck,
     .synopsis = "<session> [--full] [--poll-count N] [--has-active true|false] [--pane-status S] [--project-root P]",
     .options = kCodexStatusOptions,
     .args = C::session,
     .summary = "The status line of a Codex session."},
    {.word = "tmux-status-check",
     .handler = cmdTmuxStatusCheck,
     .synopsis = "<session> [--full] [--project-root P]",
     .options = kTmuxStatusOptions,
     .args = C::session,
     .summary = "The status line of an agent session, from its pane: Status,TodosDone,TodosTotal,ActiveTask,WaitEstimate,SessionState."},
    {.word = "monitor-session",
     .handler = cmdMonitorSession,
     .synopsis = "<session_name> [options]",
     .more = "Options: --max-polls N --initial-wait N --project-root PATH --timeout MIN --verbose --json --agent "
             "TYPE --workflow TYPE --story-key KEY\n"
             "Also: --signals (the default: follow the session's hook journal as well as its pane) --no-signals "
             "(leave it unread)\n",
     .options = kMonitorOptions,
     .args = C::session,
     .summary = "Waits until an agent session has completed, crashed, got stuck, gone or run out of polls or time; prints final_state,todos_done,todos_total,output_file,exit_reason."},
    {.word = "orchestrator-helper", .synopsis = "<action> [args]", .actions = kOrchestratorActions,
     .summary = "The orchestrator's queries and updates: sprint status, marker, state documents, story keys, epics, agents plan."},
    {.word = "agent-config",
     .handler = cmdAgentConfig,
     .synopsis = "<list|save|load|delete> --file F [--name N] [--config-json J]",
     .actions = kAgentConfigActions,
     .summary = "Named presets of agent configurations."},
    {.word = "session-hook",
     .handler = cmdSessionHook,
     .more = "The agents' session hook: appends the event read from standard input to the journal of\n"
             "the session named by QUORVANE_SESSION (or records Codex's agent-turn-complete notify argument as\n"
             "a Stop). Always exits 0.\n",
     .summary = "The agent sessions' hook: records the event on standard input in the session's journal."},
    {.word = "ensure-session-hooks",
     .handler = cmdEnsureSessionHooks,
     .synopsis = "--settings F [--timeout N] [--agent codex]",
     .options = kSessionHooksOptions,
     .summary = "Registers session-hook for the agent's events in a Claude Code (or Codex) settings file, keeping every other hook; for $CODEX_HOME/hooks.json it also records their trust in Codex's config.toml."},
    {.word = "session-state",
     .handler = cmdSessionState,
     .synopsis = "<session> [--project-root P] [--json]",
     .options = kSessionStateOptions,
     .args = C::session,
     .summary = "One line on a session's state from its process, its newest hook event and its pane."},
    {.word = "completion",
     .synopsis = "<bash|zsh|fish|words> [args]",
     .more = "The scripts ask `quorvane completion words` for the candidates.\n",
     .actions = kCompletionActions,
     .summary = "The completion script of bash, zsh or fish."},
    {.word = "board",
     .handler = cmdBoard,
     .synopsis = "[--slug S | --all] [--json] [--watch [SECONDS]]",
     .more = "One row per session: the epic, story, step and cycle its name holds, the agent, the state,\n"
             "source and since of session-state, the todos its pane shows, its age. --watch redraws on\n"
             "the terminal every SECONDS (2) until q or Ctrl-C.\n",
     .options = kBoardOptions,
     .summary = "Every session of the project in one table, with its state, todos and age."},
};

const CommandSpec* findIn(ConstList<CommandSpec> table, std::string_view word) {
  for (const auto& c : table) {
    if (c.word == word) return &c;
  }
  return nullptr;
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

// The answer to --help: the usage and the further lines.
std::string helpText(const CommandSpec& c, const CommandSpec* parent, const Path& path) {
  if (parent && parent->sharedHelp) return helpText(*parent, nullptr, path.parent());
  std::string out = usageText(c, path);
  if (!c.more.empty()) out += (c.actions.empty() ? "" : "\n") + std::string(c.more);
  return out;
}

std::string topUsage() {
  std::string out = "quorvane <command> [args]\n\nCommands:\n";
  for (const auto& c : kCommands) out += "  " + std::string(c.word) + "\n";
  return out;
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
      return 1;
    }
    return runEntry(*a, &c, path.with(a->word), Args(rest.begin() + 1, rest.end()));
  }
  // Listed actions of a handler that reads them itself answer their own --help.
  if (rest.size() >= 2 && isHelpFlag(rest[1])) {
    if (const CommandSpec* a = findIn(c.actions, rest[0])) {
      writeOut(helpText(*a, &c, path.with(a->word)));
      return 0;
    }
  }
  return c.handler(rest);
}

}  // namespace

ConstList<CommandSpec> commandTable() { return kCommands; }

const CommandSpec* findCommand(ConstList<CommandSpec> table, std::string_view word) { return findIn(table, word); }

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

}  // namespace

std::string manCommandsSection() {
  std::string out;
  for (const auto& c : kCommands) {
    out += ".TP\n\\fB" + roff(c.word) + "\\fR";
    if (!c.synopsis.empty()) out += " " + roff(c.synopsis);
    out += "\n" + roff(c.summary) + "\n";
    // The help's further lines filled, with a new line before a label ("Options:", "Also:").
    std::string_view more = c.more;
    for (size_t start = 0; start < more.size();) {
      size_t nl = more.find('\n', start);
      std::string_view line = more.substr(start, nl - start);
      bool label = line.substr(0, line.find(' ')).ends_with(':');
      out += (label ? ".br\n" : "") + roff(line) + "\n";
      start = nl + 1;
    }
    if (c.actions.empty()) continue;
    // One action a line; a line too long for the page breaks between words.
    std::string lines;
    for (const auto& a : c.actions) appendActionLines(lines, a);
    out += ".RS\n";
    for (size_t start = 0; start < lines.size();) {
      size_t nl = lines.find('\n', start);
      out += roff(std::string_view(lines).substr(start + 2, nl - start - 2)) + "\n.br\n";  // without the indent
      start = nl + 1;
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
    writeOut(topUsage());
    return 0;
  }
  if (word == "--version") {
    writeOut(versionText() + "\n");
    return 0;
  }
  const CommandSpec* c = findIn(kCommands, word);
  if (!c) {
    writeErr("Unknown command: " + word + "\n");
    printUsage(stderr);
    return 1;
  }
  return runEntry(*c, nullptr, Path{}.with(c->word), Args(words.begin() + 1, words.end()));
}
