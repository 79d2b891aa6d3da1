// The per-session files: their names, the private folder, which session a name belongs
// to, the one rule for journal names, and the one ownership check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cli_helper.h"
#include "fs.h"
#include "session_files.h"

namespace {

// XDG_RUNTIME_DIR pointed at a fresh folder of the user's own, its private folder made.
struct PrivateFolder {
  EnvGuard xdg{"XDG_RUNTIME_DIR"};
  TempDir run;
  std::string dir;  // "" when it could not be made
  PrivateFolder() {
    if (chmod(run.path().c_str(), 0700) != 0) return;
    xdg.set(run.path());
    dir = ensurePrivateSessionDir().value_or("");
  }
};

TEST(SessionFiles, Names) {
  EXPECT_EQ(sessionStateFile("1a2b3c4d", "qv-s"), "/tmp/.qv-1a2b3c4d-session-qv-s-state.json");
  EXPECT_EQ(sessionOutputFile("1a2b3c4d", "qv-s"), "/tmp/qv-1a2b3c4d-output-qv-s.txt");
  EXPECT_EQ(sessionFallbackFile("1a2b3c4d", "qv-s"), "/tmp/qv-1a2b3c4d-output-qv-s-fallback.txt");
  EXPECT_EQ(legacyCommandScriptFile("qv-s"), "/tmp/qv-cmd-qv-s.sh");
  EXPECT_EQ(legacyJournalFile("1a2b3c4d", "qv-s"), "/tmp/quorvane-events-1a2b3c4d-qv-s.jsonl");
}

// The journal and the command script live in the user's private folder: XDG_RUNTIME_DIR's
// quorvane folder when XDG_RUNTIME_DIR is the user's own and closed to others, else
// /tmp/quorvane-<uid>.
TEST(SessionFiles, PrivateFolder) {
  EnvGuard xdg("XDG_RUNTIME_DIR");
  TempDir run;
  const std::string fallback = "/tmp/quorvane-" + std::to_string(geteuid());
  struct Case {
    std::string xdg;
    mode_t mode;
    std::string dir;
  };
  const std::vector<Case> cases = {
      {run.path(), 0700, run.path() + "/quorvane"},
      {run.path() + "/", 0700, run.path() + "/quorvane"},
      {run.path(), 0750, fallback},             // others may enter
      {run.path(), 0701, fallback},
      {run.path() + "/missing", 0700, fallback},
      {"relative/run", 0700, fallback},
      {"", 0700, fallback},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(run.path().c_str(), c.mode), 0);
    xdg.set(c.xdg);
    EXPECT_EQ(privateSessionDir(), c.dir) << c.xdg << " " << c.mode;
    EXPECT_EQ(commandScriptFile("1a2b3c4d", "qv-s"), c.dir + "/cmd-1a2b3c4d-qv-s.sh");
    EXPECT_EQ(sessionJournalFile("1a2b3c4d", "qv-s"), c.dir + "/events-1a2b3c4d-qv-s.jsonl");
  }
  xdg.unset();
  EXPECT_EQ(privateSessionDir(), fallback);
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string(201, 'x')}) {
    EXPECT_EQ(sessionJournalFile("1a2b3c4d", bad), "") << bad;
    EXPECT_EQ(legacyJournalFile("1a2b3c4d", bad), "") << bad;
  }
}

// The folder is used only as made: a folder of the user's own, no link, closed to others.
TEST(SessionFiles, PrivateFolderIsCheckedBeforeUse) {
  EnvGuard xdg("XDG_RUNTIME_DIR");
  TempDir run;
  ASSERT_EQ(chmod(run.path().c_str(), 0700), 0);
  xdg.set(run.path());
  const std::string dir = run / "quorvane";
  auto made = ensurePrivateSessionDir();
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(*made, dir);
  struct stat st{};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(isPrivateSessionDir(dir));

  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  auto open = ensurePrivateSessionDir();
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().message, dir + ": not a private folder of this user (mode 0755, open to others)");
  EXPECT_FALSE(isPrivateSessionDir(dir));
  ASSERT_EQ(rmdir(dir.c_str()), 0);

  const std::string elsewhere = run / "elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
  auto link = ensurePrivateSessionDir();
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().message, dir + ": not a private folder of this user (a symbolic link)");
  EXPECT_FALSE(isPrivateSessionDir(dir));
  ASSERT_EQ(unlink(dir.c_str()), 0);

  writeText(dir, "");
  EXPECT_FALSE(ensurePrivateSessionDir().has_value());
  ASSERT_EQ(unlink(dir.c_str()), 0);

  // Only a folder named as privateSessionDir names them.
  EXPECT_FALSE(isPrivateSessionDir(elsewhere));
  EXPECT_FALSE(isPrivateSessionDir(run.path()));
  EXPECT_FALSE(isPrivateSessionDir(dir + "/"));
}

// A journal path from an environment counts only in a private folder, for that session.
TEST(SessionFiles, JournalPathsFromAnEnvironment) {
  PrivateFolder priv;
  ASSERT_FALSE(priv.dir.empty());
  const TempDir& run = priv.run;
  const std::string s = "qv-shop-250307-090500-e3-s3-2-dev";
  const std::string good = sessionJournalFile("1a2b3c4d", s);
  EXPECT_TRUE(isSessionJournalFile(good, s));
  for (const std::string& bad : std::vector<std::string>{legacyJournalFile("1a2b3c4d", s), sessionJournalFile("1a2b3c4d", s + "-r2"),
                                sessionJournalFile("1a2b3c4", s), sessionJournalFile("zzzzzzzz", s),
                                run / ("events-1a2b3c4d-" + s + ".jsonl"), run / "quorvane//events-1a2b3c4d-" + s + ".jsonl",
                                "relative/quorvane/events-1a2b3c4d-" + s + ".jsonl"}) {
    EXPECT_FALSE(isSessionJournalFile(bad, s)) << bad;
  }
  EXPECT_FALSE(isSessionJournalFile(good, s + "x"));
  ASSERT_EQ(chmod((run / "quorvane").c_str(), 0711), 0);
  EXPECT_FALSE(isSessionJournalFile(good, s)) << "a folder open to others";
}

