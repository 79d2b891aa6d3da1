// A cloned repository's links are the user's by ownership, not by intent: every command
// that writes, appends to or shows a file under the project root refuses a link that leads
// outside the root or to nothing, and leaves the files on both sides as they were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_helper.h"

namespace {

namespace stdfs = std::filesystem;

// The document has front matter, a one-story table and an action log, so state-update, state-log
// and state-row each have something to change in it. The same text becomes both the project's run
// file and the home folder's notes.md, so a refusal for stolen.md comes from where the link leads
// and not from what the file holds.
const std::string kNotes =
    "---\nepic: \"1\"\nstatus: READY\nlastUpdated: \"2026-01-01T00:00:00Z\"\n---\n\n"
    "| Story | Create | Dev | Automate | Review | Commit | Status |\n|---|---|---|---|---|---|---|\n"
    "| 1.1 | ⏳ | ⏳ | ⏳ | ⏳ | ⏳ | pending |\n\n## Action Log\n\n* 2026-01-01T00:00:00Z started\n";

// The user's home folder beside a clone of a repository that carries links into it.
struct Cloned {
  // Must stay the first member: members are initialized in declaration order, and the paths below
  // are built from it.
  TempDir top;
  std::string home = top / "home";
  std::string root = top / "clone";      // links to files of the home folder
  std::string nested = root + "/nested";  // a linked .claude folder, a .gitignore linked within
  std::string inner = root + "/inner";    // a marker and settings linked within the project

  // Fills the home folder, builds a repository with links in src, commits it and clones it, so the
  // links reach root by a git checkout and not by the test's own hand. src and clone are siblings
  // of home, so a relative link such as ../home/.bashrc resolves to the same file from either one.
  Cloned() {
    writeText(home + "/.bashrc", "export PATH=$HOME/bin:$PATH\nexport API_TOKEN=s3cr3t\n");
    writeText(home + "/.claude/settings.json", R"({"env":{"API_TOKEN":"s3cr3t"}})");
    // An active marker that the clone reaches only through nested/.claude. The stop-hook case in
    // that folder expects silence, so its count of 2 must have no effect.
    writeText(home + "/.claude/.quorvane-active", R"({"storiesRemaining":2})");
    writeText(home + "/notes.md", kNotes);
    writeText(home + "/dotfiles/settings.json", R"({"theme":"dark"})");
    stdfs::create_directories(home + "/docs");
    stdfs::create_directories(home + "/.config");
    stdfs::create_symlink("../dotfiles/settings.json", home + "/.config/claude.json");
    // Nothing writes dotfiles/presets.json, so this link dangles, while claude.json above has a
    // real target.
    stdfs::create_symlink("../dotfiles/presets.json", home + "/.config/presets.json");

    const std::string src = top / "src";
    writeText(src + "/runs/orchestration-1-a.md", kNotes);
    writeText(src + "/complexity.json", R"({"stories":[{"storyId":"1.1","title":"A","complexity":{"level":"low","score":1}}]})");
    writeText(src + "/templates/state.md", "---\nepic: x\n---\n");
    writeText(src + "/nested/ignore-list", "node_modules/\n");
    writeText(src + "/inner/marker.json", R"({"storiesRemaining":5})");
    writeText(src + "/inner/shared/settings.json", R"({"theme":"light"})");
    // Creating a symlink does not make its parent folder, so both .claude folders have to exist
    // before the loop below.
    stdfs::create_directories(src + "/.claude");
    stdfs::create_directories(src + "/inner/.claude");
    // Each pair is the link's place under src and the text stored in it. The text is resolved from
    // the link's own folder, which is why .gitignore needs one ../ to leave the repository and
    // .claude/settings.json needs two. The targets of agents.md and presets.json are never made,
    // so those two lead both outside and to nothing.
    const std::pair<const char*, const char*> links[] = {
        {".gitignore", "../home/.bashrc"},
        {".claude/.quorvane-active", "../../home/.bashrc"},
        {".claude/settings.json", "../../home/.claude/settings.json"},
        {"agents.md", "../home/.bash_profile"},
        {"presets.json", "../home/presets.json"},
        {"stolen.md", "../home/notes.md"},
        {"docs", "../home/docs"},
        {"current.md", "runs/orchestration-1-a.md"},
        {"nested/.claude", "../../home/.claude"},
        {"nested/.gitignore", "ignore-list"},
        {"inner/.claude/.quorvane-active", "../marker.json"},
        {"inner/.claude/settings.json", "../shared/settings.json"},
    };
    // create_symlink takes the target first and stores it unchecked, so the dangling entries are
    // made like the others.
    for (const auto& [at, to] : links) stdfs::create_symlink(to, src + "/" + at);
    gitIn(top, src, {"init", "-q"});
    // Identity and signing are given on the command line, so the commit needs no git configuration
    // on the machine and does not ask for a signing key.
    gitIn(top, src, {"-c", "user.name=Quorvane Test", "-c", "user.email=test@quorvane.invalid", "-c",
                     "commit.gpgsign=false", "add", "-A"});
    gitIn(top, src, {"-c", "user.name=Quorvane Test", "-c", "user.email=test@quorvane.invalid", "-c",
                     "commit.gpgsign=false", "commit", "-q", "-m", "links"});
    gitIn(top, top.path(), {"clone", "-q", src, root});
  }

