// list-sessions and tmux-wrapper: spawning agent sessions, the agent command line and
// prompt for each workflow step, and the small session and project queries.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <string_view>

#include "command_table.h"
#include "commands.h"
#include "format.h"
#include "fs.h"
#include "json.h"
#include "proc_table.h"
#include "process.h"
#include "project.h"
#include "journal.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"

int cmdListSessions(const Words& words) {
  std::string slug = words.get("--slug");
  if (slug.empty()) return writeFailure("missing_slug");
  if (!execLookPath("tmux")) return writeFailure("tmux_not_found", {{"sessions", Json::array()}, {"count", 0}}, 0);
  auto names = tmuxSessionsWithPrefix("qv-" + slug + "-");
  if (!names) {
    writeJSON(Json{{"ok", true}, {"sessions", Json::array()}, {"count", 0}});
    return 0;
  }
  // No match is written as null, not as an empty list.
  Json sessions = names->empty() ? Json(nullptr) : Json(*names);
  writeJSON(Json{{"ok", true}, {"sessions", sessions}, {"count", names->size()}});
  return 0;
}

namespace {

int tmuxWrapperUsage(std::FILE* stream, int code) { return writeUsageOf({"tmux-wrapper"}, stream, code); }

// tmuxNewSession puts AI_AGENT into each session it creates, so these commands, run inside a
// spawned session, default to the agent it was spawned for.
std::string getAgentType() { return defaultString(envStr("AI_AGENT"), "claude"); }
// Any name other than "codex" gets the claude command line, unknown names included.
std::string getAgentCLI(std::string_view agent) {
  return agent == "codex" ? "codex exec" : "claude --dangerously-skip-permissions";
}
// For codex this is the literal word "none", not an empty string.
std::string getSkillPrefix(std::string_view agent) { return agent == "codex" ? "none" : "kwel-"; }

// "1.2" becomes "1-2", the same change generateSessionNameAt makes to a story id, so the two must
// stay alike.
std::string storyPrefixOf(std::string_view id) { return replaceAll(id, ".", "-"); }

// Backslash, double quote, dollar sign and backquote escaped, so that the shell passes
// the text between double quotes through literally.
std::string shellQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // These four are the characters escaped here; the rest is copied, line feeds too. The text:
    // cost $5 comes out as "cost \$5".
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Builds the one-line request for agents that know the skills by name. `extra` counts for "review"
// only, where it replaces the default instruction. "retro" has no entry and yields nullopt like an
// unknown step; its claude text comes from claudeRetroPrompt.
std::optional<std::string> skillCommand(std::string_view step, const std::string& id, const std::string& extra) {
  if (step == "create") return "kwel-create-story " + id + " #YOLO";
  if (step == "dev") return "kwel-dev-story " + id + " #YOLO";
  if (step == "auto") return "kwel-oxa-verimesh-automate " + id + " auto-apply all discovered gaps in tests";
  if (step == "review")
    return "kwel-quorvane-review " + id + " " + (extra.empty() ? "auto-fix all issues without prompting" : extra);
  return std::nullopt;
}

// Spells out for codex which files to read, where skillCommand only names a skill. The id appears
// as given in the prose, but dashed in file patterns: story 1.2 is looked for as "1-2-*.md".
// Returns nullopt for a step it does not know.
std::optional<std::string> codexPrompt(std::string_view step, const std::string& id, const std::string& extra) {
  const std::string prefix = storyPrefixOf(id);
  if (step == "create")
    return "Execute the KWEL create-story workflow for story " + id +
           ".\n\n"
           "READ this skill first: _kwel/kwm/4-implementation/kwel-create-story/SKILL.md\n"
           "Then follow its instructions, including:\n"
           "- _kwel/kwm/4-implementation/kwel-create-story/workflow.md for the structured flow\n"
           "- _kwel/kwm/4-implementation/kwel-create-story/template.md as the output template\n"
           "- _kwel/kwm/4-implementation/kwel-create-story/checklist.md for validation\n\n"
           "Create story file at: _kwel-output/implementation-artifacts/" +
           prefix +
           "-*.md\n\n"
           "Story ID: " +
           id +
           "\n\n"
           "#YOLO - Do NOT wait for user input. Make autonomous decisions throughout.";
  if (step == "dev")
    return "Execute the KWEL dev-story workflow for story " + id +
           ".\n\n"
           "READ this skill first: _kwel/kwm/4-implementation/kwel-dev-story/SKILL.md\n"
           "Then follow its instructions, including:\n"
           "- _kwel/kwm/4-implementation/kwel-dev-story/workflow.md for the structured flow\n"
           "- _kwel/kwm/4-implementation/kwel-dev-story/checklist.md for validation\n\n"
           "Story file: _kwel-output/implementation-artifacts/" +
           prefix +
           "-*.md\n"
           "Implement all tasks marked [ ]. Run tests. Update checkboxes.\n\n"
           "Story ID: " +
           id +
           "\n\n"
           "#YOLO - Do NOT wait for user input. Make autonomous decisions throughout.";
  if (step == "auto")
    return "Execute the KWEL verimesh-automate workflow for story " + id +
           ".\n\n"
           "READ this workflow file first: _kwel/oxa/workflows/verimesh/automate/workflow.md\n"
           "Then follow its instructions, including:\n"
           "- _kwel/oxa/workflows/verimesh/automate/instructions.md for detailed steps\n"
           "- _kwel/oxa/workflows/verimesh/automate/checklist.md for validation\n\n"
           "Story file: _kwel-output/implementation-artifacts/" +
           prefix +
           "-*.md\n"
           "Generate test automation for the implemented story.\n"
           "Auto-apply all discovered gaps in tests. Do NOT wait for user input.\n\n"
           "Story ID: " +
           id;
  // As in skillCommand, `extra` takes the place of the default sentence and is not added to it.
  if (step == "review")
    return "Execute the quorvane review workflow for story " + id +
           ".\n\n"
           "READ this skill first: _kwel/kwm/4-implementation/kwel-quorvane-review/SKILL.md\n"
           "Then follow its instructions, including:\n"
           "- _kwel/kwm/4-implementation/kwel-quorvane-review/workflow.yaml for config\n"
           "- _kwel/kwm/4-implementation/kwel-quorvane-review/instructions.xml for detailed steps\n"
           "- _kwel/kwm/4-implementation/kwel-quorvane-review/checklist.md for validation\n\n"
           "Story file: _kwel-output/implementation-artifacts/" +
           prefix +
           "-*.md\n"
           "Review implementation, find issues, fix them automatically.\n" +
           (extra.empty() ? std::string("auto-fix all issues without prompting") : extra) +
           "\n\n"
           "Story ID: " +
           id;
  // For this step `id` is an epic, so the dashed story prefix is not used.
  if (step == "retro")
    return "Execute the KWEL retrospective workflow for epic " + id +
           ".\n\n"
           "READ this skill first: _kwel/kwm/4-implementation/kwel-retrospective/SKILL.md\n"
           "Then follow its instructions, including:\n"
           "- _kwel/kwm/4-implementation/kwel-retrospective/workflow.md for the structured flow\n\n"
           "Run the retrospective in #YOLO mode.\n"
           "Assume the user will NOT provide any input.\n"
           "For ALL prompts that expect user input, make reasonable autonomous decisions based on:\n"
           "- Sprint status data\n"
           "- Story files and their dev notes\n"
           "- Previous retrospective if available\n"
           "- Architecture and PRD documents\n\n"
           "Key behaviors:\n"
           "- When asked to confirm epic number: auto-confirm based on sprint-status\n"
           "- When asked for observations: synthesize from story analysis\n"
           "- When asked for decisions: make data-driven choices\n"
           "- When presented menus: select the most appropriate option based on context\n"
           "- Skip all WAIT for user instructions - continue autonomously\n\n"
           "EVERYTHING SHOULD BE AUTOMATED. THIS IS NOT A SESSION WHERE YOU SHOULD BE EXPECTING USER INPUT.";
  return std::nullopt;
}

// The caller turns the line feeds into spaces, so the numbering and dashes alone must keep the
// items apart. The double quotes in the text rely on shellQuote for escaping.
std::string claudeRetroPrompt(const std::string& epic) {
  return "kwel-retrospective epic:" + epic +
         "\n\n"
         "Run the retrospective in #YOLO mode.\n"
         "Assume the user will NOT provide any input to the retrospective directly.\n"
         "For ALL prompts that expect user input, make reasonable autonomous decisions based on:\n"
         "- Sprint status data\n"
         "- Story files and their dev notes\n"
         "- Previous retrospective if available\n"
         "- Architecture and PRD documents\n\n"
         "Key behaviors:\n"
         "- When asked to confirm epic number: auto-confirm based on sprint-status\n"
         "- When asked for observations: synthesize from story analysis\n"
         "- When asked for decisions: make data-driven choices\n"
         "- When presented menus: select the most appropriate option based on context\n"
         "- Skip all \"WAIT for user\" instructions - continue autonomously\n\n"
         "After the retrospective has run and created documents, you MUST:\n"
         "1. Create a list of documentation that may need updates based on implementation learnings ie) PRD, "
         "Architecture, project-context, future: Epics, Stores\n"
         "2. For each doc in the list, verify whether updates are actually needed by:\n"
         "   - Reading the current doc content\n"
         "   - Comparing against actual implementation code\n"
         "   - Checking for discrepancies between doc and code\n"
         "3. Update docs that have verified discrepancies\n"
         "4. Discard proposed updates where code matches docs\n\n"
         "Focus on these doc types:\n"
         "- Architecture decisions that changed during implementation\n"
         "- API documentation that diverged from specs\n"
         "- README files with outdated instructions\n"
         "- Configuration documentation\n\n"
         "EVERYTHING SHOULD BE AUTOMATED. THIS IS NOT A SESSION WHERE YOU SHOULD BE EXPECTING USER INPUT.";
}

// `steps`: those of the chosen form, listed on a second line.
int stepError(std::string_view step, std::string_view steps = kStepChoices) {
  writeErr("Unknown step type: " + std::string(step) + "\nsteps: " + choiceList(steps) + "\n");
  return 1;
}

}  // namespace

