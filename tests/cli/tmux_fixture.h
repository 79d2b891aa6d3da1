// A private tmux server for one test: TMUX_TMPDIR and HOME point at fresh folders, the
// panes' shells read no start-up files (of the machine's user or the system), the simulated agents of
// tests/agents come first on PATH, and the server, the per-session files of the test's
// projects and the folders are removed at the end, whether the test passed or not.
// Given a login shell, the panes run that shell as tmux's default-shell does (a login
// shell reading its start-up files, which the test may write under home()).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_helper.h"

class TmuxServer {
 public:
  TmuxServer();
  // `loginShell`: the path of the shell tmux starts in each pane as a login shell.
  explicit TmuxServer(const std::string& loginShell);
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // A fresh project folder whose slug is the first four characters of `base` followed by
  // four random letters, so that session names, and the command scripts named after them,
  // never collide with those of a test running at the same time.
  std::string makeProject(const std::string& base);
  // The same with the first six characters of `start` (so that the slug holds a word such
  // as "claude") and two random letters.
  std::string makeProjectWithSlug(const std::string& start);
  // Fresh project folders named alike but for their `tails` (say "-api" and "-web"): the
  // slug drops the tails' hyphens, so all of them share one slug, as inventory-api and
  // inventory-web do.
  std::vector<std::string> makeProjectsSharingSlug(const std::string& base, const std::vector<std::string>& tails);

  // The environment every child of the test gets on top of its own.
  std::map<std::string, std::string> env() const;
  // quorvane with `args`, PROJECT_ROOT and the working directory set to `root`.
  Result quorvane(std::vector<std::string> args, const std::string& root,
                  std::map<std::string, std::string> extraEnv = {}) const;
  // tmux itself, against this server.
  Result tmux(std::vector<std::string> args) const;

  // The pane's text (with `start` scroll-back lines when given), "" when it cannot be read.
  std::string capture(const std::string& session, std::optional<int> start = std::nullopt) const;
  // Polls the pane until `needle` shows, or the deadline passes; the last capture is kept.
  bool waitForPane(const std::string& session, const std::string& needle,
                   std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
  // Polls `cond` until it holds or the deadline passes.
  static bool waitUntil(const std::function<bool()>& cond,
                        std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // The session's own environment entry for `name`: "NAME=value", "-NAME" for a removed
  // one, or nothing when tmux reports none.
  std::optional<std::string> sessionEnv(const std::string& session, const std::string& name) const;
  std::vector<std::string> sessions() const;

  // Spawns a session of `root` (tmux-wrapper spawn with --agent `agent`) whose pane runs the
  // simulated `agent` replaying `scenario`, the text of a scenario file; `prefix` goes
  // right before the agent's name on the command line; with "exec " the agent replaces the
  // pane's shell, so that the pane dies with the agent's exit status. Each call takes a
  // story of its own, so names never repeat. Returns the session name, "" on failure.
  std::string spawnAgent(const std::string& root, const std::string& agent, const std::string& scenario,
                         const std::string& prefix = "");
  // The path of an installed shell ("zsh", "fish"), or nothing.
  static std::optional<std::string> installedShell(const std::string& name);

  // As spawnAgent, but the agent is typed into the spawned session's shell, not run from
  // spawn's command script: a session whose command's exit status nobody records, as in a
  // session that spawn did not make. Its quiet pane is read as the pane checks read it.
  std::string typeAgent(const std::string& root, const std::string& agent, const std::string& scenario);
  // The process ids of what the pane's command started, in pgrep's order: the pane
  // process's children, with spawn's command script (bash running it) replaced by its own.
  std::vector<std::string> paneChildren(const std::string& session) const;
  // The arguments a simulated agent of the session was started with (they record them),
  // once it has; nothing when none started before the deadline.
  std::optional<std::vector<std::string>> agentArgv(const std::string& session,
                                                    std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
  // tmux 3.3a now and then misses the SIGCHLD of a pane's process: the pane reads dead, the
  // process stays a zombie and its exit status never arrives, until another child of the
  // server ends. A test that waits for a dead pane's status calls this in its polling loop.
  void reapDeadPanes() const;
  // Waits until the session's pane is dead and tmux knows its exit status (reaping as
  // above); the status is kept in `status` when given.
  bool waitPaneDeadWithStatus(const std::string& session, std::string* status = nullptr) const;
  // The folder the simulated agent of the session started in (recorded before its arguments).
  std::optional<std::string> agentCwd(const std::string& session,
                                      std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
  // Waits until the pane's first child uses less than one percent CPU (ps's lifetime share),
  // so that a quiet agent is not taken for a busy one just after it started.
  bool waitQuietAgent(const std::string& session) const;
  // Folder of the simulated agents' frames, and of the copied real screens.
  static std::string framesDir();
  static std::string realScreensDir();
  // What `capture-pane -p` gave in a copied real screen: the file itself, or, where the file
  // also holds the pane's processes and the coloured capture, its plain capture section.
  static std::string realScreen(const std::string& file);

  const std::string& dir() const { return dir_.path(); }
  std::string home() const { return dir_ / "home"; }
  mutable std::string lastCapture;

 private:
  std::string addProject(const std::string& name);
  TempDir dir_;
  std::string tmuxPath_;
  std::vector<std::string> projects_;
  int spawned_ = 0;
};

// A project of the test's tmux server, with the names of its per-session files.
struct TmuxProject {
  TmuxServer& tmux;
  std::string root;
  std::string hash;
  TmuxProject(TmuxServer& t, const std::string& base);
  std::string state(const std::string& session) const;
  std::string output(const std::string& session) const;
  std::string fallback(const std::string& session) const;
};

// A project whose .claude/settings.json runs session-hook for Claude's events, as the
// Codex hooks file of the server's home (hooks turned on in its config.toml) does for
// Codex's, with cue files that a scenario's `await` steps wait for.
struct HookedTmuxProject : TmuxProject {
  TempDir cues;
  HookedTmuxProject(TmuxServer& t, const std::string& base);
  std::string codexHooks() const;  // the Codex hooks file
  std::string cue(const std::string& name) const;
  void go(const std::string& name) const;  // lets the scenario's `await <cue>` go on
};

// The scenario step that draws a frame file of tests/agents/frames.
std::string frame(const std::string& name);

// The first n lines of a text as trimLines splits them, joined with line feeds: what the
// pane's fallback file must hold.
std::string joinFirst(const std::string& text, size_t n);

// The usage text of tmux-wrapper, exactly.
inline const std::string kTmuxWrapperUsage =
    "Usage: tmux-wrapper <action> [args...]\n"
    "\n"
    "Actions:\n"
    "  spawn <step> <epic> <story_id> [--command \"...\"] [--cycle N] [--agent TYPE]\n"
    "  name <step> <epic> <story_id> [--cycle N]\n"
    "  list [--project-only]\n"
    "  kill <session_name>\n"
    "  kill-all [--project-only]\n"
    "  exists <session_name>\n"
    "  build-cmd <step> <story_id> [--agent TYPE] [extra_instruction]\n"
    "  project-slug\n"
    "  project-hash\n"
    "  story-suffix <story_id>\n"
    "  agent-type\n"
    "  agent-cli\n"
    "  skill-prefix\n"
    "  prune [--dry-run] [--all]\n";
// Its --help: the usage, then the steps that spawn and build-cmd take.
inline const std::string kTmuxWrapperHelp = kTmuxWrapperUsage + "\nSteps: create, dev, auto, review, retro\n";
