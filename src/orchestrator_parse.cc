// orchestrator-helper parse-output: a short verdict on a finished session's output,
// asked of a small model through one print-mode claude call.
#include "orchestrator_parse.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "commands.h"
#include "format.h"
#include "fs.h"
#include "json.h"
#include "process.h"
#include "text.h"
#include "util.h"

extern char** environ;

namespace {

constexpr size_t kMaxLines = 150;
// The prompt goes to claude as one argument, and Linux refuses an argument of 128 KiB or
// more before the program starts; the cap leaves room to spare.
constexpr size_t kMaxPromptBytes = 64 * 1024;

constexpr std::string_view kNotFound = R"({"status":"error","reason":"output file not found or empty"})";
constexpr std::string_view kTimedOut = R"({"status":"error","reason":"sub-agent call timed out"})";
constexpr std::string_view kFailed = R"({"status":"error","reason":"sub-agent call failed"})";
// Opens the session text when its beginning had to go: the pane's last lines are the
// verdict's evidence, so the end is what is kept.
constexpr std::string_view kCutNote =
    "[The beginning of this session output was cut to fit the prompt; what follows is its end.]\n";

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

constexpr std::string_view kPromptFrame = "\n\n\nSession output:\n---\n\n---";
constexpr size_t longestFrame() {
  size_t most = kGenericPrompt.firstLine.size() + kGenericPrompt.answer.size();
  for (const auto& p : kPrompts) most = std::max(most, p.firstLine.size() + p.answer.size());
  return most + kPromptFrame.size();
}
// So every output can be cut to fit, and none is refused for its size.
static_assert(longestFrame() + kCutNote.size() < kMaxPromptBytes);

// The session text of the prompt: the first 150 lines of the file, the carriage returns
// that end a line removed, NUL (which would end the argument, and the model would see the
// output cut short unawares) as U+FFFD. The file streams past and only the text's last
// `keep` bytes are held, so a huge output costs no more memory than the prompt.
struct SessionText {
  std::string text;
  bool cut = false;     // bytes before `text` were dropped
  size_t fileBytes = 0;  // bytes read from the file
};

std::optional<SessionText> readSessionText(const std::string& path, size_t keep) {
  SessionText out;
  auto emit = [&](std::string_view s) {
    for (size_t nul = s.find('\0'); !s.empty(); nul = s.find('\0')) {
      out.text.append(s.substr(0, nul));
      if (nul == std::string_view::npos) break;
      out.text.append("\xEF\xBF\xBD");
      s.remove_prefix(nul + 1);
    }
    if (out.text.size() > 2 * keep) {
      out.text.erase(0, out.text.size() - keep);
      out.cut = true;
    }
  };
  auto emitCRs = [&](size_t n) {
    if (n >= keep) {
      out.cut = out.cut || n > keep || !out.text.empty();
      out.text.assign(keep, '\r');
    } else {
      out.text.append(n, '\r');
      emit("");
    }
  };
  size_t lines = 0, pendingCRs = 0;  // the carriage returns at the end of the line so far
  // The monitor's output files lie in /tmp, where another user may plant one at the name.
  auto read = readFileStream(path, inSharedFolder(path), [&](std::string_view chunk) {
    out.fileBytes += chunk.size();
    while (true) {
      size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      size_t crs = 0;
      while (crs < part.size() && part[part.size() - 1 - crs] == '\r') crs++;
      if (crs < part.size()) {
        if (pendingCRs) emitCRs(pendingCRs);
        pendingCRs = 0;
        emit(part.substr(0, part.size() - crs));
      }
      pendingCRs += crs;
      if (nl == std::string_view::npos) return true;
      pendingCRs = 0;
      if (++lines == kMaxLines) return false;
      emit("\n");
      chunk.remove_prefix(nl + 1);
    }
  });
  if (!read) return std::nullopt;
  if (out.text.size() > keep) {
    out.text.erase(0, out.text.size() - keep);
    out.cut = true;
  }
  return out;
}

// The prompt for `step` from the session text, cut at its front to the argument's limit:
// at a character boundary, and saying so.
std::string fittedPrompt(std::string_view step, SessionText session) {
  size_t room = kMaxPromptBytes - buildParsePrompt(step, "").size();
  if (session.cut || session.text.size() > room) {
    size_t keep = room - kCutNote.size();
    size_t from = session.text.size() > keep ? session.text.size() - keep : 0;
    for (int i = 0; i < 3 && from < session.text.size() && (session.text[from] & 0xC0) == 0x80; i++) from++;
    session.text = std::string(kCutNote) + session.text.substr(from);
  }
  return buildParsePrompt(step, session.text);
}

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

namespace {

// A JSON text from the reply as one answer line: as the model wrote it when it stands on one
// line in valid UTF-8, else compact in the model's own key order with the encoder's escaping.
std::string answerLine(std::string_view json, bool repaired) {
  if (!repaired && json.find_first_of("\r\n") == std::string_view::npos) return std::string(json);
  try {
    return mustJSON(Record::parse(json));
  } catch (const Record::exception&) {
    return std::string(json);  // not reached: callers pass texts that parse
  }
}

}  // namespace

std::string extractVerdict(std::string_view reply) {
  std::string text = toValidUTF8(reply);
  bool repaired = text != reply;
  auto verdict = [&](std::string_view candidate) -> std::optional<std::string> {
    auto obj = parseJSON(candidate);
    if (!obj || !obj->is_object() || !obj->contains("status")) return std::nullopt;
    return answerLine(candidate, repaired);
  };
  if (auto fenced = fencedJSONObject(text)) {
    if (auto v = verdict(*fenced)) return *v;
  }
  std::string_view all = text;
  for (size_t at = all.find('{'); at != std::string_view::npos; at = all.find('{', at + 1)) {
    auto len = jsonObjectLength(all.substr(at));
    if (!len) continue;
    if (auto v = verdict(all.substr(at, *len))) return *v;
  }
  return "";
}

std::string extractJSONLine(std::string_view result) {
  std::string text = toValidUTF8(result);
  bool repaired = text != result;
  LineCursor c{text};
  std::string_view line;
  while (c.next(line)) {
    // The greedy "\{.*\}" within one line: first opening to last closing brace.
    size_t open = line.find('{');
    if (open == std::string_view::npos) continue;
    size_t close = line.rfind('}');
    if (close == std::string_view::npos || close < open) continue;
    std::string_view candidate = trimSpace(line.substr(open, close - open + 1));
    if (parseJSON(candidate)) return answerLine(candidate, repaired);
  }
  return "";
}

ParseOutputAnswer parseSessionOutput(const Args& args, std::chrono::milliseconds timeout) {
  if (args.size() < 2 || !fileExists(args[0])) return {std::string(kNotFound), 1};
  auto session = readSessionText(args[0], kMaxPromptBytes);
  if (!session || session->fileBytes == 0) return {std::string(kNotFound), 1};
  std::string prompt = fittedPrompt(args[1], std::move(*session));
  std::vector<std::string> env = childEnvironment();
  CmdResult res = runCmdWith("claude", {"-p", "--model", "haiku", prompt}, RunOptions{.timeout = timeout, .env = &env});
  if (res.error) return {std::string(res.timedOut ? kTimedOut : kFailed), 1};
  std::string line = extractVerdict(res.output);
  if (line.empty()) line = extractJSONLine(res.output);
  return {line.empty() ? res.output : line, 0};
}

int orchestratorParseOutput(const Words& args) {
  ParseOutputAnswer a = parseSessionOutput(args.positional, parseOutputTimeout);
  writeOut(a.line + "\n");
  return a.status;
}
