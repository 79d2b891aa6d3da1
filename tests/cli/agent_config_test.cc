// agent-config: presets saved, updated under another letter case, listed, loaded and
// deleted; the file's exact form; every error code with the file left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_helper.h"
#include "text.h"

namespace {

// Runs the agent-config command in cwd. The list is taken by value, so the command word can go in
// front without changing the caller's; callers give only the subcommand and its options, and an
// empty list runs the command with no subcommand at all.
Result agentConfig(const std::string& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), "agent-config");
  return quorvane(args, cwd);
}

// The whole standard output of a failure that carries nothing but its code: compact, keys in byte
// order, one newline at the end. The code goes in unescaped, so it must hold no quote or
// backslash. Answers with a further field, such as name or subcommand, are spelled out where they
// are expected.
std::string failure(const std::string& code) { return "{\"error\":\"" + code + "\",\"ok\":false}\n"; }

// The createdAt values of the file, in order.
std::vector<std::string> stamps(const std::string& text) {
  std::vector<std::string> out;
  // The space after the colon matches the indented form of the file; the compact answer of list
  // has none, so this finds nothing there.
  const std::string key = "\"createdAt\": \"";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    // Takes 20 characters whatever the value's length. A shorter one brings along what follows it:
    // for "t" the result runs through the closing quote and the next line up to the space after
    // "config":. Such an entry still counts in the size, but is of no use as a stamp.
    out.push_back(text.substr(at + key.size(), 20));
  }
  return out;
}