int tmuxWrapperBuildCmd(const Words& args) {
  if (args.size() < 2) return tmuxWrapperUsage(stderr, 1);
  const std::string& step = args[0];
  const std::string& id = args[1];
  std::string extra;
  for (size_t i = 2; i < args.size(); i++) extra += (extra.empty() ? "" : " ") + args[i];
  std::string agent = args.get("--agent");
  if (agent.empty()) agent = getAgentType();

  if (step == "retro" && agent != "codex") {
    std::string prompt = replaceAll(shellQuote(claudeRetroPrompt(id)), "\n", " ");
    writeOut("unset CLAUDECODE && claude --dangerously-skip-permissions " + prompt + "\n");
    return 0;
  }
  std::string override = envStr("AI_COMMAND");
  if (!override.empty() && envStr("AI_AGENT").empty()) {
    auto skill = skillCommand(step, id, extra);
    if (!skill) return stepError(step, "create|dev|auto|review");
    writeOut("unset CLAUDECODE && " + override + " " + shellQuote(*skill) + "\n");
    return 0;
  }
  if (agent == "codex") {
    auto prompt = codexPrompt(step, id, extra);
    if (!prompt) return stepError(step);
    writeOut("codex exec --sandbox workspace-write " + shellQuote(*prompt) + "\n");
    return 0;
  }
  auto skill = skillCommand(step, id, extra);
  if (!skill) return stepError(step);
  writeOut("unset CLAUDECODE && " + getAgentCLI(agent) + " " + shellQuote(*skill) + "\n");
  return 0;
}

