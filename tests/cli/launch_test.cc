// Launching an agent session whatever the command or the pane's shell does: the status the
// command script records is the agent command's own, the session and its dead pane stay
// until kill, the agent runs in the project with spawn's PATH, a command that cannot be
// found is named as such, kill ends what ignores the hang-up, and a killed session's
// script never reaches a namesake made after it.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cli_helper.h"
#include "fs.h"
#include "proc_table.h"
#include "process.h"
#include "project.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

std::string spawnCommand(const TmuxServer& tmux, const std::string& root, const std::string& story,
                         const std::string& command, std::map<std::string, std::string> env = {}) {
  Result r = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "1", story, "--command", command}, root, env);
  EXPECT_EQ(r.status, 0) << r.err;
  return std::string(trimSpace(r.out));
}

std::optional<std::string> recordedStatus(const TmuxServer& tmux, const std::string& session) {
  auto line = tmux.sessionEnv(session, "QUORVANE_EXIT_STATUS");
  if (!line || !line->starts_with("QUORVANE_EXIT_STATUS=")) return std::nullopt;
  return line->substr(21);
}

// The status recorded is that of the agent command as written: `exec`, an EXIT trap of the
// command's own, a pipeline whose first element fails, a command that puts its agent in the
// background (recorded when that ends, not at once).
TEST(CommandScript, RecordsTheStatusOfTheCommandAsWritten) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("stat");
  const std::string gate = tmux.dir() + "/gate";
  struct Case {
    std::string command, status;
  };
  const std::vector<Case> cases = {
      {"exec sh -c 'exit 4'", "4"},
      {"trap 'echo own trap' EXIT; sh -c 'exit 6'", "6"},
      {"sh -c 'exit 5' | cat", "5"},
      {"sh -c 'exit 5' | cat; echo after", "0"},
      // The background job ends only once the test lets it: until then nothing is recorded.
      {"sh -c 'while [ ! -e " + gate + " ]; do sleep 0.05; done; exit 7' &", "7"},
      {"true && sh -c 'exit 3' &", "3"},
  };
  std::vector<std::string> names;
  for (size_t i = 0; i < cases.size(); i++)
    names.push_back(spawnCommand(tmux, root, "1." + std::to_string(i), cases[i].command));
  // The background jobs run: nothing is recorded for them yet, the others are done.
  for (size_t i = 0; i < 4; i++) {
    EXPECT_TRUE(TmuxServer::waitUntil([&] { return recordedStatus(tmux, names[i]).has_value(); })) << cases[i].command;
    EXPECT_EQ(recordedStatus(tmux, names[i]), cases[i].status) << cases[i].command;
  }
  EXPECT_EQ(recordedStatus(tmux, names[4]), std::nullopt) << "recorded while the agent runs";
  writeText(gate, "");
  for (size_t i = 4; i < cases.size(); i++) {
    EXPECT_TRUE(TmuxServer::waitUntil([&] { return recordedStatus(tmux, names[i]).has_value(); })) << cases[i].command;
    EXPECT_EQ(recordedStatus(tmux, names[i]), cases[i].status) << cases[i].command;
  }
}

// A simulated claude whose exit status a pipeline would hide: the watch ends as the agent did.
TEST(CommandScript, AFailedAgentInAPipelineIsWatchedAsCrashed) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("pipe");
  writeText(tmux.dir() + "/five.txt", "print working\nexit 5\n");
  std::string s = spawnCommand(tmux, root, "1.1", "QV_SCENARIO=" + tmux.dir() + "/five.txt claude | cat");
  Result m = tmux.quorvane({"monitor-session", s, "--initial-wait", "0", "--timeout", "2"}, root);
  EXPECT_TRUE(RE2::FullMatch(m.out, "crashed,0,0,[^,]*,exit_code_5\n")) << m.out << m.err;
}

