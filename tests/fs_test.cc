// Files and paths: atomic replacement, existence tests, folder creation, whole-file
// reads, lexical path handling and pattern listing within one folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_helper.h"
#include "fs.h"
#include "process.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;

mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process umask for one test and restores it.
struct UmaskGuard {
  mode_t old;
  explicit UmaskGuard(mode_t m) : old(umask(m)) {}
  ~UmaskGuard() { umask(old); }
};

std::vector<std::string> tmpLeftovers(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& name : listDir(dir))
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
  return found;
}

TEST(FsAtomic, WritesContentExactly) {
  const std::vector<std::string> contents = {
      "", "hello\n", std::string("a\0b\r\n", 5), std::string(1 << 20, 'z')};
  for (const auto& content : contents) {
    TempDir dir;
    auto r = writeFileAtomic(dir / "out.txt", content);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(readText(dir / "out.txt"), content);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.txt"});
  }
}

ino_t inodeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A folder inside `dir` that is sticky and writable by everyone, as /tmp is.
std::string sharedFolder(const TempDir& dir) {
  std::string shared = dir / "shared";
  stdfs::create_directory(shared);
  EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
  return shared;
}

TEST(FsAtomic, NewFileGetsTheModeAskedExistingFileKeepsItsOwn) {
  UmaskGuard mask(077);
  TempDir dir;
  auto fresh = writeFileAtomic(dir / "new.json", "{}");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  EXPECT_EQ(modeOf(dir / "new.json"), 0644u);

  // A private settings file holding a secret stays private.
  for (mode_t old : {0600u, 0755u, 0640u, 0200u}) {
    writeText(dir / "old.json", "old");
    ASSERT_EQ(chmod((dir / "old.json").c_str(), old), 0);
    auto r = writeFileAtomic(dir / "old.json", "new");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(modeOf(dir / "old.json"), old) << std::oct << old;
    EXPECT_EQ(readText(dir / "old.json"), "new");
  }
  EXPECT_TRUE(tmpLeftovers(dir.path()).empty());
}

TEST(FsAtomic, OneLinkIsReplacedByRenameSeveralAreWrittenInPlace) {
  TempDir dir;
  writeText(dir / "single", "old");
  ino_t before = inodeOf(dir / "single");
  ASSERT_TRUE(writeFileAtomic(dir / "single", "new").has_value());
  EXPECT_NE(inodeOf(dir / "single"), before);  // swapped, so readers never see a part

  // A rename would cut the second name off: both names see the new text.
  writeText(dir / "state.json", "old content that is longer");
  ASSERT_EQ(chmod((dir / "state.json").c_str(), 0600), 0);
  ASSERT_EQ(link((dir / "state.json").c_str(), (dir / "other-name").c_str()), 0);
  ASSERT_TRUE(writeFileAtomic(dir / "state.json", "new").has_value());
  EXPECT_EQ(readText(dir / "state.json"), "new");
  EXPECT_EQ(readText(dir / "other-name"), "new");
  EXPECT_EQ(inodeOf(dir / "state.json"), inodeOf(dir / "other-name"));
  EXPECT_EQ(modeOf(dir / "state.json"), 0600u);
  EXPECT_TRUE(tmpLeftovers(dir.path()).empty());
}

