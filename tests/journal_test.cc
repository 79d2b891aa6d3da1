// What the journal says of the current turn, and whether the hooks can write it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_helper.h"
#include "journal.h"
#include "journal_events.h"

namespace {

// Folds the events in list order into one fresh TurnSignals, so their order in a row matters. The
// watch's start decides only where no prompt came first: a lone Stop at start + 5 counts as the
// turn's end, while one at start - 3000 after a bare SessionStart does not.
TurnSignals fold(const std::vector<JournalEvent>& events, int64_t watchStartMs) {
  TurnSignals t;
  for (const auto& e : events) foldTurn(t, e, watchStartMs);
  return t;
}

}  // namespace

// Offsets are milliseconds from the watch's start, so negative ones are events written before it
// began. A later UserPromptSubmit drops what the earlier turn left: the Stop at start - 3000 is
// gone after the prompt at start - 1000, hence an expected end of "".
TEST(Journal, TheCurrentTurnEndsAtItsOwnStop) {
  const int64_t start = 1'800'000'000'000;
  // The same event and time as `idle` below, so only the notification type can explain why one
  // counts as a permission prompt and the other does not.
  const JournalEvent asked = ev("Notification", start - 2000, "notificationType", "permission_prompt");
  const JournalEvent idle = ev("Notification", start - 2000, "notificationType", "idle_prompt");
  struct Case {
    const char* name;
    std::vector<JournalEvent> events;
    const char* wantEnd;  // event of the turn's end, "" for none
    bool prompted;
    int64_t permissionAt = 0;  // the time of the turn's permission Notification, 0 for none
  } cases[] = {
      {"stop before the watch ends the newest turn", {ev("UserPromptSubmit", start - 9000), ev("Stop", start - 3000)}, "Stop", true},
      {"a new prompt opens a new turn", {ev("UserPromptSubmit", start - 9000), ev("Stop", start - 3000), ev("UserPromptSubmit", start - 1000)}, "", true},
      {"its failure ends it", {ev("UserPromptSubmit", start - 9000), ev("StopFailure", start + 10, "error", "rate_limit")}, "StopFailure", true},
      {"without a prompt an old stop says nothing", {ev("SessionStart", start - 9000), ev("Stop", start - 3000)}, "", false},
      {"without a prompt a new stop counts", {ev("Stop", start + 5)}, "Stop", false},
      {"nothing", {}, "", false},
      {"the turn waits at a permission prompt", {ev("UserPromptSubmit", start - 9000), asked}, "", true, start - 2000},
      {"by its message", {ev("UserPromptSubmit", start - 9000), ev("Notification", start - 1000, "message", "Claude needs your permission to use Bash")}, "", true, start - 1000},
      {"the first one counts", {ev("UserPromptSubmit", start - 9000), asked, ev("Notification", start + 60000, "notificationType", "permission_prompt")}, "", true, start - 2000},
      {"an idle prompt is none", {ev("UserPromptSubmit", start - 9000), idle}, "", true},
      {"a new prompt opens a turn without one", {ev("UserPromptSubmit", start - 9000), asked, ev("UserPromptSubmit", start - 1000)}, "", true},
      {"without a prompt an old one says nothing", {ev("SessionStart", start - 9000), asked}, "", false},
      {"after the turn's end, none", {ev("UserPromptSubmit", start - 9000), ev("Stop", start - 3000), asked}, "Stop", true},
  };
  for (const auto& c : cases) {
    TurnSignals t = fold(c.events, start);
    EXPECT_EQ(t.end ? t.end->event : "", c.wantEnd) << c.name;
    EXPECT_EQ(t.prompted, c.prompted) << c.name;
    // 0 can stand for "none" because the events' times all lie near 1.8e12.
    EXPECT_EQ(t.permission ? t.permission->unixMs : 0, c.permissionAt) << c.name;
    // This has no column of its own: it is worked out from the row's first event, and the empty
    // check must come first to keep events[0] valid. A row that opens with anything but Stop is
    // expected to have started, so check that this holds when adding one.
    EXPECT_EQ(t.started, !c.events.empty() && c.events[0].event != "Stop") << c.name;
  }
}

// Whether the hooks can add to a journal: a file of this user's own, or a name whose folder
// (or the nearest folder above it, which the first hook makes) lets this user write.
TEST(Journal, AJournalIsWritableOnlyAsAFileOfOurOwn) {
  TempDir dir;
  writeText(dir / "ours.jsonl", "");
  mkdir((dir / "folder.jsonl").c_str(), 0700);
  // The target is accepted under its own name, so the refusal comes from the link itself.
  symlink((dir / "ours.jsonl").c_str(), (dir / "link.jsonl").c_str());
  writeText(dir / "twice.jsonl", "");
  // A second hard link makes the refusal depend on the link count: the file is still a regular one
  // of this user's own.
  link((dir / "twice.jsonl").c_str(), (dir / "twice-again.jsonl").c_str());
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {dir / "ours.jsonl", true},
      {dir / "missing.jsonl", true},
      {dir / "private/sub/missing.jsonl", true},
      {dir / "folder.jsonl", false},
      {dir / "link.jsonl", false},
      {dir / "twice.jsonl", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(journalWritable(c.path), c.want) << c.path;
  // Without another local user this last check is skipped, and the rows above still count.
  std::optional<LocalUser> other = otherLocalUser();
  if (other) {
    writeText(dir / "theirs.jsonl", "");
    // An assertion, because after a failed chown the file would still be ours and the next check
    // would fail for the wrong reason.
    ASSERT_EQ(chown((dir / "theirs.jsonl").c_str(), other->uid, other->gid), 0);
    EXPECT_FALSE(journalWritable(dir / "theirs.jsonl"));
  }
}
