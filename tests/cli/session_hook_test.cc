// session-hook records the agent's hook events in the session's journal; ensure-session-hooks
// registers it for the six events in an agent host settings file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <climits>
#include <filesystem>

#include "cli_helper.h"
#include "fs.h"
#include "hook_cmds.h"
#include "journal.h"
#include "json.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"
#include "util.h"

namespace {

// A project folder with a unique root, and the journal of one session in it.
struct Project {
  // The order of the members matters: root comes from dir, and journal from root and session. A
  // fresh folder for each test gives a fresh hash, so tests do not share a journal.
  TempDir dir;
  std::string root = dir.path();
  std::string session = "qv-x-250101-000000-e1-s1-1-dev";
  std::string journal = sessionJournalFile(md5Hex8(root), session);
  // The journal lies in /tmp and not under dir, so it has to be removed separately. unlink also
  // takes the link or FIFO that some tests put at this name, and its failure does not matter when
  // no journal was made.
  ~Project() { unlink(journal.c_str()); }

  Result hook(std::optional<std::string> input, std::map<std::string, std::string> env = {},
              bool closedStdin = false) const {
    ::Run r;
    r.args = {"session-hook"};
    r.cwd = root;
    r.env = {{"QUORVANE_SESSION", session}, {"PROJECT_ROOT", root}};
    // Applied after the defaults, so a test can replace QUORVANE_SESSION or PROJECT_ROOT as well
    // as add a variable.
    for (const auto& [k, v] : env) r.env[k] = v;
    r.input = std::move(input);
    r.closedStdin = closedStdin;
    return run(r);
  }
};

// extra is spliced in after the event name, so it is either empty or starts with a comma:
// payload("Stop", R"(,"reason":"x")") ends in "hook_event_name":"Stop","reason":"x"}. The session
// id and event name therefore come before anything long a test adds.
std::string payload(const std::string& event, const std::string& extra = "") {
  return R"({"session_id":"abc-123","transcript_path":"/x/t.jsonl","cwd":"/x","hook_event_name":")" + event +
         "\"" + extra + "}";
}

std::vector<JournalEvent> eventsOf(const std::string& journal) {
  // Starts at 0 and drops the new offset, so each call returns the whole journal and not just what
  // was added since the last one.
  uint64_t offset = 0;
  return readJournalFrom(journal, offset);
}

TEST(SessionHook, RecordsEachEventWithItsDetail) {
  Project p;
  struct Case {
    std::string extra, event;
  } cases[] = {
      {R"(,"source":"startup","model":"m")", "SessionStart"},
      {R"(,"prompt":"build it")", "UserPromptSubmit"},
      {R"(,"message":"Claude needs your permission to use Bash","notification_type":"permission_prompt")",
       "Notification"},
      {R"(,"stop_hook_active":false)", "Stop"},
      {R"(,"error":"rate_limit","error_details":"429")", "StopFailure"},
      {R"(,"reason":"prompt_input_exit")", "SessionEnd"},
  };
  // Each event is a process of its own, so the journal's order shows that later runs append and do
  // not replace.
  for (const auto& c : cases) {
    Result r = p.hook(payload(c.event, c.extra));
    EXPECT_EQ(r.out + r.err, "") << c.event;
    EXPECT_EQ(r.status, 0) << c.event;
  }
  std::string text = readText(p.journal);
  std::vector<std::string_view> lines = trimLines(text);
  ASSERT_EQ(lines.size(), 7u) << text;  // six lines and the final line feed
  // A full match, so it also proves what is left out: the payload's transcript_path, cwd and model
  // must not reach the journal. Thirteen digits are a time in milliseconds; one in seconds would
  // have ten.
  EXPECT_TRUE(RE2::FullMatch(std::string(lines[0]),
                             R"(\{"event":"SessionStart","sessionId":"abc-123","source":"startup",)"
                             R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","unixMs":\d{13}\})"))
      << lines[0];

  auto events = eventsOf(p.journal);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1].event, "UserPromptSubmit");
  EXPECT_EQ(events[2].notificationType, "permission_prompt");
  EXPECT_EQ(events[2].message, "Claude needs your permission to use Bash");
  // Compared as an optional, so a recorded false is told apart from a field that is absent.
  EXPECT_EQ(events[3].stopHookActive, std::optional<bool>(false));
  EXPECT_EQ(events[4].error, "rate_limit");
  EXPECT_EQ(events[5].reason, "prompt_input_exit");
  // Equal times are allowed, since two hooks can finish within the same millisecond.
  for (size_t i = 1; i < events.size(); i++) EXPECT_LE(events[i - 1].unixMs, events[i].unixMs);

  struct stat st{};
  ASSERT_EQ(stat(p.journal.c_str(), &st), 0);
  // The messages may be private, so nobody but the owner gets access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SessionHook, ASessionEndAfterTheKillLeavesNoJournal) {
  Project p;
  // Killing a session removes its journal; the agent then ends and runs its SessionEnd hook.
  Result r = p.hook(payload("SessionEnd", R"(,"reason":"other")"));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.status, 0);
  // A SessionEnd on its own must not create the file, or each killed session would leave a new
  // journal behind.
  EXPECT_FALSE(exists(p.journal));
  // While the journal is there, the SessionEnd is recorded.
  p.hook(payload("SessionStart"));
  p.hook(payload("SessionEnd", R"(,"reason":"logout")"));
  auto events = eventsOf(p.journal);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].reason, "logout");
}

