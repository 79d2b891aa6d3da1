// orchestrator-helper agents-build and agents-resolve: the plan file byte for byte, the
// round trip for every task, and every error code with the files left untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli_helper.h"

namespace {

// A text as a JSON string literal.
std::string jsonString(const std::string& s) { return nlohmann::json(s).dump(); }

// The action goes in front of the caller's flags, so the tests pass flags alone. `args` is taken
// by value: the insert changes a copy, and a case's list can still be printed unchanged when an
// expectation fails.
Result helper(const std::string& cwd, const std::string& action, std::vector<std::string> args) {
  args.insert(args.begin(), {"orchestrator-helper", action});
  return quorvane(args, cwd);
}

// This is the whole of standard output for a failed call, closing line feed included. The code is
// pasted in without escaping, so it must hold nothing that JSON would escape.
std::string failure(const std::string& code) { return "{\"error\":\"" + code + "\",\"ok\":false}\n"; }

// The createdAt value of the plan's front matter.
std::string createdAtOf(const std::string& plan) {
  // The line feed and the bare key tie the match to a front matter line. The JSON block spells the
  // same key indented and in quotes, so it cannot match here.
  const std::string key = "\ncreatedAt: \"";
  size_t at = plan.find(key);
  if (at == std::string::npos) return "";
  // A stamp such as 2024-01-02T03:04:05Z is exactly 20 characters long. If the plan ends sooner,
  // substr returns what is left, and isStamp then rejects it for its length.
  return plan.substr(at + key.size(), 20);
}

// Checks the shape only: each d stands for one digit and other characters must match literally. A
// month of 99 would pass, while the empty string that createdAtOf gives for a missing key fails.
bool isStamp(const std::string& s) {
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  // Equal lengths are settled first, because the loop uses one index for both strings.
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    // The conditional picks the test for the position: not a digit where the shape has d,
    // otherwise different from the shape's character. The cast is needed because isdigit is
    // undefined for negative char values.
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
  }
  return true;
}

// One task entry at the exact indentation of the plan. `fallback` is inserted raw, so the caller
// supplies the quotes: "\"none\"" yields a JSON string, "false" yields the bare boolean. `last`
// drops the comma that would otherwise follow the closing brace.
std::string taskJSON(const std::string& name, const std::string& primary, const std::string& fallback, bool last) {
  return "        \"" + name + "\": {\n          \"primary\": \"" + primary + "\",\n          \"fallback\": " + fallback +
         "\n        }" + (last ? "\n" : ",\n");
}

// `dir` must stay the first member: members are initialized in declaration order, and the two
// paths are built from it before the constructor body writes the files.
struct Fixture {
  TempDir dir;
  std::string state = dir / "state.md";
  std::string complexity = dir / "complexity.json";
  Fixture() {
    // agentsFile names out/agents.md, the path the first test also passes as --output, which lets
    // agents-resolve find that plan through --state-file. The epic name holds <, & and > because
    // the plan's heading keeps them plain while its JSON escapes them.
    writeText(state,
              "---\nepic: \"3\"\nepicName: \"Auth <& Login>\"\nagentsFile: \"" + dir.path() +
                  "/out/agents.md\"\nstatus: \"READY\"\n---\n\n# Orchestration\n");
    // The levels cover normalizing: " High " becomes high, an empty level becomes medium, and low
    // stays as it is. The quotes in the first title must be escaped in the plan, and the extra
    // "ok" key must do no harm.
    writeText(complexity, R"({"stories": [
      {"storyId": "3.1", "title": "Sign \"in\"", "complexity": {"level": " High ", "score": 9}, "ok": true},
      {"storyId": "3.2", "title": "Sign out", "complexity": {"level": "", "score": 1}},
      {"storyId": "3.3", "title": "Reset", "complexity": {"level": "low", "score": 2}}]})");
  }
};

// Settings are layered from the default through perTask to the story's complexity. For 3.1 dev,
// perTask gives codex with fallback claude, then the high override replaces only the primary,
// leaving claude and claude. The low block sits at the top level instead of under
// complexityOverrides and still applies: it makes codex the primary of 3.3 auto.
const std::string kConfig =
    R"({"defaultFallback": "none", "perTask": {"dev": {"primary": "codex", "fallback": "claude"}},
        "complexityOverrides": {"high": {"dev": {"primary": "claude"}, "review": {"fallback": "None"}}},
        "low": {"auto": {"primary": "codex"}}})";

