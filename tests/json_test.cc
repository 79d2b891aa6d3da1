// The JSON encoder's byte-exact output, error-free parsing and the record field reader.
#include "json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(JsonEncode, ObjectKeysSortedByBytesWhateverTheInsertionOrder) {
  Json v = Json::object();
  v["path"] = "/x";
  v["ok"] = false;
  v["error"] = "missing_args";
  EXPECT_EQ(mustJSON(v), R"({"error":"missing_args","ok":false,"path":"/x"})");

  // Byte order: upper case before "_" before lower case before any non-ASCII lead byte.
  Json w = Json::object();
  // The lead bytes are Z 0x5A, _ 0x5F, a 0x61, b 0x62 and é 0xC3, which gives the order expected
  // below.
  for (const char* k : {"é", "b", "_", "a", "Z"}) w[k] = 1;
  EXPECT_EQ(mustJSON(w), R"({"Z":1,"_":1,"a":1,"b":1,"é":1})");
}

// Byte order would put ActiveTask first; a Record writes its fields in the order they were first
// assigned.
TEST(JsonEncode, RecordKeepsDeclaredFieldOrder) {
  Record r;
  r["Status"] = "idle";
  r["TodosDone"] = 2;
  r["ActiveTask"] = "x";
  EXPECT_EQ(mustJSON(r), R"({"Status":"idle","TodosDone":2,"ActiveTask":"x"})");
}

TEST(JsonEncode, MapsInsideRecordsAreByteSorted) {
  // The agents plan's shape: a record holding a list of records, each holding a map of
  // task names to records. Records keep their field order; the map is byte-sorted
  // whatever order its keys were added in.
  Record tasks = Record::object();
  // These names are added in exactly the reverse of byte order, so an encoder that kept insertion
  // order would fail. Inside each entry "primary" comes before "fallback", which byte order would
  // swap, so the sorting must stop at the map itself.
  for (const char* task : {"review", "dev", "create", "auto"}) {
    Record entry;
    entry["primary"] = "claude";
    entry["fallback"] = false;
    tasks[task] = entry;
  }
  Record story;
  story["storyId"] = "1.2";
  story["title"] = "T";
  // asMap is what marks this record as a map whose keys get sorted; a plain Record would be
  // written as review, dev, create, auto. `tasks` is moved from and not used again.
  story["tasks"] = asMap(std::move(tasks));
  // A flat map built as Json arrives byte-sorted as well.
  story["counts"] = Json{{"z", 1}, {"a", 2}};
  Record plan;
  plan["version"] = "1.0.0";
  plan["stories"] = Record::array({story});
  const std::string entry = R"({"primary":"claude","fallback":false})";
  EXPECT_EQ(mustJSON(plan), R"({"version":"1.0.0","stories":[{"storyId":"1.2","title":"T","tasks":{"auto":)" +
                                entry + R"(,"create":)" + entry + R"(,"dev":)" + entry + R"(,"review":)" + entry +
                                R"(},"counts":{"a":2,"z":1}}]})");
}

TEST(JsonEncode, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"l1\nl2\rl3\tx", R"("l1\nl2\rl3\tx")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\b\f\x1b\x1f", R"("\u0008\u000c\u001b\u001f")"},
      {"<a href=x>&amp;", R"("\u003ca href=x\u003e\u0026amp;")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // Other non-ASCII is written as it is, including astral characters.
      {"é 数 \u00a0 😀", "\"é 数 \u00a0 😀\""},
      {"'/", R"("'/")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mustJSON(Json(c.in)), c.want);
  }
}

// The count goes by bytes, not by broken sequences: a euro sign cut after two of its three bytes
// gives two replacements. The replacement is written as the six-character escape, not as the
// character itself. In the first row the literal is split so that "b" is not read as a further hex
// digit of \xff.
TEST(JsonEncode, InvalidUtf8BytesBecomeOneReplacementEach) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xfe\xff", R"("\ufffd\ufffd")"},
      {"\x80", R"("\ufffd")"},            // lone continuation byte
      {"x\xe2\x82", R"("x\ufffd\ufffd")"},  // truncated euro sign at the end
      {"\xe2\x82" "x", R"("\ufffd\ufffdx")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},  // overlong "/"
      {"\xe0\x80\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // UTF-16 surrogate D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},  // the complete sequence stays
  };
  for (const auto& c : cases) {
    // PrintToString makes the trace readable, as these inputs are not valid UTF-8.
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(mustJSON(Json(c.in)), c.want);
  }
  // Keys go through the same escaping.
  Json k = Json::object();
  // The key mixes both rules: < and > are escaped and the stray byte is replaced, just as in a
  // value.
  k["<\xff>"] = 1;
  EXPECT_EQ(mustJSON(k), R"({"\u003c\ufffd\u003e":1})");
}