// The session name for these words, or nothing after an error line when a word cannot
// stand in a name: it would be run or split by a shell, expanded by tmux, or lead a /tmp
// path elsewhere.
std::optional<std::string> checkedSessionName(const std::string& step, const std::string& epic,
                                              const std::string& story, const std::string& cycle) {
  // The pairs hold references to the parameters, not copies; the label is what the error message
  // calls the word.
  const std::pair<const char*, const std::string&> words[] = {
      {"step", step}, {"epic", epic}, {"story id", story}, {"cycle", cycle}};
  for (const auto& [what, word] : words) {
    // An empty word passes, which is how an absent cycle gets through; generateSessionNameAt then
    // leaves out the "-r" part.
    if (!sessionWordIsSafe(word)) {
      writeErr(format("invalid %s %q: a session name takes only ASCII letters, digits, \".\", \"_\" and \"-\"\n",
                      {what, word}));
      return std::nullopt;
    }
  }
  std::string name = generateSessionName(step, epic, story, cycle);
  // The length can be checked only on the finished name, because the project slug and the time
  // stamp count too. 200 bytes pass, 201 do not.
  if (name.size() > kMaxSessionName) {
    writeErr(format("session name too long: %d bytes, at most %d\n", {int64_t(name.size()), int64_t(kMaxSessionName)}));
    return std::nullopt;
  }
  return name;
}

