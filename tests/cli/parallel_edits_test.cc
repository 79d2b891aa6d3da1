// Parallel edits: every read-modify-write of a state document, a settings file, the
// ignore file or an agents plan holds the file's lock, so that of twenty callers at once
// every one answered ok is in the file afterwards; a lock that stays held answers
// lock_failed after its wait and changes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cli_helper.h"
#include "hook_cmds.h"
#include "json.h"
#include "text.h"

namespace {

namespace stdfs = std::filesystem;

constexpr int kParallel = 20;

// A state document with one front-matter key, one progress row and one action-log entry
// per caller, so that each caller's edit has its own place.
std::string stateDoc() {
  std::string doc = "---\nepic: \"3\"\nstatus: \"IN_PROGRESS\"\nlastUpdated: \"2026-01-01T00:00:00Z\"\n";
  for (int i = 0; i < kParallel; i++) doc += "k" + std::to_string(i) + ": old\n";
  doc += "---\n\n## Progress\n\n| Story | Create | Dev | Status |\n|-------|--------|-----|--------|\n";
  for (int i = 0; i < kParallel; i++) doc += "| 3." + std::to_string(i) + " | ✅ | ⏳ | pending |\n";
  doc += "\n## Action Log\n\n* 2026-01-01T00:00:00Z state document created\n";
  return doc;
}

// One caller of an editor: its arguments (after the executable) for caller i, and whether
// caller i's edit is in the file's text.
struct Editor {
  std::string name;
  std::function<std::vector<std::string>(const std::string& file, int i)> args;
  std::function<bool(const std::string& text, int i)> kept;
};

const Editor kLog{"state-log",
                  [](const std::string& f, int i) -> std::vector<std::string> {
                    return {"orchestrator-helper", "state-log", f, "entry", "of", "caller-" + std::to_string(i) + "."};
                  },
                  [](const std::string& t, int i) {
                    return contains(t, "Z entry of caller-" + std::to_string(i) + ".\n");
                  }};
const Editor kUpdate{"state-update",
                     [](const std::string& f, int i) -> std::vector<std::string> {
                       return {"orchestrator-helper", "state-update", f, "--set",
                               "k" + std::to_string(i) + "=new-" + std::to_string(i)};
                     },
                     [](const std::string& t, int i) {
                       return contains(t, "\nk" + std::to_string(i) + ": new-" + std::to_string(i) + "\n");
                     }};
const Editor kRow{"state-row",
                  [](const std::string& f, int i) -> std::vector<std::string> {
                    return {"orchestrator-helper", "state-row", f, "3." + std::to_string(i), "--set",
                            "Dev=done-" + std::to_string(i)};
                  },
                  [](const std::string& t, int i) {
                    return contains(t, "| 3." + std::to_string(i) + " | ✅ | done-" + std::to_string(i) + " | pending |\n");
                  }};

// Runs every (editor, caller) pair at once, released together, and reports the answers
// that were not ok.
std::vector<std::string> runTogether(const std::vector<std::pair<const Editor*, int>>& calls, const std::string& file,
                                     const std::string& cwd) {
  std::vector<Result> results(calls.size());
  std::latch start(ptrdiff_t(calls.size()));
  std::vector<std::thread> threads;
  for (size_t k = 0; k < calls.size(); k++) {
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      results[k] = quorvane(calls[k].first->args(file, calls[k].second), cwd);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> bad;
  for (size_t k = 0; k < calls.size(); k++) {
    const Result& r = results[k];
    if (r.status != 0 || !r.out.starts_with("{\"ok\":true")) {
      bad.push_back(calls[k].first->name + " " + std::to_string(calls[k].second) + ": " + r.out + r.err);
    }
  }
  return bad;
}

std::vector<std::string> lost(const std::vector<std::pair<const Editor*, int>>& calls, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& [editor, i] : calls) {
    if (!editor->kept(text, i)) out.push_back(editor->name + " " + std::to_string(i));
  }
  return out;
}

TEST(ParallelEdits, EveryStateEditAnsweredOkIsKept) {
  // Each editor alone, then a row edit beside a log entry on the same document.
  struct Case {
    std::string name;
    std::vector<std::pair<const Editor*, int>> calls;
  };
  std::vector<Case> cases;
  for (const Editor* e : {&kLog, &kUpdate, &kRow}) {
    Case c{e->name + " x" + std::to_string(kParallel), {}};
    for (int i = 0; i < kParallel; i++) c.calls.push_back({e, i});
    cases.push_back(std::move(c));
  }
  Case mixed{"state-row beside state-log", {}};
  for (int i = 0; i < kParallel / 2; i++) {
    mixed.calls.push_back({&kRow, i});
    mixed.calls.push_back({&kLog, i});
  }
  cases.push_back(std::move(mixed));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string doc = dir / "orchestration-3-a.md";
    writeText(doc, stateDoc());
    EXPECT_EQ(runTogether(c.calls, doc, dir.path()), std::vector<std::string>{});
    const std::string text = readText(doc);
    EXPECT_EQ(lost(c.calls, text), std::vector<std::string>{}) << text;
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"orchestration-3-a.md"});
  }
}