// Integers are written from their own 64-bit types, never by way of a double, which would turn
// 9007199254740993 (2^53 + 1) into its neighbour. Doubles get the shortest digits that read back
// as the same value, and a whole one loses its fraction, so 3.0 is "3". Plain notation holds from
// 1e-6 up to below 1e21; outside that an exponent is used, without zero padding: 1e-7, not 1e-07.
TEST(JsonEncode, Numbers) {
  struct Case {
    Json in;
    std::string want;
  } cases[] = {
      {Json(0), "0"},
      {Json(42), "42"},
      {Json(-7), "-7"},
      {Json(int64_t(9007199254740993)), "9007199254740993"},  // not representable as a double
      {Json(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Json(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Json(3.0), "3"},
      {Json(-3.0), "-3"},
      {Json(0.0), "0"},
      {Json(0.1), "0.1"},
      {Json(2.5), "2.5"},
      {Json(-0.25), "-0.25"},
      {Json(0.1 + 0.2), "0.30000000000000004"},
      {Json(1.0 / 3.0), "0.3333333333333333"},
      {Json(1e-6), "0.000001"},
      {Json(1e-7), "1e-7"},
      {Json(-1e-7), "-1e-7"},
      {Json(1.5e-10), "1.5e-10"},
      {Json(1e20), "100000000000000000000"},
      {Json(123456789012.5), "123456789012.5"},
      {Json(1e21), "1e+21"},
      {Json(-1e21), "-1e+21"},
      {Json(2.5e300), "2.5e+300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(mustJSON(c.in), c.want);
  }
}

TEST(JsonEncode, AbsentListIsNullAndCreatedEmptyListIsBrackets) {
  Json v = Json::object();
  // A default-made Json is null, so a list that was never created differs in the output from one
  // created empty.
  v["absent"] = Json();
  v["empty"] = Json::array();
  v["obj"] = Json::object();
  v["flags"] = Json::array({true, false});
  EXPECT_EQ(mustJSON(v), R"({"absent":null,"empty":[],"flags":[true,false],"obj":{}})");
  EXPECT_EQ(mustJSON(Json()), "null");
}

// JSON has no form for infinity or NaN, so one such value anywhere replaces the whole output with
// "{}". A caller cannot tell that text from a real empty object.
TEST(JsonEncode, NonFiniteNumberAnywhereGivesEmptyObject) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(mustJSON(Json(nan)), "{}");
  EXPECT_EQ(mustJSON(Json(-inf)), "{}");

  Json nested = Json::object();
  nested["a"] = "first";
  // Keys are written sorted, so "a" comes before the bad number deep under "z". The result must
  // still be a bare "{}", with nothing left of what was already encoded.
  nested["z"] = Json::object({{"list", Json::array({1, inf})}});
  EXPECT_EQ(mustJSON(nested), "{}");
  EXPECT_EQ(mustJSONIndent(nested), "{}");

  Record r;
  r["ok"] = true;
  r["score"] = nan;
  EXPECT_EQ(mustJSON(r), "{}");
}

TEST(JsonEncode, WriteJSONPrintsOneLine) {
  Json v = Json::object();
  v["path"] = "a<b";
  v["ok"] = true;
  v["error"] = "";
  // Capturing has to start before writeJSON runs and ends with GetCapturedStdout, which also gives
  // back what was printed. The expected text includes the closing newline.
  testing::internal::CaptureStdout();
  writeJSON(v);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"error\":\"\",\"ok\":true,\"path\":\"a\\u003cb\"}\n");
}

TEST(JsonIndent, TwoSpaceLayout) {
  Json v = Json::object();
  v["name"] = "x&y";
  // The list puts an empty array two levels down and an empty object beside it: empty containers
  // stay on one line at any depth, while filled ones put each element on its own line.
  v["list"] = Json::array({1, Json::array({2.5, Json::array()}), Json::object()});
  v["empty"] = Json::object();
  v["none"] = Json::array();
  // "b" is given before "a" here and comes out after it, so nested objects are sorted in the
  // indented form too.
  v["nested"] = Json::object({{"b", 1e21}, {"a", Json()}});
  const char* want =
      "{\n"
      "  \"empty\": {},\n"
      "  \"list\": [\n"
      "    1,\n"
      "    [\n"
      "      2.5,\n"
      "      []\n"
      "    ],\n"
      "    {}\n"
      "  ],\n"
      "  \"name\": \"x\\u0026y\",\n"
      "  \"nested\": {\n"
      "    \"a\": null,\n"
      "    \"b\": 1e+21\n"
      "  },\n"
      "  \"none\": []\n"
      "}";
  EXPECT_EQ(mustJSONIndent(v), want);
  EXPECT_EQ(mustJSONIndent(Json::object()), "{}");
  EXPECT_EQ(mustJSONIndent(Json::array()), "[]");
  EXPECT_EQ(mustJSONIndent(Json("s")), "\"s\"");
}

TEST(JsonParse, ErrorsComeBackAsValues) {
  // Besides broken syntax, the list holds blank text, single-quoted keys, a trailing comma and a
  // valid value followed by more text; each must give an error with a message.
  for (const char* bad : {"", "   ", "{", "[1,]", "{\"a\":}", "nul", "{'a':1}", "[1] x"}) {
    SCOPED_TRACE(bad);
    auto r = parseJSON(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
  }
  // White space around the document is accepted, unlike the trailing "x" above.
  auto ok = parseJSON(R"( {"b":[1,"x"],"a":null} )");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(mustJSON(*ok), R"({"a":null,"b":[1,"x"]})");
}

TEST(JsonParse, NestingHasAFixedLimit) {
  // Builds `depth` opening brackets followed by as many closing ones, so nested(2, '[', ']') is
  // "[[]]".
  auto nested = [](int depth, char open, char close) {
    return std::string(size_t(depth), open) + std::string(size_t(depth), close);
  };
  // The limit itself is still allowed; one level more is refused.
  EXPECT_TRUE(parseJSON(nested(kMaxJSONDepth, '[', ']')).has_value());
  EXPECT_FALSE(parseJSON(nested(kMaxJSONDepth + 1, '[', ']')).has_value());
  // Far beyond the limit the parser must still come back with an error value that names the limit.
  std::string deep = R"({"x":)" + nested(50000, '[', ']') + "}";
  auto r = parseJSON(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "nesting deeper than 512 levels");
  // Brackets inside strings are text, not nesting.
  std::string text = "\"" + std::string(5000, '[') + "\\\"{\"";
  // The string holds 5000 brackets, an escaped quote and a brace, hence the 5002 characters below.
  // A depth count that took the escaped quote for the end of the string would see the brace as
  // nesting.
  auto s = parseJSON("[" + text + "]");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)[0].get<std::string>().size(), 5002u);
  // The deepest document that parses also encodes.
  EXPECT_EQ(mustJSON(*parseJSON(nested(kMaxJSONDepth, '[', ']'))), nested(kMaxJSONDepth, '[', ']'));
}

