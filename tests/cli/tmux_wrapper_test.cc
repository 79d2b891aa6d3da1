// tmux-wrapper and list-sessions against a private tmux server: spawning, typed and
// scripted commands, duplicate names, exists, kill, kill-all, and exact session targets.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <chrono>
#include <filesystem>
#include <string>

#include "cli_helper.h"
#include "fs.h"
#include "project.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

// Binds to the fixture's text without copying it. In the table of SmallActionsAndUsage it stands
// in the out column for a help request and in the err column for a bad call.
const std::string& kUsage = kTmuxWrapperUsage;

// Drops one line feed at most: "a\n\n" becomes "a\n". Text without one, the empty string included,
// comes back as it is, so size() - 1 is only reached when there is a character to drop.
std::string chomp(const std::string& s) { return s.ends_with('\n') ? s.substr(0, s.size() - 1) : s; }

// The one line spawn writes for a Claude session whose project registers no session hook.
bool isHooksNote(const std::string& err) {
  return err.ends_with('\n') && err.find('\n') == err.size() - 1 && contains(err, "ensure-session-hooks");
}

// Spawns and returns the printed session name; fails the test when spawn fails or its error
// stream is not `err`. These projects register no session hook: a Claude session's note
// comes first.
std::string spawn(const TmuxServer& tmux, const std::string& root, std::vector<std::string> args,
                  const std::string& err = "") {
  const bool codex = std::find(args.begin(), args.end(), "codex") != args.end();
  args.insert(args.begin(), {"tmux-wrapper", "spawn"});
  Result r = tmux.quorvane(args, root);
  EXPECT_EQ(r.status, 0) << r.err;
  if (codex) {
    EXPECT_EQ(r.err, err);
  } else {
    EXPECT_TRUE(r.err.ends_with(err) && isHooksNote(r.err.substr(0, r.err.size() - err.size()))) << r.err;
  }
  return chomp(r.out);
}

// Makes two names comparable when they were formed at different seconds:
// "qv-shop-250307-090500-e3-s3-2-dev" becomes "qv-shop-T-e3-s3-2-dev". Only the first stamp is
// replaced, and a name without one is left unchanged.
std::string withoutTime(std::string name) {
  RE2::Replace(&name, R"(-\d{6}-\d{6}-)", "-T-");
  return name;
}

// lstat does not follow a symbolic link, so a link reads as a link and not as the file behind it;
// ScriptReplacesAPlantedLink depends on this. For a missing path the zeroed struct gives mode 0,
// which fails S_ISREG.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  lstat(path.c_str(), &st);
  return st.st_mode;
}

TEST(TmuxWrapperSpawn, DetachedSessionWithItsEnvironment) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  std::string name = spawn(tmux, root, {"dev", "3", "3.2"});
  EXPECT_TRUE(RE2::FullMatch(name, "qv-" + slugOf(root) + R"(-\d{6}-\d{6}-e3-s3-2-dev)")) << name;

  Result shape = tmux.tmux({"display-message", "-t", "=" + name + ":", "-p",
                            "#{window_width}x#{window_height} #{session_attached} #{pane_current_path}"});
  EXPECT_EQ(shape.out, "200x50 0 " + root + "\n");
  EXPECT_EQ(tmux.sessionEnv(name, "QUORVANE_CHILD"), "QUORVANE_CHILD=true");
  EXPECT_EQ(tmux.sessionEnv(name, "AI_AGENT"), "AI_AGENT=claude");
  EXPECT_EQ(tmux.sessionEnv(name, "CLAUDECODE"), "CLAUDECODE=");
  // The session's own name, which names its hook event journal, the journal's path and
  // the project root.
  EXPECT_EQ(tmux.sessionEnv(name, "QUORVANE_SESSION"), "QUORVANE_SESSION=" + name);
  EXPECT_EQ(tmux.sessionEnv(name, "QUORVANE_JOURNAL"), "QUORVANE_JOURNAL=" + sessionJournalFile(md5Hex8(root), name));
  EXPECT_EQ(tmux.sessionEnv(name, "PROJECT_ROOT"), "PROJECT_ROOT=" + root);

  // The agent option reaches the session only as AI_AGENT; a cycle adds -r.
  std::string codex = spawn(tmux, root, {"review", "3", "3.2", "--agent", "codex", "--cycle", "2"});
  EXPECT_TRUE(RE2::FullMatch(codex, "qv-" + slugOf(root) + R"(-\d{6}-\d{6}-e3-s3-2-review-r2)")) << codex;
  EXPECT_EQ(tmux.sessionEnv(codex, "AI_AGENT"), "AI_AGENT=codex");
  // --cycle standing last is ignored.
  std::string noCycle = spawn(tmux, root, {"auto", "3", "3.2", "--cycle"},
                              "--cycle stands last without its value, so it is ignored (--cycle N)\n");
  EXPECT_TRUE(RE2::FullMatch(noCycle, "qv-" + slugOf(root) + R"(-\d{6}-\d{6}-e3-s3-2-auto)")) << noCycle;
}

