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

namespace {

// A project root among links of every kind: within it, out of it, to nothing, in a loop,
// and links outside it that the user names.
TEST(ProjectLinks, LinksUnderTheRootStayWithinIt) {
  TempDir t;
  namespace fs = std::filesystem;
  const std::string root = t / "root";
  writeText(root + "/real.md", "r");
  writeText(root + "/runs/doc.md", "d");
  writeText(t / "outside.md", "o");
  writeText(t / "elsewhere/file.md", "e");
  const std::pair<std::string, std::string> links[] = {
      {"root/in-rel", "runs/doc.md"},
      {"root/in-abs", root + "/runs/doc.md"},
      {"root/chain", "in-rel"},
      {"root/dirlink", "runs"},
      {"root/runs/up", ".."},
      {"root/round", "../root/runs/doc.md"},
      {"root/via-out", "../elsewhere/back"},
      {"elsewhere/back", "../root/runs/doc.md"},
      {"root/out", "../outside.md"},
      {"root/out-abs", t / "outside.md"},
      {"root/chain-out", "out"},
      {"root/dirout", "../elsewhere"},
      {"root/dangle-in", "runs/none.md"},
      {"root/dangle-out", "../none.md"},
      {"root/loop1", "loop2"},
      {"root/loop2", "loop1"},
      {"named", "elsewhere/file.md"},
      {"named-dangle", "elsewhere/none.md"},
      {"to-root", "root"},
  };
  for (const auto& [at, to] : links) fs::create_symlink(to, t / at);

  constexpr const char* ok = "";
  constexpr const char* out = "symlink_outside_project";
  struct Case {
    std::string path;
    const char* code;
    LinkRule rule = LinkRule::withinRoot;
    bool writes = true;
  };
  const std::vector<Case> cases = {
      {root + "/real.md", ok},
      {root + "/new/deeper/new.md", ok},  // nothing there yet: made as plain files
      {root + "/in-rel", ok},
      {root + "/in-abs", ok},
      {root + "/chain", ok},
      {root + "/dirlink/doc.md", ok},
      {root + "/runs/up/real.md", ok},
      {root + "/round", ok},
      {root + "/via-out", ok},  // its way passes outside, but it leads within
      {root + "/out", out},
      {root + "/out-abs", out},
      {root + "/chain-out", out},
      {root + "/dirout/file.md", out},
      {root + "/dirout/new.md", out},
      {root + "/dangle-in", out},
      {root + "/dangle-in", out, LinkRule::withinRoot, false},  // shown or written alike
      {root + "/dangle-out", out},
      {root + "/loop1", out},
      {t / "to-root/out", out},  // the root spelled through a link above it
      {t / "to-root/in-rel", ok},
      {root + "/../named", ok},  // a path that itself leaves the root is the user's
      {t / "named", ok},
      {t / "named-dangle", "dangling_symlink"},
      {t / "named-dangle", ok, LinkRule::withinRoot, false},  // nothing would be made
      {root + "/real.md", ok, LinkRule::none},
      {root + "/in-rel", "symlink_not_followed", LinkRule::none},
      {root + "/dirlink/doc.md", "symlink_not_followed", LinkRule::none},
      {root + "/out", out, LinkRule::none},
      {t / "to-root/real.md", ok, LinkRule::none},
      {t / "named", ok, LinkRule::none},
  };
  for (const auto& c : cases) {
    auto got = checkPathLinks(root, c.path, c.rule, c.writes);
    EXPECT_EQ(got ? "" : std::string(got.error().code), c.code) << c.path;
  }

  auto refused = checkPathLinks(root, root + "/dirout/file.md");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the symbolic link " + root + "/dirout leads outside the project");
  refused = checkPathLinks(root, root + "/dangle-in");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the symbolic link " + root + "/dangle-in leads to nothing");

  // The root spelled through a link, a relative root and relative paths: from the working folder.
  EXPECT_FALSE(checkPathLinks(t / "to-root", root + "/out"));
  EXPECT_TRUE(checkPathLinks(t / "gone", root + "/out"));  // no root, nothing stands under it
  CwdGuard back;
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_FALSE(checkPathLinks(".", "out"));
  EXPECT_FALSE(checkPathLinks("", "./dirout/file.md"));
  EXPECT_TRUE(checkPathLinks(".", "in-rel"));
  EXPECT_TRUE(checkPathLinks(".", "../named"));
  EXPECT_FALSE(checkPathLinks("../root", "../named-dangle"));
}

}  // namespace