// The steps share one file and each relies on what the one before left there, so their order
// matters.
TEST(AgentConfig, PresetLifecycle) {
  TempDir dir;
  std::string file = dir / "presets.json";

  // The file does not exist yet. For list that means no presets and success, while load and delete
  // fail to find the name; none of the three may create the file.
  EXPECT_EQ(agentConfig(dir.path(), {"list", "--file", file}).out, "{\"count\":0,\"ok\":true,\"presets\":[]}\n");
  Result load = agentConfig(dir.path(), {"load", "--file", file, "--name", "Fast"});
  EXPECT_EQ(load.out, "{\"error\":\"preset_not_found\",\"name\":\"Fast\",\"ok\":false}\n");
  EXPECT_EQ(load.status, 1);
  EXPECT_EQ(agentConfig(dir.path(), {"delete", "--file", file, "--name", "Fast"}).status, 1);
  EXPECT_FALSE(exists(file));

  Result save = agentConfig(dir.path(), {"save", "--file", file, "--name", "Fast", "--config-json",
                                         R"({"perTask": {"dev": {"primary": "codex"}}, "defaultPrimary": "claude"})"});
  EXPECT_EQ(save.out, "{\"action\":\"created\",\"name\":\"Fast\",\"ok\":true}\n");
  EXPECT_EQ(save.status, 0);
  // Names are kept as given, untrimmed.
  save = agentConfig(dir.path(), {"save", "--file", file, "--name", " Ünïcode ", "--config-json",
                                  R"({"b": [1, 2.50, 1e2], "a": "<&>"})"});
  EXPECT_EQ(save.out, "{\"action\":\"created\",\"name\":\" Ünïcode \",\"ok\":true}\n");
  // "fast" folds to the stored "Fast", so this is an update. The answer repeats the name as typed,
  // but the file keeps "Fast" and its place in the list. The configuration is replaced as a whole,
  // not merged: perTask and defaultPrimary are gone from the text expected below.
  save = agentConfig(dir.path(), {"save", "--file", file, "--name", "fast", "--config-json",
                                  R"({"z": {"y": 1, "x": null}, "defaultFallback": "none"})"});
  EXPECT_EQ(save.out, "{\"action\":\"updated\",\"name\":\"fast\",\"ok\":true}\n");

  std::string text = readText(file);
  // The stamps come from the clock, so they are read from the file and put back into the expected
  // text. The comparison still fixes their length, since the closing quote must follow the 20
  // characters directly.
  auto at = stamps(text);
  ASSERT_EQ(at.size(), 2u) << text;
  EXPECT_EQ(text,
            "{\n  \"version\": \"1.0.0\",\n  \"presets\": [\n"
            "    {\n      \"name\": \"Fast\",\n      \"createdAt\": \"" + at[0] + "\",\n"
            "      \"config\": {\n        \"defaultFallback\": \"none\",\n        \"z\": {\n"
            "          \"x\": null,\n          \"y\": 1\n        }\n      }\n    },\n"
            "    {\n      \"name\": \" Ünïcode \",\n      \"createdAt\": \"" + at[1] + "\",\n"
            "      \"config\": {\n        \"a\": \"\\u003c\\u0026\\u003e\",\n        \"b\": [\n"
            "          1,\n          2.5,\n          100\n        ]\n      }\n    }\n  ]\n}\n");
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_EQ(agentConfig(dir.path(), {"list", "--file", file}).out,
            "{\"count\":2,\"ok\":true,\"presets\":[{\"createdAt\":\"" + at[0] + "\",\"name\":\"Fast\"},{\"createdAt\":\"" +
                at[1] + "\",\"name\":\" Ünïcode \"}]}\n");
  // load answers with the stored name, "Fast", whereas delete below repeats the typed "FAST".
  EXPECT_EQ(agentConfig(dir.path(), {"load", "--file", file, "--name", "FAST"}).out,
            "{\"config\":{\"defaultFallback\":\"none\",\"z\":{\"x\":null,\"y\":1}},\"name\":\"Fast\",\"ok\":true}\n");
  // Unicode simple folding, but no trimming of the name.
  EXPECT_EQ(agentConfig(dir.path(), {"load", "--file", file, "--name", " üNÏCODE "}).status, 0);
  EXPECT_EQ(agentConfig(dir.path(), {"load", "--file", file, "--name", "Ünïcode"}).status, 1);

  Result del = agentConfig(dir.path(), {"delete", "--file", file, "--name", "FAST"});
  EXPECT_EQ(del.out, "{\"action\":\"deleted\",\"name\":\"FAST\",\"ok\":true}\n");
  EXPECT_EQ(del.status, 0);
  del = agentConfig(dir.path(), {"delete", "--file", file, "--name", "FAST"});
  EXPECT_EQ(del.out, "{\"error\":\"preset_not_found\",\"name\":\"FAST\",\"ok\":false}\n");
  EXPECT_EQ(del.status, 1);
  EXPECT_EQ(agentConfig(dir.path(), {"list", "--file", file}).out,
            "{\"count\":1,\"ok\":true,\"presets\":[{\"createdAt\":\"" + at[1] + "\",\"name\":\" Ünïcode \"}]}\n");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"presets.json"});  // no temporary file left
}

TEST(AgentConfig, ReadsWhatOthersWrote) {
  TempDir dir;
  std::string file = dir / "presets.json";
  // Keys in any case; presets stored twice under names that fold alike (the Kelvin sign
  // folds to k): load takes the first, delete removes both and keeps the order of the rest.
  // A preset without config (or with a null one) has an empty configuration object.
  writeText(file, R"({"PRESETS": [{"Name": "kit", "config": {"a": 1}}, {"name": "keep", "createdAt": "c"},
                                  {"name": "KIT", "config": {"a": 2}}, {"name": "last", "config": null}]})");
  EXPECT_EQ(agentConfig(dir.path(), {"load", "--file", file, "--name", "\u212Ait"}).out,
            "{\"config\":{\"a\":1},\"name\":\"kit\",\"ok\":true}\n");
  for (const char* name : {"keep", "last"}) {
    EXPECT_EQ(agentConfig(dir.path(), {"load", "--file", file, "--name", name}).out,
              "{\"config\":{},\"name\":\"" + std::string(name) + "\",\"ok\":true}\n");
  }
  EXPECT_EQ(agentConfig(dir.path(), {"delete", "--file", file, "--name", "Kit"}).status, 0);
  // A file without version gets the default one when written back.
  EXPECT_EQ(readText(file),
            "{\n  \"version\": \"1.0.0\",\n  \"presets\": [\n"
            "    {\n      \"name\": \"keep\",\n      \"createdAt\": \"c\",\n      \"config\": {}\n    },\n"
            "    {\n      \"name\": \"last\",\n      \"createdAt\": \"\",\n      \"config\": {}\n    }\n  ]\n}\n");
  // A version already in the file is kept, and a null list of presets counts as an empty one.
  writeText(file, "{\"version\": \"0.9\", \"presets\": null}");
  EXPECT_EQ(agentConfig(dir.path(), {"save", "--file", file, "--name", "n", "--config-json", "{}"}).status, 0);
  // Only the beginning is compared, because the new preset's stamp comes after it.
  EXPECT_TRUE(readText(file).starts_with("{\n  \"version\": \"0.9\",\n  \"presets\": [\n")) << readText(file);
}