// Every command, short or long, runs from the command script, typed as bash '<path>'; the
// script records the command's exit status in the session's environment.
TEST(TmuxWrapperSpawn, EveryCommandRunsFromItsScriptWhichRecordsTheExitStatus) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  std::string longer = "echo scripted-$((40+2)) #";
  longer += std::string(501 - longer.size(), 'y');
  struct Case {
    std::string command, shown, status;
  };
  const std::vector<Case> cases = {
      {"echo short-$((6*7))", "short-42", "0"},
      {longer, "scripted-42", "0"},
      {"echo three; exit 3", "three", "3"},
      {"echo one; echo two;", "two", "0"},  // a final ";" is tmux's separator when typed
      {"echo failed; false;", "failed", "1"},
      {"echo killed; kill -TERM $$", "killed", "143"},
      {"echo sub; sh -c 'exit 5'", "sub", "5"},
  };
  std::vector<std::string> names;
  for (size_t i = 0; i < cases.size(); i++)
    names.push_back(spawn(tmux, root, {"dev", "3", "3." + std::to_string(i), "--command", cases[i].command}));
  for (size_t i = 0; i < cases.size(); i++) {
    const std::string& name = names[i];
    std::string script = commandScriptFile(md5Hex8(root), name);
    EXPECT_TRUE(tmux.waitForPane(name, cases[i].shown)) << cases[i].command << "\n" << tmux.lastCapture;
    EXPECT_TRUE(contains(tmux.lastCapture, "command bash '" + script + "'")) << tmux.lastCapture;
    EXPECT_FALSE(contains(tmux.lastCapture, "yyyy")) << "the command itself must not be typed";
    EXPECT_TRUE(contains(readText(script), "\neval -- " + singleQuote(cases[i].command) + "\n")) << readText(script);
    EXPECT_TRUE(readText(script).starts_with("#!/bin/bash\n"));
    EXPECT_TRUE(S_ISREG(modeOf(script)));
    EXPECT_EQ(modeOf(script) & 07777, 0700u);
    EXPECT_TRUE(TmuxServer::waitUntil([&] { return tmux.sessionEnv(name, "QUORVANE_EXIT_STATUS").has_value(); }))
        << cases[i].command;
    EXPECT_EQ(tmux.sessionEnv(name, "QUORVANE_EXIT_STATUS"), "QUORVANE_EXIT_STATUS=" + cases[i].status)
        << cases[i].command;
  }
  // Without a command nothing is typed and no script is written.
  std::string idle = spawn(tmux, root, {"auto", "3", "3.2"});
  EXPECT_FALSE(exists(commandScriptFile(md5Hex8(root), idle)));
}

// bash running the command script stands between the pane's shell and the agent: the
// status check still sees a quiet claude as running.
TEST(TmuxWrapperSpawn, AgentUnderTheScriptIsStillSeenRunning) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  std::string s = tmux.spawnAgent(root, "claude", "clear\nprint nothing to see here\n");
  ASSERT_TRUE(tmux.waitForPane(s, "nothing to see here")) << tmux.lastCapture;
  Result r = tmux.quorvane({"tmux-status-check", s, "--project-root", root}, root);
  EXPECT_TRUE(RE2::FullMatch(r.out, "active,0,0,Claude working,[0-9]+,in_progress\n")) << r.out;
}

// Without the session hook the watch has only the pane to go by: a Claude spawn says so in
// one line on the error stream, and answers as before.
TEST(TmuxWrapperSpawn, ClaudeWithoutTheSessionHookGetsOneNote) {
  TmuxServer tmux;
  struct Case {
    const char* name;
    const char* agent;
    std::string settings;  // .claude/settings.json, "" for none; "ensure" for ensure-session-hooks'
    bool note;
  } cases[] = {
      {"no settings", "claude", "", true},
      {"other hooks only", "claude", R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"true"}]}]}})", true},
      {"hooks ensured", "claude", "ensure", false},
      {"codex", "codex", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string root = tmux.makeProject("note");
    std::string settings = root + "/.claude/settings.json";
    if (c.settings == "ensure") {
      ASSERT_EQ(tmux.quorvane({"ensure-session-hooks", "--settings", settings}, root).status, 0);
    } else if (!c.settings.empty()) {
      std::filesystem::create_directories(root + "/.claude");
      writeText(settings, c.settings);
    }
    Result r = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "3", "3.2", "--agent", c.agent, "--command", "sleep 30"},
                             root);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(RE2::FullMatch(r.out, "qv-[a-z0-9-]+-e3-s3-2-dev\n")) << r.out;
    EXPECT_EQ(isHooksNote(r.err), c.note) << r.err;
    if (!c.note) EXPECT_EQ(r.err, "");
  }
}

// The server's global environment holds the values of the project that started it; each
// session gets its own project's root and journal.
TEST(TmuxWrapperSpawn, ServerStartedByAnotherProjectLeaksNothing) {
  TmuxServer tmux;
  std::string alpha = tmux.makeProject("alpha");
  std::string beta = tmux.makeProject("beta");
  std::string first = spawn(tmux, alpha, {"dev", "1", "1.1"});  // starts the server
  // Checks the premise: tmux fills its global environment from the client that starts the server.
  // If alpha's root were not there, the checks on beta's session would pass without proving
  // anything.
  ASSERT_TRUE(contains(tmux.tmux({"show-environment", "-g", "PROJECT_ROOT"}).out, alpha));
  // The variables are expanded where the command runs, so the pane shows what a child process of
  // the session really gets, besides what tmux reports for the session. The closing "end" proves
  // that nothing follows the journal's path.
  std::string name = spawn(tmux, beta, {"dev", "1", "1.1", "--command",
                                        "echo \"root=$PROJECT_ROOT journal=$QUORVANE_JOURNAL end\""});
  std::string journal = sessionJournalFile(md5Hex8(beta), name);
  EXPECT_TRUE(tmux.waitForPane(name, "root=" + beta + " journal=" + journal + " end")) << tmux.lastCapture;
  EXPECT_EQ(tmux.sessionEnv(name, "PROJECT_ROOT"), "PROJECT_ROOT=" + beta);
  EXPECT_EQ(tmux.sessionEnv(name, "QUORVANE_JOURNAL"), "QUORVANE_JOURNAL=" + journal);
  // The second spawn must not change the entries of the session that was there before.
  EXPECT_EQ(tmux.sessionEnv(first, "QUORVANE_JOURNAL"),
            "QUORVANE_JOURNAL=" + sessionJournalFile(md5Hex8(alpha), first));
}

