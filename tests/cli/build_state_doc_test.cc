// build-state-doc: the document it writes from a template and a configuration, and each
// failure at its point.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <nlohmann/json.hpp>

#include "cli_helper.h"

namespace {

using nlohmann::json;

// A template with every piece the command fills, plus a body key line and a placeholder
// for each value.
const std::string kTemplate =
    "---\n"
    "epic: x\n"
    "epicName:\n"
    "storyRange: []\n"
    "status: INITIALIZING\n"
    "currentStory: old\n"
    "currentStep: old\n"
    "stepsCompleted: [\"old\"]\n"
    "lastUpdated: \"\"\n"
    "createdAt: \"\"\n"
    "aiCommand: \"\"\n"
    "agentsFile: \"\"\n"
    "complexityFile: \"\"\n"
    "overrides:\n"
    "  skipAutomate: false\n"
    "  maxParallel: 1\n"
    "customInstructions: \"\"\n"
    "agentConfig:\n"
    "  defaultPrimary: \"claude\"\n"
    "---\n"
    "# {{epic}}: {{epicName}} ({{storyRange}}) {{createdAt}}\n"
    "skip={{overrides.skipAutomate}} max={{overrides.maxParallel}} ci={{customInstructions}}\n"
    "status: body line\n"
    "  status: indented\n"
    "\n"
    "| Story | C | D | A | R | M | Status |\n"
    "|---|---|---|---|---|---|---|\n"
    "<!-- Progress rows will be appended here -->\n"
    "\n"
    "## Action Log\n"
    "\n"
    "* created\n";

// What one run of build gives back. After a failed run only res is filled, and the three texts
// stay empty, so tests assert status 0 before they use them.
struct Built {
  Result res;
  std::string path, createdAt, doc;
};

// Writes the template into the test's folder, runs build-state-doc on it and reads back the
// document it reports. The tests that need their own option lists call the command directly
// instead.
Built build(const TempDir& dir, const std::string& config, const std::string& tmpl = kTemplate) {
  writeText(dir / "template.md", tmpl);
  Built b;
  // The folder "out" is not made beforehand, so a successful run also shows that the command
  // creates it.
  b.res = quorvane({"build-state-doc", "--template", dir / "template.md", "--output-folder", dir / "out",
                    "--config-json", config});
  // A failure prints an object with an error and no path, on which at() would throw, so only a
  // successful answer is parsed.
  if (b.res.status == 0) {
    auto j = json::parse(b.res.out);
    b.path = j.at("path");
    b.createdAt = j.at("createdAt");
    b.doc = readText(b.path);
  }
  return b;
}

// Replaces every occurrence of from. The search goes on after the inserted text, which matters
// when to contains from: turning "\n" into "\r\n" would otherwise find the same line feed again
// without end. An empty from would match forever, so it must not be passed.
std::string sub(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Runs a configuration that sets each value against the full template and compares the whole
// document, so a line that is moved, lost or doubled also fails.
TEST(BuildStateDoc, FillsEveryPiece) {
  TempDir dir;
  // The values are picked to be awkward. $1 and \1 must come out as written instead of being read
  // as group references in a replacement. The 7 in storyRange is not a text, 2.9 is not whole, and
  // perTask mixes usable entries with an empty primary, a fallback of true and an entry that is no
  // object.
  std::string config = R"({"epic": "Epic 3: Auth & Login", "epicName": "R&D \"v2\" $1 \\1 Über",
    "storyRange": ["3.1", "3.2", 7], "status": "IN_PROGRESS", "currentStory": "3.1", "currentStep": {"b": 1, "a": "<x>"},
    "stepsCompleted": ["create"], "aiCommand": "claude --x", "agentsFile": "a.md", "complexityFile": "c.json",
    "overrides": {"skipAutomate": true, "maxParallel": 2.9}, "customInstructions": "Use $HOME/bin \\1",
    "agentConfig": {"primary": "codex", "defaultFallback": false, "fallback": "claude",
      "perTask": {"dev": {"primary": "codex", "fallback": false}, "Review": {"fallback": "None"},
                  "auto": {"primary": ""}, "create": {"fallback": true}, "x": "not an object"},
      "complexityOverrides": {"high": {"dev": {"primary": "claude", "fallback": " NULL "}}, "low": {}, "mid": 3}},
    "ignored": 1})";
  Built b = build(dir, config);
  ASSERT_EQ(b.res.status, 0) << b.res.out;
  EXPECT_EQ(b.res.err, "");
  // Rebuilds the file name's stamp from the digits of createdAt, skipping its separators: a time
  // starting 2031-05-06T07:08:09 gives 20310506-070809. This ties the name and the reported time
  // to the same moment.
  std::string stamp = b.createdAt.substr(0, 4) + b.createdAt.substr(5, 2) + b.createdAt.substr(8, 2) + "-" +
                      b.createdAt.substr(11, 2) + b.createdAt.substr(14, 2) + b.createdAt.substr(17, 2);
  // Each run of other characters in the epic becomes one hyphen: "Epic 3: Auth & Login" gives
  // Epic-3-Auth-Login, where the colon with its space and the ampersand with its two spaces count
  // as one run each.
  EXPECT_EQ(b.path, dir / ("out/orchestration-Epic-3-Auth-Login-" + stamp + ".md"));
  EXPECT_EQ(b.res.out, "{\"createdAt\":\"" + b.createdAt + "\",\"ok\":true,\"path\":\"" + b.path + "\"}\n");
  // NOW stands for the creation time. Front matter values are written as JSON with & and <
  // escaped, while the placeholders in the body get the plain text. The 7 stays in the storyRange
  // value but gets no table row and no place in the body's list. Under perTask, "None" becomes
  // false and true becomes the text "true"; auto and x disappear because nothing usable is left in
  // them. Keys come in byte order, so Review stands before create.
  std::string want =
      "---\n"
      "epic: \"Epic 3: Auth \\u0026 Login\"\n"
      "epicName: \"R\\u0026D \\\"v2\\\" $1 \\\\1 Über\"\n"
      "storyRange: [\"3.1\",\"3.2\",7]\n"
      "status: \"IN_PROGRESS\"\n"
      "currentStory: \"3.1\"\n"
      "currentStep: {\"a\":\"\\u003cx\\u003e\",\"b\":1}\n"
      "stepsCompleted: [\"create\"]\n"
      "lastUpdated: \"NOW\"\n"
      "createdAt: \"NOW\"\n"
      "aiCommand: \"claude --x\"\n"
      "agentsFile: \"a.md\"\n"
      "complexityFile: \"c.json\"\n"
      "overrides:\n"
      "  skipAutomate: true\n"
      "  maxParallel: 2\n"
      "customInstructions: \"Use $HOME/bin \\\\1\"\n"
      "agentConfig:\n"
      "  defaultPrimary: \"codex\"\n"
      "  defaultFallback: \"claude\"\n"
      "  perTask:\n"
      "    Review:\n"
      "      fallback: false\n"
      "    create:\n"
      "      fallback: \"true\"\n"
      "    dev:\n"
      "      primary: \"codex\"\n"
      "      fallback: false\n"
      "  complexityOverrides:\n"
      "    high:\n"
      "      dev:\n"
      "        primary: \"claude\"\n"
      "        fallback: false\n"
      "---\n"
      "# Epic 3: Auth & Login: R&D \"v2\" $1 \\1 Über (3.1, 3.2) NOW\n"
      "skip=true max=2 ci=Use $HOME/bin \\1\n"
      "status: \"IN_PROGRESS\"\n"
      "  status: indented\n"
      "\n"
      "| Story | C | D | A | R | M | Status |\n"
      "|---|---|---|---|---|---|---|\n"
      "| 3.1 | ⏳ | ⏳ | ⏳ | ⏳ | ⏳ | pending |\n"
      "| 3.2 | ⏳ | ⏳ | ⏳ | ⏳ | ⏳ | pending |\n"
      "\n"
      "## Action Log\n"
      "\n"
      "* created\n";
  // lastUpdated, createdAt and the heading all take the same time, so a single replacement fills
  // the three places.
  EXPECT_EQ(b.doc, sub(want, "NOW", b.createdAt));
  struct stat st{};
  ASSERT_EQ(stat(b.path.c_str(), &st), 0);
  // st_mode also holds the file type, so the mask leaves only the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Covers absent, null, wrongly typed and extreme values. A maxParallel of -2.9 is cut towards zero
// to -2, and 1e300 is held at the largest 64-bit signed integer. An epic with nothing usable for a
// file name, such as "---", falls back to the word epic, and "Über 3" loses its first letter and
// becomes ber-3. A storyRange that is a text is written as it is but gives no table rows.
TEST(BuildStateDoc, ConfigurationCases) {
  struct Case {
    std::string name, config;
    // Pieces of the document that must and must not occur. The rest is not compared, so a case
    // names only what its configuration affects.
    std::vector<std::string> present, absent;
    std::string file;  // expected name before the stamp
  } cases[] = {
      {"null config", "null",
       {"epic: \"\"\n", "epicName: \"\"\n", "status: \"READY\"\n", "storyRange: null\n", "currentStory: null\n",
        "currentStep: null\n", "stepsCompleted: []\n", "aiCommand: \"\"\n",
        // Without overrides the template's block stays; its placeholders still fill.
        "overrides:\n  skipAutomate: false\n  maxParallel: 1\ncustomInstructions: \"\"\nagentConfig:\n  defaultPrimary: \"claude\"\n---\n",
        "# :  () ", "skip=false max=1 ci=\n", "|---|---|---|---|---|---|---|\n\n\n## Action Log"},
       {"Progress rows", "{{"},
       "orchestration-epic-"},
      {"wrong types", R"({"epic": 3, "epicName": ["x"], "status": 1, "stepsCompleted": {}, "storyRange": "3.1",
         "overrides": {"skipAutomate": "yes", "maxParallel": "4"}, "customInstructions": null})",
       {"epic: \"\"\n", "epicName: \"\"\n", "status: \"READY\"\n", "stepsCompleted: []\n", "storyRange: \"3.1\"\n",
        "overrides:\n  skipAutomate: false\n  maxParallel: 1\ncustomInstructions: null\n", "ci=\n",
        "|---|---|---|---|---|---|---|\n\n"},
       {"| 3.1 |"},
       "orchestration-epic-"},
      {"empty status stays empty", R"({"status": "", "epic": "---", "overrides": {"maxParallel": -2.9}})",
       {"status: \"\"\n", "maxParallel: -2\n", "max=-2 "}, {}, "orchestration-epic-"},
      {"non-ASCII epic", R"({"epic": "Über 3", "overrides": {"maxParallel": 1e300}})",
       {"epic: \"Über 3\"\n", "maxParallel: 9223372036854775807\n"}, {}, "orchestration-ber-3-"},
      {"agent defaults", R"({"agentConfig": {"defaultFallback": false, "perTask": {"dev": {}}, "complexityOverrides": {"high": {}}}})",
       {"agentConfig:\n  defaultPrimary: \"claude\"\n  defaultFallback: \"codex\"\n  complexityOverrides:\n---\n"},
       {"perTask"}, "orchestration-epic-"},
      {"agent config not an object", R"({"agentConfig": "codex"})",
       {"agentConfig:\n  defaultPrimary: \"claude\"\n---\n"}, {}, "orchestration-epic-"},
      {"placeholders are not expanded twice", R"({"epic": "{{epicName}}", "epicName": "{{epic}}"})",
       {"# {{epicName}}: {{epic}} "}, {}, "orchestration-epicName-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no document from an earlier case can take the expected name
    // and push this one to a numbered one.
    TempDir dir;
    Built b = build(dir, c.config);
    // A failure here ends the whole test, not just this case, because the checks below would look
    // at an empty document.
    ASSERT_EQ(b.res.status, 0) << b.res.out;
    for (const auto& p : c.present) EXPECT_NE(b.doc.find(p), std::string::npos) << p << "\n" << b.doc;
    for (const auto& a : c.absent) EXPECT_EQ(b.doc.find(a), std::string::npos) << a << "\n" << b.doc;
    // rfind with position 0 can match only at the start, so this tests for a prefix. The stamp
    // after it differs from run to run.
    EXPECT_EQ(std::filesystem::path(b.path).filename().string().rfind(c.file, 0), 0u) << b.path;
  }
}

