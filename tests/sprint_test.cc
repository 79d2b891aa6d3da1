// Sprint status lookups as functions: what the command lines do not show.
#include <gtest/gtest.h>

#include <iterator>

#include "cli_helper.h"
#include "sprint.h"

namespace {

TEST(SprintStatus, PrefixLookupReportsTheFullKey) {
  TempDir root;
  std::string file = root / "sprint-status.yaml";
  writeText(file, "3-1-a: done\n3-2-user-login: review\n");
  SprintStatus st = sprintStatusGet(file, "3.2");
  EXPECT_TRUE(st.found);
  EXPECT_EQ(st.story, "3-2-user-login");
  EXPECT_EQ(st.status, "review");
  EXPECT_FALSE(st.done);
  EXPECT_EQ(st.reason, "");

  st = sprintStatusGet(file, "3-3");
  EXPECT_FALSE(st.found);
  EXPECT_EQ(st.story, "3-3");
  EXPECT_EQ(st.status, "not_found");

  st = sprintStatusGet(root / "missing.yaml", "3-1");
  EXPECT_FALSE(st.found);
  EXPECT_EQ(st.story, "");
  EXPECT_EQ(st.status, "unknown");
  EXPECT_EQ(st.reason, "sprint-status.yaml not found");
}

TEST(SprintStatus, KeysThatBeginWithWhiteSpace) {
  TempDir root;
  std::string file = root / "sprint-status.yaml";
  // The leading white space of the pattern reaches back over blank lines.
  writeText(file, "a\n\n3-2: done\n");
  SprintStatus st = sprintStatusGet(file, "\n3-2");
  EXPECT_TRUE(st.found);
  EXPECT_EQ(st.status, "done");
}

TEST(SprintStatus, KeyForPrefix) {
  TempDir root;
  std::string file = root / "sprint-status.yaml";
  EXPECT_EQ(sprintStatusKeyFor(file, "3-2"), "");
  writeText(file, "3-2: done\n13-2-no: x\n3-20-no: x\n  3-2-yes :\n3-2-later: x\n");
  EXPECT_EQ(sprintStatusKeyFor(file, "3-2"), "3-2-yes");
  EXPECT_EQ(sprintStatusKeyFor(file, "4-1"), "");
}

TEST(SprintStatus, FileIsNeverEmpty) {
  TempDir root;
  std::string preferred = root / "_kwel-output/implementation-artifacts/sprint-status.yaml";
  EXPECT_EQ(sprintStatusFile(root.path()), preferred);
  writeText(root / "_kwel-output/sprint-status.yaml", "");
  EXPECT_EQ(sprintStatusFile(root.path()), root / "_kwel-output/sprint-status.yaml");
  writeText(preferred, "");
  EXPECT_EQ(sprintStatusFile(root.path()), preferred);
}

TEST(SprintStatus, EpicMissingFile) {
  TempDir root;
  EpicStories es = sprintStatusEpic(root / "none.yaml", "3");
  EXPECT_TRUE(es.stories.empty());
  EXPECT_EQ(es.doneCount, 0);
  EXPECT_FALSE(es.fileRead);
}

TEST(SprintStatus, LeadingEpicStory) {
  struct Case {
    const char* s;
    char sep;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"3-2", '-', "3-2"},          {"3-2-login", '-', "3-2"}, {"12-345x", '-', "12-345"},
      {"3.2", '.', "3.2"},          {"3.2", '-', std::nullopt}, {"3-", '-', std::nullopt},
      {"-2", '-', std::nullopt},    {"3", '-', std::nullopt},   {"", '-', std::nullopt},
      {" 3-2", '-', std::nullopt},  {"a3-2", '-', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(leadingEpicStory(c.s, c.sep), c.want) << c.s;
}

// The one-pass lookup of many keys answers exactly as the single lookup does, on texts
// that probe each rule of the patterns: white space before keys and across lines, empty
// values, colons after white space, keys that are prefixes of others, bytes that are not
// UTF-8, keys the pass cannot take (colons, leading white space, line feeds).
TEST(SprintStatus, LookupOfManyKeysMatchesTheSingleLookup) {
  const std::string texts[] = {
      "development_status:\n  2-1-list-products: done\n  2-2-cart: review\n  2.1: in-progress\n",
      "2-1-a:\n\n   done\n2-1-b: review\n2.1:   \t\n",
      "2-1-a\n: done\n2-1-b : review\n 2-1 : x\n2-1: y\n",
      "# 2-1-c: done\n2-10-x: done\n2-1x: done\n02-1-y: done\n2-1-z: \x93done\x94\n",
      "a: b: done\n\f\r 3-3-q:\v\n:\n: lone\n2-1-last:",
      "2.1:",
      "",
      "3-2-login-extra: done\n3-2: review\n3.2: \n",
  };
  const std::vector<std::string> keys = {"2.1", "2-1", "2-1-a", "2-1-b", "2-1-list-products", "2-2", "2.2", "3.2",
                                         "3-2", "3-2-login", "3-3", "3.3", "a: b", "a", "", " 2-1", "2-1\n",
                                         "02.1", "2.1.1", "epic-2", "2-1-z", "2-1-last", "x", "2.1"};
  // And on texts put together from the pieces the patterns care about.
  std::vector<std::string> generated(texts, texts + std::size(texts));
  const char* pieces[] = {"2", "1", "-", ".", ":", " ", "\n", "\t", "a", "done", "\v", "#", "2-1-", "2.1"};
  uint32_t seed = 12345;
  for (int i = 0; i < 500; i++) {
    std::string t;
    for (int n = 0; n < 24; n++) {
      seed = seed * 1103515245 + 12345;
      t += pieces[(seed >> 16) % std::size(pieces)];
    }
    generated.push_back(t);
  }
  for (const auto& text : generated) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::vector<SprintStatus> all = sprintStatusGetAll(text, keys);
    ASSERT_EQ(all.size(), keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
      SCOPED_TRACE(::testing::PrintToString(keys[i]));
      SprintStatus one = sprintStatusInText(text, keys[i]);
      EXPECT_EQ(all[i].found, one.found);
      EXPECT_EQ(all[i].story, one.story);
      EXPECT_EQ(all[i].status, one.status);
      EXPECT_EQ(all[i].done, one.done);
      EXPECT_EQ(all[i].reason, one.reason);
    }
  }
}

}  // namespace
