// tmux-wrapper prune against a private tmux server: which per-session /tmp files go (this
// user's regular files of sessions the server does not hold, unchanged for an hour) and
// which stay, with --dry-run and --all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "cli_helper.h"
#include "proc_table.h"
#include "process.h"
#include "project.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"

namespace {

// Files the test makes in /tmp, removed at the end whatever happened.
struct Planted {
  std::vector<std::string> paths;
  ~Planted() {
    for (const auto& p : paths) unlink(p.c_str());
  }
  // A file changed `age` ago.
  const std::string& add(const std::string& path, std::chrono::minutes age) {
    writeText(path, "x");
    setAge(path, age);
    paths.push_back(path);
    return paths.back();
  }
  static void setAge(const std::string& path, std::chrono::minutes age) {
    timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= std::chrono::seconds(age).count();
    t[1] = t[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
};

std::vector<std::string> sessionFiles(const std::string& hash, const std::string& session) {
  return {sessionStateFile(hash, session),   sessionOutputFile(hash, session),   sessionFallbackFile(hash, session),
          sessionJournalFile(hash, session), commandScriptFile(hash, session),   legacyJournalFile(hash, session),
          legacyCommandScriptFile(session)};
}

std::string lines(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  std::string out;
  for (const auto& p : v) out += p + "\n";
  return out;
}

TEST(TmuxWrapperPrune, RemovesOnlyOwnStaleFilesOfGoneSessions) {
  TmuxServer tmux;
  TmuxProject p(tmux, "prun"), q(tmux, "prun");
  ASSERT_TRUE(ensurePrivateSessionDir().has_value());
  auto session = [](const TmuxProject& of, int story) {
    return "qv-" + slugOf(of.root) + "-250101-000000-e1-s1-" + std::to_string(story) + "-dev";
  };
  const std::string live = session(p, 1), gone = session(p, 2), fresh = session(p, 3), other = session(q, 4);
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", live, "-c", p.root}).status, 0);

  Planted planted;
  const auto old = std::chrono::minutes(61);
  std::vector<std::string> goneFiles, otherFiles, kept;
  for (const auto& f : sessionFiles(p.hash, gone)) goneFiles.push_back(planted.add(f, old));
  for (const auto& f : sessionFiles(q.hash, other)) otherFiles.push_back(planted.add(f, old));
  for (const auto& f : sessionFiles(p.hash, live)) kept.push_back(planted.add(f, old));
  // Another tmux server of this user may hold what this one does not: a file changed
  // within the hour stays.
  for (const auto& f : sessionFiles(p.hash, fresh)) kept.push_back(planted.add(f, std::chrono::minutes(59)));
  // Like a session file but none, and a link at a session file's name.
  kept.push_back(planted.add("/tmp/qv-" + p.hash + "-notes.txt", old));
  std::string victim = tmux.dir() + "/victim";
  writeText(victim, "keep");
  std::string link = sessionStateFile(p.hash, session(p, 5));
  unlink(link.c_str());
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  planted.paths.push_back(link);
  Planted::setAge(link, old);
  kept.push_back(link);
  // Another user's file at a session file's name.
  if (std::optional<LocalUser> them = otherLocalUser()) {
    std::string theirs = planted.add(sessionOutputFile(p.hash, session(p, 6)), old);
    ASSERT_EQ(chown(theirs.c_str(), them->uid, them->gid), 0);
    Planted::setAge(theirs, old);
    kept.push_back(theirs);
  } else {
    std::cout << "no second local user can be made: another user's file is not tried\n";
  }
  auto allThere = [](const std::vector<std::string>& files) {
    struct stat st{};
    for (const auto& f : files) EXPECT_EQ(lstat(f.c_str(), &st), 0) << f;
  };

  Result dry = tmux.quorvane({"tmux-wrapper", "prune", "--dry-run"}, p.root);
  EXPECT_EQ(dry.out, lines(goneFiles) + "Would remove 7 files\n");
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.status, 0);
  allThere(goneFiles);

  Result pruned = tmux.quorvane({"tmux-wrapper", "prune"}, p.root);
  EXPECT_EQ(pruned.out, lines(goneFiles) + "Removed 7 files\n");
  EXPECT_EQ(pruned.status, 0);
  for (const auto& f : goneFiles) EXPECT_FALSE(exists(f)) << f;
  allThere(kept);
  allThere(otherFiles);
  EXPECT_EQ(readText(victim), "keep");
  EXPECT_EQ(tmux.quorvane({"tmux-wrapper", "prune"}, p.root).out, "Removed 0 files\n");

  // --all reaches the other project's files too. It is tried as a dry run only: the
  // machine's /tmp holds other processes' files, which a real run here would take.
  Result all = tmux.quorvane({"tmux-wrapper", "prune", "--all", "--dry-run"}, p.root);
  EXPECT_EQ(all.status, 0);
  std::vector<std::string> listed;
  for (std::string_view l : trimLines(all.out)) listed.emplace_back(l);
  ASSERT_GE(listed.size(), 3u);
  ASSERT_EQ(listed.back(), "");
  listed.pop_back();
  std::string count = listed.back();
  listed.pop_back();
  EXPECT_EQ(count, "Would remove " + std::to_string(listed.size()) + " files");
  for (const auto& f : otherFiles) EXPECT_TRUE(std::count(listed.begin(), listed.end(), f)) << f;
  for (const auto& f : kept) EXPECT_FALSE(std::count(listed.begin(), listed.end(), f)) << f;
  allThere(otherFiles);
}

// A long turn leaves its files unchanged for an hour: prune run on one server of the user
// keeps the files of a session that another server of the user holds (another socket in
// the user's socket folder), and of a session whose command script a process of the user
// still runs (a server this prune cannot see).
TEST(TmuxWrapperPrune, KeepsWhatAnotherServerHoldsOrAScriptStillRuns) {
  TmuxServer tmux;
  TmuxProject p(tmux, "prlv");
  ASSERT_TRUE(ensurePrivateSessionDir().has_value());
  auto session = [&](int story) { return "qv-" + slugOf(p.root) + "-250101-000000-e1-s1-" + std::to_string(story) + "-dev"; };
  const std::string onOther = session(1), scripted = session(2), gone = session(3);
  // This server holds nothing of the project; the other one, on its own socket, holds the long turn.
  ASSERT_EQ(tmux.tmux({"new-session", "-d", "-s", "holder"}).status, 0);
  struct OtherServer {
    TmuxServer& tmux;
    ~OtherServer() { tmux.tmux({"-L", "other", "kill-server"}); }
  } otherServer{tmux};
  ASSERT_EQ(tmux.tmux({"-L", "other", "new-session", "-d", "-s", onOther, "-c", p.root}).status, 0);
  // A socket whose server has gone holds nothing and stops nothing.
  ASSERT_EQ(tmux.tmux({"-L", "ended", "new-session", "-d", "-s", "x"}).status, 0);
  ASSERT_EQ(tmux.tmux({"-L", "ended", "kill-server"}).status, 0);

  Planted planted;
  const auto old = std::chrono::minutes(61);
  std::vector<std::string> kept, goneFiles;
  for (const auto& f : sessionFiles(p.hash, onOther)) kept.push_back(planted.add(f, old));
  for (const auto& f : sessionFiles(p.hash, gone)) goneFiles.push_back(planted.add(f, old));
  for (const auto& f : sessionFiles(p.hash, scripted)) kept.push_back(planted.add(f, old));
  const std::string gate = tmux.dir() + "/gate";
  const std::string script = commandScriptFile(p.hash, scripted);
  writeText(script, "while [ ! -e '" + gate + "' ]; do sleep 0.05; done\n");
  Planted::setAge(script, old);
  CmdResult started = runCmd("sh", {"-c", "bash \"$0\" >/dev/null 2>&1 & echo $!", script});
  ASSERT_FALSE(started.error.has_value()) << started.output;
  auto runner = processRef(int(mustAtoi(trimSpace(started.output))));
  ASSERT_TRUE(runner.has_value());

  Result pruned = tmux.quorvane({"tmux-wrapper", "prune"}, p.root);
  writeText(gate, "");
  EXPECT_EQ(pruned.out, lines(goneFiles) + "Removed 7 files\n") << pruned.err;
  EXPECT_EQ(pruned.status, 0);
  struct stat st{};
  for (const auto& f : kept) EXPECT_EQ(lstat(f.c_str(), &st), 0) << f;
  EXPECT_TRUE(TmuxServer::waitUntil([&] { return !processRunning(*runner); }));
}

}  // namespace
