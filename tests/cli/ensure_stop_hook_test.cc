// ensure-stop-hook: registers this executable's Stop hook in an agent host settings file
// without disturbing the other settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>

#include "cli_helper.h"

namespace {

// The command writes its own path with symbolic links resolved, so the expected text needs the
// same form. realpath requires a buffer of PATH_MAX bytes; if it fails, the path from the build is
// used unchanged.
std::string resolvedExe() {
  char buf[PATH_MAX];
  if (!realpath(QUORVANE_BIN, buf)) return QUORVANE_BIN;
  return buf;
}

// This must stay above kWanted, which is built from it: globals of one source file are initialised
// in the order of their definitions.
const std::string kExe = resolvedExe();
const std::string kWanted = kExe + " stop-hook";

// The working directory and PROJECT_ROOT are the same folder here, so a test that must tell the
// two apart builds its own Run, as PathIsUsedAsGiven does.
Result ensure(const std::string& cwd, std::vector<std::string> args) {
  ::Run r;
  r.args = {"ensure-stop-hook"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.cwd = cwd;
  r.env = {{"PROJECT_ROOT", cwd}};
  return run(r);
}

// The path goes in unescaped, so a caller whose path holds characters that JSON output escapes
// must pass the escaped form.
std::string answer(bool changed, const std::string& path, const std::string& reason) {
  return std::string("{\"changed\":") + (changed ? "true" : "false") + ",\"ok\":true,\"path\":\"" + path +
         "\",\"reason\":\"" + reason + "\"}\n";
}

// The one hook object as written at `depth` levels of indentation; the command is JSON-escaped.
std::string hookObject(const std::string& command, const std::string& timeout, int depth) {
  // Two spaces per level, so depth 5 gives 10. The first line is indented too and no line feed
  // follows the closing brace, which lets the caller add a comma or a line feed. The timeout is
  // inserted without quotes, as a JSON number.
  std::string in(size_t(depth) * 2, ' ');
  return in + "{\n" + in + "  \"command\": \"" + command + "\",\n" + in + "  \"timeout\": " + timeout + ",\n" + in +
         "  \"type\": \"command\"\n" + in + "}";
}

// A new registration group inside hooks.Stop.
std::string newGroup(const std::string& command, const std::string& timeout) {
  // The group itself sits at a fixed six spaces, three levels deep under hooks.Stop, which puts
  // its hook object at depth 5. It ends without a line feed, so it can stand last in the array.
  return "      {\n"
         "        \"hooks\": [\n" +
         hookObject(command, timeout, 5) +
         "\n"
         "        ]\n"
         "      }";
}

// A settings file holding only this system's Stop group; no final line feed.
std::string onlyOurs(const std::string& command = kWanted, const std::string& timeout = "10") {
  return "{\n  \"hooks\": {\n    \"Stop\": [\n" + newGroup(command, timeout) + "\n    ]\n  }\n}";
}

// Used after a rewrite to check that no temporary file stays beside the settings.
std::vector<std::string> tmpFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& name : listDir(dir)) {
    if (name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

struct stat statOf(const std::string& path) {
  // Zeroed first, because the result of stat is not checked: for a missing file the fields read as
  // 0 instead of holding stray values.
  struct stat st{};
  stat(path.c_str(), &st);
  return st;
}

TEST(EnsureStopHookCmd, CreatesThenLeavesAlone) {
  TempDir root;
  std::string settings = root / ".claude/settings.json";
  Result r = ensure(root.path(), {"--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, answer(true, settings, "created"));
  EXPECT_EQ(r.err, "");
  std::string created = readText(settings);
  EXPECT_EQ(created, onlyOurs());
  // Taken between the two runs. Replacing the file by a rename would change its inode, and writing
  // it in place would change its modification time, so comparing both shows that the second run
  // did not write at all. The nanoseconds matter because both runs can fall within one second.
  struct stat before = statOf(settings);

  Result again = ensure(root.path(), {"--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, answer(false, settings, "already_configured"));
  EXPECT_EQ(readText(settings), created);
  struct stat after = statOf(settings);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(listDir(root / ".claude"), std::vector<std::string>{"settings.json"});
}

TEST(EnsureStopHookCmd, CommandIsNormalisedToThisExecutable) {
  const std::pair<std::string, std::string> cases[] = {
      {"quorvane stop-hook", kWanted},
      {"/some/where/quorvane   stop-hook\t--x", kWanted + " --x"},
      {"  quorvane stop-hook  ", kWanted},
      {"stop-hook", kExe},
      {"a&b <x>", kExe + " \\u003cx\\u003e"},
      {"   ", "   "},  // no words: unchanged
  };
  for (const auto& [given, written] : cases) {
    // A new folder for each case keeps the answer at "created"; a file left by an earlier case
    // would lead to another reason.
    TempDir root;
    std::string settings = root / "settings.json";
    Result r = ensure(root.path(), {"--settings", settings, "--command", given});
    EXPECT_EQ(r.out, answer(true, settings, "created")) << given;
    EXPECT_EQ(readText(settings), onlyOurs(written)) << given;
  }
}

TEST(EnsureStopHookCmd, TimeoutOption) {
  struct Case {
    std::vector<std::string> opts;
    std::string timeout;
  };
  // Only whole numbers are accepted. A rejected value leaves the one before it in force, so 30
  // then abc stays 30, while abc then 45 gives 45; with no accepted value the default of 10 holds.
  const Case cases[] = {
      {{}, "10"},
      {{"--timeout", "30"}, "30"},
      {{"--timeout", "abc"}, "10"},
      {{"--timeout", "1.5"}, "10"},
      {{"--timeout", "30", "--timeout", "abc"}, "30"},
      {{"--timeout", "abc", "--timeout", "45"}, "45"},
      {{"--timeout"}, "10"},
      // The rejected word is consumed all the same: the second --settings is no option here.
      {{"--timeout", "--settings", "elsewhere.json"}, "10"},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::string settings = root / "settings.json";
    std::vector<std::string> args{"--settings", settings, "--command", "quorvane stop-hook"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    Result r = ensure(root.path(), args);
    std::string label = ::testing::PrintToString(c.opts);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.out, answer(true, settings, "created")) << label;
    EXPECT_EQ(readText(settings), onlyOurs(kWanted, c.timeout)) << label;
    // The working directory is the root, so a second --settings taken as an option would have put
    // its file here.
    EXPECT_FALSE(exists(root / "elsewhere.json")) << label;
  }
}

TEST(EnsureStopHookCmd, AddsBesideOtherSettings) {
  TempDir root;
  std::string settings = root / ".claude/settings.json";
  writeText(settings,
            "{\"model\": \"opus\", \"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": "
            "[{\"type\": \"command\", \"command\": \"lint && test\", \"timeout\": 1.50}]}], "
            "\"Stop\": [{\"matcher\": \"\", \"hooks\": [{\"type\": \"command\", \"command\": \"echo bye\"}]}]}, "
            "\"env\": {\"B\": \"2\", \"A\": \"1\"}, \"size\": 1e2, \"list\": []}");
  // Set before the run, so that the check further down can tell a kept mode from the 0644 that a
  // new file commonly gets.
  chmod(settings.c_str(), 0600);
  Result r = ensure(root.path(), {"--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, answer(true, settings, "added"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readText(settings),
            "{\n"
            "  \"env\": {\n"
            "    \"A\": \"1\",\n"
            "    \"B\": \"2\"\n"
            "  },\n"
            "  \"hooks\": {\n"
            "    \"PreToolUse\": [\n"
            "      {\n"
            "        \"hooks\": [\n" +
                hookObject("lint \\u0026\\u0026 test", "1.5", 5) +
                "\n"
                "        ],\n"
                "        \"matcher\": \"Bash\"\n"
                "      }\n"
                "    ],\n"
                "    \"Stop\": [\n"
                "      {\n"
                "        \"hooks\": [\n"
                "          {\n"
                "            \"command\": \"echo bye\",\n"
                "            \"type\": \"command\"\n"
                "          }\n"
                "        ],\n"
                "        \"matcher\": \"\"\n"
                "      },\n" +
                newGroup(kWanted, "10") +
                "\n"
                "    ]\n"
                "  },\n"
                "  \"list\": [],\n"
                "  \"model\": \"opus\",\n"
                "  \"size\": 100\n"
                "}");
  // The mask drops the file type bits of st_mode and leaves the permission bits.
  EXPECT_EQ(statOf(settings).st_mode & 07777, 0600u);  // a private file stays private
  EXPECT_EQ(tmpFiles(root / ".claude"), std::vector<std::string>{});

  // The entry now stands in the second Stop group, so finding it shows that the search goes on
  // past a group holding only foreign hooks.
  Result again = ensure(root.path(), {"--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(again.out, answer(false, settings, "already_configured"));
}

TEST(EnsureStopHookCmd, ReplacesMisshapenHooksAndStop) {
  struct Case {
    std::string before, after;
  };
  // A hooks value that is not an object, or a Stop that is not an array, is replaced and its old
  // content dropped, while sibling keys such as Other stay. The reason is "added" even for {},
  // since "created" is kept for a file that did not exist.
  const Case cases[] = {
      {"{}", onlyOurs()},
      {"{\"hooks\": [1, 2]}", onlyOurs()},
      {"{\"hooks\": null}", onlyOurs()},
      {"{\"hooks\": {\"Stop\": {\"x\": 1}}}", onlyOurs()},
      {"{\"hooks\": {\"Stop\": \"none\", \"Other\": 1}}",
       "{\n  \"hooks\": {\n    \"Other\": 1,\n    \"Stop\": [\n" + newGroup(kWanted, "10") + "\n    ]\n  }\n}"},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::string settings = root / "settings.json";
    writeText(settings, c.before);
    Result r = ensure(root.path(), {"--settings", settings, "--command", "quorvane stop-hook"});
    EXPECT_EQ(r.status, 0) << c.before;
    EXPECT_EQ(r.out, answer(true, settings, "added")) << c.before;
    EXPECT_EQ(readText(settings), c.after) << c.before;
  }
}

TEST(EnsureStopHookCmd, NormalisesOnlyTheFirstMatchingEntry) {
  TempDir root;
  std::string settings = root / "settings.json";
  // The search has to pass over a string group, a hooks value that is no array, a bare number, a
  // numeric command and a foreign command before it reaches /old/path/quorvane. That entry's
  // timeout is already 10, so only its command changes. The two later entries keep their old paths
  // and their timeouts of 5 and 3.
  writeText(settings,
            "{\"zz\": true, \"hooks\": {\"Stop\": [\"str\", {\"hooks\": \"nope\"}, "
            "{\"hooks\": [7, {\"command\": 5}, {\"type\": \"command\", \"command\": \"echo first\"}]}, "
            "{\"hooks\": [{\"type\": \"command\", \"command\": \"/old/path/quorvane stop-hook\", \"timeout\": 10}, "
            "{\"type\": \"command\", \"command\": \"/older/quorvane stop-hook\", \"timeout\": 5}]}, "
            "{\"hooks\": [{\"command\": \"/old2/quorvane stop-hook\", \"timeout\": 3}]}]}}");
  Result r = ensure(root.path(), {"--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(r.status, 0);
  // "changed" is false although the file was rewritten; only the reason tells this case from
  // already_configured.
  EXPECT_EQ(r.out, answer(false, settings, "hook_normalized"));
  EXPECT_EQ(readText(settings),
            "{\n"
            "  \"hooks\": {\n"
            "    \"Stop\": [\n"
            "      \"str\",\n"
            "      {\n"
            "        \"hooks\": \"nope\"\n"
            "      },\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          7,\n"
            "          {\n"
            "            \"command\": 5\n"
            "          },\n"
            "          {\n"
            "            \"command\": \"echo first\",\n"
            "            \"type\": \"command\"\n"
            "          }\n"
            "        ]\n"
            "      },\n"
            "      {\n"
            "        \"hooks\": [\n" +
                hookObject(kWanted, "10", 5) + ",\n" + hookObject("/older/quorvane stop-hook", "5", 5) +
                "\n"
                "        ]\n"
                "      },\n"
                "      {\n"
                "        \"hooks\": [\n"
                "          {\n"
                "            \"command\": \"/old2/quorvane stop-hook\",\n"
                "            \"timeout\": 3\n"
                "          }\n"
                "        ]\n"
                "      }\n"
                "    ]\n"
                "  },\n"
                "  \"zz\": true\n"
                "}");
  EXPECT_EQ(tmpFiles(root.path()), std::vector<std::string>{});

  std::string normalised = readText(settings);
  // The first match is now in its normal form and ends the search, so the older entries behind it
  // do not cause another rewrite.
  Result again = ensure(root.path(), {"--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(again.out, answer(false, settings, "already_configured"));
  EXPECT_EQ(readText(settings), normalised);
}

TEST(EnsureStopHookCmd, TimeoutOfTheFoundEntry) {
  struct Case {
    std::string timeoutField;  // as it stands in the file, "" for none
    bool rewritten;
  };
  // The fraction is cut off before the comparison: 10.9 counts as 10 and is left alone, while 9.99
  // counts as 9 and is rewritten. A quoted "10", null, true or a missing field is not a number and
  // is rewritten as well.
  const Case cases[] = {
      {"10", false},   {"10.0", false}, {"10.9", false}, {"1e1", false},  {"\"10\"", true},
      {"11", true},    {"9.99", true},  {"null", true},  {"true", true},  {"", true},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::string settings = root / "settings.json";
    std::string timeout = c.timeoutField.empty() ? "" : ",\"timeout\":" + c.timeoutField;
    // The text is compact, on one line, whereas the command writes indented output. An unchanged
    // file therefore proves that nothing was written, not merely that the values are equal.
    std::string before = "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"command\":\"" + kWanted + "\"" + timeout +
                         ",\"type\":\"command\"}]}]}}";
    writeText(settings, before);
    Result r = ensure(root.path(), {"--settings", settings, "--command", "quorvane stop-hook"});
    EXPECT_EQ(r.status, 0) << c.timeoutField;
    if (c.rewritten) {
      EXPECT_EQ(r.out, answer(false, settings, "hook_normalized")) << c.timeoutField;
      EXPECT_EQ(readText(settings), onlyOurs()) << c.timeoutField;
    } else {
      EXPECT_EQ(r.out, answer(false, settings, "already_configured")) << c.timeoutField;
      EXPECT_EQ(readText(settings), before) << c.timeoutField;
    }
  }
}

TEST(EnsureStopHookCmd, MissingArguments) {
  TempDir root;
  std::string settings = root / "new/settings.json";
  // Each with the line that names what is missing.
  const std::string noSettings = "missing or empty: --settings\n", noCommand = "missing or empty: --command\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "missing or empty: --settings, --command\n"},
      {{"--settings", settings}, noCommand},
      {{"--command", "quorvane stop-hook"}, noSettings},
      {{"--settings", "", "--command", "quorvane stop-hook"}, noSettings},
      {{"--settings", settings, "--command", ""}, noCommand},
      {{"--command", "quorvane stop-hook", "--settings"},
       noSettings + "--settings stands last without its value, so it is ignored (--settings F)\n"},
  };
  for (const auto& [args, err] : cases) {
    Result r = ensure(root.path(), args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "{\"error\":\"missing_required_args\",\"ok\":false}\n");
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
  }
  EXPECT_FALSE(exists(root / "new"));
}

TEST(EnsureStopHookCmd, InvalidJsonIsLeftAlone) {
  // The first five are valid JSON but not objects, and get the same error as broken text. An empty
  // file is an error too, not a reason to start afresh, and so is text after a complete object.
  for (const char* content : {"null", "[]", "[{\"hooks\": {}}]", "\"text\"", "42", "{bad", "", "{} x"}) {
    TempDir root;
    std::string settings = root / "settings.json";
    writeText(settings, content);
    Result r = ensure(root.path(), {"--settings", settings, "--command", "quorvane stop-hook"});
    EXPECT_EQ(r.status, 1) << content;
    EXPECT_EQ(r.out, "{\"error\":\"invalid_json\",\"ok\":false,\"path\":\"" + settings + "\"}\n") << content;
    EXPECT_EQ(readText(settings), content);
    // The refusal leaves nothing beside the file, such as a temporary copy.
    EXPECT_EQ(listDir(root.path()), std::vector<std::string>{"settings.json"});
  }
}

TEST(EnsureStopHookCmd, FolderAndWriteFailures) {
  TempDir root;
  writeText(root / "blocker", "a file, not a folder");
  // The parent path runs through a regular file, so the folder cannot be created and the command
  // stops before any write.
  Result mk = ensure(root.path(), {"--settings", root / "blocker/sub/settings.json", "--command", "quorvane stop-hook"});
  EXPECT_EQ(mk.status, 1);
  EXPECT_EQ(mk.out, "{\"error\":\"mkdir_failed\",\"ok\":false}\n");
  EXPECT_EQ(readText(root / "blocker"), "a file, not a folder");

  // A folder at the settings path is not an existing file, and a plain write cannot replace it.
  std::filesystem::create_directories(root / ".claude/settings.json");
  Result wr = ensure(root.path(), {"--settings", root / ".claude/settings.json", "--command", "quorvane stop-hook"});
  EXPECT_EQ(wr.status, 1);
  EXPECT_EQ(wr.out, "{\"error\":\"write_failed\",\"ok\":false}\n");
  EXPECT_TRUE(std::filesystem::is_directory(root / ".claude/settings.json"));
  // The failed write must not leave a temporary file next to the folder.
  EXPECT_EQ(listDir(root / ".claude"), std::vector<std::string>{"settings.json"});
}

TEST(EnsureStopHookCmd, PathIsUsedAsGiven) {
  // Two folders, so that the working directory and PROJECT_ROOT differ: the relative path is
  // resolved against the first, and the answer repeats it as given instead of making it absolute.
  TempDir root, other;
  ::Run r;
  r.args = {"ensure-stop-hook", "--settings", ".claude/settings.json", "--command", "quorvane stop-hook"};
  r.cwd = root.path();
  r.env = {{"PROJECT_ROOT", other.path()}};
  Result res = run(r);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.out, answer(true, ".claude/settings.json", "created"));
  EXPECT_EQ(readText(root / ".claude/settings.json"), onlyOurs());
  EXPECT_FALSE(exists(other / ".claude"));

  // The answer escapes the path like any JSON text.
  std::string odd = root / "a&b/settings.json";
  Result esc = ensure(root.path(), {"--settings", odd, "--command", "quorvane stop-hook"});
  EXPECT_EQ(esc.out, answer(true, root.path() + "/a\\u0026b/settings.json", "created"));
  // Only the printed answer is escaped; the folder on disk is named with a plain &.
  EXPECT_TRUE(exists(odd));
}

}  // namespace