// Only the pieces a template has are filled; nothing is added.
TEST(BuildStateDoc, TemplatesMissingPieces) {
  // A template with no front matter and no marker for the rows: the epic placeholder is filled,
  // while the story, the overrides, the agent settings and the instructions have nowhere to go and
  // leave no trace.
  TempDir dir;
  Built b = build(dir, R"({"epic": "3", "storyRange": ["3.1"], "agentConfig": {}, "overrides": {"maxParallel": 3},
                          "customInstructions": "x"})",
                  "plain text {{epic}}\nno marker\n");
  ASSERT_EQ(b.res.status, 0);
  EXPECT_EQ(b.doc, "plain text 3\nno marker\n");

  // The block patterns take the indented lines after the block key; "\s" also takes a
  // blank line that begins the next one.
  TempDir dir2;
  b = build(dir2, R"({"overrides": {"maxParallel": 3}})", "overrides:\n  a: 1\n\t\tb: 2\n\n\nnext: 1\nkept\n");
  ASSERT_EQ(b.res.status, 0);
  // The old block, the blank lines and "next: 1" after them are replaced together, and "kept" is
  // the first line left alone. skipAutomate is not in the configuration, so it is written as
  // false.
  EXPECT_EQ(b.doc, "overrides:\n  skipAutomate: false\n  maxParallel: 3\nkept\n");
}