TEST(FsAtomic, UsersOwnLinkIsFollowedAndStaysALink) {
  // Absolute, relative, a chain of two, and one whose target is still missing: the
  // target is written in its own folder, with its own mode; the links stay links.
  TempDir dir;
  stdfs::create_directories(dir / "dotfiles/claude");
  stdfs::create_directories(dir / "home/.claude");
  writeText(dir / "dotfiles/claude/settings.json", "old");
  ASSERT_EQ(chmod((dir / "dotfiles/claude/settings.json").c_str(), 0600), 0);
  struct Case {
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points at
    std::string written, target;
  };
  const Case cases[] = {
      {{{"home/.claude/settings.json", dir / "dotfiles/claude/settings.json"}}, "home/.claude/settings.json",
       "dotfiles/claude/settings.json"},
      {{{"home/.claude/settings.json", "../../dotfiles/claude/settings.json"}}, "home/.claude/settings.json",
       "dotfiles/claude/settings.json"},
      {{{"home/current.md", "run-link.md"}, {"home/run-link.md", dir / "dotfiles/claude/settings.json"}},
       "home/current.md", "dotfiles/claude/settings.json"},
      {{{"home/fresh.json", dir / "dotfiles/claude/fresh.json"}}, "home/fresh.json", "dotfiles/claude/fresh.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    for (const auto& [name, to] : c.links) ASSERT_EQ(symlink(to.c_str(), (dir / name).c_str()), 0);
    bool existed = exists(dir / c.target);
    ASSERT_TRUE(writeFileAtomic(dir / c.written, "new text", 0644).has_value());
    EXPECT_EQ(readText(dir / c.target), "new text");
    for (const auto& [name, to] : c.links) EXPECT_TRUE(stdfs::is_symlink(dir / name)) << name;
    EXPECT_EQ(modeOf(dir / c.target), existed ? 0600u : 0644u);
    EXPECT_TRUE(tmpLeftovers(dir / "home").empty());
    EXPECT_TRUE(tmpLeftovers(dir / "home/.claude").empty());
    EXPECT_TRUE(tmpLeftovers(dir / "dotfiles/claude").empty());
    for (const auto& [name, to] : c.links) unlink((dir / name).c_str());
  }
}

TEST(FsAtomic, LinkInASharedFolderOrOfAnotherUserIsReplacedNotFollowed) {
  // /tmp is shared: a link there may be anyone's, also one that carries our own id
  // (made before the name was ours); another user's link is never followed anywhere.
  TempDir dir;
  std::string shared = sharedFolder(dir);
  std::optional<LocalUser> other = otherLocalUser();
  struct Case {
    std::string link;
    bool foreign;
  };
  std::vector<Case> cases{{shared + "/qv-output.txt", false}};
  if (other) cases.push_back({dir / "private-link", true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    writeText(dir / "victim", "precious");
    ASSERT_EQ(symlink((dir / "victim").c_str(), c.link.c_str()), 0);
    if (c.foreign) {
      ASSERT_EQ(lchown(c.link.c_str(), other->uid, other->gid), 0);
    }
    auto r = writeFileAtomic(c.link, "written", 0600);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_FALSE(stdfs::is_symlink(c.link));
    EXPECT_EQ(readText(c.link), "written");
    EXPECT_EQ(readText(dir / "victim"), "precious");
    EXPECT_EQ(modeOf(c.link), 0600u);
    unlink(c.link.c_str());
  }
  if (!other) GTEST_SKIP() << "another user's link: no second local user can be made (the tests need root)";
}

TEST(FsAtomic, InASharedFolderTheModeAskedWins) {
  // An older file of ours at a /tmp name keeps no looser mode: pane text is private.
  TempDir dir;
  std::string path = sharedFolder(dir) + "/qv-output.txt";
  writeText(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(writeFileAtomic(path, "new", 0600).has_value());
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(readText(path), "new");
}

TEST(FsAtomic, AsAnotherUser) {
  // Cases that root's rights would hide: run as the second user.
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // A folder the user cannot add to, holding a file they own: written in place.
  stdfs::create_directory(dir / "locked");
  writeText(dir / "locked/state.md", "old text");
  ASSERT_EQ(chown((dir / "locked/state.md").c_str(), other->uid, other->gid), 0);
  ASSERT_EQ(chmod((dir / "locked/state.md").c_str(), 0640), 0);
  ino_t before = inodeOf(dir / "locked/state.md");
  // A file planted in a shared folder by someone else (root here): the rename over it
  // fails, and that failure is an error, not a written file.
  std::string shared = sharedFolder(dir);
  writeText(shared + "/qv-output.txt", "planted");
  ASSERT_EQ(chmod((shared + "/qv-output.txt").c_str(), 0666), 0);

  int status = runAsUser(*other, [&] {
    int bad = 0;
    if (!writeFileAtomic(dir / "locked/state.md", "new")) bad |= 1;
    if (writeFileAtomic(shared + "/qv-output.txt", "pane text", 0600)) bad |= 2;
    return bad;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readText(dir / "locked/state.md"), "new");
  EXPECT_EQ(inodeOf(dir / "locked/state.md"), before);
  EXPECT_EQ(modeOf(dir / "locked/state.md"), 0640u);
  EXPECT_EQ(listDir(dir / "locked"), std::vector<std::string>{"state.md"});
  EXPECT_EQ(readText(shared + "/qv-output.txt"), "planted");
  EXPECT_TRUE(tmpLeftovers(shared).empty());
}

TEST(FsAtomic, AnotherUsersFileKeepsItsOwnerWhenRootWrites) {
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  TempDir dir;
  writeText(dir / "settings.json", "old");
  ASSERT_EQ(chown((dir / "settings.json").c_str(), other->uid, other->gid), 0);
  ASSERT_TRUE(writeFileAtomic(dir / "settings.json", "new").has_value());
  struct stat st{};
  ASSERT_EQ(stat((dir / "settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other->uid);
  EXPECT_EQ(st.st_gid, other->gid);
  EXPECT_EQ(readText(dir / "settings.json"), "new");
}

TEST(FsOwnedFile, OnlyARegularFileOfOurOwnIsRead) {
  // The planted kinds: a link or a second name (of a file of ours), another user's regular
  // file, a pipe (would stall a plain read) and a folder. Each counts as absent.
  TempDir dir;
  std::string shared = sharedFolder(dir);
  std::optional<LocalUser> other = otherLocalUser();
  writeText(dir / "ours", "our text");
  writeText(shared + "/mine", "mine");
  ASSERT_TRUE(readOwnedFile(shared + "/mine").has_value());
  EXPECT_EQ(readOwnedFile(shared + "/mine").value_or(""), "mine");
  ASSERT_EQ(symlink((dir / "ours").c_str(), (shared + "/link").c_str()), 0);
  ASSERT_EQ(link((dir / "ours").c_str(), (shared + "/hard-link").c_str()), 0);
  ASSERT_EQ(mkfifo((shared + "/fifo").c_str(), 0666), 0);
  stdfs::create_directory(shared + "/folder");
  std::vector<std::string> planted{"link", "hard-link", "fifo", "folder"};
  if (other) {
    writeText(shared + "/theirs", "planted");
    ASSERT_EQ(chown((shared + "/theirs").c_str(), other->uid, other->gid), 0);
    planted.push_back("theirs");
  }
  for (const auto& name : planted) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(readOwnedFile(shared + "/" + name).has_value());
    struct stat st{};
    EXPECT_EQ(openOwnedFile(shared + "/" + name, O_RDONLY, st), -1);
  }
  if (!other) GTEST_SKIP() << "another user's file: no second local user can be made (the tests need root)";
}

TEST(FsAtomic, MissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  auto r = writeFileAtomic(dir / "missing/sub/file.txt", "x");
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(listDir(dir.path()).empty());
}

TEST(FsAtomic, FailureLeavesTargetAndFolderUntouched) {
  // Failures that also stop root: a folder element that is a file, and a target that is a
  // folder (the rename fails after the temporary file was written).
  TempDir dir;
  writeText(dir / "plain", "keep me");
  auto r1 = writeFileAtomic(dir / "plain/child", "x");
  EXPECT_FALSE(r1.has_value());
  EXPECT_EQ(readText(dir / "plain"), "keep me");

  stdfs::create_directory(dir / "folder");
  writeText(dir / "folder/inside", "inner");
  auto r2 = writeFileAtomic(dir / "folder", "x");
  EXPECT_FALSE(r2.has_value());
  EXPECT_TRUE(stdfs::is_directory(dir / "folder"));
  EXPECT_EQ(readText(dir / "folder/inside"), "inner");

  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"folder", "plain"}));
  EXPECT_TRUE(tmpLeftovers(dir / "folder").empty());
}

TEST(FsAtomic, ReadOnlyFolderAndFileFailWithoutTrace) {
  // Permission bits do not stop root: as root, the second user writes.
  std::optional<LocalUser> other = otherLocalUser();
  if (geteuid() == 0) SKIP_WITHOUT_OTHER_USER(other);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  writeText(dir / "ro/target", "old");
  if (other) {
    ASSERT_EQ(chown((dir / "ro").c_str(), other->uid, other->gid), 0);
    ASSERT_EQ(chown((dir / "ro/target").c_str(), other->uid, other->gid), 0);
  }
  ASSERT_EQ(chmod((dir / "ro/target").c_str(), 0444), 0);
  ASSERT_EQ(chmod((dir / "ro").c_str(), 0555), 0);
  auto write = [&] { return writeFileAtomic(dir / "ro/target", "new") ? 1 : 0; };
  int wrote = other ? runAsUser(*other, write) : write();
  chmod((dir / "ro").c_str(), 0755);
  EXPECT_EQ(wrote, 0);
  EXPECT_EQ(readText(dir / "ro/target"), "old");
  EXPECT_EQ(listDir(dir / "ro"), std::vector<std::string>{"target"});
}

TEST(FsExists, FilesFoldersAndLinks) {
  TempDir dir;
  writeText(dir / "file", "x");
  stdfs::create_directory(dir / "folder");
  stdfs::create_symlink(dir / "file", dir / "link-file");
  stdfs::create_symlink(dir / "folder", dir / "link-folder");
  stdfs::create_symlink(dir / "gone", dir / "link-dangling");
  struct Case {
    std::string path;
    bool file, folder;
  };
  const Case cases[] = {
      {dir / "file", true, false},          {dir / "folder", false, true},
      {dir / "missing", false, false},      {dir / "link-file", true, false},
      {dir / "link-folder", false, true},   {dir / "link-dangling", false, false},
      {dir / "file/below", false, false},   {"", false, false},
      {"/dev/null", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileExists(c.path), c.file) << c.path;
    EXPECT_EQ(dirExists(c.path), c.folder) << c.path;
  }
}

TEST(FsEnsureDir, CreatesParentsWith0755) {
  UmaskGuard mask(022);
  TempDir dir;
  auto r = ensureDir(dir / "a/b/c");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  for (const char* p : {"a", "a/b", "a/b/c"}) {
    EXPECT_TRUE(stdfs::is_directory(dir / p)) << p;
    EXPECT_EQ(modeOf(dir / p), 0755u) << p;
  }
  // Already there, also written with a trailing slash or unclean elements.
  EXPECT_TRUE(ensureDir(dir / "a/b/c").has_value());
  EXPECT_TRUE(ensureDir(dir / "a/b/c/").has_value());
  EXPECT_TRUE(ensureDir(dir / "a//b/./d").has_value());
  EXPECT_TRUE(stdfs::is_directory(dir / "a/b/d"));
}

TEST(FsEnsureDir, FailsWhenAnElementIsAFile) {
  TempDir dir;
  writeText(dir / "file", "x");
  EXPECT_FALSE(ensureDir(dir / "file").has_value());
  EXPECT_FALSE(ensureDir(dir / "file/sub").has_value());
  EXPECT_EQ(readText(dir / "file"), "x");
}

TEST(FsReadFile, ContentAndFailures) {
  TempDir dir;
  std::string bytes("line\r\n\0tail", 11);
  writeText(dir / "f", bytes);
  auto ok = readFile(dir / "f");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, bytes);
  writeText(dir / "e", "");
  auto empty = readFile(dir / "e");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  EXPECT_FALSE(readFile(dir / "missing").has_value());
  EXPECT_FALSE(readFile(dir.path()).has_value());
}

TEST(FsReadFile, OnlyRegularFilesAreRead) {
  // A device never ends and a pipe may never be written: both are refused at once, also
  // behind a symbolic link.
  TempDir dir;
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  writeText(dir / "real", "x");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  for (const char* p : {"/dev/zero", "/dev/null", "zero", "fifo"}) {
    SCOPED_TRACE(p);
    std::string path = p[0] == '/' ? std::string(p) : dir / p;
    auto r = readFile(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "read " + path + ": not a regular file");
  }
  EXPECT_EQ(readFile(dir / "link").value_or(""), "x");
}

// Both writers, for the tables below.
using Writer = std::expected<void, Error> (*)(const std::string&, std::string_view, mode_t, bool);
const std::pair<const char*, Writer> kWriters[] = {{"writeFileAtomic", writeFileAtomic},
                                                   {"writeFileWhole", writeFileWhole}};

// A file whose owner may not write it is a frozen record: neither writer replaces or
// rewrites it, nor does an append, whether it has one name or two, in a private folder or
// a shared one, and root is held to that too.
TEST(FsAtomic, AFileItsOwnerMayNotWriteIsNeverChanged) {
  for (mode_t mode : {0400u, 0444u, 0555u, 0070u}) {
    for (const char* layout : {"one name", "two names", "shared folder"}) {
      SCOPED_TRACE(std::string(layout) + ", mode " + std::to_string(mode));
      TempDir dir;
      std::string folder = std::string(layout) == "shared folder" ? sharedFolder(dir) : dir.path();
      std::string path = folder + "/state.md";
      writeText(path, "frozen");
      if (std::string(layout) == "two names") ASSERT_EQ(link(path.c_str(), (dir / "second").c_str()), 0);
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      ino_t before = inodeOf(path);
      for (const auto& [name, write] : kWriters) {
        auto r = write(path, "new", 0644, true);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().message, "write " + path + ": the file is read-only");
      }
      EXPECT_FALSE(appendToFile(path, "more").has_value());
      EXPECT_EQ(readText(path), "frozen");
      EXPECT_EQ(inodeOf(path), before);
      EXPECT_EQ(modeOf(path), mode);
      EXPECT_TRUE(tmpLeftovers(folder).empty());
    }
  }
}

// In a shared folder the user's own file with one name keeps its mode, as anywhere else;
// only a file asked to be private (pane text, 0600) is kept private to its owner.
TEST(FsAtomic, InASharedFolderTheUsersOwnFileKeepsItsMode) {
  struct Case {
    mode_t old, asked, want;
  };
  const Case cases[] = {{0600, 0644, 0600}, {0640, 0644, 0640}, {0664, 0644, 0664},
                        {0640, 0600, 0600}, {0700, 0600, 0700}, {0604, 0700, 0700 & 0604}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.old) + " asked " + std::to_string(c.asked));
    TempDir dir;
    std::string path = sharedFolder(dir) + "/doc.md";
    writeText(path, "old");
    ASSERT_EQ(chmod(path.c_str(), c.old), 0);
    ASSERT_TRUE(writeFileAtomic(path, "new", c.asked).has_value());
    EXPECT_EQ(modeOf(path), c.want);
    EXPECT_EQ(readText(path), "new");
  }
}

