// Story keys and the review completion check as functions.
#include <gtest/gtest.h>

#include "cli_helper.h"
#include "sprint.h"

namespace {

const std::string kArtifacts = "_kwel-output/implementation-artifacts/";

TEST(StoryKey, ConversionNeedsNoFiles) {
  TempDir root;
  auto k = normalizeStoryKey(root.path(), "10-20-slug-with-3-2");
  ASSERT_TRUE(k);
  // Only the two leading numbers form the id and the prefix; the 3-2 later in the slug plays no
  // part.
  EXPECT_EQ(k->id, "10.20");
  EXPECT_EQ(k->prefix, "10-20");
  EXPECT_EQ(k->key, "10-20-slug-with-3-2");
  // The whole input must fit, so a trailing line feed is enough to refuse it.
  EXPECT_FALSE(normalizeStoryKey(root.path(), "3.2\n"));
  EXPECT_FALSE(normalizeStoryKey(root.path(), "\xd9\xa3.2"));  // only ASCII digits
}

TEST(StoryKey, FileStatus) {
  TempDir root;
  // No value means no file or no valid key; an existing file without a status gives an empty
  // string instead.
  EXPECT_EQ(storyFileStatus(root.path(), "3.2"), std::nullopt);
  EXPECT_EQ(storyFileStatus(root.path(), "x"), std::nullopt);
  writeText(root / (kArtifacts + "3-2-a.md"), "---\ntitle: A\n---\n");
  EXPECT_EQ(storyFileStatus(root.path(), "3.2"), "");
  writeText(root / (kArtifacts + "3-2-a.md"), "---\n  Status: done\n---\n");
  // The file is found by its 3-2 prefix, so a key with another slug still reads 3-2-a.md.
  EXPECT_EQ(storyFileStatus(root.path(), "3-2-other"), "done");
}

TEST(ReviewVerification, Sources) {
  TempDir root;
  ReviewVerification v = verifyCodeReviewCompletion(root.path(), "3-2-login");
  EXPECT_FALSE(v.verified);
  EXPECT_EQ(v.reason, "workflow_not_complete");
  EXPECT_EQ(v.status, "unknown");
  EXPECT_EQ(v.note, "");

  writeText(root / (kArtifacts + "3-2-login.md"), "---\nstatus: done\n---\n");
  writeText(root / (kArtifacts + "sprint-status.yaml"), "3-2-login: review\n");
  // Done in either source is enough to verify. The status field still reports the sprint file's
  // review, and the note tells of the mismatch.
  v = verifyCodeReviewCompletion(root.path(), "3-2-login");
  EXPECT_TRUE(v.verified);
  EXPECT_EQ(v.reason, "");
  EXPECT_EQ(v.status, "review");
  EXPECT_EQ(v.note, "story_file_done_but_sprint_status_not_updated");

  writeText(root / (kArtifacts + "sprint-status.yaml"), "3-2-login: done\n");
  writeText(root / (kArtifacts + "3-2-login.md"), "---\nstatus: review\n---\n");
  // With the sprint file ahead of the story file, the mismatch gets no note.
  v = verifyCodeReviewCompletion(root.path(), "3-2-login");
  EXPECT_TRUE(v.verified);
  EXPECT_EQ(v.status, "done");
  EXPECT_EQ(v.note, "");
}

}  // namespace
