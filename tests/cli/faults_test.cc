// Faults: writers of the marker, the presets file and the settings file killed with SIGKILL
// at random points while others write and read; a full file system; racing preset saves;
// the Stop hook facing a marker that is no readable regular file. Every file stays the old
// or a new whole version, and only a killed writer may leave its temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <re2/re2.h>
#include <thread>

#include "cli_helper.h"
#include "json.h"
#include "text.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// One kind of file under attack: the writer's arguments for writer t, run i, and the
// check that a text is one whole version some writer wrote ("" when it is).
struct Target {
  std::string name;
  std::string file;  // relative to the root
  std::function<std::vector<std::string>(const std::string& root, int t, int i)> args;
  std::function<std::string(const std::string& text)> problem;
};

constexpr int kWriters = 8;

std::string markerProblem(const std::string& text) {
  auto j = parseJSON(text);
  if (!j || !j->is_object() || !text.ends_with("}\n")) return "marker not whole: " + text;
  if (j->size() != 8) return "marker keys: " + text;
  int64_t n = (*j)["storiesRemaining"].get<int64_t>();
  if (n < 1 || n > kWriters) return "storiesRemaining nobody wrote: " + text;
  if ((*j)["epic"] != "E" + std::to_string(n - 1) || (*j)["stateFile"] != "s" + std::to_string(n - 1) + ".md") {
    return "fields of different writes: " + text;
  }
  return "";
}

// Padding makes every write long enough for a torn file to show.
std::string pad(int t) { return std::string(3000, char('a' + t)); }

std::string presetsProblem(const std::string& text) {
  auto j = parseJSON(text);
  if (!j || !j->is_object() || !text.ends_with("}\n")) return "presets not whole: " + text.substr(0, 200);
  if ((*j)["version"] != "1.0.0" || !(*j)["presets"].is_array()) return "presets shape: " + text.substr(0, 200);
  for (const auto& p : (*j)["presets"]) {
    const std::string name = p["name"];
    int t = name.back() - '0';
    if (name != "writer" + std::to_string(t) || p["config"]["pad"] != pad(t)) return "preset mixes writes: " + name;
  }
  return "";
}

std::string settingsProblem(const std::string& text) {
  auto j = parseJSON(text);
  if (!j || !j->is_object()) return "settings not whole: " + text.substr(0, 200);
  if ((*j)["model"] != "opus" || (*j)["padding"] != pad(0)) return "other settings lost";
  const Json& stop = (*j)["hooks"]["Stop"];
  if (!stop.is_array() || stop.size() != 1) return "Stop groups: " + mustJSON(stop);
  const Json& hook = stop[0]["hooks"][0];
  int64_t timeout = hook["timeout"].get<int64_t>();
  if (!contains(hook["command"].get<std::string>(), "stop-hook") || timeout < 10 || timeout >= 10 + kWriters) {
    return "hook: " + mustJSON(hook);
  }
  return "";
}

std::vector<Target> targets() {
  return {
      {"marker", ".claude/.quorvane-active",
       [](const std::string&, int t, int i) -> std::vector<std::string> {
         if (i % 3 == 2) return {"orchestrator-helper", "marker", "heartbeat"};
         return {"orchestrator-helper", "marker", "create", "--epic", "E" + std::to_string(t), "--story",
                 std::to_string(i), "--remaining", std::to_string(t + 1), "--state-file",
                 "s" + std::to_string(t) + ".md"};
       },
       markerProblem},
      {"presets", "presets.json",
       [](const std::string& root, int t, int) -> std::vector<std::string> {
         return {"agent-config", "save", "--file", root + "/presets.json", "--name", "writer" + std::to_string(t),
                 "--config-json", "{\"pad\":\"" + pad(t) + "\"}"};
       },
       presetsProblem},
      {"settings", ".claude/settings.json",
       [](const std::string& root, int t, int) -> std::vector<std::string> {
         return {"ensure-stop-hook", "--settings", root + "/.claude/settings.json", "--command",
                 "quorvane stop-hook", "--timeout", std::to_string(10 + t)};
       },
       settingsProblem},
  };
}