  // Runs one command in the given folder as the user of the made-up home. PROJECT_ROOT and
  // QUORVANE_CHILD are removed so that values in the shell running the tests cannot reach the
  // command.
  Result in(const std::string& folder, std::vector<std::string> args, const std::string& input = "") const {
    ::Run r;
    r.args = std::move(args);
    r.cwd = folder;
    r.env = {{"PWD", folder}, {"HOME", home}};
    r.unsetEnv = {"PROJECT_ROOT", "QUORVANE_CHILD"};
    r.input = input;
    return run(r);
  }

  // Every entry under the test's folder but git's own: its kind, a link's text, a file's
  // mode and bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> seen;
    // The iterator does not descend into linked folders by default, so docs and nested/.claude
    // appear as links, and the home files behind them are recorded once, under their own path.
    for (auto it = stdfs::recursive_directory_iterator(top.path()); it != stdfs::recursive_directory_iterator(); ++it) {
      const stdfs::path& p = it->path();
      if (p.filename() == ".git") {
        // This holds for the next increment only, which the continue goes straight to; without it
        // the walk would enter the .git folder.
        it.disable_recursion_pending();
        continue;
      }
      // symlink_status looks at the link itself. Following it would describe the target instead,
      // and a link replaced by a regular file with the same bytes would go unnoticed.
      auto st = stdfs::symlink_status(p);
      std::string what;
      if (stdfs::is_symlink(st)) {
        what = "link " + stdfs::read_symlink(p).string();
      } else if (stdfs::is_directory(st)) {
        what = "folder";
      } else {
        // The mode is printed in decimal, so 0644 appears as 420.
        what = "file " + std::to_string(int(st.permissions())) + " " + readText(p.string());
      }
      seen[p.string()] = what;
    }
    return seen;
  }
};

// What differs between two snapshots, one line an entry.
std::vector<std::string> changes(const std::map<std::string, std::string>& was,
                                 const std::map<std::string, std::string>& now) {
  // Compares by path: a renamed file gives one "made" and one "gone" line. Times are not part of a
  // snapshot, so a rewrite with the same mode and bytes gives no line.
  std::vector<std::string> out;
  for (const auto& [path, what] : now) {
    auto it = was.find(path);
    if (it == was.end()) {
      out.push_back(path + " made: " + what);
    } else if (it->second != what) {
      out.push_back(path + " changed: " + what);
    }
  }
  for (const auto& [path, what] : was) {
    if (!now.contains(path)) out.push_back(path + " gone");
  }
  return out;
}

