// scripts/codex-wrapper: first on PATH as `codex`, it hands the call to the real codex
// later on PATH with --full-auto replaced by --sandbox workspace-write, never to itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli_helper.h"

namespace {

namespace stdfs = std::filesystem;

const std::string kWrapper = std::string(QUORVANE_SOURCE_DIR) + "/scripts/codex-wrapper";

// A simulated codex-cli 0.177: refuses --full-auto as the real one does, else prints its
// path and arguments one per line.
void fakeCodex(const std::string& dir) {
  stdfs::create_directories(dir);
  writeText(dir + "/codex",
            "#!/bin/sh\n"
            "for a; do [ \"$a\" = --full-auto ] && { echo \"error: unexpected argument '--full-auto' found\" >&2; exit 2; }; done\n"
            "echo \"$0\"; for a; do echo \"[$a]\"; done\n");
  chmod((dir + "/codex").c_str(), 0755);
}

void linkWrapper(const std::string& dir) {
  stdfs::create_directories(dir);
  ASSERT_EQ(symlink(kWrapper.c_str(), (dir + "/codex").c_str()), 0);
}

Result codexVia(const std::string& path, std::vector<std::string> args, const std::string& program = "codex") {
  ::Run r;
  r.program = "/bin/sh";
  r.args = {"-c", "exec " + program + " \"$@\"", "codex"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.env = {{"PATH", path}};
  return run(r);
}

TEST(CodexWrapper, ReplacesFullAutoAndRunsTheRealCodex) {
  TempDir dir;
  linkWrapper(dir / "wrap");
  fakeCodex(dir / "real");
  const std::string path = dir / "wrap" + ":" + dir / "real" + ":/usr/bin:/bin";
  Result r = codexVia(path, {"exec", "--full-auto", "implement story 3.2", "--", "--full-auto"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Every --full-auto goes: the one after "--" too, as codex would reject it as well.
  EXPECT_EQ(r.out, dir / "real/codex\n[exec]\n[--sandbox]\n[workspace-write]\n[implement story 3.2]\n[--]\n"
                   "[--sandbox]\n[workspace-write]\n");
  // Other calls pass through unchanged, with the exit status of the real one.
  r = codexVia(path, {"--version", "a b", ""});
  EXPECT_EQ(r.out, dir / "real/codex\n[--version]\n[a b]\n[]\n");
  // Without the wrapper the simulated codex refuses, as today's does.
  r = codexVia(dir / "real:/usr/bin:/bin", {"exec", "--full-auto", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "error: unexpected argument '--full-auto' found\n");
}

TEST(CodexWrapper, NeverRunsItselfOrTheWorkingFolder) {
  TempDir dir;
  linkWrapper(dir / "wrap");
  linkWrapper(dir / "wrap2");  // a second link further on: skipped, never a loop
  fakeCodex(dir / "real");
  Result r = codexVia(dir / "wrap:" + dir / "wrap2:" + dir / "real:/usr/bin:/bin", {"exec", "--full-auto"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir / "real/codex\n[exec]\n[--sandbox]\n[workspace-write]\n");

  // Started by its path while its folder is not on PATH: the first codex on PATH.
  r = codexVia(dir / "real:/usr/bin:/bin", {"exec"}, kWrapper);
  EXPECT_EQ(r.out, dir / "real/codex\n[exec]\n");

  // Only itself, or a codex in a relative folder: none is run.
  fakeCodex(dir / "rel");
  ::Run only;
  only.program = "/bin/sh";
  only.args = {"-c", "exec codex exec"};
  only.cwd = dir.path();
  only.env = {{"PATH", dir / "wrap:rel:/usr/bin:/bin"}};
  Result none = run(only);
  EXPECT_EQ(none.status, 127);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(none.err.starts_with("codex-wrapper: no codex found on PATH after ")) << none.err;
}

}  // namespace
