// orchestrator-helper parse-output against a simulated claude first on PATH: the prompt
// and environment it is given, what is taken from its answer, its failures and time-out.
#include "orchestrator_parse.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "cli_helper.h"
#include "text.h"

namespace {

// Checks how a session's output becomes a prompt and how the model's reply becomes one answer
// line. Sim builds a private directory with a fake claude and the output file; a test writes that
// file, calls parse with a mode, then reads back through recorded what the fake was given. The
// fake leaves its records in the same directory, so a missing args file proves that it was not
// called. The verdict and time-limit tests call the library functions in this process instead.
const std::string kNotFound = "{\"status\":\"error\",\"reason\":\"output file not found or empty\"}\n";
const std::string kTimedOut = "{\"status\":\"error\",\"reason\":\"sub-agent call timed out\"}\n";
const std::string kFailed = "{\"status\":\"error\",\"reason\":\"sub-agent call failed\"}\n";

// Records its arguments (NUL-separated) and environment, then answers as QV_FAKE_MODE says.
const char kFakeClaude[] = R"(#!/bin/sh
printf '%s\0' "$@" > "$QV_FAKE_DIR/args"
env -0 > "$QV_FAKE_DIR/env"
case "$QV_FAKE_MODE" in
  prose) echo 'thinking...' >&2
         printf 'Here is the result: {"status":"SUCCESS","next_action":"proceed"} as asked\n' ;;
  two) printf 'Summary:\n{not json}\n  {"status":"FAILURE","summary":"a {b} c"}  \n{"status":"SUCCESS"}\n' ;;
  split) printf '```json\n{\n  "status": "SUCCESS",\n  "issues_found": {"critical": 0}\n}\n```\n' ;;
  none) printf 'No verdict today.\r\nSorry {\n' ;;
  pretty) printf 'Counts: {"critical": 2, "high": 0}\n{\n  "status": "FAILURE",\n  "summary": "x < y",\n  "issues_found": {"critical": 2}\n}\n' ;;
  fenced) printf '{"critical": 2}\n```json\n{\n  "status": "AMBIGUOUS"\n}\n```\n{"status": "SUCCESS"}\n' ;;
  latin1) printf '{"status":"SUCCESS","summary":"caf\351"}\n' ;;
  nostatus) printf 'Counts:\n{"critical": 2}\n' ;;
  fail) printf '{"status":"SUCCESS"}\n'; exit 3 ;;
  sleep) exec sleep 30 ;;
esac
)";

// The order of the members matters: bin and out are built from dir, so dir must be declared before
// them.
struct Sim {
  TempDir dir;
  std::string bin = dir / "bin";
  std::string out = dir / "out.txt";
  Sim() {
    mkdir(bin.c_str(), 0755);
    writeText(bin + "/claude", kFakeClaude);
    chmod((bin + "/claude").c_str(), 0755);
  }
  // The real PATH stays behind the fake's directory, because the script itself needs programs such
  // as env and sleep.
  std::map<std::string, std::string> env(const std::string& mode) const {
    return {{"PATH", bin + ":" + std::string(getenv("PATH"))}, {"QV_FAKE_DIR", dir.path()}, {"QV_FAKE_MODE", mode}};
  }
  // CLAUDECODE and QUORVANE_CHILD are taken out of the inherited environment, so the tests behave
  // the same when started from a session that sets them.
  Result parse(const std::string& mode, std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    ::Run r;
    r.args = {"orchestrator-helper", "parse-output"};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.env = env(mode);
    // insert keeps existing keys, so extra can add variables but cannot replace PATH or the two
    // that steer the fake.
    r.env.insert(extra.begin(), extra.end());
    r.unsetEnv = {"CLAUDECODE", "QUORVANE_CHILD"};
    // A variable the test sets itself must not stay on the list of those to unset.
    for (const auto& [k, v] : extra) std::erase(r.unsetEnv, k);
    r.cwd = dir.path();
    return run(r);
  }
  // Splits at NUL and not at line ends, since the prompt argument spans many lines. It relies on a
  // NUL after each item, the last included, as the script's printf and env -0 write them.
  std::vector<std::string> recorded(const std::string& name) const {
    std::vector<std::string> items;
    std::string text = readText(dir / name);
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\0', start);
      items.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return items;
  }
};

