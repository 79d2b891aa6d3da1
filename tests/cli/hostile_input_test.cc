// The first commands against hostile surroundings: documents nested without bound,
// devices and huge files where a marker should be, failed or redirected writes, folders
// with awkward names, bytes that are not UTF-8. Every run ends with 0 or 1 and leaves the
// files as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli_helper.h"
#include "json.h"
#include "text.h"

namespace {

namespace stdfs = std::filesystem;

// Runs the built program as a child process on input and files that are too deep, too large,
// endless, unwritable, oddly named or wrongly encoded. deepJSON() builds the nested documents; a
// depth of 2 gives {"x":[[]]}. limited() starts the program under a shell limit, and hookIn() runs
// the stop hook with a folder as both working directory and project root. Tests then check status
// and output, and often that the files on disk kept their content. In these runs the stop hook
// exits 0 even where the marker cannot be used, while marker heartbeat exits 1.
std::string deepJSON(int depth) {
  return R"({"x":)" + std::string(size_t(depth), '[') + std::string(size_t(depth), ']') + "}";
}

// Runs quorvane through sh with a shell limit set first (ulimit -f, ulimit -v).
Result limited(const std::string& ulimit, std::vector<std::string> args, const std::string& cwd,
               std::optional<std::string> input = std::nullopt) {
  ::Run r;
  r.program = "/bin/sh";
  // With sh -c, the first word after the script becomes $0 and the rest become "$@", so arguments
  // arrive intact without further quoting. exec replaces the shell, so the status is the program's
  // own. The limit text is pasted in as shell code, so it may hold several commands; if the last
  // one fails, the program is not started.
  r.args = {"-c", ulimit + " && exec \"$0\" \"$@\"", QUORVANE_BIN};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.cwd = cwd;
  r.env = {{"PROJECT_ROOT", cwd}};
  // Keeps the result independent of a value inherited from the environment the tests run in.
  r.unsetEnv = {"QUORVANE_CHILD"};
  r.input = std::move(input);
  return run(r);
}

Result hookIn(const std::string& cwd, const std::string& input = "{}") {
  ::Run r;
  r.args = {"stop-hook"};
  r.cwd = cwd;
  r.env = {{"PROJECT_ROOT", cwd}};
  r.unsetEnv = {"QUORVANE_CHILD"};
  r.input = input;
  return run(r);
}

TEST(HostileInput, DeeplyNestedDocumentsAreInvalidNotACrash) {
  TempDir dir;
  std::string settings = dir / ".claude/settings.json";
  writeText(settings, deepJSON(50000));
  Result hook = quorvane({"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(hook.status, 1);
  EXPECT_EQ(hook.out, R"({"error":"invalid_json","ok":false,"path":")" + settings + "\"}\n");
  // The refused file must keep its content byte for byte, not be replaced by a fresh document.
  EXPECT_EQ(readText(settings), deepJSON(50000));

  std::string marker = dir / ".claude/.quorvane-active";
  writeText(marker, deepJSON(50000));
  Result beat = quorvane({"orchestrator-helper", "marker", "heartbeat"}, dir.path(), {{"PROJECT_ROOT", dir.path()}});
  EXPECT_EQ(beat.status, 1);
  EXPECT_TRUE(beat.err.starts_with("Marker file is not valid JSON: ")) << beat.err;
  EXPECT_EQ(readText(marker), deepJSON(50000));
  // The same broken marker that makes heartbeat fail must not make the hook block: empty output
  // with status 0 lets the stop go ahead.
  Result stop = hookIn(dir.path());
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "");
}

TEST(HostileInput, MarkerThatIsADeviceOrAPipeNeverStallsTheHook) {
  TempDir dir;
  stdfs::create_directory(dir / ".claude");
  const std::string marker = dir / ".claude/.quorvane-active";
  // A link to the device leads outside the project: refused before anything is read.
  ASSERT_EQ(symlink("/dev/zero", marker.c_str()), 0);
  Result stop = hookIn(dir.path());
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "");
  Result check = quorvane({"orchestrator-helper", "marker", "check"}, dir.path(), {{"PROJECT_ROOT", dir.path()}});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "{\"error\":\"symlink_outside_project\",\"exists\":false,\"file\":\"" + marker + "\"}\n");
  Result beat = quorvane({"orchestrator-helper", "marker", "heartbeat"}, dir.path(), {{"PROJECT_ROOT", dir.path()}});
  EXPECT_EQ(beat.status, 1);
  EXPECT_TRUE(stdfs::is_symlink(marker));

  // A pipe standing at the name itself is no regular file: read as an empty marker.
  ASSERT_EQ(unlink(marker.c_str()), 0);
  ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
  stop = hookIn(dir.path());
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "");
  check = quorvane({"orchestrator-helper", "marker", "check"}, dir.path(), {{"PROJECT_ROOT", dir.path()}});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "{\"exists\":true,\"file\":\"" + marker + "\"}\n\n");
  beat = quorvane({"orchestrator-helper", "marker", "heartbeat"}, dir.path(), {{"PROJECT_ROOT", dir.path()}});
  EXPECT_EQ(beat.status, 1);
  EXPECT_EQ(beat.out, "No marker file to update\n");
}

