// validate-state, state-metrics and sprint-compare on small fixtures, and a document built
// by build-state-doc read back by every query.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_helper.h"
#include "frontmatter.h"
#include "state.h"
#include "text.h"

namespace {

using nlohmann::json;

// Writes over the same s.md on every call, so one TempDir serves many documents. The exit status
// must be 0 whatever the check finds: issues are told in the JSON alone, which is returned for an
// exact comparison.
std::string validate(const TempDir& dir, const std::string& content) {
  writeText(dir / "s.md", content);
  Result r = quorvane({"validate-state", "--state", dir / "s.md"});
  EXPECT_EQ(r.status, 0);
  return r.out;
}

// Builds the exact line validate-state prints: issues({"Invalid status"}) gives
// {"issues":["Invalid status"],"ok":true,"structure":"issues"} and a line feed. Messages go in
// without JSON escaping, so they must hold no quote or backslash, and they must come in the order
// the command reports them.
std::string issues(std::initializer_list<const char*> messages) {
  if (messages.size() == 0) return "{\"issues\":[],\"ok\":true,\"structure\":\"ok\"}\n";
  std::string out = "{\"issues\":[";
  bool first = true;
  for (const char* m : messages) {
    out += std::string(first ? "" : ",") + "\"" + m + "\"";
    first = false;
  }
  return out + "],\"ok\":true,\"structure\":\"issues\"}\n";
}

// Holds the six checked fields without the --- fences, so a row can append lines before the
// closing one. A repeated key takes its later value, so kValid plus "status: DONE" is a document
// with one bad field and five good ones.
const std::string kValid =
    "epic: 3\nepicName: Auth\nstoryRange: [\"3.1\"]\nstatus: READY\nlastUpdated: 2024-05-01T10:00:00Z\naiCommand: claude\n";

// An epic line outside the fences does not count, hence all six findings in the second row.
// Present and valid are separate questions: a status of blanks is missing, while ready in lower
// case or a block list is there but invalid. The time test is loose: 2024-05-01 fails, yet "at
// 2024-05-01Tnoon" passes. In the row with epic: 4, that key closes the storyRange list, so the -
// 1.1 below it no longer belongs to the range.
TEST(ValidateState, Checks) {
  struct Case {
    std::string doc, want;
  } cases[] = {
      {"---\n" + kValid + "---\n", issues({})},
      {"no front matter\nepic: 3\n", issues({"Missing or empty epic", "Missing or empty epicName",
                                             "Missing or empty storyRange", "Missing or empty status",
                                             "Missing or empty lastUpdated", "Missing or empty aiCommand"})},
      {"---\n" + kValid + "status: DONE\n---\n", issues({"Invalid status"})},
      {"---\n" + kValid + "status: 'READY'\n---\n", issues({})},
      {"---\n" + kValid + "status: ready\n---\n", issues({"Invalid status"})},
      {"---\n" + kValid + "status:\n---\n", issues({"Missing or empty status"})},
      {"---\n" + kValid + "status:\n  - READY\n---\n", issues({"Invalid status"})},
      {"---\n" + kValid + "status: \"  \"\n---\n", issues({"Missing or empty status"})},
      {"---\n" + kValid + "lastUpdated: 2024-05-01\n---\n", issues({"Invalid lastUpdated"})},
      {"---\n" + kValid + "lastUpdated: \"2024-05-01T10:00:00Z\"\n---\n", issues({})},
      {"---\n" + kValid + "lastUpdated: at 2024-05-01Tnoon\n---\n", issues({})},
      // Lists: a block list counts as present; [] is the text of two brackets.
      {"---\n" + kValid + "storyRange:\n  - 1.1\n  - 1.2\n---\n", issues({})},
      {"---\n" + kValid + "storyRange: []\n---\n", issues({})},
      {"---\n" + kValid + "storyRange:\n# a comment\n  -\n---\n", issues({})},
      {"---\n" + kValid + "storyRange:\n  note\nepic: 4\n  - 1.1\n---\n", issues({"Missing or empty storyRange"})},
      // Later lines win; indented key lines and comments are passed over.
      {"---\n" + kValid + "epic: \"\"\n  epic: 5\n# epic: 6\n---\n", issues({"Missing or empty epic"})},
      {"---\nepic:\n" + kValid + "---\n", issues({})},
      {"---\r\n" + kValid + "---\r\n", issues({})},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(validate(dir, c.doc), c.want);
  }
}

std::string metrics(const TempDir& dir, const std::string& content) {
  writeText(dir / "s.md", content);
  Result r = quorvane({"state-metrics", "--state", dir / "s.md"});
  EXPECT_EQ(r.status, 0);
  return r.out;
}

// The keys stand in the command's own order, ok first, not sorted as in issues(), because the text
// is compared as a whole. metricsLine(2, 3, 0, 0) is two finished stories out of three.
std::string metricsLine(int done, int total, int reviews, int escalations) {
  return "{\"ok\":true,\"storiesCompleted\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) +
         ",\"reviewCycles\":" + std::to_string(reviews) + ",\"escalations\":" + std::to_string(escalations) + "}\n";
}

// The status is the seventh cell, searched for its word in any letter case: "✅ Done", complete and
// COMPLETED count, and so does incomplete, which gives 2 of 2 in the second row. Cells after the
// seventh are ignored. The row for 1.1 with six cells and a closing bar splits into eight parts,
// enough for a story, but its done sits in the sixth cell and the seventh is empty, so it adds to
// total only.
TEST(StateMetrics, TableAndCounters) {
  const std::string header = "| Story | C | D | A | R | M | Status |\n|---|---|---|---|---|---|---|\n";
  struct Case {
    std::string doc, want;
  } cases[] = {
      {header + "| 1.1 | ✅ | | | | | ✅ Done |\n| 1.2 | | | | | | pending |\n| 1.3 | | | | | | complete |\n",
       metricsLine(2, 3, 0, 0)},
      {header + "| 1.1 | | | | | | incomplete |\n| 1.2 | | | | | | COMPLETED | note |\n", metricsLine(2, 2, 0, 0)},
      // Alignment colons make a story row; a short row or an empty story cell is no row.
      {header + "|:---|:-:|---|---|---|---|---|\n| 1.1 | | | | done |\n|  | | | | | | done |\n",
       metricsLine(0, 1, 0, 0)},
      // Eight parts between and around the bars are enough: six cells and a closing bar,
      // or seven cells without one.
      {header + "| 1.1 | | | | | done |\n| 1.2 | | | | | | done\n", metricsLine(1, 2, 0, 0)},
      // The table ends at the first line that is no row; rows outside a table do not count.
      {"| 9.9 | | | | | | done |\n" + header + "| 1.1 | | | | | | done |\n\n| 1.2 | | | | | | done |\n",
       metricsLine(1, 1, 0, 0)},
      {header + "| 1.1 | | | | | | done |\n" + header + "| 1.2 | | | | | | DONE |\r\n", metricsLine(2, 2, 0, 0)},
      {"Escalated once. ESCALATED again; code review cycle 1, Review Cycle 2, escalation.\n",
       metricsLine(0, 0, 2, 3)},
      {"", metricsLine(0, 0, 0, 0)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(metrics(dir, c.doc), c.want);
  }
}

// The counters follow the two patterns exactly, however their words run together.
TEST(StateMetrics, CountersMatchThePatterns) {
  // In "review cyclescalation" the same e ends one phrase and begins the other, so each counter
  // must find its match without using up text for its neighbour. The last text holds U+017F, the
  // long s that Unicode case folding pairs with s; its literal is cut after \xBF because the c
  // that follows is a hex digit and would be read into the escape.
  const std::string texts[] = {
      "code review cycle", "code code review cycle", "review cyclereview cycle", "CODE REVIEW CYCLE Review Cycle",
      "code\nreview cycle", "code  review cycle", "codereview cycle", "review cycl", "review cyclescalation",
      "escalationescalated ESCALATED escalate escalat ion", "e\xC5\xBF" "calated \xC5\xBF" "calation",
  };
  TempDir dir;
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    auto got = json::parse(metrics(dir, t));
    EXPECT_EQ(got.at("reviewCycles"), countMatches(t, "(?i)review cycle|code review cycle"));
    EXPECT_EQ(got.at("escalations"), countMatches(t, "(?i)escalation|escalated"));
  }
}

// A document larger than the reader's buffer: the table and the words count the same
// where a piece ends inside them, and a line longer than the buffer is read whole.
TEST(StateMetrics, LargeDocument) {
  // 1 << 20 is 1,048,576 bytes. Swapping the last nine for the eight of a line feed and "escalat"
  // leaves 1,048,575, so the "ion" added next completes the word across the 1,048,576 mark. The
  // line of x before it is 1,048,567 bytes long.
  std::string doc(1 << 20, 'x');
  doc.replace(doc.size() - 9, 9, "\nescalat");  // the header starts near the first piece's end
  doc += "ion\n| Story | C | D | A | R | M | Status |\n|---|---|---|---|---|---|---|\n";
  // i % 4 is 0 for every fourth row, so 10,000 of the 40,000 are open and 30,000 done.
  for (int i = 0; i < 40000; i++) doc += "| 1." + std::to_string(i) + " | | | | | | " + (i % 4 ? "done" : "open") + " |\n";
  doc += "\n";
  // Each phrase is 14 bytes, so this makes one line of 4,200,000 bytes, with Escalated at its very
  // end.
  for (int i = 0; i < 300000; i++) doc += "review cycle, ";
  doc += "Escalated\n";
  TempDir dir;
  auto got = json::parse(metrics(dir, doc));
  EXPECT_EQ(got.at("total"), 40000);
  EXPECT_EQ(got.at("storiesCompleted"), 30000);
  EXPECT_EQ(got.at("reviewCycles"), 300000);
  // One is the word completed at the 1,048,576 mark, the other closes the long line. A word lost
  // at a cut, or counted on both sides of it, would change this number.
  EXPECT_EQ(got.at("escalations"), 2);
}

// The table rule read literally: split a row at every bar, part 1 the story and part 7
// the status, both trimmed.
std::pair<int, int> referenceTable(const std::string& doc) {
  int done = 0, total = 0;
  bool inTable = false;
  for (std::string_view line : trimLines(doc)) {
    if (line.starts_with("| Story ")) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (!line.starts_with('|')) {
      inTable = false;
      continue;
    }
    size_t i = 1;
    while (i < line.size() && (line[i] == '-' || line[i] == ' ')) i++;
    if (i < line.size() && line[i] == '|') continue;
    std::vector<std::string_view> parts;
    for (size_t from = 0;;) {
      size_t bar = line.find('|', from);
      parts.push_back(line.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
      if (bar == std::string_view::npos) break;
      from = bar + 1;
    }
    if (parts.size() < 8 || trimSpace(parts[1]).empty()) continue;
    total++;
    std::string status = toLower(trimSpace(parts[7]));
    if (status.find("done") != std::string::npos || status.find("complete") != std::string::npos) done++;
  }
  return {done, total};
}

// Rows whose bars, line ends and words fall at every place within the blocks the scan
// reads at once, checked against the rule read literally and the patterns themselves.
TEST(StateMetrics, RowsOfEveryWidthFollowTheRule) {
  const std::string statuses[] = {"Done", "pending", "in review cycle 2", "escalated", "COMPLETE",
                                  "",     "dOnE  ", "do ne",             "Review Cycle, escalation"};
  std::string doc = "intro: escalated\n| Story | T | C | D | R | N | Status |\n|---|---|---|---|---|---|---|\n";
  int row = 0;
  for (int pad = 0; pad < 34; pad++) {
    for (const auto& st : statuses) {
      std::string cell(size_t(pad % 17), pad % 2 ? ' ' : 'x');
      std::string story = pad % 11 == 5 ? std::string(size_t(pad % 3), ' ') : "3." + std::to_string(++row);
      std::string line = "|" + story + "|" + cell + "|ok|" + cell.substr(0, size_t(pad % 5)) + "| c |" +
                         (pad % 7 ? "" : "|") + "notes " + cell + "|" + st + (pad % 3 ? "|" : "") +
                         (pad % 4 == 1 ? "| extra | cells |" : "") + (pad % 6 == 2 ? "\r\n" : "\n");
      if (pad % 8 == 3) line = "|" + story + "|" + cell + "|" + st + "|\n";  // too few cells
      doc += line;
    }
  }
  TempDir dir;
  auto check = [&](const std::string& text) {
    auto [done, total] = referenceTable(text);
    EXPECT_EQ(metrics(dir, text), metricsLine(done, total, int(countMatches(text, "(?i)review cycle|code review cycle")),
                                              int(countMatches(text, "(?i)escalation|escalated"))));
  };
  ASSERT_GT(referenceTable(doc).second, 100);
  check(doc + "\n| 9.9 | | | | | | done |\nreview cycle escalated\n");
  // The document's last line, short or long, with or without its line feed.
  for (size_t len = 0; len < 24; len++) {
    std::string last = "|1||||||" + std::string("done escalated").substr(0, len % 15) + std::string(len / 15, '|');
    SCOPED_TRACE(last);
    check(doc + last);
    check(doc + last + "\n");
  }
}

TEST(StateChecks, StateNotFound) {
  TempDir dir;
  for (const char* cmd : {"validate-state", "state-metrics", "sprint-compare"}) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--state"}, {"--state", ""}, {"--state", dir / "none"}, {"--state", dir.path()}}) {
      std::vector<std::string> args{cmd};
      args.insert(args.end(), extra.begin(), extra.end());
      // The sprint file is missing as well, so expecting state_not_found also fixes the order of
      // the checks: the state document is tried first.
      if (std::string(cmd) == "sprint-compare") args.insert(args.end(), {"--sprint", dir / "none"});
      Result r = quorvane(args);
      EXPECT_EQ(r.out, "{\"error\":\"state_not_found\",\"ok\":false}\n") << cmd;
      EXPECT_EQ(r.status, 1);
    }
  }
}