TEST(ParseOutput, PromptPerStepFromTheFirst150Lines) {
  Sim s;
  std::string lines;
  // Odd lines end in two carriage returns and a newline, even ones in a plain newline; the prompt
  // must show both kinds alike.
  for (int i = 1; i <= 400; i++) lines += "line " + std::to_string(i) + (i % 2 ? "\r\r\n" : "\n");
  writeText(s.out, lines);
  std::string session;
  for (int i = 1; i <= 150; i++) session += "line " + std::to_string(i) + (i < 150 ? "\n" : "");

  struct Case {
    std::string step, first, answer;
  };
  const std::string generic = R"({"status":"SUCCESS|FAILURE|AMBIGUOUS","summary":"brief description","next_action":"proceed|retry|escalate"})";
  // Step names match exactly: "Dev" gets the generic prompt, just like an empty or unknown step.
  const Case cases[] = {
      {"dev", "Analyze this dev-story session output. Return JSON only:",
       R"({"status":"SUCCESS|FAILURE|AMBIGUOUS","tests_passed":true/false,"build_passed":true/false,"summary":"brief description","next_action":"proceed|retry|escalate"})"},
      {"auto", "Analyze this verimesh-automate session output. Return JSON only:",
       R"({"status":"SUCCESS|FAILURE|AMBIGUOUS","tests_added":N,"coverage_improved":true/false,"summary":"brief description","next_action":"proceed|retry|escalate"})"},
      {"create", "Analyze this create-story session output. Return JSON only:",
       R"({"status":"SUCCESS|FAILURE|AMBIGUOUS","story_created":true/false,"story_file":"path or null","summary":"brief description","next_action":"proceed|retry|escalate"})"},
      {"review", "Analyze this code-review session output. Return JSON only:",
       R"({"status":"SUCCESS|FAILURE|AMBIGUOUS","issues_found":{"critical":N,"high":N,"medium":N,"low":N},"all_fixed":true/false,"summary":"brief description","next_action":"proceed|retry|escalate"})"},
      {"Dev", "Analyze this session output. Return JSON only:", generic},
      {"", "Analyze this session output. Return JSON only:", generic},
      {"retro", "Analyze this session output. Return JSON only:", generic},
  };
  for (const auto& c : cases) {
    // The third argument must change nothing.
    Result r = s.parse("prose", {s.out, c.step, "ignored"});
    EXPECT_EQ(r.out, "{\"status\":\"SUCCESS\",\"next_action\":\"proceed\"}\n") << c.step;
    EXPECT_EQ(r.status, 0);
    // Comparing the whole list also proves that no further option is passed and that the prompt
    // arrives as a single argument.
    EXPECT_EQ(s.recorded("args"), (std::vector<std::string>{
                                      "-p", "--model", "haiku",
                                      c.first + "\n" + c.answer + "\n\nSession output:\n---\n" + session + "\n---"}))
        << c.step;
  }
}

TEST(ParseOutput, ChildEnvironment) {
  Sim s;
  writeText(s.out, "done\n");
  // Two of the names merely contain CLAUDECODE and must get through, so removal has to go by the
  // exact name. QUORVANE_CHILD starts as "false" to show that an inherited value is replaced.
  Result r = s.parse("prose", {s.out, "dev"},
                     {{"CLAUDECODE", "1"}, {"CLAUDECODE_X", "1"}, {"QUORVANE_CHILD", "false"}, {"XCLAUDECODE", "2"}});
  EXPECT_EQ(r.status, 0);
  auto env = s.recorded("env");
  auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  EXPECT_TRUE(has("CLAUDECODE_X=1"));
  EXPECT_TRUE(has("XCLAUDECODE=2"));
  EXPECT_TRUE(has("QUORVANE_CHILD=true"));
  EXPECT_TRUE(has("QV_FAKE_MODE=prose"));
  // Finding the right entry above is not enough: an environment can hold a name twice, and a stale
  // entry beside the new one would go unnoticed.
  for (const auto& e : env) {
    EXPECT_FALSE(e.starts_with("CLAUDECODE=")) << e;
    EXPECT_FALSE(e.starts_with("QUORVANE_CHILD=") && e != "QUORVANE_CHILD=true") << e;
  }
  // The prompt ends the session text with the file's final empty line.
  EXPECT_TRUE(s.recorded("args").back().ends_with("---\ndone\n\n---"));
}

