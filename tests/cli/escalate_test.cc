// orchestrator-helper escalate: retry or hand over, by fixed limits adjustable from the environment.
#include <gtest/gtest.h>

#include "cli_helper.h"
#include "command_table.h"
#include "text.h"

namespace {

struct Case {
  std::vector<std::string> args;  // after "escalate"
  std::map<std::string, std::string> env;
  std::string out;
  std::string err = "";  // the line naming a trigger that is none of the three
};

const std::string kRetry = "{\"action\":\"retry\",\"escalate\":false}\n";
const std::string kProceed = "{\"escalate\":false}\n";
const std::string kUnknown = "{\"escalate\":false,\"reason\":\"Unknown trigger\"}\n";
const std::string kTriggers = " (triggers: session-crash, story-validation, review-loop)\n";

// Takes text because the number is expected as the command prints it after parsing, which may
// differ from what the case passed in.
std::string crashed(const std::string& n) {
  return "{\"escalate\":true,\"reason\":\"Session crashed after " + n + " retries\"}\n";
}
std::string reviewExceeded(const std::string& cycles, const std::string& limit) {
  return "{\"escalate\":true,\"reason\":\"Review loop exceeded max cycles (" + cycles + "/" + limit + ")\"}\n";
}

void runCases(const std::vector<Case>& cases) {
  TempDir root;
  for (const auto& c : cases) {
    ::Run r;
    r.args = {"orchestrator-helper", "escalate"};
    r.args.insert(r.args.end(), c.args.begin(), c.args.end());
    r.cwd = root.path();
    r.env = c.env;
    r.env["PROJECT_ROOT"] = root.path();
    // Limits come only from the case, never from the machine.
    for (const char* name : {"MAX_CRASH_RETRIES", "MAX_REVIEW_CYCLES"}) {
      if (!c.env.contains(name)) r.unsetEnv.push_back(name);
    }
    Result res = run(r);
    std::string label = ::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.env);
    EXPECT_EQ(res.status, 0) << label;
    EXPECT_EQ(res.out, c.out) << label;
    EXPECT_EQ(res.err, c.err) << label;
  }
}

// Escalates once retries reaches the limit, 2 by default: 1 retries, 2 hands over. A context
// without a readable count is 0, which is still enough when the limit is 0 or -1. The first match
// in the context wins, so "retries=1 retries=9" is 1, and a count too large for 64 bits becomes
// the largest signed value.
TEST(EscalateCmd, SessionCrash) {
  // The cases with a malformed limit use retries=2 on purpose: had " 4", "4x" or "4.0" been read
  // as 4, the answer would be a retry. Together with "abc" at retries=1 they pin the fallback to
  // exactly 2.
  runCases({
      {{"session-crash", "retries=0"}, {}, kRetry},
      {{"session-crash", "retries=1"}, {}, kRetry},
      {{"session-crash", "retries=2"}, {}, crashed("2")},
      {{"session-crash", "retries=7"}, {}, crashed("7")},
      {{"session-crash"}, {}, kRetry},
      {{"session-crash", ""}, {}, kRetry},
      {{"session-crash", "retries=-1"}, {{"MAX_CRASH_RETRIES", "0"}}, crashed("0")},  // no digits after "="
      {{"session-crash", "retries=-1"}, {}, kRetry},
      {{"session-crash", "maxretries=5"}, {}, crashed("5")},  // no word boundary
      {{"session-crash", "step=dev retries=1 retries=9"}, {}, kRetry},
      {{"session-crash", "retries=1", "retries=9"}, {}, kRetry},  // only the second argument is the context
      {{"session-crash", "retries=99999999999999999999"}, {}, crashed("9223372036854775807")},
      {{"session-crash", "retries=3"}, {{"MAX_CRASH_RETRIES", "4"}}, kRetry},
      {{"session-crash", "retries=4"}, {{"MAX_CRASH_RETRIES", "4"}}, crashed("4")},
      {{"session-crash", "retries=2"}, {{"MAX_CRASH_RETRIES", "+3"}}, kRetry},
      {{"session-crash", "retries=0"}, {{"MAX_CRASH_RETRIES", "-1"}}, crashed("0")},
      // Not an integer: the default of 2.
      {{"session-crash", "retries=2"}, {{"MAX_CRASH_RETRIES", "abc"}}, crashed("2")},
      {{"session-crash", "retries=2"}, {{"MAX_CRASH_RETRIES", " 4"}}, crashed("2")},
      {{"session-crash", "retries=2"}, {{"MAX_CRASH_RETRIES", "4x"}}, crashed("2")},
      {{"session-crash", "retries=2"}, {{"MAX_CRASH_RETRIES", "4.0"}}, crashed("2")},
      {{"session-crash", "retries=2"}, {{"MAX_CRASH_RETRIES", ""}}, crashed("2")},
      {{"session-crash", "retries=1"}, {{"MAX_CRASH_RETRIES", "abc"}}, kRetry},
      // The other limit does not apply.
      {{"session-crash", "retries=3"}, {{"MAX_REVIEW_CYCLES", "9"}}, crashed("3")},
  });
}