// A link at the script's name (in the user's own folder: only they or root could put it
// there) is never written through: spawn refuses to run anything else than a script it
// made itself.
TEST(TmuxWrapperSpawn, ScriptNeverWritesThroughAPlantedLink) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  std::string victim = tmux.dir() + "/victim";
  writeText(victim, "keep me\n");
  ASSERT_TRUE(ensurePrivateSessionDir().has_value());
  // Plant links at the names of the next few seconds.
  std::vector<std::string> links;
  {
    EnvGuard pr("PROJECT_ROOT");
    pr.set(root);
    for (int s = 0; s < 4; s++) {
      std::string n = generateSessionNameAt(nowUTC() + std::chrono::seconds(s), "dev", "3", "3.2", "");
      links.push_back(commandScriptFile(md5Hex8(root), n));
      unlink(links.back().c_str());
      ASSERT_EQ(symlink(victim.c_str(), links.back().c_str()), 0);
    }
  }
  Result r = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "3", "3.2", "--command", "echo planted-ok"}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, ": it exists already\n")) << r.err;
  EXPECT_TRUE(tmux.sessions().empty());
  EXPECT_EQ(readText(victim), "keep me\n");
  for (const auto& l : links) {
    EXPECT_TRUE(S_ISLNK(modeOf(l)));
    unlink(l.c_str());
  }
}

TEST(TmuxWrapperSpawn, DuplicateNameFailsAndKeepsTheLiveSessionsState) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  std::string hash = md5Hex8(root);
  // Two spawns of the same step within one second; retried when the clock ticks between.
  for (int attempt = 0; attempt < 5; attempt++) {
    // Names differ only by the second when step, epic and story are the same, so a second spawn
    // within that second asks for the name of a live session.
    std::string first = spawn(tmux, root, {"dev", "3", "3.2"});
    std::string state = sessionStateFile(hash, first);
    // The state is written between the two spawns: the first one clears an old state file for its
    // name, so writing it earlier would lose it.
    writeText(state, "{\"pollCount\":4}");
    Result second = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "3", "3.2", "--command", "echo no"}, root);
    // A success under another name means that the second changed between the two calls, so the
    // attempt says nothing about duplicates. Both sessions are killed, as the check of the session
    // list further down allows just one. A success under the same name is not excused and fails
    // the checks that follow.
    if (second.status == 0 && chomp(second.out) != first) {
      tmux.quorvane({"tmux-wrapper", "kill-all"}, root);
      continue;
    }
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "exit status 1\n");
    EXPECT_EQ(readText(state), "{\"pollCount\":4}") << "a failed spawn must not wipe the live session's state";
    EXPECT_EQ(tmux.sessions(), std::vector<std::string>{first});
    return;
  }
  // Reached only when all five attempts were given up because the second changed.
  FAIL() << "the clock ticked between every pair of spawns";
}

// A misspelt option is named on the error stream; the session is made as the words say,
// with no command (exit 0, its name printed), as it was before the line existed.
TEST(TmuxWrapperSpawn, MisspeltOptionIsNamed) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  std::string name = spawn(tmux, root, {"dev", "2", "2.3", "--comand", "sleep 3"},
                           "unknown option --comand (did you mean --command?)\n");
  EXPECT_TRUE(RE2::FullMatch(name, "qv-" + slugOf(root) + R"(-\d{6}-\d{6}-e2-s2-3-dev)")) << name;
  EXPECT_FALSE(exists(commandScriptFile(md5Hex8(root), name)));
  // An unknown step is named with the steps; the session is made all the same.
  std::string deploy = spawn(tmux, root, {"deploy", "2", "2.3", "--cycle", "2"},
                             "unknown step deploy (steps: create, dev, auto, review, retro)\n");
  EXPECT_TRUE(deploy.ends_with("-e2-s2-3-deploy-r2")) << deploy;
}

TEST(TmuxWrapperSpawn, FreshSpawnRemovesAnOldStateFile) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  std::string hash = md5Hex8(root);
  std::vector<std::string> states;
  {
    EnvGuard pr("PROJECT_ROOT");
    pr.set(root);
    // As the second of the spawn is not known in advance, a state file is placed for each name it
    // may take in the next few seconds. Spawn has to remove the one that matches the name it
    // chose, which is looked up from its output.
    for (int s = 0; s < 4; s++) {
      states.push_back(sessionStateFile(hash, generateSessionNameAt(nowUTC() + std::chrono::seconds(s), "dev", "3",
                                                                    "3.2", "")));
      writeText(states.back(), "{}");
    }
  }
  std::string name = spawn(tmux, root, {"dev", "3", "3.2"});
  EXPECT_FALSE(exists(sessionStateFile(hash, name)));
  // Clears the files of the seconds that were not used. For the one spawn removed, unlink fails
  // without any effect.
  for (const auto& s : states) unlink(s.c_str());
}