// A bash login shell whose start-up file says `set -e`: the failed command ends the pane's
// only shell. The session stays with its dead pane, its status and its last lines, until
// kill removes it.
TEST(Spawn, AShellEndedBySetEKeepsTheSessionAndItsStatus) {
  auto bash = TmuxServer::installedShell("bash");
  ASSERT_TRUE(bash.has_value());
  TmuxServer tmux(*bash);
  writeText(tmux.home() + "/.bash_profile", "set -e\n");
  std::string root = tmux.makeProject("sete");
  std::string s = spawnCommand(tmux, root, "1.1", "echo last words; sh -c 'exit 3'");
  ASSERT_FALSE(s.empty());
  auto dead = [&] {
    return trimSpace(tmux.tmux({"display-message", "-t", "=" + s + ":", "-p", "#{pane_dead}"}).out) == "1";
  };
  ASSERT_TRUE(TmuxServer::waitUntil(dead)) << tmux.capture(s);
  // tmux may mark the pane dead before it has collected the status (and collect it only
  // once another of its children ends).
  EXPECT_TRUE(TmuxServer::waitUntil([&] {
    tmux.tmux({"run-shell", "true"});
    return trimSpace(tmux.tmux({"display-message", "-t", "=" + s + ":", "-p", "#{pane_dead_status}"}).out) == "3";
  }));
  EXPECT_EQ(recordedStatus(tmux, s), "3");
  Result m = tmux.quorvane({"monitor-session", s, "--initial-wait", "0", "--timeout", "2"}, root);
  EXPECT_TRUE(RE2::FullMatch(m.out, "crashed,0,0,[^,]+,exit_code_3\n")) << m.out << m.err;
  std::string file = m.out.substr(12, m.out.rfind(',') - 12);
  EXPECT_TRUE(contains(readText(file), "last words")) << readText(file);
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill", s}, root).status, 0);
  EXPECT_TRUE(tmux.sessions().empty());
}

// A server whose own options destroy unattached sessions still gets a session that lives.
TEST(Spawn, AServerThatDestroysUnattachedSessionsKeepsSpawnedOnes) {
  TmuxServer tmux;
  writeText(tmux.home() + "/.tmux.conf", readText(tmux.home() + "/.tmux.conf") + "set -g destroy-unattached on\n");
  std::string root = tmux.makeProject("dest");
  std::string s = spawnCommand(tmux, root, "1.1", "echo alive-$((40+2))");
  ASSERT_FALSE(s.empty());
  EXPECT_TRUE(tmux.waitForPane(s, "alive-42")) << tmux.lastCapture;
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "exists", s}, root).out, "true\n");
  EXPECT_EQ(trimSpace(tmux.tmux({"show-options", "-gv", "destroy-unattached"}).out), "on") << "the server's own stays";
}