TEST(AgentsPlan, BuildWritesThePlanAndResolveReadsEveryTask) {
  Fixture f;
  std::string out = f.dir / "out/agents.md";  // the folder does not exist yet
  Result b = helper(f.dir.path(), "agents-build",
                    {"--state-file", f.state, "--complexity-file", f.complexity, "--output", out, "--config-json", kConfig});
  EXPECT_EQ(b.out, "{\"ok\":true,\"path\":\"" + out + "\",\"stories\":3}\n");
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.err, "");

  std::string plan = readText(out);
  // The build time cannot be known beforehand, so it is read from the plan, checked for shape, and
  // then put into the expected text. That also requires the front matter and the JSON to carry the
  // same stamp.
  std::string created = createdAtOf(plan);
  EXPECT_TRUE(isStamp(created)) << created;
  std::string want = "---\nstateFile: \"" + f.state + "\"\ncreatedAt: \"" + created +
                     "\"\n---\n\n# Agents Plan: Auth <& Login>\n\n```json\n{\n  \"version\": \"1.0.0\",\n  \"stateFile\": \"" +
                     f.state +
                     "\",\n  \"epic\": \"3\",\n  \"epicName\": \"Auth \\u003c\\u0026 Login\\u003e\",\n  \"createdAt\": \"" +
                     created + "\",\n  \"stories\": [\n";
  want += "    {\n      \"storyId\": \"3.1\",\n      \"title\": \"Sign \\\"in\\\"\",\n      \"complexity\": \"high\",\n"
          "      \"tasks\": {\n";
  // Tasks come in alphabetical order. The override's "None" for review is written as the boolean
  // false, whereas the default "none" stays a string.
  want += taskJSON("auto", "claude", "\"none\"", false) + taskJSON("create", "claude", "\"none\"", false) +
          taskJSON("dev", "claude", "\"claude\"", false) + taskJSON("review", "claude", "false", true);
  want += "      }\n    },\n";
  want += "    {\n      \"storyId\": \"3.2\",\n      \"title\": \"Sign out\",\n      \"complexity\": \"medium\",\n"
          "      \"tasks\": {\n";
  // Story 3.2 is medium, for which the config has no override, so dev shows the plain perTask pair
  // and the other tasks show the defaults.
  want += taskJSON("auto", "claude", "\"none\"", false) + taskJSON("create", "claude", "\"none\"", false) +
          taskJSON("dev", "codex", "\"claude\"", false) + taskJSON("review", "claude", "\"none\"", true);
  want += "      }\n    },\n";
  want += "    {\n      \"storyId\": \"3.3\",\n      \"title\": \"Reset\",\n      \"complexity\": \"low\",\n"
          "      \"tasks\": {\n";
  want += taskJSON("auto", "codex", "\"none\"", false) + taskJSON("create", "claude", "\"none\"", false) +
          taskJSON("dev", "codex", "\"claude\"", false) + taskJSON("review", "claude", "\"none\"", true);
  want += "      }\n    }\n  ]\n}\n```\n";
  EXPECT_EQ(plan, want);
  struct stat st{};
  // An assertion, because the mode below means nothing if stat failed.
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Through the state document's agentsFile, for every story and task.
  struct Want {
    std::string story, task, complexity, primary, fallback;
  };
  // The fallback is a string in what agents-resolve prints, and the plan's "none" and its boolean
  // false both come back as "false". For example 3.1 create (stored as "none") and 3.1 review
  // (stored as false) give the same answer.
  const Want wants[] = {
      {"3.1", "create", "high", "claude", "false"}, {"3.1", "dev", "high", "claude", "claude"},
      {"3.1", "auto", "high", "claude", "false"},   {"3.1", "review", "high", "claude", "false"},
      {"3.2", "create", "medium", "claude", "false"}, {"3.2", "dev", "medium", "codex", "claude"},
      {"3.2", "auto", "medium", "claude", "false"},   {"3.2", "review", "medium", "claude", "false"},
      {"3.3", "create", "low", "claude", "false"},    {"3.3", "dev", "low", "codex", "claude"},
      {"3.3", "auto", "low", "codex", "false"},       {"3.3", "review", "low", "claude", "false"},
  };
  for (const auto& w : wants) {
    Result r = helper(f.dir.path(), "agents-resolve", {"--state-file", f.state, "--story", w.story, "--task", w.task});
    EXPECT_EQ(r.out, "{\"complexity\":\"" + w.complexity + "\",\"fallback\":\"" + w.fallback +
                         "\",\"ok\":true,\"primary\":\"" + w.primary + "\",\"story\":\"" + w.story +
                         "\",\"task\":\"" + w.task + "\"}\n")
        << w.story << " " << w.task;
    EXPECT_EQ(r.status, 0);
  }

  // A later build replaces the plan.
  Result again = helper(f.dir.path(), "agents-build", {"--state-file", f.state, "--complexity-file", f.complexity,
                                                       "--output", out, "--config-json", "null"});
  EXPECT_EQ(again.status, 0);
  Result r = helper(f.dir.path(), "agents-resolve", {"--agents-file", out, "--story", "3.1", "--task", "dev"});
  EXPECT_EQ(r.out,
            "{\"complexity\":\"high\",\"fallback\":\"codex\",\"ok\":true,\"primary\":\"claude\",\"story\":\"3.1\","
            "\"task\":\"dev\"}\n");
}

