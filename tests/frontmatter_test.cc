// Front matter readers, scalar and list literal decoding, the pattern counter.
#include "frontmatter.h"

#include <gtest/gtest.h>

#include "cli_helper.h"

namespace {

TEST(Frontmatter, Extract) {
  struct Case {
    std::string doc, want;
  } cases[] = {
      {"---\nstatus: done\n---\nbody\n", "status: done\n"},
      {"---\nstatus: done\n---", "status: done\n"},
      // The opening hyphens must be the very first bytes.
      {"\n---\nstatus: done\n---\n", ""},
      {"\xEF\xBB\xBF---\nstatus: done\n---\n", ""},
      {" ---\nstatus: done\n---\n", ""},
      // No closing hyphens.
      {"---\nstatus: done\nbody\n", ""},
      {"---", ""},
      {"", ""},
      // The closing hyphens may stand anywhere, so a value holding them ends the block early.
      {"---\ntitle: a---b\nstatus: done\n---\n", "title: a"},
      {"----\nstatus: done\n---\n", "-\nstatus: done\n"},
      // Only one leading line feed goes; a leading carriage return stays.
      {"---\n\nstatus: x\n---\n", "\nstatus: x\n"},
      {"---\r\nstatus: done\r\n---\r\n", "\r\nstatus: done\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.doc));
    EXPECT_EQ(extractFrontmatter(c.doc), c.want);
  }
}

struct LookupCase {
  std::string doc, key, want;
};

class FrontmatterFile : public testing::Test {
 protected:
  std::string write(const std::string& content) {
    std::string path = dir_ / ("doc" + std::to_string(n_++) + ".md");
    writeText(path, content);
    return path;
  }
  TempDir dir_;
  int n_ = 0;
};

TEST_F(FrontmatterFile, CaseSensitiveLookup) {
  const LookupCase cases[] = {
      {"---\nstatus: done\n---\nbody\n", "status", "done"},
      {"---\nstatus: \"in_progress\"\n---\n", "status", "in_progress"},
      {"---\nlastUpdated: 2024-05-01T10:20:30Z\n---\n", "lastUpdated", "2024-05-01T10:20:30Z"},
      {"---\nstatus:done\n---\n", "status", "done"},
      {"---\nstatus:   spaced out \t\n---\n", "status", "spaced out"},
      {"---\nstatus:\n---\n", "status", ""},
      // All double quotes go from both ends; single quotes and escapes stay.
      {"---\nstatus: \"\"done\"\"\n---\n", "status", "done"},
      {"---\nstatus: \"a\"b\"\n---\n", "status", "a\"b"},
      {"---\nstatus: 'done'\n---\n", "status", "'done'"},
      {"---\nepicName: \"\"Big Shop\"\"\n---\n", "epicName", "Big Shop"},
      {"---\nepicName: \"a \"b\" c\"\n---\n", "epicName", "a \"b\" c"},
      // A complete JSON string literal, as the system writes its values, is decoded.
      {"---\nstatus: \"a\\tb\"\n---\n", "status", "a\tb"},
      {"---\nepicName: \"R\\u0026D\"\n---\n", "epicName", "R&D"},
      {"---\nepicName: \"Login \\\"v2\\\"\"\n---\n", "epicName", "Login \"v2\""},
      {"---\nepicName: \"C:\\\\bin \\u003cx\\u003e\"\n---\n", "epicName", "C:\\bin <x>"},
      {"---\nepicName: \"Über Straße\"\n---\n", "epicName", "Über Straße"},
      {"---\nepicName:  \"\"  \n---\n", "epicName", ""},
      // Not valid JSON: only the quotes go, escapes stay as written.
      {"---\nepicName: \"C:\\path\"\n---\n", "epicName", "C:\\path"},
      {"---\nepicName: \"tab\there\"\n---\n", "epicName", "tab\there"},
      {"---\nepicName: \"R\\u0026D\n---\n", "epicName", "R\\u0026D"},
      // The colon must follow the key directly, at the first character of the line.
      {"---\nepicName: Login\n---\n", "epic", ""},
      {"---\nepicName: Login\nepic: 3\n---\n", "epic", "3"},
      {"---\n  epic: 3\n---\n", "epic", ""},
      {"---\nepic : 3\n---\n", "epic", ""},
      {"---\nStatus: done\n---\n", "status", ""},
      {"---\nstatus: first\nstatus: second\n---\n", "status", "first"},
      {"---\r\nstatus: done\r\nepic: 2\r\n---\r\n", "epic", "2"},
      {"---\r\nstatus: done\r\n---\r\n", "status", "done"},
      // Lines after the front matter do not count.
      {"---\ntitle: x\n---\nstatus: done\n", "status", ""},
      {"---\ntitle: a---b\nstatus: done\n---\n", "status", ""},
      {"----\nstatus: done\n---\n", "status", "done"},
      {"\n---\nstatus: done\n---\n", "status", ""},
      {"\xEF\xBB\xBF---\nstatus: done\n---\n", "status", ""},
      {"---\nstatus: done\n", "status", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.doc) + " key " + c.key);
    EXPECT_EQ(findFrontmatterValue(write(c.doc), c.key), c.want);
  }
}

TEST_F(FrontmatterFile, CaseInsensitiveLookup) {
  const LookupCase cases[] = {
      {"---\nstatus : done\n---\n", "Status", "done"},
      {"---\n  STATUS: 'review'\n---\n", "Status", "review"},
      {"---\nstatus: \"a\\tb\"\n---\n", "status", "a\tb"},
      {"---\nStatus: \"\"done\"\"\n---\n", "status", "\"done\""},  // no valid literal: one pair of quotes goes
      {"---\ntitle: a: b\n---\n", "title", "a: b"},
      {"---\nno colon here\nstatus: x\n---\n", "status", "x"},
      {"---\nstatus: first\nSTATUS: second\n---\n", "status", "first"},
      {"---\r\n\tStatus :  done \r\n---\r\n", "status", "done"},
      {"---\n\u212Aind: kelvin\n---\n", "kind", "kelvin"},
      {"---\nstatusx: done\n---\n", "status", ""},
      {"---\nepic: 3\n---\nstatus: done\n", "status", ""},
      {"\n---\nstatus: done\n---\n", "status", ""},
      {"---\nstatus: done\n", "status", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.doc) + " key " + c.key);
    EXPECT_EQ(findFrontmatterValueCase(write(c.doc), c.key), c.want);
  }
}