void seed(const Target& target, const std::string& root) {
  if (target.name == "settings") {
    Json s{{"model", "opus"}, {"padding", pad(0)}};
    writeText(root + "/" + target.file, mustJSON(s));
  }
  Result first = quorvane(target.args(root, 0, 0), root, {{"PROJECT_ROOT", root}});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_EQ(target.problem(readText(root + "/" + target.file)), "");
}

// Names in the file's folder other than the file itself: each must be the temporary file
// of a writer, ".<name>.<digits>.tmp".
std::vector<std::string> leftovers(const std::string& path, std::vector<std::string>* strangers) {
  std::string dir = stdfs::path(path).parent_path(), name = stdfs::path(path).filename();
  RE2 tmp("\\." + RE2::QuoteMeta(name) + "\\.[0-9]+\\.tmp");
  std::vector<std::string> out;
  for (const auto& n : listDir(dir)) {
    if (n == name) continue;
    if (RE2::FullMatch(n, tmp)) {
      out.push_back(n);
    } else if (!(name == ".quorvane-active" && n == "settings.json") &&
               !(name == "presets.json" && n == ".claude")) {
      strangers->push_back(n);
    }
  }
  return out;
}

TEST(Faults, WritersKilledAtRandomPointsLeaveAWholeFile) {
  const uint32_t seedValue = uint32_t(std::random_device{}());
  SCOPED_TRACE("random seed " + std::to_string(seedValue));
  std::mt19937 rng(seedValue);
  for (const Target& target : targets()) {
    SCOPED_TRACE(target.name);
    TempDir root;
    stdfs::create_directories(root / ".claude");
    auto seedStart = std::chrono::steady_clock::now();
    seed(target, root.path());
    // Kills land from the start to a little past the end of one writer's run, however fast
    // this build is.
    const int window = std::max<int>(
        2000, int(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - seedStart)
                      .count() * 3 / 2));
    const std::string path = root / target.file;

    Problems problems;
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::thread reader([&] {
      while (writing) {
        if (std::string p = target.problem(readText(path)); !p.empty()) problems.add("read: " + p);
        reads++;
      }
    });

    int killed = 0, finished = 0;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; round++) {
      std::vector<pid_t> pids;
      for (int t = 0; t < kWriters; t++) pids.push_back(spawnQuorvane(root.path(), target.args(root.path(), t, round)));
      // Half of them are killed at a random point: before, while and after they write.
      std::vector<std::pair<int, pid_t>> victims;
      for (pid_t p : pids) {
        ASSERT_GT(p, 0);
        if (rng() % 2) victims.push_back({int(rng() % uint32_t(window)), p});
      }
      std::sort(victims.begin(), victims.end());
      auto start = std::chrono::steady_clock::now();
      for (auto [us, p] : victims) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(us));
        kill(p, SIGKILL);
      }
      for (pid_t p : pids) {
        int status = 0;
        waitpid(p, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
          killed++;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
          finished++;
        } else {
          problems.add("writer ended with status " + std::to_string(status));
        }
      }
    }
    writing = false;
    reader.join();

    problems.report();
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(finished, 0);
    EXPECT_EQ(target.problem(readText(path)), "");
    std::vector<std::string> strangers;
    std::vector<std::string> tmp = leftovers(path, &strangers);
    EXPECT_EQ(strangers, std::vector<std::string>{});
    EXPECT_LE(int(tmp.size()), killed);
    std::printf("[ %s ] %d writers finished, %d killed, %zu temporary files left by killed writers, %d reads\n",
                target.name.c_str(), finished, killed, tmp.size(), reads.load());
  }
}

