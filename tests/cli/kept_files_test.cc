// Files stay as their owner made them: every writer of a document, settings file, presets
// file, agents plan, ignore file or marker keeps the file's mode, owner, access list and
// extended attributes, refuses a file whose owner's write bit is clear, never takes over
// another user's file in a shared folder, fails on a full file system with the file (and
// every other name of it) untouched, and leaves no temporary file git would take when it
// is killed mid-write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_helper.h"
#include "process.h"
#include "text.h"

namespace {

namespace stdfs = std::filesystem;

const char kDoc[] =
    "---\n"
    "epic: \"3\"\n"
    "epicName: \"Accounts\"\n"
    "status: \"COMPLETE\"\n"
    "lastUpdated: \"2026-01-01T00:00:00Z\"\n"
    "---\n"
    "\n"
    "## Progress\n"
    "\n"
    "| Story | Create | Dev | Status |\n"
    "|-------|--------|-----|--------|\n"
    "| 3.1 | ✅ | ⏳ | pending |\n"
    "\n"
    "## Action Log\n"
    "\n"
    "* 2026-01-01T00:00:00Z state document created\n";
const char kPresets[] =
    "{\n  \"version\": \"1.0.0\",\n  \"presets\": [\n    {\n      \"name\": \"a\",\n      \"createdAt\": "
    "\"2026-01-01T00:00:00Z\",\n      \"config\": {}\n    }\n  ]\n}\n";

// One writer of a file in the folder `dir` of a project whose root is `root`: the file's
// name there, what it holds before, the arguments, and the answer of a refused write (on
// standard output, or the start of the error line where it answers in lines).
struct Writer {
  std::string name;
  std::string file;
  std::string seed;
  std::function<std::vector<std::string>(const std::string& dir)> args;
  std::function<std::string(const std::string& dir)> refusedOut;
  std::string refusedErr;  // a prefix
  bool rewrites = true;    // false: appends in place
};

std::string updatedFail(const std::string&) { return "{\"error\":\"write_failed\",\"ok\":false,\"updated\":[]}\n"; }

std::vector<Writer> writers() {
  return {
      {"state-update", "orchestration-3-a.md", kDoc,
       [](const std::string& d) -> std::vector<std::string> {
         return {"orchestrator-helper", "state-update", d + "/orchestration-3-a.md", "--set", "status=IN_PROGRESS"};
       },
       updatedFail},
      {"state-log", "orchestration-3-a.md", kDoc,
       [](const std::string& d) -> std::vector<std::string> {
         return {"orchestrator-helper", "state-log", d + "/orchestration-3-a.md", "dev", "3.1", "done"};
       },
       updatedFail},
      {"state-row", "orchestration-3-a.md", kDoc,
       [](const std::string& d) -> std::vector<std::string> {
         return {"orchestrator-helper", "state-row", d + "/orchestration-3-a.md", "3.1", "--set", "Dev=done"};
       },
       updatedFail},
      {"ensure-stop-hook", "settings.json", "{\"model\":\"opus\"}",
       [](const std::string& d) -> std::vector<std::string> {
         return {"ensure-stop-hook", "--settings", d + "/settings.json", "--command", "quorvane stop-hook"};
       },
       [](const std::string& d) {
         return "{\"error\":\"write_failed\",\"ok\":false,\"path\":\"" + d + "/settings.json\"}\n";
       }},
      {"ensure-session-hooks", "settings.json", "{\"model\":\"opus\"}",
       [](const std::string& d) -> std::vector<std::string> {
         return {"ensure-session-hooks", "--settings", d + "/settings.json"};
       },
       [](const std::string& d) {
         return "{\"error\":\"write_failed\",\"ok\":false,\"path\":\"" + d + "/settings.json\"}\n";
       }},
      {"agent-config save", "presets.json", kPresets,
       [](const std::string& d) -> std::vector<std::string> {
         return {"agent-config", "save", "--file", d + "/presets.json", "--name", "b", "--config-json", "{}"};
       },
       [](const std::string&) { return std::string("{\"error\":\"write_failed\",\"ok\":false}\n"); }},
      {"agents-build", "agents.md", "old plan\n",
       [](const std::string& d) -> std::vector<std::string> {
         return {"orchestrator-helper", "agents-build", "--state-file", d + "/../state.md", "--complexity-file",
                 d + "/../complexity.json", "--output", d + "/agents.md", "--config-json", "{}"};
       },
       [](const std::string&) { return std::string("{\"error\":\"agents_write_failed\",\"ok\":false}\n"); }},
      {"marker create", ".quorvane-active", "{\"storiesRemaining\":2}\n",
       [](const std::string&) -> std::vector<std::string> {
         return {"orchestrator-helper", "marker", "create", "--remaining", "5"};
       },
       [](const std::string&) { return std::string(); }, "Failed to write marker "},
      {"ensure-marker-gitignore", ".gitignore", "build/\n",
       [](const std::string& d) -> std::vector<std::string> {
         return {"ensure-marker-gitignore", "--gitignore", d + "/.gitignore", "--entry", ".claude/.quorvane-active"};
       },
       [](const std::string&) { return std::string("{\"error\":\"append_failed\",\"ok\":false}\n"); }, "", false},
  };
}

// A project root `root` (open to every user) whose .claude folder holds the written files,
// with the files agents-build reads beside it.
struct Project {
  TempDir tmp;
  std::string root = tmp / "p";
  std::string dir = root + "/.claude";
  Project() {
    stdfs::create_directories(dir);
    chmod(tmp.path().c_str(), 0755);
    chmod(root.c_str(), 0755);
    writeText(root + "/state.md", kDoc);
    writeText(root + "/complexity.json",
              "{\"stories\":[{\"storyId\":\"3.1\",\"title\":\"S\",\"complexity\":{\"level\":\"low\",\"score\":1}}]}");
  }
};

Result runWriter(const Writer& w, const Project& p, const std::optional<LocalUser>& as) {
  ::Run r;
  r.args = w.args(p.dir);
  r.cwd = p.root;
  r.env = {{"PROJECT_ROOT", p.root}};
  return as ? runAs(*as, r) : run(r);
}

std::map<std::string, std::string> attrsOf(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[65536];
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t i = 0; i < n;) {
    std::string name(names + i);
    char value[65536];
    ssize_t v = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    out[name] = v >= 0 ? std::string(value, size_t(v)) : "(unreadable)";
    i += ssize_t(name.size()) + 1;
  }
  return out;
}