// Exactly one created file is right; none and more than one both escalate. A missing or negative
// count reads as 0, and 01 reads as 1. The before value is not subtracted: "before=4 created=3"
// still reports 3 files.
TEST(EscalateCmd, StoryValidation) {
  runCases({
      {{"story-validation", "created=0"}, {}, "{\"escalate\":true,\"reason\":\"No story file created\"}\n"},
      {{"story-validation"}, {}, "{\"escalate\":true,\"reason\":\"No story file created\"}\n"},
      {{"story-validation", "created=-2"}, {}, "{\"escalate\":true,\"reason\":\"No story file created\"}\n"},
      {{"story-validation", "created=1"}, {}, kProceed},
      {{"story-validation", "created=2"}, {}, "{\"escalate\":true,\"reason\":\"Runaway creation: 2 files\"}\n"},
      {{"story-validation", "before=4 created=3"}, {}, "{\"escalate\":true,\"reason\":\"Runaway creation: 3 files\"}\n"},
      {{"story-validation", "created=01"}, {}, kProceed},
  });
}

// Reaching the limit is enough, so 5 of 5 escalates and 4 goes on, despite the word exceeded in
// the message. A missing count is 0, and retries in the same context is ignored. The pair with the
// limit "x" shows that a malformed limit falls back to 5.
TEST(EscalateCmd, ReviewLoop) {
  runCases({
      {{"review-loop", "cycles=5"}, {}, reviewExceeded("5", "5")},
      {{"review-loop", "cycles=4"}, {}, kProceed},
      {{"review-loop", "cycles=12"}, {}, reviewExceeded("12", "5")},
      {{"review-loop"}, {}, kProceed},
      {{"review-loop", "retries=9 cycles=4"}, {}, kProceed},
      {{"review-loop", "cycles=3"}, {{"MAX_REVIEW_CYCLES", "3"}}, reviewExceeded("3", "3")},
      {{"review-loop", "cycles=6"}, {{"MAX_REVIEW_CYCLES", "7"}}, kProceed},
      {{"review-loop", "cycles=0"}, {{"MAX_REVIEW_CYCLES", "0"}}, reviewExceeded("0", "0")},
      {{"review-loop", "cycles=5"}, {{"MAX_REVIEW_CYCLES", "x"}}, reviewExceeded("5", "5")},
      {{"review-loop", "cycles=4"}, {{"MAX_REVIEW_CYCLES", "x"}}, kProceed},
      {{"review-loop", "cycles=5"}, {{"MAX_CRASH_RETRIES", "9"}}, reviewExceeded("5", "5")},
  });
}

TEST(EscalateCmd, UnknownTrigger) {
  runCases({
      {{}, {}, kUnknown},
      {{""}, {}, kUnknown},
      {{"bogus", "retries=5"}, {}, kUnknown, "unknown trigger bogus" + kTriggers},
      {{"Session-Crash", "retries=5"}, {}, kUnknown, "unknown trigger Session-Crash" + kTriggers},
      {{"session-crash "}, {}, kUnknown, "unknown trigger session-crash " + kTriggers},
      {{"review-failed", "cycles=9"}, {}, kUnknown, "unknown trigger review-failed" + kTriggers},
  });
}

// The triggers the command table lists (for help, completion and the note on an unknown
// one) are the ones the command knows.
TEST(EscalateCmd, EveryListedTriggerIsKnown) {
  const CommandSpec* helper = findCommand(commandTable(), "orchestrator-helper");
  ASSERT_NE(helper, nullptr);
  const CommandSpec* escalate = findCommand(helper->actions, "escalate");
  ASSERT_NE(escalate, nullptr);
  ASSERT_FALSE(escalate->choices.empty());
  for (const auto& trigger : fields(replaceAll(escalate->choices, "|", " "))) {
    Result r = quorvane({"orchestrator-helper", "escalate", trigger});
    EXPECT_EQ(r.status, 0) << trigger;
    EXPECT_NE(r.out, kUnknown) << trigger;
    EXPECT_EQ(r.err, "") << trigger;
  }
}

}  // namespace