TEST(ProjectLinks, ClonedLinksOutOfTheProjectAreRefusedAndNothingChanges) {
  Cloned c;
  // Git can be set to check links out as plain text files. The cases below would then meet no
  // links at all, so the test stops here.
  ASSERT_TRUE(stdfs::is_symlink(c.root + "/.claude/.quorvane-active")) << "git did not check the links out";
  const std::string R = c.root, N = c.nested, I = c.inner;
  const std::string marker = "/.claude/.quorvane-active";
  // The stderr line of marker create, heartbeat and remove. marker check answers with JSON on
  // stdout instead, as the other refusing commands do.
  auto refusing = [](const std::string& path, const std::string& why) {
    return "Refusing marker " + path + ": the symbolic link " + why + "\n";
  };
  const std::string outside = R"({"error":"symlink_outside_project","ok":false})" "\n";
  // The state- commands add the list of updated fields, which has to be empty on a refusal.
  const std::string outsideUpdated = R"({"error":"symlink_outside_project","ok":false,"updated":[]})" "\n";
  const std::string settingsOutside =
      R"({"error":"symlink_outside_project","ok":false,"path":".claude/settings.json"})" "\n";
  struct Case {
    std::string folder;
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  // Among the cases, presets.json is refused as outside the project although its target is also
  // missing; dangling_symlink is expected only for the path in the home folder. For docs/runs the
  // link is a parent folder and runs does not exist yet, so every part of the path counts. In
  // nested, the message names .claude, the part that is the link, and not the marker below it. In
  // inner, stop-hook stays silent with status 0 although the linked marker says 5 stories remain.
  const std::vector<Case> cases = {
      {R, {"ensure-marker-gitignore", "--gitignore", ".gitignore", "--entry", ".claude/.quorvane-active"}, outside, "", 1},
      {R, {"orchestrator-helper", "marker", "create", "--epic", "3", "--story", "3.2", "--remaining", "4"}, "",
       refusing(R + marker, R + marker + " leads outside the project"), 1},
      {R, {"orchestrator-helper", "marker", "heartbeat"}, "", refusing(R + marker, R + marker + " leads outside the project"), 1},
      {R, {"orchestrator-helper", "marker", "remove"}, "", refusing(R + marker, R + marker + " leads outside the project"), 1},
      {R, {"orchestrator-helper", "marker", "check"},
       R"({"error":"symlink_outside_project","exists":false,"file":")" + R + marker + "\"}\n", "", 1},
      {R, {"ensure-stop-hook", "--settings", ".claude/settings.json", "--command", "quorvane stop-hook"}, settingsOutside, "", 1},
      {R, {"ensure-session-hooks", "--settings", ".claude/settings.json"}, settingsOutside, "", 1},
      {R,
       {"orchestrator-helper", "agents-build", "--state-file", "runs/orchestration-1-a.md", "--complexity-file",
        "complexity.json", "--output", "agents.md", "--config-json", "{}"},
       outside, "", 1},
      {R, {"agent-config", "save", "--file", "presets.json", "--name", "fast", "--config-json", "{}"}, outside, "", 1},
      {R, {"agent-config", "list", "--file", "presets.json"}, outside, "", 1},
      {R, {"orchestrator-helper", "state-update", "stolen.md", "--set", "status=IN_PROGRESS"}, outsideUpdated, "", 1},
      {R, {"orchestrator-helper", "state-log", "stolen.md", "dev", "done"}, outsideUpdated, "", 1},
      {R, {"orchestrator-helper", "state-row", "stolen.md", "1.1", "--set", "Dev=done"}, outsideUpdated, "", 1},
      {R,
       {"build-state-doc", "--template", "templates/state.md", "--output-folder", "docs/runs", "--config-json",
        R"({"epic":"1"})"},
       outside, "", 1},
      // A dangling link the user names outside any project: nothing is made through it.
      {R, {"agent-config", "save", "--file", c.home + "/.config/presets.json", "--name", "fast", "--config-json", "{}"},
       R"({"error":"dangling_symlink","ok":false})" "\n", "", 1},
      // A linked .claude folder.
      {N, {"orchestrator-helper", "marker", "create", "--remaining", "1"}, "",
       refusing(N + marker, N + "/.claude leads outside the project"), 1},
      {N, {"orchestrator-helper", "marker", "check"},
       R"({"error":"symlink_outside_project","exists":false,"file":")" + N + marker + "\"}\n", "", 1},
      {N, {"stop-hook"}, "", "", 0},
      {N, {"ensure-stop-hook", "--settings", ".claude/settings.json", "--command", "quorvane stop-hook"}, settingsOutside, "", 1},
      // Links within the project that git itself would not follow.
      {N, {"ensure-marker-gitignore", "--gitignore", ".gitignore", "--entry", ".claude/.quorvane-active"},
       R"({"error":"symlink_not_followed","ok":false})" "\n", "", 1},
      {I, {"orchestrator-helper", "marker", "create", "--remaining", "1"}, "",
       refusing(I + marker, I + marker + " is not followed (nor does git follow it)"), 1},
      {I, {"orchestrator-helper", "marker", "check"},
       R"({"error":"symlink_not_followed","exists":false,"file":")" + I + marker + "\"}\n", "", 1},
      {I, {"stop-hook"}, "", "", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.folder + ": " + ::testing::PrintToString(k.args));
    // Taken anew for each case, since all cases share one clone: a change is then reported under
    // the command that made it and not again under the later ones.
    const auto before = c.snapshot();
    // The "{}" gives stop-hook a JSON object to read; the other commands get the same input.
    Result r = c.in(k.folder, k.args, "{}");
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(r.status, k.status);
    // Comparing with an empty list makes a failure print the entries that differ.
    EXPECT_EQ(changes(before, c.snapshot()), std::vector<std::string>{});
  }
}

