// orchestrator-helper state-list, state-latest, state-latest-incomplete, state-summary and
// state-update on small fixtures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli_helper.h"

namespace {

// Runs the quorvane command with the subcommand word put first. The arguments come in by value, so
// the insert leaves the caller's list as it was.
Result helper(std::vector<std::string> args) {
  args.insert(args.begin(), "orchestrator-helper");
  return quorvane(args);
}

// Builds a document of front matter alone. An empty argument leaves its line out, so doc("", "")
// is just the two "---" lines; values go in verbatim, so a caller who wants quotes in the file
// passes them.
std::string doc(const std::string& status, const std::string& updated) {
  std::string fm = "---\n";
  if (!status.empty()) fm += "status: " + status + "\n";
  if (!updated.empty()) fm += "lastUpdated: " + updated + "\n";
  return fm + "---\n";
}

// No folder argument, a path that does not exist and a plain file get the same answer and exit
// status 1.
TEST(StateFolderQueries, MissingFolder) {
  TempDir dir;
  writeText(dir / "file", "");
  // The first element spells out its type because the bare braced ones give the loop nothing to
  // deduce a type from.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {dir / "missing"}, {dir / "file"}}) {
    std::vector<std::string> list{"state-list"}, latest{"state-latest"}, incomplete{"state-latest-incomplete"};
    for (auto* v : {&list, &latest, &incomplete}) v->insert(v->end(), extra.begin(), extra.end());
    Result r = helper(list);
    // Of the three commands, only state-list adds an empty files array to the error.
    EXPECT_EQ(r.out, "{\"error\":\"folder_not_found\",\"files\":[],\"ok\":false}\n");
    EXPECT_EQ(r.status, 1);
    r = helper(latest);
    EXPECT_EQ(r.out, "{\"error\":\"folder_not_found\",\"ok\":false}\n");
    EXPECT_EQ(r.status, 1);
    r = helper(incomplete);
    EXPECT_EQ(r.out, "{\"error\":\"folder_not_found\",\"ok\":false}\n");
    EXPECT_EQ(r.status, 1);
  }
}

// The folder holds files, but neither has both the orchestration- prefix and the .md ending.
// Finding nothing is an answer rather than a failure, so the exit status is 0 here, against 1 for
// a missing folder.
TEST(StateFolderQueries, EmptyFolder) {
  TempDir dir;
  writeText(dir / "notes.md", doc("READY", "2024-01-01T00:00:00Z"));
  writeText(dir / "orchestration-x.txt", doc("READY", "2024-01-01T00:00:00Z"));
  Result r = helper({"state-list", dir.path()});
  EXPECT_EQ(r.out, "{\"files\":[],\"ok\":true}\n");
  EXPECT_EQ(r.status, 0);
  r = helper({"state-latest", dir.path()});
  EXPECT_EQ(r.out, "{\"error\":\"no_match\",\"ok\":false}\n");
  EXPECT_EQ(r.status, 0);
  r = helper({"state-latest-incomplete", dir.path()});
  EXPECT_EQ(r.out, "{\"error\":\"no_incomplete_state\",\"ok\":false}\n");
  EXPECT_EQ(r.status, 0);
}