TEST(SessionHook, BadInputExitsZeroSilentlyAndRecordsNothing) {
  Project p;
  // 10 << 20 is 10,485,760 bytes.
  std::string big(10 << 20, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> input;
    bool closed;
  } cases[] = {
      {"no stdin", std::nullopt, true},
      {"empty", std::string(), false},
      {"garbage", std::string("\x01\xff not json {{{"), false},
      {"array", std::string(R"([{"hook_event_name":"Stop"}])"), false},
      {"no event name", std::string(R"({"session_id":"a"})"), false},
      {"event name not a text", std::string(R"({"hook_event_name":7})"), false},
      {"10 MB of garbage", big, false},
      {"deep nesting", std::string(100000, '['), false},
  };
  // The inputs range from a closed stdin to JSON of the wrong shape. In the array case a valid
  // event sits one level too deep and must not count. The 100,000 open brackets would exhaust the
  // stack of a parser that recurses without a limit, which would show as a status other than 0.
  for (const auto& c : cases) {
    Result r = p.hook(c.input, {}, c.closed);
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
  }
  // One check after the loop is enough: a journal made by any of the cases would still be there.
  EXPECT_FALSE(exists(p.journal));
}

TEST(SessionHook, ALongPayloadKeepsTheFieldsBeforeItsCut) {
  Project p;
  // A 10 MB prompt after the event name: read up to the bound, the rest drained.
  std::string prompt(10 << 20, 'p');
  // The cut falls inside the prompt, so what the hook holds is not complete JSON. It must still
  // find the event name and session id, which come earlier, where the garbage of the test above
  // gives no event.
  Result r = p.hook(payload("UserPromptSubmit", R"(,"prompt":")" + prompt + "\""));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.status, 0);
  auto events = eventsOf(p.journal);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "UserPromptSubmit");
  EXPECT_EQ(events[0].sessionId, "abc-123");

  // Long texts are cut at a character boundary.
  std::string msg;
  for (int i = 0; i < 300; i++) msg += "é";
  p.hook(payload("Notification", R"(,"message":")" + msg + "\""));
  events = eventsOf(p.journal);
  ASSERT_EQ(events.size(), 2u);
  // é takes two bytes in UTF-8, so msg has 600 bytes, and the 200 bytes kept are 100 whole
  // characters.
  EXPECT_EQ(events[1].message, msg.substr(0, 200));
}

