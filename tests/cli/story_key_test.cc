// orchestrator-helper normalize-key, story-file-status and verify-code-review over
// project trees in temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_helper.h"

namespace {

// Relative to the project root and ending in a slash, so that a story file's name can be appended
// as it is.
const std::string kArtifacts = "_kwel-output/implementation-artifacts/";
const std::string kSprint = kArtifacts + "sprint-status.yaml";

// Runs one orchestrator-helper command against the project at `root`. PROJECT_ROOT and the working
// directory both name that folder, so whichever of them the command goes by, it lands in the
// temporary tree.
Result helper(const std::string& root, std::vector<std::string> args) {
  ::Run r;
  // The subcommand group has to stand first, so the caller's arguments are appended:
  // {"normalize-key", "3.2"} becomes orchestrator-helper normalize-key 3.2.
  r.args = {"orchestrator-helper"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.env = {{"PROJECT_ROOT", root}};
  r.cwd = root;
  return run(r);
}

// The map sorts by path, so files are written in path order, whatever order a case lists them in.
// An empty tree leaves the project folder empty.
struct Tree {
  std::map<std::string, std::string> files;  // relative path, content
};

// `out` is compared whole, with its closing line feed. `err` defaults to empty, so a case that
// leaves it out demands that the command prints no error text.
struct Case {
  Tree tree;
  std::vector<std::string> args;
  std::string out;
  int status;
  std::string err = "";
};

// Runs each case in a folder of its own, so no file of one case can answer for the next. The
// checks are EXPECTs, so a failing case does not keep the later ones from running.
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    TempDir root;
    // Nothing here creates the folders on the way to a file; the loop relies on writeText for
    // that.
    for (const auto& [rel, content] : c.tree.files) writeText(root / rel, content);
    Result r = helper(root.path(), c.args);
    // The label shows which table entry failed: the arguments, then the paths of its files,
    // without their contents.
    std::string label = ::testing::PrintToString(c.args);
    for (const auto& [rel, content] : c.tree.files) label += " " + rel;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// Mind the argument order: the prefix comes before the key here, while the JSON has its fields in
// alphabetical order. keyJSON("3.2", "3-2", "3-2-a") gives id 3.2, key 3-2-a, ok true, prefix 3-2.
// Nothing is escaped, so the arguments must hold no quotes or backslashes.
std::string keyJSON(const std::string& id, const std::string& prefix, const std::string& key) {
  return "{\"id\":\"" + id + "\",\"key\":\"" + key + "\",\"ok\":true,\"prefix\":\"" + prefix + "\"}\n";
}
// The input is echoed unchanged, so " 3.2" must come back with its leading space.
std::string unrecognized(const std::string& input) {
  return "{\"error\":\"unrecognized format\",\"input\":\"" + input + "\",\"ok\":false}\n";
}

TEST(NormalizeKeyCmd, FormsAndResolution) {
  const Tree login{{{kArtifacts + "3-2-user-login.md", "# story\n"}}};
  // In the first sprint status case, "3-2" has no slug and "3-20-other" belongs to another story,
  // so the third entry gives the key despite its indent and the space before its colon. Likewise
  // 1-100-x.md is no match for 1-10. --to counts just where it directly follows the input: after
  // an extra "x" it has no effect. An unknown or missing value for it gives a message and the JSON
  // form, still with status 0.
  runCases({
      {login, {"normalize-key", "3.2"}, keyJSON("3.2", "3-2", "3-2-user-login"), 0},
      {login, {"normalize-key", "3-2"}, keyJSON("3.2", "3-2", "3-2-user-login"), 0},
      // The first file by name wins.
      {{{{kArtifacts + "3-2-b.md", ""}, {kArtifacts + "3-2-a.md", ""}}}, {"normalize-key", "3.2"},
       keyJSON("3.2", "3-2", "3-2-a"), 0},
      // Then the sprint status file, in either place, by prefix and a slug.
      {{{{kSprint, "3-2: done\n3-20-other: done\n  3-2-user-login : backlog\n"}}}, {"normalize-key", "3-2"},
       keyJSON("3.2", "3-2", "3-2-user-login"), 0},
      {{{{"_kwel-output/sprint-status.yaml", "3-2-legacy: done\n"}}}, {"normalize-key", "3.2"},
       keyJSON("3.2", "3-2", "3-2-legacy"), 0},
      {{{{kSprint, "3-2-from-sprint: done\n"}, {kArtifacts + "3-2-from-file.md", ""}}}, {"normalize-key", "3.2"},
       keyJSON("3.2", "3-2", "3-2-from-file"), 0},
      // Neither: the prefix.
      {{}, {"normalize-key", "3-2"}, keyJSON("3.2", "3-2", "3-2"), 0},
      {{{{kArtifacts + "1-100-x.md", ""}}}, {"normalize-key", "1-10"}, keyJSON("1.10", "1-10", "1-10"), 0},
      // A key stands as given, whatever the files say.
      {login, {"normalize-key", "3-2-other"}, keyJSON("3.2", "3-2", "3-2-other"), 0},
      {{}, {"normalize-key", "3-2-user-login.md"}, keyJSON("3.2", "3-2", "3-2-user-login.md"), 0},
      {{}, {"normalize-key", "12-345-"}, keyJSON("12.345", "12-345", "12-345-"), 0},
      // Output forms.
      {login, {"normalize-key", "3.2", "--to", "key"}, "3-2-user-login\n", 0},
      {login, {"normalize-key", "3-2-user-login", "--to", "id"}, "3.2\n", 0},
      {login, {"normalize-key", "3.2", "--to", "prefix", "extra"}, "3-2\n", 0},
      {login, {"normalize-key", "3.2", "key"}, keyJSON("3.2", "3-2", "3-2-user-login"), 0},
      {login, {"normalize-key", "3.2", "--to", "yaml"}, keyJSON("3.2", "3-2", "3-2-user-login"), 0,
       "unknown value yaml for --to (one of id, key, prefix, json)\n"},
      {login, {"normalize-key", "3.2", "--to", "json"}, keyJSON("3.2", "3-2", "3-2-user-login"), 0},
      {login, {"normalize-key", "3.2", "--to"}, keyJSON("3.2", "3-2", "3-2-user-login"), 0,
       "--to stands last without its value, so it is ignored (--to id|key|prefix|json)\n"},
      {login, {"normalize-key", "3.2", "x", "--to", "key"}, keyJSON("3.2", "3-2", "3-2-user-login"), 0},
      // Failures.
      {{}, {"normalize-key"}, "{\"error\":\"input required\",\"ok\":false}\n", 1},
      {{}, {"normalize-key", "3"}, unrecognized("3"), 1},
      {{}, {"normalize-key", "3.2.1"}, unrecognized("3.2.1"), 1},
      {{}, {"normalize-key", "epic-3"}, unrecognized("epic-3"), 1},
      {{}, {"normalize-key", "story-3-2"}, unrecognized("story-3-2"), 1},
      {{}, {"normalize-key", " 3.2"}, unrecognized(" 3.2"), 1},
      {{}, {"normalize-key", "3.2 "}, unrecognized("3.2 "), 1},
      {{}, {"normalize-key", "3-2x"}, unrecognized("3-2x"), 1},
      {{}, {"normalize-key", ""}, unrecognized(""), 1},
      {{}, {"normalize-key", "3.2", "--to", "key"}, "3-2\n", 0},
  });
}

// Key and file name are separate arguments because they can differ: a key given in full is
// answered as given, while the file is found by its prefix. The path is absolute, so it depends on
// the temporary root.
std::string fileStatus(const std::string& root, const std::string& key, const std::string& file,
                       const std::string& status, const std::string& title) {
  return "{\"file\":\"" + root + "/" + kArtifacts + file + "\",\"ok\":true,\"status\":\"" + status +
         "\",\"story_key\":\"" + key + "\",\"title\":\"" + title + "\"}\n";
}

TEST(StoryFileStatusCmd, Answers) {
  struct FileCase {
    std::string name, content, status, title;
  };
  // Field names match in any letter case, quotes of either kind are dropped, and CRLF line ends
  // are accepted. A Status line in the body does not count, with or without front matter before
  // it, and an empty status reads as "unknown". A missing title is "".
  const FileCase files[] = {
      {"3-2-login.md", "---\nstatus: done\nTitle: \"Log in\"\n---\nbody\n", "done", "Log in"},
      {"3-2-login.md", "---\r\nSTATUS: 'in-progress'\r\ntitle: Log in\r\n---\r\n", "in-progress", "Log in"},
      {"3-2-login.md", "---\ntitle: Log in\n---\nStatus: done\n", "unknown", "Log in"},
      {"3-2-login.md", "# Story 3.2\n\nStatus: done\n", "unknown", ""},
      {"3-2-login.md", "---\nStatus: \"\"\n---\n", "unknown", ""},
  };
  for (const auto& f : files) {
    TempDir root;
    writeText(root / (kArtifacts + f.name), f.content);
    // 3.2 must resolve to 3-2-login through the file's name, and the surplus argument must change
    // nothing.
    Result r = helper(root.path(), {"story-file-status", "3.2", "ignored"});
    EXPECT_EQ(r.out, fileStatus(root.path(), "3-2-login", f.name, f.status, f.title)) << f.content;
    EXPECT_EQ(r.status, 0);
  }
  {
    // A story file that cannot be read has no status.
    TempDir root;
    // This file is written for its folder: mkfifo creates no parent folders.
    writeText(root / (kArtifacts + "keep"), "");
    // Opening a pipe for reading blocks while nobody writes to it, so this case also shows that
    // the command does not hang on one.
    ASSERT_EQ(mkfifo((root / (kArtifacts + "3-2-pipe.md")).c_str(), 0644), 0);
    EXPECT_EQ(helper(root.path(), {"story-file-status", "3-2"}).out,
              fileStatus(root.path(), "3-2-pipe", "3-2-pipe.md", "unknown", ""));
  }
  {
    // A key finds its story's file by prefix even when no file has its own name.
    TempDir root;
    writeText(root / (kArtifacts + "3-2-a.md"), "---\nstatus: review\n---\n");
    EXPECT_EQ(helper(root.path(), {"story-file-status", "3-2-zzz"}).out,
              fileStatus(root.path(), "3-2-zzz", "3-2-a.md", "review", ""));
  }
  // 3-20-x.md begins with the characters "3-2" but belongs to story 3.20, so the lookup for 3.2
  // must fail and not report that file's "done".
  runCases({
      {{}, {"story-file-status"}, "{\"error\":\"story input required\",\"ok\":false}\n", 1},
      {{}, {"story-file-status", "3"}, "{\"error\":\"could not normalize story key\",\"input\":\"3\",\"ok\":false}\n",
       1},
      {{{{kArtifacts + "3-20-x.md", "---\nstatus: done\n---\n"}}}, {"story-file-status", "3.2"},
       "{\"error\":\"story file not found\",\"ok\":false,\"prefix\":\"3-2\"}\n", 1},
  });
}

// The sprint status decides first: "done" there verifies the story even when its file says
// "review". Otherwise a story file with "done" verifies it, with a note. If neither says so, the
// answer is not verified and the exit status is 1.
TEST(VerifyCodeReviewCmd, Answers) {
  const std::string storyDone = "---\nstatus: done\n---\n";
  const std::string storyReview = "---\nstatus: review\n---\n";
  auto verified = [](const std::string& story) {
    return "{\"source\":\"sprint-status.yaml\",\"sprint_status\":\"done\",\"story\":\"" + story +
           "\",\"verified\":true}\n";
  };
  // The sprint argument tells two gaps apart: "unknown" when there is no sprint status file,
  // "not_found" when the file has no entry for the story.
  auto byFile = [](const std::string& story, const std::string& sprint) {
    return "{\"note\":\"sprint_status_not_updated\",\"source\":\"story-file\",\"sprint_status\":\"" + sprint +
           "\",\"story\":\"" + story + "\",\"story_file_status\":\"done\",\"verified\":true}\n";
  };
  // `file` is the story file's status, "unknown" both without a story file and for one without
  // front matter.
  auto notDone = [](const std::string& story, const std::string& sprint, const std::string& file) {
    return "{\"reason\":\"workflow_not_complete\",\"sprint_status\":\"" + sprint + "\",\"story\":\"" + story +
           "\",\"story_file_status\":\"" + file + "\",\"verified\":false}\n";
  };
  runCases({
      {{{{kSprint, "3-2-login: done\n"}, {kArtifacts + "3-2-login.md", storyReview}}}, {"verify-code-review", "3.2"},
       verified("3-2-login"), 0},
      {{{{kSprint, "3-2-login: review\n"}, {kArtifacts + "3-2-login.md", storyDone}}}, {"verify-code-review", "3.2"},
       byFile("3-2-login", "review"), 0},
      {{{{kArtifacts + "3-2-login.md", storyDone}}}, {"verify-code-review", "3-2-login"}, byFile("3-2-login", "unknown"),
       0},
      {{{{kSprint, "3-1-a: done\n"}, {kArtifacts + "3-2-login.md", storyDone}}}, {"verify-code-review", "3-2"},
       byFile("3-2-login", "not_found"), 0},
      {{{{kSprint, "3-2-login: review\n"}, {kArtifacts + "3-2-login.md", storyReview}}},
       {"verify-code-review", "3.2"}, notDone("3-2-login", "review", "review"), 1},
      {{}, {"verify-code-review", "3.2"}, notDone("3-2", "unknown", "unknown"), 1},
      {{{{kSprint, "3-2-login: review\n"}, {kArtifacts + "3-2-login.md", "no front matter\n"}}},
       {"verify-code-review", "3.2"}, notDone("3-2-login", "review", "unknown"), 1},
      // The sprint status is looked up by id, so any entry of the story counts.
      {{{{kSprint, "3-2-renamed: done\n"}}}, {"verify-code-review", "3-2-login"}, verified("3-2-login"), 0},
      {{{{kSprint, "3-10-big: done\n"}}}, {"verify-code-review", "3-1"}, notDone("3-1", "not_found", "unknown"), 1},
      {{}, {"verify-code-review"}, "{\"reason\":\"story_key_required\",\"verified\":false}\n", 1},
      {{}, {"verify-code-review", "epic-3"},
       "{\"input\":\"epic-3\",\"reason\":\"could_not_normalize_key\",\"verified\":false}\n", 1},
  });
}

}  // namespace