// Five documents cover the choices: b is newest and COMPLETE, a and c share a time, d has no front
// matter, and e has CR LF line ends and an escape in its status.
TEST(StateFolderQueries, ListLatestAndIncomplete) {
  TempDir dir;
  std::string d = dir / "states";
  // b is written before a, yet the list below starts with a: the order follows the names. The
  // quotes belong to the file's text and are gone from the values reported.
  writeText(d + "/orchestration-b.md", doc("\"COMPLETE\"", "\"2024-05-02T00:00:00Z\""));
  writeText(d + "/orchestration-a.md", doc("PAUSED", "2024-05-01T00:00:00Z"));
  writeText(d + "/orchestration-c.md", doc("complete", "2024-05-01T00:00:00Z"));  // lower case: incomplete
  writeText(d + "/orchestration-d.md", "no front matter\r\n");
  writeText(d + "/orchestration-e.md", "---\r\nstatus: \"R\\u0026D\"\r\nlastUpdated: 2024-04-01T00:00:00Z\r\n---\r\n");
  // The folder is cleaned, its pattern characters taken as they are.
  Result r = helper({"state-list", dir.path() + "//states/."});
  // Paths come back under the cleaned folder name, without the doubled slash and the trailing "/."
  // that were passed in. Document d is still listed, with "unknown" for both values.
  EXPECT_EQ(r.out,
            "{\"files\":["
            "{\"lastUpdated\":\"2024-05-01T00:00:00Z\",\"path\":\"" + d + "/orchestration-a.md\",\"status\":\"PAUSED\"},"
            "{\"lastUpdated\":\"2024-05-02T00:00:00Z\",\"path\":\"" + d + "/orchestration-b.md\",\"status\":\"COMPLETE\"},"
            "{\"lastUpdated\":\"2024-05-01T00:00:00Z\",\"path\":\"" + d + "/orchestration-c.md\",\"status\":\"complete\"},"
            "{\"lastUpdated\":\"unknown\",\"path\":\"" + d + "/orchestration-d.md\",\"status\":\"unknown\"},"
            "{\"lastUpdated\":\"2024-04-01T00:00:00Z\",\"path\":\"" + d + "/orchestration-e.md\",\"status\":\"R\\u0026D\"}"
            "],\"ok\":true}\n");
  EXPECT_EQ(r.status, 0);

  // With no filter a finished document counts too, so b wins with 2 May over a and c with 1 May.
  EXPECT_EQ(helper({"state-latest", d}).out,
            "{\"lastUpdated\":\"2024-05-02T00:00:00Z\",\"ok\":true,\"path\":\"" + d + "/orchestration-b.md\"}\n");
  // Equal times: the earlier name stays.
  EXPECT_EQ(helper({"state-latest", d, "complete"}).out,
            "{\"lastUpdated\":\"2024-05-01T00:00:00Z\",\"ok\":true,\"path\":\"" + d + "/orchestration-c.md\"}\n");
  // The filter is compared with the decoded status, and a word after it changes nothing.
  EXPECT_EQ(helper({"state-latest", d, "R&D", "ignored"}).out,
            "{\"lastUpdated\":\"2024-04-01T00:00:00Z\",\"ok\":true,\"path\":\"" + d + "/orchestration-e.md\"}\n");
  Result none = helper({"state-latest", d, "ABORTED"});
  EXPECT_EQ(none.out, "{\"error\":\"no_match\",\"ok\":false}\n");
  EXPECT_EQ(none.status, 0);
  // An empty filter is no filter.
  EXPECT_EQ(helper({"state-latest", d, ""}).out, helper({"state-latest", d}).out);
  // Only the exact word COMPLETE drops out, which removes b. Then a and c tie on 1 May, and a
  // stays as the earlier name; e is older and d has no time.
  EXPECT_EQ(helper({"state-latest-incomplete", d}).out,
            "{\"lastUpdated\":\"2024-05-01T00:00:00Z\",\"ok\":true,\"path\":\"" + d +
                "/orchestration-a.md\",\"status\":\"PAUSED\"}\n");
}

// Pattern characters in the folder's own name are taken as they are.
TEST(StateFolderQueries, FolderNameWithPatternCharacters) {
  TempDir dir;
  // Read as a pattern, a[*?] would match a folder named "a*" or "a?" but not this one, so the list
  // would come back empty.
  std::string d = dir / "a[*?]";
  writeText(d + "/orchestration-1.md", doc("READY", "2024-01-01T00:00:00Z"));
  writeText(dir / "ab/orchestration-2.md", doc("READY", "2024-01-01T00:00:00Z"));
  EXPECT_EQ(helper({"state-list", d}).out,
            "{\"files\":[{\"lastUpdated\":\"2024-01-01T00:00:00Z\",\"path\":\"" + d +
                "/orchestration-1.md\",\"status\":\"READY\"}],\"ok\":true}\n");
}

