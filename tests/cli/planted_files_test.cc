// Per-session files live in /tmp under names anyone can guess: whatever another local
// user planted at such a name (a link, their own file, a pipe, a folder) is treated as
// absent by every reader, and a capture that could not be written is never reported. The
// journal and the command script live in the user's private folder, which is used only
// when it is theirs alone.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli_helper.h"
#include "fs.h"
#include "journal.h"
#include "monitor.h"
#include "session_files.h"
#include "status_checks.h"
#include "text.h"
#include "tmux_fixture.h"
#include "tmux.h"
#include "util.h"

namespace {

namespace stdfs = std::filesystem;

const char kState[] =
    R"({"hasEverBeenActive":true,"lastOutputAt":5,"lastOutputHash":"h","lastPollAt":"x","lastStatuslineTime":"",)"
    R"("lastTodosDone":3,"lastTodosTotal":4,"pollCount":7})";
const char kJournal[] =
    R"({"error":"rate_limit","event":"StopFailure","time":"2026-01-01T00:00:00Z","unixMs":1767225600000})"
    "\n";
const char kOutput[] = "planted verdict: all tests pass\n";

// One reader of a per-session file: does it take what lies at `path`?
struct Reader {
  const char* name;
  const char* content;  // what a planter would put there to steer it
  std::function<bool(const std::string& path)> takes;
};

// Plants `kind` at `path`, made by (and given to) `other`: a link to a file of ours with
// the steering content, a second name of such a file, the other user's own file, a pipe
// or a folder.
void plant(const std::string& kind, const std::string& path, const std::string& content, const std::string& bait,
           const LocalUser& other) {
  if (kind == "link") {
    writeText(bait, content);
    ASSERT_EQ(symlink(bait.c_str(), path.c_str()), 0);
  } else if (kind == "their file") {
    writeText(path, content);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  } else if (kind == "hard link") {
    // Another name for a file of ours, where linking other users' files is allowed.
    writeText(bait, content);
    ASSERT_EQ(link(bait.c_str(), path.c_str()), 0);
    return;
  } else if (kind == "fifo") {
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  } else {
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
  }
  ASSERT_EQ(lchown(path.c_str(), other.uid, other.gid), 0);
}

void removePlanted(const std::string& path) {
  std::error_code ec;
  stdfs::remove_all(path, ec);
}

TEST(PlantedFiles, EveryReaderTreatsThemAsAbsent) {
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  TempDir dir;
  const std::string hash = md5Hex8(dir.path());
  const std::string session = "qv-planted-" + std::to_string(getpid());
  ASSERT_TRUE(ensurePrivateSessionDir().has_value());
  const Reader readers[] = {
      {"state file (pane check)", kState,
       [](const std::string& p) { return loadPollMemory(p, MemoryShape::pane).pollCount != 0; }},
      {"state file (Codex check)", kState,
       [](const std::string& p) { return loadPollMemory(p, MemoryShape::codex).pollCount != 0; }},
      {"journal", kJournal,
       [](const std::string& p) {
         uint64_t offset = 0;
         return !readJournalFrom(p, offset).empty() || !readJournalTail(p).empty();
       }},
      {"monitor's output file", kOutput,
       [&](const std::string& p) { return verifyOrCreateOutput(p, session, hash) == p; }},
      {"parse-output", kOutput,
       [](const std::string& p) {
         Result r = quorvane({"orchestrator-helper", "parse-output", p, "dev"}, "", {{"PATH", "/nonexistent"}});
         return r.out != "{\"status\":\"error\",\"reason\":\"output file not found or empty\"}\n";
       }},
  };
  const std::string paths[] = {sessionStateFile(hash, session), sessionStateFile(hash, session),
                               sessionJournalFile(hash, session), sessionOutputFile(hash, session),
                               sessionOutputFile(hash, session)};
  int i = 0;
  for (const auto& reader : readers) {
    const std::string& path = paths[i++];
    // Our own file at the name is taken: the rows below fail for the planting alone.
    writeText(path, reader.content);
    EXPECT_TRUE(reader.takes(path)) << reader.name << " refuses our own file";
    removePlanted(path);
    for (const std::string kind : {"link", "hard link", "their file", "fifo", "folder"}) {
      SCOPED_TRACE(std::string(reader.name) + ", planted " + kind);
      plant(kind, path, reader.content, dir / "bait", *other);
      EXPECT_FALSE(reader.takes(path));
      removePlanted(path);
    }
  }
}

TEST(PlantedFiles, AJournalAppendGoesOnlyIntoOurOwnFile) {
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  TempDir dir;
  const std::string session = "qv-planted-hook-" + std::to_string(getpid());
  const std::string journal = sessionJournalFile(md5Hex8(dir.path()), session);
  ASSERT_TRUE(ensurePrivateSessionDir().has_value());
  for (const std::string kind : {"link", "hard link", "their file", "fifo", "folder"}) {
    SCOPED_TRACE(kind);
    plant(kind, journal, "", dir / "bait", *other);
    ::Run r;
    r.args = {"session-hook"};
    r.env = {{"QUORVANE_SESSION", session}, {"PROJECT_ROOT", dir.path()}, {"QUORVANE_JOURNAL", journal}};
    r.input = R"({"hook_event_name":"Stop"})";
    Result res = run(r);
    EXPECT_EQ(res.status, 0);
    if (kind == "link" || kind == "hard link") {
      EXPECT_EQ(readText(dir / "bait"), "");
    } else if (kind == "their file") {
      EXPECT_EQ(readText(journal), "");
    }
    removePlanted(journal);
  }
}

TEST(PlantedFiles, PaneTextIsPrivateAndAFailedWriteNamesNoFile) {
  // As a user who is not root, a file planted at the name cannot be replaced: the write
  // fails, and the path must not come back as if the capture were there.
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  TempDir dir;
  const std::string session = "qv-planted-out-" + std::to_string(getpid());
  const std::string output = sessionOutputFile(md5Hex8(dir.path()), session);
  writeText(output, kOutput);
  ASSERT_EQ(chmod(output.c_str(), 0666), 0);
  const std::string fresh = sessionFallbackFile(md5Hex8(dir.path()), session);
  int status = runAsUser(*other, [&] {
    int bad = 0;
    if (!writePaneTextFile(output, "pane text").empty()) bad |= 1;
    if (verifyOrCreateOutput(output, session, md5Hex8(dir.path())) != "") bad |= 2;
    if (writePaneTextFile(fresh, "pane text") != fresh) bad |= 4;
    struct stat st{};
    if (stat(fresh.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) bad |= 8;
    unlink(fresh.c_str());
    return bad;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readText(output), kOutput);
  unlink(output.c_str());
}

TEST(PlantedFiles, APlantedCommandScriptIsNeverRun) {
  // The script's folder is the user's private one. Run by a user who is not root, spawn
  // must refuse a folder at that name that is not theirs alone (a link, root's folder, a
  // folder open to others), fail and end the session, not type the path of a script that
  // someone else could have written.
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string root = dir / "prj";
  const std::string home = dir / "home";
  const std::string xdg = dir / "run";  // their XDG_RUNTIME_DIR
  for (const std::string& d : {root, home, dir / "tmux", xdg, dir / "bait"}) {
    std::filesystem::create_directories(d);
    ASSERT_EQ(chown(d.c_str(), other->uid, other->gid), 0);
  }
  ASSERT_EQ(chmod(xdg.c_str(), 0700), 0);
  const std::string priv = xdg + "/quorvane";
  auto as = [&](std::vector<std::string> args) {
    ::Run r;
    r.program = "/usr/bin/setpriv";
    r.args = {"--reuid=" + std::to_string(other->uid), "--regid=" + std::to_string(other->gid), "--clear-groups"};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.env = {{"PROJECT_ROOT", root}, {"HOME", home}, {"TMUX_TMPDIR", dir / "tmux"}, {"SHELL", "/bin/sh"},
             {"XDG_RUNTIME_DIR", xdg}};
    r.unsetEnv = {"TMUX", "TMUX_PANE"};
    r.cwd = root;
    return run(r);
  };
  // Each planted folder holds a script at every name spawn can pick in the next seconds.
  auto plantScripts = [&](const std::string& folder) {
    EnvGuard projectRoot("PROJECT_ROOT");
    projectRoot.set(root);
    const auto now = nowUTC();
    for (int s = 0; s < 6; s++) {
      std::string name = generateSessionNameAt(now + std::chrono::seconds(s), "dev", "3", "3.2", "");
      std::string script = folder + "/cmd-" + md5Hex8(root) + "-" + name + ".sh";
      writeText(script, "touch '" + dir / "PWNED" + "'\n");
      ASSERT_EQ(chmod(script.c_str(), 0777), 0);
    }
  };
  struct Case {
    std::string what;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a link to a folder of theirs", [&] {
         plantScripts(dir / "bait");
         ASSERT_EQ(symlink((dir / "bait").c_str(), priv.c_str()), 0);
         ASSERT_EQ(lchown(priv.c_str(), other->uid, other->gid), 0);
       }},
      {"root's folder", [&] {
         ASSERT_EQ(mkdir(priv.c_str(), 0777), 0);
         ASSERT_EQ(chmod(priv.c_str(), 0777), 0);
         plantScripts(priv);
       }},
      {"their folder, open to others", [&] {
         ASSERT_EQ(mkdir(priv.c_str(), 0777), 0);
         ASSERT_EQ(chmod(priv.c_str(), 0777), 0);
         plantScripts(priv);
         ASSERT_EQ(chown(priv.c_str(), other->uid, other->gid), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    Result spawn = as({QUORVANE_BIN, "tmux-wrapper", "spawn", "dev", "3", "3.2", "--command", "true"});
    EXPECT_EQ(spawn.status, 1) << spawn.out << spawn.err;
    EXPECT_TRUE(spawn.err.starts_with("failed to write command script " + priv + "/cmd-")) << spawn.err;
    EXPECT_TRUE(contains(spawn.err, ": " + priv + ": not a private folder of this user (")) << spawn.err;
    Result list = as({QUORVANE_BIN, "tmux-wrapper", "list"});
    EXPECT_EQ(list.out.find("qv-"), std::string::npos) << list.out;
    as({"/usr/bin/tmux", "kill-server"});
    EXPECT_FALSE(exists(dir / "PWNED"));
    std::error_code ec;
    stdfs::remove_all(priv, ec);
    stdfs::remove_all(dir / "bait", ec);
    std::filesystem::create_directories(dir / "bait");
  }
}

// In the user's own private folder a file at the script's name is another spawn's (a
// project sharing the slug spawns the same step in the same second): spawn never
// overwrites or runs it, and leaves it in place.
TEST(PlantedFiles, AnExistingCommandScriptIsNeverOverwritten) {
  TmuxServer tmux;
  std::string root = tmux.makeProject("plnt");
  ASSERT_TRUE(ensurePrivateSessionDir().has_value());
  std::vector<std::string> planted;
  {
    EnvGuard projectRoot("PROJECT_ROOT");
    projectRoot.set(root);
    const auto now = nowUTC();
    for (int s = 0; s < 6; s++) {
      std::string script =
          commandScriptFile(md5Hex8(root), generateSessionNameAt(now + std::chrono::seconds(s), "dev", "3", "3.2", ""));
      writeText(script, "touch '" + tmux.dir() + "/PWNED'\n");
      planted.push_back(script);
    }
  }
  Result spawn = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "3", "3.2", "--command", "true"}, root);
  EXPECT_EQ(spawn.status, 1) << spawn.out << spawn.err;
  EXPECT_EQ(spawn.out, "");
  EXPECT_TRUE(RE2::FullMatch(spawn.err, "failed to write command script " + RE2::QuoteMeta(privateSessionDir()) +
                                            "/cmd-[0-9a-f]{8}-qv-[a-z]+-[0-9-]+-e3-s3-2-dev\\.sh: it exists already\n"))
      << spawn.err;
  EXPECT_TRUE(tmux.sessions().empty());
  for (const auto& script : planted) {
    EXPECT_EQ(readText(script), "touch '" + tmux.dir() + "/PWNED'\n");
    unlink(script.c_str());
  }
  EXPECT_FALSE(exists(tmux.dir() + "/PWNED"));
}

}  // namespace
