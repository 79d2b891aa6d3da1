// Session names and the per-session file names.
#include <gtest/gtest.h>

#include <ctime>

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

TEST(SessionFiles, Names) {
  EXPECT_EQ(sessionStateFile("1a2b3c4d", "qv-s"), "/tmp/.qv-1a2b3c4d-session-qv-s-state.json");
  EXPECT_EQ(sessionOutputFile("1a2b3c4d", "qv-s"), "/tmp/qv-1a2b3c4d-output-qv-s.txt");
  EXPECT_EQ(sessionFallbackFile("1a2b3c4d", "qv-s"), "/tmp/qv-1a2b3c4d-output-qv-s-fallback.txt");
  EXPECT_EQ(commandScriptFile("qv-s"), "/tmp/qv-cmd-qv-s.sh");
  EXPECT_EQ(sessionTarget("qv-s"), "=qv-s");
  EXPECT_EQ(paneTarget("qv-s"), "=qv-s:");
}

// Which session a /tmp file name belongs to, for one project (hash and slug) or any.
TEST(SessionFiles, SessionOfFile) {
  struct Case {
    std::string file, hash, slug, session;
  };
  const std::string h = "1a2b3c4d", s = "qv-shop-250307-090500-e3-s3-2-dev";
  const std::vector<Case> cases = {
      {".qv-1a2b3c4d-session-" + s + "-state.json", h, "shop", s},
      {"qv-1a2b3c4d-output-" + s + ".txt", h, "shop", s},
      {"qv-1a2b3c4d-output-" + s + "-fallback.txt", h, "shop", s},
      {"quorvane-events-1a2b3c4d-" + s + ".jsonl", h, "shop", s},
      {"qv-cmd-" + s + ".sh", h, "shop", s},
      // Another project's files, by hash; scripts by the slug their session names carry.
      {"qv-99999999-output-" + s + ".txt", h, "shop", ""},
      {"qv-cmd-qv-shopping-1-dev.sh", h, "shop", ""},
      {"qv-cmd-qv-shop-1-dev.sh", h, "shop", "qv-shop-1-dev"},
      // Any project's with no hash given, but only with a hash's form.
      {"qv-99999999-output-" + s + ".txt", "", "", s},
      {"quorvane-events-0f0f0f0f-x.jsonl", "", "", "x"},
      {"qv-cmd-qv-shopping-1-dev.sh", "", "", "qv-shopping-1-dev"},
      {"qv-9999999G-output-" + s + ".txt", "", "", ""},
      {"qv-999999999-output-" + s + ".txt", "", "", ""},
      // Near misses.
      {"qv-1a2b3c4d-output-.txt", h, "shop", ""},
      {"qv-1a2b3c4d-notes.txt", h, "shop", ""},
      {".qv-1a2b3c4d-session-" + s + "-state.json.tmp", h, "shop", ""},
      {"qv-cmd-.sh", "", "", ""},
      {"other", "", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sessionOfFile(c.file, c.hash, c.slug), c.session) << c.file;
}

}  // namespace