TEST(SessionHook, WritesNothingOutsideAQuorvaneSession) {
  Project p;
  ::Run r;
  // Built by hand because Project::hook sets QUORVANE_SESSION in each run. The variable is also
  // unset, in case the tests themselves run inside such a session.
  r.args = {"session-hook"};
  r.cwd = p.root;
  r.env = {{"PROJECT_ROOT", p.root}};
  r.unsetEnv = {"QUORVANE_SESSION"};
  r.input = payload("Stop");
  Result res = run(r);
  EXPECT_EQ(res.out + res.err, "");
  EXPECT_EQ(res.status, 0);
  EXPECT_FALSE(exists(p.journal));

  // A name that would lead the journal elsewhere is refused.
  for (std::string bad : {"../../etc/x", "a/b", ".", ".."}) {
    Result b = p.hook(payload("Stop"), {{"QUORVANE_SESSION", bad}});
    EXPECT_EQ(b.out + b.err, "") << bad;
    EXPECT_EQ(b.status, 0) << bad;
    // The empty path is how the function refuses a name; a caller must check for it before opening
    // the file.
    EXPECT_EQ(sessionJournalFile(md5Hex8(p.root), bad), "") << bad;
  }
  // The hash of this root is in the name of each of its journals, so the pattern finds one made
  // under any session name, including the refused ones.
  EXPECT_TRUE(listMatching("/tmp", "quorvane-events-" + md5Hex8(p.root) + "-*").empty());
}

TEST(SessionHook, NeverWritesThroughAPlantedLinkOrIntoAFifo) {
  Project p;
  std::string target = p.dir / "target";
  writeText(target, "keep");
  // The link sits at the exact name the hook will open, so a plain open for appending would add
  // the line to target.
  ASSERT_EQ(symlink(target.c_str(), p.journal.c_str()), 0);
  Result r = p.hook(payload("Stop"));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readText(target), "keep");
  EXPECT_TRUE(eventsOf(p.journal).empty());
  // The name has to be free again, or mkfifo fails because the link exists.
  unlink(p.journal.c_str());

  // A FIFO at the name neither blocks the hook nor receives the line.
  ASSERT_EQ(mkfifo(p.journal.c_str(), 0600), 0);
  // Nothing reads the FIFO, and an ordinary open for writing would wait for a reader, so the
  // hook's return is itself part of the test.
  Result f = p.hook(payload("Stop"));
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.out + f.err, "");
}

TEST(SessionHook, TheAgentsProjectFolderNamesTheJournalWhenItChangedFolder) {
  Project p;
  std::string sub = p.dir / "sub";
  ASSERT_TRUE(ensureDir(sub));
  ::Run r;
  r.args = {"session-hook"};
  r.cwd = sub;
  // With PROJECT_ROOT unset, CLAUDE_PROJECT_DIR is what still names the root. Both the working
  // folder and PWD point at sub, whose hash would lead to a different journal.
  r.env = {{"QUORVANE_SESSION", p.session}, {"CLAUDE_PROJECT_DIR", p.root}, {"PWD", sub}};
  r.unsetEnv = {"PROJECT_ROOT"};
  r.input = payload("Stop");
  EXPECT_EQ(run(r).status, 0);
  EXPECT_EQ(eventsOf(p.journal).size(), 1u);
}

