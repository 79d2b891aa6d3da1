// --help on every command and action of the command table, and --version.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdio>
#include <functional>

#include "cli_helper.h"
#include "command_table.h"
#include "process.h"
#include "tmux.h"
#include "util.h"

namespace {

struct Entry {
  std::vector<std::string> path;
  const CommandSpec* spec;
  const CommandSpec* parent;
};

std::vector<Entry> everyEntry() {
  std::vector<Entry> out;
  std::function<void(ConstList<CommandSpec>, std::vector<std::string>, const CommandSpec*)> walk =
      [&](ConstList<CommandSpec> table, std::vector<std::string> path, const CommandSpec* parent) {
        for (const auto& c : table) {
          std::vector<std::string> p = path;
          p.emplace_back(c.word);
          out.push_back({p, &c, parent});
          walk(c.actions, p, &c);
        }
      };
  walk(commandTable(), {}, nullptr);
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(Help, EveryCommandAndActionAnswersHelpWithItsUsage) {
  // A private tmux socket folder and a scratch project: a help word that reached a handler
  // (kill-all, spawn) must not touch anything real.
  TempDir project, sockets, home;
  const std::string wrapperUsage = quorvane({"tmux-wrapper", "--help"}).out;
  size_t checked = 0;
  for (const Entry& e : everyEntry()) {
    const std::string where = joined(e.path);
    for (const char* flag : {"--help", "-h"}) {
      std::vector<std::string> args = e.path;
      args.push_back(flag);
      args.push_back("--ignored");
      ::Run call{.args = args,
              .env = {{"TMUX_TMPDIR", sockets.path()}, {"HOME", home.path()}, {"QUORVANE_SESSION", "qv-x"}},
              .cwd = project.path(),
              .input = std::string("{\"hook_event_name\":\"Stop\"}")};
      Result r = run(call);
      EXPECT_EQ(r.status, 0) << where << " " << flag;
      EXPECT_EQ(r.err, "") << where << " " << flag;
      if (e.spec->ownsHelp) {
        // The Stop hook ignores its words: here, with no marker, it allows stopping silently.
        EXPECT_EQ(r.out, "") << where;
        continue;
      }
      if (e.parent && e.parent->sharedHelp) {
        EXPECT_EQ(r.out, wrapperUsage) << where;
        continue;
      }
      EXPECT_TRUE(r.out.starts_with("Usage: " + where + (e.spec->synopsis.empty() ? "\n" : " "))) << where << "\n"
                                                                                                  << r.out;
      // Every option the entry takes is named in its help.
      for (const auto& o : e.spec->options) {
        EXPECT_NE(r.out.find(o.name), std::string::npos) << where << " lacks " << o.name << "\n" << r.out;
      }
      for (const auto& a : e.spec->actions) {
        EXPECT_NE(r.out.find("\n  " + std::string(a.word)), std::string::npos) << where << " lacks " << a.word;
      }
    }
    checked++;
  }
  EXPECT_GT(checked, 60u);
  // Nothing ran: no file appeared in the project and no tmux server was started.
  EXPECT_EQ(listDir(project.path()), std::vector<std::string>{});
  EXPECT_EQ(listDir(sockets.path()), std::vector<std::string>{});
}

TEST(Help, SessionHookAnswersHelpAndRecordsNothing) {
  TempDir project;
  std::string journal = sessionJournalFile(md5Hex8(project.path()), "qv-help-probe");
  std::remove(journal.c_str());
  ::Run call{.args = {"session-hook", "--help"},
           .env = {{"QUORVANE_SESSION", "qv-help-probe"}, {"PROJECT_ROOT", project.path()}},
           .cwd = project.path(),
           .input = std::string("{\"hook_event_name\":\"Stop\"}")};
  Result help = run(call);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: session-hook\n")) << help.out;
  EXPECT_FALSE(exists(journal));
  // The same call without the help word is the hook, and records the event.
  call.args = {"session-hook"};
  Result hook = run(call);
  EXPECT_EQ(hook.status, 0);
  EXPECT_EQ(hook.out, "");
  EXPECT_TRUE(exists(journal));
  std::remove(journal.c_str());
}

TEST(Help, UsageErrorsKeepTheirOwnStreamAndStatus) {
  // Help words answer on standard output; a missing or unknown action still answers with the
  // usage on the error stream and exit 1.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> help;
  };
  const Case cases[] = {
      {{"tmux-wrapper"}, {"tmux-wrapper", "-h"}},
      {{"tmux-wrapper", "frobnicate"}, {"tmux-wrapper", "-h"}},
      {{"orchestrator-helper", "frobnicate"}, {"orchestrator-helper", "--help"}},
      {{"validate-story-creation"}, {"validate-story-creation", "--help"}},
  };
  for (const auto& c : cases) {
    Result err = quorvane(c.args);
    Result help = quorvane(c.help);
    EXPECT_EQ(err.status, 1) << joined(c.args);
    EXPECT_EQ(err.out, "") << joined(c.args);
    // The usage on errors is the help's first part: further help lines are for --help only.
    EXPECT_TRUE(help.out.starts_with(err.err)) << joined(c.args) << "\n" << err.err << "\n" << help.out;
  }
}

TEST(Version, PrintsTheProjectVersionAndTheCommit) {
  for (const char* extra : {"", "ignored"}) {
    std::vector<std::string> args = {"--version"};
    if (*extra) args.push_back(extra);
    Result r = quorvane(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string commit;
    ASSERT_TRUE(RE2::FullMatch(r.out, R"(quorvane (\S+)(?: \(([0-9a-f]{7,40})\))?\n)", nullptr, &commit)) << r.out;
    EXPECT_TRUE(r.out.starts_with("quorvane " QUORVANE_PROJECT_VERSION)) << r.out;
    if (exists(QUORVANE_SOURCE_DIR "/.git")) {
      ASSERT_FALSE(commit.empty()) << "built from a checkout without its commit: " << r.out;
      Result known = run({.args = {"-C", QUORVANE_SOURCE_DIR, "cat-file", "-e", commit + "^{commit}"},
                          .program = execLookPath("git").value_or("git")});
      EXPECT_EQ(known.status, 0) << commit << " is no commit of this repository";
    }
  }
}

TEST(Version, SourcesWithoutGitGiveTheVersionAlone) {
  // A source tarball: no .git beside the sources.
  TempDir src;
  std::string header = src / "version.h";
  Result r = run({.args = {"-DVERSION=9.8.7", "-DSOURCE_DIR=" + src.path(), "-DOUT=" + header, "-P",
                           QUORVANE_SOURCE_DIR "/scripts/gen-version.cmake"},
                  .program = execLookPath("cmake").value_or("cmake")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readText(header), "#define QUORVANE_VERSION \"9.8.7\"\n#define QUORVANE_COMMIT \"\"\n");
}

}  // namespace