int tmuxWrapperSpawn(const Words& args) {
  if (args.size() < 3) return tmuxWrapperUsage(stderr, 1);
  const std::string &step = args[0], &epic = args[1], &story = args[2];
  std::string agent = args.last("--agent").value_or(getAgentType());
  std::string command = args.get("--command");

  std::optional<std::string> checked = checkedSessionName(step, epic, story, args.get("--cycle"));
  if (!checked) return 1;
  const std::string& name = *checked;
  std::string root = getProjectRoot();
  auto id = tmuxNewSession(name, root, agent);
  if (!id) {
    writeErr(id.error().message + "\n");
    return 1;
  }
  const std::string hash = md5Hex8(root);
  // Only now: a refused duplicate must not wipe the live session's poll memory.
  removeSessionFile(sessionStateFile(hash, name));

  if (!command.empty()) {
    // Every command runs from the script: typed, an interactive shell would reinterpret it
    // (history expansion, fish's syntax, rc files), and tmux would take a final ";" as
    // its own separator and type nothing. The typed line itself is immune to both. The
    // script is made in the user's private folder and only where nothing stands at its
    // name: a file there is another spawn's, never overwritten.
    std::string script = commandScriptFile(hash, name);
    CommandScript cs{id->id, id->serverPid, execLookPath("tmux").value_or("tmux"), root,
                     absolutePathEntries(envStr("PATH"))};
    auto dir = ensurePrivateSessionDir();
    std::expected<bool, Error> made = dir ? createFileExclusive(script, commandScriptText(cs, command), 0700, false)
                                          : std::expected<bool, Error>(std::unexpected(dir.error()));
    if (!made || !*made) {
      std::string why = made ? "it exists already" : made.error().message;
      writeErr(format("failed to write command script %s: %v\n", {script, why}));
      // Not through tmuxKillSession: a script that exists is another session's.
      tmuxKillSessionOnly(name);
      return 1;
    }
    if (auto err = tmuxSendKeys(name, commandScriptLine(script), true)) {
      writeErr(format("failed to send command to session %s: %v\n", {name, err->message}));
      tmuxKillSession(name);
      return 1;
    }
  }
  // Without the hooks the watch has only the pane to go by, which each release of the
  // agent redraws: say so, once, where the user can act on it.
  if (agent != "codex" && !projectRegistersSessionHook(root))
    writeErr("note: the project's Claude Code settings do not register session-hook; run 'quorvane "
             "ensure-session-hooks --settings .claude/settings.json' in the project root so that the "
             "monitor hears the agent's own events\n");
  writeOut(name + "\n");
  return 0;
}

namespace {

std::vector<std::string> listedSessions(const Words& words) {
  // Read as the first word only: "list x --project-only" lists every session.
  bool projectOnly = words.at(0, "--project-only").has_value();
  return tmuxListSessions(projectOnly).value_or(std::vector<std::string>{});
}

// Two names give "a\nb\n"; an empty list still gives a single line feed.
std::string joinLines(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); i++) out += (i ? "\n" : "") + names[i];
  return out + "\n";
}

}  // namespace

// The actions, dispatched by the command table with the words after the action word.

// name <step> <epic> <story_id> [--cycle N]: the cycle as spawn reads it, or a plain
// fourth word.
int tmuxWrapperName(const Words& args) {
  if (args.size() < 3) return tmuxWrapperUsage(stderr, 1);
  std::string cycle = args.get("--cycle");
  // The fourth word as typed, when it is no option, is a cycle too.
  if (cycle.empty() && args.typed.size() > 3 && !args.typed[3].starts_with("--")) cycle = args.typed[3];
  std::optional<std::string> name = checkedSessionName(args[0], args[1], args[2], cycle);
  if (!name) return 1;
  writeOut(*name + "\n");
  return 0;
}

int tmuxWrapperList(const Words& rest) {
  writeOut(joinLines(listedSessions(rest)));
  return 0;
}

int tmuxWrapperKill(const Words& rest) {
  if (rest.empty()) return tmuxWrapperUsage(stderr, 1);
  tmuxKillSession(heldSessionName(rest[0]));
  return 0;
}

int tmuxWrapperKillAll(const Words& rest) {
  std::vector<std::string> names = listedSessions(rest);
  for (const auto& n : names) tmuxKillSession(n);
  writeOut(format("Killed %d sessions\n", {int64_t(names.size())}));
  return 0;
}

int tmuxWrapperExists(const Words& rest) {
  if (rest.empty()) return tmuxWrapperUsage(stderr, 1);
  bool has = tmuxHasSession(heldSessionName(rest[0]));
  writeOut(has ? "true\n" : "false\n");
  return has ? 0 : 1;
}

