/*
 * Runs a tmux server that belongs to one test, starts simulated agents in its panes and reads back
 * what they did. The constructor lays out one temporary folder for home, socket, projects and
 * recorded arguments, and env() points tmux and quorvane at it, so both reach the same server.
 * Agents get their steps from numbered scenario files, and tests follow them by polling, with
 * waitUntil as the loop under the other waits. Project roots are recorded as they are made,
 * because the destructor works out from them which files to remove outside that folder.
 */
#include "tmux_fixture.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "fs.h"
#include "process.h"
#include "project.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"
#include "util.h"

TmuxServer::TmuxServer() : TmuxServer("") {}

// Writes the configuration but starts no server: tmux reads it when the first session brings the
// server up, so it has to be in place before that. An empty `loginShell` chooses bare bash. When
// tmux is missing the constructor throws, and the destructor's body then does not run.
TmuxServer::TmuxServer(const std::string& loginShell) {
  auto found = execLookPath("tmux");
  if (!found) throw std::runtime_error("tmux is not installed");
  tmuxPath_ = *found;
  mkdir((dir_ / "home").c_str(), 0700);
  if (loginShell.empty()) {
    // The server reads this at start: panes run bash without start-up files, which on these
    // machines can stall a shell or reset PATH (and so hide the simulated agents).
    writeText(dir_ / "home/.tmux.conf", "set -g default-command \"exec /bin/bash --noprofile --norc\"\n");
  } else {
    writeText(dir_ / "home/.tmux.conf", "set -g default-shell " + loginShell + "\n");
    // Without any start-up file zsh runs its new-user menu, which would eat typed keys;
    // without this folder fish's first start parses every manual page in the background.
    writeText(dir_ / "home/.zshrc", "");
    std::filesystem::create_directories(dir_ / "home/.local/share/fish/generated_completions");
  }
  // This folder must exist before tmux runs: tmux makes its socket folder inside TMUX_TMPDIR but
  // does not create TMUX_TMPDIR itself.
  mkdir((dir_ / "tmux").c_str(), 0700);
  mkdir((dir_ / "projects").c_str(), 0700);
  mkdir((dir_ / "argv").c_str(), 0700);
}

std::optional<std::string> TmuxServer::installedShell(const std::string& name) {
  auto found = execLookPath(name);
  if (!found) return std::nullopt;
  return *found;
}

// The server goes first, so that its panes are told to end before their files are removed. The
// temporary folder, a member, outlives this body, so the socket is still there for kill-server.
// The files below lie outside that folder and need removing by name. Errors are ignored, since a
// test may have started no server.
TmuxServer::~TmuxServer() {
  tmux({"kill-server"});
  const std::string priv = privateSessionDir();
  for (const auto& root : projects_) {
    // Every command has a script, also in sessions that have already ended.
    std::string hash = md5Hex8(root);
    for (const auto& f : listMatching("/tmp", ".qv-" + hash + "-*")) unlink(("/tmp/" + f).c_str());
    for (const auto& f : listMatching("/tmp", "qv-" + hash + "-*")) unlink(("/tmp/" + f).c_str());
    for (const auto& f : listMatching(priv, "cmd-" + hash + "-*")) unlink((priv + "/" + f).c_str());
    for (const auto& f : listMatching(priv, "events-" + hash + "-*")) unlink((priv + "/" + f).c_str());
  }
}

namespace {

// The first `keep` characters of `base` and random letters, eight characters in all.
std::string uniqueName(const std::string& base, size_t keep = 4) {
  // A base shorter than `keep` is used whole and gets more letters: "ab" is followed by six,
  // "claude" with keep 6 by two.
  std::string name = base.substr(0, keep);
  for (size_t i = name.size(); i < 8; i++) {
    uint32_t r = 0;
    // Should getrandom fail, the process id and the position stand in, so that tests running at
    // the same time still tend to get different names.
    if (getrandom(&r, sizeof r, 0) != sizeof r) r = uint32_t(getpid()) * 2654435761u + uint32_t(i);
    name += char('a' + r % 26);
  }
  return name;
}

}  // namespace

// Project folders have to be made through here: the destructor cleans up after the roots recorded
// in projects_ and no others.
std::string TmuxServer::addProject(const std::string& name) {
  std::string root = dir_ / ("projects/" + name);
  std::filesystem::create_directories(root);
  projects_.push_back(root);
  return root;
}

