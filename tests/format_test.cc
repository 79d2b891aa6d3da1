// %q and %j quoting and the fixed-format verbs.
#include "format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json.h"

namespace {

TEST(Quote, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"back\\slash \"q\"", R"("back\\slash \"q\"")"},
      {"'single'", R"("'single'")"},
      // Other control characters and DEL.
      {std::string("\0", 1), R"("\x00")"},
      {"\x01\x1b\x1f\x7f", R"("\x01\x1b\x1f\x7f")"},
      // Printable non-ASCII is kept.
      {"café 数字 Ωmega 😀", "\"café 数字 Ωmega 😀\""},
      // Bytes that are not UTF-8, one escape each.
      {"a\xff" "b", R"("a\xffb")"},
      {"\xc3", R"("\xc3")"},
      {"\xe2\x82" "x", R"("\xe2\x82x")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      // Non-printable non-ASCII: lower-case hex, four or eight digits.
      {"\u00a0", R"("\u00a0")"},
      {"\u0085", R"("\u0085")"},
      {"a\u2028b", R"("a\u2028b")"},
      {"\ufeffx", R"("\ufeffx")"},
      {"\u3000", R"("\u3000")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U000F0000", R"("\U000f0000")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(quote(c.in), c.want);
  }
}

TEST(Format, Verbs) {
  EXPECT_EQ(format("%s=%q ok=%t n=%d", {"key", "a\"b\n", true, int64_t(-42)}),
            "key=\"a\\\"b\\n\" ok=true n=-42");
  EXPECT_EQ(format("%t,%d", {false, 0}), "false,0");
  EXPECT_EQ(format("%v|%v|%v", {"boom", 7, false}), "boom|7|false");
  EXPECT_EQ(format("100%% done%%", {}), "100% done%");
  EXPECT_EQ(format("no verbs", {"unused"}), "no verbs");
  // %s writes the text as it is; only %q escapes.
  EXPECT_EQ(format("[%s]", {"a\tb"}), "[a\tb]");
  std::string owned = "owned";
  EXPECT_EQ(format("%s", {owned}), "owned");
}

// %j keeps the bytes %q writes wherever they are valid JSON: fixed-format answers are
// compared byte for byte.
TEST(Format, JSONVerbKeepsTheQuotedBytes) {
  const std::string same[] = {
      "R&D",  "<a href=\"x\">", "café ☒ 🙂", "a\nb\tc\rd\\e", "\b\f", "soft\u00ADhyphen \u200B \u2028 \u2029",
      "",     "plain text",
  };
  for (const auto& t : same) {
    SCOPED_TRACE(t);
    EXPECT_EQ(format("%j", {t}), quote(t));
  }
}

// Where %q's escape is no JSON, %j writes JSON's own; the result always parses back to the
// text (bytes that are not UTF-8 as U+FFFD).
TEST(Format, JSONVerbEscapesWhatQuoteCannotWriteAsJSON) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"\a|\v", R"("\u0007|\u000b")"},
      {std::string("a\0b\x01\x1f\x7f", 6), R"("a\u0000b\u0001\u001f\u007f")"},
      {"\U000E0001 \U000F0000", R"("\udb40\udc01 \udb80\udc00")"},  // not printable, beyond U+FFFF
      {"\x93" "done\x94 \xC3", R"("\ufffddone\ufffd \ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format("%j", {c.text}), c.want);
  }
  for (const auto& c : cases) {
    auto back = nlohmann::json::parse(format("%j", {c.text}));
    EXPECT_EQ(back.get<std::string>(), toValidUTF8(c.text));
  }
}

TEST(Format, MissingOrMismatchedArgumentIsMarked) {
  EXPECT_EQ(format("%s and %d", {"x"}), "x and %!d");
  EXPECT_EQ(format("%d", {"text"}), "%!d");
  EXPECT_EQ(format("%t", {1}), "%!t");
}

}  // namespace
