// Sprint status lookups as functions: what the command lines do not show.
#include <gtest/gtest.h>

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

}  // namespace
