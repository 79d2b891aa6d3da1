// Line splitting, Unicode white space and case rules, strict decimals.
#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using Lines = std::vector<std::string>;

TEST(TextLines, TrimLines) {
  struct Case {
    std::string in;
    Lines want;
  } cases[] = {
      {"a\r\r\nb\n", {"a", "b", ""}},
      {"", {""}},
      {"\n", {"", ""}},
      {"one", {"one"}},
      {"\r\n\r\n", {"", "", ""}},
      {"a\n\nb", {"a", "", "b"}},
      // Only carriage returns at the end of a line go; white space at either end stays.
      {"  lead\ttrail \t\r\nx", {"  lead\ttrail \t", "x"}},
      {"a\rb\r", {"a\rb"}},
      {"\rx", {"\rx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    auto got = trimLines(c.in);
    EXPECT_EQ(Lines(got.begin(), got.end()), c.want);
    // The cursor walks the same lines.
    Lines walked;
    LineCursor cur{c.in};
    std::string_view line;
    while (cur.next(line)) walked.emplace_back(line);
    EXPECT_EQ(walked, c.want);
  }
}

TEST(TextLines, LinesAreViewsIntoTheText) {
  std::string text = "a\r\nbb\n\nccc";
  auto lines = trimLines(text);
  ASSERT_EQ(lines.size(), 4u);
  for (auto l : lines) {
    EXPECT_GE(l.data(), text.data());
    EXPECT_LE(l.data() + l.size(), text.data() + text.size());
  }
}

TEST(TextSpace, TrimSpaceUsesUnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\u00a0x\u3000", "x"},
      {"\u2003\u0085 in \u2029", "in"},
      {"\u200bx", "\u200bx"},  // zero width space is no white space
      // A byte that is not UTF-8 is no white space, so it stays, and so does what is around it.
      {" \xff ", "\xff"},
      {"\xff a \xfe", "\xff a \xfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trimSpace(c.in), c.want);
  }
}

TEST(TextSpace, Fields) {
  EXPECT_EQ(fields(" a  b\u00a0c\t\nd\u3000"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(fields("single"), Lines{"single"});
  EXPECT_TRUE(fields("").empty());
  EXPECT_TRUE(fields(" \t\u00a0 ").empty());
}

TEST(TextCase, ToLower) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Status DONE 42_x", "status done 42_x"},
      {"ÉCOLE", "école"},
      {"\u212A", "k"},  // Kelvin sign
      {"ΣΑΣ", "σασ"},
      {"\xff" "AB\xc3", "\xff" "ab\xc3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(toLower(c.in), c.want);
  }
}

TEST(TextCase, EqualFold) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"Status", "STATUS", true},
      {"status", "Status", true},
      {"", "", true},
      {"ſ", "s", true},  // long s folds with s and S
      {"ſ", "S", true},
      {"\u212A", "k", true},
      {"σ", "ς", true},
      {"ς", "Σ", true},
      {"Σ", "σ", true},
      {"École", "éCOLE", true},
      {"status", "statu", false},
      {"stat", "status", false},
      {"a", "b", false},
      {"s", "t", false},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      // Dotted and dotless i have no simple folding: neither equals i or I.
      {"\u0130", "i", false},
      {"\u0130", "I", false},
      {"\u0131", "i", false},
      {"\u0131", "I", false},
      {"\u0130", "\u0131", false},
      {"ẞ", "ß", true},  // capital sharp s folds to ß (an S entry), not to ss
      {"ẞ", "ss", false},
      {"Ω", "\u2126", true},  // ohm sign
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(equalFold(c.a, c.b), c.want);
    EXPECT_EQ(equalFold(c.b, c.a), c.want);
  }
}

TEST(TextDecimal, ParseDecimal) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string in;
    std::optional<int64_t> want;
  } cases[] = {
      {"7", 7},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7x", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-7", std::nullopt},
      {"0x10", std::nullopt},
      {"\u0663", std::nullopt},  // a non-ASCII digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseDecimal(c.in), c.want);
    EXPECT_EQ(isDecimal(c.in), c.want.has_value());
  }
}

TEST(TextDecimal, MustAtoiClampsAndDefaultsToZero) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string in;
    int64_t want;
  } cases[] = {
      {"42", 42},
      {"-42", -42},
      {"+3", 3},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"123456789012345678901234567890", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-123456789012345678901234567890", kMin},
      {"", 0},
      {"abc", 0},
      {" 5", 0},
      {"5x", 0},
      {"99999999999999999999x", 0},
      {"-", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mustAtoi(c.in), c.want);
  }
}

TEST(TextReplace, ReplaceAll) {
  EXPECT_EQ(replaceAll("a.b.c", ".", "::"), "a::b::c");
  EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");  // left to right, no overlap
  EXPECT_EQ(replaceAll("a", "a", "aa"), "aa");    // replacements are not scanned again
  EXPECT_EQ(replaceAll("abc", "x", "y"), "abc");
  EXPECT_EQ(replaceAll("x-y-", "-", ""), "xy");
  EXPECT_EQ(replaceAll("", "a", "b"), "");
}

}  // namespace
