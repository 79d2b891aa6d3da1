// Shell completion as the shells run it: bash's function with COMP_WORDS and COMP_CWORD,
// zsh's completion system in a pseudo-terminal, fish's `complete -C`, each against the
// scripts the executable prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <re2/re2.h>

#include "cli_helper.h"
#include "command_table.h"
#include "process.h"
#include "text.h"
#include "tmux_fixture.h"

namespace {

struct Case {
  std::string line;  // after "quorvane "; a trailing space completes an empty word
  std::set<std::string> want;
};

// What each shell's own path completion offers is compared by the last element of the path.
std::set<std::string> normalized(const std::string& out) {
  std::set<std::string> got;
  for (std::string_view view : trimLines(out)) {
    std::string line(view);
    line = line.substr(0, line.find('\t'));  // fish: candidate, tab, description
    while (line.size() > 1 && line.back() == '/') line.pop_back();
    if (line.empty()) continue;
    size_t slash = line.rfind('/');
    got.insert(slash == std::string::npos || slash + 1 == line.size() ? line : line.substr(slash + 1));
  }
  return got;
}

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    writeText(work / "epics/epic-3.md", "# Epic 3\n");
    writeText(work / "notes.txt", "");
    std::filesystem::create_directories(work / "bin");
    std::filesystem::create_symlink(QUORVANE_BIN, work / "bin/quorvane");
    for (const char* shell : {"bash", "zsh", "fish"}) {
      Result r = quorvane({"completion", shell});
      ASSERT_EQ(r.status, 0) << shell;
      scripts[shell] = r.out;
    }
    writeText(work / "zsh/_quorvane", scripts["zsh"]);
    writeText(work / "quorvane.bash", scripts["bash"]);
    writeText(work / "quorvane.fish", scripts["fish"]);
    // Sessions on the test's own tmux server: the qv- ones are what tmux-wrapper list shows.
    for (const char* s : {"qv-compl-a", "qv-compl-b", "other"}) {
      ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", s}).status, 0) << s;
    }
  }

  Result shell(const std::string& program, std::vector<std::string> args) {
    auto path = execLookPath(program);
    ::Run r;
    r.program = execLookPath("timeout").value_or("/usr/bin/timeout");
    r.args = {"60", *path};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.env = tmux.env();
    r.env["PATH"] = work / "bin:" + r.env["PATH"];
    r.unsetEnv = {"TMUX", "BASH_ENV", "ENV"};
    r.cwd = work.path();
    return run(r);
  }

  std::set<std::string> bash(const std::string& line) {
    std::vector<std::string> words = fields(line);
    if (line.empty() || line.ends_with(" ")) words.push_back("");
    std::vector<std::string> args = {
        "--norc", "--noprofile", "-c",
        "source ./quorvane.bash; COMP_WORDS=(quorvane \"$@\"); COMP_CWORD=$#; _quorvane; "
        "printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash"};
    args.insert(args.end(), words.begin(), words.end());
    Result r = shell("bash", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return normalized(r.out);
  }
  std::set<std::string> zsh(const std::string& line) { return normalized(zshRaw(line)); }
  std::set<std::string> fish(const std::string& line) { return normalized(fishRaw(line)); }
  // What the shells print: zsh the texts it lists for the matches ("shown"), fish each
  // candidate with a tab and its description.
  std::string zshRaw(const std::string& line, const char* mode = "") {
    Result r = shell("zsh", {"-f", QUORVANE_SOURCE_DIR "/tests/cli/shell/complete.zsh", work / "zsh",
                             "quorvane " + line, mode});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string fishRaw(const std::string& line) {
    Result r = shell("fish", {"--no-config", "-c", "source ./quorvane.fish; complete -C $argv[1]", "quorvane " + line});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  TmuxServer tmux;
  TempDir work;
  std::map<std::string, std::string> scripts;
};

const Case kCases[] = {
    {"tmux-wr", {"tmux-wrapper"}},
    {"--ver", {"--version"}},
    {"tmux-wrapper k", {"kill", "kill-all"}},
    {"orchestrator-helper sprint-status ", {"get", "exists", "check-epic"}},
    {"agent-config s", {"save"}},
    {"orchestrator-helper agents-resolve --task d", {"dev"}},
    {"orchestrator-helper normalize-key 3.1 --to ", {"id", "key", "prefix", "json"}},
    {"monitor-session qv-compl-a --si", {"--signals"}},
    {"tmux-wrapper kill qv-c", {"qv-compl-a", "qv-compl-b"}},
    {"session-state ", {"qv-compl-a", "qv-compl-b"}},
    {"parse-epic --file epics/ep", {"epic-3.md"}},
    {"orchestrator-helper state-list ep", {"epics"}},
    {"frobnicate ", {}},
    // The steps of spawn and build-cmd, escalate's triggers, the commands after help.
    {"tmux-wrapper spawn ", {"create", "dev", "auto", "review", "retro"}},
    {"tmux-wrapper build-cmd re", {"review", "retro"}},
    {"tmux-wrapper spawn dev ", {}},
    {"orchestrator-helper escalate ", {"session-crash", "story-validation", "review-loop"}},
    {"help tmux", {"tmux-wrapper", "tmux-status-check"}},
    {"ver", {"version"}},
};

TEST_F(Completion, Bash) {
  for (const auto& c : kCases) EXPECT_EQ(bash(c.line), c.want) << c.line;
}

TEST_F(Completion, Zsh) {
  if (!execLookPath("zsh")) GTEST_SKIP() << "zsh is not installed";
  for (const auto& c : kCases) EXPECT_EQ(zsh(c.line), c.want) << c.line;
}

TEST_F(Completion, Fish) {
  if (!execLookPath("fish")) GTEST_SKIP() << "fish is not installed";
  for (const auto& c : kCases) EXPECT_EQ(fish(c.line), c.want) << c.line;
}

// zsh lists each word with its summary beside it, fish with its description; both are the
// summaries of the command table.
TEST_F(Completion, ZshAndFishShowEachWordsSummary) {
  const CommandSpec* wrapper = findCommand(commandTable(), "tmux-wrapper");
  ASSERT_NE(wrapper, nullptr);
  std::vector<std::pair<std::string, std::string>> want;  // word, summary
  for (const char* w : {"kill", "kill-all"}) want.emplace_back(w, std::string(findCommand(wrapper->actions, w)->summary));
  if (execLookPath("zsh")) {
    std::string shown = zshRaw("tmux-wrapper k", "shown");
    for (const auto& [word, summary] : want) {
      EXPECT_TRUE(RE2::PartialMatch(shown, "(?m)^" + RE2::QuoteMeta(word) + " +-- " + RE2::QuoteMeta(summary) + "$"))
          << shown;
    }
  }
  if (execLookPath("fish")) {
    std::string listed = fishRaw("tmux-wrapper k");
    for (const auto& [word, summary] : want) {
      EXPECT_TRUE(contains(listed, word + "\t" + summary + "\n")) << listed;
    }
  }
  // Words without a summary are listed alone: a session name, a step.
  if (execLookPath("zsh")) {
    EXPECT_EQ(zshRaw("tmux-wrapper build-cmd cr", "shown"), "create\n");
  }
}

TEST_F(Completion, EveryCommandAndActionIsOffered) {
  // The candidates come from the table that dispatches: each word offered is one that
  // answers its --help, and every entry of the table is offered.
  std::set<std::string> top = bash("");
  for (const auto& c : commandTable()) {
    EXPECT_TRUE(top.contains(std::string(c.word))) << c.word;
    if (c.actions.empty()) continue;
    std::set<std::string> actions = bash(std::string(c.word) + " ");
    for (const auto& a : c.actions) EXPECT_TRUE(actions.contains(std::string(a.word))) << c.word << " " << a.word;
  }
}

}  // namespace