// Spawn fixes the journal in the session's environment: the hook follows it whatever folder
// or spelling of the root it runs with, and ignores a value that names no journal of its session.
TEST(SessionHook, TheSessionsJournalWinsOverTheFolder) {
  Project p;
  TempDir elsewhere;
  // One root is the same folder spelled with a trailing slash, the other an unrelated folder.
  // QUORVANE_JOURNAL is the same in both runs, so both events must land in p.journal.
  for (const std::string& root : {p.root + "/", elsewhere.path()}) {
    ::Run r;
    r.args = {"session-hook"};
    r.cwd = elsewhere.path();
    r.env = {{"QUORVANE_SESSION", p.session}, {"PROJECT_ROOT", root}, {"QUORVANE_JOURNAL", p.journal}};
    r.input = payload("Stop");
    EXPECT_EQ(run(r).status, 0);
  }
  EXPECT_EQ(eventsOf(p.journal).size(), 2u);

  std::string foreign = p.dir / "journal.jsonl";
  // Three values to ignore: a file outside the naming scheme, a name whose hash part is not
  // hexadecimal, and a well-formed journal name that belongs to another session. Each event goes
  // to p.journal instead, which brings the 2 events above to 5.
  for (const std::string& bad : {foreign, sessionJournalFile("zzzzzzzz", p.session),
                                 sessionJournalFile(md5Hex8("/other"), p.session + "-r2")}) {
    EXPECT_EQ(p.hook(payload("Stop"), {{"QUORVANE_JOURNAL", bad}}).status, 0);
    EXPECT_FALSE(exists(bad)) << bad;
  }
  EXPECT_EQ(eventsOf(p.journal).size(), 5u);  // each fell back to the root's journal
  EXPECT_TRUE(isSessionJournalFile(p.journal, p.session));
  // The session must match in full; one that merely begins the same way is not accepted.
  EXPECT_FALSE(isSessionJournalFile(p.journal, p.session + "x"));
}

// Codex runs its notify program with one JSON argument; a finished turn is a Stop.
TEST(SessionHook, CodexNotifyTurnCompleteIsAStop) {
  // Here the event comes as the argument after the command's name, not on stdin. The thread-id
  // becomes the session id and the type is kept as the source. A type other than a finished turn,
  // such as approval-requested, also exits 0 but records nothing.
  Project p;
  ::Run r;
  r.args = {"session-hook", R"({"type":"agent-turn-complete","thread-id":"th-1","turn-id":"t-1","input-messages":["go"],"last-assistant-message":"done"})"};
  r.cwd = p.root;
  r.env = {{"QUORVANE_SESSION", p.session}, {"PROJECT_ROOT", p.root}};
  EXPECT_EQ(run(r).status, 0);
  r.args = {"session-hook", R"({"type":"approval-requested"})"};
  EXPECT_EQ(run(r).status, 0);
  auto events = eventsOf(p.journal);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "Stop");
  EXPECT_EQ(events[0].sessionId, "th-1");
  EXPECT_EQ(events[0].source, "agent-turn-complete");
}

// A line longer than a reading piece is skipped; the lines after it are read (the reader
// used to stay at the piece for good).
TEST(SessionHook, TheReaderGetsPastAnOverlongLine) {
  Project p;
  ASSERT_EQ(p.hook(payload("SessionStart")).status, 0);
  // A line the hook itself wrote serves as the valid line on both sides of the long one.
  std::string first = readText(p.journal);
  // Ten bytes more than a valid line, so such a line fits in one piece while the run of x below
  // takes three.
  const size_t piece = first.size() + 10;
  writeText(p.journal, first + std::string(3 * piece, 'x') + "\n" + first);
  uint64_t offset = 0;
  auto events = readJournalFrom(p.journal, offset, piece);
  EXPECT_EQ(events.size(), 2u);
  // Two valid lines, the x run and its line feed. If first had 120 bytes, piece would be 130 and
  // the end 240 + 390 + 1 = 631. A single call has to get there and return both events.
  const uint64_t end = 2 * first.size() + 3 * piece + 1;
  EXPECT_EQ(offset, end);
  // A last line still being written waits for its line feed.
  writeText(p.journal, readText(p.journal) + first.substr(0, 20));
  // The offset stays at the start of the unfinished line, so a later call can read it whole once
  // its line feed has arrived.
  EXPECT_TRUE(readJournalFrom(p.journal, offset, piece).empty());
  EXPECT_EQ(offset, end);
}