std::string TmuxServer::makeProject(const std::string& base) { return addProject(uniqueName(base)); }

std::string TmuxServer::makeProjectWithSlug(const std::string& start) { return addProject(uniqueName(start, 6)); }

std::vector<std::string> TmuxServer::makeProjectsSharingSlug(const std::string& base,
                                                             const std::vector<std::string>& tails) {
  // The random name is drawn once, before the loop. Drawn for each tail, the names would differ in
  // their letters too and no longer share a slug.
  std::string name = uniqueName(base);
  std::vector<std::string> roots;
  for (const auto& t : tails) roots.push_back(addProject(name + t));
  return roots;
}

std::map<std::string, std::string> TmuxServer::env() const {
  return {{"TMUX_TMPDIR", dir_ / "tmux"},
          {"HOME", dir_ / "home"},
          {"SHELL", "/bin/bash"},
          {"QV_ARGV_DIR", dir_ / "argv"},
          {"PATH", std::string(QUORVANE_SOURCE_DIR) + "/tests/agents:" + envStr("PATH")}};
}

// With TMUX set, as when the tests themselves run inside tmux, a tmux client would turn to that
// outer server despite TMUX_TMPDIR. BASH_ENV and ENV name start-up files for shells, and
// PROMPT_COMMAND runs before each bash prompt.
static const std::vector<std::string> kUnset = {"TMUX", "TMUX_PANE", "BASH_ENV", "ENV", "PROMPT_COMMAND"};

Result TmuxServer::quorvane(std::vector<std::string> args, const std::string& root,
                            std::map<std::string, std::string> extraEnv) const {
  Run r;
  r.args = std::move(args);
  r.env = env();
  r.env["PROJECT_ROOT"] = root;
  // Applied last, so a caller can replace the fixture's own entries, PROJECT_ROOT included. Names
  // in kUnset are the exception: the loop below takes them out again.
  for (auto& [k, v] : extraEnv) r.env[k] = v;
  r.unsetEnv = kUnset;
  for (const auto& k : r.unsetEnv) r.env.erase(k);
  r.cwd = root;
  return run(r);
}

Result TmuxServer::tmux(std::vector<std::string> args) const {
  Run r;
  r.program = tmuxPath_;
  r.args = std::move(args);
  r.env = env();
  r.unsetEnv = kUnset;
  return run(r);
}

// The "=" asks tmux for the exact session name; without it a name that is just the beginning of
// another session's would match that one. The colon ends the session part, leaving tmux to take
// its current window and pane. A negative `start` reaches back into the history: -100 begins 100
// lines above the visible screen.
std::string TmuxServer::capture(const std::string& session, std::optional<int> start) const {
  std::vector<std::string> args{"capture-pane", "-t", "=" + session + ":", "-p"};
  if (start) args.insert(args.end(), {"-S", std::to_string(*start)});
  Result r = tmux(args);
  return r.status == 0 ? r.out : "";
}

// run-shell gives the server a short-lived child of its own; when that ends, the server collects
// its ended children, the missed one among them.
void TmuxServer::reapDeadPanes() const { tmux({"run-shell", "true"}); }

bool TmuxServer::waitPaneDeadWithStatus(const std::string& session, std::string* status) const {
  return waitUntil([&] {
    // The answer is "1:3" and a line feed for a pane that died with status 3, and "1:" with
    // nothing after it while the status is still missing.
    std::string st = tmux({"display-message", "-t", "=" + session + ":", "-p", "#{pane_dead}:#{pane_dead_status}"}).out;
    if (!st.starts_with("1:")) return false;
    if (st == "1:\n") {
      reapDeadPanes();
      return false;
    }
    // Cuts off the leading "1:" and the line feed: "1:3\n" has four characters, so one is taken
    // from position 2, "3".
    if (status) *status = st.substr(2, st.size() - 3);
    return true;
  });
}

// The condition is tried before the clock is looked at, so it runs at least once even with a
// deadline of zero. A condition that is itself slow can overrun the deadline, as it is not
// interrupted.
bool TmuxServer::waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

bool TmuxServer::waitForPane(const std::string& session, const std::string& needle,
                             std::chrono::milliseconds deadline) const {
  return waitUntil([&] {
    lastCapture = capture(session, -100);
    return contains(lastCapture, needle);
  }, deadline);
}

