// state-log and state-row: the one change each makes to a state document, every other byte
// kept (line ends included), and the refusals that leave the document untouched.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "cli_helper.h"

namespace {

// Runs state-log and state-row through a table of cases: each case writes its document into a
// fresh directory, runs one action on it, then compares the output, the error text, the exit
// status and the document left behind. Most expected documents are this fixture with a piece
// inserted or replaced, so a stray change elsewhere in it fails the comparison. New entries carry
// the current time, so successful edits are compared with times masked, and the last test checks
// the real time. The fixture holds decoys: a lastUpdated line in the body, an escaped bar inside a
// cell, and a row cut off from the table by a blank line.
const std::string kDoc =
    "---\n"
    "epic: \"3\"\n"
    "lastUpdated: \"2025-01-01T00:00:00Z\"\n"
    "createdAt: \"2025-01-01T00:00:00Z\"\n"
    "---\n"
    "lastUpdated: body line\n"
    "\n"
    "| Story | Create | Dev | Automate | Review | Commit | Status |\n"
    "|-------|--------|-----|----------|--------|--------|--------|\n"
    "| 3.1 | ⏳ | ⏳ | ⏳ | ⏳ | ⏳ | pending |\n"
    "| 3.2 | a \\| b | ⏳ | ⏳ | ⏳ | ⏳ | pending |\n"
    "\n"
    "| 3.9 | after the table |\n"
    "\n"
    "## Action Log\n"
    "\n"
    "* 2025-01-01T00:00:00Z state document created\n";

// Times written by the commands read as T.
std::string masked(std::string s) {
  // The times already in the fixture are masked too, so both sides of a comparison must pass
  // through here. A changed time is therefore invisible afterwards, while one written without the
  // final Z stays as it is and shows up as a difference.
  RE2::GlobalReplace(&s, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)", "T");
  return s;
}

// Expects plain line feeds: a text that already has CRLF would come out with two carriage returns
// per line.
std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct EditCase {
  // Becomes the suffix of the test's name, so it must be unique and hold just letters, digits and
  // underscores, as gtest requires.
  const char* name;
  std::string doc;
  // The first element is the action itself; the test puts the file path between it and the rest.
  std::vector<std::string> args;  // after the action and the file
  std::string out;
  std::string after;  // the document afterwards, times masked; "" when it must stay as it was
  // Compared exactly, so a case that leaves this empty also demands that nothing is written to the
  // error stream.
  std::string err = "";
};

// gtest finds this by argument-dependent lookup and shows the case's name in failures; without it
// the struct would be printed as raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class StateEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(StateEdit, ChangesOnlyItsLines) {
  const EditCase& c = GetParam();
  TempDir dir;
  const std::string file = dir / "orchestration-3-x.md";
  writeText(file, c.doc);
  std::vector<std::string> args{"orchestrator-helper", c.args[0], file};
  args.insert(args.end(), c.args.begin() + 1, c.args.end());
  Result r = quorvane(args, dir.path());
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // The expected status comes from the expected output, not the actual one: a case whose output
  // begins with ok true wants 0, and a refusal, which begins with its error key, wants 1.
  EXPECT_EQ(r.status, c.out.starts_with("{\"ok\":true") ? 0 : 1);
  if (c.after.empty()) {
    // Unmasked on purpose: a refusal that still refreshed lastUpdated would fail here.
    EXPECT_EQ(readText(file), c.doc);
  } else {
    EXPECT_EQ(masked(readText(file)), masked(c.after));
  }
  EXPECT_EQ(listDir(dir.path()).size(), 1u);  // no temporary file left
}

// Inserts entry right behind the first occurrence of entryAfter, which must be present in doc.
std::string withLog(const std::string& doc, const std::string& entryAfter, const std::string& entry) {
  std::string out = doc;
  out.replace(out.find(entryAfter) + entryAfter.size(), 0, entry);
  return out;
}