// Another user's file in a shared folder was planted or is theirs: it is neither handed to
// the writer nor filled for its owner, also by root.
TEST(FsAtomic, AnotherUsersFileInASharedFolderIsRefused) {
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  TempDir dir;
  std::string path = sharedFolder(dir) + "/doc.md";
  writeText(path, "theirs");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(chown(path.c_str(), other->uid, other->gid), 0);
  for (const auto& [name, write] : kWriters) {
    auto r = write(path, "ours", 0644, true);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message, "write " + path + ": another user's file in a shared folder");
  }
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other->uid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readText(path), "theirs");
}

std::map<std::string, std::string> attrsOf(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[65536];
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t i = 0; i < n;) {
    std::string name(names + i);
    char value[65536];
    ssize_t v = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    out[name] = v >= 0 ? std::string(value, size_t(v)) : "";
    i += ssize_t(name.size()) + 1;
  }
  return out;
}

bool setfacl(const std::vector<std::string>& args) {
  if (access("/usr/bin/setfacl", X_OK) != 0) return false;
  CmdResult r = runCmd("/usr/bin/setfacl", args);
  EXPECT_FALSE(r.error) << r.output;
  return !r.error;
}

// A replaced file carries its extended attributes and access list over to the new file;
// one without an access list gets none from a default list of its folder.
TEST(FsAtomic, AttributesAndTheAccessListCarryOver) {
  for (const auto& [name, write] : kWriters) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::string path = dir / "doc.md", plain = dir / "plain.md";
    writeText(path, "old");
    writeText(plain, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(path.c_str(), "user.note", "kept", 4, 0), 0) << strerror(errno);
    bool acl = setfacl({"-m", "user:nobody:rw,group::r", path}) && setfacl({"-d", "-m", "user:nobody:rwx", dir.path()});
    const auto before = attrsOf(path);
    const mode_t mode = modeOf(path);
    ino_t inode = inodeOf(path);
    ASSERT_TRUE(write(path, "new", 0644, true).has_value());
    ASSERT_TRUE(write(plain, "new", 0644, true).has_value());
    EXPECT_NE(inodeOf(path), inode);  // replaced, not rewritten
    EXPECT_EQ(attrsOf(path), before);
    EXPECT_EQ(modeOf(path), mode);
    EXPECT_EQ(attrsOf(plain), (std::map<std::string, std::string>{}));
    EXPECT_EQ(modeOf(plain), 0644u);
    EXPECT_EQ(readText(path), "new");
    EXPECT_TRUE(tmpLeftovers(dir.path()).empty());
    if (!acl) GTEST_SKIP() << "access lists: setfacl is missing (package acl could not be installed)";
  }
}