// The pane's login shell resets PATH (as Debian's /etc/profile does) and leaves the
// project: the command still finds what spawn's PATH found, runs in the project root, and
// what only the login profile adds stays reachable after spawn's entries.
TEST(Spawn, TheCommandRunsWithSpawnsPathInTheProject) {
  struct Shell {
    std::string name, rcFile, rc;
  };
  const std::vector<Shell> shells = {
      {"bash", ".bash_profile", "PATH=/usr/bin:/bin:$HOME/profile-only\ncd ~\n"},
      {"zsh", ".zshrc", "path=(/usr/bin /bin $HOME/profile-only)\ncd ~\n"},
      {"fish", ".config/fish/config.fish", "set -g fish_greeting ''\nset -gx PATH /usr/bin /bin $HOME/profile-only\ncd ~\n"},
  };
  for (const auto& sh : shells) {
    SCOPED_TRACE(sh.name);
    auto path = TmuxServer::installedShell(sh.name);
    if (!path) {
      std::cout << sh.name << " is not installed: its login shell is not tried\n";
      continue;
    }
    TmuxServer tmux(*path);
    std::filesystem::create_directories(std::filesystem::path(tmux.home() + "/" + sh.rcFile).parent_path());
    writeText(tmux.home() + "/" + sh.rcFile, sh.rc);
    std::filesystem::create_directories(tmux.home() + "/profile-only");
    writeText(tmux.home() + "/profile-only/profile-tool", "#!/bin/sh\ntouch \"$HOME/profile-tool-ran\"\n");
    chmod((tmux.home() + "/profile-only/profile-tool").c_str(), 0755);
    std::string root = tmux.makeProject("path");
    Result line = tmux.quorvane({"tmux-wrapper", "build-cmd", "dev", "2.1"}, root, {{"AI_AGENT", ""}, {"AI_COMMAND", ""}});
    ASSERT_EQ(line.status, 0);
    std::string s = spawnCommand(tmux, root, "2.1", "profile-tool; " + std::string(trimSpace(line.out)),
                                 {{"AI_AGENT", ""}});
    ASSERT_FALSE(s.empty());
    auto argv = tmux.agentArgv(s);
    ASSERT_TRUE(argv.has_value()) << tmux.capture(s, -50);
    EXPECT_EQ(*argv, (std::vector<std::string>{"--dangerously-skip-permissions", "kwel-dev-story 2.1 #YOLO"}));
    EXPECT_EQ(tmux.agentCwd(s), root);
    EXPECT_TRUE(exists(tmux.home() + "/profile-tool-ran"));
  }
}

// An agent command that cannot be found ends the watch as command_not_found, and a line on
// the error stream names it and the PATH it was looked for in.
TEST(Spawn, AnAgentThatCannotBeFoundIsNamed) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("miss");
  const std::string path = "/usr/bin:/bin";
  Result line = tmux.quorvane({"tmux-wrapper", "build-cmd", "dev", "2.1"}, root, {{"AI_AGENT", ""}, {"AI_COMMAND", ""}});
  std::string s = spawnCommand(tmux, root, "2.1", std::string(trimSpace(line.out)), {{"PATH", path}, {"AI_AGENT", ""}});
  ASSERT_FALSE(s.empty());
  Result m = tmux.quorvane({"monitor-session", s, "--initial-wait", "0", "--timeout", "2"}, root, {{"PATH", path}});
  EXPECT_TRUE(RE2::FullMatch(m.out, "crashed,0,0,[^,]*,command_not_found\n")) << m.out << m.err;
  EXPECT_TRUE(contains(m.err, "monitor-session: command not found in session " + s + ": \"claude\" (searched PATH=" +
                                  path + ":")) << m.err;
  Result j = tmux.quorvane({"monitor-session", s, "--initial-wait", "0", "--timeout", "2", "--json"}, root);
  EXPECT_TRUE(contains(j.out, "\"final_state\":\"crashed\"") && contains(j.out, "\"exit_reason\":\"command_not_found\""))
      << j.out;
  // A command that ends 127 by itself is no missing command.
  std::string own = spawnCommand(tmux, root, "2.2", "sh -c 'exit 127'");
  Result o = tmux.quorvane({"monitor-session", own, "--initial-wait", "0", "--timeout", "2"}, root);
  EXPECT_TRUE(RE2::FullMatch(o.out, "crashed,0,0,[^,]*,exit_code_127\n")) << o.out << o.err;
  EXPECT_FALSE(contains(o.err, "command not found")) << o.err;
}