TEST(SprintCompare, ChecksStoriesBeforeTheCurrentOne) {
  TempDir dir;
  // 1-3-reset has its value on the following line and must still count as done; 1-4-x differs from
  // done only by its capital and must not.
  writeText(dir / "sprint.yaml",
            "development_status:\n  1-1-login: done\n  1-2-signup: review\n  1-3-reset:\n    done\n  1-4-x: Done\n");
  // The body after the closing fence has a storyRange of its own. Were it read, it would come last
  // and put "body" into checked. Status is 0 even when stories are incomplete.
  auto compare = [&](const std::string& fm) {
    writeText(dir / "s.md", "---\n" + fm + "---\nstoryRange: [\"body\"]\n");
    Result r = quorvane({"sprint-compare", "--state", dir / "s.md", "--sprint", dir / "sprint.yaml"});
    EXPECT_EQ(r.status, 0);
    return r.out;
  };
  const std::string range = "storyRange: [\"1-1-login\",\"1-2-signup\",\"1-3-reset\"]\n";
  // The range is cut before currentStory: 1-3-reset is third, so the first two are checked, and
  // 1-2-signup, in review, is the one not done.
  EXPECT_EQ(compare(range + "currentStory: \"1-3-reset\"\n"),
            "{\"checked\":[\"1-1-login\",\"1-2-signup\"],\"incomplete\":[\"1-2-signup\"],\"ok\":true}\n");
  const std::string all = "{\"checked\":[\"1-1-login\",\"1-2-signup\",\"1-3-reset\"],\"incomplete\":[\"1-2-signup\"],\"ok\":true}\n";
  EXPECT_EQ(compare(range + "currentStory: null\n"), all);
  EXPECT_EQ(compare(range + "currentStory: 9-9-none\n"), all);
  // A later null or empty value leaves the earlier one.
  EXPECT_EQ(compare("currentStory: 1-2-signup\n" + range + "currentStory: null\ncurrentStory:\n"),
            "{\"checked\":[\"1-1-login\"],\"incomplete\":[],\"ok\":true}\n");
  EXPECT_EQ(compare("currentStory: 1-1-login\n" + range), "{\"checked\":[],\"incomplete\":[],\"ok\":true}\n");
  // Block list, ended by a key at the line start; ids missing from the sprint file or not
  // exactly "done" are incomplete.
  EXPECT_EQ(compare("storyRange:\n  - 1-4-x\n  - '1-1-login'\n\n  text\nstatus: READY\n  - 1-2-signup\n"),
            "{\"checked\":[\"1-4-x\",\"1-1-login\"],\"incomplete\":[\"1-4-x\"],\"ok\":true}\n");
  // The range is read as every reader reads it: an empty item names no story, and an
  // indented key line counts.
  EXPECT_EQ(compare("storyRange:\n  -\n  - 7-7\n"), "{\"checked\":[\"7-7\"],\"incomplete\":[\"7-7\"],\"ok\":true}\n");
  // A later line holding [] empties the range, also in the unbalanced form [x, [] below, whereas
  // [x], with no quoted item, leaves the earlier range standing.
  EXPECT_EQ(compare("storyRange: [\"1-1-login\"]\nstoryRange: []\n"), "{\"checked\":[],\"incomplete\":[],\"ok\":true}\n");
  EXPECT_EQ(compare("storyRange: [\"1-1-login\"]\nstoryRange: [x, []\n"), "{\"checked\":[],\"incomplete\":[],\"ok\":true}\n");
  EXPECT_EQ(compare("storyRange: [\"1-1-login\"]\nstoryRange: [x]\n"),
            "{\"checked\":[\"1-1-login\"],\"incomplete\":[],\"ok\":true}\n");
  EXPECT_EQ(compare("  storyRange: [\"1-1-login\"]\n"), "{\"checked\":[\"1-1-login\"],\"incomplete\":[],\"ok\":true}\n");
  // Dotted ids of the run are looked up as sprint-status get looks them up: as they stand,
  // then by their key form.
  writeText(dir / "sprint3.yaml", "development_status:\n  2-1-list-products: done\n  2-2-cart: review\n  2.3: done\n");
  // 2.1 is no key as it stands, but its form 2-1 leads to 2-1-list-products, which is done. 2.2
  // finds 2-2-cart in review, 2.3 is a key itself, and 2.4 has neither, which counts as
  // incomplete.
  writeText(dir / "s3.md", "---\nstoryRange: [\"2.1\",\"2.2\",\"2.3\",\"2.4\"]\n---\n");
  EXPECT_EQ(quorvane({"sprint-compare", "--state", dir / "s3.md", "--sprint", dir / "sprint3.yaml"}).out,
            "{\"checked\":[\"2.1\",\"2.2\",\"2.3\",\"2.4\"],\"incomplete\":[\"2.2\",\"2.4\"],\"ok\":true}\n");
  // Ids are pattern-escaped.
  writeText(dir / "sprint2.yaml", "1x1: done\n1.1: review\n");
  // Unescaped, the dot in 1.1 would also match 1x1 on the earlier line, whose done would drop the
  // story from incomplete.
  writeText(dir / "s2.md", "---\nstoryRange: [\"1.1\"]\n---\n");
  EXPECT_EQ(quorvane({"sprint-compare", "--state", dir / "s2.md", "--sprint", dir / "sprint2.yaml"}).out,
            "{\"checked\":[\"1.1\"],\"incomplete\":[\"1.1\"],\"ok\":true}\n");

  // s.md is the document left by the last compare call, so the state check passes and these runs
  // reach the sprint file: option absent, file missing, folder in its place.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--state", dir / "s.md"},
                                               {"--state", dir / "s.md", "--sprint", dir / "none.yaml"},
                                               {"--state", dir / "s.md", "--sprint", dir.path()}}) {
    std::vector<std::string> full{"sprint-compare"};
    full.insert(full.end(), args.begin(), args.end());
    Result r = quorvane(full);
    EXPECT_EQ(r.out, "{\"error\":\"sprint_not_found\",\"ok\":false}\n");
    EXPECT_EQ(r.status, 1);
  }
}