// A best candidate without a time is replaced by the next file, whatever that one holds. Here 2
// replaces 1, 3 replaces 2, and 4 is older than 3 and so does not replace it.
TEST(StateFolderQueries, TimelessBestGivesWay) {
  TempDir dir;
  writeText(dir / "orchestration-1.md", doc("READY", ""));
  writeText(dir / "orchestration-2.md", doc("READY", ""));
  writeText(dir / "orchestration-3.md", doc("READY", "2024-01-01T00:00:00Z"));
  writeText(dir / "orchestration-4.md", doc("READY", "2023-01-01T00:00:00Z"));
  EXPECT_EQ(helper({"state-latest", dir.path()}).out,
            "{\"lastUpdated\":\"2024-01-01T00:00:00Z\",\"ok\":true,\"path\":\"" + dir / "orchestration-3.md\"}\n");
  // With no times at all the last name wins, the reverse of the rule for equal times. A missing
  // status counts as incomplete, and missing values are printed as empty strings, not as the
  // "unknown" of state-list.
  TempDir only;
  writeText(only / "orchestration-1.md", doc("", ""));
  writeText(only / "orchestration-2.md", doc("", ""));
  EXPECT_EQ(helper({"state-latest-incomplete", only.path()}).out,
            "{\"lastUpdated\":\"\",\"ok\":true,\"path\":\"" + only / "orchestration-2.md\",\"status\":\"\"}\n");
}