// A file of several names: the document writer rewrites it in place (every name sees the
// new text); the whole-file writer replaces the one name, so that no reader ever sees a
// part, and the other names keep the old text.
TEST(FsAtomic, TheWholeFileWriterNeverWritesInPlace) {
  TempDir dir;
  for (const auto& [name, write] : kWriters) {
    SCOPED_TRACE(name);
    std::string path = dir / (std::string(name) + ".json"), second = path + ".link";
    writeText(path, "old text");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(link(path.c_str(), second.c_str()), 0);
    ASSERT_TRUE(write(path, "new", 0644, true).has_value());
    const bool whole = write == writeFileWhole;
    EXPECT_EQ(readText(path), "new");
    EXPECT_EQ(readText(second), whole ? "old text" : "new");
    EXPECT_EQ(inodeOf(path) == inodeOf(second), !whole);
    EXPECT_EQ(modeOf(path), 0600u);
  }
  EXPECT_TRUE(tmpLeftovers(dir.path()).empty());
}

// Where only a write in place would keep another user's ownership (the second user writing
// root's group-writable file), the document writer writes in place and the whole-file
// writer refuses.
TEST(FsAtomic, TheWholeFileWriterRefusesWhatItCannotKeep) {
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  stdfs::create_directory(dir / "shared-group");
  ASSERT_EQ(chown((dir / "shared-group").c_str(), other->uid, other->gid), 0);
  std::string doc = dir / "shared-group/doc.md", marker = dir / "shared-group/marker";
  for (const auto& p : {doc, marker}) {
    writeText(p, "root's");
    ASSERT_EQ(chown(p.c_str(), 0, other->gid), 0);
    ASSERT_EQ(chmod(p.c_str(), 0664), 0);
  }
  int status = runAsUser(*other, [&] {
    int bad = 0;
    if (!writeFileAtomic(doc, "edited", 0644)) bad |= 1;
    if (writeFileWhole(marker, "edited", 0644)) bad |= 2;
    return bad;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readText(doc), "edited");
  EXPECT_EQ(readText(marker), "root's");
  struct stat st{};
  ASSERT_EQ(stat(doc.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE(tmpLeftovers(dir / "shared-group").empty());
}

// Restores the file-size limit and the SIGXFSZ disposition on the way out.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit lim{bytes, old_.rlim_max};
    ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
  bool ok_ = false;
};

// A write in place or an append that does not fit (here: past a file size limit, which
// binds root too) leaves the file as it was under every name: the part beyond the old end
// goes first and is taken back.
TEST(FsAtomic, AnInPlaceWriteThatDoesNotFitChangesNothing) {
  TempDir dir;
  const std::string old(100, 'o');
  writeText(dir / "doc.md", old);
  ASSERT_EQ(link((dir / "doc.md").c_str(), (dir / "second.md").c_str()), 0);
  writeText(dir / ".gitignore", old);
  std::expected<void, Error> rewrite, append;
  {
    FileSizeLimit limit(150);
    if (!limit.ok()) GTEST_SKIP() << "cannot lower the file size limit";
    rewrite = writeFileAtomic(dir / "doc.md", std::string(200, 'n'));
    append = appendToFile(dir / ".gitignore", std::string(100, 'n'));
  }
  EXPECT_FALSE(rewrite.has_value());
  EXPECT_FALSE(append.has_value());
  EXPECT_EQ(readText(dir / "doc.md"), old);
  EXPECT_EQ(readText(dir / "second.md"), old);
  EXPECT_EQ(readText(dir / ".gitignore"), old);
  EXPECT_EQ(inodeOf(dir / "doc.md"), inodeOf(dir / "second.md"));
}

TEST(FsCreateExclusive, CreatesOnlyWhereNothingStands) {
  TempDir dir;
  auto made = createFileExclusive(dir / "new.md", "text\n", 0640);
  ASSERT_TRUE(made.has_value() && *made);
  EXPECT_EQ(readText(dir / "new.md"), "text\n");
  EXPECT_EQ(modeOf(dir / "new.md"), 0640u);
  // A file, a folder, a dangling link: each stays as it was, and nothing is created
  // through the link.
  writeText(dir / "file", "keep");
  stdfs::create_directory(dir / "folder");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "dangling").c_str()), 0);
  for (const char* name : {"file", "folder", "dangling", "new.md"}) {
    SCOPED_TRACE(name);
    auto r = createFileExclusive(dir / name, "other", 0644);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_FALSE(*r);
  }
  EXPECT_EQ(readText(dir / "file"), "keep");
  EXPECT_EQ(readText(dir / "new.md"), "text\n");
  EXPECT_FALSE(exists(dir / "target"));
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"dangling", "file", "folder", "new.md"}));
}