TEST_F(FrontmatterFile, MissingOrUnreadableFileReadsEmpty) {
  EXPECT_EQ(findFrontmatterValue(dir_ / "missing.md", "status"), "");
  EXPECT_EQ(findFrontmatterValueCase(dir_ / "missing.md", "status"), "");
  EXPECT_EQ(findFrontmatterValue(dir_.path(), "status"), "");  // a folder
  EXPECT_EQ(findFrontmatterValueCase(dir_.path(), "status"), "");
}

TEST(Unquote, Scalars) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // Plain and too short to be quoted.
      {"  plain  ", "plain"},
      {"", ""},
      {"\"", "\""},
      {" ' ", "'"},
      {"x", "x"},
      {"\"abc'", "\"abc'"},
      {"'abc\"", "'abc\""},
      {"a\"b\"", "a\"b\""},
      // Double-quoted literals and their escapes.
      {"\"\"", ""},
      {"\"done\"", "done"},
      {"  \"padded\"\t", "padded"},
      {"\"a\\tb\"", "a\tb"},
      {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
      {"\"\\\\ \\\"\"", "\\ \""},
      {"\"\\x41\\101\"", "AA"},
      {"\"\\u00e9\\U0001F600\"", "é😀"},
      {"\"\\xff\"", "\xff"},
      {"\"it's\"", "it's"},
      // Failed decoding: the quotes go, the inside stays as it is.
      {"\"\\ud800\"", "\\ud800"},
      {"\"\\U00110000\"", "\\U00110000"},
      {"\"C:\\path\"", "C:\\path"},
      {"\"\\'\"", "\\'"},
      {"\"a\"b\"", "a\"b"},
      {"\"\\x4\"", "\\x4"},
      {"\"\\12\"", "\\12"},
      {"\"\\400\"", "\\400"},
      {"\"end\\\"", "end\\"},
      // Single-quoted: exactly one character or one escape.
      {"'a'", "a"},
      {"'é'", "é"},
      {"'\\n'", "\n"},
      {"'\\''", "'"},
      {"'\\x41'", "A"},
      {"'\"'", "\""},
      {"'\\\"'", "\\\""},
      {"'abc'", "abc"},
      {"'it''s'", "it''s"},
      {"''", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unquoteScalar(c.in), c.want);
  }
}

TEST(StringList, Literals) {
  using List = std::vector<std::string>;
  struct Case {
    std::string in;
    std::optional<List> want;
  } cases[] = {
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"null", std::nullopt},
      {"[1, 2]", std::nullopt},
      {"[1.1, 1.2]", std::nullopt},
      {"['1.1']", std::nullopt},
      {"[\"a\", 1]", std::nullopt},
      {"\"a\"", std::nullopt},
      {"{\"a\": \"b\"}", std::nullopt},
      {"[\"a\"", std::nullopt},
      {"[\"a\"] x", std::nullopt},
      {"1.1, 1.2", std::nullopt},
      {"[]", List{}},
      {"  [ ]  ", List{}},
      {"[\"a\"]", List{"a"}},
      {"[\"b\",\"a\"]", List{"b", "a"}},
      {" [\"1.1\", \"1.2\", \"\\u00e9\"] ", List{"1.1", "1.2", "é"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseStringListLiteral(c.in), c.want);
  }
}

TEST(CountMatches, NonOverlappingLeftToRight) {
  struct Case {
    std::string text, pattern;
    int64_t want;
  } cases[] = {
      {"The story escalated; escalation was logged.", "(?i)escalation|escalated", 2},
      {"ESCALATED then Escalation", "(?i)escalation|escalated", 2},
      {"escalated", "escalation", 0},
      {"aaaa", "aa", 2},
      {"aaa", "aa", 1},
      {"", "a", 0},
      // Empty matches count, except one directly after the end of a previous match.
      {"abc", "", 4},
      {"", "", 1},
      {"aaa", "a*", 1},
      {"baaac", "a*", 3},
      {"é", "", 2},  // empty matches step over whole characters, not bytes
      // A pattern that does not compile counts nothing.
      {"abc", "(", 0},
      {"abc", "a{2,1}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern);
    EXPECT_EQ(countMatches(c.text, c.pattern), c.want);
  }
}

}  // namespace