struct FileState {
  std::string content;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t ino = 0;
  std::map<std::string, std::string> attrs;
};

FileState stateOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {readText(path), st.st_mode & 07777, st.st_uid, st.st_gid, st.st_ino, attrsOf(path)};
}

std::string describe(const FileState& s) {
  std::string out = "mode " + std::to_string(s.mode) + " uid " + std::to_string(s.uid) + " gid " +
                    std::to_string(s.gid) + " attrs";
  for (const auto& [k, v] : s.attrs) out += " " + k;
  return out;
}

bool checkAnswer(const Writer& w, const Project& p, const Result& r, bool refused) {
  if (!refused) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.status == 0;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, w.refusedOut(p.dir));
  EXPECT_TRUE(r.err.starts_with(w.refusedErr)) << r.err;
  return r.status == 1;
}

// In a sticky folder open to all (as /tmp), and in a private one: the user's own file keeps
// its mode; another user's file keeps owner and mode, or the write is refused.
TEST(KeptFiles, ModesAndOwnersInASharedFolder) {
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  struct Case {
    std::string name;
    mode_t folder;
    bool asOther, fileOfOther;
    mode_t mode;
    bool refused;
  };
  const Case cases[] = {
      {"root, its own 0600 file, sticky folder", 01777, false, false, 0600, false},
      {"second user, their own 0600 file, sticky folder", 01777, true, true, 0600, false},
      {"root, the second user's 0600 file, sticky folder", 01777, false, true, 0600, true},
      {"root, the second user's 0600 file, private folder", 0755, false, true, 0600, false},
      {"second user, root's 0666 file, sticky folder", 01777, true, false, 0666, true},
  };
  for (const Writer& w : writers()) {
    if (!w.rewrites) continue;  // an append leaves owner and mode as they are
    for (const Case& c : cases) {
      SCOPED_TRACE(w.name + ": " + c.name);
      Project p;
      ASSERT_EQ(chmod(p.dir.c_str(), c.folder), 0);
      const std::string file = p.dir + "/" + w.file;
      writeText(file, w.seed);
      ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
      if (c.fileOfOther) ASSERT_EQ(chown(file.c_str(), other->uid, other->gid), 0);
      const FileState before = stateOf(file);
      Result r = runWriter(w, p, c.asOther ? other : std::nullopt);
      if (!checkAnswer(w, p, r, c.refused)) continue;
      const FileState after = stateOf(file);
      EXPECT_EQ(after.mode, before.mode) << describe(after);
      EXPECT_EQ(after.uid, before.uid);
      EXPECT_EQ(after.gid, before.gid);
      if (c.refused) {
        EXPECT_EQ(after.content, before.content);
        EXPECT_EQ(after.ino, before.ino);
      } else {
        EXPECT_NE(after.content, before.content);
      }
      EXPECT_EQ(listDir(p.dir), std::vector<std::string>{w.file});
    }
  }
}