// CR LF line ends read as line feeds, and key lines match as bytes: a Windows-1252 quote
// in a key line or a block line must not make it miss. Every form gives the same document.
TEST(BuildStateDoc, CrLfAndLegacyBytesInTheTemplate) {
  // Fills the key line and both blocks that the altered templates below damage, so a pattern that
  // misses one of them leaves the old text in the document and the comparison fails.
  const std::string config = R"({"epic": "3", "epicName": "E", "storyRange": ["3.1"], "aiCommand": "c",
                                 "overrides": {"skipAutomate": true, "maxParallel": 3},
                                 "agentConfig": {"defaultPrimary": "codex"}})";
  // The bytes 0x93 and 0x94 are not valid UTF-8 on their own. One pair sits in a key line and one
  // in an extra line of the agentConfig block, and both must go when those pieces are replaced. A
  // hex escape takes every hex digit that follows it, so the letter after it must not be one of a
  // to f.
  std::string legacy = sub(sub(kTemplate, "epicName:\n", "epicName: \x93old\x94\n"), "  defaultPrimary: \"claude\"\n",
                           "  defaultPrimary: \"claude\"\n  note: \x93x\x94\n");
  // Puts such a byte at the end of a line inside the overrides block, after a space, where a
  // pattern that reads characters instead of bytes could stop early.
  legacy = sub(legacy, "  maxParallel: 1\n", "  maxParallel: 1 \x85\n");
  TempDir plainDir;
  Built plain = build(plainDir, config);
  ASSERT_EQ(plain.res.status, 0);
  // The runs may fall in different seconds, so the time is taken out before documents are
  // compared.
  const std::string want = sub(plain.doc, plain.createdAt, "NOW");
  // These three checks hold the reference itself to the right content. Without them, a fault
  // shared by every form would still compare as equal.
  EXPECT_NE(want.find("epicName: \"E\"\n"), std::string::npos) << want;
  EXPECT_NE(want.find("overrides:\n  skipAutomate: true\n  maxParallel: 3\ncustomInstructions"), std::string::npos);
  EXPECT_NE(want.find("agentConfig:\n  defaultPrimary: \"codex\"\n  defaultFallback: \"codex\"\n---\n"), std::string::npos);
  // The first element spells out its pair type so that the list's type can be deduced; the others
  // can then be plain braces.
  for (const auto& [name, tmpl] : {std::pair<std::string, std::string>{"CR LF", sub(kTemplate, "\n", "\r\n")},
                                   {"Windows-1252 bytes", legacy},
                                   {"both", sub(legacy, "\n", "\r\n")}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    Built b = build(dir, config, tmpl);
    ASSERT_EQ(b.res.status, 0);
    EXPECT_EQ(sub(b.doc, b.createdAt, "NOW"), want);
    // Besides equal text, the document must also pass the program's own check of its structure.
    EXPECT_EQ(quorvane({"validate-state", "--state", b.path}).out, "{\"issues\":[],\"ok\":true,\"structure\":\"ok\"}\n");
  }
}