// The lock is on the file itself, opened for reading: it works where this user may not add
// a file, and there the document is rewritten in place.
TEST(ParallelEdits, TheLockWorksInAFolderTheUserCannotWrite) {
  std::optional<LocalUser> other = otherLocalUser();
  SKIP_WITHOUT_OTHER_USER(other);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string doc = dir / "orchestration-3-a.md";
  writeText(doc, stateDoc());
  ASSERT_EQ(chown(doc.c_str(), other->uid, other->gid), 0);
  std::vector<Result> results(kParallel);
  std::latch start(kParallel);
  std::vector<std::thread> threads;
  for (int i = 0; i < kParallel; i++) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[size_t(i)] = runAs(*other, {.args = kLog.args(doc, i), .cwd = dir.path()});
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = readText(doc);
  for (int i = 0; i < kParallel; i++) {
    EXPECT_TRUE(results[size_t(i)].out.starts_with("{\"ok\":true")) << results[size_t(i)].out << results[size_t(i)].err;
    EXPECT_TRUE(kLog.kept(text, i)) << i;
  }
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"orchestration-3-a.md"});
}

// The two settings editors on one settings file at once, round after round: the Stop hook
// and the session hooks both arrive, each once, and the settings that were there stay.
TEST(ParallelEdits, SettingsEditorsKeepEachOthersEntries) {
  for (int round = 0; round < kParallel; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string settings = dir / ".claude/settings.json";
    writeText(settings, "{\"model\":\"opus\",\"permissions\":{\"allow\":[\"Bash(ls)\"]}}");
    Result stop, session;
    std::latch start(2);
    std::thread other([&] {
      start.arrive_and_wait();
      session = quorvane({"ensure-session-hooks", "--settings", settings}, dir.path());
    });
    start.arrive_and_wait();
    stop = quorvane({"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook"}, dir.path());
    other.join();
    for (const Result* r : {&stop, &session}) {
      EXPECT_TRUE(r->status == 0 && r->out.starts_with("{\"changed\":true")) << r->out << r->err;
    }
    auto j = parseJSON(readText(settings));
    ASSERT_TRUE(j && j->is_object()) << readText(settings);
    EXPECT_EQ((*j)["model"], "opus");
    EXPECT_EQ(mustJSON((*j)["permissions"]), "{\"allow\":[\"Bash(ls)\"]}");
    const Json& hooks = (*j)["hooks"];
    ASSERT_TRUE(hooks.is_object()) << mustJSON(*j);
    // Each event the editors register holds exactly one entry of each.
    int stopHooks = 0;
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
      int ours = 0;
      for (const auto& group : it.value()) {
        for (const auto& hook : group["hooks"]) {
          std::string command = hook["command"].get<std::string>();
          if (command.ends_with(" session-hook")) ours++;
          if (command.ends_with(" stop-hook")) stopHooks++;
        }
      }
      EXPECT_EQ(ours, 1) << it.key() << ": " << mustJSON(it.value());
    }
    EXPECT_EQ(stopHooks, 1) << mustJSON(hooks);
    EXPECT_EQ(hooks.size(), std::size(kSessionHookEvents)) << mustJSON(hooks);
    EXPECT_EQ(listDir(dir / ".claude"), std::vector<std::string>{"settings.json"});
  }
}

// Callers ensuring the same entry at once, into an ignore file that is not there yet or
// one that is: the entry is written once, after what was there.
TEST(ParallelEdits, TheIgnoreEntryIsAddedOnce) {
  for (const std::string before : {"", "node_modules/\n"}) {
    SCOPED_TRACE(before.empty() ? "no ignore file" : "an ignore file");
    TempDir dir;
    const std::string ignore = dir / ".gitignore";
    if (!before.empty()) writeText(ignore, before);
    std::vector<Result> results(kParallel);
    std::latch start(kParallel);
    std::vector<std::thread> threads;
    for (int i = 0; i < kParallel; i++) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        results[size_t(i)] =
            quorvane({"ensure-marker-gitignore", "--gitignore", ignore, "--entry", ".claude/.quorvane-active"});
      });
    }
    for (auto& t : threads) t.join();
    int changed = 0;
    for (const auto& r : results) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      if (r.out.starts_with("{\"changed\":true")) changed++;
    }
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(readText(ignore), before + ".claude/.quorvane-active\n");
  }
}