// A file whose owner may not write it is a frozen record: no writer changes it, root
// neither.
TEST(KeptFiles, AReadOnlyFileIsNotRewritten) {
  std::optional<LocalUser> other = otherLocalUser();
  std::vector<std::optional<LocalUser>> users{std::nullopt};
  if (other) users.push_back(other);
  for (const Writer& w : writers()) {
    for (const auto& as : users) {
      SCOPED_TRACE(w.name + (as ? " as the second user" : " as this user"));
      Project p;
      const std::string file = p.dir + "/" + w.file;
      writeText(file, w.seed);
      if (as) {
        ASSERT_EQ(chown(p.dir.c_str(), as->uid, as->gid), 0);
        ASSERT_EQ(chown(file.c_str(), as->uid, as->gid), 0);
      }
      ASSERT_EQ(chmod(file.c_str(), 0444), 0);
      const FileState before = stateOf(file);
      Result r = runWriter(w, p, as);
      checkAnswer(w, p, r, true);
      const FileState after = stateOf(file);
      EXPECT_EQ(after.content, before.content);
      EXPECT_EQ(after.ino, before.ino);
      EXPECT_EQ(after.mode, 0444u);
      EXPECT_EQ(listDir(p.dir), std::vector<std::string>{w.file});
    }
  }
  if (!other) GTEST_SKIP() << "as the second user: no second local user can be made (the tests need root)";
}

bool haveTool(const char* path) { return access(path, X_OK) == 0; }

void setAttrs(const std::string& file) {
  ::Run acl{.args = {"-m", "user:nobody:rw,group::r", file}, .program = "/usr/bin/setfacl"};
  Result a = run(acl);
  ASSERT_EQ(a.status, 0) << a.err;
  ::Run note{.args = {"-n", "user.note", "-v", "kept", file}, .program = "/usr/bin/setfattr"};
  Result n = run(note);
  ASSERT_EQ(n.status, 0) << n.err;
}