TEST(ParseOutput, Answers) {
  Sim s;
  writeText(s.out, "some output\n");
  struct Case {
    std::string mode, out;
    int status;
  };
  // In "two", the braces that are not JSON are passed over, the first object with a status wins
  // over the later SUCCESS, and braces inside its string do not end it. In "none", the reply comes
  // back whole with one newline added, hence two at the end. In "fail", a printed verdict does not
  // count because the fake exits with 3.
  const Case cases[] = {
      {"prose", "{\"status\":\"SUCCESS\",\"next_action\":\"proceed\"}\n", 0},
      {"two", "{\"status\":\"FAILURE\",\"summary\":\"a {b} c\"}\n", 0},
      // The verdict is the object that holds status, fenced or spread over lines: one
      // compact line in the model's key order.
      {"split", "{\"status\":\"SUCCESS\",\"issues_found\":{\"critical\":0}}\n", 0},
      {"pretty", "{\"status\":\"FAILURE\",\"summary\":\"x \\u003c y\",\"issues_found\":{\"critical\":2}}\n", 0},
      {"fenced", "{\"status\":\"AMBIGUOUS\"}\n", 0},
      // Bytes that are not UTF-8 still give JSON.
      {"latin1", "{\"status\":\"SUCCESS\",\"summary\":\"caf\xEF\xBF\xBD\"}\n", 0},
      // Without a verdict, the first one-line JSON text as before.
      {"nostatus", "{\"critical\": 2}\n", 0},
      {"none", "No verdict today.\r\nSorry {\n\n", 0},
      {"fail", kFailed, 1},
  };
  for (const auto& c : cases) {
    Result r = s.parse(c.mode, {s.out, "review"});
    EXPECT_EQ(r.out, c.out) << c.mode;
    EXPECT_EQ(r.status, c.status) << c.mode;
    EXPECT_EQ(r.err, "") << c.mode;
  }
  // No claude on PATH at all.
  ::Run r;
  r.args = {"orchestrator-helper", "parse-output", s.out, "dev"};
  // This directory is never created, so the lookup finds no claude; the answer is the same as for
  // a call that fails.
  r.env = {{"PATH", s.dir / "empty"}};
  Result missing = run(r);
  EXPECT_EQ(missing.out, kFailed);
  EXPECT_EQ(missing.status, 1);
}

TEST(ParseOutput, VerdictIsTheObjectHoldingStatus) {
  struct Case {
    std::string reply, verdict;
  } cases[] = {
      {R"(x {"a":1} {"status":"X"} y)", R"({"status":"X"})"},
      {R"({"result": {"status": "X"}})", R"({"status": "X"})"},
      {R"({{{ {"status":"a } b \" {"})", R"({"status":"a } b \" {"})"},
      {"```json\n{\"a\": 1}\n```\n{\"status\":\"late\"}", R"({"status":"late"})"},
      {"```json\n{\"status\": 1,\n\"z\": [1, 2.50]}\n```", R"({"status":1,"z":[1,2.5]})"},
      {R"({"a":1} {"b":{"c":2}})", ""},
      {"no braces", ""},
      {"{\"status\":", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractVerdict(c.reply), c.verdict) << c.reply;
}

// The prompt is one argument: a NUL would cut it unseen, so it becomes U+FFFD.
TEST(ParseOutput, PromptIsOneSafeArgument) {
  Sim s;
  writeText(s.out, std::string("before\0after\n", 13));
  EXPECT_EQ(s.parse("prose", {s.out, "x"}).status, 0);
  EXPECT_TRUE(s.recorded("args").back().ends_with("---\nbefore\xEF\xBF\xBD" "after\n\n---")) << s.recorded("args").back();
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.rune < 0) return false;
    i += r.size;
  }
  return true;
}

std::string repeat(std::string_view part, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += part;
  return out;
}

