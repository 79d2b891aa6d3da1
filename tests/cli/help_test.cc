// --help on every command and action of the command table, and --version.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "cli_helper.h"
#include "command_table.h"
#include "process.h"
#include "session_files.h"
#include "text.h"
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
        // Handlers that read every word: the Stop hook (here, with no marker, it allows stopping
        // silently) and the completer (nothing completes a line that starts with a help word).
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

// The options each handler reads are the ones the command table declares for it: the table
// is what the words are read against, and what help, completion and the mistake check go by.
// Each entry with a handler is run once, with the words it needs to reach its options and
// QUORVANE_TRACE_OPTIONS set, so that the option accessors name what the handler asks for.
TEST(OptionTable, EachHandlerReadsWhatTheTableDeclares) {
  TempDir project, sockets, home;
  writeText(project / "state.md", "---\nstatus: IN_PROGRESS\n---\n\n| Story | Dev |\n|---|---|\n| 1.1 | x |\n");
  const std::string state = project / "state.md";
  writeText(project / "epic.md", "## Epic 1: E\n\n### Story 1.1: S\n");
  // The words after the entry's own that take its handler to where it reads its options
  // (each reads an option when it comes to need it), without starting anything (spawn stops
  // at a story id no session name can hold).
  const std::map<std::string, std::vector<std::string>> probes = {
      {"build-state-doc", {"--template", state, "--output-folder", project / "docs"}},
      {"parse-story-range", {"--input", "1", "--total", "1"}},
      {"epic-complete", {"--epic", project / "epic.md"}},
      {"tmux-wrapper spawn", {"dev", "1", "no such id"}},
      {"tmux-wrapper name", {"dev", "1", "1.1"}},
      {"tmux-wrapper build-cmd", {"dev", "1.1"}},
      {"tmux-wrapper prune", {"--dry-run"}},
      {"heartbeat-check", {"qv-none"}},
      {"codex-status-check", {"qv-none"}},
      {"tmux-status-check", {"qv-none"}},
      {"session-state", {"qv-none"}},
      {"monitor-session", {"qv-none", "--initial-wait", "0", "--max-polls", "1"}},
      {"orchestrator-helper state-update", {state}},
      {"orchestrator-helper state-row", {state, "1.1"}},
      {"orchestrator-helper normalize-key", {"1.1"}},
      {"orchestrator-helper check-epic-complete", {"1", "1.1"}},
      {"orchestrator-helper get-epic-stories", {"1"}},
      {"validate-story-creation count", {"1.1"}},
      {"validate-story-creation check", {"1.1"}},
      {"validate-story-creation list", {"1.1"}},
      {"validate-story-creation prefix", {"1.1"}},
  };
  // Not run: the analysis calls claude.
  const std::set<std::string> notRun = {"orchestrator-helper parse-output"};
  // Taken with its value, as count and list take it, so that one line of options serves
  // all three; check counts no files.
  const std::set<std::pair<std::string, std::string>> takenUnread = {
      {"validate-story-creation check", "--artifacts-dir"}};
  size_t withOptions = 0;
  for (const Entry& e : everyEntry()) {
    const std::string where = joined(e.path);
    if (!e.spec->handler || notRun.contains(where)) continue;
    std::vector<std::string> args = e.path;
    if (auto p = probes.find(where); p != probes.end()) args.insert(args.end(), p->second.begin(), p->second.end());
    ::Run call{.args = args,
               .env = {{"TMUX_TMPDIR", sockets.path()},
                       {"HOME", home.path()},
                       {"PROJECT_ROOT", project.path()},
                       {"QUORVANE_TRACE_OPTIONS", "1"}},
               .unsetEnv = {"QUORVANE_SESSION", "AI_AGENT", "AI_COMMAND"},
               .cwd = project.path(),
               .input = std::string("{}")};
    Result r = run(call);
    std::set<std::string> read;
    for (std::string_view line : trimLines(r.err)) {
      if (line.starts_with("read: ")) read.emplace(line.substr(6));
    }
    std::set<std::string> declared;
    for (const auto& o : e.spec->options) declared.emplace(o.name);
    for (const auto& name : declared) {
      if (takenUnread.contains({where, name})) continue;
      EXPECT_TRUE(read.contains(name)) << where << " never reads " << name << "\n" << r.err;
    }
    for (const auto& name : read) {
      EXPECT_TRUE(declared.contains(name)) << where << " reads " << name << ", which its table entry lacks";
    }
    if (!declared.empty()) withOptions++;
  }
  EXPECT_GT(withOptions, 30u);
  for (const auto& d : listDir(sockets.path())) EXPECT_EQ(listDir(sockets / d), std::vector<std::string>{}) << d;
}

// The words an entry reads before any option are the <placeholders> that open its usage
// line: "<session> [--agent TYPE]" reads one, so that a session named --json is a session.
TEST(OptionTable, LeadingWordsAreThoseTheUsageLineOpensWith) {
  // Its session is the first word that is no option and no value, wherever it stands.
  const std::set<std::string> readAnywhere = {"monitor-session"};
  for (const Entry& e : everyEntry()) {
    const std::string where = joined(e.path);
    if (e.spec->options.empty()) {
      // Without options every word is positional already.
      EXPECT_EQ(e.spec->leading, 0u) << where;
      continue;
    }
    size_t opening = 0;
    for (const auto& w : fields(std::string(e.spec->synopsis))) {
      if (!w.starts_with("<")) break;
      opening++;
    }
    if (readAnywhere.contains(where)) {
      EXPECT_EQ(e.spec->leading, 0u) << where;
      continue;
    }
    EXPECT_EQ(e.spec->leading, opening) << where << ": " << e.spec->synopsis;
  }
}

}  // namespace