TEST(SessionHook, FiftyConcurrentHooksLeaveOnlyWholeLines) {
  Project p;
  // The message has 150 bytes, below the 200 at which messages are cut, so each line is written at
  // full length.
  std::string body = payload("Notification", R"(,"notification_type":"idle_prompt","message":")" +
                                                 std::string(150, 'm') + "\"");
  writeText(p.dir / "payload.json", body);
  ::Run r;
  r.program = "/bin/bash";
  // Each background hook opens payload.json for itself, so the hooks do not share one stdin.
  // Without the wait, bash could exit while some of them were still writing, and the count below
  // would come out short.
  r.args = {"-c", "for i in $(seq 50); do \"$Q\" session-hook < payload.json & done; wait"};
  r.cwd = p.root;
  r.env = {{"Q", QUORVANE_BIN}, {"QUORVANE_SESSION", p.session}, {"PROJECT_ROOT", p.root}};
  Result res = run(r);
  EXPECT_EQ(res.out + res.err, "");
  std::string text = readText(p.journal);
  std::vector<std::string_view> lines = trimLines(text);
  // Fifty lines and the empty text after the last line feed.
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines.back(), "");
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    // Two writes mixed into each other would leave a line that does not parse, even if the number
    // of lines were right.
    auto e = parseJournalLine(lines[i]);
    ASSERT_TRUE(e) << lines[i];
    EXPECT_EQ(e->notificationType, "idle_prompt");
  }
}

// ensure-session-hooks

std::string resolvedExe() {
  char buf[PATH_MAX];
  // Falls back to the path as built when it cannot be resolved.
  if (!realpath(QUORVANE_BIN, buf)) return QUORVANE_BIN;
  return buf;
}
// The command registers its own program by its resolved path, so the expected text has to be
// resolved the same way; a build folder reached through a link would otherwise make the
// comparisons fail.
const std::string kCommand = resolvedExe() + " session-hook";

Result ensure(const std::string& cwd, std::vector<std::string> args) {
  ::Run r;
  r.args = {"ensure-session-hooks"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.cwd = cwd;
  return run(r);
}

// The whole line ensure-session-hooks prints on success, with its keys in alphabetical order. The
// path is put in unescaped, so it must hold no quote or backslash.
std::string answer(bool changed, const std::string& path, const std::string& reason) {
  return std::string("{\"changed\":") + (changed ? "true" : "false") + ",\"ok\":true,\"path\":\"" + path +
         "\",\"reason\":\"" + reason + "\"}\n";
}

// The session-hook commands and time-outs registered for `event`, in order.
std::vector<std::pair<std::string, int64_t>> hooksOf(const Json& settings, const std::string& event) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& g : settings["hooks"][event]) {
    // A hook without a time-out is listed with -1, so it cannot be taken for one with the default
    // of 10.
    for (const auto& h : g["hooks"]) out.emplace_back(h["command"].get<std::string>(), h.value("timeout", int64_t(-1)));
  }
  return out;
}

TEST(EnsureSessionHooks, CreatesAllSixThenLeavesTheFileAlone) {
  TempDir d;
  // The .claude folder does not exist yet, so the command has to make it as well as the file.
  std::string path = d / ".claude/settings.json";
  Result r = ensure(d.path(), {"--settings", path});
  EXPECT_EQ(r.out, answer(true, path, "created"));
  EXPECT_EQ(r.status, 0);
  std::string first = readText(path);
  auto settings = parseJSON(first);
  ASSERT_TRUE(settings) << first;
  for (const char* e : kSessionHookEvents) {
    auto hooks = hooksOf(*settings, e);
    ASSERT_EQ(hooks.size(), 1u) << e;
    EXPECT_EQ(hooks[0], std::make_pair(kCommand, int64_t(10))) << e;
  }
  // Together with the loop above, this rules out any event beyond the six.
  EXPECT_EQ((*settings)["hooks"].size(), 6u);
  // Fixes the layout: two spaces a level and sorted keys, so Notification comes first whatever the
  // order of registration.
  EXPECT_TRUE(first.starts_with("{\n  \"hooks\": {\n    \"Notification\": [\n"));
  EXPECT_FALSE(first.ends_with("\n"));

  Result again = ensure(d.path(), {"--settings", path});
  EXPECT_EQ(again.out, answer(false, path, "already_configured"));
  // A second run must leave the bytes as they are, not just the meaning.
  EXPECT_EQ(readText(path), first);
}