// Where a named temporary file has to wait: in the enclosing repository's own .git folder,
// never where git would add it from; beside the file where there is no such folder of
// this user's.
TEST(FsAtomic, ANamedTemporaryFileWaitsInTheRepositorysOwnFolder) {
  std::optional<LocalUser> other = otherLocalUser();
  TempDir dir;
  const std::string repo = stdfs::canonical(dir.path()).string() + "/repo";
  stdfs::create_directories(repo + "/.git");
  stdfs::create_directories(repo + "/docs/deep");
  stdfs::create_directories(repo + "/worktree/docs");
  writeText(repo + "/worktree/.git", "gitdir: /elsewhere\n");
  stdfs::create_directories(dir / "plain/docs");
  stdfs::create_directories(dir / "theirs/.git");
  stdfs::create_directories(dir / "theirs/docs");
  if (other) ASSERT_EQ(chown((dir / "theirs/.git").c_str(), other->uid, other->gid), 0);
  struct Case {
    std::string dir, want;
  };
  std::vector<Case> cases = {
      {repo, repo + "/.git"},
      {repo + "/docs/deep", repo + "/.git"},
      {repo + "/worktree/docs", repo + "/worktree/docs"},
      {dir / "plain/docs", dir / "plain/docs"},
  };
  if (other) cases.push_back({dir / "theirs/docs", dir / "theirs/docs"});
  // A .git that anyone could have made in a shared folder is no repository of ours.
  const std::string shared = sharedFolder(dir);
  stdfs::create_directories(shared + "/.git");
  stdfs::create_directories(shared + "/docs");
  cases.push_back({shared + "/docs", shared + "/docs"});
  for (const auto& c : cases) EXPECT_EQ(namedTempFolder(c.dir), c.want) << c.dir;
}