TEST(HostileInput, OutOfMemoryIsAnOrdinaryFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  // A sparse 1 GiB marker under a 256 MiB address-space limit: the allocation fails.
  TempDir dir;
  stdfs::create_directory(dir / ".claude");
  std::string marker = dir / ".claude/.quorvane-active";
  int fd = open(marker.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Sets the size to 1 << 30 bytes without writing data, so the test needs almost no disk space.
  ASSERT_EQ(ftruncate(fd, off_t(1) << 30), 0);
  close(fd);
  // ulimit -v counts in KiB: 262144 * 1024 bytes is 256 MiB, a quarter of the marker's size.
  const std::string limit = "ulimit -v 262144";
  Result stop = limited(limit, {"stop-hook"}, dir.path(), "{}");
  // Running out of memory is not an error for the hook, unlike the marker actions below, which
  // must report it and exit 1.
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "");
  for (const char* action : {"check", "heartbeat"}) {
    SCOPED_TRACE(action);
    Result r = limited(limit, {"orchestrator-helper", "marker", action}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "quorvane: out of memory\n");
  }
  EXPECT_EQ(stdfs::file_size(marker), uintmax_t(1) << 30);
#endif
}

TEST(HostileInput, FailedCreationLeavesNoSettingsFile) {
  TempDir dir;
  std::string settings = dir / ".claude/settings.json";
  // A limit of 0 still lets an empty file be created, but no byte can be written to it. Writing
  // past the limit raises SIGXFSZ, which kills a process by default; an ignored signal stays
  // ignored across exec, so here the write returns an error the program can report.
  Result r = limited("trap '' XFSZ; ulimit -f 0", {"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook"},
                     dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"error\":\"write_failed\",\"ok\":false}\n");
  EXPECT_TRUE(listDir(dir / ".claude").empty());
  // The next run is not misled by a left-over empty file.
  Result again = quorvane({"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(again.status, 0);
  // The reason "created" shows that the command found no file from the failed run.
  EXPECT_EQ(again.out, R"({"changed":true,"ok":true,"path":")" + settings + R"(","reason":"created"})" "\n");
}

TEST(HostileInput, NothingIsMadeThroughADanglingSettingsLink) {
  // Even the user's own link outside any project (a dotfiles repository not yet filled):
  // a file is never created where a dangling link points; the link stays as it was.
  TempDir dir;
  stdfs::create_directories(dir / ".claude");
  stdfs::create_directories(dir / "elsewhere");
  std::string settings = dir / ".claude/settings.json";
  ASSERT_EQ(symlink((dir / "elsewhere/settings.json").c_str(), settings.c_str()), 0);
  Result r = quorvane({"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, R"({"error":"dangling_symlink","ok":false,"path":")" + settings + "\"}\n");
  EXPECT_TRUE(stdfs::is_symlink(settings));
  EXPECT_TRUE(listDir(dir / "elsewhere").empty());
}

TEST(HostileInput, HookCommandFromAFolderWithASpaceRunsUnderTheShell) {
  TempDir dir;
  // The name holds both spaces, which split words in a shell, and an apostrophe, which ends a
  // single-quoted string.
  std::string bin = dir / "it's a dir/bin";
  stdfs::create_directories(bin);
  std::string exe = bin + "/quorvane";
  stdfs::copy_file(QUORVANE_BIN, exe);
  stdfs::permissions(exe, stdfs::perms::owner_all | stdfs::perms::group_exec | stdfs::perms::others_exec);
  std::string project = dir / "project";
  std::string settings = project + "/.claude/settings.json";
  ::Run install;
  // Starting the copy matters: the command stored below must carry the path of the running
  // executable in place of the bare word "quorvane".
  install.program = exe;
  install.args = {"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook"};
  Result first = run(install);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  auto stored = parseJSON(readText(settings));
  ASSERT_TRUE(stored.has_value());
  std::string command = (*stored)["hooks"]["Stop"][0]["hooks"][0]["command"];
  // Inside single quotes an apostrophe is written as '\'' (close, escaped quote, reopen), so it's
  // becomes it'\''s. Only the path is quoted; stop-hook stays a separate word.
  EXPECT_EQ(command, "'" + dir.path() + "/it'\\''s a dir/bin/quorvane' stop-hook");
  // A second install must recognise its own quoted command and not add another hook.
  EXPECT_TRUE(contains(run(install).out, "already_configured"));

  // The stored command, as the agent host runs it, blocks while stories remain.
  writeText(project + "/.claude/.quorvane-active", R"({"storiesRemaining":2})");
  ::Run viaShell;
  viaShell.program = "/bin/sh";
  viaShell.args = {"-c", command};
  // This call sets no PROJECT_ROOT, so the working directory is what leads the hook to the marker.
  viaShell.cwd = project;
  viaShell.unsetEnv = {"QUORVANE_CHILD"};
  viaShell.input = "{}";
  Result hook = run(viaShell);
  // Blocking is told through the JSON on standard output, not the exit status, which is 0 here
  // too.
  EXPECT_EQ(hook.status, 0) << hook.err;
  EXPECT_TRUE(contains(hook.out, "\"decision\": \"block\"")) << hook.out << hook.err;
}

TEST(HostileInput, ProjectRootKeepsTheLinkTheCallerCameThrough) {
  TempDir dir;
  stdfs::create_directories(dir / "real/MyProj");
  ASSERT_EQ(symlink((dir / "real/MyProj").c_str(), (dir / "LinkedProj").c_str()), 0);
  ::Run r;
  r.args = {"derive-project-slug"};
  r.cwd = dir / "LinkedProj";
  // The system reports the working directory with links resolved, as real/MyProj; PWD is what
  // still holds the name LinkedProj.
  r.env = {{"PWD", dir / "LinkedProj"}};
  Result res = run(r);
  // The slug follows the link's name: LinkedProj in lower case, cut to eight characters, is
  // "linkedpr". The resolved folder would have given "myproj".
  EXPECT_EQ(res.out, R"({"ok":true,"projectRoot":")" + dir.path() + R"(/LinkedProj","slug":"linkedpr"})" "\n");
}

TEST(HostileInput, Latin1BytesDoNotMakeDocumentsInvalid) {
  TempDir dir;
  // The byte E9 is an accented e in Latin-1, but followed by a quote it is not valid UTF-8.
  writeText(dir / ".claude/.quorvane-active", "{\"epic\":\"caf\xe9\",\"storiesRemaining\":3}");
  Result stop = hookIn(dir.path());
  EXPECT_EQ(stop.status, 0);
  EXPECT_TRUE(contains(stop.out, "(3 stories remaining)")) << stop.out;

  std::string settings = dir / ".claude/settings.json";
  writeText(settings, "{\"note\":\"r\xe9sum\xe9\"}");
  Result add = quorvane({"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(add.status, 0);
  EXPECT_TRUE(contains(add.out, R"("reason":"added")")) << add.out;
  // Adding the hook rewrites the document, and each bad byte comes out as U+FFFD, the three bytes
  // EF BF BD. The rest of the note must survive.
  EXPECT_TRUE(contains(readText(settings), "\"note\": \"r\xef\xbf\xbdsum\xef\xbf\xbd\"")) << readText(settings);
}

// The fixed-format JSON answers carry texts from files and arguments: bytes that are not
// UTF-8 and control bytes still give JSON that parses (U+FFFD and \u00XX, as the encoder).
TEST(HostileInput, FixedFormatAnswersAreJSONWhateverTheBytes) {
  TempDir dir;
  std::string root = dir / "caf\xe9\x01";
  writeText(root + "/_kwel-output/implementation-artifacts/sprint-status.yaml", "1-1-a: \x93" "done\x94\n");
  writeText(root + "/.claude/.quorvane-active", "{}\n");
  const std::string shown = dir.path() + "/caf\\ufffd\\u0001";
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  } cases[] = {
      {{"orchestrator-helper", "sprint-status", "get", "1-1"},
       R"({"found":true,"story":"1-1","status":"\ufffddone\ufffd","done":false})"},
      {{"orchestrator-helper", "sprint-status", "get", "\x01\xff"},
       R"({"found":false,"story":"\u0001\ufffd","status":"not_found"})"},
      {{"orchestrator-helper", "marker", "check"},
       "{\"exists\":true,\"file\":\"" + shown + "/.claude/.quorvane-active\"}"},
      {{"validate-story-creation", "check", "3.\x1b\xc3", "--before", "1", "--after", "2"},
       R"({"valid":true,"created_count":1,"expected":1,"before":1,"after":2,"prefix":"3-\u001b\ufffd",)"
       R"("action":"proceed","reason":"Exactly 1 story file created as expected"})"},
  };
  for (const auto& c : cases) {
    Result r = quorvane(c.args, root, {{"PROJECT_ROOT", root}});
    std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(first, c.firstLine) << c.args[1];
    EXPECT_TRUE(parseJSON(first).has_value()) << first;
    // Strict UTF-8 as well: the encoder's parser is lenient, this one is not.
    EXPECT_FALSE(nlohmann::json::parse(first, nullptr, false).is_discarded()) << first;
  }
}

TEST(HostileInput, LargeStandardInputIsDrainedInBoundedMemory) {
  // The hook reads all of its input (so that the host never sees a broken pipe) but keeps
  // none of it: 64 MiB under a 48 MiB limit on data.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  TempDir dir;
  // ulimit -d counts in KiB, so 49152 is 48 MiB, less than the 64u << 20 bytes sent. A hook that
  // held the whole input in memory would hit the limit. The input is not JSON either, and that
  // must not change the status.
  Result stop = limited("ulimit -d 49152", {"stop-hook"}, dir.path(), std::string(64u << 20, 'x'));
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.err, "");
#endif
}

}  // namespace