TEST(EnsureSessionHooks, CodexGetsTheEventsItHas) {
  TempDir d;
  std::string path = d / ".codex/hooks.json";
  Result r = ensure(d.path(), {"--settings", path, "--agent", "codex"});
  EXPECT_EQ(r.out, answer(true, path, "created"));
  auto settings = parseJSON(readText(path));
  ASSERT_TRUE(settings);
  // Notification and StopFailure are left out for this agent; with a count of four, the four names
  // below are the full set.
  EXPECT_EQ((*settings)["hooks"].size(), 4u);
  for (const char* e : {"SessionStart", "UserPromptSubmit", "Stop", "SessionEnd"}) EXPECT_EQ(hooksOf(*settings, e).size(), 1u) << e;
  EXPECT_EQ(ensure(d.path(), {"--settings", path, "--agent", "codex"}).out, answer(false, path, "already_configured"));
}

TEST(EnsureSessionHooks, KeepsEveryOtherKeyAndHookAndTheStopHook) {
  TempDir d;
  std::string path = d / "settings.json";
  std::string stopHook = resolvedExe() + " stop-hook";
  // Stop already has a hook of this program but not the session one, and Notification has a user's
  // hook with a matcher. Both events must gain an entry without losing the one they have.
  writeText(path, R"({"model":"x","hooks":{"Stop":[{"hooks":[{"type":"command","command":")" + stopHook +
                      R"(","timeout":10}]}],"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"lint"}]}],)"
                      R"("Notification":[{"matcher":"idle_prompt","hooks":[{"type":"command","command":"notify-send hi"}]}]}})");
  Result r = ensure(d.path(), {"--settings", path, "--timeout", "5"});
  EXPECT_EQ(r.out, answer(true, path, "added"));
  auto s = parseJSON(readText(path));
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["model"], "x");
  EXPECT_EQ((*s)["hooks"]["PreToolUse"][0]["matcher"], "Bash");
  auto stop = hooksOf(*s, "Stop");
  ASSERT_EQ(stop.size(), 2u);
  // --timeout 5 applies to the hook being added; the stop hook keeps its 10. The older entry also
  // stays first.
  EXPECT_EQ(stop[0], std::make_pair(stopHook, int64_t(10)));
  EXPECT_EQ(stop[1], std::make_pair(kCommand, int64_t(5)));
  auto notes = hooksOf(*s, "Notification");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].first, "notify-send hi");
  EXPECT_EQ((*s)["hooks"]["Notification"][0]["matcher"], "idle_prompt");

  // ensure-stop-hook in turn keeps the session hooks.
  Result stopAgain = quorvane({"ensure-stop-hook", "--settings", path, "--command", "quorvane stop-hook"}, d.path());
  // The stop hook in the file has the full program path, while the command given here is the bare
  // name. The two count as the same hook, so no second one is added.
  EXPECT_EQ(stopAgain.out, answer(false, path, "already_configured"));
}

TEST(EnsureSessionHooks, NormalizesAnOldPathAndTimeout) {
  TempDir d;
  std::string path = d / "settings.json";
  ASSERT_EQ(ensure(d.path(), {"--settings", path}).status, 0);
  auto s = parseJSON(readText(path));
  ASSERT_TRUE(s);
  (*s)["hooks"]["Stop"][0]["hooks"][0]["command"] = "/old/bin/quorvane session-hook";
  (*s)["hooks"]["SessionEnd"][0]["hooks"][0]["timeout"] = 10.0;  // the same time-out
  (*s)["hooks"]["SessionStart"][0]["hooks"][0]["timeout"] = "10";  // not a number
  // The file now has one hook with an old program path, one with its time-out as 10.0 and one with
  // its time-out as a text.
  writeText(path, *encodeJSONIndent(*s));

  // A --timeout that is not a number does not fail the command. The answer says changed is false
  // although the file is rewritten: hooks were corrected but none was added, and the reason is
  // what tells this apart from already_configured.
  Result r = ensure(d.path(), {"--settings", path, "--timeout", "abc"});
  EXPECT_EQ(r.out, answer(false, path, "hook_normalized"));
  auto after = parseJSON(readText(path));
  ASSERT_TRUE(after);
  for (const char* e : kSessionHookEvents) {
    auto hooks = hooksOf(*after, e);
    // Still one hook an event, so the entry with the old path was updated in place and not joined
    // by a second.
    ASSERT_EQ(hooks.size(), 1u) << e;
    EXPECT_EQ(hooks[0].first, kCommand) << e;
  }
  EXPECT_TRUE((*after)["hooks"]["SessionStart"][0]["hooks"][0]["timeout"].is_number_integer());
}

