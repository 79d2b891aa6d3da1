// The hook editor shared by ensure-stop-hook and ensure-session-hooks: which entries are
// this system's own, and that every other entry stays as the user wrote it.
#include <gtest/gtest.h>

#include <string>

#include "hook_settings.h"
#include "json.h"

namespace {

// Every row is checked against the same `wanted`, a stop-hook command, even the session-hook rows.
// Only the first row equals it, so the other true rows must be recognised by their program and
// subcommand.
TEST(HookSettings, OnlyOurOwnCommandsAreRecognised) {
  const std::string wanted = "/usr/bin/quorvane stop-hook";
  struct Case {
    std::string command;
    const char* subcommand;
    bool ours;
  };
  // The name at the end of the program's path decides, not a folder on the way: quorvane-old
  // counts, while a script under /opt/quorvane-extras does not. The subcommand must be the whole
  // next word, so stop-hook-wrapper fails. Quotes let a path hold spaces, and an unclosed quote
  // matches nothing.
  const Case cases[] = {
      {wanted, "stop-hook", true},
      {"/usr/local/bin/quorvane-old stop-hook", "stop-hook", true},  // another install
      {"quorvane stop-hook", "stop-hook", true},
      {"'/home/a b/bin/quorvane' stop-hook", "stop-hook", true},
      {"\"/home/a b/bin/quorvane\"  stop-hook --x", "stop-hook", true},
      {"/usr/bin/quorvane session-hook", "session-hook", true},
      // A user's own hooks that merely mention the words.
      {"/opt/quorvane-extras/log-session-hook.sh --notify", "session-hook", false},
      {"/opt/quorvane-extras/log-stop-hook.sh quorvane", "stop-hook", false},
      {"echo quorvane stop-hook", "stop-hook", false},
      {"/usr/bin/quorvane stop-hook-wrapper", "stop-hook", false},
      {"/usr/bin/quorvane session-hook", "stop-hook", false},
      {"/usr/bin/quorvane", "stop-hook", false},
      {"/quorvane/bin/hook stop-hook", "stop-hook", false},
      {"", "stop-hook", false},
      {"'unterminated", "stop-hook", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isOwnHookCommand(c.command, wanted, c.subcommand), c.ours) << c.command << " / " << c.subcommand;
  }
}

TEST(HookSettings, TheUsersHookStaysAndOursIsAddedBesideIt) {
  Json hooks = parseJSON(R"({"Stop":[{"hooks":[{"type":"command","command":"/opt/quorvane-extras/log-session-hook.sh --notify"}]}],
                             "SessionEnd":[{"hooks":[{"type":"command","command":"/usr/local/bin/quorvane-old session-hook","timeout":3}]}]})")
                   .value();
  const std::string ours = "/usr/bin/quorvane session-hook";
  // The call edits `hooks` in place. The user's entry is not taken for ours, so `found` is false
  // and our entry is appended at index 1.
  HookEdit stop = ensureHookEntry(hooks, "Stop", ours, 10, "session-hook");
  EXPECT_FALSE(stop.found);
  ASSERT_EQ(hooks["Stop"].size(), 2u);
  EXPECT_EQ(hooks["Stop"][0]["hooks"][0]["command"], "/opt/quorvane-extras/log-session-hook.sh --notify");
  EXPECT_EQ(hooks["Stop"][1]["hooks"][0]["command"], ours);

  // Here the older install's entry is ours, so it is rewritten where it stands: the time-out goes
  // from 3 to 10 and the list keeps one entry, without a duplicate hook.
  HookEdit end = ensureHookEntry(hooks, "SessionEnd", ours, 10, "session-hook");
  EXPECT_TRUE(end.found);
  EXPECT_TRUE(end.updated);
  ASSERT_EQ(hooks["SessionEnd"].size(), 1u);
  EXPECT_EQ(hooks["SessionEnd"][0]["hooks"][0]["command"], ours);
  EXPECT_EQ(hooks["SessionEnd"][0]["hooks"][0]["timeout"], 10);
}

}  // namespace