TEST(FsAtomic, ModeIsTheOneAsked) {
  TempDir dir;
  UmaskGuard u(077);
  ASSERT_TRUE(writeFileAtomic(dir / "run.sh", "echo hi\n", 0755).has_value());
  EXPECT_EQ(modeOf(dir / "run.sh"), mode_t(0755));
}

TEST(FsPwd, KeepsTheCallersPathThroughALink) {
  TempDir dir;
  stdfs::create_directory(dir / "real");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "via").c_str()), 0);
  auto oldCwd = stdfs::current_path();
  stdfs::current_path(dir / "via");
  EnvGuard pwd("PWD");
  pwd.set(dir / "via");
  EXPECT_EQ(getPWD(), dir / "via");
  // A $PWD that names another folder, or is relative, is not believed.
  pwd.set(dir.path());
  EXPECT_EQ(getPWD(), stdfs::canonical(dir / "real").string());
  pwd.set("via");
  EXPECT_EQ(getPWD(), stdfs::canonical(dir / "real").string());
  pwd.unset();
  EXPECT_EQ(getPWD(), stdfs::canonical(dir / "real").string());
  stdfs::current_path(oldCwd);
}

TEST(FsPath, CleanJoinDirBase) {
  struct CleanCase {
    const char* in;
    const char* out;
  };
  const CleanCase clean[] = {
      {"a//b", "a/b"},   {"a/./b", "a/b"},    {"a/../b", "b"},       {"/..", "/"},
      {"", "."},         {"a/b/", "a/b"},     {"/", "/"},            {"//a//b//", "/a/b"},
      {"../a", "../a"},  {"a/..", "."},       {"a/../../b", "../b"}, {"./", "."},
      {"/../x/..", "/"}, {".quorvane", ".quorvane"},
  };
  for (const auto& c : clean) EXPECT_EQ(cleanPath(c.in), c.out) << "cleanPath(" << c.in << ")";

  EXPECT_EQ(joinPath({"", ".claude", ".quorvane-active"}), ".claude/.quorvane-active");
  EXPECT_EQ(joinPath({"/proj/", "/docs/", "epics"}), "/proj/docs/epics");
  EXPECT_EQ(joinPath({"/proj", "../other", "./x"}), "/other/x");
  EXPECT_EQ(joinPath({"/", "tmp"}), "/tmp");
  EXPECT_EQ(joinPath({"", ""}), "");

  struct SplitCase {
    const char* in;
    const char* dir;
    const char* base;
  };
  const SplitCase split[] = {
      {"/tmp/x.json", "/tmp", "x.json"},
      {"x.json", ".", "x.json"},
      {"/x", "/", "x"},
      {"a//b/c", "a/b", "c"},
      {"/", "/", "/"},
      {"", ".", "."},
      {"///", "/", "/"},
      {"/srv/app/", "/srv/app", "app"},
  };
  for (const auto& c : split) {
    EXPECT_EQ(dirName(c.in), c.dir) << "dirName(" << c.in << ")";
    EXPECT_EQ(baseName(c.in), c.base) << "baseName(" << c.in << ")";
  }
}