TEST(EnsureSessionHooks, AUsersLinkedPrivateSettingsFileKeepsItsHooksModeAndLink) {
  // A dotfiles repository holds the real settings (0600, with a secret), linked into the
  // home folder's .claude, named from within a project; the user's own Stop hook mentions
  // both words but is not ours.
  TempDir d;
  std::string real = d / "dotfiles/claude-settings.json";
  std::string link = d / "home/.claude/settings.json";
  // Contains both "quorvane" and "session-hook", so a search for the two words would take it for
  // the program's own hook and overwrite it.
  const std::string theirs = "/opt/quorvane-extras/log-session-hook.sh --notify";
  writeText(real, R"({"env":{"SECRET_TOKEN":"abc"},"hooks":{"Stop":[{"hooks":[{"type":"command","command":")" +
                      theirs + R"("}]}]}})");
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  std::filesystem::create_directories(d / "home/.claude");
  std::filesystem::create_directories(d / "project");
  // The link's text is resolved from home/.claude, so two steps up lead to the test's folder and
  // from there to dotfiles.
  ASSERT_EQ(symlink("../../dotfiles/claude-settings.json", link.c_str()), 0);

  Result r = ensure(d / "project", {"--settings", link});
  EXPECT_EQ(r.out, answer(true, link, "added"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat st{};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask covers the special bits as well as the permissions. A file made anew with default
  // permissions would fail here and open the secret to other users.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto s = parseJSON(readText(real));
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["env"]["SECRET_TOKEN"], "abc");
  auto stop = hooksOf(*s, "Stop");
  ASSERT_EQ(stop.size(), 2u);
  EXPECT_EQ(stop[0].first, theirs);
  EXPECT_EQ(stop[1].first, kCommand);
  // The listings of all three folders show that no temporary or backup file stays beside the link,
  // beside its target or in the project.
  EXPECT_EQ(listDir(d / "home/.claude"), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(listDir(d / "dotfiles"), std::vector<std::string>{"claude-settings.json"});
  EXPECT_TRUE(listDir(d / "project").empty());
}

TEST(EnsureSessionHooks, Failures) {
  TempDir d;
  std::string path = d / "settings.json";
  EXPECT_EQ(ensure(d.path(), {}).out, "{\"error\":\"missing_required_args\",\"ok\":false}\n");
  // An empty path fails like a missing one.
  EXPECT_EQ(ensure(d.path(), {"--settings", ""}).status, 1);
  // Text that does not parse and valid JSON that is not an object get the same answer, and the
  // file keeps its bytes, so a settings file with a typing error is not replaced.
  for (std::string bad : {"null", "[1]", "{oops", "\"text\""}) {
    writeText(path, bad);
    Result r = ensure(d.path(), {"--settings", path});
    EXPECT_EQ(r.out, "{\"error\":\"invalid_json\",\"ok\":false,\"path\":\"" + path + "\"}\n") << bad;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readText(path), bad);
  }
  // A regular file stands where a parent folder is needed, so the folder cannot be made, whoever
  // runs the test.
  writeText(d / "file", "x");
  Result m = ensure(d.path(), {"--settings", d / "file/sub/settings.json"});
  EXPECT_EQ(m.out, "{\"error\":\"mkdir_failed\",\"ok\":false}\n");
  EXPECT_EQ(m.status, 1);
}

}  // namespace
