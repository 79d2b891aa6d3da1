// orchestrator-helper marker: create, remove, check and heartbeat of the orchestration marker.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli_helper.h"

namespace {

// Compared as a whole with the error stream, final line feed included; UsageLine appends the
// expected hint to it.
const std::string kUsage = "Usage: orchestrator-helper marker <create|remove|check|heartbeat> [args]\n";

// Runs `orchestrator-helper marker ...` with `root` as project root and working directory.
Result marker(const std::string& root, std::vector<std::string> args) {
  ::Run r;
  // The two fixed words come first, so args starts at the action. An empty args leaves the action
  // out, which UsageLine uses as one of its rows.
  r.args = {"orchestrator-helper", "marker"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  // Variable and working directory name the same folder here, so tests going through this helper
  // cannot tell which one the command used. PathFollowsProjectRoot sets them apart.
  r.env = {{"PROJECT_ROOT", root}};
  r.cwd = root;
  return run(r);
}

// Plain joining: root must come without a trailing slash, because the result is also compared
// literally with the paths in the command's messages.
std::string markerPath(const std::string& root) { return root + "/.claude/.quorvane-active"; }

std::string utcNow() {
  // The precise clock, as the command reads it: time() is coarse and can lag behind it
  // by a tick, so a stamp written just after a second turned looked like the future.
  time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  tm parts{};
  // UTC, not local time, since the format below ends in a literal Z.
  gmtime_r(&t, &parts);
  // A stamp with a four-digit year takes 20 characters and the closing null, so 32 bytes hold it.
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buf;
}

// YYYY-MM-DDTHH:MM:SSZ, every field zero-padded.
bool isStamp(const std::string& s) {
  // A d stands for one digit and every other character for itself. The shape alone is checked, so
  // month 99 would pass here; the range comparison in expectStampWithin is what ties a stamp to
  // real time.
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  // Equal lengths must be settled first, because the loop uses one index for both strings.
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    // The conditional picks the test for this position: at index 0 the shape has d, so '2' passes
    // and 'x' fails; at index 4 it has '-', so nothing but '-' passes.
    if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
  }
  return true;
}

// A stamp written by the command must be well formed, in UTC and taken during the run.
void expectStampWithin(const std::string& stamp, const std::string& from, const std::string& to) {
  EXPECT_TRUE(isStamp(stamp)) << stamp;
  // Comparing text works as comparing time because the fields have fixed width and run from year
  // down to second. Both bounds are inclusive: stamps hold whole seconds, so a run that starts and
  // ends within one second gives three equal strings.
  EXPECT_LE(from, stamp);
  EXPECT_LE(stamp, to);
}

// Expected values of one marker, kept as the text that goes into the JSON. The defaults are what
// create writes when the option is absent. Designated initializers in the tests must follow the
// order of declaration here, so moving a member breaks their compilation.
struct Fields {
  std::string createdAt, story, epic, heartbeat;
  std::string pid = "0";
  std::string slug, stateFile;
  std::string remaining = "0";
};

// The file as create writes it; texts are given already JSON-escaped.
std::string markerText(const Fields& f) {
  // Keys stand in alphabetical order with an indent of two spaces and a final line feed. pid and
  // storiesRemaining go in without quotes, as numbers. Tests compare the whole text, so a changed
  // order or space fails them.
  return "{\n"
         "  \"createdAt\": \"" + f.createdAt + "\",\n"
         "  \"currentStory\": \"" + f.story + "\",\n"
         "  \"epic\": \"" + f.epic + "\",\n"
         "  \"heartbeat\": \"" + f.heartbeat + "\",\n"
         "  \"pid\": " + f.pid + ",\n"
         "  \"projectSlug\": \"" + f.slug + "\",\n"
         "  \"stateFile\": \"" + f.stateFile + "\",\n"
         "  \"storiesRemaining\": " + f.remaining + "\n"
         "}\n";
}

// Throws, and so fails the test, when the text is not JSON, the key is missing or its value is no
// string. The value comes back unescaped, while markerText expects escaped text; that makes no
// difference for the stamps it is used for.
std::string field(const std::string& text, const char* key) {
  return nlohmann::json::parse(text).at(key).get<std::string>();
}

TEST(MarkerCmd, CreateWritesSortedIndentedFile) {
  TempDir root;
  // Taken before the run, with its partner taken after it, so that the two enclose the moment at
  // which the command reads the clock.
  std::string from = utcNow();
  Result r = marker(root.path(), {"create", "--epic", "3", "--story", "3.2", "--remaining", "4", "--state-file",
                                  "_kwel-output/state.md"});
  std::string to = utcNow();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Marker created: " + markerPath(root.path()) + "\n");
  EXPECT_EQ(r.err, "");
  std::string text = readText(markerPath(root.path()));
  std::string created = field(text, "createdAt");
  expectStampWithin(created, from, to);
  expectStampWithin(field(text, "heartbeat"), from, to);
  // The two stamps cannot be known beforehand, so they are copied from the file once their range
  // is checked. The comparison below then pins down all the rest, including the defaults of pid
  // and projectSlug, which are not given here.
  Fields f{.createdAt = created, .story = "3.2", .epic = "3", .heartbeat = field(text, "heartbeat"),
           .stateFile = "_kwel-output/state.md", .remaining = "4"};
  EXPECT_EQ(text, markerText(f));
  // The exact listing also shows that writing leaves no second file beside the marker.
  EXPECT_EQ(listDir(root / ".claude"), std::vector<std::string>{".quorvane-active"});
}

TEST(MarkerCmd, CreateOptions) {
  struct Case {
    std::vector<std::string> args;
    Fields want;  // createdAt filled in from the file; heartbeat "" means "now"
    std::string err = "";
  };
  // A marker written without --remaining counts none: the Stop hook lets the session stop.
  const std::string zero =
      "no --remaining given: the marker counts 0 stories remaining, so the stop hook will not block\n";
  const Case cases[] = {
      {{"--heartbeat", "still alive", "--pid", "4242", "--project-slug", "my-proj"},
       {.heartbeat = "still alive", .pid = "4242", .slug = "my-proj"}, zero},
      {{"--remaining", "-2", "--pid", "-7"}, {.pid = "-7", .remaining = "-2"}},
      {{"--remaining", "+5"}, {.remaining = "5"}},
      {{"--epic", "a<b>&c", "--story", "x\"y\\z", "--state-file", "t\tab"},
       {.story = "x\\\"y\\\\z", .epic = "a\\u003cb\\u003e\\u0026c", .stateFile = "t\\tab"}, zero},
      // A later occurrence wins; a value may itself look like an option.
      {{"--remaining", "1", "--remaining", "7", "--epic", "--story", "extra"}, {.epic = "--story", .remaining = "7"}},
      {{"--heartbeat", ""}, {}, zero},
      {{"unknown", "--heartbeat"}, {}, zero + "--heartbeat stands last without its value, so it is ignored (--heartbeat T)\n"},
      {{}, {}, zero},
      {{"--remaining", "0"}, {}},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::vector<std::string> args{"create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string from = utcNow();
    Result r = marker(root.path(), args);
    std::string to = utcNow();
    std::string label = ::testing::PrintToString(c.args);
    // Stops the whole test, later rows included, since without a marker the reads below have
    // nothing to work on.
    ASSERT_EQ(r.status, 0) << label << r.err;
    EXPECT_EQ(r.out, "Marker created: " + markerPath(root.path()) + "\n") << label;
    EXPECT_EQ(r.err, c.err) << label;
    std::string text = readText(markerPath(root.path()));
    // A copy, because the rows are const and the stamps differ from run to run.
    Fields want = c.want;
    want.createdAt = field(text, "createdAt");
    expectStampWithin(want.createdAt, from, to);
    // Covers both a missing --heartbeat and one with an empty value: either way the file must hold
    // the current time. A given text such as "still alive" skips this and must appear unchanged.
    if (want.heartbeat.empty()) {
      want.heartbeat = field(text, "heartbeat");
      expectStampWithin(want.heartbeat, from, to);
    }
    EXPECT_EQ(text, markerText(want)) << label;
  }
}

TEST(MarkerCmd, CreateRejectsNonIntegerValues) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The whole value must be an integer: a leading space, a fraction or trailing letters are
  // refused, although CreateOptions shows that a leading plus is accepted. The message quotes the
  // value with escapes, so a"b appears as "a\"b". In the last row a good --remaining does not make
  // up for a bad --pid.
  const Case cases[] = {
      {{"--remaining", "four"}, "Invalid --remaining value \"four\"\n"},
      {{"--remaining", ""}, "Invalid --remaining value \"\"\n"},
      {{"--remaining", "1.5"}, "Invalid --remaining value \"1.5\"\n"},
      {{"--remaining", " 3"}, "Invalid --remaining value \" 3\"\n"},
      {{"--remaining", "a\"b"}, "Invalid --remaining value \"a\\\"b\"\n"},
      {{"--pid", "12x"}, "Invalid --pid value \"12x\"\n"},
      {{"--remaining", "2", "--pid", "-"}, "Invalid --pid value \"-\"\n"},
  };
  for (const auto& c : cases) {
    TempDir root;
    // The valid --epic shows that one bad number rejects the whole command, not just its own
    // option.
    std::vector<std::string> args{"create", "--epic", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = marker(root.path(), args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, c.err) << label;
    // A rejected value must leave no marker, so the numbers have to be checked before anything is
    // written.
    EXPECT_FALSE(exists(markerPath(root.path()))) << label;
  }

  // An earlier marker survives a rejected create.
  TempDir root;
  writeText(markerPath(root.path()), "{\"storiesRemaining\": 9}");
  Result r = marker(root.path(), {"create", "--remaining", "four"});
  EXPECT_EQ(r.status, 1);
  // Compared byte for byte: even a rewrite with the same meaning but other spacing would fail.
  EXPECT_EQ(readText(markerPath(root.path())), "{\"storiesRemaining\": 9}");
}

TEST(MarkerCmd, CreateReplacesTheWholeMarker) {
  TempDir root;
  // The old date and the extra key are bait: either one would show up below if create merged the
  // earlier marker into the new one.
  writeText(markerPath(root.path()), "{\"createdAt\": \"2001-01-01T00:00:00Z\", \"extra\": 1}\n");
  std::string from = utcNow();
  Result r = marker(root.path(), {"create", "--remaining", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = readText(markerPath(root.path()));
  Fields want{.createdAt = field(text, "createdAt"), .heartbeat = field(text, "heartbeat"), .remaining = "2"};
  // A createdAt carried over from 2001 would sort before from and fail here.
  expectStampWithin(want.createdAt, from, utcNow());
  EXPECT_EQ(text, markerText(want));
}

TEST(MarkerCmd, CreateFailures) {
  {
    // The marker folder cannot be made: .claude is a regular file.
    TempDir root;
    writeText(root / ".claude", "not a folder");
    Result r = marker(root.path(), {"create", "--remaining", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string prefix = "Failed to create marker directory " + root.path() + "/.claude: ";
    // The length must exceed the prefix by at least two: one character of description and the line
    // feed. The wording of the description is left open.
    EXPECT_TRUE(r.err.starts_with(prefix) && r.err.size() > prefix.size() + 1) << r.err;
    // The first line feed found is also the last character, so the message is exactly one line.
    EXPECT_TRUE(r.err.ends_with("\n") && r.err.find('\n') == r.err.size() - 1) << r.err;
    EXPECT_EQ(readText(root / ".claude"), "not a folder");
  }
  {
    // The write cannot replace a folder standing at the marker's name.
    TempDir root;
    std::filesystem::create_directories(root / ".claude/.quorvane-active/inner");
    Result r = marker(root.path(), {"create", "--remaining", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string prefix = "Failed to write marker " + markerPath(root.path()) + ": ";
    EXPECT_TRUE(r.err.starts_with(prefix) && r.err.size() > prefix.size() + 1) << r.err;
    EXPECT_EQ(listDir(root / ".claude"), std::vector<std::string>{".quorvane-active"});  // no temporary file left
  }
}

TEST(MarkerCmd, RemoveTwice) {
  TempDir root;
  ASSERT_EQ(marker(root.path(), {"create", "--remaining", "1"}).status, 0);
  for (int i = 0; i < 2; i++) {
    // The surplus word after the action must change nothing. The second pass finds no marker and
    // still expects the same output and status 0, so remove can be repeated.
    Result r = marker(root.path(), {"remove", "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Marker removed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(markerPath(root.path())));
  }
  // Without even a .claude folder.
  TempDir empty;
  Result r = marker(empty.path(), {"remove"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Marker removed\n");
}

TEST(MarkerCmd, RemoveFailureIsReported) {
  TempDir root;
  // The inner folder matters: a plain remove() deletes an empty folder, so without it the call
  // could succeed and there would be no failure to report.
  std::filesystem::create_directories(root / ".claude/.quorvane-active/inner");
  Result r = marker(root.path(), {"remove"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::string prefix = "Failed to remove marker " + markerPath(root.path()) + ": ";
  EXPECT_TRUE(r.err.starts_with(prefix) && r.err.size() > prefix.size() + 1) << r.err;
  // Removal must not be recursive; what lies under the marker's name is still there after the
  // failure.
  EXPECT_TRUE(std::filesystem::is_directory(root / ".claude/.quorvane-active/inner"));
}

TEST(MarkerCmd, CheckPrintsStatusThenContent) {
  TempDir root;
  // The status line ends with its own line feed, and the file's content follows directly. The path
  // goes in without escapes; CheckQuotesThePath covers names that need them.
  std::string status = "{\"exists\":true,\"file\":\"" + markerPath(root.path()) + "\"}\n";

  Result none = marker(root.path(), {"check"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "{\"exists\":false}\n");
  EXPECT_EQ(none.err, "");

  ASSERT_EQ(marker(root.path(), {"create", "--remaining", "3"}).status, 0);
  Result made = marker(root.path(), {"check"});
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.out, status + readText(markerPath(root.path())));  // ends with the file's own line feed
  EXPECT_EQ(made.err, "");

  // Pairs of file content and what check prints after the status line. A line feed is added just
  // when the content does not end in one: the empty file gives "\n", while "x\n\n" stays as it is.
  // The content is passed on without being parsed, so text that is not JSON is shown too.
  const std::pair<std::string, std::string> contents[] = {
      {"{\"a\":1}", "{\"a\":1}\n"},
      {"", "\n"},
      {"{\"a\":1}\n", "{\"a\":1}\n"},
      {"x\n\n", "x\n\n"},
      {"not json at all", "not json at all\n"},
  };
  for (const auto& [content, shown] : contents) {
    writeText(markerPath(root.path()), content);
    Result r = marker(root.path(), {"check"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, status + shown) << content;
  }

  // A folder at the marker's name is no marker.
  TempDir dirRoot;
  std::filesystem::create_directories(dirRoot / ".claude/.quorvane-active");
  EXPECT_EQ(marker(dirRoot.path(), {"check"}).out, "{\"exists\":false}\n");
}

TEST(MarkerCmd, CheckQuotesThePath) {
  struct Case {
    std::string folder, quoted;
  } cases[] = {
      {"odd \"name\"", "odd \\\"name\\\""},
      // As %q writes them: & < > stay as they are.
      {"R&D <x>", "R&D <x>"},
  };
  for (const auto& c : cases) {
    TempDir base;
    std::string root = base / c.folder;
    writeText(markerPath(root), "{}\n");
    Result r = marker(root, {"check"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"exists\":true,\"file\":\"" + base.path() + "/" + c.quoted + "/.claude/.quorvane-active\"}\n{}\n");
  }
}

TEST(MarkerCmd, HeartbeatWithoutMarker) {
  TempDir root;
  Result r = marker(root.path(), {"heartbeat"});
  EXPECT_EQ(r.status, 1);
  // Unlike the other failures tested here, this message goes to standard output although the
  // status is 1.
  EXPECT_EQ(r.out, "No marker file to update\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(root / ".claude"));
}

TEST(MarkerCmd, HeartbeatKeepsEveryOtherKeyAndNumberForm) {
  TempDir root;
  writeText(markerPath(root.path()),
            "{\"zeta\": null, \"n\": 5, \"f\": 1.5, \"whole\": 2.0, \"big\": 9007199254740993, "
            "\"neg\": -3, \"nested\": {\"b\": [1, 2.50, \"x<y\"], \"a\": true, \"empty\": {}, \"none\": []}, "
            "\"heartbeat\": \"old\", \"storiesRemaining\": 3}");
  std::string from = utcNow();
  Result r = marker(root.path(), {"heartbeat"});
  std::string to = utcNow();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Must hold before the cut below, because substr throws when its start lies beyond the end of
  // the string.
  ASSERT_TRUE(r.out.starts_with("Heartbeat updated: ") && r.out.ends_with("\n")) << r.out;
  // "Heartbeat updated: " has 19 characters, and the line feed makes 20 to leave out. A
  // 40-character output thus gives the 20 characters of the stamp.
  std::string stamp = r.out.substr(19, r.out.size() - 20);
  expectStampWithin(stamp, from, to);
  // The printed stamp is used in the expected text, so the output and the file must carry the same
  // moment, not two readings of the clock.
  EXPECT_EQ(readText(markerPath(root.path())),
            "{\n"
            "  \"big\": 9007199254740993,\n"
            "  \"f\": 1.5,\n"
            "  \"heartbeat\": \"" + stamp + "\",\n"
            "  \"n\": 5,\n"
            "  \"neg\": -3,\n"
            "  \"nested\": {\n"
            "    \"a\": true,\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      \"x\\u003cy\"\n"
            "    ],\n"
            "    \"empty\": {},\n"
            "    \"none\": []\n"
            "  },\n"
            "  \"storiesRemaining\": 3,\n"
            "  \"whole\": 2,\n"
            "  \"zeta\": null\n"
            "}\n");

  // A marker without a heartbeat key gets one.
  writeText(markerPath(root.path()), "{}");
  r = marker(root.path(), {"heartbeat"});
  ASSERT_EQ(r.status, 0) << r.err;
  stamp = r.out.substr(19, r.out.size() - 20);
  EXPECT_TRUE(isStamp(stamp)) << r.out;
  EXPECT_EQ(readText(markerPath(root.path())), "{\n  \"heartbeat\": \"" + stamp + "\"\n}\n");
}

TEST(MarkerCmd, HeartbeatRefusesNonObjects) {
  const std::string prefix = "Marker file is not valid JSON: ";
  // Three kinds of refusal: broken or empty text, valid JSON whose top level is not an object, and
  // "{} {}", where a second value follows a complete object.
  for (const char* content : {"{\"a\": ", "not json", "", "null", "[1, 2]", "\"text\"", "42", "{} {}"}) {
    TempDir root;
    writeText(markerPath(root.path()), content);
    Result r = marker(root.path(), {"heartbeat"});
    EXPECT_EQ(r.status, 1) << content;
    EXPECT_EQ(r.out, "") << content;
    // One line: the prefix and a non-empty description.
    EXPECT_TRUE(r.err.starts_with(prefix) && r.err.size() > prefix.size() + 1) << content << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << content << ": " << r.err;
    // The old content must survive unchanged, so parsing has to succeed before the marker is
    // written.
    EXPECT_EQ(readText(markerPath(root.path())), content);
    EXPECT_EQ(listDir(root / ".claude"), std::vector<std::string>{".quorvane-active"});
  }
}

TEST(MarkerCmd, UsageLine) {
  TempDir root;
  // A word close to an action is named after the usage.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""}, {{"list"}, ""}, {{"CREATE"}, "did you mean create?\n"}, {{""}, ""}, {{"--HELP"}, ""},
      {{"heartbeet", "--epic", "3"}, "did you mean heartbeat?\n"},
  };
  // CREATE gets a hint but is still refused, so actions are case-sensitive. A hint is expected for
  // near misses; "list", the empty word and "--HELP" get the usage alone.
  for (const auto& [args, hint] : cases) {
    Result r = marker(root.path(), args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage + hint) << ::testing::PrintToString(args);
  }
  // One root serves all rows, so this single check at the end shows that none of them created the
  // folder.
  EXPECT_FALSE(exists(root / ".claude"));
}

TEST(MarkerCmd, PathFollowsProjectRoot) {
  TempDir cwd, project;
  ::Run r;
  // Built by hand because the marker helper would set both places to the same folder.
  r.args = {"orchestrator-helper", "marker", "create", "--remaining", "1"};
  r.cwd = cwd.path();
  // The test does not create sub, so the expected path comes from folding the text: "sub/.."
  // cancels out and the trailing slash goes too.
  r.env = {{"PROJECT_ROOT", project.path() + "/sub/../"}};
  Result res = run(r);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, "Marker created: " + markerPath(project.path()) + "\n");  // cleaned
  EXPECT_TRUE(exists(markerPath(project.path())));
  // The working directory must stay untouched when PROJECT_ROOT names another folder.
  EXPECT_FALSE(exists(cwd / ".claude"));

  // Unset or empty: the working directory.
  for (bool empty : {false, true}) {
    TempDir here;
    ::Run u;
    u.args = {"orchestrator-helper", "marker", "create"};
    u.cwd = here.path();
    if (empty) {
      u.env = {{"PROJECT_ROOT", ""}};
    } else {
      // Absence is requested outright, so the result does not depend on whether the test process
      // itself has the variable.
      u.unsetEnv = {"PROJECT_ROOT"};
    }
    Result ures = run(u);
    EXPECT_EQ(ures.status, 0) << ures.err;
    EXPECT_EQ(ures.out, "Marker created: " + markerPath(here.path()) + "\n");
    EXPECT_TRUE(exists(markerPath(here.path())));
  }
}

}  // namespace
