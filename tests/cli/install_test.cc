// cmake --install and cpack -G DEB of this build, into scratch folders: the tree and the
// package hold the executable, the man page, each shell's completion in its usual folder,
// and the template, the sample rules, the codex wrapper and the docs under share/quorvane.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cli_helper.h"
#include "command_table.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

Result tool(const std::string& name, std::vector<std::string> args, const std::string& cwd = "") {
  auto path = execLookPath(name);
  if (!path) return {"", name + " not found", 127};
  return run({.args = std::move(args), .cwd = cwd, .program = *path});
}

bool executable(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

// Installed path under the prefix, and the file it must be a copy of ("" when it is checked
// otherwise).
struct Installed {
  std::string path;
  std::string source;
};

const Installed kTree[] = {
    {"share/quorvane/templates/orchestration-state.md", "templates/orchestration-state.md"},
    {"share/quorvane/examples/complexity-rules.json", "examples/complexity-rules.json"},
    {"share/quorvane/examples/workflow/.claude/skills/kwel-dev-story/SKILL.md",
     "examples/workflow/.claude/skills/kwel-dev-story/SKILL.md"},
    {"share/quorvane/examples/workflow/_kwel/kwm/4-implementation/kwel-quorvane-cli/data/stop-hook-recovery.md",
     "examples/workflow/_kwel/kwm/4-implementation/kwel-quorvane-cli/data/stop-hook-recovery.md"},
    {"share/quorvane/scripts/codex-wrapper", "scripts/codex-wrapper"},
    {"share/quorvane/docs/reference.md", "docs/reference.md"},
    {"share/quorvane/docs/agent-signals.md", "docs/agent-signals.md"},
};

const std::pair<const char*, const char*> kCompletions[] = {
    {"share/bash-completion/completions/quorvane", "bash"},
    {"share/zsh/vendor-completions/_quorvane", "zsh"},
    {"share/fish/vendor_completions.d/quorvane.fish", "fish"},
};

TEST(Install, TreeHoldsTheProgramItsCompletionsAndItsFiles) {
  TempDir prefix;
  Result r = tool("cmake", {"--install", QUORVANE_BINARY_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(r.status, 0) << r.err;

  std::string exe = prefix / "bin/quorvane";
  ASSERT_TRUE(executable(exe));
  Result version = run({.args = {"--version"}, .program = exe});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, quorvane({"--version"}).out);

  for (const auto& f : kTree) {
    ASSERT_TRUE(exists(prefix / f.path)) << f.path;
    EXPECT_EQ(readText(prefix / f.path), readText(QUORVANE_SOURCE_DIR "/" + f.source)) << f.path;
  }
  EXPECT_TRUE(executable(prefix / "share/quorvane/scripts/codex-wrapper"));
  EXPECT_EQ(readText(prefix / "share/man/man1/quorvane.1"), readText(QUORVANE_BINARY_DIR "/man/quorvane.1"));
  // Every doc of docs/ goes along, whatever its name.
  for (const auto& entry : fs::directory_iterator(QUORVANE_SOURCE_DIR "/docs")) {
    if (entry.path().extension() != ".md") continue;
    EXPECT_TRUE(exists(prefix / ("share/quorvane/docs/" + entry.path().filename().string()))) << entry.path();
  }
  for (const auto& [path, shell] : kCompletions) {
    ASSERT_TRUE(exists(prefix / path)) << path;
    EXPECT_EQ(readText(prefix / path), quorvane({"completion", shell}).out) << path;
  }
}

TEST(Install, DebianPackageNamesItsDependenciesAndHoldsTheTree) {
  if (!execLookPath("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
  TempDir out;
  Result r = tool("cpack", {"-G", "DEB", "--config", QUORVANE_BINARY_DIR "/CPackConfig.cmake", "-B", out.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(out.path())) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << r.out;

  Result fields = tool("dpkg-deb", {"-f", deb, "Package", "Version", "Depends"});
  // A build that is not static also names the libraries it links (dpkg-shlibdeps).
  EXPECT_TRUE(fields.out.starts_with("Package: quorvane\nVersion: " QUORVANE_PROJECT_VERSION
                                     "\nDepends: tmux, git, procps, psmisc, bash"))
      << fields.out;

  Result list = tool("dpkg-deb", {"-c", deb});
  ASSERT_EQ(list.status, 0) << list.err;
  for (const char* path : {"bin/quorvane", "share/man/man1/quorvane.1"}) {
    EXPECT_NE(list.out.find(" ./usr/" + std::string(path) + "\n"), std::string::npos) << path;
  }
  for (const auto& f : kTree) EXPECT_NE(list.out.find(" ./usr/" + f.path + "\n"), std::string::npos) << f.path;
  for (const auto& [path, shell] : kCompletions) {
    EXPECT_NE(list.out.find(" ./usr/" + std::string(path) + "\n"), std::string::npos) << path;
  }

  // The packaged program runs, stripped as it is.
  TempDir unpacked;
  ASSERT_EQ(tool("dpkg-deb", {"-x", deb, unpacked.path()}).status, 0);
  Result version = run({.args = {"--version"}, .program = unpacked / "usr/bin/quorvane"});
  EXPECT_EQ(version.out, quorvane({"--version"}).out);
}

// White space runs as one space: the page wraps its lines where it likes.
std::string squeezed(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

Result manPage(int width) {
  auto man = execLookPath("man");
  return run({.args = {"-l", QUORVANE_BINARY_DIR "/man/quorvane.1"},
              .env = {{"MANWIDTH", std::to_string(width)}, {"MANPAGER", "cat"}, {"PAGER", "cat"}},
              .program = man.value_or("man")});
}

TEST(ManPage, ListsEveryCommandAndActionWithItsArguments) {
  if (!execLookPath("man")) GTEST_SKIP() << "man is not installed";
  Result page = manPage(80);
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.err, "");  // no line troff cannot break
  std::string text = squeezed(page.out);
  EXPECT_NE(text.find("quorvane " + std::string(versionText().substr(9))), std::string::npos);
  for (const auto& c : commandTable()) {
    std::string line = std::string(c.word) + (c.synopsis.empty() ? "" : " " + std::string(c.synopsis));
    EXPECT_NE(text.find(squeezed(line)), std::string::npos) << line;
    // Each summary of the table, the commands' and their actions'.
    std::vector<std::string_view> summaries = {c.summary};
    for (const auto& a : c.actions) {
      summaries.push_back(a.summary);
      for (const auto& sub : a.actions) summaries.push_back(sub.summary);
    }
    for (auto summary : summaries) {
      EXPECT_NE(text.find(squeezed(summary)), std::string::npos) << c.word << ": " << summary;
    }
    for (const auto& a : c.actions) {
      // Actions with sub-actions are listed one line per sub-action.
      std::vector<std::string> lines;
      if (!a.actions.empty()) {
        for (const auto& sub : a.actions) {
          lines.push_back(std::string(a.word) + " " + std::string(sub.word) + " " + std::string(sub.synopsis));
        }
      } else {
        lines.push_back(std::string(a.word) + " " + std::string(a.synopsis));
      }
      for (const auto& l : lines) EXPECT_NE(text.find(squeezed(l)), std::string::npos) << c.word << ": " << l;
    }
  }
  // Nothing is hyphenated, however narrow the page: command words stay whole.
  for (int width : {50, 64, 80}) {
    Result narrow = manPage(width);
    EXPECT_EQ(narrow.out.find("\u2010"), std::string::npos) << width;
    EXPECT_EQ(narrow.out.find("verify-\n"), std::string::npos) << width;
  }
}

}  // namespace