// kill ends what runs in the pane also when it ignores the hang-up (and then SIGTERM).
TEST(Kill, EndsTheProcessesThatIgnoreTheHangUp) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("kill");
  const std::vector<std::string> commands = {"trap '' HUP; exec sleep 300", "trap '' HUP TERM; exec sleep 301"};
  for (size_t i = 0; i < commands.size(); i++) {
    SCOPED_TRACE(commands[i]);
    std::string s = spawnCommand(tmux, root, "1." + std::to_string(i), commands[i]);
    std::vector<std::string> kids;
    ASSERT_TRUE(TmuxServer::waitUntil([&] {
      kids = tmux.paneChildren(s);
      return !kids.empty() && contains(readFile("/proc/" + kids[0] + "/cmdline").value_or(""), "sleep");
    }));
    auto agent = processRef(int(mustAtoi(kids[0])));
    ASSERT_TRUE(agent.has_value());
    EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill", s}, root).status, 0);
    EXPECT_FALSE(processRunning(*agent)) << "still running after kill";
    if (processRunning(*agent)) kill(agent->pid, SIGKILL);
  }
  EXPECT_TRUE(tmux.sessions().empty());
}

// A session killed from outside whose script ends late, after a session of the same name
// was made: the old script's status never lands on the new session.
TEST(Kill, AKilledSessionsScriptNeverStampsItsNamesake) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("resp");
  const std::string gate = tmux.dir() + "/gate";
  // The old command holds on after the hang-up until the test lets it go.
  const std::string lingering =
      "trap 'while [ ! -e " + gate + " ]; do sleep 0.05; done; exit 9' HUP; sleep 300 & wait";
  for (int attempt = 0; attempt < 5; attempt++) {
    std::string old = spawnCommand(tmux, root, "1.1", lingering);
    std::string script = commandScriptFile(md5Hex8(root), old);
    ASSERT_TRUE(TmuxServer::waitUntil([&] { return !tmux.paneChildren(old).empty(); }));
    std::vector<ProcessRef> scripts;
    Result pane = tmux.tmux({"display-message", "-t", "=" + old + ":", "-p", "#{pane_pid}"});
    for (const auto& p : processesOfSessions(ProcTable(), {int(mustAtoi(trimSpace(pane.out)))})) {
      if (readFile("/proc/" + std::to_string(p.pid) + "/cmdline").value_or("") == std::string("bash\0", 5) + script + '\0')
        scripts.push_back(p);
    }
    ASSERT_FALSE(scripts.empty());
    ASSERT_EQ(tmux.tmux({"kill-session", "-t", "=" + old}).status, 0);
    unlink(script.c_str());
    std::string fresh = spawnCommand(tmux, root, "1.1", "sleep 300");
    if (fresh != old) {  // the clock ticked: try again within one second
      writeText(gate, "");
      ASSERT_TRUE(TmuxServer::waitUntil([&] {
        return std::none_of(scripts.begin(), scripts.end(), [](const ProcessRef& p) { return processRunning(p); });
      }));
      unlink(gate.c_str());
      tmux.quorvane({"tmux-wrapper", "kill", fresh}, root);
      continue;
    }
    writeText(gate, "");
    ASSERT_TRUE(TmuxServer::waitUntil([&] {
      return std::none_of(scripts.begin(), scripts.end(), [](const ProcessRef& p) { return processRunning(p); });
    }));
    EXPECT_EQ(recordedStatus(tmux, fresh), std::nullopt) << "the old script's status reached the new session";
    return;
  }
  FAIL() << "the clock ticked between every kill and respawn";
}

// tmux holds a name's "." as "_": exists and kill take either spelling.
TEST(Kill, ExistsAndKillTakeANameWithPoints) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("dots");
  Result r = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "1.5", "1.1"}, root);
  std::string held(trimSpace(r.out));
  ASSERT_TRUE(contains(held, "-e1_5-")) << held;
  std::string dotted = replaceAll(held, "-e1_5-", "-e1.5-");
  Result yes = tmux.quorvane({"tmux-wrapper", "exists", dotted}, root);
  EXPECT_EQ(yes.out, "true\n");
  EXPECT_EQ(yes.status, 0);
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "kill", dotted}, root).status, 0);
  EXPECT_TRUE(tmux.sessions().empty());
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "exists", dotted}, root).out, "false\n");
}

}  // namespace