TEST(Faults, SavesRacingKeepThePresetsFileValid) {
  TempDir root;
  const std::string file = root / "presets.json";
  Problems problems;
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; i++) {
        Result r = quorvane({"agent-config", i % 4 == 3 ? "delete" : "save", "--file", file, "--name",
                             "writer" + std::to_string(t), "--config-json", "{\"pad\":\"" + pad(t) + "\"}"},
                            root.path());
        // Each writer deletes only its own preset, saved just before: never a lost update.
        if (r.status != 0) problems.add("writer: " + r.out + r.err);
      }
      writersLeft--;
    });
  }
  threads.emplace_back([&] {
    while (writersLeft > 0) {
      if (!exists(file)) continue;
      if (std::string p = presetsProblem(readText(file)); !p.empty()) problems.add(p);
      Result list = quorvane({"agent-config", "list", "--file", file}, root.path());
      if (list.status != 0 || !list.out.starts_with("{\"count\":")) problems.add("list: " + list.out);
    }
  });
  for (auto& th : threads) th.join();
  problems.report();
  EXPECT_EQ(presetsProblem(readText(file)), "");
  std::vector<std::string> strangers;
  EXPECT_EQ(leftovers(file, &strangers), std::vector<std::string>{});
  EXPECT_EQ(strangers, std::vector<std::string>{});
}

// Every save that answers ok is in the file afterwards: ten saves at once, each of its
// own preset, leave ten presets.
TEST(Faults, ConcurrentSavesAreAllKept) {
  constexpr int kSavers = 10, kRounds = 3;
  for (int round = 0; round < kRounds; round++) {
    TempDir root;
    const std::string file = root / "presets.json";
    Problems problems;
    std::vector<std::thread> threads;
    for (int t = 0; t < kSavers; t++) {
      threads.emplace_back([&, t] {
        std::string name = "saver" + std::to_string(t);
        Result r = quorvane({"agent-config", "save", "--file", file, "--name", name, "--config-json", "{\"n\":1}"},
                            root.path());
        if (r.out != "{\"action\":\"created\",\"name\":\"" + name + "\",\"ok\":true}\n") problems.add(r.out + r.err);
      });
    }
    for (auto& th : threads) th.join();
    problems.report();
    Result list = quorvane({"agent-config", "list", "--file", file}, root.path());
    EXPECT_TRUE(list.out.starts_with("{\"count\":" + std::to_string(kSavers) + ",")) << "round " << round << ": " << list.out;
  }
}

// The writers on a 256 KiB file system filled to the last byte (the marker, presets and
// settings files, which are replaced, and the state document and agents plan): each answers
// its write error and the old file stays as it was, with no temporary file beside it.
TEST(Faults, FullFileSystemKeepsTheOldFiles) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
  TempDir dir;
  const std::string mnt = dir / "mnt", out = dir / "out";
  stdfs::create_directories(mnt);
  stdfs::create_directories(out);
  // Everything runs inside a private mount namespace, so the small file system is seen by
  // nobody else and goes away with the shell; the results are copied out beside it.
  const std::string script = R"(
