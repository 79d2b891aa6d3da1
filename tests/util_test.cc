// Small shared helpers: hashing, time formats, environment numbers, context numbers,
// JSON block extraction, stream draining and the log line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "cli_helper.h"
#include "util.h"

namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(UtilMd5, KnownDigestsCutToEight) {
  // Reference values from RFC 1321 and the md5sum tool.
  EXPECT_EQ(md5Hex8(""), "d41d8cd9");
  EXPECT_EQ(md5Hex8("a"), "0cc175b9");
  EXPECT_EQ(md5Hex8("abc"), "90015098");
  EXPECT_EQ(md5Hex8("The quick brown fox jumps over the lazy dog"), "9e107d9d");
  EXPECT_EQ(md5Hex8("/p/q"), "d7a5e601");
  EXPECT_EQ(md5Hex8(std::string("a\0b", 3)), "70350f60");  // every byte counts, NUL too
}

TEST(UtilMd5, AlwaysEightLowerHexAndStable) {
  for (std::string in : {std::string("x"), std::string("\xff\xfe"), std::string(10000, 'q'), std::string("/work/数据")}) {
    std::string h = md5Hex8(in);
    ASSERT_EQ(h.size(), 8u) << in;
    for (char c : h) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << h;
    EXPECT_EQ(md5Hex8(in), h);
  }
}

TEST(UtilTime, FormatUTCFixedPoints) {
  // A local offset must not leak into the UTC text.
  EnvGuard tz("TZ");
  tz.set("QVT-9");
  EXPECT_EQ(formatUTC(TimePoint{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatUTC(TimePoint{seconds(1700000000)}), "2023-11-14T22:13:20Z");
  EXPECT_EQ(formatUTC(TimePoint{seconds(951782400)}), "2000-02-29T00:00:00Z");
  // Fractions are dropped, not rounded up.
  EXPECT_EQ(formatUTC(TimePoint{seconds(1700000000)} + std::chrono::milliseconds(999)), "2023-11-14T22:13:20Z");
}

TEST(UtilTime, NowIsWallClock) {
  auto before = system_clock::now();
  TimePoint now = nowUTC();
  auto after = system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(UtilEnv, EnvIntStrictDecimal) {
  EnvGuard var("QV_UTILENV_PROBE");
  struct Case {
    std::optional<std::string> value;  // none: unset
    int64_t want;
  };
  const Case cases[] = {
      {"7", 7},       {"+7", 7},       {"-3", -3},   {"0", 0},      {"0042", 42},
      {" 7", 42000},  {"7 ", 42000},   {"7x", 42000}, {"", 42000},  {std::nullopt, 42000},
      {"+", 42000},   {"-", 42000},    {"1.5", 42000}, {"0x10", 42000}, {"1_000", 42000},
      {"\xd9\xa3", 42000},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& c : cases) {
    if (c.value) var.set(*c.value);
    else var.unset();
    EXPECT_EQ(envInt("QV_UTILENV_PROBE", 42000), c.want) << (c.value ? "'" + *c.value + "'" : "unset");
  }
}

TEST(UtilContext, ParseContextIntTable) {
  struct Case {
    const char* context;
    const char* key;
    int64_t want;
  };
  const Case cases[] = {
      {"retries=2 cycles=4", "cycles", 4},
      {"retries=2 cycles=4", "retries", 2},
      {"retries=2 cycles=4", "created", 0},
      {"maxretries=5", "retries", 5},  // no word boundary
      {"retries=-1", "retries", 0},    // only unsigned digits
      {"retries=", "retries", 0},
      {"retries=1 retries=9", "retries", 1},  // first match
      {"cycles=007", "cycles", 7},
      {"created=3,files", "created", 3},
      {"retries=2", "retr.es", 2},  // the key is pattern text
      {"retries=9223372036854775807", "retries", INT64_MAX},
      {"retries=9223372036854775808", "retries", INT64_MAX},
      {"retries=123456789012345678901234567890", "retries", INT64_MAX},
      {"", "retries", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseContextInt(c.context, c.key), c.want) << c.context << " / " << c.key;
}

TEST(UtilJson, ExtractJSONBlockTable) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"Here is the plan:\n```json\n{\"a\":1}\n```\nThat is all.", "{\"a\":1}"},
      {"\n\n{\"a\":1}\n\n", "{\"a\":1}"},
      {"no braces at all", ""},
      {"```json\n{\"a\":1}\n```\nand\n```json\n{\"b\":2}\n```", "{\"a\":1}"},
      {"```json\n{\"a\":{\"b\":1}}\n```", "{\"a\":{\"b\":1}}"},  // nested braces kept whole
      {"```json{\"a\":1}```", "{\"a\":1}"},
      {"```\n{\"a\":1}\n```", ""},         // no json word, and the trimmed text is not braced
      {"```json\n{\"a\":1}\n", ""},        // unclosed fence
      {"```json\n[1]\n```\n```json\n{\"b\":2}\n```", "{\"b\":2}"},  // a later fence that holds an object
      // The object runs to the first closing brace that a fence follows, across fences.
      {"```json\n{bad\n```\n```json\n{\"b\":2}\n```", "{bad\n```\n```json\n{\"b\":2}"},
      {"```json\n{\"a\":\"} ```\"}\n```", "{\"a\":\"}"},
      {"```json\v{\"a\":1}\n```", ""},  // a vertical tab is no white space here
      {"result: {\"a\":1}", ""},
      {"{\"a\":1} trailing", ""},
      {"\t {\"a\":\n1} \r\n", "{\"a\":\n1}"},
      {"\xc2\xa0{\"a\":1}\xe3\x80\x80", "{\"a\":1}"},  // Unicode white space trimmed too
      {"{}", "{}"},
      {"{", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractJSONBlock(c.text), c.want) << c.text;
}

TEST(UtilMisc, DefaultString) {
  EXPECT_EQ(defaultString("", "fallback"), "fallback");
  EXPECT_EQ(defaultString("value", "fallback"), "value");
  EXPECT_EQ(defaultString(" ", "fallback"), " ");
  EXPECT_EQ(defaultString("", ""), "");
}

TEST(UtilIo, ReadAllDrainsPipeBeyondOnePiece) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string data;
  for (int i = 0; i < 20000; i++) data += char('a' + i % 26);
  std::thread writer([&] {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = write(p[1], data.data() + off, std::min<size_t>(1000, data.size() - off));
      if (n <= 0) break;
      off += size_t(n);
    }
    close(p[1]);
  });
  std::string err;
  std::string got = ioReadAll(p[0], &err);
  writer.join();
  close(p[0]);
  EXPECT_EQ(err, "");
  EXPECT_EQ(got, data);
}