TEST(TmuxWrapper, ExistsAndKillRemoveTheSessionFiles) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  std::string hash = md5Hex8(root);
  std::string name = spawn(tmux, root, {"dev", "3", "3.2"});
  Result yes = tmux.quorvane({"tmux-wrapper", "exists", name}, root);
  EXPECT_EQ(yes.out, "true\n");
  EXPECT_EQ(yes.status, 0);

  // The journal that the session's environment names (fixed at spawn, under the hash of
  // the root spawn used) goes too, not the one this root's hash would give.
  // Files written under the hash of the root that spawn gave the session (here with a
  // trailing slash) go as well.
  std::string journal = sessionJournalFile("0f0f0f0f", name), spawnHash = md5Hex8(root + "/");
  ASSERT_EQ(tmux.tmux({"set-environment", "-t", "=" + name, "QUORVANE_JOURNAL", journal}).status, 0);
  ASSERT_EQ(tmux.tmux({"set-environment", "-t", "=" + name, "PROJECT_ROOT", root + "/"}).status, 0);
  std::vector<std::string> removed = {sessionStateFile(hash, name),       sessionOutputFile(hash, name),
                                      sessionFallbackFile(hash, name),    commandScriptFile(hash, name),
                                      journal,                            sessionStateFile(spawnHash, name),
                                      sessionOutputFile(spawnHash, name), sessionFallbackFile(spawnHash, name),
                                      commandScriptFile(spawnHash, name), legacyCommandScriptFile(name),
                                      legacyJournalFile(spawnHash, name)};
  ASSERT_TRUE(ensurePrivateSessionDir().has_value());
  for (const auto& f : removed) writeText(f, "x");
  writeText(sessionJournalFile(hash, name), "not this session's journal");

  Result kill = tmux.quorvane({"tmux-wrapper", "kill", name}, root);
  EXPECT_EQ(kill.out, "");
  EXPECT_EQ(kill.status, 0);
  EXPECT_TRUE(tmux.sessions().empty());
  for (const auto& f : removed) EXPECT_FALSE(exists(f)) << f;
  EXPECT_TRUE(exists(sessionJournalFile(hash, name)));

  Result no = tmux.quorvane({"tmux-wrapper", "exists", name}, root);
  EXPECT_EQ(no.out, "false\n");
  EXPECT_EQ(no.status, 1);
  // Killing what is gone still removes its files, the computed journal among them, and
  // reports nothing.
  writeText(sessionStateFile(hash, name), "x");
  Result again = tmux.quorvane({"tmux-wrapper", "kill", name}, root);
  EXPECT_EQ(again.out + again.err, "");
  EXPECT_EQ(again.status, 0);
  EXPECT_FALSE(exists(sessionStateFile(hash, name)));
  EXPECT_FALSE(exists(sessionJournalFile(hash, name)));
}

// kill removes only this user's regular files right in /tmp: not a link's target, not
// another user's file at a session's name, not what a session's environment names besides
// its own journal, and nothing a name with a "/" leads to.
TEST(TmuxWrapper, KillLeavesWhatIsNotTheSessionsFile) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  std::string hash = md5Hex8(root);
  std::string name = spawn(tmux, root, {"dev", "3", "3.2"});
  std::string second = spawn(tmux, root, {"dev", "3", "3.3"});
  std::string victim = tmux.dir() + "/victim.jsonl";
  std::string othersJournal = sessionJournalFile("0f0f0f0f", name + "-r2");
  writeText(victim, "keep");
  writeText(othersJournal, "keep");
  ASSERT_EQ(tmux.tmux({"set-environment", "-t", "=" + name, "QUORVANE_JOURNAL", victim}).status, 0);
  ASSERT_EQ(tmux.tmux({"set-environment", "-t", "=" + second, "QUORVANE_JOURNAL", othersJournal}).status, 0);
  std::string state = sessionStateFile(hash, name), output = sessionOutputFile(hash, name);
  ASSERT_EQ(symlink(victim.c_str(), state.c_str()), 0);
  writeText(output, "planted");
  std::optional<LocalUser> other = otherLocalUser();
  if (other) {
    ASSERT_EQ(lchown(output.c_str(), other->uid, other->gid), 0);
  } else {
    std::cout << "no second local user can be made: another user's file is not tried\n";
  }
  // "<dir>/../<file>" as a session name: the state file's name would reach /tmp/<file>.
  std::string dir = sessionStateFile(hash, "qv-dir");
  dir.resize(dir.size() - std::string("-state.json").size());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string outside = "/tmp/qv-outside-" + hash + "-state.json";
  writeText(outside, "keep");

  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill", name}, root).status, 0);
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill", second}, root).status, 0);
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill", "qv-dir/../qv-outside-" + hash}, root).status, 0);
  EXPECT_TRUE(tmux.sessions().empty());
  EXPECT_EQ(readText(victim), "keep");
  EXPECT_EQ(readText(othersJournal), "keep");
  EXPECT_EQ(readText(outside), "keep");
  EXPECT_TRUE(S_ISLNK(modeOf(state)));
  if (other) {
    EXPECT_EQ(readText(output), "planted");
  }
  for (const auto& f : {state, output, othersJournal, outside}) unlink(f.c_str());
  rmdir(dir.c_str());
}