// A null story list counts as an empty one, not as a parse failure.
TEST(AgentsPlan, BuildWithoutStories) {
  Fixture f;
  writeText(f.complexity, "{\"stories\": null}");
  std::string out = f.dir / "agents.md";
  Result b = helper(f.dir.path(), "agents-build", {"--state-file", f.state, "--complexity-file", f.complexity,
                                                   "--output", out, "--config-json", "{}"});
  EXPECT_EQ(b.out, "{\"ok\":true,\"path\":\"" + out + "\",\"stories\":0}\n");
  std::string plan = readText(out);
  // The search runs from the JSON createdAt to the closing fence, which pins the empty list to
  // `[]` on one line, unlike the spread layout used when there are stories.
  EXPECT_NE(plan.find("\"createdAt\": \"" + createdAtOf(plan) + "\",\n  \"stories\": []\n}\n```\n"), std::string::npos)
      << plan;
}

TEST(AgentsPlan, BuildErrors) {
  Fixture f;
  std::string out = f.dir / "out/agents.md";
  std::string fifo = f.dir / "fifo.json";
  // No process writes to this fifo, and an ordinary open for reading would wait for a writer. The
  // build has to report a read failure instead of hanging.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string badScore = f.dir / "score.json";
  // The level is valid here, so the fractional score alone must cause the parse failure. The next
  // file does the reverse: its level is an object and it has no score.
  writeText(badScore, R"({"stories": [{"storyId": "1.1", "complexity": {"level": "low", "score": 2.5}}]})");
  std::string badLevel = f.dir / "level.json";
  writeText(badLevel, R"({"stories": [{"storyId": "1.1", "complexity": {"level": {"x": 1}}}]})");
  std::string notJSON = f.dir / "text.json";
  writeText(notJSON, "stories: []\n");
  std::string aFile = f.dir / "plain";
  // A regular file that one case uses as a parent folder: nothing can be created beneath it, so
  // making the output folder fails.
  writeText(aFile, "x");

  struct Case {
    std::vector<std::string> args;
    std::string code;
    // Cases that leave this out expect standard error to be empty.
    std::string err = "";  // the line that names what is missing
  };
  const std::string noConfig = "missing or empty: --config-json\n";
  // An absent flag, an empty value, a value of white space alone and a last flag without its value
  // all count as missing. When several are missing they are named on one line in a fixed order. A
  // config must also be an object: "{}" passes, while "[]" and broken JSON give invalid_config.
  const Case cases[] = {
      {{"--complexity-file", f.complexity, "--output", out, "--config-json", "{}"}, "missing_args",
       "missing or empty: --state-file\n"},
      {{"--state-file", "", "--complexity-file", f.complexity, "--output", out, "--config-json", "{}"}, "missing_args",
       "missing or empty: --state-file\n"},
      {{"--state-file", f.state, "--output", out, "--config-json", "{}"}, "missing_args",
       "missing or empty: --complexity-file\n"},
      {{"--state-file", f.state, "--complexity-file", f.complexity, "--config-json", "{}"}, "missing_args",
       "missing or empty: --output\n"},
      {{"--state-file", f.state, "--complexity-file", f.complexity, "--output", out}, "missing_args", noConfig},
      {{"--state-file", f.state, "--complexity-file", f.complexity, "--output", out, "--config-json", " \n "},
       "missing_args", noConfig},
      {{"--state-file", f.state, "--complexity-file", f.complexity, "--output", out, "--config-json"}, "missing_args",
       noConfig + "--config-json stands last without its value, so it is ignored (--config-json '{}')\n"},
      {{"--output", out}, "missing_args", "missing or empty: --state-file, --complexity-file, --config-json\n"},
      {{"--state-file", f.dir / "none.md", "--complexity-file", f.complexity, "--output", out, "--config-json", "{}"},
       "file_not_found"},
      {{"--state-file", f.state, "--complexity-file", f.dir / "none.json", "--output", out, "--config-json", "{}"},
       "file_not_found"},
      {{"--state-file", f.state, "--complexity-file", f.complexity, "--output", out, "--config-json", "[]"},
       "invalid_config"},
      {{"--state-file", f.state, "--complexity-file", f.complexity, "--output", out, "--config-json", "{bad"},
       "invalid_config"},
      {{"--state-file", f.state, "--complexity-file", fifo, "--output", out, "--config-json", "{}"},
       "complexity_read_failed"},
      {{"--state-file", f.state, "--complexity-file", f.dir.path(), "--output", out, "--config-json", "{}"},
       "complexity_read_failed"},
      {{"--state-file", f.state, "--complexity-file", badScore, "--output", out, "--config-json", "{}"},
       "complexity_parse_failed"},
      {{"--state-file", f.state, "--complexity-file", badLevel, "--output", out, "--config-json", "{}"},
       "complexity_parse_failed"},
      {{"--state-file", f.state, "--complexity-file", notJSON, "--output", out, "--config-json", "{}"},
       "complexity_parse_failed"},
      {{"--state-file", f.state, "--complexity-file", f.complexity, "--output", aFile + "/sub/agents.md",
        "--config-json", "{}"},
       "output_dir_failed"},
      {{"--state-file", f.state, "--complexity-file", f.complexity, "--output", f.dir / "taken", "--config-json", "{}"},
       "agents_write_failed"},
  };
  // A folder stands where the plan file should go, so the write itself fails. It is made before
  // the listing below, which would otherwise differ at the end.
  ASSERT_EQ(mkdir((f.dir / "taken").c_str(), 0755), 0);
  auto before = listDir(f.dir.path());
  for (const auto& c : cases) {
    Result r = helper(f.dir.path(), "agents-build", c.args);
    EXPECT_EQ(r.out, failure(c.code)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(listDir(f.dir.path()), before);  // nothing written, not even the output folder
  // The refused target must still be an empty folder, with no partial file left inside.
  EXPECT_EQ(listDir(f.dir / "taken"), std::vector<std::string>{});
  EXPECT_EQ(readText(aFile), "x");

  // A failed build leaves an earlier plan as it was.
  std::string old = f.dir / "old.md";
  writeText(old, "earlier plan\n");
  // One build fails on its config, the other on its complexity file. The first pair is spelled out
  // to give the list its element type, which lets the second be bare braces.
  for (const auto& [complexity, config] : {std::pair{f.complexity, std::string("[]")}, {badScore, std::string("{}")}}) {
    Result r = helper(f.dir.path(), "agents-build", {"--state-file", f.state, "--complexity-file", complexity,
                                                     "--output", old, "--config-json", config});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readText(old), "earlier plan\n");
  }
}

TEST(AgentsPlan, ResolveFindsThePlan) {
  TempDir dir;
  // The two entries for 1.1 hold different tasks, so asking for auto shows whether they are
  // merged: it must fail, since the first entry has only dev. The third story mixes the case of
  // its keys and has unusable values: a missing or empty primary, and fallbacks that are not
  // strings.
  const std::string planJSON =
      R"({"version": "1.0.0", "stories": [
          {"storyId": "1.1", "complexity": "low", "tasks": {"dev": {"primary": "codex", "fallback": "none"}}},
          {"storyId": "1.1", "complexity": "high", "tasks": {"auto": {"primary": "codex", "fallback": "claude"}}},
          {"STORYID": "1.2", "Complexity": "medium", "TASKS": {"dev": {"fallback": 7}, "auto": {"primary": "", "fallback": true}}}]})";
  std::string fenced = dir / "fenced.md";
  writeText(fenced, "---\nstateFile: \"x\"\n---\n\n# Agents Plan: E\n\n```json\n" + planJSON + "\n```\n");
  std::string bare = dir / "bare.json";
  // A plan may also be plain JSON with no fence, with white space around it.
  writeText(bare, "\n  " + planJSON + "\n\n");
  std::string state = dir / "state.md";
  writeText(state, "---\nagentsFile: \"" + bare + "\"\n---\n");
  std::string noPlanState = dir / "noplan.md";
  // A state document without agentsFile fails as agents_file_not_found, the same code as a state
  // document that does not exist.
  writeText(noPlanState, "---\nepic: \"1\"\n---\n");

  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err = "";  // a line naming the culprit: what is missing, a task outside the four
  };
  // Builds the exact success line with the keys in alphabetical order. The arguments are not
  // escaped, so they must be plain text.
  auto ok = [](const std::string& story, const std::string& task, const std::string& complexity,
               const std::string& primary, const std::string& fallback) {
    return "{\"complexity\":\"" + complexity + "\",\"fallback\":\"" + fallback + "\",\"ok\":true,\"primary\":\"" +
           primary + "\",\"story\":\"" + story + "\",\"task\":\"" + task + "\"}\n";
  };
  // A known task that the story lacks and a task name outside the four share one error code, but
  // only the second also explains itself on standard error. The story id is not trimmed: " 1.1"
  // does not find 1.1.
  const Case cases[] = {
      {{"--agents-file", fenced, "--story", "1.1", "--task", "dev"}, ok("1.1", "dev", "low", "codex", "false")},
      {{"--agents-file", bare, "--story", "1.1", "--task", "dev"}, ok("1.1", "dev", "low", "codex", "false")},
      {{"--state-file", state, "--story", "1.1", "--task", "dev"}, ok("1.1", "dev", "low", "codex", "false")},
      // --agents-file wins over the state document's plan.
      {{"--state-file", noPlanState, "--agents-file", fenced, "--story", "1.1", "--task", "dev"},
       ok("1.1", "dev", "low", "codex", "false")},
      // Only the first story with the id counts; ids and tasks match exactly.
      {{"--agents-file", fenced, "--story", "1.1", "--task", "auto"}, failure("task_not_found")},
      {{"--agents-file", fenced, "--story", "1.1", "--task", "Dev"}, failure("task_not_found"),
       "unknown value Dev for --task (one of create, dev, auto, review)\n"},
      {{"--agents-file", fenced, "--story", "1.3", "--task", "dev"}, failure("story_not_found")},
      {{"--agents-file", fenced, "--story", " 1.1", "--task", "dev"}, failure("story_not_found")},
      // Keys read regardless of case; an unusable fallback reads as empty, true as "true".
      {{"--agents-file", fenced, "--story", "1.2", "--task", "dev"}, ok("1.2", "dev", "medium", "", "")},
      {{"--agents-file", fenced, "--story", "1.2", "--task", "auto"}, ok("1.2", "auto", "medium", "", "true")},
      {{"--story", "1.1", "--task", "dev"}, failure("missing_args"),
       "missing or empty: --state-file or --agents-file\n"},
      {{"--agents-file", fenced, "--task", "dev"}, failure("missing_args"), "missing or empty: --story\n"},
      {{"--agents-file", fenced, "--story", "1.1", "--task", ""}, failure("missing_args"), "missing or empty: --task\n"},
      {{"--agents-file", fenced, "--story", "1.1", "--task"}, failure("missing_args"),
       "missing or empty: --task\n"
       "--task stands last without its value, so it is ignored (--task create|dev|auto|review)\n"},
      {{}, failure("missing_args"), "missing or empty: --story, --task, --state-file or --agents-file\n"},
      {{"--state-file", noPlanState, "--story", "1.1", "--task", "dev"}, failure("agents_file_not_found")},
      {{"--state-file", dir / "missing.md", "--story", "1.1", "--task", "dev"}, failure("agents_file_not_found")},
      {{"--agents-file", dir / "missing.md", "--story", "1.1", "--task", "dev"}, failure("agents_file_not_found")},
  };
  for (const auto& c : cases) {
    Result r = helper(dir.path(), "agents-resolve", c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    // The expected status follows from the expected output: 0 if it holds "ok":true, otherwise 1.
    EXPECT_EQ(r.status, c.out.find("\"ok\":true") != std::string::npos ? 0 : 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
}

// Whatever the titles, the epic name and the state file's path hold (fences, braces, line
// breaks, "---"), a plan that agents-build writes reads back in every later resolve.
TEST(AgentsPlan, EveryPlanReadsBack) {
  Fixture f;
  // Each text looks like a piece of the plan's own structure: a closing fence, a closing brace
  // with a fence on its own line, a complete JSON block, and a front matter delimiter. A reader
  // that simply took the first fence it met could cut the JSON short or pick the wrong block.
  const std::string tricky[] = {"} ```", "x}\n```\n", "```json {\"stories\": []} ```", "a --- b `c`"};
  for (const auto& text : tricky) {
    SCOPED_TRACE(text);
    std::string state = f.dir / "odd ```json {} ``` ---/state.md";
    // The quoted and escaped form serves both as the front matter value and as the JSON title, so
    // a line break in the text stays on one line as \n.
    std::string name = jsonString(text);
    writeText(state, "---\nepic: \"3\"\nepicName: " + name + "\n---\n");
    writeText(f.complexity, "{\"stories\": [{\"storyId\": \"3.1\", \"title\": " + name +
                                ", \"complexity\": {\"level\": \"low\", \"score\": 1}}]}");
    std::string out = f.dir / "plan.md";
    Result b = helper(f.dir.path(), "agents-build",
                      {"--state-file", state, "--complexity-file", f.complexity, "--output", out, "--config-json", "{}"});
    // The rounds share one output path. Going on after a failed build could read the plan of the
    // round before and pass by mistake.
    ASSERT_EQ(b.status, 0) << b.out;
    Result r = helper(f.dir.path(), "agents-resolve", {"--agents-file", out, "--story", "3.1", "--task", "dev"});
    EXPECT_EQ(r.out, "{\"complexity\":\"low\",\"fallback\":\"codex\",\"ok\":true,\"primary\":\"claude\",\"story\":\"3.1\","
                     "\"task\":\"dev\"}\n");
    std::string plan = readText(out);
    // Offset 4 skips the opening "---" and its line feed. The next "---" anywhere must be the one
    // that stands on a line of its own; the +1 steps over the line feed in front of it. The state
    // file's path contains "---" too, so writing it raw in the front matter would make the first
    // search stop too early.
    EXPECT_EQ(plan.find("---", 4), plan.find("\n---\n") + 1) << plan;  // the front matter ends at its own line
  }
}

TEST(AgentsPlan, ResolveBadPlans) {
  TempDir dir;
  std::string fifo = dir / "fifo.md";
  // As in the build test, a fifo without a writer must give a read error, not a wait.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string content;  // empty: use the fifo
    std::string code;
  };
  // Missing means no block that looks like an object: no fence, an array, or an opening brace that
  // is not closed. Invalid means such a block was found but does not parse or has the wrong types:
  // `[}` ends in a brace and so counts as invalid, while the same text without it counts as
  // missing. A task given as a string, a numeric storyId and stories given as an object are
  // invalid too.
  const Case cases[] = {
      {"", "agents_read_failed"},
      {"# Agents Plan\n\nno block here\n", "agents_json_missing"},
      {"```json\n[1, 2]\n```\n", "agents_json_missing"},
      {"```json\n{\"stories\": [\n```\n", "agents_json_missing"},
      {"```json\n{\"stories\": [}\n```\n", "agents_json_invalid"},
      {"```json\n{\"stories\": [{\"storyId\": \"1.1\", \"tasks\": {\"dev\": \"codex\"}}]}\n```\n",
       "agents_json_invalid"},
      {"{\"stories\": [{\"storyId\": 1.1}]}", "agents_json_invalid"},
      {"{\"stories\": {\"storyId\": \"1.1\"}}", "agents_json_invalid"},
  };
  for (const auto& c : cases) {
    std::string path = fifo;
    if (!c.content.empty()) {
      // The same file is overwritten for each case with content, so only the current text is read.
      path = dir / "plan.md";
      writeText(path, c.content);
    }
    Result r = helper(dir.path(), "agents-resolve", {"--agents-file", path, "--story", "1.1", "--task", "dev"});
    EXPECT_EQ(r.out, failure(c.code)) << c.content;
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
