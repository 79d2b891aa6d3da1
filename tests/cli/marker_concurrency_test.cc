// Reliability: the marker and the settings file are replaced whole, so concurrent readers
// never see a partial file, a failed write keeps the old file, and no temporary file stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli_helper.h"

namespace {

using nlohmann::json;

// Writer ids run from 0 to kWriters - 1 and each id stands behind a story count of id + 1, so
// valid counts are 1 to 8. The set of accepted Stop hook answers and the range check in
// markerProblem both derive from this constant.
constexpr int kWriters = 8;
// In the marker test a writer's 30 runs split into 20 creates and 10 heartbeats.
constexpr int kRunsPerWriter = 30;
constexpr int kReaders = 2;  // of each kind

// The whole standard output of the Stop hook for a marker with this count. Callers compare it for
// equality, so a change of wording or layout in the command has to be repeated here.
std::string blockAnswer(int count) {
  return "{\n  \"decision\": \"block\",\n  \"reason\": \"Quorvane active (" + std::to_string(count) +
         " stories remaining). Read _kwel/kwm/4-implementation/kwel-quorvane-cli/data/stop-hook-recovery.md\"\n}\n";
}

// Absolute path of the tested program with symbolic links resolved, the form in which the settings
// test expects the hook command to be stored. If realpath fails, the configured path is used as it
// is.
std::string resolvedExe() {
  char buf[PATH_MAX];
  if (!realpath(QUORVANE_BIN, buf)) return QUORVANE_BIN;
  return buf;
}

// Each call is a process of its own, so commands run from several threads meet only in the files
// under root.
Result inRoot(const std::string& root, std::vector<std::string> args) {
  ::Run r;
  r.args = std::move(args);
  r.cwd = root;
  r.env = {{"PROJECT_ROOT", root}};
  // Keeps a value set in the environment of the test run from reaching the command.
  r.unsetEnv = {"QUORVANE_CHILD"};
  return run(r);
}

// Writer t always writes remaining t+1 with epic, state file and pid derived from t, so a
// marker that mixes two writes shows up as an inconsistent one.
std::vector<std::string> createArgs(int t, int i) {
  // Example: t = 2, i = 5 gives epic E2, story 2.5, remaining 3, state-2.md and pid 1002.
  return {"orchestrator-helper", "marker",     "create", "--epic",  "E" + std::to_string(t),
          "--story",             std::to_string(t) + "." + std::to_string(i),          "--remaining",
          std::to_string(t + 1), "--state-file", "state-" + std::to_string(t) + ".md", "--pid",
          std::to_string(1000 + t)};
}

// Returns "" for a marker that one create wrote whole, else what is wrong with it plus the text.
// The key checks come before the lookups below, since operator[] on a non-const object would add a
// missing key as null.
std::string markerProblem(const std::string& text) {
  // With exceptions off, a torn text gives a discarded value. A throw would escape the reader
  // thread and end the whole test program.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "not a JSON object: " + text;
  // Checked on the raw text: JSON ignores trailing white space, so a file cut just before its last
  // byte would still parse.
  if (!text.ends_with("}\n")) return "no final line feed: " + text;
  for (const char* key :
       {"createdAt", "currentStory", "epic", "heartbeat", "pid", "projectSlug", "stateFile", "storiesRemaining"}) {
    if (!j.contains(key)) return std::string("missing ") + key + ": " + text;
  }
  // The eight keys above are known to be present here, so another size means an extra key.
  if (j.size() != 8) return "unexpected keys: " + text;
  if (!j["storiesRemaining"].is_number_integer()) return "storiesRemaining not an integer: " + text;
  int n = j["storiesRemaining"].get<int>();
  if (n < 1 || n > kWriters) return "storiesRemaining nobody wrote: " + text;
  // The count names the writer: 3 means t = 2, so the other fields must read E2, state-2.md and
  // 1002. The story is not compared, because it also changes with the run number.
  int t = n - 1;
  if (j["epic"] != "E" + std::to_string(t) || j["stateFile"] != "state-" + std::to_string(t) + ".md" ||
      j["pid"] != 1000 + t) {
    return "fields of different writes: " + text;
  }
  return "";
}

std::vector<std::string> tmpFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& name : listDir(dir)) {
    if (name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

// Eight writers replace one marker while six readers, two each through the Stop hook, the check
// command and a plain file read, look for a state that no single write produced.
TEST(MarkerConcurrency, ReadersNeverSeeAPartialMarker) {
  TempDir root;
  const std::string path = root / ".claude/.quorvane-active";
  // The marker must exist before the threads start: an early reader or heartbeat would otherwise
  // find none and count as a problem. Nothing in this test removes it.
  ASSERT_EQ(inRoot(root.path(), createArgs(0, 0)).status, 0);

  Problems problems;
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> reads{0};
  // Which writer wrote last is open, so an answer for any count from 1 to 8 is right. A count of 0
  // or an empty answer is not.
  std::set<std::string> blocks;
  for (int n = 1; n <= kWriters; n++) blocks.insert(blockAnswer(n));
  const std::string status = "{\"exists\":true,\"file\":\"" + path + "\"}\n";

  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; t++) {
    // t is copied because the loop goes on changing it. The rest is captured by reference and
    // stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRunsPerWriter; i++) {
        // Runs 2, 5, 8 and so on only beat. A heartbeat rewrites whatever marker it finds, often
        // another writer's, so it must carry that writer's fields over unmixed.
        bool beat = i % 3 == 2;
        Result r = inRoot(root.path(), beat ? std::vector<std::string>{"orchestrator-helper", "marker", "heartbeat"}
                                            : createArgs(t, i));
        std::string want = beat ? "Heartbeat updated: " : "Marker created: " + path + "\n";
        if (r.status != 0 || !r.out.starts_with(want) || !r.err.empty()) {
          problems.add("writer: status " + std::to_string(r.status) + " out " + r.out + " err " + r.err);
        }
      }
      writersLeft--;
    });
  }
  for (int k = 0; k < kReaders; k++) {
    threads.emplace_back([&] {
      // The body runs before the counter is tested, so a reader that starts after the last writer
      // still reads once.
      do {
        Result r = inRoot(root.path(), {"stop-hook"});
        if (r.status != 0 || !blocks.contains(r.out)) problems.add("stop-hook answered: " + r.out + r.err);
        reads++;
      } while (writersLeft > 0);
    });
    threads.emplace_back([&] {
      do {
        Result r = inRoot(root.path(), {"orchestrator-helper", "marker", "check"});
        if (r.status != 0 || !r.out.starts_with(status)) {
          problems.add("check answered: " + r.out + r.err);
        } else if (std::string p = markerProblem(r.out.substr(status.size())); !p.empty()) {
          problems.add("check: " + p);
        }
        reads++;
      } while (writersLeft > 0);
    });
    threads.emplace_back([&] {
      do {
        if (std::string p = markerProblem(readText(path)); !p.empty()) problems.add("direct read: " + p);
        reads++;
      } while (writersLeft > 0);
    });
  }
  // All threads must have ended before the problems are reported and the final file is read, and
  // before the locals they refer to go away.
  for (auto& th : threads) th.join();

  problems.report();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(markerProblem(readText(path)), "");
  EXPECT_EQ(tmpFiles(root / ".claude"), std::vector<std::string>{});
}