// Quoted values lose their quotes and have their escapes decoded, then the JSON answer escapes
// them afresh. An unquoted null is passed on as the text "null", and the last action is the log's
// bullet without its "* ".
TEST(StateSummary, ReadsHeadlineValues) {
  TempDir dir;
  writeText(dir / "s.md",
            "---\r\nepic: \"3\"\r\nepicName: \"Login \\\"v2\\\" \\u0026 Über\"\r\ncurrentStory: null\r\n"
            "currentStep: dev\r\nstatus: IN_PROGRESS\r\nlastUpdated: 2024-05-01T10:00:00Z\r\n---\r\n"
            "\r\n## Action Log\r\n\r\n* dev done\r\n");
  Result r = helper({"state-summary", dir / "s.md"});
  EXPECT_EQ(r.out,
            "{\"currentStep\":\"dev\",\"currentStory\":\"null\",\"epic\":\"3\",\"epicName\":\"Login \\\"v2\\\" \\u0026 "
            "Über\",\"lastAction\":\"dev done\",\"lastUpdated\":\"2024-05-01T10:00:00Z\",\"ok\":true,"
            "\"status\":\"IN_PROGRESS\"}\n");
  EXPECT_EQ(r.status, 0);
  // A readable file without front matter or log is no error: the answer is ok with empty values.
  writeText(dir / "bare.md", "nothing here\n");
  EXPECT_EQ(helper({"state-summary", dir / "bare.md"}).out,
            "{\"currentStep\":\"\",\"currentStory\":\"\",\"epic\":\"\",\"epicName\":\"\",\"lastAction\":\"\","
            "\"lastUpdated\":\"\",\"ok\":true,\"status\":\"\"}\n");
  // No path, a missing file and a folder are all reported as file_not_found.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"state-summary"}, {"state-summary", dir / "missing.md"}, {"state-summary", dir.path()}}) {
    r = helper(args);
    EXPECT_EQ(r.out, "{\"error\":\"file_not_found\",\"ok\":false}\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Four lines look like a status line. A key matches only at the very start of a line with the
// colon right after it, so the front matter's line and the body's line match, while the indented
// one and statusx do not.
const std::string kDoc =
    "---\n"
    "status: \"READY\"\n"
    "currentStep: null\n"
    "a: 1\n"
    "  status: indented\n"
    "---\n"
    "status: body\n"
    "statusx: other\n";

TEST(StateUpdate, RewritesEveryMatchingLine) {
  // The args follow the document's path on the command line; out is the whole standard output and
  // after the whole file once updated.
  struct Case {
    std::string name, before;
    std::vector<std::string> args;
    std::string out, after;
  } cases[] = {
      {"two keys", kDoc, {"--set", "status=IN_PROGRESS", "--set", "currentStep=dev"},
       "{\"ok\":true,\"updated\":[\"status\",\"currentStep\"]}\n",
       "---\nstatus: IN_PROGRESS\ncurrentStep: dev\na: 1\n  status: indented\n---\nstatus: IN_PROGRESS\nstatusx: other\n"},
      {"value holding = and literal $ and backslashes", kDoc, {"--set", "a=b=c $1 \\1 \\"},
       "{\"ok\":true,\"updated\":[\"a\"]}\n",
       "---\nstatus: \"READY\"\ncurrentStep: null\na: b=c $1 \\1 \\\n  status: indented\n---\nstatus: body\nstatusx: other\n"},
      {"empty value, set twice, stray words", kDoc, {"x", "--set", "a=1", "y", "--set", "status=", "--set", "a=2", "--set"},
       "{\"ok\":true,\"updated\":[\"a\",\"status\",\"a\"]}\n",
       "---\nstatus: \ncurrentStep: null\na: 2\n  status: indented\n---\nstatus: \nstatusx: other\n"},
      {"a value that is an option word", kDoc, {"--set", "--set", "--set", "a=3"},
       "{\"ok\":true,\"updated\":[\"a\"]}\n",
       "---\nstatus: \"READY\"\ncurrentStep: null\na: 3\n  status: indented\n---\nstatus: body\nstatusx: other\n"},
      // CR LF goes; the final line feed stays or stays absent.
      {"CR LF", "---\r\nstatus: READY\r\nepic: 3\r\n---\r\n", {"--set", "status=COMPLETE"},
       "{\"ok\":true,\"updated\":[\"status\"]}\n", "---\nstatus: COMPLETE\nepic: 3\n---\n"},
      {"no final line feed", "---\nstatus: READY\n---", {"--set", "status=PAUSED"},
       "{\"ok\":true,\"updated\":[\"status\"]}\n", "---\nstatus: PAUSED\n---"},
  };
  // A pair splits at its first "=", so a=b=c sets a to "b=c". The updated list follows the order
  // of the --set options, repeats included, and the last value for a key wins. In --set --set
  // --set a=3 the second word is the value of the first; it holds no "=" and is passed over, and
  // the third takes a=3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeText(dir / "s.md", c.before);
    std::vector<std::string> args{"state-update", dir / "s.md"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = helper(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    // Comparing the whole text also pins the lines that no key matched.
    EXPECT_EQ(readText(dir / "s.md"), c.after);
  }
}

TEST(StateUpdate, ALinkedPrivateDocumentIsUpdatedWhereItLies) {
  // current.md -> runs/orchestration-1-a.md, 0600: the target gets the new text and keeps
  // its mode, the link stays; run by a user who owns the file but not its folder, it is
  // written in place.
  TempDir dir;
  writeText(dir / "runs/orchestration-1-a.md", kDoc);
  ASSERT_EQ(chmod((dir / "runs/orchestration-1-a.md").c_str(), 0600), 0);
  // The link's target is relative, so it resolves from the link's own folder and not from the
  // working directory.
  ASSERT_EQ(symlink("runs/orchestration-1-a.md", (dir / "current.md").c_str()), 0);
  Result r = helper({"state-update", dir / "current.md", "--set", "status=IN_PROGRESS"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Writing a new file over the path as given would turn the link into a plain file and leave the
  // target with its old text.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "current.md"));
  EXPECT_NE(readText(dir / "runs/orchestration-1-a.md").find("status: IN_PROGRESS"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(dir / "runs/orchestration-1-a.md").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The part from here on needs a second account; what comes before has been checked without one.
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  // The other user must be able to pass through this folder to reach the document. Only the file
  // changes hands below; the runs folder keeps its owner.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chown((dir / "runs/orchestration-1-a.md").c_str(), other->uid, other->gid), 0);
  ::Run as;
  as.program = "/usr/bin/setpriv";
  // The groups are cleared as well, so no group of the calling process can lend the command access
  // to the folder.
  as.args = {"--reuid=" + std::to_string(other->uid), "--regid=" + std::to_string(other->gid), "--clear-groups",
             QUORVANE_BIN, "orchestrator-helper", "state-update", dir / "runs/orchestration-1-a.md", "--set",
             "status=COMPLETE"};
  Result mine = run(as);
  EXPECT_EQ(mine.status, 0) << mine.out << mine.err;
  EXPECT_NE(readText(dir / "runs/orchestration-1-a.md").find("status: COMPLETE"), std::string::npos);
  // The document is the only entry, so no temporary file was left beside it.
  EXPECT_EQ(listDir(dir / "runs"), std::vector<std::string>{"orchestration-1-a.md"});
}

TEST(StateUpdate, Failures) {
  TempDir dir;
  writeText(dir / "s.md", kDoc);
  // Each with the line that says what was looked for.
  const std::string noSet = "no --set key=value was given\n";
  // Words placed after the path, paired with the exact text expected on standard error. Status=
  // fails although the document has a status line, because keys are compared with their case.
  const std::pair<std::vector<std::string>, std::string> keysNotFound[] = {
      {{"--set", "note"}, "no --set value holds \"=\" (--set key=value)\n"},
      {{"--set", "missing=1"}, "no line of " + dir / "s.md" + " begins with \"missing:\"\n"},
      {{"--set", "Status=x"}, "no line of " + dir / "s.md" + " begins with \"Status:\"\n"},
      {{"--set", "Status=x", "--set", "other=y"},
       "no line of " + dir / "s.md" + " begins with \"Status:\" or \"other:\"\n"},
      {{"--set"}, noSet + "--set stands last without its value, so it is ignored (--set k=v)\n"},
      {{}, noSet},
      {{"status=x"}, noSet},
      {{"--set=status=DONE"}, noSet + "options take their value as the next word: --set k=v\n"},
  };
  for (const auto& [extra, err] : keysNotFound) {
    std::vector<std::string> args{"state-update", dir / "s.md"};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = helper(args);
    EXPECT_EQ(r.out, "{\"error\":\"keys_not_found\",\"ok\":false,\"updated\":[]}\n");
    EXPECT_EQ(r.status, 1);
    // The printed words tell which entry failed, since this loop sets no trace.
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(extra);
  }
  EXPECT_EQ(readText(dir / "s.md"), kDoc);
  // A value that would split the document: a line break adds lines of its own, "---"
  // ends the front matter; refused before anything is written.
  const std::pair<std::string, std::string> splitting[] = {
      {"status=IN_PROGRESS\n---", "value_has_line_break"}, {"status=a\rb", "value_has_line_break"},
      {"status=\n", "value_has_line_break"},               {"status=IN_PROGRESS---", "value_ends_front_matter"},
      {"a=---", "value_ends_front_matter"},
  };
  for (const auto& [pair, code] : splitting) {
    SCOPED_TRACE(pair);
    // The valid currentStep=dev comes first on purpose: the file check after the loop shows that
    // one bad value holds back the good one too.
    Result r = helper({"state-update", dir / "s.md", "--set", "currentStep=dev", "--set", pair});
    // The key reported is the part before the first "=", so "status=\n" names status.
    // IN_PROGRESS--- is refused like a bare "---", so text before the dashes does not help.
    EXPECT_EQ(r.out, "{\"error\":\"" + code + "\",\"key\":\"" + pair.substr(0, pair.find('=')) +
                         "\",\"ok\":false,\"updated\":[]}\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(readText(dir / "s.md"), kDoc);
  // A file that reads but whose folder takes no new file.
  Result r = helper({"state-update", "/proc/self/status", "--set", "Name=x"});
  // On Linux this file has a line beginning with "Name:", so the key is found and the failure
  // comes from the write.
  EXPECT_EQ(r.out, "{\"error\":\"write_failed\",\"ok\":false,\"updated\":[]}\n");
  EXPECT_EQ(r.status, 1);
  // A document that cannot be read is reported without the updated array that the other failures
  // carry.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"state-update"},
                                               {"state-update", dir / "none.md", "--set", "a=1"},
                                               {"state-update", dir.path(), "--set", "a=1"}}) {
    Result r = helper(args);
    EXPECT_EQ(r.out, "{\"error\":\"file_not_found\",\"ok\":false}\n");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