TEST(TmuxWrapper, PrefixOfAnotherSessionIsNeverHit) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  // Built by hand with a fixed time, so that one name is exactly the beginning of the other.
  // Without the exact form, tmux takes a target that is the beginning of a session's name as that
  // session.
  const std::string shorter = "qv-" + slugOf(root) + "-250307-090500-e3-s3-2-dev";
  const std::string longer = shorter + "-r2";
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", longer}).status, 0);

  Result ex = tmux.quorvane({"tmux-wrapper", "exists", shorter}, root);
  EXPECT_EQ(ex.out, "false\n");
  // Killing an absent session succeeds too, so the status cannot tell whether the longer session
  // was hit; the list of sessions after it does.
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill", shorter}, root).status, 0);
  EXPECT_EQ(tmux.sessions(), std::vector<std::string>{longer});
  // A pattern never matches either.
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "exists", "qv-" + slugOf(root) + "-*"}, root).out, "false\n");
}

// Each tmux call of the layer, with the exact target forms, against the installed tmux:
// it reaches the named session and never one whose name merely begins with it.
TEST(TmuxLayer, ExactTargetsReachOnlyTheNamedSession) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  const std::string name = "qv-" + slugOf(root) + "-x-dev";
  const std::string other = name + "-r2";
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", other, "-c", root, "-e", "MARK=other"}).status, 0);

  EnvGuard tmpdir("TMUX_TMPDIR"), tmuxVar("TMUX"), pr("PROJECT_ROOT");
  tmpdir.set(tmux.env().at("TMUX_TMPDIR"));
  tmuxVar.unset();
  pr.set(root);

  // Only the longer session exists: nothing may reach it through the shorter name.
  EXPECT_FALSE(tmuxHasSession(name));
  EXPECT_TRUE(tmuxShowEnvironment(name, "MARK").error.has_value());
  EXPECT_EQ(tmuxDisplay(name, "#{session_name}").text, "");
  EXPECT_TRUE(tmuxCapturePane(name, std::nullopt).error.has_value());
  EXPECT_TRUE(tmuxSendKeys(name, "echo wrong-target", true).has_value());
  EXPECT_EQ(tmuxPaneStatus(name), "alive");
  tmuxKillSession(name);
  EXPECT_EQ(tmux.sessions(), std::vector<std::string>{other});

  // And each form reaches the session it names.
  auto id = tmuxNewSession(name, root, "codex");
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_EQ(id->id + " " + id->serverPid,
            std::string(trimSpace(tmux.tmux({"display-message", "-t", "=" + name + ":", "-p", "#{session_id} #{pid}"}).out)));
  EXPECT_TRUE(tmuxHasSession(name));
  EXPECT_EQ(tmuxShowEnvironment(name, "AI_AGENT").text, "codex");
  EXPECT_EQ(tmuxShowEnvironment(name, "CLAUDECODE").text, "");
  EXPECT_EQ(tmuxDisplay(name, "#{session_name}").text, name);
  EXPECT_FALSE(tmuxSendKeys(name, "echo right-$((1+1))", true).has_value());
  EXPECT_TRUE(TmuxServer::waitUntil([&] { return contains(tmuxCapturePane(name, -10).text, "right-2"); }));
  EXPECT_FALSE(contains(tmux.capture(other), "wrong-target"));
  auto listed = tmuxListSessions(true);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<std::string>{name, other}));
  tmuxKillSession(name);
  EXPECT_EQ(tmux.sessions(), std::vector<std::string>{other});
}

TEST(TmuxWrapper, KillAllProjectOnlyAndList) {
  TmuxServer tmux;
  std::string shop = tmux.makeProject("shop");
  // Both slugs begin with the same four letters "shop" and differ only in the random ones, so the
  // project filter has to compare the whole slug.
  std::string shopping = tmux.makeProject("shopping");
  std::string a = spawn(tmux, shop, {"dev", "3", "3.2"});
  std::string b = spawn(tmux, shop, {"review", "3", "3.2"});
  std::string c = spawn(tmux, shopping, {"dev", "1", "1.1"});
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "work"}).status, 0);

  // The order is certain although the times may differ: a later second sorts after an earlier one,
  // and within the same second "dev" sorts before "review".
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "list", "--project-only"}, shop).out, a + "\n" + b + "\n");
  // tmux lists sessions by name.
  std::vector<std::string> ours{a, b, c};
  // The random letters of the two slugs decide whether the third name comes first or last, so the
  // expected order is worked out here. "work" is absent from the output because it does not have
  // the form of a spawned session's name.
  std::sort(ours.begin(), ours.end());
  Result all = tmux.quorvane({"tmux-wrapper", "list"}, shop);
  EXPECT_EQ(all.out, ours[0] + "\n" + ours[1] + "\n" + ours[2] + "\n");

  Result killed = tmux.quorvane({"tmux-wrapper", "kill-all", "--project-only"}, shop);
  EXPECT_EQ(killed.out, "Killed 2 sessions\n");
  EXPECT_EQ(killed.status, 0);
  EXPECT_EQ(tmux.sessions(), (std::vector<std::string>{c, "work"}));

  // No sessions gives one line feed, not empty output.
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "list", "--project-only"}, shop).out, "\n");
  // Without the option, sessions of other projects are killed as well, but a session with a
  // foreign name such as "work" stays. The message keeps the plural for one.
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill-all"}, shop).out, "Killed 1 sessions\n");
  EXPECT_EQ(tmux.sessions(), std::vector<std::string>{"work"});
}