// A file written by a later version keeps what this one does not read: unknown keys at the
// top level and in a preset come back after the known ones, in byte order; a known key in
// another letter case is that field, written under its own name.
TEST(AgentConfig, UnknownKeysSurviveASave) {
  TempDir dir;
  std::string file = dir / "presets.json";
  writeText(file, R"({"zeta": [1, {"b": 2, "a": 1}], "Version": "2.0", "owner": "ops",
                      "presets": [{"tags": ["x"], "name": "Old", "CreatedAt": "t", "config": {}, "Notes": "keep"}]})");
  // Saving another preset writes the whole file again, so "Old" passes through reading and writing
  // although the command does not name it.
  Result save = agentConfig(dir.path(), {"save", "--file", file, "--name", "new", "--config-json", "{}"});
  EXPECT_EQ(save.out, "{\"action\":\"created\",\"name\":\"new\",\"ok\":true}\n");
  std::string text = readText(file);
  auto at = stamps(text);
  ASSERT_EQ(at.size(), 2u) << text;
  // Byte order puts capitals first, hence "Notes" before "tags". Objects inside unknown values are
  // sorted too: {"b": 2, "a": 1} comes back with a first. Only at[1] is used, as the stamp of
  // "Old" is the short "t".
  EXPECT_EQ(text,
            "{\n  \"version\": \"2.0\",\n  \"presets\": [\n"
            "    {\n      \"name\": \"Old\",\n      \"createdAt\": \"t\",\n      \"config\": {},\n"
            "      \"Notes\": \"keep\",\n      \"tags\": [\n        \"x\"\n      ]\n    },\n"
            "    {\n      \"name\": \"new\",\n      \"createdAt\": \"" + at[1] + "\",\n      \"config\": {}\n    }\n  ],\n"
            "  \"owner\": \"ops\",\n  \"zeta\": [\n    1,\n    {\n      \"a\": 1,\n      \"b\": 2\n    }\n  ]\n}\n");
  // And through a delete.
  EXPECT_EQ(agentConfig(dir.path(), {"delete", "--file", file, "--name", "new"}).status, 0);
  EXPECT_TRUE(contains(readText(file), "\"Notes\": \"keep\"")) << readText(file);
  EXPECT_TRUE(contains(readText(file), "\"owner\": \"ops\"")) << readText(file);
}