// The same scheme for ensure-stop-hook: writers change only the hook's time-out, and a reader must
// find the other settings and exactly one Stop hook in each read.
TEST(MarkerConcurrency, ReadersNeverSeeAPartialSettingsFile) {
  TempDir root;
  const std::string settings = root / ".claude/settings.json";
  // The writers pass "quorvane stop-hook", yet the file must hold the resolved path. The initial
  // file has that form already.
  const std::string wanted = resolvedExe() + " stop-hook";
  // Padding makes each write long enough that a torn read would show.
  json allow = json::array();
  for (int i = 0; i < 300; i++) allow.push_back("Bash(tool-" + std::to_string(i) + ")");
  json hookEntry = {{"type", "command"}, {"command", wanted}, {"timeout", 10}};
  json group = {{"hooks", json::array({hookEntry})}};
  json initial = json::object();
  initial["model"] = "opus";
  initial["permissions"]["allow"] = allow;
  initial["hooks"]["Stop"] = json::array({group});
  writeText(settings, initial.dump());

  Problems problems;
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> reads{0};
  // Returns "" for a complete file. A missing permissions or hooks key turns into null on lookup
  // here and so fails the comparison instead of throwing.
  auto settingsProblem = [&](const std::string& text) -> std::string {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return "not a JSON object: " + text.substr(0, 200);
    if (j.value("model", "") != "opus" || j["permissions"]["allow"] != allow) return "other settings lost";
    const json& stop = j["hooks"]["Stop"];
    if (!stop.is_array() || stop.size() != 1) return "Stop groups: " + stop.dump();
    const json& hook = stop[0]["hooks"][0];
    // Both time-outs are right, since the last writer is unknown; the file starts with 10.
    if (hook["command"] != wanted || (hook["timeout"] != 10 && hook["timeout"] != 15)) return "hook: " + hook.dump();
    return "";
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRunsPerWriter; i++) {
        // Alternating time-outs keep the writers rewriting the file.
        std::string timeout = (t + i) % 2 ? "15" : "10";
        Result r = inRoot(root.path(), {"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook",
                                        "--timeout", timeout});
        std::string prefix = "{\"changed\":false,\"ok\":true,\"path\":\"" + settings + "\",\"reason\":\"";
        // Both reasons are right: a writer asking for 15 may find that another one has just stored
        // 15.
        bool ok = r.out == prefix + "hook_normalized\"}\n" || r.out == prefix + "already_configured\"}\n";
        if (r.status != 0 || !ok) problems.add("writer: " + r.out + r.err);
      }
      writersLeft--;
    });
  }
  for (int k = 0; k < kReaders; k++) {
    threads.emplace_back([&] {
      do {
        if (std::string p = settingsProblem(readText(settings)); !p.empty()) problems.add(p);
        reads++;
      } while (writersLeft > 0);
    });
  }
  for (auto& th : threads) th.join();

  problems.report();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(settingsProblem(readText(settings)), "");
  EXPECT_EQ(tmpFiles(root / ".claude"), std::vector<std::string>{});
}