// An access list (user:nobody:rw, group::r) and a user.note attribute survive every
// rewrite, and the owning group gains nothing: in a private folder, for root and for the
// second user, and for the user's own file in a sticky folder.
TEST(KeptFiles, AccessListsAndAttributesAreKept) {
  if (!haveTool("/usr/bin/setfacl") || !haveTool("/usr/bin/setfattr")) {
    GTEST_SKIP() << "setfacl and setfattr are missing (packages acl and attr could not be installed)";
  }
  std::optional<LocalUser> other = otherLocalUser();
  struct Case {
    std::string name;
    mode_t folder;
    bool asOther;
  };
  std::vector<Case> cases{{"private folder", 0755, false}, {"own file in a sticky folder", 01777, false}};
  if (other) cases.push_back({"the second user's own file and folder", 0755, true});
  for (const Writer& w : writers()) {
    if (!w.rewrites) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(w.name + ": " + c.name);
      Project p;
      ASSERT_EQ(chmod(p.dir.c_str(), c.folder), 0);
      const std::string file = p.dir + "/" + w.file;
      writeText(file, w.seed);
      ASSERT_EQ(chmod(file.c_str(), 0644), 0);
      if (c.asOther) {
        ASSERT_EQ(chown(p.dir.c_str(), other->uid, other->gid), 0);
        ASSERT_EQ(chown(file.c_str(), other->uid, other->gid), 0);
      }
      setAttrs(file);
      const FileState before = stateOf(file);
      ASSERT_TRUE(before.attrs.contains("system.posix_acl_access") && before.attrs.contains("user.note"))
          << describe(before);
      Result r = runWriter(w, p, c.asOther ? other : std::nullopt);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const FileState after = stateOf(file);
      EXPECT_NE(after.content, before.content);
      EXPECT_EQ(after.attrs, before.attrs) << describe(after);
      EXPECT_EQ(after.mode, before.mode) << describe(after);
      EXPECT_EQ(after.uid, before.uid);
      EXPECT_EQ(listDir(p.dir), std::vector<std::string>{w.file});
    }
  }
  if (!other) GTEST_SKIP() << "as the second user: no second local user can be made (the tests need root)";
}

// An attribute this user may not set (one of the security namespace that root gave the
// file) cannot go onto a new file: the document is then rewritten in place, and keeps it.
TEST(KeptFiles, AnAttributeThatCannotBeCopiedIsKeptByAnInPlaceWrite) {
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  for (const Writer& w : writers()) {
    // The marker and the presets are always replaced whole, never written in place.
    if (!w.rewrites || w.name == "agent-config save" || w.name == "marker create") continue;
    SCOPED_TRACE(w.name);
    Project p;
    const std::string file = p.dir + "/" + w.file;
    writeText(file, w.seed);
    ASSERT_EQ(chown(p.dir.c_str(), other->uid, other->gid), 0);
    ASSERT_EQ(chown(file.c_str(), other->uid, other->gid), 0);
    if (setxattr(file.c_str(), "security.qvtest", "label", 5, 0) != 0) {
      GTEST_SKIP() << "this file system takes no security attribute: " << strerror(errno);
    }
    const FileState before = stateOf(file);
    Result r = runWriter(w, p, other);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const FileState after = stateOf(file);
    EXPECT_NE(after.content, before.content);
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(after.attrs, before.attrs) << describe(after);
    EXPECT_EQ(listDir(p.dir), std::vector<std::string>{w.file});
  }
}

