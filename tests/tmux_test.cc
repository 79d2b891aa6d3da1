// Session names made and read back, exact targets, and the reading of what tmux answers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "cli_helper.h"
#include "tmux.h"

namespace {

TimePoint localTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(SessionName, FormInLocalTime) {
  EnvGuard tz("TZ"), root("PROJECT_ROOT");
  tz.set("America/New_York");
  root.set("/home/ana/shop");
  TimePoint t = localTime(2025, 3, 7, 9, 5, 0);
  EXPECT_EQ(generateSessionNameAt(t, "review", "3", "3.2", "2"), "qv-shop-250307-090500-e3-s3-2-review-r2");
  EXPECT_EQ(generateSessionNameAt(t, "dev", "3", "3.2", ""), "qv-shop-250307-090500-e3-s3-2-dev");
  EXPECT_EQ(generateSessionNameAt(t, "dev", "12", "12.3.4", ""), "qv-shop-250307-090500-e12-s12-3-4-dev");
  // The same instant read in another zone gives that zone's clock.
  tz.set("UTC");
  EXPECT_EQ(generateSessionNameAt(t, "dev", "3", "3.2", ""), "qv-shop-250307-140500-e3-s3-2-dev");
}

TEST(SessionName, EmptySlugGivesTwoHyphens) {
  EnvGuard tz("TZ"), root("PROJECT_ROOT");
  tz.set("UTC");
  root.set("/work/数据");
  TimePoint t = localTime(2024, 12, 31, 23, 59, 58);
  EXPECT_EQ(generateSessionNameAt(t, "create", "1", "1.1", ""), "qv--241231-235958-e1-s1-1-create");
}

TEST(SessionName, ExactTargets) {
  EXPECT_EQ(sessionTarget("qv-s"), "=qv-s");
  EXPECT_EQ(paneTarget("qv-s"), "=qv-s:");
}

// A name read back into what generateSessionName put in it; another form gives nothing.
TEST(SessionName, ReadBack) {
  EnvGuard tz("TZ"), root("PROJECT_ROOT");
  tz.set("UTC");
  root.set("/home/ana/shop-2");
  TimePoint t = localTime(2025, 3, 7, 9, 5, 0);
  struct Case {
    std::string name;
    SessionNameParts want;
  };
  const std::vector<Case> cases = {
      {generateSessionNameAt(t, "review", "3", "3.2", "2"), {"3", "3.2", "review", "2"}},
      {generateSessionNameAt(t, "dev", "12", "12.3.4", ""), {"12", "12.3.4", "dev", ""}},
      {generateSessionNameAt(t, "create", "1.5", "1.5.1", ""), {"1.5", "1.5.1", "create", ""}},
      {"qv-shop-250307-090500-e3-s3-2-dev", {"3", "3.2", "dev", ""}},
      {"qv-shop-250307-090500-e3-s3-2-DEV", {"", "", "", ""}},
      {"qv-shop-e3-s3-2-dev", {"", "", "", ""}},
      {"work", {"", "", "", ""}},
  };
  for (const auto& c : cases) {
    SessionNameParts got = parseSessionName(c.name);
    EXPECT_EQ(got.epic, c.want.epic) << c.name;
    EXPECT_EQ(got.story, c.want.story) << c.name;
    EXPECT_EQ(got.step, c.want.step) << c.name;
    EXPECT_EQ(got.cycle, c.want.cycle) << c.name;
  }
}

// show-environment's listing, as every reader takes it: removed entries and lines without
// "=" left out, the value everything after the first "=", a later line over an earlier.
TEST(TmuxAnswers, EnvironmentListing) {
  const auto env = parseEnvironmentListing("AI_AGENT=claude\n-CLAUDECODE\nQUORVANE_JOURNAL=/a=b\r\n4242\nEMPTY=\n"
                                           "AI_AGENT=codex\n=x\n");
  const std::map<std::string, std::string> want{
      {"", "x"}, {"AI_AGENT", "codex"}, {"EMPTY", ""}, {"QUORVANE_JOURNAL", "/a=b"}};
  EXPECT_EQ(env, want);
  EXPECT_TRUE(parseEnvironmentListing("").empty());
}

// A pane's status from what tmux said of it, where the status is known (no tmux asked).
TEST(TmuxAnswers, PaneStatusOf) {
  EXPECT_EQ(paneStatusOf("qv-x", "0", ""), "alive");
  EXPECT_EQ(paneStatusOf("qv-x", "", ""), "alive");
  EXPECT_EQ(paneStatusOf("qv-x", "1", "0"), "exited:0");
  EXPECT_EQ(paneStatusOf("qv-x", "1", "2"), "crashed:2");
  EXPECT_EQ(paneStatusOf("qv-x", "1", "137"), "crashed:137");
}

// The PATH spawn puts ahead of the pane's: absolute entries, each once.
TEST(CommandScript, AbsolutePathEntries) {
  EXPECT_EQ(absolutePathEntries("/a/bin:/usr/bin:/a/bin:/bin"), "/a/bin:/usr/bin:/bin");
  EXPECT_EQ(absolutePathEntries(":/usr/bin::.:bin:/bin:"), "/usr/bin:/bin");
  EXPECT_EQ(absolutePathEntries(""), "");
  EXPECT_EQ(absolutePathEntries("."), "");
}

}  // namespace