// Slugs collide (inventory-api and inventory-web are both "inventor"): a project's
// sessions are those that also started in its root, however that root is written.
TEST(TmuxWrapper, ProjectOnlyKeepsToSessionsStartedInTheRoot) {
  TmuxServer tmux;
  auto roots = tmux.makeProjectsSharingSlug("inventory", {"-api", "-web"});
  const std::string &api = roots[0], &web = roots[1];
  ASSERT_EQ(slugOf(api), slugOf(web));
  std::string alias = tmux.dir() + "/alias";
  ASSERT_EQ(mkdir(alias.c_str(), 0700), 0);
  std::string link = alias + "/" + baseName(api);  // same last element, so the same slug
  ASSERT_EQ(symlink(api.c_str(), link.c_str()), 0);

  std::string a1 = spawn(tmux, api, {"dev", "1", "1.1"});
  std::string a2 = spawn(tmux, api + "/", {"dev", "1", "1.2"});
  std::string a3 = spawn(tmux, link, {"dev", "1", "1.3"});
  std::string w1 = spawn(tmux, web, {"dev", "1", "1.4"});
  // A session named like the project's that started elsewhere.
  const std::string stray = "qv-" + slugOf(api) + "-250307-090500-e1-s1-5-dev";
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", stray, "-c", tmux.dir()}).status, 0);

  std::vector<std::string> ofApi{a1, a2, a3}, everyone{a1, a2, a3, w1, stray};
  std::sort(ofApi.begin(), ofApi.end());
  std::sort(everyone.begin(), everyone.end());
  auto lines = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& n : v) out += n + "\n";
    return out;
  };
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "list", "--project-only"}, api).out, lines(ofApi));
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "list", "--project-only"}, api + "//").out, lines(ofApi));
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "list", "--project-only"}, web).out, w1 + "\n");
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "list"}, api).out, lines(everyone));

  Result killed = tmux.quorvane({"tmux-wrapper", "kill-all", "--project-only"}, link);
  EXPECT_EQ(killed.out, "Killed 3 sessions\n");
  std::vector<std::string> left{w1, stray};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(tmux.sessions(), left);
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill-all", "--project-only"}, web).out, "Killed 1 sessions\n");
  EXPECT_EQ(tmux.sessions(), std::vector<std::string>{stray});
}

TEST(ListSessions, AnswersWithAndWithoutAServer) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  auto ls = [&](std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), "list-sessions");
    return tmux.quorvane(args, root, env);
  };
  // Nothing has started the private server yet, so this is the answer for a missing server: an
  // empty array. With a server running but no match, the same field is null, so a reader of this
  // output has to accept both.
  Result none = ls({"--slug", "shop"});
  EXPECT_EQ(none.out, "{\"count\":0,\"ok\":true,\"sessions\":[]}\n");
  EXPECT_EQ(none.status, 0);
  // The wrapper's list and kill-all read a missing server as no sessions.
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "list"}, root).out, "\n");
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill-all"}, root).out, "Killed 0 sessions\n");

  // The slug "shop" is the beginning of "shopping", so a match must include the dash after the
  // slug.
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "qv-shopping-1-dev"}).status, 0);
  Result noMatch = ls({"--slug", "shop"});
  EXPECT_EQ(noMatch.out, "{\"count\":0,\"ok\":true,\"sessions\":null}\n");
  EXPECT_EQ(noMatch.status, 0);

  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "qv-shop-2-dev"}).status, 0);
  // Created in reverse order, to show that the output is sorted by name and not by creation.
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "qv-shop-1-dev"}).status, 0);
  // The slug given wins over the project's, and a later --slug over an earlier one.
  Result match = ls({"--slug", "other", "--slug", "shop", "stray"});
  EXPECT_EQ(match.out, "{\"count\":2,\"ok\":true,\"sessions\":[\"qv-shop-1-dev\",\"qv-shop-2-dev\"]}\n");

  Result missing = ls({"--slug"});
  EXPECT_EQ(missing.out, "{\"error\":\"missing_slug\",\"ok\":false}\n");
  EXPECT_EQ(missing.status, 1);
  // An empty slug is refused like a missing one; it does not fall back to the project's own.
  EXPECT_EQ(ls({"--slug", ""}).out, "{\"error\":\"missing_slug\",\"ok\":false}\n");

  // PATH is narrowed to a folder without tmux. This answer has ok false but exit status 0, unlike
  // the missing slug with its 1, so the status alone does not show the failure.
  Result noTmux = ls({"--slug", "shop"}, {{"PATH", tmux.dir() + "/home"}});
  EXPECT_EQ(noTmux.out, "{\"count\":0,\"error\":\"tmux_not_found\",\"ok\":false,\"sessions\":[]}\n");
  EXPECT_EQ(noTmux.status, 0);
}