TEST(JsonParse, InvalidUtf8ReadsAsReplacementCharacters) {
  // Three stray bytes give three replacement characters, one for each, as in the encoder.
  auto r = parseJSON("{\"name\":\"caf\xe9 \xff\xfe\",\"ok\":true}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["name"], "caf\uFFFD \uFFFD\uFFFD");
  // The raw text reads as the encoder writes it.
  EXPECT_EQ(*parseJSON("\"a\xe9\""), *parseJSON(mustJSON(Json("a\xe9"))));
  // Outside strings a stray byte is still an error.
  EXPECT_FALSE(parseJSON("{\"a\":1\xe9}").has_value());
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. On a parse error
// the test is marked failed and goes on with a null value.
Json parsed(const char* text) {
  auto r = parseJSON(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r.value_or(Json());
}

TEST(JsonReadField, ExactKeyFirstThenWithoutRegardToCase) {
  // "KIND" sorts before "kind", so an exact match must be looked for before folding.
  Json obj = parsed(R"({"KIND":"folded","kind":"exact","Epic":"E3"})");
  std::string s;
  ASSERT_TRUE(readField(obj, "kind", s).has_value());
  EXPECT_EQ(s, "exact");
  ASSERT_TRUE(readField(obj, "epic", s).has_value());
  EXPECT_EQ(s, "E3");
  // Neither spelling is exact here: "EPIC" finds "Epic" only by folding.
  ASSERT_TRUE(readField(obj, "EPIC", s).has_value());
  EXPECT_EQ(s, "E3");

  // The Kelvin sign folds to k.
  Json kelvin = parsed("{\"\u212Aey\":\"v\"}");
  // The starting value shows that the field was really written, since a miss also counts as
  // success and would leave "unchanged" in place.
  std::string k = "unchanged";
  ASSERT_TRUE(readField(kelvin, "key", k).has_value());
  EXPECT_EQ(k, "v");

  std::string other = "unchanged";
  // A missing key is not an error, and "kind" must not match as a mere prefix of "kinds".
  ASSERT_TRUE(readField(obj, "kinds", other).has_value());
  EXPECT_EQ(other, "unchanged");
}

// A caller can set its defaults before reading: for all five field types, null and a missing key
// both succeed and leave the value alone.
TEST(JsonReadField, NullAndMissingLeaveTheFieldAsItWas) {
  for (const char* text : {R"({"s":null,"n":null,"b":null,"d":null,"l":null})", "{}"}) {
    SCOPED_TRACE(text);
    Json obj = parsed(text);
    std::string s = "keep";
    int64_t n = 7;
    bool b = true;
    double d = 1.5;
    std::vector<std::string> l = {"x"};
    EXPECT_TRUE(readField(obj, "s", s).has_value());
    EXPECT_TRUE(readField(obj, "n", n).has_value());
    EXPECT_TRUE(readField(obj, "b", b).has_value());
    EXPECT_TRUE(readField(obj, "d", d).has_value());
    EXPECT_TRUE(readField(obj, "l", l).has_value());
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(n, 7);
    EXPECT_TRUE(b);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(l, std::vector<std::string>{"x"});
  }
}

TEST(JsonReadField, ValuesOfTheRightTypeAreRead) {
  // "big" is the largest int64_t, and "d" is written as an integer but read into a double.
  Json obj = parsed(R"({"n":-12,"big":9223372036854775807,"d":2,"f":0.5,"b":false,"l":["b","a"],"e":[]})");
  int64_t n = 0, big = 0;
  double d = 0, f = 0;
  bool b = true;
  // `e` starts filled to show that an empty list in the text replaces the old contents and does
  // not append to them.
  std::vector<std::string> l, e = {"old"};
  ASSERT_TRUE(readField(obj, "n", n).has_value());
  ASSERT_TRUE(readField(obj, "big", big).has_value());
  ASSERT_TRUE(readField(obj, "d", d).has_value());
  ASSERT_TRUE(readField(obj, "f", f).has_value());
  ASSERT_TRUE(readField(obj, "b", b).has_value());
  ASSERT_TRUE(readField(obj, "l", l).has_value());
  ASSERT_TRUE(readField(obj, "e", e).has_value());
  EXPECT_EQ(n, -12);
  EXPECT_EQ(big, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(d, 2.0);
  EXPECT_EQ(f, 0.5);
  EXPECT_FALSE(b);
  EXPECT_EQ(l, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(e.empty());
}

TEST(JsonReadField, WrongTypeFails) {
  // Nothing is converted to fit: 1e2 fails although it equals 100, because it is written as a
  // floating-point number, and the last value is one more than an int64_t can hold. The error must
  // name the field.
  for (const char* v : {"1.5", "\"2\"", "1e2", "true", "[1]", "9223372036854775808"}) {
    SCOPED_TRACE(v);
    int64_t n = 0;
    auto r = readField(parsed((std::string("{\"count\":") + v + "}").c_str()), "count", n);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("count"), std::string::npos);
  }
  for (const char* v : {"5", "true", "[\"a\"]", "{}"}) {
    SCOPED_TRACE(v);
    std::string s;
    EXPECT_FALSE(readField(parsed((std::string("{\"s\":") + v + "}").c_str()), "s", s).has_value());
  }
  // One element of the wrong type fails the whole list, and a single string is not taken as a list
  // of one.
  for (const char* v : {"[\"a\",1]", "\"a\"", "{}"}) {
    SCOPED_TRACE(v);
    std::vector<std::string> l;
    EXPECT_FALSE(readField(parsed((std::string("{\"l\":") + v + "}").c_str()), "l", l).has_value());
  }
  bool b = false;
  EXPECT_FALSE(readField(parsed(R"({"b":"true"})"), "b", b).has_value());
  double d = 0;
  EXPECT_FALSE(readField(parsed(R"({"d":"1"})"), "d", d).has_value());
}

}  // namespace