// Journal names are read by one rule wherever they are read: a session name that
// sessionJournalFile takes ("." and "..", longer than kMaxSessionName, are none), under a
// hash of eight hexadecimal digits.
TEST(SessionFiles, JournalNamesByOneRule) {
  PrivateFolder priv;
  ASSERT_FALSE(priv.dir.empty());
  const std::string& dir = priv.dir;
  for (const std::string& s : std::vector<std::string>{"qv-s", ".", "..", std::string(kMaxSessionName, 'x'),
                                                       std::string(kMaxSessionName + 1, 'x')}) {
    const bool fits = !sessionJournalFile("1a2b3c4d", s).empty();
    const std::string name = "events-1a2b3c4d-" + s + ".jsonl";
    EXPECT_EQ(isSessionJournalFile(dir + "/" + name, s), fits) << s;
    EXPECT_EQ(sessionOfPrivateFile(name, "") == s, fits) << s;
    EXPECT_EQ(sessionOfPrivateFile(name, "1a2b3c4d") == s, fits) << s;
    EXPECT_EQ(sessionOfFile("quorvane-events-1a2b3c4d-" + s + ".jsonl", "", "") == s, fits) << s;
    EXPECT_EQ(legacyJournalFile("1a2b3c4d", s).empty(), !fits) << s;
  }
  EXPECT_EQ(sessionOfPrivateFile("events-1a2b3c4d-..jsonl", ""), "");
}

// The journal a session's events go to: the one its environment names when that is its
// own, else the one under the given hash.
TEST(SessionFiles, JournalOfSession) {
  PrivateFolder priv;
  ASSERT_FALSE(priv.dir.empty());
  const std::string s = "qv-shop-250307-090500-e3-s3-2-dev";
  const std::string spawned = sessionJournalFile("0f0f0f0f", s), mine = sessionJournalFile("1a2b3c4d", s);
  EXPECT_EQ(journalOfSession(s, spawned, "1a2b3c4d"), spawned);
  EXPECT_EQ(journalOfSession(s, "", "1a2b3c4d"), mine);
  EXPECT_EQ(journalOfSession(s, "/etc/passwd", "1a2b3c4d"), mine);
  EXPECT_EQ(journalOfSession(s, sessionJournalFile("0f0f0f0f", s + "-r2"), "1a2b3c4d"), mine);
  EXPECT_EQ(journalOfSession(s, legacyJournalFile("0f0f0f0f", s), "1a2b3c4d"), mine);
}

// A per-session file counts as ours by the one rule openOwnedFile keeps: a regular file of
// this user with no second name, never through a link. Only such a file is removed.
TEST(SessionFiles, OneOwnershipCheck) {
  PrivateFolder priv;
  ASSERT_FALSE(priv.dir.empty());
  const std::string& dir = priv.dir;
  const TempDir& run = priv.run;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"a regular file", [](const std::string& p) { writeText(p, "x"); }, true},
      {"a second name of one", [&](const std::string& p) {
         writeText(p + ".other", "x");
         ASSERT_EQ(link((p + ".other").c_str(), p.c_str()), 0);
       }, false},
      {"a link to one", [&](const std::string& p) {
         writeText(p + ".other", "x");
         ASSERT_EQ(symlink((p + ".other").c_str(), p.c_str()), 0);
       }, false},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
      {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {dir + "/cmd-1a2b3c4d-qv-s.sh", run / "cmd-1a2b3c4d-qv-s.sh"}) {
      c.make(path);
      const bool inPlace = path.starts_with(dir + "/");
      struct stat st{};
      int fd = openOwnedFile(path, O_RDONLY, st);
      if (fd >= 0) close(fd);
      EXPECT_EQ(fd >= 0, c.ours) << "openOwnedFile";
      EXPECT_EQ(ownSessionFileTime(path).has_value(), c.ours && inPlace) << path;
      EXPECT_EQ(removeSessionFile(path), c.ours && inPlace) << path;
      EXPECT_EQ(lstat(path.c_str(), &st) == 0, !(c.ours && inPlace)) << path;
      if (lstat(path.c_str(), &st) == 0) S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
      unlink((path + ".other").c_str());
    }
  }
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

// Which session a name in the private folder belongs to: by the project hash both carry.
TEST(SessionFiles, SessionOfPrivateFile) {
  struct Case {
    std::string file, hash, session;
  };
  const std::string h = "1a2b3c4d", s = "qv-shop-250307-090500-e3-s3-2-dev";
  const std::vector<Case> cases = {
      {"events-1a2b3c4d-" + s + ".jsonl", h, s},
      {"cmd-1a2b3c4d-" + s + ".sh", h, s},
      {"cmd-99999999-" + s + ".sh", h, ""},
      {"cmd-99999999-" + s + ".sh", "", s},
      {"events-0f0f0f0f-x.jsonl", "", "x"},
      {"cmd-9999999G-" + s + ".sh", "", ""},
      {"cmd-1a2b3c4d-.sh", h, ""},
      {"qv-cmd-" + s + ".sh", "", ""},
      {".cmd-1a2b3c4d-" + s + ".sh.123.tmp", "", ""},
      {"other", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sessionOfPrivateFile(c.file, c.hash), c.session) << c.file;
}

}  // namespace
