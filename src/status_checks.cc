// heartbeat-check, codex-status-check and tmux-status-check, and the checks behind them.
#include "status_checks.h"

#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "commands.h"
#include "format.h"
#include "fs.h"
#include "json.h"
#include "proc_table.h"
#include "process.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"

namespace {

// "❯" with an optional duration and a clock at the end of the line.
constexpr const char kPromptClock[] = R"(❯\s*([0-9]+[smh]\s*)?[0-9]{1,2}:[0-9]{2}:[0-9]{2}\s*$)";

double parseCPU(std::string_view text) {
  text = trimSpace(text);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

std::string oneDecimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

std::string checkPromptVisible(const std::string& session) {
  std::string capture = tmuxCapturePane(session, std::nullopt).text;
  auto lines = trimLines(capture);
  std::string_view last = lines.empty() ? std::string_view() : lines.back();
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  RE2 clock(kPromptClock);
  RE2 sign(R"((❯|\$|#|%)\s*$)");
  bool seen = RE2::PartialMatch(last, clock) || RE2::PartialMatch(last, sign);
  return seen ? "true" : "false";
}

std::string findAgentPID(const std::string& parent, const std::string& pattern, int depth) {
  if (depth > 4) return "";
  CmdResult children = runCmd("pgrep", {"-P", parent});
  if (children.error) return "";
  const std::string want = toLower(pattern);
  LineCursor c{children.output};
  std::string_view raw;
  while (c.next(raw)) {
    std::string child(trimSpace(raw));
    if (child.empty()) continue;
    if (contains(toLower(runCmd("ps", {"-o", "comm=", "-p", child}).output), want)) return child;
    // The command script's child shell is no generation of the command's own.
    bool scriptShell = isCommandScriptChildShell(int(mustAtoi(child)), int(mustAtoi(parent)));
    std::string found = findAgentPID(child, pattern, scriptShell ? depth : depth + 1);
    if (!found.empty()) return found;
  }
  return "";
}

namespace {

// The agent below the pane (the heartbeat's search), else one its command left running in
// the background, in the pane's terminal session but no longer below it; read from /proc,
// with no program started, and only when the search found nothing.
std::string paneAgentPID(const std::string& panePID, const std::string& pattern) {
  std::string found = findAgentPID(panePID, pattern, 0);
  if (!found.empty()) return found;
  auto left = findPaneAgent(listProcesses(), int(mustAtoi(panePID)), pattern);
  return left ? std::to_string(left->pid) : "";
}

}  // namespace

Heartbeat heartbeatCheck(const std::string& session, const std::string& agentType) {
  if (session.empty()) return {"error", 0, "", "no_session"};
  if (!tmuxHasSession(session)) return {"error", 0, "", "session_not_found"};
  TmuxText pane = tmuxDisplay(session, "#{pane_pid}");
  std::string panePID = pane.text;
  if (pane.error || panePID.empty()) return {"error", 0, "", "no_pane_pid"};

  std::string type = agentType;
  if (type == "auto") {
    std::string env = tmuxShowEnvironment(session, "AI_AGENT").text;
    if (env == "codex" || env == "claude") {
      type = env;
    } else {
      std::string tree = runCmd("pstree", {"-p", panePID}).output;
      if (tree.empty()) tree = runCmd("ps", {"-o", "comm=", "--ppid", panePID}).output;
      type = contains(toLower(tree), "codex") ? "codex" : "claude";
    }
  }
  std::string pattern = type == "codex" ? "codex" : "claude";
  std::string agentPID = paneAgentPID(panePID, pattern);
  std::string prompt = checkPromptVisible(session);
  if (agentPID.empty()) return {prompt == "true" ? "completed" : "dead", 0, "", prompt};

  double cpu = parseCPU(runCmd("ps", {"-o", "%cpu=", "-p", agentPID}).output);
  // Below one percent the agent is waiting, not working.
  std::string status = int64_t(cpu) > 0 ? "alive" : (prompt == "true" ? "completed" : "idle");
  return {status, cpu, agentPID, prompt};
}

int cmdHeartbeatCheck(const Args& args) {
  if (args.empty()) {
    writeOut("error,0.0,,no_session\n");
    return 0;
  }
  Options opts = scanOptions(std::span(args).subspan(1), {"--agent"});
  Heartbeat h = heartbeatCheck(args[0], opts.last("--agent").value_or("auto"));
  writeOut(h.status + "," + oneDecimal(h.cpu) + "," + h.agentPID + "," + h.promptDetected + "\n");
  return 0;
}

std::string statusLine(const TmuxStatus& s) {
  return s.status + "," + std::to_string(s.todosDone) + "," + std::to_string(s.todosTotal) + "," + s.activeTask +
         "," + std::to_string(s.waitEstimate) + "," + s.sessionState;
}

std::string filterInputBox(std::string_view text) {
  RE2 top(R"(^\s*[╭┌])"), bottom(R"(^\s*[╰└])"), side(R"(^\s*[│|])");
  std::string out;
  bool inBox = false, first = true;
  // Split at line feeds only: carriage returns stay as the pane gave them.
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    bool keep = false;
    if (RE2::PartialMatch(line, top)) {
      inBox = true;
    } else if (RE2::PartialMatch(line, bottom)) {
      inBox = false;
    } else if (!(inBox && RE2::PartialMatch(line, side))) {
      keep = true;
    }
    if (keep) {
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string extractActiveTask(std::string_view capture) {
  RE2 activity("(?i)(·|✳|⠋|⠙|⠹|⠸|⠼|⠴|⠦|⠧|⠇|⠏|✶|✻|Galloping|Working|Running|Beaming|Razzmatazzing|Creating)");
  std::optional<std::string_view> found;
  LineCursor c{capture};
  std::string_view line;
  while (c.next(line)) {
    if (RE2::PartialMatch(line, activity)) found = line;
  }
  if (!found) return "";
  std::string task(trimSpace(*found));
  RE2::GlobalReplace(&task, RE2("[·✳⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏✶✻]"), "");
  RE2::Replace(&task, RE2(R"(\(ctrl\+c.*)"), "");
  task = std::string(trimSpace(task));
  if (task.size() > 80) task.resize(80);
  return task;
}

namespace {

std::optional<Json> readStateJSON(const std::string& path) {
  auto text = readOwnedFile(path);
  if (!text) return std::nullopt;
  auto parsed = parseJSON(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

}  // namespace

CodexState codexLoadState(const std::string& path) {
  auto j = readStateJSON(path);
  if (!j) return {};
  CodexState s;
  // A value of the wrong type spoils the whole record.
  if (!readField(*j, "pollCount", s.pollCount) || !readField(*j, "hasEverBeenActive", s.hasEverBeenActive) ||
      !readField(*j, "lastTodosDone", s.lastTodosDone) || !readField(*j, "lastTodosTotal", s.lastTodosTotal) ||
      !readField(*j, "lastOutputHash", s.lastOutputHash) || !readField(*j, "lastOutputAt", s.lastOutputAt))
    return {};
  return s;
}

void codexSaveState(const std::string& path, int64_t pollCount, bool hasActive, int64_t done, int64_t total,
                    const std::string& hash, int64_t outputAt) {
  Json j{{"hasEverBeenActive", hasActive}, {"lastOutputAt", outputAt},   {"lastOutputHash", hash},
         {"lastPollAt", formatUTC(nowUTC())}, {"lastTodosDone", done}, {"lastTodosTotal", total},
         {"pollCount", pollCount}};
  (void)writeFileWhole(path, mustJSON(j));
}

namespace {

// The first 200 lines of a 300-line capture, unfiltered.
std::string writeCodexOutput(const std::string& session, const std::string& path) {
  std::string capture = tmuxCapturePane(session, -300).text;
  return writePaneTextFile(path, firstLines(capture, 200));
}

}  // namespace

bool codexPaneFinished(std::string_view capture) {
  auto lines = trimLines(capture);
  std::string_view last = lines.empty() ? std::string_view() : trimSpace(lines.back());
  return RE2::PartialMatch(last, RE2(kPromptClock)) || RE2::PartialMatch(capture, RE2("(?i)tokens used"));
}

StatusResult codexStatusCheck(const std::string& session, bool full, const std::string& projectRoot,
                              int64_t pollCount, bool hasActive, const std::string& paneStatus) {
  if (session.empty()) return {{"error", 0, 0, "no_session", 30, "error"}, std::nullopt};
  if (!tmuxHasSession(session)) return {{"error", 0, 0, "session_not_found", 30, "error"}, std::nullopt};
  const std::string hashRoot = md5Hex8(projectRoot);
  const std::string stateFile = sessionStateFile(hashRoot, session);
  const std::string outputFile = sessionOutputFile(hashRoot, session);
  CodexState state = codexLoadState(stateFile);

  std::string capture = filterInputBox(tmuxCapturePane(session, -120).text);
  std::string hash = md5Hex8(capture);
  int64_t now = unixSeconds(nowUTC());
  std::string lastHash = state.lastOutputHash;
  int64_t lastAt = state.lastOutputAt;
  if (hash != lastHash || lastAt == 0) {
    lastHash = hash;
    lastAt = now;
  }
  int64_t staleSeconds = envInt("CODEX_OUTPUT_STALE_SECONDS", 300);
  Heartbeat hb = heartbeatCheck(session, "codex");

  bool completed = codexPaneFinished(capture) || paneStatus.starts_with("exited:");

  auto finished = [&]() -> StatusResult {
    if (full) return {{"idle", 1, 1, writeCodexOutput(session, outputFile), 0, "completed"}, std::nullopt};
    codexSaveState(stateFile, pollCount, true, 1, 1, lastHash, lastAt);
    return {{"idle", 1, 1, "", 0, "completed"}, std::nullopt};
  };
  if (completed || hb.promptDetected == "true") return finished();

  if (hb.status == "alive") {
    std::string task = extractActiveTask(capture);
    if (task.empty()) task = "Codex working (CPU: " + oneDecimal(hb.cpu) + "%)";
    codexSaveState(stateFile, pollCount, true, 0, 0, lastHash, lastAt);
    return {{"active", 0, 0, task, 90, "in_progress"}, std::nullopt};
  }
  if (hb.status == "idle" || hb.status == "error") {
    int64_t age = now - lastAt;
    if (age > staleSeconds) {
      std::string verdict = hasActive || pollCount > 6 ? "stuck" : "just_started";
      if (full) return {{"idle", 0, 1, writeCodexOutput(session, outputFile), 0, verdict}, std::nullopt};
      codexSaveState(stateFile, pollCount, hasActive, 0, 1, lastHash, lastAt);
      return {{"idle", 0, 1, "", 0, verdict}, std::nullopt};
    }
    // Text that changed recently counts as activity although the process is quiet now.
    codexSaveState(stateFile, pollCount, true, 0, 1, lastHash, lastAt);
    return {{"active", 0, 1, "Codex output active (last " + std::to_string(age) + "s)", 60, "in_progress"},
            std::nullopt};
  }
  return finished();  // dead, or completed: the agent process is gone
}

int cmdCodexStatusCheck(const Args& args) {
  if (args.empty()) {
    writeOut("error,0,0,no_session,30,error\n");
    return 0;
  }
  Options opts =
      scanOptions(std::span(args).subspan(1), {"--has-active", "--poll-count", "--pane-status", "--project-root"});
  bool full = hasFlag(opts.rest, "--full");
  bool hasActive = opts.get("--has-active") == "true";
  int64_t pollCount = opts.has("--poll-count") ? mustAtoi(opts.get("--poll-count")) : 1;
  std::string paneStatus = opts.get("--pane-status", "alive");
  std::string root = opts.last("--project-root").value_or(getPWD());
  StatusResult r = codexStatusCheck(args[0], full, root, pollCount, hasActive, paneStatus);
  writeOut(statusLine(r.status) + "\n");
  return 0;
}

TmuxState loadTmuxState(const std::string& path) {
  auto j = readStateJSON(path);
  if (!j) return {};
  TmuxState s;
  if (!readField(*j, "pollCount", s.pollCount) || !readField(*j, "hasEverBeenActive", s.hasEverBeenActive) ||
      !readField(*j, "lastTodosDone", s.lastTodosDone) || !readField(*j, "lastTodosTotal", s.lastTodosTotal) ||
      !readField(*j, "lastStatuslineTime", s.lastStatusTime))
    return {};
  return s;
}

void saveTmuxState(const std::string& path, int64_t pollCount, bool hasActive, int64_t done, int64_t total,
                   const std::string& statusTime) {
  Json j{{"hasEverBeenActive", hasActive}, {"lastPollAt", formatUTC(nowUTC())},
         {"lastStatuslineTime", statusTime}, {"lastTodosDone", done},
         {"lastTodosTotal", total},         {"pollCount", pollCount}};
  (void)writeFileWhole(path, mustJSON(j));
}

std::string detectCodexSession(const std::string& session, std::string_view capture) {
  std::string agent = tmuxShowEnvironment(session, "AI_AGENT").text;
  if (detectCodexFrom(agent, capture) == "claude") return "claude";
  // A Claude session whose screen shows Codex's words (a story about a "tokens used"
  // column) is still Claude's: spawn said so and a claude process runs below the pane.
  if (agent == "claude") {
    std::string panePID = tmuxDisplay(session, "#{pane_pid}").text;
    if (!panePID.empty() && !paneAgentPID(panePID, "claude").empty()) return "claude";
  }
  return "codex";
}

std::string detectCodexFrom(std::string_view aiAgent, std::string_view capture) {
  if (aiAgent == "codex") return "codex";
  RE2 marks("(?i)OpenAI Codex|codex exec|gpt-[0-9]+-codex|tokens used|codex-cli");
  return RE2::PartialMatch(capture, marks) ? "codex" : "claude";
}

int64_t estimateWait(std::string_view task, int64_t done, int64_t total) {
  std::string t = toLower(task);
  if (RE2::PartialMatch(t, RE2("loading|reading|searching|parsing"))) return 30;
  if (RE2::PartialMatch(t, RE2("presenting|waiting|menu|select|choose"))) return 15;
  if (RE2::PartialMatch(t, RE2("running tests|testing|building|compiling|installing"))) return 120;
  if (RE2::PartialMatch(t, RE2("writing|editing|updating|creating|fixing"))) return 60;
  if (total <= 0) return 60;
  int64_t progress = done * 100 / total;
  if (progress < 25) return 90;
  if (progress < 50) return 75;
  if (progress < 75) return 60;
  return 30;
}

int64_t findFirstTodoLine(std::string_view capture) {
  int64_t n = 0;
  LineCursor c{capture};
  std::string_view line;
  while (c.next(line)) {
    n++;
    if (contains(line, "☒") || contains(line, "☐")) return n;
  }
  return 999;
}

std::string parseStatuslineTime(std::string_view capture) {
  RE2 clock(R"((\| [0-9]{2}:[0-9]{2}:[0-9]{2}))");
  std::string result;
  LineCursor c{capture};
  std::string_view line;
  while (c.next(line)) {
    re2::StringPiece in(line.data(), line.size()), m;
    std::string_view lastMatch;
    while (RE2::FindAndConsume(&in, clock, &m)) lastMatch = std::string_view(m.data(), m.size());
    if (!lastMatch.empty()) result = std::string(trimSpace(lastMatch.substr(1)));
  }
  return result;
}

namespace {

int64_t countOf(std::string_view text, std::string_view mark) {
  int64_t n = 0;
  for (size_t p = text.find(mark); p != std::string_view::npos; p = text.find(mark, p + mark.size())) n++;
  return n;
}

}  // namespace

namespace {

// Rule 2 of claudePaneReading, for a pane that offers to interrupt nothing: a turn that
// ended (its summary or an API error, with the input box back below it) or a dialog.
std::optional<ClaudePane> restingClaudePane(std::string_view capture) {
  RE2 rule(R"(^\s*─{3,})"), box("^❯");
  RE2 summary(R"(^\s*[✻✽✢✳✶*·] \S+ for [0-9]+(ms|[hms])( [0-9]+(ms|[hms]))*(\s|$))");
  RE2 apiError(R"(^\s*(\S+\s+)?API Error:)");
  // A key the service refused ends the turn at once, in a line under the prompt (2.1.358);
  // a no-break space stands after the ⎿.
  RE2 authError(R"(^\s*⎿[\s\x{00A0}]+(Invalid API key|Not logged in)\b)");
  // The dialogs' cursor is indented; a submitted prompt starts the line ("❯ " with an
  // ordinary space), the input box too (with a no-break space, between two rules).
  RE2 cursor(R"(^\s+❯ \S)"), numbered(R"(^\s+❯ [0-9]+\.\s)"), prompt(R"(^❯ \S)");
  RE2 question(R"((?i)\bdo you want to\b)"), footer(R"((?i)enter to confirm|esc to cancel)");

  const std::vector<std::string_view> lines = trimLines(capture);
  auto isRule = [&](size_t i) { return i < lines.size() && RE2::PartialMatch(lines[i], rule); };
  constexpr size_t none = SIZE_MAX;
  size_t lastBox = none, lastEnd = none, lastCursor = none;
  std::string endError;  // the detail of a turn that ended in an error
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view l = lines[i];
    if (RE2::PartialMatch(l, box) && i > 0 && isRule(i - 1) && isRule(i + 1)) {
      lastBox = i;
    } else if (RE2::PartialMatch(l, summary)) {
      lastEnd = i;
      endError.clear();
    } else if (RE2::PartialMatch(l, apiError)) {
      lastEnd = i;
      endError = "api_error";
    } else if (RE2::PartialMatch(l, authError)) {
      lastEnd = i;
      endError = "authentication_failed";
    } else if (RE2::PartialMatch(l, cursor)) {
      lastCursor = i;
    }
  }
  if (lastEnd != none && lastBox != none && lastBox > lastEnd)
    return endError.empty() ? ClaudePane{"completed", ""} : ClaudePane{"failed", endError};
  if (lastCursor == none || (lastBox != none && lastBox > lastCursor)) return std::nullopt;

  // The dialog begins below the rule above its cursor; the transcript is above that.
  size_t dialogTop = lastCursor;
  while (dialogTop > 0 && !isRule(dialogTop - 1)) dialogTop--;
  bool isNumbered = RE2::PartialMatch(lines[lastCursor], numbered);
  bool hasFooter = false, asks = false, prompted = false;
  for (size_t i = lastCursor + 1; i < lines.size() && !hasFooter; i++) hasFooter = RE2::PartialMatch(lines[i], footer);
  if (!isNumbered && !hasFooter) return std::nullopt;
  for (size_t i = dialogTop; i < lastCursor && !asks; i++) asks = RE2::PartialMatch(lines[i], question);
  for (size_t i = 0; i < dialogTop && !prompted; i++) prompted = RE2::PartialMatch(lines[i], prompt);
  if (isNumbered && asks) return ClaudePane{"dialog", "permission_prompt"};
  return ClaudePane{"dialog", prompted ? "elicitation_dialog" : "prompt_not_submitted"};
}

}  // namespace

ClaudePane claudePaneReading(std::string_view capture) {
  if (RE2::PartialMatch(capture, RE2("for [0-9]+m [0-9]+s"))) return {"completed", ""};
  if (!RE2::PartialMatch(capture, RE2(R"((?i)(esc|ctrl\+c) to interrupt)"))) {
    if (auto resting = restingClaudePane(capture)) return *resting;
  }
  RE2 working(R"((?i)ctrl\+c to interrupt|Musing|Thinking|Working|Running|Loading|Beaming|Galloping|Razzmatazzing|Creating|⏺|✻|·)");
  if (RE2::PartialMatch(capture, working)) return {"working", ""};
  return {"idle", ""};
}

std::string claudePaneVerdict(std::string_view capture) { return claudePaneReading(capture).verdict; }

StatusResult tmuxStatusCheck(const std::string& session, bool full, const std::string& projectRoot) {
  if (session.empty()) return {{"error", 0, 0, "no_session_name", 30, "error"}, Error{"no_session_name"}};
  const std::string hash = md5Hex8(projectRoot);
  const std::string stateFile = sessionStateFile(hash, session);
  const std::string outputFile = sessionOutputFile(hash, session);
  if (!tmuxHasSession(session)) {
    unlink(stateFile.c_str());
    return {{"not_found", 0, 0, "", 0, "not_found"}, std::nullopt};
  }
  std::string paneStatus = tmuxPaneStatus(session);
  if (paneStatus.starts_with("crashed:")) {
    int64_t code = mustAtoi(std::string_view(paneStatus).substr(8));
    std::string written = writePaneTextFile(outputFile, firstLines(tmuxCapturePane(session, -200).text, 150));
    unlink(stateFile.c_str());
    return {{"crashed", 0, 0, written, code, "crashed"}, std::nullopt};
  }
  TmuxState state = loadTmuxState(stateFile);
  state.pollCount++;

  TmuxText raw = tmuxCapturePane(session, -50);
  if (raw.error || raw.text.empty())
    return {{"error", 0, 0, "capture_failed", 30, "error"}, Error{"capture_failed"}};
  std::string capture = filterInputBox(raw.text);
  std::string statusTime = parseStatuslineTime(capture);

  if (detectCodexSession(session, capture) == "codex")
    return codexStatusCheck(session, full, projectRoot, state.pollCount, state.hasEverBeenActive, paneStatus);

  const ClaudePane pane = claudePaneReading(capture);
  const std::string& verdict = pane.verdict;
  auto plainOutput = [&] {
    std::string text = filterInputBox(tmuxCapturePane(session, -300).text);
    return writePaneTextFile(outputFile, firstLines(text, 200));
  };
  if (verdict == "completed") {
    saveTmuxState(stateFile, state.pollCount, true, state.lastTodosDone, state.lastTodosTotal, statusTime);
    return {{"idle", state.lastTodosDone, state.lastTodosTotal, full ? plainOutput() : "", 0, "completed"},
            std::nullopt};
  }
  // The agent runs but rests where nobody answers: at a dialog (stuck), or after its turn
  // failed (crashed). The reason stands in the task unless the output file's path does.
  if (verdict == "failed" || verdict == "dialog") {
    const bool failed = verdict == "failed";
    saveTmuxState(stateFile, state.pollCount, failed || state.hasEverBeenActive, state.lastTodosDone,
                  state.lastTodosTotal, statusTime);
    std::string task = full ? plainOutput() : pane.detail;
    if (failed)
      return {{"idle", state.lastTodosDone, state.lastTodosTotal, task, 0, "crashed", pane.detail}, std::nullopt};
    return {{"idle", 0, 0, task, 0, "stuck", pane.detail}, std::nullopt};
  }

  bool claudeRunning = false;
  std::string panePID = tmuxDisplay(session, "#{pane_pid}").text;
  // Anywhere in the pane's terminal session (the pane process leads it): spawn's command
  // script stands between the pane's shell and the agent, and an agent left running in the
  // background has no parent there at all. By the process's name, as the heartbeat finds
  // the agent: a full command line holding "claude" may be the command script's, whose path
  // holds the project's slug.
  if (!panePID.empty()) claudeRunning = !runCmd("pgrep", {"-s", panePID, "claude"}).error;

  if (verdict == "working" || claudeRunning) {
    std::string task = extractActiveTask(capture);
    if (task.empty()) task = "Claude working";
    int64_t done = countOf(capture, "☒");
    int64_t total = done + countOf(capture, "☐");
    if (total > 0 && findFirstTodoLine(capture) <= 5) {
      // The list may reach above the capture: count on a longer one.
      std::string longer = filterInputBox(tmuxCapturePane(session, -80).text);
      done = countOf(longer, "☒");
      total = done + countOf(longer, "☐");
    }
    std::string clean = replaceAll(replaceAll(replaceAll(task, ",", ""), "\"", ""), "\n", " ");
    clean = std::string(trimSpace(clean));
    int64_t wait = estimateWait(clean, done, total);
    saveTmuxState(stateFile, state.pollCount, true, done, total, statusTime);
    return {{"active", done, total, clean, wait, "in_progress"}, std::nullopt};
  }

  std::string sessionState = "just_started";
  if (state.hasEverBeenActive) {
    sessionState = "completed";
  } else if (state.pollCount > 10) {
    sessionState = statusTime.empty() || statusTime == state.lastStatusTime ? "stuck" : "just_started";
  }
  std::string task;
  if (full) {
    std::string text = filterInputBox(tmuxCapturePane(session, -300).text);
    size_t kept = 0;
    std::string body = firstLines(text, 200, &kept);
    body += format("\n\n---\nCaptured: %d lines at %s", {int64_t(kept), formatUTC(nowUTC())});
    task = writePaneTextFile(outputFile, body);
    if (paneStatus.starts_with("exited:")) sessionState = "completed";
  }
  saveTmuxState(stateFile, state.pollCount, state.hasEverBeenActive, 0, 0, statusTime);
  return {{"idle", 0, 0, task, 0, sessionState}, std::nullopt};
}

int cmdTmuxStatusCheck(const Args& args) {
  if (args.empty()) {
    writeOut("error,0,0,no_session_name,30,error\n");
    return 1;
  }
  Options opts = scanOptions(std::span(args).subspan(1), {"--project-root"});
  bool full = hasFlag(opts.rest, "--full");
  std::string root = opts.last("--project-root").value_or(getPWD());
  StatusResult r = tmuxStatusCheck(args[0], full, root);
  if (r.error) {
    writeOut("error,0,0," + r.error->message + ",30,error\n");
    return 1;
  }
  writeOut(statusLine(r.status) + "\n");
  return 0;
}
