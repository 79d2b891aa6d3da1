// stop-hook: blocks the orchestrator's stop while the marker in the working directory
// says stories remain; never blocks spawned agent sessions; always exits 0.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "cli_helper.h"

namespace {

std::string blockAnswer(const std::string& count) {
  return "{\n"
         "  \"decision\": \"block\",\n"
         "  \"reason\": \"Quorvane active (" + count +
         " stories remaining). Read _kwel/kwm/4-implementation/kwel-quorvane-cli/data/stop-hook-recovery.md\"\n"
         "}\n";
}

// The content goes in byte for byte, so a case can hold broken JSON or an empty marker as well as
// a good one.
void putMarker(const std::string& root, const std::string& content) {
  writeText(root + "/.claude/.quorvane-active", content);
}

// The hook as the agent host runs it: in `cwd`, with no inherited child flag.
::Run hookRun(const std::string& cwd) {
  ::Run r;
  // PROJECT_ROOT and the working directory are the same folder here; the test that tells the two
  // apart overrides the variable afterwards.
  r.args = {"stop-hook"};
  r.cwd = cwd;
  r.env = {{"PROJECT_ROOT", cwd}};
  // If the tests themselves run inside a spawned agent session, an inherited QUORVANE_CHILD would
  // silence the hook and every blocking case would fail.
  r.unsetEnv = {"QUORVANE_CHILD"};
  return r;
}

Result hook(const std::string& cwd) { return run(hookRun(cwd)); }

// A block is told by the JSON on standard output alone: the exit status is 0 here just as it is
// when the hook lets the session stop, so both helpers check status, output and error stream
// together.
void expectBlocks(const Result& r, const std::string& count, const std::string& label = "") {
  EXPECT_EQ(r.status, 0) << label;
  EXPECT_EQ(r.out, blockAnswer(count)) << label;
  EXPECT_EQ(r.err, "") << label;
}

void expectSilent(const Result& r, const std::string& label = "") {
  EXPECT_EQ(r.status, 0) << label;
  EXPECT_EQ(r.out, "") << label;
  EXPECT_EQ(r.err, "") << label;
}

TEST(StopHookCmd, NoMarkerLetsTheSessionStop) {
  TempDir root;
  expectSilent(hook(root.path()));
  std::filesystem::create_directories(root / ".claude/.quorvane-active");  // a folder is no marker
  expectSilent(hook(root.path()));
}

TEST(StopHookCmd, NamedPipeAtTheMarkerPathDoesNotStallTheHook) {
  TempDir root;
  std::filesystem::create_directories(root / ".claude");
  ASSERT_EQ(mkfifo((root / ".claude/.quorvane-active").c_str(), 0644), 0);
  // Nobody ever writes to the pipe: a blocking read would never return.
  expectSilent(hook(root.path()));
  // The heartbeat command looks at the same path, and it too must treat the pipe as no marker: it
  // answers at once with exit 1 instead of waiting for a writer.
  Result check = quorvane({"orchestrator-helper", "marker", "heartbeat"}, root.path(), {{"PROJECT_ROOT", root.path()}});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "No marker file to update\n");
}

TEST(StopHookCmd, RemainingCountDecides) {
  struct Case {
    std::string marker;
    std::optional<std::string> blocks;  // the count shown, or none for no output
  };
  // Any whole part other than zero blocks, negative ones included. Fractions are cut towards zero,
  // so 2.9 shows 2 and -0.5 becomes 0 and stays silent. A string counts only if all of it is an
  // integer: "-4" blocks, while " 3" and "2.5" do not. Other types, a missing field, and text that
  // is not one JSON object give no output.
  const Case cases[] = {
      {"{\"storiesRemaining\": 2}", "2"},
      {"{\"storiesRemaining\": 0}", std::nullopt},
      {"{\"storiesRemaining\": -1}", "-1"},
      {"{\"storiesRemaining\": 2.9}", "2"},
      {"{\"storiesRemaining\": -2.9}", "-2"},
      {"{\"storiesRemaining\": 0.5}", std::nullopt},
      {"{\"storiesRemaining\": -0.5}", std::nullopt},
      {"{\"storiesRemaining\": 1e2}", "100"},
      {"{\"storiesRemaining\": \"3\"}", "3"},
      {"{\"storiesRemaining\": \"-4\"}", "-4"},
      {"{\"storiesRemaining\": \"0\"}", std::nullopt},
      {"{\"storiesRemaining\": \"x\"}", std::nullopt},
      {"{\"storiesRemaining\": \" 3\"}", std::nullopt},
      {"{\"storiesRemaining\": \"2.5\"}", std::nullopt},
      {"{\"storiesRemaining\": true}", std::nullopt},
      {"{\"storiesRemaining\": null}", std::nullopt},
      {"{\"storiesRemaining\": [3]}", std::nullopt},
      {"{\"storiesRemaining\": {\"n\": 3}}", std::nullopt},
      {"{\"epic\": \"3\"}", std::nullopt},
      {"{}", std::nullopt},
      // Stale markers still block: heartbeat, pid and creation time are not looked at.
      {"{\"heartbeat\": \"2001-01-01T00:00:00Z\", \"pid\": 999999999, \"storiesRemaining\": 5}", "5"},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"{\"storiesRemaining\": 2", std::nullopt},
      {"[{\"storiesRemaining\": 2}]", std::nullopt},
      {"null", std::nullopt},
      {"\"text\"", std::nullopt},
      {"7", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so no marker is left over from the case before; the marker
    // text is the label that identifies a failing row.
    TempDir root;
    putMarker(root.path(), c.marker);
    Result r = hook(root.path());
    if (c.blocks) {
      expectBlocks(r, *c.blocks, c.marker);
    } else {
      expectSilent(r, c.marker);
    }
  }
}

