// ensure-marker-gitignore: the ignore file lists the marker exactly once, appended when absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "cli_helper.h"

namespace {

// Runs ensure-marker-gitignore as a child process on small ignore files and compares its exit
// status, its JSON line, its error output and the text left on disk. Each test works in a fresh
// temporary folder and goes through ensure(); runs that succeed are matched against the line built
// by answer(). The cases go from an entry present or absent, through repeated runs and options, to
// missing arguments and paths where no file can be created.
const std::string kEntry = ".claude/.quorvane-active";

// Runs in `cwd` with another folder as project root: paths are relative to the working directory.
Result ensure(const std::string& cwd, std::vector<std::string> args) {
  TempDir elsewhere;
  ::Run r;
  r.args = {"ensure-marker-gitignore"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.cwd = cwd;
  r.env = {{"PROJECT_ROOT", elsewhere.path()}};
  Result res = run(r);
  // The project root must stay empty: a command that resolved a relative path against PROJECT_ROOT
  // would leave its file here. EXPECT rather than ASSERT, because ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_EQ(listDir(elsewhere.path()), std::vector<std::string>{});
  return res;
}

// The path is expected back exactly as it was passed, relative or absolute, and is put in without
// JSON escaping, so it must hold no quotes or backslashes. answer(true, "b") gives
// {"changed":true,"ok":true,"path":"b"} and a newline.
std::string answer(bool changed, const std::string& path) {
  return std::string("{\"changed\":") + (changed ? "true" : "false") + ",\"ok\":true,\"path\":\"" + path + "\"}\n";
}

TEST(GitignoreCmd, EnsuresTheEntry) {
  struct Case {
    std::optional<std::string> before;  // none: no file
    std::string entry;
    std::optional<std::string> after;   // none: unchanged
  };
  const std::string e = kEntry;
  // A line counts as the entry only when it equals it whole and in the same case once outer white
  // space is stripped; comment lines never count, even for the entry "# c". An unfinished last
  // line is closed with "\n" first, also in a CRLF file: "a\r\nb" becomes "a\r\nb\n" plus the
  // entry.
  const Case cases[] = {
      {std::nullopt, e, e + "\n"},
      {"", e, e + "\n"},
      {"node_modules", e, "node_modules\n" + e + "\n"},
      {"node_modules\n", e, "node_modules\n" + e + "\n"},
      {"x\n\n\n", e, "x\n\n\n" + e + "\n"},
      {"a\n" + e + "\nb\n", e, std::nullopt},
      {e, e, std::nullopt},
      {"  " + e + "  \n", e, std::nullopt},
      {"\t" + e + "\t\r\n", e, std::nullopt},
      {"\xC2\xA0" + e + "\xE3\x80\x80\n", e, std::nullopt},  // Unicode white space around it
      {"a\r\n" + e + "\r\nb\r\n", e, std::nullopt},
      {"a\r\nb", e, "a\r\nb\n" + e + "\n"},
      {"a\r\n", e, "a\r\n" + e + "\n"},
      {"# " + e + "\n", e, "# " + e + "\n" + e + "\n"},
      {"#" + e, e, "#" + e + "\n" + e + "\n"},
      {"  # " + e + "\n", e, "  # " + e + "\n" + e + "\n"},
      {".CLAUDE/.quorvane-active\n", e, ".CLAUDE/.quorvane-active\n" + e + "\n"},
      {e + "/\n", e, e + "/\n" + e + "\n"},
      {e + " # marker\n", e, e + " # marker\n" + e + "\n"},
      // The entry itself is compared untrimmed.
      {"x\n", " x ", "x\n x \n"},
      {"# c\n", "# c", "# c\n# c\n"},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::string path = root / ".gitignore";
    if (c.before) writeText(path, *c.before);
    Result r = ensure(root.path(), {"--gitignore", ".gitignore", "--entry", c.entry});
    // PrintToString escapes control characters, so a failing row shows its "\r\n" and tabs.
    std::string label = ::testing::PrintToString(c.before.value_or("(none)")) + " " + c.entry;
    EXPECT_EQ(r.status, 0) << label;
    // A row with no `after` therefore expects "changed":false as well as the old text.
    EXPECT_EQ(r.out, answer(c.after.has_value(), ".gitignore")) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(readText(path), c.after.value_or(*c.before)) << label;
  }
}

TEST(GitignoreCmd, SecondRunChangesNothing) {
  TempDir root;
  std::string path = root / "sub/.gitignore";
  // No final newline here, so the first run has to end this line before it appends.
  writeText(path, "build/");
  Result first = ensure(root.path(), {"--entry", kEntry, "--gitignore", path});
  EXPECT_EQ(first.out, answer(true, path));
  Result second = ensure(root.path(), {"--gitignore", path, "--entry", kEntry});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, answer(false, path));
  // Read after both runs: a second append would show as a repeated entry.
  EXPECT_EQ(readText(path), "build/\n" + kEntry + "\n");
}

TEST(GitignoreCmd, LaterOptionWins) {
  TempDir root;
  Result r = ensure(root.path(), {"--entry", "first", "--gitignore", "a", "stray", "--entry", "second",
                                  "--gitignore", "b"});
  EXPECT_EQ(r.out, answer(true, "b"));
  EXPECT_EQ(readText(root / "b"), "second\n");
  // The overridden path must not even be created.
  EXPECT_FALSE(exists(root / "a"));
}

TEST(GitignoreCmd, MissingArguments) {
  TempDir root;
  // Each with the line that names what is missing.
  const std::string noFile = "missing or empty: --gitignore\n", noEntry = "missing or empty: --entry\n";
  // An empty value counts as missing, and a trailing --entry without a value adds a second line to
  // the error output.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "missing or empty: --gitignore, --entry\n"},
      {{"--gitignore", ".gitignore"}, noEntry},
      {{"--entry", kEntry}, noFile},
      {{"--gitignore", ".gitignore", "--entry", ""}, noEntry},
      {{"--gitignore", "", "--entry", kEntry}, noFile},
      {{"--gitignore", ".gitignore", "--entry"},
       noEntry + "--entry stands last without its value, so it is ignored (--entry E)\n"},
  };
  for (const auto& [args, err] : cases) {
    Result r = ensure(root.path(), args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "{\"error\":\"missing_args\",\"ok\":false}\n");
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
  }
  // All rows share this folder, so one check at the end shows that none of them created a file,
  // even where --gitignore was given.
  EXPECT_EQ(listDir(root.path()), std::vector<std::string>{});
}

TEST(GitignoreCmd, CannotCreateTheFile) {
  TempDir root;
  // A folder is not an existing regular file, and creating a file there fails.
  std::filesystem::create_directories(root / "ignore-dir");
  Result dir = ensure(root.path(), {"--gitignore", "ignore-dir", "--entry", kEntry});
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.out, "{\"error\":\"touch_failed\",\"ok\":false}\n");
  EXPECT_EQ(listDir(root / "ignore-dir"), std::vector<std::string>{});

  // Missing parents are not created.
  Result parent = ensure(root.path(), {"--gitignore", "missing/.gitignore", "--entry", kEntry});
  EXPECT_EQ(parent.status, 1);
  EXPECT_EQ(parent.out, "{\"error\":\"touch_failed\",\"ok\":false}\n");
  EXPECT_FALSE(exists(root / "missing"));
}

}  // namespace