// Changes the first occurrence alone. A from that is absent makes std::string::replace throw
// std::out_of_range.
std::string replaced(std::string doc, const std::string& from, const std::string& to) {
  return doc.replace(doc.find(from), from.size(), to);
}

// lastUpdated was a time already: masked, it reads the same.
const std::string kLogged = withLog(kDoc, "## Action Log\n\n", "* T dev 3.1 done\n");

// The answer for a document whose front matter has lastUpdated; without that key, as in
// log_heading_without_gap, actionLog is listed alone.
const std::string kOk = "{\"ok\":true,\"updated\":[\"actionLog\",\"lastUpdated\"]}\n";

// Rules the row cases pin down: columns match in any letter case but are reported as the header
// spells them, so STATUS=in-progress gives Status. A pair splits at its first equals sign, so
// Dev=x=y sets x=y; the following Dev= then wins and leaves the cell empty, with Dev listed twice.
// One unknown column refuses the whole call, even when an earlier pair was valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateEdit,
    ::testing::Values(
        EditCase{"log_on_top", kDoc, {"state-log", "dev 3.1 done"}, kOk, kLogged},
        EditCase{"log_keeps_crlf", crlf(kDoc), {"state-log", "dev 3.1 done"}, kOk, crlf(kLogged)},
        EditCase{"log_after_bare_heading",
                 "---\nlastUpdated: \"\"\n---\n## Action Log",
                 {"state-log", "first"},
                 kOk,
                 "---\nlastUpdated: \"T\"\n---\n## Action Log\n\n* T first"},
        EditCase{"log_heading_without_gap",
                 "## Action Log\n* old\n",
                 {"state-log", "new"},
                 "{\"ok\":true,\"updated\":[\"actionLog\"]}\n",
                 "## Action Log\n\n* T new\n* old\n"},
        EditCase{"log_joins_its_words", kDoc, {"state-log", "dev", "3.1", "done"}, kOk, kLogged},
        EditCase{"log_refuses_line_feed", kDoc, {"state-log", "a\nb"}, "{\"error\":\"invalid_value\",\"ok\":false,\"updated\":[]}\n", ""},
        EditCase{"log_refuses_cr", kDoc, {"state-log", "a\rb"}, "{\"error\":\"invalid_value\",\"ok\":false,\"updated\":[]}\n", ""},
        // The action log is no table: a bar is text there.
        EditCase{"log_keeps_bar", kDoc, {"state-log", "review 3.1 | 2 findings|fixed"}, kOk,
                 withLog(kDoc, "## Action Log\n\n", "* T review 3.1 | 2 findings|fixed\n")},
        EditCase{"log_needs_text", kDoc, {"state-log", " "}, "{\"error\":\"missing_text\",\"ok\":false,\"updated\":[]}\n", ""},
        EditCase{"log_needs_heading", "# x\n", {"state-log", "a"}, "{\"error\":\"action_log_not_found\",\"ok\":false,\"updated\":[]}\n", ""},
        EditCase{"row_by_title",
                 kDoc,
                 {"state-row", "3.1", "--set", "dev=✅", "--set", "STATUS=in-progress"},
                 "{\"ok\":true,\"updated\":[\"Dev\",\"Status\"]}\n",
                 "---\nepic: \"3\"\nlastUpdated: \"2025-01-01T00:00:00Z\"\ncreatedAt: \"2025-01-01T00:00:00Z\"\n---\n"
                 "lastUpdated: body line\n\n"
                 "| Story | Create | Dev | Automate | Review | Commit | Status |\n"
                 "|-------|--------|-----|----------|--------|--------|--------|\n"
                 "| 3.1 | ⏳ | ✅ | ⏳ | ⏳ | ⏳ | in-progress |\n"
                 "| 3.2 | a \\| b | ⏳ | ⏳ | ⏳ | ⏳ | pending |\n"
                 "\n| 3.9 | after the table |\n\n## Action Log\n\n* 2025-01-01T00:00:00Z state document created\n"},
        EditCase{"row_escaped_bar_stays_in_its_cell",
                 kDoc,
                 {"state-row", "3.2", "--set", "Dev=x=y", "--set", "Dev="},
                 "{\"ok\":true,\"updated\":[\"Dev\",\"Dev\"]}\n",
                 replaced(kDoc, "| 3.2 | a \\| b | ⏳ |", "| 3.2 | a \\| b |  |")},
        EditCase{"row_unknown_column", kDoc, {"state-row", "3.1", "--set", "Dev=x", "--set", "Deploy=y"},
                 "{\"error\":\"column_not_found\",\"ok\":false,\"updated\":[]}\n", "",
                 "no column \"Deploy\"; the table's columns: Story, Create, Dev, Automate, Review, Commit, Status\n"},
        EditCase{"row_without_the_cell", "| Story | Dev | Status |\n|---|---|---|\n| 3.1 | x |\n",
                 {"state-row", "3.1", "--set", "status=done"},
                 "{\"error\":\"column_not_found\",\"ok\":false,\"updated\":[]}\n", "",
                 "the row of 3.1 has no cell under \"status\"\n"},
        EditCase{"row_after_table_end", kDoc, {"state-row", "3.9", "--set", "Create=x"},
                 "{\"error\":\"story_not_found\",\"ok\":false,\"updated\":[]}\n", ""},
        EditCase{"row_refuses_bar", kDoc, {"state-row", "3.1", "--set", "Dev=a|b"},
                 "{\"error\":\"invalid_value\",\"ok\":false,\"updated\":[]}\n", ""},
        EditCase{"row_refuses_line_feed", kDoc, {"state-row", "3.1", "--set", "Dev=a\nb"},
                 "{\"error\":\"invalid_value\",\"ok\":false,\"updated\":[]}\n", ""},
        EditCase{"row_pair_without_value", kDoc, {"state-row", "3.1", "--set", "Dev"},
                 "{\"error\":\"invalid_value\",\"ok\":false,\"updated\":[]}\n", ""},
        EditCase{"row_needs_set", kDoc, {"state-row", "3.1"}, "{\"error\":\"missing_set\",\"ok\":false,\"updated\":[]}\n", ""},
        EditCase{"row_needs_table", "# x\n", {"state-row", "3.1", "--set", "Dev=x"},
                 "{\"error\":\"progress_table_not_found\",\"ok\":false,\"updated\":[]}\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both actions get the same trailing arguments, which form a valid edit for state-row, so the
// absent file is what gets refused.
TEST(StateEditFile, MissingFile) {
  TempDir dir;
  for (const char* action : {"state-log", "state-row"}) {
    Result r = quorvane({"orchestrator-helper", action, dir / "none.md", "3.1", "--set", "Dev=x"});
    EXPECT_EQ(r.out, "{\"error\":\"file_not_found\",\"ok\":false,\"updated\":[]}\n") << action;
    EXPECT_EQ(r.status, 1);
  }
}

// The entry is what state-summary then reads as the last action, and lastUpdated is the
// entry's own time.
TEST(StateEditFile, LogIsWhatTheSummaryReads) {
  TempDir dir;
  const std::string file = dir / "orchestration-3-x.md";
  writeText(file, kDoc);
  ASSERT_EQ(quorvane({"orchestrator-helper", "state-log", file, "review 3.2 passed"}).status, 0);
  Result s = quorvane({"orchestrator-helper", "state-summary", file});
  std::string time;
  // The older entry is still in the log below, so a match proves that the summary takes the top
  // one. The captured time is unmasked and must equal lastUpdated to the second.
  ASSERT_TRUE(RE2::PartialMatch(s.out, R"("lastAction":"(\S+) review 3.2 passed")", &time)) << s.out;
  EXPECT_NE(s.out.find("\"lastUpdated\":\"" + time + "\""), std::string::npos) << s.out;
}

}  // namespace