std::optional<std::string> TmuxServer::sessionEnv(const std::string& session, const std::string& name) const {
  // The target has no colon here because show-environment takes a session, not a pane.
  Result r = tmux({"show-environment", "-t", "=" + session, name});
  if (r.status != 0) return std::nullopt;
  return std::string(trimSpace(r.out));
}

std::vector<std::string> TmuxServer::sessions() const {
  Result r = tmux({"list-sessions", "-F", "#{session_name}"});
  std::vector<std::string> names;
  if (r.status != 0) return names;
  for (std::string_view line : trimLines(r.out)) {
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

std::string TmuxServer::spawnAgent(const std::string& root, const std::string& agent, const std::string& scenario,
                                   const std::string& prefix) {
  // One number names both the scenario file and the story: the first call gives scenario-1.txt and
  // story 1.1. typeAgent draws from the same counter, so the two can be mixed in a test without a
  // clash.
  int n = ++spawned_;
  std::string file = dir_ / ("scenario-" + std::to_string(n) + ".txt");
  writeText(file, scenario);
  std::string line = "QV_SCENARIO=" + file + " " + prefix + agent;
  std::vector<std::string> args{"tmux-wrapper", "spawn", "dev", "1", "1." + std::to_string(n), "--agent", agent};
  // spawn runs a command from its script, under the pane's shell; an agent that is to
  // replace the pane's shell itself is typed into an idle session instead.
  bool replacesShell = prefix.starts_with("exec ");
  if (!replacesShell) args.insert(args.end(), {"--command", line});
  Result r = quorvane(args, root);
  if (r.status != 0) return "";
  std::string name(trimSpace(r.out));
  if (replacesShell && tmux({"send-keys", "-t", "=" + name + ":", line, "Enter"}).status != 0) return "";
  return name;
}

std::string TmuxServer::typeAgent(const std::string& root, const std::string& agent, const std::string& scenario) {
  int n = ++spawned_;
  std::string file = dir_ / ("scenario-" + std::to_string(n) + ".txt");
  writeText(file, scenario);
  Result r = quorvane({"tmux-wrapper", "spawn", "dev", "1", "1." + std::to_string(n), "--agent", agent}, root);
  if (r.status != 0) return "";
  std::string name(trimSpace(r.out));
  if (tmux({"send-keys", "-t", "=" + name + ":", "QV_SCENARIO=" + file + " " + agent, "Enter"}).status != 0) return "";
  return name;
}

// Walks down through script shells by calling itself: a child that is bash running a command
// script is replaced by its own children, at whatever depth. A process that ended after pgrep
// listed it has no readable command line and stays in the list.
static std::vector<std::string> childrenOf(const std::string& pid) {
  std::vector<std::string> pids;
  CmdResult kids = runCmd("pgrep", {"-P", pid});
  for (std::string_view line : trimLines(kids.output)) {
    if (trimSpace(line).empty()) continue;
    std::string kid(trimSpace(line));
    // bash running the command script (and its child shell) stands between the pane's
    // shell and the command.
    std::string cmdline = readFile("/proc/" + kid + "/cmdline").value_or("");
    // Arguments in /proc's cmdline are separated by NUL bytes. The explicit length 5 keeps the one
    // after "bash"; a plain literal would end before it and the comparison would fail.
    if (cmdline.starts_with(std::string("bash\0", 5) + privateSessionDir() + "/cmd-")) {
      for (auto& k : childrenOf(kid)) pids.push_back(std::move(k));
    } else {
      pids.push_back(std::move(kid));
    }
  }
  return pids;
}

// pane_pid is the process tmux started in the pane, so that process itself is not in the result.
// An empty list means either no children or a pane that could not be asked.
std::vector<std::string> TmuxServer::paneChildren(const std::string& session) const {
  Result pane = tmux({"display-message", "-t", "=" + session + ":", "-p", "#{pane_pid}"});
  if (pane.status != 0) return {};
  return childrenOf(std::string(trimSpace(pane.out)));
}

std::optional<std::vector<std::string>> TmuxServer::agentArgv(const std::string& session,
                                                              std::chrono::milliseconds deadline) const {
  std::string file = dir_ / ("argv/argv-" + session);
  if (!waitUntil([&] { return exists(file); }, deadline)) return std::nullopt;
  std::string text = readText(file);
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends with a NUL byte, so "a", NUL, "b", NUL gives two arguments, and two NULs in
  // a row give an empty one. Text after the last NUL is not returned.
  for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
    args.push_back(text.substr(start, nul - start));
  return args;
}

std::optional<std::string> TmuxServer::agentCwd(const std::string& session, std::chrono::milliseconds deadline) const {
  std::string file = dir_ / ("argv/cwd-" + session);
  if (!waitUntil([&] { return exists(file); }, deadline)) return std::nullopt;
  return readText(file);
}

bool TmuxServer::waitQuietAgent(const std::string& session) const {
  return waitUntil([&] {
    auto kids = paneChildren(session);
    if (kids.empty()) return false;
    std::string cpu(trimSpace(runCmd("ps", {"-o", "%cpu=", "-p", kids[0]}).output));
    // ps prints nothing if the process has ended in the meantime, and std::stod throws on an empty
    // string, so that is checked first. The share falls as a quiet process ages: 0.1 seconds of
    // CPU time drops below one percent after ten seconds.
    return !cpu.empty() && std::stod(cpu) < 1.0;
  });
}

std::string TmuxServer::framesDir() { return std::string(QUORVANE_SOURCE_DIR) + "/tests/agents/frames"; }
std::string TmuxServer::realScreensDir() { return std::string(QUORVANE_SOURCE_DIR) + "/tests/fixtures/real-screens"; }
std::string TmuxServer::realScreen(const std::string& file) {
  std::string text = readText(realScreensDir() + "/" + file);
  // Both markers start with a line feed, so they match whole lines. The first also ends with one
  // right after "-p", which keeps it from matching the heading of the coloured capture.
  const std::string from = "\n### capture-pane -p\n", to = "\n### capture-pane -p -e\n";
  size_t begin = text.find(from);
  if (begin == std::string::npos) return text;
  begin += from.size();
  size_t end = text.find(to, begin);
  // The + 1 keeps the line feed that ends the last captured line, which is also the first
  // character of the closing marker. Without that marker the section runs to the end of the file.
  return text.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

// Members are set in the order of their declaration, so `root` has to stay declared before `hash`,
// which is computed from it.
TmuxProject::TmuxProject(TmuxServer& t, const std::string& base)
    : tmux(t), root(t.makeProject(base)), hash(md5Hex8(root)) {}
std::string TmuxProject::state(const std::string& session) const { return sessionStateFile(hash, session); }
std::string TmuxProject::output(const std::string& session) const { return sessionOutputFile(hash, session); }
std::string TmuxProject::fallback(const std::string& session) const { return sessionFallbackFile(hash, session); }

HookedTmuxProject::HookedTmuxProject(TmuxServer& t, const std::string& base) : TmuxProject(t, base) {
  Result r = tmux.quorvane({"ensure-session-hooks", "--settings", root + "/.claude/settings.json"}, root);
  // EXPECT, as ASSERT cannot be used in a constructor: a failed set-up is recorded, but the test
  // goes on.
  EXPECT_EQ(r.status, 0) << r.out;
  // Codex runs only the hooks of its own home, once its configuration turns them on.
  r = tmux.quorvane({"ensure-session-hooks", "--agent", "codex", "--settings", codexHooks()}, root);
  EXPECT_EQ(r.status, 0) << r.out;
  writeText(tmux.home() + "/.codex/config.toml", "[features]\nhooks = true\n");
}
std::string HookedTmuxProject::codexHooks() const { return tmux.home() + "/.codex/hooks.json"; }
std::string HookedTmuxProject::cue(const std::string& name) const { return cues / name; }
void HookedTmuxProject::go(const std::string& name) const { writeText(cue(name), ""); }

// The step ends with a line feed, so further steps can be appended directly, as in frame("a.txt")
// + "exit 0\n".
std::string frame(const std::string& name) { return "frame " + TmuxServer::framesDir() + "/" + name + "\n"; }

std::string joinFirst(const std::string& text, size_t n) {
  std::string out;
  size_t i = 0;
  for (std::string_view line : trimLines(text)) {
    if (i == n) break;
    // Tests the count before raising it, so the first line gets no line feed in front and the text
    // none at its end: "a\nb\nc" with n = 2 gives "a\nb". A text with fewer than n lines is joined
    // whole.
    if (i++) out += '\n';
    out += line;
  }
  return out;
}
