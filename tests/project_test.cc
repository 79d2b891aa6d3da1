// Project identity: the root, its slug and its hash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "cli_helper.h"
#include "project.h"
#include "util.h"

namespace {

// Changes the working directory for one test and goes back.
class CwdGuard {
 public:
  CwdGuard() : old_(std::filesystem::current_path().string()) {}
  ~CwdGuard() { (void)chdir(old_.c_str()); }

 private:
  std::string old_;
};

TEST(ProjectSlug, SlugOfTable) {
  struct Case {
    const char* root;
    const char* slug;
  };
  const Case cases[] = {
      {"/home/ana/My-Project_2", "myprojec"},
      {"/srv/app/", "app"},
      {"/srv/app///", "app"},
      {"/work/\xe6\x95\xb0\xe6\x8d\xae/api-x9", "apix9"},
      {"/work/\xe6\x95\xb0\xe6\x8d\xae", ""},
      {"/", ""},
      {"///", ""},
      {"", ""},
      {"\xe2\x84\xaaiwi", "kiwi"},          // the Kelvin sign lower-cases to k
      {"/x/\xc3\x84pfel", "pfel"},           // a non-ASCII letter is dropped even lower-cased
      {"relative/Dir.Name v2", "dirnamev"},
      {"/x/ABCDEFGHIJ", "abcdefgh"},
      {"/x/12345678901", "12345678"},
      {"/x/.claude", "claude"},
      {"/x/-_.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(slugOf(c.root), c.slug) << c.root;
}

TEST(ProjectSlug, RootFromEnvironmentAsGiven) {
  EnvGuard env("PROJECT_ROOT");
  for (const char* root : {"/p/q", "/p/q/", "rel/../x/", "/work/\xe6\x95\xb0\xe6\x8d\xae"}) {
    env.set(root);
    EXPECT_EQ(getProjectRoot(), root);  // not cleaned, not made absolute
    EXPECT_EQ(getProjectSlug(), slugOf(root));
  }
  env.set("/p/q");
  EXPECT_EQ(getProjectSlug(), "q");
  env.set("/work/\xe6\x95\xb0\xe6\x8d\xae");
  EXPECT_EQ(getProjectSlug(), "");  // no fallback here
}

TEST(ProjectSlug, EmptyOrUnsetRootUsesWorkingDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Alpha-7");
  CwdGuard back;
  ASSERT_EQ(chdir((dir / "Alpha-7").c_str()), 0);
  EnvGuard env("PROJECT_ROOT");
  env.set("");
  EXPECT_EQ(getProjectRoot(), dir / "Alpha-7");
  EXPECT_EQ(getProjectSlug(), "alpha7");
  env.unset();
  EXPECT_EQ(getProjectRoot(), dir / "Alpha-7");
  EXPECT_EQ(getProjectHash(), md5Hex8(dir / "Alpha-7"));
}

TEST(ProjectSlug, RemovedWorkingDirectoryGivesEmptyRoot) {
  TempDir dir;
  std::filesystem::create_directory(dir / "gone");
  CwdGuard back;
  ASSERT_EQ(chdir((dir / "gone").c_str()), 0);
  ASSERT_EQ(rmdir((dir / "gone").c_str()), 0);
  EnvGuard env("PROJECT_ROOT");
  env.unset();
  EXPECT_EQ(getProjectRoot(), "");
  EXPECT_EQ(getProjectSlug(), "");
  EXPECT_EQ(getProjectHash(), "d41d8cd9");  // md5 of the empty text
}

TEST(ProjectHash, HashOfRootText) {
  EnvGuard env("PROJECT_ROOT");
  env.set("/p/q");
  std::string plain = getProjectHash();
  EXPECT_EQ(plain, "d7a5e601");  // md5sum of "/p/q"
  EXPECT_EQ(plain, md5Hex8("/p/q"));
  env.set("/p/q/");
  std::string slashed = getProjectHash();
  EXPECT_EQ(slashed, "a370cf9a");  // md5sum of "/p/q/"
  EXPECT_NE(plain, slashed);
}

}  // namespace

namespace {

TEST(ProjectFolder, SessionStartFolderAgainstTheRoot) {
  TempDir dir;
  std::filesystem::create_directories(dir / "p/sub");
  std::filesystem::create_directories(dir / "other");
  std::filesystem::create_directory_symlink(dir / "p", dir / "link");
  const std::string p = dir / "p";
  struct Case {
    std::string root, path;
    bool same;
  };
  const std::vector<Case> cases = {
      {p, p, true},
      {p, p + "/", true},
      {p + "/", p, true},
      {p, dir.path() + "//p/sub/..", true},
      {p, dir / "link", true},  // a link to the root, or the root through one
      {dir / "link/", p, true},
      {p, dir / "other", false},
      {p, dir / "p/sub", false},
      {p, "p", false},  // relative to what, nothing says
      {p, "", false},
      {"", p, false},
      {dir / "gone", dir / "gone/", true},  // a folder removed since still matches by its text
      {dir / "gone", dir / "other", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isProjectFolder(c.root, c.path), c.same) << c.root << " | " << c.path;

  // A relative root is the working folder's.
  CwdGuard cwd;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_TRUE(isProjectFolder("p", p));
  EXPECT_TRUE(isProjectFolder("./link/", p));
  EXPECT_FALSE(isProjectFolder("other", p));
}

}  // namespace