// Holds an exclusive lock on a file or folder for the life of the object, as a writer of
// another process would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(flock(fd_, LOCK_EX), 0) << path;
  }
  ~HeldLock() { close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// Every editor facing a lock held for longer than its wait: lock_failed (the marker's plain
// line where it answers in lines), exit 1, and the file as it was. The callers wait side by
// side, so the whole table takes one wait.
TEST(ParallelEdits, ALockHeldTooLongAnswersLockFailedAndWritesNothing) {
  TempDir dir;
  const std::string doc = dir / "orchestration-3-a.md";
  const std::string settings = dir / ".claude/settings.json";
  const std::string ignore = dir / ".gitignore";
  const std::string presets = dir / "presets.json";
  const std::string plan = dir / "agents.md";
  const std::string marker = dir / ".claude/.quorvane-active";
  writeText(doc, stateDoc());
  writeText(settings, "{\"model\":\"opus\"}");
  writeText(ignore, "build/\n");
  writeText(presets, "{\"version\":\"1.0.0\",\"presets\":[{\"name\":\"a\",\"createdAt\":\"x\",\"config\":{}}]}\n");
  writeText(plan, "old plan\n");
  writeText(marker, "{\"storiesRemaining\":2}\n");
  writeText(dir / "complexity.json", "{\"stories\":[]}");
  // A plan that does not exist yet: its folder is what a writer locks.
  stdfs::create_directories(dir / "plans");
  const std::string newPlan = dir / "plans/agents.md";

  const std::string updatedFail = "{\"error\":\"lock_failed\",\"ok\":false,\"updated\":[]}\n";
  const std::string plainFail = "{\"error\":\"lock_failed\",\"ok\":false}\n";
  const std::string markerFail =
      "Failed to lock marker " + marker + ": lock " + marker + ": still held by another process\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"orchestrator-helper", "state-update", doc, "--set", "status=DONE"}, updatedFail, ""},
      {{"orchestrator-helper", "state-log", doc, "dev", "done"}, updatedFail, ""},
      {{"orchestrator-helper", "state-row", doc, "3.1", "--set", "Dev=done"}, updatedFail, ""},
      {{"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook"},
       "{\"error\":\"lock_failed\",\"ok\":false,\"path\":\"" + settings + "\"}\n", ""},
      {{"ensure-session-hooks", "--settings", settings},
       "{\"error\":\"lock_failed\",\"ok\":false,\"path\":\"" + settings + "\"}\n", ""},
      {{"ensure-marker-gitignore", "--gitignore", ignore, "--entry", ".claude/.quorvane-active"}, plainFail, ""},
      {{"agent-config", "save", "--file", presets, "--name", "b", "--config-json", "{}"}, plainFail, ""},
      {{"agent-config", "delete", "--file", presets, "--name", "a"}, plainFail, ""},
      {{"orchestrator-helper", "agents-build", "--state-file", doc, "--complexity-file", dir / "complexity.json",
        "--output", plan, "--config-json", "{}"},
       plainFail, ""},
      {{"orchestrator-helper", "agents-build", "--state-file", doc, "--complexity-file", dir / "complexity.json",
        "--output", newPlan, "--config-json", "{}"},
       plainFail, ""},
      {{"orchestrator-helper", "marker", "create", "--remaining", "5"}, "", markerFail},
      {{"orchestrator-helper", "marker", "heartbeat"}, "", markerFail},
      {{"orchestrator-helper", "marker", "remove"}, "", markerFail},
  };
  std::vector<std::string> files = {doc, settings, ignore, presets, plan, marker};
  std::vector<std::string> before;
  for (const auto& f : files) before.push_back(readText(f));
  std::vector<Result> results(cases.size());
  {
    std::vector<std::unique_ptr<HeldLock>> held;
    for (const auto& f : files) held.push_back(std::make_unique<HeldLock>(f));
    held.push_back(std::make_unique<HeldLock>(dir / "plans"));
    std::vector<std::thread> threads;
    for (size_t k = 0; k < cases.size(); k++) {
      threads.emplace_back([&, k] {
        ::Run r;
        r.args = cases[k].args;
        r.cwd = dir.path();
        r.env = {{"PROJECT_ROOT", dir.path()}};
        results[k] = run(r);
      });
    }
    for (auto& t : threads) t.join();
  }
  for (size_t k = 0; k < cases.size(); k++) {
    SCOPED_TRACE(cases[k].args[0] + " " + cases[k].args[1]);
    EXPECT_EQ(results[k].status, 1);
    EXPECT_EQ(results[k].out, cases[k].out);
    EXPECT_EQ(results[k].err, cases[k].err);
  }
  for (size_t k = 0; k < files.size(); k++) EXPECT_EQ(readText(files[k]), before[k]) << files[k];
  EXPECT_EQ(listDir(dir / "plans"), std::vector<std::string>{});
  // Once the lock is free the same edit goes through.
  EXPECT_EQ(quorvane(cases[0].args, dir.path()).status, 0);
}

}  // namespace
