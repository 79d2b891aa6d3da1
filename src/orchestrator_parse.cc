// orchestrator-helper parse-output: a short verdict on a finished session's output,
// asked of a small model through one print-mode claude call.
#include "orchestrator_parse.h"

#include <vector>

#include "commands.h"
#include "format.h"
#include "fs.h"
#include "json.h"
#include "process.h"
#include "text.h"

extern char** environ;

namespace {

// Passed to firstLines, so the prompt carries at most this many lines of the session and the
// command argument it becomes stays bounded for long logs.
constexpr size_t kMaxLines = 150;

// These three answers are whole JSON lines printed in place of a verdict, and parseSessionOutput
// pairs each of them with status 1.
constexpr std::string_view kNotFound = R"({"status":"error","reason":"output file not found or empty"})";
constexpr std::string_view kTimedOut = R"({"status":"error","reason":"sub-agent call timed out"})";
constexpr std::string_view kFailed = R"({"status":"error","reason":"sub-agent call failed"})";

// The answer is a template for the model to imitate, not valid JSON itself: "true/false" and a
// bare N stand where the model puts its values.
struct StepPrompt {
  std::string_view step;
  std::string_view firstLine;
  std::string_view answer;
};

// The step names are compared exactly and with case, so "Dev" does not select the "dev" row.
constexpr StepPrompt kPrompts[] = {
    {"dev", "Analyze this dev-story session output. Return JSON only:",
     R"({"status":"SUCCESS|FAILURE|AMBIGUOUS","tests_passed":true/false,"build_passed":true/false,"summary":"brief description","next_action":"proceed|retry|escalate"})"},
    {"auto", "Analyze this verimesh-automate session output. Return JSON only:",
     R"({"status":"SUCCESS|FAILURE|AMBIGUOUS","tests_added":N,"coverage_improved":true/false,"summary":"brief description","next_action":"proceed|retry|escalate"})"},
    {"create", "Analyze this create-story session output. Return JSON only:",
     R"({"status":"SUCCESS|FAILURE|AMBIGUOUS","story_created":true/false,"story_file":"path or null","summary":"brief description","next_action":"proceed|retry|escalate"})"},
    {"review", "Analyze this code-review session output. Return JSON only:",
     R"({"status":"SUCCESS|FAILURE|AMBIGUOUS","issues_found":{"critical":N,"high":N,"medium":N,"low":N},"all_fixed":true/false,"summary":"brief description","next_action":"proceed|retry|escalate"})"},
};
// Used when no row matches; it asks only for the fields that make sense for any step.
constexpr StepPrompt kGenericPrompt = {
    "", "Analyze this session output. Return JSON only:",
    R"({"status":"SUCCESS|FAILURE|AMBIGUOUS","summary":"brief description","next_action":"proceed|retry|escalate"})"};

// This process's environment without CLAUDECODE, marked as a child session. An inherited
// QUORVANE_CHILD is dropped too, so that the child reads "true" and no other value.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  // The environment array ends with a null pointer. The "=" in the tests below keeps a longer name
  // such as CLAUDECODE_X in the copy.
  for (char** e = environ; *e; e++) {
    std::string_view kv = *e;
    if (kv.starts_with("CLAUDECODE=") || kv.starts_with("QUORVANE_CHILD=")) continue;
    env.emplace_back(kv);
  }
  env.emplace_back("QUORVANE_CHILD=true");
  return env;
}

}  // namespace

std::string buildParsePrompt(std::string_view stepType, std::string_view content) {
  // Starting from the generic prompt means an unknown step, for example "qa", still gets a usable
  // question and is no error.
  const StepPrompt* p = &kGenericPrompt;
  for (const auto& candidate : kPrompts) {
    if (candidate.step == stepType) p = &candidate;
  }
  std::string out;
  out.append(p->firstLine).append("\n").append(p->answer).append("\n\nSession output:\n---\n");
  out.append(content).append("\n---");
  return out;
}

// Tests each line on its own and returns the first that parses. From `Verdict: {"a":1} ok` it cuts
// `{"a":1}`; from `{"a":1} {"b":2}` the cut spans both objects, does not parse, and the search
// goes on to the next line.
std::string extractJSONLine(std::string_view result) {
  LineCursor c{result};
  std::string_view line;
  while (c.next(line)) {
    // The greedy "\{.*\}" within one line: first opening to last closing brace.
    size_t open = line.find('{');
    if (open == std::string_view::npos) continue;
    size_t close = line.rfind('}');
    if (close == std::string_view::npos || close < open) continue;
    std::string_view candidate = trimSpace(line.substr(open, close - open + 1));
    if (parseJSON(candidate)) return std::string(candidate);
  }
  return "";
}

ParseOutputAnswer parseSessionOutput(const Args& args, std::chrono::milliseconds timeout) {
  if (args.size() < 2 || !fileExists(args[0])) return {std::string(kNotFound), 1};
  // The monitor's output files lie in /tmp, where another user may plant one at the name.
  auto text = inSharedFolder(args[0]) ? readOwnedFile(args[0]) : readFile(args[0]);
  // A failed read and an empty file get the same answer as a missing one, and the model is not
  // called.
  if (!text || text->empty()) return {std::string(kNotFound), 1};
  std::string prompt = buildParsePrompt(args[1], firstLines(*text, kMaxLines));
  std::vector<std::string> env = childEnvironment();
  CmdResult res = runCmdWith("claude", {"-p", "--model", "haiku", prompt}, RunOptions{.timeout = timeout, .env = &env});
  if (res.error) {
    // The timeout is told from other failures only by this message text, so it must stay equal to
    // what the process runner reports.
    bool timedOut = res.error->message == "context deadline exceeded";
    return {std::string(timedOut ? kTimedOut : kFailed), 1};
  }
  std::string line = extractJSONLine(res.output);
  // A reply without a parsable line is passed on unchanged, still with status 0; callers cannot
  // take that status as proof of JSON.
  return {line.empty() ? res.output : line, 0};
}

int orchestratorParseOutput(const Args& args) {
  ParseOutputAnswer a = parseSessionOutput(args, parseOutputTimeout);
  writeOut(a.line + "\n");
  return a.status;
}