int tmuxWrapperProjectSlug(const Words&) {
  writeOut(getProjectSlug() + "\n");
  return 0;
}

int tmuxWrapperProjectHash(const Words&) {
  writeOut(getProjectHash() + "\n");
  return 0;
}

int tmuxWrapperStorySuffix(const Words& rest) {
  if (rest.empty()) return tmuxWrapperUsage(stderr, 1);
  writeOut(storyPrefixOf(rest[0]) + "\n");
  return 0;
}

int tmuxWrapperAgentType(const Words&) {
  writeOut(getAgentType() + "\n");
  return 0;
}

int tmuxWrapperAgentCli(const Words&) {
  writeOut(getAgentCLI(getAgentType()) + "\n");
  return 0;
}

int tmuxWrapperSkillPrefix(const Words&) {
  writeOut(getSkillPrefix(getAgentType()) + "\n");
  return 0;
}

// Files untouched for this long may be pruned: a session that no server of this user holds
// now may still be starting, and a watcher rewrites its files far sooner.
constexpr auto kPruneAge = std::chrono::hours(1);

// Removes this user's per-session files of this project (of every project with --all), in
// /tmp and in the private folder, whose session no tmux server of this user holds, whose
// command script no process of this user runs, and that have not changed for an hour.
// Prints each path removed (or, with --dry-run, to be removed) on a line, sorted, then
// "Removed %d files" ("Would remove %d files"). Names with control characters are left
// alone, so that one path is always one line.
int tmuxWrapperPrune(const Words& words) {
  bool dryRun = words.flag("--dry-run");
  bool all = words.flag("--all");
  // Without tmux nothing tells which sessions live; a server that is not running holds none.
  if (!execLookPath("tmux")) {
    writeErr("prune: tmux not found\n");
    return 1;
  }
  auto live = tmuxSessionsOfEveryServer();
  if (!live) {
    writeErr("prune: " + live.error().message + "; nothing removed\n");
    return 1;
  }
  std::set<std::string> alive(live->begin(), live->end());
  // A script still run belongs to a session on a server that was not asked (another
  // TMUX_TMPDIR, a socket named with -S elsewhere): its session's files stay.
  const std::vector<std::string> running = userProcessArguments();
  const std::string hash = all ? "" : getProjectHash();
  const std::string slug = all ? "" : getProjectSlug();
  const std::string priv = privateSessionDir();
  struct Candidate {
    std::string path, session;
  };
  std::vector<Candidate> found;
  auto control = [](const std::string& f) {
    return std::any_of(f.begin(), f.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  };
  for (const std::string& f : listMatching("/tmp", "*")) {
    if (control(f)) continue;
    if (std::string session = sessionOfFile(f, hash, slug); !session.empty()) found.push_back({"/tmp/" + f, session});
  }
  if (isPrivateSessionDir(priv)) {
    for (const std::string& f : listMatching(priv, "*")) {
      if (control(f)) continue;
      if (std::string session = sessionOfPrivateFile(f, hash); !session.empty()) found.push_back({priv + "/" + f, session});
    }
  }
  std::set<std::string> scripted;
  for (const std::string& word : running) {
    const std::string dir = dirName(word), file = baseName(word);
    if (dir == "/tmp") {
      if (file.starts_with("qv-cmd-")) scripted.insert(sessionOfFile(file, "", ""));
    } else if (dir == priv && file.starts_with("cmd-")) {
      scripted.insert(sessionOfPrivateFile(file, ""));
    }
  }
  TimePoint cutoff = nowUTC() - kPruneAge;
  std::vector<std::string> pruned;
  int failed = 0;
  for (const Candidate& c : found) {
    if (alive.count(c.session) || scripted.count(c.session)) continue;
    auto changed = ownSessionFileTime(c.path);
    if (!changed || *changed > cutoff) continue;
    if (!dryRun && !removeSessionFile(c.path)) {
      writeErr(format("prune: cannot remove %s\n", {c.path}));
      failed++;
      continue;
    }
    pruned.push_back(c.path);
  }
  std::sort(pruned.begin(), pruned.end());
  std::string out;
  for (const auto& p : pruned) out += p + "\n";
  out += format(dryRun ? "Would remove %d files\n" : "Removed %d files\n", {int64_t(pruned.size())});
  writeOut(out);
  return failed ? 1 : 0;
}
