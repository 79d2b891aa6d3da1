// The derive-project-slug command run as a process.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_helper.h"

namespace {

std::string answer(const std::string& rootJson, const std::string& slug) {
  return "{\"ok\":true,\"projectRoot\":\"" + rootJson + "\",\"slug\":\"" + slug + "\"}\n";
}

TEST(DeriveSlugCmd, OptionValueTable) {
  struct Case {
    std::vector<std::string> args;
    std::string rootJson;
    std::string slug;
    std::string err = "";
  };
  const std::string trailing =
      "--project-root stands last without its value, so it is ignored (--project-root PATH)\n";
  const Case cases[] = {
      {{"--project-root", "/a/b", "--project-root", "/x/Shop"}, "/x/Shop", "shop"},
      {{"--project-root", "/x/Shop", "--project-root"}, "/x/Shop", "shop", trailing},  // trailing option ignored
      {{"extra", "--project-root", "/x/Y", "more"}, "/x/Y", "y"},
      {{"--project-root", "--verbose"}, "--verbose", "verbose"},  // the next word is the value
      {{"--project-root", "/home/ana/My-Project_2"}, "/home/ana/My-Project_2", "myprojec"},
      {{"--project-root", "/srv/app/"}, "/srv/app/", "app"},
      {{"--project-root", "/"}, "/", "project"},
      {{"--project-root", "/work/\xe6\x95\xb0\xe6\x8d\xae"}, "/work/\xe6\x95\xb0\xe6\x8d\xae", "project"},
      {{"--project-root", "/work/\xe6\x95\xb0\xe6\x8d\xae/api-x9"}, "/work/\xe6\x95\xb0\xe6\x8d\xae/api-x9", "apix9"},
      {{"--project-root", ""}, "", "project"},
      {{"--project-root", "/x/<a>&b"}, "/x/\\u003ca\\u003e\\u0026b", "ab"},
      {{"--project-root", "/x/q\"t\\n"}, "/x/q\\\"t\\\\n", "qtn"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::vector<std::string> args{"derive-project-slug"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = quorvane(args, dir.path());
    std::string shown = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.out, answer(c.rootJson, c.slug)) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

TEST(DeriveSlugCmd, DefaultsToWorkingDirectoryNotProjectRootVariable) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Other-Dir");
  const std::pair<std::vector<std::string>, std::string> argLists[] = {
      {{"derive-project-slug"}, ""},
      {{"derive-project-slug", "--project-root"},
       "--project-root stands last without its value, so it is ignored (--project-root PATH)\n"},
  };
  for (const auto& [args, err] : argLists) {
    Result r = quorvane(args, dir / "Other-Dir", {{"PROJECT_ROOT", "/p/q"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, answer(dir / "Other-Dir", "otherdir"));
    EXPECT_EQ(r.err, err);
  }
}

TEST(DeriveSlugCmd, RemovedWorkingDirectoryGivesEmptyRoot) {
  TempDir dir;
  std::filesystem::create_directory(dir / "gone");
  ::Run proc;
  proc.program = "/bin/sh";
  // The shell enters the folder, removes it and then becomes the command through exec, which so
  // starts in a folder that no longer exists. The word "sh" fills $0, making the folder $1 and the
  // executable $2.
  proc.args = {"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" derive-project-slug", "sh", dir / "gone",
               QUORVANE_BIN};
  proc.env = {{"PROJECT_ROOT", "/p/q"}};
  Result r = run(proc);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, answer("", "project"));
  EXPECT_EQ(r.err, "");
}

}  // namespace