// A heartbeat that read the marker before a remove and wrote it after would bring the
// marker back, and the Stop hook would block a finished run. Whatever order the two take,
// no marker is left.
TEST(MarkerConcurrency, HeartbeatNeverRevivesARemovedMarker) {
  TempDir root;
  const std::string path = root / ".claude/.quorvane-active";
  constexpr int kTries = 40;
  int revived = 0;
  for (int i = 0; i < kTries; i++) {
    ASSERT_EQ(inRoot(root.path(), {"orchestrator-helper", "marker", "create", "--remaining", "3"}).status, 0);
    Result beat, remove;
    // Started just before the remove, so the two processes overlap in an order that varies from
    // try to try.
    std::thread heartbeat([&] { beat = inRoot(root.path(), {"orchestrator-helper", "marker", "heartbeat"}); });
    remove = inRoot(root.path(), {"orchestrator-helper", "marker", "remove"});
    // beat is written by the thread and may be read only after this join.
    heartbeat.join();
    EXPECT_EQ(remove.out, "Marker removed\n");
    // The first answer fits a heartbeat that came before the remove, the second one that came
    // after it.
    EXPECT_TRUE(beat.out.starts_with("Heartbeat updated: ") || beat.out == "No marker file to update\n")
        << beat.out << beat.err;
    if (exists(path)) {
      revived++;
      EXPECT_EQ(inRoot(root.path(), {"stop-hook"}).out, blockAnswer(3));  // what the fault does
      ASSERT_EQ(inRoot(root.path(), {"orchestrator-helper", "marker", "remove"}).status, 0);
    }
  }
  EXPECT_EQ(revived, 0) << "of " << kTries << " tries";
  EXPECT_EQ(tmpFiles(root / ".claude"), std::vector<std::string>{});
}

// Restores the file-size limit and the SIGXFSZ disposition on the way out.
class FileSizeLimit {
 public:
  // Lowers only the soft limit. The hard limit stays, so the destructor can raise the soft one
  // again without privileges. The limit holds for the test process itself too, so the object
  // should live only as long as the commands under test.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);  // inherited: the child's write then fails with EFBIG
    rlimit lim{bytes, old_.rlim_max};
    ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    // The limit goes back before the signal handler, so no write can meet the low limit with the
    // default, fatal action in place.
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
  bool ok_ = false;
};

TEST(MarkerConcurrency, FailedWriteKeepsTheOldFile) {
  TempDir root;
  const std::string marker = root / ".claude/.quorvane-active";
  const std::string settings = root / ".claude/settings.json";
  ASSERT_EQ(inRoot(root.path(), {"orchestrator-helper", "marker", "create", "--remaining", "5"}).status, 0);
  ASSERT_EQ(inRoot(root.path(), {"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook"}).status,
            0);
  const std::string oldMarker = readText(marker);
  const std::string oldSettings = readText(settings);

  // Declared outside the block so that the checks run after the limit is restored; output that the
  // test writes to a file would be capped as well.
  Result create, beat, hook;
  {
    // A limit root is bound by too: no file may grow past 16 bytes.
    FileSizeLimit limit(16);
    // The skip returns from the test, and the destructor still restores the limit.
    if (!limit.ok()) GTEST_SKIP() << "cannot lower the file size limit";
    create = inRoot(root.path(), {"orchestrator-helper", "marker", "create", "--remaining", "7"});
    beat = inRoot(root.path(), {"orchestrator-helper", "marker", "heartbeat"});
    hook = inRoot(root.path(),
                  {"ensure-stop-hook", "--settings", settings, "--command", "quorvane stop-hook", "--timeout", "30"});
  }
  const std::string prefix = "Failed to write marker " + marker + ": ";
  // The marker commands report a failed write on standard error and print nothing else, while
  // ensure-stop-hook reports it as JSON on standard output. All three exit with 1.
  EXPECT_EQ(create.status, 1);
  EXPECT_EQ(create.out, "");
  EXPECT_TRUE(create.err.starts_with(prefix)) << create.err;
  EXPECT_EQ(beat.status, 1);
  EXPECT_EQ(beat.out, "");
  EXPECT_TRUE(beat.err.starts_with(prefix)) << beat.err;
  EXPECT_EQ(hook.status, 1);
  EXPECT_EQ(hook.out, "{\"error\":\"write_failed\",\"ok\":false,\"path\":\"" + settings + "\"}\n");

  EXPECT_EQ(readText(marker), oldMarker);
  EXPECT_EQ(readText(settings), oldSettings);
  EXPECT_EQ(tmpFiles(root / ".claude"), std::vector<std::string>{});
  // The hook still answers with 5 from the first create, not with 7 from the failed one.
  EXPECT_EQ(inRoot(root.path(), {"stop-hook"}).out, blockAnswer(5));
}

}  // namespace
