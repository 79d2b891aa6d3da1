// The pure pieces of the status checks: wait estimates, the input-box filter, the activity
// line, the status-line clock, the first todo line, the status line, and the state files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_helper.h"
#include "status_checks.h"
#include "util.h"

namespace {

TEST(EstimateWait, RulesInOrder) {
  struct Case {
    const char* task;
    int64_t done, total, want;
  } cases[] = {
      {"Running tests", 0, 0, 120},
      {"Reading files", 0, 0, 30},
      {"Reading test files while running tests", 0, 0, 30},  // the first rule wins
      {"Presenting the menu", 0, 0, 15},
      {"COMPILING sources", 0, 0, 120},                        // lower-cased first
      {"Editing config tests", 0, 0, 60},
      {"Thinking", 3, 4, 30},
      {"Thinking", 1, 4, 75},
      {"Thinking", 0, 4, 90},
      {"Thinking", 2, 4, 60},
      {"Thinking", 0, 0, 60},
      {"Thinking", 5, -1, 60},
      {"", 99, 100, 30},
  };
  for (const auto& c : cases) EXPECT_EQ(estimateWait(c.task, c.done, c.total), c.want) << c.task << " " << c.done;
}

// The rules of claudePaneReading on small screens in the real agent's forms (the real
// screens themselves: session_state_test). The input box is a ❯ line between two rules.
TEST(ClaudePaneReading, RulesInOrder) {
  const std::string rule = "────────────\n";
  // The footer's "·" reads as working where no other rule applies, as Claude 2.x shows it.
  const std::string box = rule + "❯\u00a0\n" + rule + "  ⏵⏵ bypass permissions on (shift+tab to cycle) · ← for agents\n";
  const std::string busyBox = rule + "❯\u00a0\n" + rule + "  ⏵⏵ bypass permissions on · esc to interrupt\n";
  const std::string prompt = "❯ kwel-dev-story 1.1\n";
  const std::string permission = prompt + "● Writing done\n" + rule + " Bash command\n echo done > done.txt\n" +
                                 " Do you want to proceed?\n ❯ 1. Yes\n   2. No\n tab to amend · esc to cancel\n";
  struct Case {
    const char* name;
    std::string capture;
    const char* verdict;
    const char* detail;
  } cases[] = {
      {"summary with minutes, whatever else", "✻ Worked for 1m 5s\n✻ Editing (esc to interrupt)", "completed", ""},
      {"summary in seconds, box back", prompt + "✻ Churned for 0s · done 7:58 PM\n" + box, "completed", ""},
      {"summary in hours", prompt + "✻ Baked for 2h 3m 4s · done 9:01 PM\n" + box, "completed", ""},
      {"summary without the box", "✻ Worked for 45s", "working", ""},
      {"summary, box back, a turn running", prompt + "✻ Churned for 0s · done\n" + busyBox, "working", ""},
      {"a model's line is no summary", prompt + "● Slept for 5s as asked.\n" + box, "working", ""},
      {"API error, box back", prompt + "∷ API Error: 500 Internal server error\n" + box, "failed", "api_error"},
      {"API error below a summary", prompt + "✻ Churned for 3s\n∷ API Error: 529 Overloaded\n" + box, "failed",
       "api_error"},
      {"summary below an API error", prompt + "⎿  API Error: 500\n✻ Churned for 3s\n" + box, "completed", ""},
      {"API error while retrying", prompt + "∷ API Error: 500\n" + busyBox, "working", ""},
      {"API error named in a reply", prompt + "● Handle the API Error: 500 case\n" + box, "working", ""},
      {"submitted prompt is no box", "✻ Churned for 0s\n" + prompt, "working", ""},
      {"permission dialog", permission, "dialog", "permission_prompt"},
      {"first-run dialog", rule + " Trust this folder?\n ❯ No, exit\n   Yes, I trust this folder\n enter to confirm · esc to cancel\n",
       "dialog", "prompt_not_submitted"},
      {"numbered, no question, before any prompt", rule + " Pick a theme\n ❯ 1. Dark\n   2. Light\n", "dialog",
       "prompt_not_submitted"},
      {"another dialog below the prompt", prompt + rule + " Which database?\n ❯ 1. Postgres\n   2. SQLite\n", "dialog",
       "elicitation_dialog"},
      {"a dialog the box came back below", permission + box, "working", ""},
      {"a dialog while a turn runs", permission + " esc to interrupt\n", "working", ""},
      {"an indented ❯ without choices", prompt + "  ❯ not a menu\n" + box, "working", ""},
      {"nothing at all", "Unable to connect\n$ ", "idle", ""},
  };
  for (const auto& c : cases) {
    ClaudePane p = claudePaneReading(c.capture);
    EXPECT_EQ(p.verdict, c.verdict) << c.name;
    EXPECT_EQ(p.detail, c.detail) << c.name;
    EXPECT_EQ(claudePaneVerdict(c.capture), c.verdict) << c.name;
  }
}

TEST(FilterInputBox, DropsTheFrameOnly) {
  const std::string text =
      "before\n"
      "│ a bar line outside a box stays\n"
      "  ╭──────╮\n"
      "  │ > typed │\n"
      "  | ascii bar inside\n"
      "  inner line without a bar stays\n"
      "  ╰──────╯\n"
      "┌ another top\n"
      "└ and bottom\n"
      "╰ a stray bottom\n"
      "after\r";
  EXPECT_EQ(filterInputBox(text),
            "before\n"
            "│ a bar line outside a box stays\n"
            "  inner line without a bar stays\n"
            "after\r");
  EXPECT_EQ(filterInputBox(""), "");
  EXPECT_EQ(filterInputBox("a\n"), "a\n");
  // What is typed into the box never changes the filtered text.
  std::string boxA = "work\n╭───╮\n│ > a │\n╰───╯\n", boxB = "work\n╭───╮\n│ > abc def │\n╰───╯\n";
  EXPECT_EQ(md5Hex8(filterInputBox(boxA)), md5Hex8(filterInputBox(boxB)));
}

TEST(ExtractActiveTask, LastActivityLineCleaned) {
  EXPECT_EQ(extractActiveTask("x\n✻ Editing config, \"tests\" (ctrl+c to interrupt · 3s)\ny"),
            "Editing config, \"tests\"");
  EXPECT_EQ(extractActiveTask("⠋ first\r\n  ✶ Galloping along  \r\nplain"), "Galloping along");
  EXPECT_EQ(extractActiveTask("a WORKING b"), "a WORKING b");  // any letter case
  EXPECT_EQ(extractActiveTask("nothing here\n"), "");
  EXPECT_EQ(extractActiveTask("✳ ✳"), "");
  // At most 80 bytes, even inside a multi-byte character.
  std::string longLine = "Working " + std::string(71, 'x') + "é tail";
  std::string got = extractActiveTask(longLine);
  EXPECT_EQ(got.size(), 80u);
  EXPECT_EQ(got, longLine.substr(0, 80));
}

TEST(ParseStatuslineTime, LastMatchOfTheLastLine) {
  EXPECT_EQ(parseStatuslineTime("a | 12:34:56\nb"), "12:34:56");
  EXPECT_EQ(parseStatuslineTime("| 01:02:03 and | 04:05:06\nnone\n"), "04:05:06");
  EXPECT_EQ(parseStatuslineTime("| 01:02:03\nlater | 07:08:09\r\n"), "07:08:09");
  EXPECT_EQ(parseStatuslineTime("|12:34:56\n| 1:02:03\n12:34:56"), "");
  EXPECT_EQ(parseStatuslineTime(""), "");
}

TEST(FindFirstTodoLine, OneBasedOr999) {
  EXPECT_EQ(findFirstTodoLine("a\nb\n  ☐ open\n☒ done"), 3);
  EXPECT_EQ(findFirstTodoLine("☒ done"), 1);
  EXPECT_EQ(findFirstTodoLine("no todos\n[ ] plain\n"), 999);
}

TEST(StatusLine, SixFieldsUnquoted) {
  EXPECT_EQ(statusLine({"active", 3, 7, "Editing src/app.ts", 60, "in_progress"}),
            "active,3,7,Editing src/app.ts,60,in_progress");
  EXPECT_EQ(statusLine({"idle", 0, 0, "", 0, "just_started"}), "idle,0,0,,0,just_started");
}

TEST(StateFiles, ExactKeysAtomicAndTolerantReads) {
  TempDir dir;
  std::string path = dir / "state.json";
  codexSaveState(path, 4, true, 1, 1, "abcd1234", 1700000000);
  std::string text = readText(path);
  EXPECT_TRUE(text.starts_with("{\"hasEverBeenActive\":true,\"lastOutputAt\":1700000000,\"lastOutputHash\":\"abcd1234\","
                               "\"lastPollAt\":\""))
      << text;
  EXPECT_TRUE(text.ends_with("Z\",\"lastTodosDone\":1,\"lastTodosTotal\":1,\"pollCount\":4}")) << text;
  struct stat st{};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"state.json"});

  CodexState c = codexLoadState(path);
  EXPECT_EQ(c.pollCount, 4);
  EXPECT_TRUE(c.hasEverBeenActive);
  EXPECT_EQ(c.lastOutputHash, "abcd1234");
  EXPECT_EQ(c.lastOutputAt, 1700000000);
  // The pane check reads the shared keys of a Codex state.
  TmuxState t = loadTmuxState(path);
  EXPECT_EQ(t.pollCount, 4);
  EXPECT_EQ(t.lastTodosTotal, 1);

  saveTmuxState(path, 11, false, 2, 5, "12:00:00");
  text = readText(path);
  EXPECT_TRUE(text.starts_with("{\"hasEverBeenActive\":false,\"lastPollAt\":\"")) << text;
  EXPECT_TRUE(text.ends_with("Z\",\"lastStatuslineTime\":\"12:00:00\",\"lastTodosDone\":2,\"lastTodosTotal\":5,"
                             "\"pollCount\":11}"))
      << text;
  EXPECT_EQ(loadTmuxState(path).lastStatusTime, "12:00:00");
  EXPECT_EQ(codexLoadState(path).lastOutputHash, "");  // its keys are gone

  for (const char* bad : {"", "not json", "[1,2]", "{\"pollCount\":\"3\"}", "{\"pollCount\":1.5}"}) {
    writeText(path, bad);
    EXPECT_EQ(loadTmuxState(path).pollCount, 0) << bad;
    EXPECT_EQ(codexLoadState(path).pollCount, 0) << bad;
  }
  writeText(path, "{\"POLLCOUNT\":7,\"other\":1,\"lastStatuslineTime\":null}");
  EXPECT_EQ(loadTmuxState(path).pollCount, 7);
  EXPECT_EQ(loadTmuxState(dir / "missing.json").pollCount, 0);
}

}  // namespace