// On a 64 KiB file system filled to the last byte, every writer of a file with a second
// name fails with that file whole under both names: a write in place reserves its new size
// first, and the marker and the presets are replaced whole.
TEST(KeptFiles, AFullFileSystemCutsNoFileWithSeveralNames) {
  if (geteuid() != 0 || !haveTool("/usr/bin/unshare")) {
    GTEST_SKIP() << "no private 64 KiB tmpfs can be mounted (needs root and unshare)";
  }
  TempDir dir;
  const std::string seeds = dir / "seeds", mnt = dir / "mnt", out = dir / "out";
  for (const auto& d : {seeds, mnt, out}) stdfs::create_directories(d);
  // A document exactly two pages long, so that any growth needs a page the full file
  // system no longer has.
  std::string doc = kDoc;
  doc.insert(doc.find("## Action Log"), "<!-- " + std::string(8192 - doc.size() - 11, '.') + " -->\n\n");
  ASSERT_EQ(doc.size(), 8192u);
  std::string presets = "{\n  \"version\": \"1.0.0\",\n  \"presets\": [";
  for (const char* name : {"one", "two", "three"}) {
    presets += std::string(name[1] == 'n' ? "" : ",") + "\n    {\n      \"name\": \"" + name +
               "\",\n      \"createdAt\": \"2026-01-01T00:00:00Z\",\n      \"config\": {\"pad\": \"" +
               std::string(1200, 'p') + "\"}\n    }";
  }
  presets += "\n  ]\n}\n";
  std::string ignore(4095, '#');
  ignore += "\n";
  writeText(seeds + "/orchestration-3-a.md", doc);
  writeText(seeds + "/presets.json", presets);
  // Settings just short of two pages, which the rewrite (indented, with the hook) outgrows;
  // a one-page plan that a plan of twenty stories outgrows.
  const std::string settingsHead = "{\"model\":\"opus\",\"pad\":\"";
  writeText(seeds + "/settings.json", settingsHead + std::string(8190 - settingsHead.size() - 2, 's') + "\"}");
  writeText(seeds + "/agents.md", "old plan\n");
  writeText(seeds + "/.quorvane-active", "{\"storiesRemaining\": 2, \"pad\": \"" + std::string(3000, 'm') + "\"}\n");
  writeText(seeds + "/.gitignore", ignore);
  writeText(seeds + "/single.md", doc);
  writeText(seeds + "/state.md", kDoc);
  std::string stories;
  for (int i = 1; i <= 20; i++) {
    stories += std::string(i > 1 ? "," : "") + "{\"storyId\":\"3." + std::to_string(i) +
               "\",\"title\":\"S\",\"complexity\":{\"level\":\"low\",\"score\":1}}";
  }
  writeText(seeds + "/complexity.json", "{\"stories\":[" + stories + "]}");
  // Inside a private mount namespace: the small file system is seen by nobody else and goes
  // away with the shell; each writer's answer and the files are copied out.
  const std::string script = R"(
set -u
q=$0; mnt=$1; out=$2; seeds=$3
mount -t tmpfs -o size=64k tmpfs "$mnt" || exit 99
cd "$mnt"; export PROJECT_ROOT="$mnt"; unset QUORVANE_CHILD
mkdir .claude
cp "$seeds"/state.md "$seeds"/complexity.json .
for f in orchestration-3-a.md presets.json settings.json agents.md .quorvane-active .gitignore single.md; do
  cp "$seeds/$f" .claude/ && ln ".claude/$f" ".claude/$f.link" || exit 98
done
rm .claude/single.md.link
dd if=/dev/zero of=fill bs=4096 2>/dev/null; dd if=/dev/zero of=fill2 bs=1 2>/dev/null
run() { name=$1; shift; "$q" "$@" >"$out/$name.out" 2>"$out/$name.err"; echo $? >"$out/$name.status"; }
d="$mnt/.claude"
run log orchestrator-helper state-log "$d/orchestration-3-a.md" dev 3.1 done
run update orchestrator-helper state-update "$d/orchestration-3-a.md" --set status=IN_PROGRESS
run single orchestrator-helper state-log "$d/single.md" dev 3.1 done
run save agent-config save --file "$d/presets.json" --name four --config-json '{"pad":"xxxxxxxxxxxxxxxxxxxxxxxx"}'
run hook ensure-stop-hook --settings "$d/settings.json" --command "quorvane stop-hook"
run plan orchestrator-helper agents-build --state-file state.md --complexity-file complexity.json --output "$d/agents.md" --config-json '{}'
run marker orchestrator-helper marker create --remaining 4 --story "3.1 with a story name that makes the marker longer"
run ignore ensure-marker-gitignore --gitignore "$d/.gitignore" --entry .claude/.quorvane-active
for f in orchestration-3-a.md presets.json settings.json agents.md .quorvane-active .gitignore; do
  cp ".claude/$f" "$out/$f.new"; cp ".claude/$f.link" "$out/$f.link.new"
done
cp .claude/single.md "$out/single.md.new"
ls -a .claude >"$out/listing"
)";
  Result r = run({.args = {"-m", "/bin/sh", "-c", script, QUORVANE_BIN, mnt, out, seeds}, .program = "/usr/bin/unshare"});
  if (r.status == 99 || (r.status != 0 && contains(r.err, "unshare"))) {
    GTEST_SKIP() << "no private 64 KiB tmpfs can be mounted: " << r.err;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  auto text = [&](const std::string& name) { return readText(out + "/" + name); };
  const std::string d = mnt + "/.claude";
  struct Case {
    std::string step, out, err, file;
  };
  const Case cases[] = {
      {"log", "{\"error\":\"write_failed\",\"ok\":false,\"updated\":[]}\n", "", "orchestration-3-a.md"},
      {"update", "{\"error\":\"write_failed\",\"ok\":false,\"updated\":[]}\n", "", "orchestration-3-a.md"},
      {"single", "{\"error\":\"write_failed\",\"ok\":false,\"updated\":[]}\n", "", "single.md"},
      {"save", "{\"error\":\"write_failed\",\"ok\":false}\n", "", "presets.json"},
      {"hook", "{\"error\":\"write_failed\",\"ok\":false,\"path\":\"" + d + "/settings.json\"}\n", "", "settings.json"},
      {"plan", "{\"error\":\"agents_write_failed\",\"ok\":false}\n", "", "agents.md"},
      {"marker", "", "Failed to write marker " + d + "/.quorvane-active: ", ".quorvane-active"},
      {"ignore", "{\"error\":\"append_failed\",\"ok\":false}\n", "", ".gitignore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(text(c.step + ".status"), "1\n");
    EXPECT_EQ(text(c.step + ".out"), c.out);
    EXPECT_TRUE(text(c.step + ".err").starts_with(c.err)) << text(c.step + ".err");
    EXPECT_EQ(text(c.file + ".new"), readText(seeds + "/" + c.file));
    if (c.file != "single.md") EXPECT_EQ(text(c.file + ".link.new"), readText(seeds + "/" + c.file));
  }
  // The three presets, all there.
  EXPECT_EQ(text("presets.json.new"), presets);
  EXPECT_EQ(text("listing"),
            ".\n..\n.gitignore\n.gitignore.link\n.quorvane-active\n.quorvane-active.link\nagents.md\nagents.md.link\n"
            "orchestration-3-a.md\norchestration-3-a.md.link\npresets.json\npresets.json.link\nsettings.json\n"
            "settings.json.link\nsingle.md\n");
}

std::string blockAnswer(int count) {
  return "{\n  \"decision\": \"block\",\n  \"reason\": \"Quorvane active (" + std::to_string(count) +
         " stories remaining). Read _kwel/kwm/4-implementation/kwel-quorvane-cli/data/stop-hook-recovery.md\"\n}\n";
}

// The marker with a second name: the Stop hook, reading it while the marker is rewritten
// again and again (its length changing each time), always sees a whole marker, which
// always says stories remain.
TEST(KeptFiles, TheStopHookNeverReadsACutMarkerWithTwoNames) {
  TempDir root;
  const std::string marker = root / ".claude/.quorvane-active";
  auto inRoot = [&](std::vector<std::string> args) {
    ::Run r;
    r.args = std::move(args);
    r.cwd = root.path();
    r.env = {{"PROJECT_ROOT", root.path()}};
    r.unsetEnv = {"QUORVANE_CHILD"};
    return run(r);
  };
  ASSERT_EQ(inRoot({"orchestrator-helper", "marker", "create", "--remaining", "4"}).status, 0);
  ASSERT_EQ(link(marker.c_str(), (root / "marker-copy").c_str()), 0);
  Problems problems;
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::thread writer([&] {
    for (int i = 0; i < 150; i++) {
      std::string story = "3." + std::string(size_t(1 + (i * 37) % 400), '1');
      Result r = inRoot({"orchestrator-helper", "marker", "create", "--remaining", "4", "--story", story});
      if (r.status != 0) problems.add("create: " + r.out + r.err);
    }
    writing = false;
  });
  std::vector<std::thread> readers;
  for (int k = 0; k < 3; k++) {
    readers.emplace_back([&] {
      while (writing) {
        Result r = inRoot({"stop-hook"});
        if (r.out != blockAnswer(4)) problems.add("stop-hook answered: " + r.out + r.err);
        reads++;
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  problems.report();
  EXPECT_GT(reads.load(), 0);
}

std::map<std::string, std::string> gitEnvOf(const TempDir& top) {
  return {{"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CEILING_DIRECTORIES", top.path()},
          {"HOME", top.path()}};
}

std::string git(const TempDir& top, const std::string& repo, std::vector<std::string> args) {
  std::vector<std::string> env;
  for (const auto& [k, v] : gitEnvOf(top)) env.push_back(k + "=" + v);
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  args.insert(args.begin(), {"-c", "safe.directory=*", "-C", repo});
  RunOptions opts;
  opts.env = &env;
  CmdResult r = runCmdWith("git", args, opts);
  EXPECT_FALSE(r.error) << ::testing::PrintToString(args) << ": " << r.output;
  return r.output;
}

// A repository holding a large state document, committed.
std::string repoWithLargeDoc(const TempDir& top, size_t bytes) {
  const std::string repo = top / "repo";
  std::string doc = kDoc;
  std::string pad;
  pad.reserve(bytes);
  for (size_t i = 0; pad.size() < bytes; i++) pad += "* 2026-01-01T00:00:00Z entry " + std::to_string(i) + "\n";
  writeText(repo + "/docs/orchestration-3-a.md", doc + pad);
  git(top, repo, {"init", "-q"});
  git(top, repo, {"add", "-A"});
  git(top, repo, {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "seed"});
  return repo;
}

// A file this process holds open in `dir` other than `except`: the writer's new file.
bool holdsNewFileIn(pid_t pid, const std::string& dir, const std::string& except) {
  std::error_code ec;
  for (const auto& fd : stdfs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code rec;
    std::string target = stdfs::read_symlink(fd.path(), rec).string();
    if (!rec && target.starts_with(dir + "/") && target != except) return true;
  }
  return false;
}

// Killed with SIGKILL while it writes the new text of a large document, state-log leaves
// nothing that `git add -A` would take: the new file has no name until it is complete.
TEST(KeptFiles, AWriterKilledMidWriteLeavesNothingForGit) {
  bool caught = false;
  for (size_t bytes : {size_t(64) << 20, size_t(192) << 20}) {
    TempDir top;
    const std::string repo = repoWithLargeDoc(top, bytes);
    const std::string doc = repo + "/docs/orchestration-3-a.md";
    pid_t pid = spawnQuorvane(repo, {"orchestrator-helper", "state-log", doc, "dev", "3.1", "done"});
    ASSERT_GT(pid, 0);
    // Watched until it holds its new file open (then killed) or ends first.
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (holdsNewFileIn(pid, repo + "/docs", doc)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        caught = true;
        break;
      }
    }
    if (!caught) continue;  // too quick for this size: a larger one
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(listDir(repo + "/docs"), std::vector<std::string>{"orchestration-3-a.md"});
    EXPECT_EQ(git(top, repo, {"status", "--porcelain", "--untracked-files=all"}), "");
    git(top, repo, {"add", "-A"});
    EXPECT_EQ(git(top, repo, {"diff", "--cached", "--name-only"}), "");
    break;
  }
  EXPECT_TRUE(caught) << "the writer always finished before it was seen writing";
}

}  // namespace