TEST(AgentConfig, Errors) {
  TempDir dir;
  std::string file = dir / "presets.json";
  const std::string stored = "{\n  \"version\": \"1.0.0\",\n  \"presets\": []\n}\n";
  writeText(file, stored);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    // A case that leaves this out expects an empty error stream.
    std::string err = "";  // the line that names the culprit, where the answer does not
  };
  const std::string noFile = "missing or empty: --file\n", noName = "missing or empty: --name\n";
  const std::string noConfig = "missing or empty: --config-json\n";
  // A value of blanks alone counts as missing, and several missing options share one line. In
  // {"list", "--file"} the option has no word after it, so the file is missing and a second line
  // tells why. The configuration must be an object: an array, null and plain text are refused. In
  // the last case the folder does not exist; a file that is not there reads as no presets, so the
  // failure comes only at the write.
  const Case cases[] = {
      {{}, failure("missing_subcommand")},
      {{"LIST", "--file", file},
       "{\"error\":\"unknown_subcommand\",\"ok\":false,\"subcommand\":\"LIST\"}\n",
       "did you mean list?\n"},
      {{"--HELP"}, "{\"error\":\"unknown_subcommand\",\"ok\":false,\"subcommand\":\"--HELP\"}\n"},
      {{"list"}, failure("missing_file"), noFile},
      {{"list", "--file"}, failure("missing_file"),
       noFile + "--file stands last without its value, so it is ignored (--file F)\n"},
      {{"list", "--file", ""}, failure("missing_file"), noFile},
      {{"save", "--name", "a", "--config-json", "{}"}, failure("missing_args"), noFile},
      {{"save", "--file", file, "--name", " \t", "--config-json", "{}"}, failure("missing_args"), noName},
      {{"save", "--file", file, "--name", "a", "--config-json", "   "}, failure("missing_args"), noConfig},
      {{"save", "--file", file, "--name", "a"}, failure("missing_args"), noConfig},
      {{"save"}, failure("missing_args"), "missing or empty: --file, --name, --config-json\n"},
      {{"save", "--file", file, "--name", "a", "--config-json", "[1,2]"}, failure("invalid_config_json")},
      {{"save", "--file", file, "--name", "a", "--config-json", "not json"}, failure("invalid_config_json")},
      {{"save", "--file", file, "--name", "a", "--config-json", "null"}, failure("invalid_config_json")},
      {{"load", "--file", file}, failure("missing_args"), noName},
      {{"load", "--name", "a"}, failure("missing_args"), noFile},
      {{"delete", "--file", file, "--name", ""}, failure("missing_args"), noName},
      {{"save", "--file", dir / "no/such/presets.json", "--name", "a", "--config-json", "{}"}, failure("write_failed")},
  };
  for (const auto& c : cases) {
    Result r = agentConfig(dir.path(), c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  // Checked once after all the cases, so a change made by any of them shows here, as does a file
  // left beside it.
  EXPECT_EQ(readText(file), stored);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"presets.json"});
}

TEST(AgentConfig, UnreadablePresetsFiles) {
  TempDir dir;
  std::string fifo = dir / "fifo.json";
  // Opening a fifo for reading normally waits for a writer, and here there is none, so a command
  // that simply opened it would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Broken JSON, then valid JSON with a wrong type at the top, in a preset or in its fields. The
  // empty file belongs here too: unlike a file that does not exist, it is an error.
  const std::string contents[] = {
      "not json",
      "",
      "[]",
      "{\"presets\": {}}",
      "{\"presets\": [1]}",
      "{\"version\": 1}",
      "{\"presets\": [{\"name\": 5}]}",
      "{\"presets\": [{\"name\": \"a\", \"config\": [1]}]}",
  };
  // Runs the four subcommands with complete arguments, so that reading is the first thing that can
  // fail. save must fail as well, or it would replace contents it could not read.
  auto check = [&](const std::string& file, const std::string& label) {
    // The first element names its type because the loop cannot deduce one from bare braces; the
    // others follow it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "--file", file},
                                                 {"save", "--file", file, "--name", "a", "--config-json", "{}"},
                                                 {"load", "--file", file, "--name", "a"},
                                                 {"delete", "--file", file, "--name", "a"}}) {
      Result r = agentConfig(dir.path(), args);
      EXPECT_EQ(r.out, failure("read_failed")) << label << " " << args[0];
      EXPECT_EQ(r.status, 1);
    }
  };
  for (const auto& content : contents) {
    std::string file = dir / "presets.json";
    writeText(file, content);
    check(file, content);
    // Compared after all four subcommands, for each of the contents, so neither save nor delete
    // may have written.
    EXPECT_EQ(readText(file), content);
  }
  check(fifo, "fifo");
  check(dir.path(), "folder");
  // An argument error comes before reading.
  EXPECT_EQ(agentConfig(dir.path(), {"load", "--file", fifo}).out, failure("missing_args"));
}

}  // namespace