TEST(FsListMatching, SortedByBytesIncludingHiddenNames) {
  TempDir dir;
  for (const char* n : {"b.md", "a.md", ".hidden.md", "B.md", "\xc3\xa9.md", "z.md", "note.txt"})
    writeText(dir / n, "x");
  EXPECT_EQ(listMatching(dir.path(), "*.md"),
            (std::vector<std::string>{".hidden.md", "B.md", "a.md", "b.md", "z.md", "\xc3\xa9.md"}));
  EXPECT_EQ(listMatching(dir.path(), "[ab].md"), (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_EQ(listMatching(dir.path(), "note.txt"), std::vector<std::string>{"note.txt"});
  EXPECT_TRUE(listMatching(dir.path(), "*.yaml").empty());
}

TEST(FsListMatching, FolderPathIsNeverAPattern) {
  TempDir dir;
  // A sibling that the folder path would match if it were read as a pattern.
  for (const char* folder : {"[x]*", "x", "a?b", "a*b"}) stdfs::create_directory(dir / folder);
  writeText(dir / "[x]*/epic-1-a.md", "x");
  writeText(dir / "x/epic-9-wrong.md", "x");
  writeText(dir / "a?b/epic-2-b.md", "x");
  writeText(dir / "a*b/epic-3-c.md", "x");
  EXPECT_EQ(listMatching(dir / "[x]*", "epic-*.md"), std::vector<std::string>{"epic-1-a.md"});
  EXPECT_EQ(listMatching(dir / "a?b", "epic-*.md"), std::vector<std::string>{"epic-2-b.md"});
  EXPECT_EQ(listMatching(dir / "a*b", "epic-*.md"), std::vector<std::string>{"epic-3-c.md"});
}

TEST(FsListMatching, UnusablePatternOrMissingFolderGivesNothing) {
  TempDir dir;
  // Names that an unusable pattern might match literally.
  for (const char* n : {"[abc", "ab\\", "a"}) writeText(dir / n, "x");
  EXPECT_TRUE(listMatching(dir.path(), "[abc").empty());
  EXPECT_TRUE(listMatching(dir.path(), "ab\\").empty());
  EXPECT_TRUE(listMatching(dir / "missing", "*").empty());
  EXPECT_TRUE(listMatching(dir / "a", "*").empty());  // a file, not a folder
}

TEST(FsListMatching, ValidPatternTable) {
  struct Case {
    const char* pattern;
    bool valid;
  };
  const Case cases[] = {
      {"*", true},        {"epic-*-*.md", true}, {"?.md", true},   {"[abc]", true},
      {"[a-z]x", true},   {"[!a]", true},        {"\\[", true},    {"", true},
      {"[abc", false},    {"ab\\", false},       {"x[", false},    {"[a\\]", false},
      {"*[", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validPattern(c.pattern), c.valid) << c.pattern;
}

}  // namespace

namespace {

// Run by FsExe.DeletedExecutableKeepsItsPath in a copy of this test program: removes
// its own executable, then reports the path it finds for itself.
TEST(FsExe, ChildReportsItsPath) {
  const char* self = std::getenv("QV_EXE_CHILD");
  if (!self) GTEST_SKIP() << "run by DeletedExecutableKeepsItsPath";
  ASSERT_EQ(unlink(self), 0);
  std::printf("EXE=%s\n", executablePath().c_str());
}

TEST(FsExe, DeletedExecutableKeepsItsPath) {
  TempDir dir;
  std::string copy = dir / "copy-of-test";
  stdfs::copy_file("/proc/self/exe", copy);
  chmod(copy.c_str(), 0755);
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  env.push_back("QV_EXE_CHILD=" + copy);
  CmdResult r = runCmdWith(copy, {"--gtest_filter=FsExe.ChildReportsItsPath"}, RunOptions{.env = &env});
  ASSERT_FALSE(r.error.has_value()) << r.output;
  size_t at = r.output.find("EXE=");
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.substr(at + 4, r.output.find('\n', at) - at - 4), copy);
}

// The lock excludes every other holder, even one in the same process and one that came by
// another name of the same file, waits a bounded time, and is free again once its holder
// goes. While the file is missing its folder is locked; a missing folder holds nothing.
TEST(FsLock, EditLockExcludesWaitsBoundedAndReleases) {
  TempDir dir;
  writeText(dir / "doc.md", "x");
  ASSERT_EQ(link((dir / "doc.md").c_str(), (dir / "other-name.md").c_str()), 0);
  struct Case {
    std::string first, second, held;
  };
  const Case cases[] = {
      {dir / "doc.md", dir / "doc.md", dir / "doc.md"},
      {dir / "doc.md", dir / "other-name.md", dir / "other-name.md"},
      {dir / "absent.md", dir / "absent.md", dir.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    {
      auto first = lockForEdit(c.first);
      ASSERT_TRUE(first.has_value()) << first.error().message;
      auto second = lockForEdit(c.second, 30);
      ASSERT_FALSE(second.has_value());
      EXPECT_EQ(second.error().message, "lock " + c.held + ": still held by another process");
    }
    EXPECT_TRUE(lockForEdit(c.second, 0).has_value());
  }
  // Nothing can be written into a missing folder: there is nothing to guard.
  auto none = lockForEdit(dir / "missing/doc.md", 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(lockForEdit(dir / "missing/doc.md", 0).has_value());
  EXPECT_TRUE(listDir(dir.path()) == (std::vector<std::string>{"doc.md", "other-name.md"}));
}

// A holder that replaces the file by rename (or creates it) leaves its waiter holding what
// the name holds now, not the old inode or the folder: a third taker must still be shut out.
TEST(FsLock, AWaiterLocksTheFileTheNameHoldsAfterARename) {
  for (bool created : {false, true}) {
    SCOPED_TRACE(created ? "created while locked" : "replaced while locked");
    TempDir dir;
    const std::string path = dir / "doc.md";
    if (!created) writeText(path, "old");
    std::optional<EditLock> first;
    {
      auto l = lockForEdit(path);
      ASSERT_TRUE(l.has_value()) << l.error().message;
      first.emplace(std::move(*l));
    }
    std::atomic<int> stage{0};
    std::thread waiter([&] {
      auto second = lockForEdit(path);
      stage = second ? 1 : -1;
      while (stage == 1) usleep(1000);  // held until the main thread has looked
    });
    ASSERT_TRUE(writeFileAtomic(path, "new").has_value());
    first.reset();  // lets the waiter in
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stage == 0 && std::chrono::steady_clock::now() < deadline) usleep(1000);
    ASSERT_EQ(stage.load(), 1);
    auto third = lockForEdit(path, 50);
    EXPECT_FALSE(third.has_value());
    stage = 2;
    waiter.join();
  }
}

}  // namespace