TEST(TmuxWrapper, WithoutTmuxOnPath) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  std::map<std::string, std::string> env{{"PATH", tmux.dir() + "/home"}};
  Result sp = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "3", "3.2", "--command", "echo hi"}, root, env);
  EXPECT_EQ(sp.status, 1);
  EXPECT_EQ(sp.out, "");
  EXPECT_EQ(sp.err, "exec: \"tmux\": executable file not found in $PATH\n");
  // list and kill-all treat a missing tmux like a missing server, and exists answers false; of the
  // actions tried here only spawn reports the error.
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "list"}, root, env).out, "\n");
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill-all"}, root, env).out, "Killed 0 sessions\n");
  Result ex = tmux.quorvane({"tmux-wrapper", "exists", "qv-shop-x"}, root, env);
  EXPECT_EQ(ex.out, "false\n");
  EXPECT_EQ(ex.status, 1);
}

// One call and its exact result: args follow "tmux-wrapper", env is laid over the defaults of the
// loop, and both output streams are compared in full.
struct Plain {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string out, err;
  int status;
};

TEST(TmuxWrapper, SmallActionsAndUsage) {
  TempDir dir;
  std::string root = dir / "My-Shop_2";
  std::filesystem::create_directories(root);
  const std::string claudeCli = "claude --dangerously-skip-permissions\n";
  const std::vector<Plain> cases = {
      {{"project-slug"}, {}, "myshop2\n", "", 0},
      {{"project-hash"}, {}, md5Hex8(root) + "\n", "", 0},
      {{"project-slug"}, {{"PROJECT_ROOT", "/"}}, "\n", "", 0},
      {{"story-suffix", "1.2.3"}, {}, "1-2-3\n", "", 0},
      {{"agent-type"}, {}, "claude\n", "", 0},
      {{"agent-type"}, {{"AI_AGENT", "codex"}}, "codex\n", "", 0},
      {{"agent-type"}, {{"AI_AGENT", ""}}, "claude\n", "", 0},
      {{"agent-cli"}, {}, claudeCli, "", 0},
      {{"agent-cli"}, {{"AI_AGENT", "Codex"}}, claudeCli, "", 0},
      {{"agent-cli"}, {{"AI_AGENT", "codex"}}, "codex exec\n", "", 0},
      {{"skill-prefix"}, {}, "kwel-\n", "", 0},
      {{"skill-prefix"}, {{"AI_AGENT", "codex"}}, "none\n", "", 0},
      {{"skill-prefix"}, {{"AI_AGENT", "gemini"}}, "kwel-\n", "", 0},
      {{}, {}, "", kUsage, 1},
      {{"-h"}, {}, kTmuxWrapperHelp, "", 0},
      {{"--help"}, {}, kTmuxWrapperHelp, "", 0},
      {{"spawn", "--help"}, {}, kTmuxWrapperHelp, "", 0},
      {{"build-cmd", "-h"}, {}, kTmuxWrapperHelp, "", 0},
      {{"prune", "--help"}, {}, kTmuxWrapperHelp, "", 0},
      {{"frobnicate"}, {}, "", kUsage, 1},
      {{"spwn", "dev", "1", "1.1"}, {}, "", kUsage + "did you mean spawn?\n", 1},
      {{"Kill-All"}, {}, "", kUsage + "did you mean kill-all?\n", 1},
      {{"spawn", "dev", "3"}, {}, "", kUsage, 1},
      {{"name", "dev", "3"}, {}, "", kUsage, 1},
      {{"kill"}, {}, "", kUsage, 1},
      {{"exists"}, {}, "", kUsage, 1},
      {{"story-suffix"}, {}, "", kUsage, 1},
      {{"build-cmd", "dev"}, {}, "", kUsage, 1},
  };
  for (const auto& c : cases) {
    ::Run r;
    r.args = {"tmux-wrapper"};
    r.args.insert(r.args.end(), c.args.begin(), c.args.end());
    r.env = {{"PROJECT_ROOT", root}};
    for (const auto& [k, v] : c.env) r.env[k] = v;
    if (!c.env.count("AI_AGENT")) r.unsetEnv.push_back("AI_AGENT");
    r.cwd = root;
    Result res = run(r);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(res.out, c.out) << what;
    EXPECT_EQ(res.err, c.err) << what;
    EXPECT_EQ(res.status, c.status) << what;
  }
}