TEST(UtilIo, ReadAllReturnsBytesBeforeError) {
  // A non-blocking pipe whose writer stays open: the data, then a read error.
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  ASSERT_EQ(write(p[1], "partial", 7), 7);
  std::string err;
  std::string got = ioReadAll(p[0], &err);
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(got, "partial");
  EXPECT_NE(err, "");

  // A closed descriptor fails at once.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  std::string err2;
  EXPECT_EQ(ioReadAll(fds[0], &err2), "");
  EXPECT_NE(err2, "");
}

TEST(UtilLog, DisabledWritesNothing) {
  testing::internal::CaptureStderr();
  logf(false, "should not appear %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(UtilLog, EnabledWritesLocalClockAndMessage) {
  // A fixed local offset of +05:30, so local time differs from UTC.
  EnvGuard tz("TZ");
  tz.set("QVT-5:30");
  std::time_t t0 = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  testing::internal::CaptureStderr();
  logf(true, "poll %d of %s: %.1f%%", 3, "qv-x", 50.0);
  std::string line = testing::internal::GetCapturedStderr();
  // The precise clock, as logf reads it (time() is coarse and can lag by a tick).
  std::time_t t1 = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());

  std::set<std::string> allowed;
  for (std::time_t t = t0; t <= t1; t++) {
    std::time_t local = t + 5 * 3600 + 30 * 60;
    std::tm tm{};
    gmtime_r(&local, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    allowed.insert(std::string("[") + buf + "] poll 3 of qv-x: 50.0%\n");
  }
  EXPECT_TRUE(allowed.count(line)) << line;
}

}  // namespace