// Hyphens and line breaks in any value never end the front matter inside it: the document
// reads back whole, and a finished run is never taken for an unfinished one.
TEST(BuildStateDoc, ValuesNeverEndTheFrontMatter) {
  // Puts three hyphens, or a whole fence line, into values and keys alike, then reads the document
  // back through the commands that parse front matter.
  TempDir dir;
  // The title line puts a hyphen right before the epic placeholder. With the epic "--3" the two
  // join into three hyphens, though neither the template nor the value holds three there.
  const std::string tmpl = "---\nepic: x\nepicName:\nstoryRange: []\nstatus: x\ncurrentStep: x\nlastUpdated: x\n"
                           "aiCommand: x\ncustomInstructions: x\ntitle: {{epicName}} -{{epic}}\nagentConfig:\n---\n"
                           "# {{epicName}}\n";
  // nlohmann's json reads a braced list of pairs that each begin with a text as an object, so the
  // inner braces here build nested objects, with hyphens in their keys as well.
  const json config{{"epic", "--3"},
                    {"epicName", "Payments --- phase 2"},
                    {"storyRange", {"1.1---x"}},
                    {"currentStep", "a\n---\nstatus: COMPLETE"},
                    {"aiCommand", "----"},
                    {"customInstructions", {{"k---", "v"}}},
                    {"agentConfig", {{"perTask", {{"a---b", {{"primary", "c---"}}}, {"x\n---", {{"fallback", "y"}}}}},
                                     {"complexityOverrides", {{"---", {{"dev", {{"primary", "codex"}}}}}}}}}};
  Built b = build(dir, config.dump(), tmpl);
  ASSERT_EQ(b.res.status, 0);
  // The search starts at 3 to pass the opening fence. The next three hyphens anywhere must be the
  // closing fence, the one followed by the body's heading; the 1 skips the line feed before it.
  EXPECT_EQ(b.doc.find("---", 3), b.doc.find("\n---\n# ") + 1) << b.doc;
  EXPECT_NE(b.doc.find("\n# Payments --- phase 2\n"), std::string::npos) << b.doc;  // the body as it is
  // Adds the shared first word, so that each call below shows only the subcommand and its
  // arguments, and returns just the standard output.
  auto helper = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "orchestrator-helper");
    return quorvane(args).out;
  };
  EXPECT_EQ(quorvane({"validate-state", "--state", b.path}).out, "{\"issues\":[],\"ok\":true,\"structure\":\"ok\"}\n");
  json summary = json::parse(helper({"state-summary", b.path}));
  EXPECT_EQ(summary["epic"], "--3");
  EXPECT_EQ(summary["epicName"], "Payments --- phase 2");
  // The line breaks and the false status line come back as part of this one value, not as lines of
  // the front matter.
  EXPECT_EQ(summary["currentStep"], "a\n---\nstatus: COMPLETE");
  // Nothing has updated the document yet, so its last update is still the creation time.
  EXPECT_EQ(summary["lastUpdated"], b.createdAt);
  EXPECT_EQ(helper({"state-update", b.path, "--set", "status=COMPLETE"}), "{\"ok\":true,\"updated\":[\"status\"]}\n");
  // The folder holds only this document, and it was just marked complete, so a search for an
  // unfinished run must find nothing.
  EXPECT_EQ(helper({"state-latest-incomplete", dir / "out"}), "{\"error\":\"no_incomplete_state\",\"ok\":false}\n");
}