// A document made by build-state-doc passes validation, and every query reads back the
// values it was given, whatever characters they hold.
TEST(StateRoundTrip, BuiltDocumentReadsBack) {
  TempDir dir;
  const std::string epic = "3&4 \"q\" \\ Ü", name = "R&D <Login \"v2\"> C:\\bin Straße", story = "3&4.1 \"é\"";
  json config{{"epic", epic},
              {"epicName", name},
              {"storyRange", {story, "3&4.2"}},
              {"currentStory", "3&4.2"},
              {"currentStep", "dev \\ \"x\""},
              {"aiCommand", "claude"},
              {"overrides", {{"skipAutomate", true}, {"maxParallel", 2}}},
              {"customInstructions", "Use $HOME"},
              {"agentConfig", {{"perTask", {{"dev", {{"primary", "codex"}}}}}}}};
  Result r = quorvane({"build-state-doc", "--template", std::string(QUORVANE_SOURCE_DIR) + "/templates/orchestration-state.md",
                       "--output-folder", dir / "states", "--config-json", config.dump()});
  ASSERT_EQ(r.status, 0) << r.out;
  auto built = json::parse(r.out);
  std::string path = built.at("path"), now = built.at("createdAt");
  // find giving 0 means the path starts this way. In the file name each run of other characters in
  // the epic becomes one dash, so 3&4 "q" gives 3-4-q-; what follows is not compared.
  EXPECT_EQ(path.find(dir / "states/orchestration-3-4-q-"), 0u) << path;

  // The sample template has every piece: nothing is left unfilled.
  std::string doc = readText(path);
  for (const char* piece : {"overrides:\n  skipAutomate: true\n  maxParallel: 2\ncustomInstructions: \"Use $HOME\"\n",
                            "  perTask:\n    dev:\n      primary: \"codex\"\n      fallback: \"\"\n---\n",
                            "| 3&4.2 | ⏳ | ⏳ | ⏳ | ⏳ | ⏳ | pending |\n\n## Action Log\n"}) {
    EXPECT_NE(doc.find(piece), std::string::npos) << piece << "\n" << doc;
  }
  EXPECT_EQ(doc.find("{{"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("<!--"), std::string::npos) << doc;
  EXPECT_EQ(quorvane({"validate-state", "--state", path}).out, "{\"issues\":[],\"ok\":true,\"structure\":\"ok\"}\n");
  auto summary = json::parse(quorvane({"orchestrator-helper", "state-summary", path}).out);
  EXPECT_EQ(summary, (json{{"currentStep", "dev \\ \"x\""}, {"currentStory", "3&4.2"}, {"epic", epic},
                           {"epicName", name}, {"lastAction", now + " state document created"},
                           {"lastUpdated", now}, {"ok", true}, {"status", "READY"}}));
  EXPECT_EQ(readStoryRangeFromState(path), (std::vector<std::string>{story, "3&4.2"}));
  auto list = json::parse(quorvane({"orchestrator-helper", "state-list", dir / "states"}).out);
  EXPECT_EQ(list, (json{{"files", {{{"lastUpdated", now}, {"path", path}, {"status", "READY"}}}}, {"ok", true}}));
  EXPECT_EQ(json::parse(quorvane({"orchestrator-helper", "state-latest", dir / "states", "READY"}).out).at("path"), path);
  // Both stories are pending. The two zeros after them hold only as long as the template's own
  // text has none of the counted words.
  EXPECT_EQ(quorvane({"state-metrics", "--state", path}).out, metricsLine(0, 2, 0, 0));
  writeText(dir / "sprint.yaml", "3&4.1 \"é\": done\n");
  // The sprint file has no development_status heading, and the story is found all the same.
  // json::array() is needed for the empty list, as {} would become null.
  EXPECT_EQ(json::parse(quorvane({"sprint-compare", "--state", path, "--sprint", dir / "sprint.yaml"}).out),
            (json{{"checked", {story}}, {"incomplete", json::array()}, {"ok", true}}));

  // The step recorded, the run finished.
  EXPECT_EQ(quorvane({"orchestrator-helper", "state-update", path, "--set", "status=COMPLETE", "--set",
                      "currentStep=review"}).out,
            "{\"ok\":true,\"updated\":[\"status\",\"currentStep\"]}\n");
  EXPECT_EQ(quorvane({"validate-state", "--state", path}).out, "{\"issues\":[],\"ok\":true,\"structure\":\"ok\"}\n");
  EXPECT_EQ(quorvane({"orchestrator-helper", "state-latest-incomplete", dir / "states"}).out,
            "{\"error\":\"no_incomplete_state\",\"ok\":false}\n");
  EXPECT_EQ(json::parse(quorvane({"orchestrator-helper", "state-summary", path}).out).at("currentStep"), "review");
}

}  // namespace