// name reads the cycle as spawn does (--cycle N), or from a plain fourth word.
TEST(TmuxWrapper, NameReadsTheCycleAsSpawnDoes) {
  TempDir dir;
  std::string root = dir / "shop";
  std::filesystem::create_directories(root);
  // The folder is named "shop" without random letters, so the slug is known. No session is made
  // here, so the name cannot collide with that of another test.
  const std::string stamp = "qv-shop-" + std::string(R"(\d{6}-\d{6})");
  struct Case {
    std::vector<std::string> words;
    std::string suffix;
  };
  // The last --cycle with a value counts, and it beats a plain fourth word: "2 --cycle 3" gives
  // r3. Further plain words such as "extra" are ignored.
  const std::vector<Case> cases = {
      {{"dev", "3", "3.2"}, "-e3-s3-2-dev"},
      {{"review", "2", "2.1", "--cycle", "1"}, "-e2-s2-1-review-r1"},
      {{"review", "2", "2.1", "--cycle", "1", "--cycle", "4"}, "-e2-s2-1-review-r4"},
      {{"review", "2", "2.1", "2", "extra"}, "-e2-s2-1-review-r2"},
      {{"review", "2", "2.1", "2", "--cycle", "3"}, "-e2-s2-1-review-r3"},
      {{"review", "2", "2.1", "--cycle"}, "-e2-s2-1-review"},  // as spawn: a last --cycle is ignored
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tmux-wrapper", "name"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Result r = quorvane(args, root, {{"PROJECT_ROOT", root}});
    // QuoteMeta makes the suffix plain text within the pattern, so only the two groups of the time
    // are open.
    EXPECT_TRUE(RE2::FullMatch(r.out, stamp + RE2::QuoteMeta(c.suffix) + "\n")) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// tmux holds "." and ":" of a new name as "_": the name spawn prints, name prints, and exists
// and kill take, is the one tmux holds.
TEST(TmuxWrapperSpawn, PrintedNameIsTheOneTmuxHolds) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  struct Case {
    std::vector<std::string> words;  // step, epic, story, then options
    std::string suffix;
    std::string err = "";
  };
  const std::vector<Case> cases = {
      {{"dev", "1.5", "1.1"}, "-e1_5-s1-1-dev"},
      {{"review", "2", "2.1", "--cycle", "1.2"}, "-e2-s2-1-review-r1_2"},
      // Any step word makes a session; one that is no workflow step is named.
      {{"dev.x", "3", "3.a_b"}, "-e3-s3-a_b-dev_x", "unknown step dev.x (steps: create, dev, auto, review, retro)\n"},
      {{"dev", "7", "7.1.2", "--command", "true"}, "-e7-s7-1-2-dev"},
  };
  for (const auto& c : cases) {
    std::string name = spawn(tmux, root, c.words, c.err);
    EXPECT_TRUE(RE2::FullMatch(name, "qv-" + slugOf(root) + R"(-\d{6}-\d{6})" + RE2::QuoteMeta(c.suffix))) << name;
    std::vector<std::string> held = tmux.sessions();
    EXPECT_NE(std::find(held.begin(), held.end(), name), held.end()) << name;
    EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "exists", name}, root).out, "true\n") << name;

    std::vector<std::string> nameArgs = {"tmux-wrapper", "name", c.words[0], c.words[1], c.words[2]};
    if (c.words.size() > 3 && c.words[3] == "--cycle") nameArgs.insert(nameArgs.end(), {"--cycle", c.words[4]});
    Result predicted = tmux.quorvane(nameArgs, root);
    // The same name but for the time, which may have ticked.
    EXPECT_EQ(withoutTime(predicted.out), withoutTime(name + "\n"));
    tmux.quorvane({"tmux-wrapper", "kill", name}, root);
    EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "exists", name}, root).out, "false\n");
  }
}

// Nothing in a step, epic, story or cycle is ever run or split: a word that cannot stand in a
// session name is refused before anything is made.
TEST(TmuxWrapperSpawn, IdsThatCannotFormASafeNameAreRefused) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("shop");
  const std::string longCommand = "echo ran #" + std::string(600, 'x');
  const std::string rule = "a session name takes only ASCII letters, digits, \".\", \"_\" and \"-\"\n";
  struct Case {
    std::vector<std::string> words;  // step, epic, story, then options
    std::string err;
    std::string stepNote = "";  // what spawn and name add, after the refusal
  };
  const std::vector<Case> cases = {
      {{"dev", "1", "1.1$(touch PWNED)"}, "invalid story id \"1.1$(touch PWNED)\": " + rule},
      {{"dev", "1", "1 2"}, "invalid story id \"1 2\": " + rule},
      {{"dev", "1;touch PWNED", "1.1"}, "invalid epic \"1;touch PWNED\": " + rule},
      {{"dev`touch PWNED`", "1", "1.1"}, "invalid step \"dev`touch PWNED`\": " + rule,
       "unknown step dev`touch PWNED` (steps: create, dev, auto, review, retro)\n"},
      {{"review", "1", "1.1", "--cycle", "2'x"}, "invalid cycle \"2'x\": " + rule},
      {{"dev", "#{pane_pid}", "1.1"}, "invalid epic \"#{pane_pid}\": " + rule},
      {{"dev", "1", "../../x"}, "invalid story id \"../../x\": " + rule},
      {{"dev", "1", "1\t2"}, "invalid story id \"1\\t2\": " + rule},
      {{"dev", "1", "1\n2"}, "invalid story id \"1\\n2\": " + rule},
      {{"dev", "1", "1;"}, "invalid story id \"1;\": " + rule},
      {{"dev", "\xc3\xa9", "1.1"}, "invalid epic \"\xc3\xa9\": " + rule},
      {{"dev", "1", std::string(190, '9')}, "session name too long: " + std::to_string(190 + 34) + " bytes, at most 200\n"},
  };
  for (const auto& c : cases) {
    for (bool withCommand : {false, true}) {
      std::vector<std::string> args = {"tmux-wrapper", "spawn"};
      args.insert(args.end(), c.words.begin(), c.words.end());
      if (withCommand) args.insert(args.end(), {"--command", longCommand});
      Result r = tmux.quorvane(args, root);
      EXPECT_EQ(r.status, 1) << c.words[2];
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err + c.stepNote);
    }
    std::vector<std::string> nameArgs = {"tmux-wrapper", "name"};
    nameArgs.insert(nameArgs.end(), c.words.begin(), c.words.end());
    Result n = tmux.quorvane(nameArgs, root);
    EXPECT_EQ(n.status, 1);
    EXPECT_EQ(n.out, "");
    EXPECT_EQ(n.err, c.err + c.stepNote);
  }
  EXPECT_TRUE(tmux.sessions().empty());
  EXPECT_FALSE(exists(root + "/PWNED"));
}

}  // namespace