TEST(StopHookCmd, FollowsTheMarkerLifecycle) {
  TempDir root;
  // ASSERT_EQ inside the lambda returns from the lambda only. After a failed marker command the
  // test goes on, and the hook checks that follow may fail as a consequence.
  auto markerCmd = [&](std::vector<std::string> args) {
    ::Run r;
    r.args = {"orchestrator-helper", "marker"};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.cwd = root.path();
    r.env = {{"PROJECT_ROOT", root.path()}};
    ASSERT_EQ(run(r).status, 0);
  };
  markerCmd({"create", "--epic", "3", "--story", "3.2", "--remaining", "3"});
  expectBlocks(hook(root.path()), "3");
  // The heartbeat rewrites a marker that already holds a count, and that count must survive: still
  // 3 afterwards.
  markerCmd({"heartbeat"});
  expectBlocks(hook(root.path()), "3");
  // Creating again replaces the count of the existing marker. With 0 the hook is silent although
  // the file is still there, and with 1 it blocks again, so the count decides and not the presence
  // of the file.
  markerCmd({"create", "--remaining", "0"});
  expectSilent(hook(root.path()));
  markerCmd({"create", "--remaining", "1"});
  expectBlocks(hook(root.path()), "1");
  markerCmd({"remove"});
  expectSilent(hook(root.path()));
}

TEST(StopHookCmd, ChildSessionsAreNeverBlocked) {
  TempDir root;
  putMarker(root.path(), "{\"storiesRemaining\": 3}");
  // The flag matches the word "true" in any letter case, but only as the whole value: the second
  // list shows that a space on either side, a longer word or "1" leaves the session blocked as
  // usual.
  for (const char* value : {"True", "TRUE", "true", "tRUE"}) {
    ::Run r = hookRun(root.path());
    // hookRun lists the variable for removal, so that list is emptied before a value is set.
    r.unsetEnv.clear();
    r.env["QUORVANE_CHILD"] = value;
    expectSilent(run(r), value);
  }
  for (const char* value : {"yes", "1", "", "true ", " true", "false", "truee"}) {
    ::Run r = hookRun(root.path());
    r.unsetEnv.clear();
    r.env["QUORVANE_CHILD"] = value;
    expectBlocks(run(r), "3", value);
  }
}

TEST(StopHookCmd, ReadsTheWorkingDirectoryNotTheProjectRoot) {
  TempDir here, elsewhere;
  // Checked in both directions: a marker under PROJECT_ROOT alone must not block, and a marker in
  // the working directory must block even when PROJECT_ROOT names a folder without one.
  putMarker(elsewhere.path(), "{\"storiesRemaining\": 4}");
  ::Run r = hookRun(here.path());
  r.env["PROJECT_ROOT"] = elsewhere.path();
  expectSilent(run(r));

  ::Run back = hookRun(elsewhere.path());
  back.env["PROJECT_ROOT"] = here.path();
  expectBlocks(run(back), "4");
}

TEST(StopHookCmd, StandardInputIsDrainedOrAbsent) {
  TempDir root;
  putMarker(root.path(), "{\"storiesRemaining\": 2}");
  // 8 MiB in lines of 4095 letters, far more than a Linux pipe holds by default, so the whole
  // input can get through only if the hook keeps reading it.
  std::string big(8u << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = '\n';

  ::Run large = hookRun(root.path());
  large.input = "{\"session_id\":\"abc\",\"stop_hook_active\":false}\n" + big;
  expectBlocks(run(large), "2");

  ::Run json = hookRun(root.path());
  json.input = "{\"storiesRemaining\": 0}";  // the input never stands in for the marker
  expectBlocks(run(json), "2");

  ::Run closed = hookRun(root.path());
  closed.closedStdin = true;
  expectBlocks(run(closed), "2");

  // Without a marker there is nothing to decide, yet a large input must still end in a silent exit
  // 0.
  TempDir empty;
  ::Run noMarker = hookRun(empty.path());
  noMarker.input = big;
  expectSilent(run(noMarker));
}

TEST(StopHookCmd, ArgumentsAreIgnored) {
  TempDir root;
  putMarker(root.path(), "{\"storiesRemaining\": 6}");
  ::Run r = hookRun(root.path());
  // Even --help gives the hook's normal answer, and --marker does not move the marker: the count
  // of 6 still comes from the working directory.
  r.args = {"stop-hook", "--help", "--marker", "/nonexistent", "extra"};
  expectBlocks(run(r), "6");
}

}  // namespace