// Each case stops the command at a given step and checks the answer, the error stream and what is
// left on disk.
TEST(BuildStateDoc, FailuresAtTheirPoint) {
  struct Case {
    std::string name;
    // D is a folder, P a named pipe and F a plain file, so F/sub can never be made a folder.
    // T.missing is not created.
    std::vector<std::string> args;  // T: the template, O: the output folder, C: the config file
    std::string error;
    // Shows how far the command got. A blank configuration is refused before the output folder is
    // made, while text that is not JSON, or is JSON but no object, is refused only afterwards.
    bool folderCreated;
    std::string err = "";  // what the error stream names
  } cases[] = {
      {"no template", {"--output-folder", "O", "--config-json", "{}"}, "missing_template_or_output", false},
      {"empty template", {"--template", "", "--output-folder", "O", "--config-json", "{}"}, "missing_template_or_output", false},
      {"missing template", {"--template", "T.missing", "--output-folder", "O", "--config-json", "{}"},
       "missing_template_or_output", false},
      {"template is a folder", {"--template", "D", "--output-folder", "O", "--config-json", "{}"},
       "missing_template_or_output", false},
      {"no output folder", {"--template", "T", "--config-json", "{}"}, "missing_template_or_output", false},
      {"option standing last", {"--template", "T", "--config-json", "{}", "--output-folder"},
       "missing_template_or_output", false,
       "--output-folder stands last without its value, so it is ignored (--output-folder D)\n"},
      {"no config", {"--template", "T", "--output-folder", "O"}, "missing_config", false},
      {"blank config", {"--template", "T", "--output-folder", "O", "--config-json", " \n\t"}, "missing_config", false},
      {"empty config file wins", {"--template", "T", "--output-folder", "O", "--config-json", "{}", "--config-file", "C"},
       "missing_config", false},
      {"array config", {"--template", "T", "--output-folder", "O", "--config-json", "[1,2]"}, "missing_config", true},
      {"not JSON", {"--template", "T", "--output-folder", "O", "--config-json", "{nope"}, "missing_config", true},
      {"text config", {"--template", "T", "--output-folder", "O", "--config-json", "\"x\""}, "missing_config", true},
      {"folder blocked by a file", {"--template", "T", "--output-folder", "F/sub", "--config-json", "{}"},
       "output_folder_failed", false},
      // A named pipe passes the existence test but cannot be read: found after the folder.
      {"unreadable template", {"--template", "P", "--output-folder", "O", "--config-json", "{}"},
       "missing_template_or_output", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeText(dir / "T", kTemplate);
    writeText(dir / "C", "");
    writeText(dir / "F", "a file");
    std::filesystem::create_directory(dir / "D");
    ASSERT_EQ(mkfifo((dir / "P").c_str(), 0644), 0);
    std::vector<std::string> args{"build-state-doc"};
    for (const auto& a : c.args) {
      args.push_back(a == "T" || a == "O" || a == "C" || a == "D" || a == "P" || a == "T.missing" || a == "F/sub"
                         ? dir / a
                         : a);
    }
    Result r = quorvane(args, dir.path());
    EXPECT_EQ(r.out, "{\"error\":\"" + c.error + "\",\"ok\":false}\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(exists(dir / "O"), c.folderCreated);
    if (c.folderCreated) {
      // Even when the folder was made, no document or partial file may be left in it.
      EXPECT_TRUE(listDir(dir / "O").empty());
    }
  }
}

// Tells which configuration was used by giving each source its own epic and looking for that epic
// in the file name.
TEST(BuildStateDoc, ConfigFileAndOptions) {
  TempDir dir;
  writeText(dir / "T", "---\nepic:\n---\n");
  writeText(dir / "C", "{\"epic\": \"from-file\"}");
  // The file wins over the inline text; a missing file leaves the inline text in force;
  // the last occurrence of an option wins and a value may begin with "--".
  Result r = quorvane({"build-state-doc", "--template", dir / "T", "--output-folder", dir / "a", "--config-json",
                       "{\"epic\": \"inline\"}", "--config-file", dir / "C"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("orchestration-from-file-"), std::string::npos);
  r = quorvane({"build-state-doc", "stray", "--template", dir / "T", "--output-folder", dir / "b", "--config-json",
                "{\"epic\": \"first\"}", "--config-json", "{\"epic\": \"--inline\"}", "--config-file", dir / "none"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto path = json::parse(r.out).at("path").get<std::string>();
  // The leading hyphens stay in the document but not in the file name, where "--inline" becomes
  // inline. The word "stray", which belongs to no option, has no effect.
  EXPECT_EQ(readText(path), "---\nepic: \"--inline\"\n---\n");
  EXPECT_EQ(path.find(dir / "b/orchestration-inline-"), 0u);
  // A config file that cannot be read is passed over.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  r = quorvane({"build-state-doc", "--template", dir / "T", "--output-folder", dir / "e", "--config-json",
                "{\"epic\": \"inline\"}", "--config-file", dir / "fifo"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The pipe exists but gives no configuration, and the inline text is used, just as for a file
  // that is missing. An empty config file differs: it counts as read and wins, as the failure
  // cases show.
  EXPECT_NE(r.out.find("orchestration-inline-"), std::string::npos);
  // The path is cleaned.
  r = quorvane({"build-state-doc", "--template", dir / "T", "--output-folder", dir.path() + "//c/./d/../",
                "--config-json", "{}"});
  ASSERT_EQ(r.status, 0) << r.out;
  // "//c/./d/../" comes out as "/c": the double slash shrinks, the dot goes, and d cancels against
  // the two dots.
  EXPECT_EQ(json::parse(r.out).at("path").get<std::string>().find(dir / "c/orchestration-epic-"), 0u);
}

// The target name already taken by a folder: the write fails. The name depends on the
// second, so the next few seconds' names are all blocked.
TEST(BuildStateDoc, WriteFailure) {
  // Makes the write itself fail, after the template and the configuration have both been accepted.
  TempDir dir;
  writeText(dir / "T", "x\n");
  // A name longer than a file name may be.
  Result r = quorvane({"build-state-doc", "--template", dir / "T", "--output-folder", dir / "out", "--config-json",
                       "{\"epic\": \"" + std::string(300, 'e') + "\"}"});
  // The 300 letters of the epic go into the file name uncut, which is over the 255 bytes that
  // common file systems allow, so the file cannot be created.
  EXPECT_EQ(r.out, "{\"error\":\"write_failed\",\"ok\":false}\n");
  EXPECT_EQ(r.status, 1);
  // The output folder exists but is empty: a failed write leaves nothing behind.
  EXPECT_EQ(listDir(dir / "out"), std::vector<std::string>{});
}

// The stamp names for the next few seconds: whichever second the command runs in.
std::vector<std::string> stampNames(const std::string& safeEpic, const std::string& suffix) {
  std::vector<std::string> names;
  time_t now = time(nullptr);
  // Covers the current second and the four after it. A command that takes its time later than that
  // would use a name outside the list.
  for (int i = 0; i < 5; i++) {
    time_t t = now + i;
    tm parts{};
    // UTC, not local time, so the names match the command's stamps in every time zone.
    gmtime_r(&t, &parts);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &parts);
    names.push_back("orchestration-" + safeEpic + "-" + buf + suffix);
  }
  return names;
}

// An existing document, folder or link at the name is never replaced or written through:
// the new document takes the next free name.
TEST(BuildStateDoc, NeverReplacesWhatIsThere) {
  // Blocks the first three names a run could take, each with a different kind of entry, for every
  // second it may run in.
  TempDir dir;
  writeText(dir / "T", "---\nepic: x\n---\n");
  writeText(dir / "victim", "keep");
  for (const auto& name : stampNames("Epic-3", ".md")) writeText(dir / ("out/" + name), "first run\n");
  // Folders take the second choice of name and, below, links to the victim file take the third, so
  // the first free name ends in -4.
  for (const auto& name : stampNames("Epic-3", "-2.md")) std::filesystem::create_directories(dir / ("out/" + name));
  for (const auto& name : stampNames("Epic-3", "-3.md")) {
    std::filesystem::create_symlink(dir / "victim", dir / ("out/" + name));
  }
  Result r = quorvane({"build-state-doc", "--template", dir / "T", "--output-folder", dir / "out", "--config-json",
                       R"({"epic": "Epic-3!"})"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string path = json::parse(r.out).at("path");
  EXPECT_TRUE(path.ends_with("-4.md")) << path;
  EXPECT_EQ(readText(path), "---\nepic: \"Epic-3!\"\n---\n");
  // The names are worked out again from a later clock, so the last ones may never have been
  // created, hence the test for existence.
  for (const auto& name : stampNames("Epic-3", ".md")) {
    if (exists(dir / ("out/" + name))) EXPECT_EQ(readText(dir / ("out/" + name)), "first run\n");
  }
  // Opening the -3 name for writing would have followed the link and changed this file.
  EXPECT_EQ(readText(dir / "victim"), "keep");

  // Two epics that clean to the same name, back to back: two documents.
  TempDir two;
  writeText(two / "T", "---\nepic: x\n---\n");
  std::set<std::string> paths;
  for (const char* epic : {"Epic 3", "Epic-3!"}) {
    Result b = quorvane({"build-state-doc", "--template", two / "T", "--output-folder", two / "out", "--config-json",
                         json{{"epic", epic}}.dump()});
    ASSERT_EQ(b.status, 0);
    paths.insert(json::parse(b.out).at("path").get<std::string>());
  }
  // If both runs fall in one second, the second gets a numbered name; otherwise the stamps differ.
  // The paths are distinct either way, so the test does not depend on timing.
  EXPECT_EQ(paths.size(), 2u);
  // Counting the folder's entries also shows that no temporary file stays next to the two
  // documents.
  EXPECT_EQ(listDir(two / "out").size(), 2u);
}

}  // namespace