set -u
q=$0; mnt=$1; out=$2; template=$3
mount -t tmpfs -o size=256k tmpfs "$mnt" || exit 99
cd "$mnt"; export PROJECT_ROOT="$mnt"; unset QUORVANE_CHILD
mkdir .claude
"$q" orchestrator-helper marker create --epic 3 --story 3.1 --remaining 5 --state-file s.md >/dev/null || exit 98
"$q" agent-config save --file presets.json --name a --config-json '{"x":1}' >/dev/null || exit 98
"$q" ensure-stop-hook --settings .claude/settings.json --command "quorvane stop-hook" >/dev/null || exit 98
"$q" build-state-doc --template "$template" --output-folder st --config-json '{"epic":"3","storyRange":["3.1"]}' >/dev/null || exit 98
state=$(ls st/*.md)
echo '{"stories":[{"storyId":"3.1","title":"S","complexity":{"level":"Low","score":1}}]}' > c.json
"$q" orchestrator-helper state-update "$state" --set agentsFile=agents.md >/dev/null || exit 98
"$q" orchestrator-helper agents-build --state-file "$state" --complexity-file c.json --output agents.md --config-json '{}' >/dev/null || exit 98
cp .claude/.quorvane-active "$out/marker.old"; cp presets.json "$out/presets.old"; cp .claude/settings.json "$out/settings.old"
cp "$state" "$out/state.old"; cp agents.md "$out/agents.old"
dd if=/dev/zero of=fill bs=4096 2>/dev/null; dd if=/dev/zero of=fill2 bs=1 2>/dev/null
run() { name=$1; shift; "$q" "$@" >"$out/$name.out" 2>"$out/$name.err"; echo $? >"$out/$name.status"; }
run create orchestrator-helper marker create --epic 3 --story 3.2 --remaining 4 --state-file s.md
run heartbeat orchestrator-helper marker heartbeat
run save agent-config save --file presets.json --name b --config-json '{"y":2}'
run delete agent-config delete --file presets.json --name a
run hook ensure-stop-hook --settings .claude/settings.json --command "quorvane stop-hook" --timeout 30
run update orchestrator-helper state-update "$state" --set status=IN_PROGRESS
run log orchestrator-helper state-log "$state" "dev 3.1 done"
run row orchestrator-helper state-row "$state" 3.1 --set Dev=done
run plan orchestrator-helper agents-build --state-file "$state" --complexity-file c.json --output agents.md --config-json '{"defaultPrimary":"codex"}'
run doc build-state-doc --template "$template" --output-folder st2 --config-json '{"epic":"4"}'
cp .claude/.quorvane-active "$out/marker.new"; cp presets.json "$out/presets.new"; cp .claude/settings.json "$out/settings.new"
cp "$state" "$out/state.new"; cp agents.md "$out/agents.new"
ls -a .claude . st st2 | sed "s/orchestration-3-.*\.md/STATE/" >"$out/listing"
)";
  const std::string tmpl = std::string(QUORVANE_SOURCE_DIR) + "/templates/orchestration-state.md";
  Result r = run({.args = {"-m", "/bin/sh", "-c", script, QUORVANE_BIN, mnt, out, tmpl}, .program = "/usr/bin/unshare"});
  if (r.status == 99 || (r.status != 0 && contains(r.err, "unshare"))) GTEST_SKIP() << "no private tmpfs: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  auto text = [&](const std::string& name) { return readText(out + "/" + name); };

  const std::string marker = mnt + "/.claude/.quorvane-active";
  for (const char* step : {"create", "heartbeat"}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(text(std::string(step) + ".status"), "1\n");
    EXPECT_EQ(text(std::string(step) + ".out"), "");
    EXPECT_TRUE(text(std::string(step) + ".err").starts_with("Failed to write marker " + marker + ": ")) << text(std::string(step) + ".err");
    EXPECT_TRUE(contains(text(std::string(step) + ".err"), "no space left on device")) << text(std::string(step) + ".err");
  }
  for (const char* step : {"save", "delete"}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(text(std::string(step) + ".status"), "1\n");
    EXPECT_EQ(text(std::string(step) + ".out"), "{\"error\":\"write_failed\",\"ok\":false}\n");
  }
  EXPECT_EQ(text("hook.status"), "1\n");
  EXPECT_EQ(text("hook.out"), "{\"error\":\"write_failed\",\"ok\":false,\"path\":\".claude/settings.json\"}\n");
  for (const char* step : {"update", "log", "row"}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(text(std::string(step) + ".status"), "1\n");
    EXPECT_EQ(text(std::string(step) + ".out"), "{\"error\":\"write_failed\",\"ok\":false,\"updated\":[]}\n");
  }
  EXPECT_EQ(text("plan.status"), "1\n");
  EXPECT_EQ(text("plan.out"), "{\"error\":\"agents_write_failed\",\"ok\":false}\n");
  EXPECT_EQ(text("doc.status"), "1\n");
  EXPECT_EQ(text("doc.out"), "{\"error\":\"write_failed\",\"ok\":false}\n");
  for (const char* file : {"marker", "presets", "settings", "state", "agents"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(text(std::string(file) + ".new"), text(std::string(file) + ".old"));
  }
  // No partial state document in the new folder, no temporary file anywhere.
  EXPECT_EQ(text("listing"),
            ".:\n.\n..\n.claude\nagents.md\nc.json\nfill\nfill2\npresets.json\nst\nst2\n\n"
            ".claude:\n.\n..\n.quorvane-active\nsettings.json\n\nst:\n.\n..\nSTATE\n\nst2:\n.\n..\n");
  // The mount went with the namespace: the folder is empty again out here.
  EXPECT_TRUE(listDir(mnt).empty());
}

// Where no private file system can be mounted the same failure comes from a file-size
// limit (the marker and the settings file are tested so in the marker's reliability tests).
TEST(Faults, FileSizeLimitKeepsTheOldPresets) {
  TempDir dir;
  const std::string file = dir / "presets.json";
  ASSERT_EQ(quorvane({"agent-config", "save", "--file", file, "--name", "a", "--config-json", "{}"}).status, 0);
  const std::string old = readText(file);
  ::Run r;
  r.program = "/bin/sh";
  r.args = {"-c", "trap '' XFSZ; ulimit -f 1 && exec \"$0\" \"$@\"", QUORVANE_BIN, "agent-config", "save", "--file", file,
            "--name", "b", "--config-json", "{\"pad\":\"" + pad(1) + "\"}"};
  Result res = run(r);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "{\"error\":\"write_failed\",\"ok\":false}\n");
  EXPECT_EQ(readText(file), old);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"presets.json"});
}

Result hookIn(const std::string& cwd) {
  ::Run r;
  r.args = {"stop-hook"};
  r.cwd = cwd;
  r.env = {{"PROJECT_ROOT", cwd}};
  r.unsetEnv = {"QUORVANE_CHILD"};
  r.input = "{}";
  return run(r);
}

// A marker that is a folder, a file standing where its folder should be, or 100 MB: the
// hook allows the stop, or blocks when the big marker is a document that says so. (A named
// pipe and a device at the marker's place are tested with the hook's other cases.)
TEST(Faults, StopHookFacesMarkersThatCannotBeRead) {
  {
    TempDir root;
    stdfs::create_directories(root / ".claude/.quorvane-active");
    Result r = hookIn(root.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  {
    TempDir root;
    writeText(root / ".claude", "a file where the folder should be");
    Result r = hookIn(root.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  {
    TempDir root;
#if defined(__SANITIZE_ADDRESS__)
    // The JSON reader takes some 35 s over a 100 MB string when built for the sanitizers,
    // and far longer on two loaded cores.
    constexpr size_t kPad = 2u << 20;
#else
    constexpr size_t kPad = 100u << 20;
#endif
    std::string big = "{\"storiesRemaining\":4,\"pad\":\"" + std::string(kPad, 'x') + "\"}";
    writeText(root / ".claude/.quorvane-active", big);
    Result r = hookIn(root.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "\"decision\": \"block\"") && contains(r.out, "(4 stories remaining)")) << r.out.substr(0, 200);
    for (char c : {'{', 'x'}) {
      writeText(root / ".claude/.quorvane-active", std::string(100u << 20, c));
      r = hookIn(root.path());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
    }
  }
}

// Without read permission (the hook run as an unprivileged user, since root reads anything).
TEST(Faults, StopHookAllowsTheStopWhenTheMarkerIsUnreadable) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  TempDir root;
  writeText(root / ".claude/.quorvane-active", "{\"storiesRemaining\":3}");
  chmod(root.path().c_str(), 0755);
  chmod((root / ".claude").c_str(), 0755);
  chmod((root / ".claude/.quorvane-active").c_str(), 0);
  // The executable must be reachable by that user too: a copy in a folder it can enter.
  std::string exe = root / "quorvane";
  stdfs::copy_file(QUORVANE_BIN, exe);
  chmod(exe.c_str(), 0755);
  for (std::string p = stdfs::path(root.path()).parent_path(); p != "/"; p = stdfs::path(p).parent_path()) {
    struct stat st{};
    if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) GTEST_SKIP() << p << " is closed to other users";
  }
  ::Run r;
  r.program = "/usr/bin/setpriv";
  r.args = {"--reuid=65534", "--regid=65534", "--clear-groups", exe, "stop-hook"};
  r.cwd = root.path();
  r.unsetEnv = {"QUORVANE_CHILD"};
  r.input = "{}";
  Result res = run(r);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err, "");
  // The same marker, readable, blocks: the silence above came from the permission.
  chmod((root / ".claude/.quorvane-active").c_str(), 0644);
  res = run(r);
  EXPECT_TRUE(contains(res.out, "(3 stories remaining)")) << res.out << res.err;
}

}  // namespace