// An argument of 128 KiB or more never reaches the model, so the prompt stays within
// 64 KiB: a longer session text loses its beginning (the pane's last lines are the
// evidence), cut at a character boundary, and the prompt says so. Every output gets a
// verdict.
TEST(ParseOutput, LongOutputKeepsItsEnd) {
  const std::string note =
      "[The beginning of this session output was cut to fit the prompt; what follows is its end.]\n";
  std::string mixed;
  for (int i = 0; i < 400; i++) {
    mixed += std::to_string(i) + " " + repeat(i % 3 ? "é─" : "🙂x", size_t(60 + i % 7)) + (i % 5 ? "\r\n" : "\n");
    if (i % 9 == 0) mixed += std::string("nul\0here\n", 9);
  }
  const std::string outputs[] = {
      repeat(repeat("─", 155) + "\n", 150),                     // 69 900 bytes of box-drawing rules
      std::string(200 * 1024, 'x') + "end\n",                    // one long line
      mixed,                                                     // more than 150 lines of many kinds
      "a" + std::string(100 * 1024, '\r') + "b\n",                // carriage returns inside a line stay
      std::string(100 * 1024, '\r') + "\nend\n",                 // ending a line they go: nothing is cut
      std::string(150, '\n') + std::string(200 * 1024, 'x') + "\n",  // long lines past the first 150
      std::string(64 * 1024 - 300, 'y'),                         // a prompt just within the limit
  };
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.substr(0, 40));
    Sim s;
    writeText(s.out, output);
    ASSERT_EQ(s.parse("prose", {s.out, "dev"}).status, 0);  // the model was asked
    std::string prompt = s.recorded("args").back();
    // The session text the lines make, by the plain rule: first 150 lines, NUL as U+FFFD.
    std::string session;
    for (char c : firstLines(output, 150)) session += c ? std::string(1, c) : "\xEF\xBF\xBD";
    std::string whole = buildParsePrompt("dev", session);
    if (whole.size() <= 64 * 1024) {
      EXPECT_EQ(prompt, whole);
      continue;
    }
    std::string head = buildParsePrompt("dev", "");
    head.resize(head.size() - 4);  // without the closing "\n---"
    ASSERT_TRUE(prompt.starts_with(head + note));
    ASSERT_TRUE(prompt.ends_with("\n---"));
    std::string kept = prompt.substr(head.size() + note.size(), prompt.size() - head.size() - note.size() - 4);
    EXPECT_TRUE(session.ends_with(kept));
    EXPECT_LE(prompt.size(), 64u * 1024);
    EXPECT_GT(prompt.size(), 64u * 1024 - 4);  // cut at the limit, less at most a partial character
    EXPECT_EQ(validUTF8(prompt), validUTF8(session));
  }
}

// Only what is sent is held: a one-line output far larger than the prompt is read through
// and its end kept, without the memory of the whole file.
TEST(ParseOutput, HugeOutputIsNotHeld) {
  Sim s;
  const size_t size = 64u << 20;
  {
    // Written in pieces: the children forked by this test start with its memory.
    std::ofstream f(s.out, std::ios::binary);
    const std::string piece(1 << 20, 'x');
    for (size_t i = 0; i < size / piece.size(); i++) f << piece;
    f.seekp(-5, std::ios::end);
    f << "tail\n";
  }
  // The largest resident size of this test's children so far, in KiB: first a small
  // output's, as the measure of the program itself (sanitizers add their own).
  auto largestChild = [] {
    struct rusage ru{};
    EXPECT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
    return size_t(ru.ru_maxrss);
  };
  Sim small;
  writeText(small.out, "tail\n");
  ASSERT_EQ(small.parse("prose", {small.out, "dev"}).status, 0);
  const size_t base = largestChild();
  ASSERT_EQ(s.parse("prose", {s.out, "dev"}).status, 0);
  EXPECT_TRUE(s.recorded("args").back().ends_with("xtail\n\n---"));
  EXPECT_LT(largestChild(), base + size / 1024 / 8) << "KiB; a small output's run: " << base;
}

TEST(ParseOutput, MissingOrEmptyOutput) {
  Sim s;
  writeText(s.dir / "empty.txt", "");
  std::string fifo = s.dir / "fifo.txt";
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // This file is good, so the row that passes it alone fails for the missing step.
  writeText(s.out, "x\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {s.out}, {s.dir / "none.txt", "dev"}, {s.dir / "empty.txt", "dev"}, {s.dir.path(), "dev"}, {fifo, "dev"}}) {
    Result r = s.parse("prose", args);
    EXPECT_EQ(r.out, kNotFound) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_FALSE(exists(s.dir / "args"));  // the model was never asked
}

TEST(ParseOutput, TimeLimitEndsTheCall) {
  Sim s;
  writeText(s.out, "x\n");
  // parseSessionOutput runs in this process, so the fake's variables have to be set here and not
  // in a child's environment.
  EnvGuard path("PATH"), dir("QV_FAKE_DIR"), mode("QV_FAKE_MODE");
  auto env = s.env("sleep");
  path.set(env["PATH"]);
  dir.set(env["QV_FAKE_DIR"]);
  mode.set("sleep");
  // The fake sleeps for 30 seconds, far beyond the limit of one second, so no reply can arrive in
  // time.
  ParseOutputAnswer a = parseSessionOutput({s.out, "dev"}, std::chrono::milliseconds(1000));
  // The line comes without its newline here, while the constant holds the command's full output.
  EXPECT_EQ(a.line + "\n", kTimedOut);
  EXPECT_EQ(a.status, 1);
  // The same call within its limit answers normally.
  mode.set("two");
  a = parseSessionOutput({s.out, "dev"}, std::chrono::milliseconds(20000));
  EXPECT_EQ(a.line, "{\"status\":\"FAILURE\",\"summary\":\"a {b} c\"}");
  EXPECT_EQ(a.status, 0);
}

}  // namespace