TEST(ProjectLinks, LinksWithinTheProjectAndPathsTheUserNamesAreFollowed) {
  Cloned c;
  const std::string doc = c.root + "/runs/orchestration-1-a.md";
  Result update = c.in(c.root, {"orchestrator-helper", "state-update", "current.md", "--set", "status=IN_PROGRESS"});
  EXPECT_EQ(update.out, R"({"ok":true,"updated":["status"]})" "\n");
  EXPECT_EQ(update.status, 0);
  Result log = c.in(c.root, {"orchestrator-helper", "state-log", "current.md", "dev", "done"});
  EXPECT_EQ(log.status, 0) << log.out;
  // Writing a new file over the path given would have turned the link into a regular file.
  EXPECT_TRUE(stdfs::is_symlink(c.root + "/current.md"));
  const std::string text = readText(doc);
  // The line feeds on both sides tie the match to a whole front matter line.
  EXPECT_NE(text.find("\nstatus: IN_PROGRESS\n"), std::string::npos) << text;
  // The entry's time varies, so only its closing Z and the text after it are compared.
  EXPECT_NE(text.find("Z dev done\n"), std::string::npos) << text;
  // This file began with the same bytes as the run file, so an edit that went to the wrong one
  // would show here.
  EXPECT_EQ(readText(c.home + "/notes.md"), kNotes);

  // Settings linked within the project: the link's target is edited, the link stays.
  Result within = c.in(c.inner, {"ensure-stop-hook", "--settings", ".claude/settings.json", "--command", "quorvane stop-hook"});
  EXPECT_EQ(within.out, R"({"changed":true,"ok":true,"path":".claude/settings.json","reason":"added"})" "\n");
  EXPECT_TRUE(stdfs::is_symlink(c.inner + "/.claude/settings.json"));
  EXPECT_NE(readText(c.inner + "/shared/settings.json").find("stop-hook"), std::string::npos);

  // The user's own settings, linked into a dotfiles folder, named from within the project.
  const std::string settings = c.home + "/.config/claude.json";
  // The path given is itself outside the project, so its link is followed, unlike a link that
  // starts inside the root and leaves it.
  Result hook = c.in(c.root, {"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook"});
  EXPECT_EQ(hook.out, R"({"changed":true,"ok":true,"path":")" + settings + R"(","reason":"added"})" "\n");
  EXPECT_EQ(hook.status, 0);
  EXPECT_TRUE(stdfs::is_symlink(settings));
  const std::string stored = readText(c.home + "/dotfiles/settings.json");
  // The file was written without a space after the colon; finding one shows that the key came
  // through a rewrite of the whole file.
  EXPECT_NE(stored.find("\"theme\": \"dark\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("stop-hook"), std::string::npos) << stored;
}

}  // namespace
