// The agent started by spawn receives exactly the arguments that build-cmd's line means,
// and runs in the project root, whatever the extra instruction holds and whichever login
// shell the panes run (bash, zsh, fish), whatever its start-up files do (aliases, PATH,
// cd). The simulated agents record their argv.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_helper.h"
#include "text.h"
#include "tmux_fixture.h"

namespace {

// Extra instructions that an interactive shell, or tmux, would reinterpret if typed.
const std::vector<std::string> kHostile = {
    "no !important",
    "fix it!! now",
    "redo !42 and !-1 and !$",
    "!",
    "tab\there\tand\tthere",
    "ends with a semicolon;",
    "two ;; semicolons ;",
    "$HOME ${PATH} $1 $$ $(touch PWNED)",
    "`touch PWNED` backticks",
    "both \"double\" and 'single' quotes'; touch PWNED; '",
    "first line\nsecond line\n",
    "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
    "back\\slash \\n \\\\ and a last \\",
    "# hash ~ * ? [a] {b,c} & | > < %1 =cmd",
    "^old^new",
    "  spaces around  ",
    "carriage\rreturn",
};

// The text between the outer double quotes of build-cmd's line, as bash reads it: a
// backslash before \ " $ ` stands for that character; any other backslash is kept.
std::string doubleQuoted(std::string_view line) {
  size_t open = line.find('"'), close = line.rfind('"');
  std::string out;
  for (size_t i = open + 1; i < close; i++) {
    if (line[i] == '\\' && i + 1 < close && std::string_view("\\\"$`").find(line[i + 1]) != std::string_view::npos)
      i++;
    out += line[i];
  }
  return out;
}

struct Shell {
  std::string name;     // "" for the fixture's plain bash
  std::string rcFile;   // under HOME
  std::string rc;
};

// Each login shell's start-up file also does what users' rc files do and what took the
// agent over before: it resets PATH (as Debian's /etc/profile does, which hid the agents
// spawn found), goes home, and has an alias and a function named bash.
const std::vector<Shell> kShells = {
    {"", "", ""},
    {"bash", ".bash_profile",
     "PATH=/usr/local/bin:/usr/bin:/bin\n"
     "cd ~\n"
     "alias claude='echo aliased' codex='echo aliased' bash='echo aliased-bash'\n"
     "bash() { echo function-bash; }\n"},
    // zsh with history expansion, spelling correction and an alias for the agent: none of it
    // may touch the command.
    {"zsh", ".zshrc",
     "setopt BANG_HIST CORRECT_ALL RC_QUOTES EXTENDED_GLOB NO_CLOBBER\n"
     "HISTFILE=$HOME/.zsh_history HISTSIZE=100 SAVEHIST=100\n"
     "alias claude='echo aliased' codex='echo aliased' bash='echo aliased-bash'\n"
     "PROMPT='%~ %# '\n"
     "path=(/usr/bin /bin)\n"
     "cd ~\n"},
    {"fish", ".config/fish/config.fish",
     "set -g fish_greeting ''\n"
     "function claude; echo aliased; end\n"
     "function codex; echo aliased; end\n"
     "function bash; echo function-bash; end\n"
     "abbr -a claude echo abbreviated\n"
     "set -gx PATH /usr/bin /bin\n"
     "cd ~\n"},
};

void PrintTo(const Shell& s, std::ostream* os) { *os << (s.name.empty() ? "plain bash" : s.name); }

class AgentArgv : public ::testing::TestWithParam<Shell> {};

TEST_P(AgentArgv, AgentReceivesExactlyWhatBuildCmdMeant) {
  const Shell& sh = GetParam();
  std::string path;
  if (!sh.name.empty()) {
    auto found = TmuxServer::installedShell(sh.name);
    if (!found) GTEST_SKIP() << sh.name << " is not installed: its login-shell cases are skipped";
    path = *found;
  }
  TmuxServer tmux(path);
  if (!sh.rcFile.empty()) {
    std::filesystem::create_directories(std::filesystem::path(tmux.home() + "/" + sh.rcFile).parent_path());
    writeText(tmux.home() + "/" + sh.rcFile, sh.rc);
  }
  std::string root = tmux.makeProject("argv");
  const std::map<std::string, std::string> noOverride{{"AI_COMMAND", ""}, {"AI_AGENT", ""}};

  struct Spawned {
    std::string session;
    std::vector<std::string> expected;
  };
  std::vector<Spawned> spawned;
  for (size_t i = 0; i < kHostile.size(); i++) {
    for (std::string agent : {"claude", "codex"}) {
      std::string story = (agent == "claude" ? "3." : "4.") + std::to_string(i);
      Result line = tmux.quorvane({"tmux-wrapper", "build-cmd", "review", story, "--agent", agent, kHostile[i]}, root,
                                  noOverride);
      ASSERT_EQ(line.status, 0) << line.err;
      Result r = tmux.quorvane({"tmux-wrapper", "spawn", "review", "3", story, "--agent", agent, "--command",
                                line.out.substr(0, line.out.size() - 1)},
                               root, noOverride);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> expected =
          agent == "claude"
              ? std::vector<std::string>{"--dangerously-skip-permissions", "kwel-quorvane-review " + story + " " + kHostile[i]}
              : std::vector<std::string>{"exec", "--sandbox", "workspace-write", doubleQuoted(line.out)};
      if (agent == "codex") EXPECT_TRUE(contains(expected[3], "\n" + kHostile[i] + "\n\n")) << expected[3];
      spawned.push_back({std::string(trimSpace(r.out)), expected});
    }
  }
  for (const auto& s : spawned) {
    auto argv = tmux.agentArgv(s.session);
    ASSERT_TRUE(argv.has_value()) << "no agent started in " << s.session << ":\n" << tmux.capture(s.session, -50);
    EXPECT_EQ(*argv, s.expected) << tmux.capture(s.session, -50);
    // It runs in the project, whatever folder the start-up files went to.
    EXPECT_EQ(tmux.agentCwd(s.session), root) << s.session;
  }
  EXPECT_FALSE(exists(root + "/PWNED"));
}

// The fixture's plain bash is "bash"; bash as a login shell is "bash_login".
INSTANTIATE_TEST_SUITE_P(LoginShells, AgentArgv, ::testing::ValuesIn(kShells), [](const auto& info) {
  return info.param.name.empty() ? std::string("bash") : info.param.name == "bash" ? "bash_login" : info.param.name;
});

}  // namespace
