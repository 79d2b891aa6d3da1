// quorvane board: all of a project's sessions on one screen, each judged by session-state's
// rules. The observations are gathered in bulk, so that the cost does not grow by a few
// processes per session: one tmux list-panes for every pane, one tmux call holding the
// environment and pane text of every session, one process listing.
#include "board.h"

#include <re2/re2.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>

#include "board_watch.h"
#include "command_table.h"
#include "commands.h"
#include "format.h"
#include "frontmatter.h"
#include "journal.h"
#include "json.h"
#include "process.h"
#include "project.h"
#include "session_state.h"
#include "status_checks.h"
#include "text.h"
#include "tmux.h"

namespace {

// The pane facts list-panes gives, in the order of kPaneFormat.
constexpr const char kPaneFormat[] =
    "#{session_name}\t#{window_active}\t#{pane_active}\t#{pane_pid}\t#{pane_dead}\t#{pane_dead_status}\t"
    "#{window_activity}\t#{pane_dead_time}\t#{session_created}\t#{session_path}";

struct Pane {
  std::string session, pid, paneStatus, root;
  int64_t activity = 0, deadAt = 0, created = 0;
};

std::string paneStatusOf(std::string_view dead, std::string_view status) {
  if (dead != "1") return "alive";
  return status.empty() || status == "0" ? "exited:0" : "crashed:" + std::string(status);
}

// The sessions whose names begin with `prefix`, one pane each (the active pane of the
// active window, as a plain -t target picks), in tmux's order.
std::vector<Pane> listPanes(std::string_view prefix) {
  std::vector<Pane> panes;
  CmdResult r = runCmd("tmux", {"list-panes", "-a", "-F", kPaneFormat});
  if (r.error) return panes;
  std::map<std::string, size_t> seen;
  LineCursor lines{r.output};
  std::string_view line;
  while (lines.next(line)) {
    std::vector<std::string_view> f;
    for (size_t pos = 0;;) {
      size_t tab = line.find('\t', pos);
      f.push_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
      if (tab == std::string_view::npos) break;
      pos = tab + 1;
    }
    if (f.size() != 10 || !f[0].starts_with(prefix)) continue;
    Pane p{std::string(f[0]), std::string(f[3]), paneStatusOf(f[4], f[5]), std::string(f[9]),
           mustAtoi(f[6]), mustAtoi(f[7]), mustAtoi(f[8])};
    bool active = f[1] == "1" && f[2] == "1";
    auto [it, fresh] = seen.try_emplace(p.session, panes.size());
    if (fresh) {
      panes.push_back(std::move(p));
    } else if (active) {
      panes[it->second] = std::move(p);
    }
  }
  return panes;
}

// What one tmux call says of each session: its environment and, for a live pane, its text.
struct PaneBulk {
  bool read = false;  // false: the session went away before tmux came to it
  std::map<std::string, std::string> env;
  std::string capture;
};

std::string nonce() {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r) r = uint64_t(getpid()) * 0x9e3779b97f4a7c15ULL;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(r));
  return buf;
}

// tmux stops a command list at its first failing command (a session that has just gone),
// so the rest is asked again in a further call; the gone session reads as absent.
std::vector<PaneBulk> readPanes(const std::vector<Pane>& panes) {
  std::vector<PaneBulk> out(panes.size());
  const std::string mark = "qv-board-" + nonce() + "-";
  size_t from = 0;
  while (from < panes.size()) {
    std::vector<std::string> args;
    for (size_t i = from; i < panes.size(); i++) {
      const std::string n = std::to_string(i);
      if (i > from) args.push_back(";");
      for (std::string_view w : {"show-environment", "-t"}) args.emplace_back(w);
      args.push_back(sessionTarget(panes[i].session));
      for (const std::string& w : {std::string(";"), std::string("display-message"), std::string("-p"),
                                   std::string("-t"), paneTarget(panes[i].session), mark + "env-" + n})
        args.push_back(w);
      if (panes[i].paneStatus == "alive") {
        for (const std::string& w : {std::string(";"), std::string("capture-pane"), std::string("-p"),
                                     std::string("-t"), paneTarget(panes[i].session), std::string("-S"),
                                     std::string("-50")})
          args.push_back(w);
      }
      for (const std::string& w : {std::string(";"), std::string("display-message"), std::string("-p"),
                                   std::string("-t"), paneTarget(panes[i].session), mark + "end-" + n})
        args.push_back(w);
    }
    std::string text = runCmd("tmux", args).output;
    size_t pos = 0;
    size_t i = from;
    for (; i < panes.size(); i++) {
      const std::string n = std::to_string(i);
      const std::string envMark = mark + "env-" + n + "\n", endMark = mark + "end-" + n + "\n";
      size_t env = text.find(envMark, pos);
      size_t end = env == std::string::npos ? env : text.find(endMark, env + envMark.size());
      if (end == std::string::npos) break;
      PaneBulk& b = out[i];
      b.read = true;
      LineCursor lines{std::string_view(text).substr(pos, env - pos)};
      std::string_view line;
      while (lines.next(line)) {
        size_t eq = line.find('=');
        if (eq != std::string_view::npos) b.env[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
      }
      b.capture = text.substr(env + envMark.size(), end - env - envMark.size());
      pos = end + endMark.size();
    }
    from = i + 1;  // session i failed: gone
  }
  return out;
}

// qv-<slug>-<YYMMDD-HHMMSS>-e<epic>-s<story>-<step>[-r<cycle>]
struct NameParts {
  std::string epic, story, step, cycle;
};

NameParts nameParts(const std::string& session) {
  NameParts p;
  RE2 re(R"(^qv-.*-\d{6}-\d{6}-e(.+?)-s(.+?)-([a-z]+)(?:-r(\d+))?$)");
  if (RE2::FullMatch(session, re, &p.epic, &p.story, &p.step, &p.cycle)) {
    // Names spell the points of ids as "_" (epic) and "-" (story).
    std::replace(p.epic.begin(), p.epic.end(), '_', '.');
    std::replace(p.story.begin(), p.story.end(), '-', '.');
  }
  return p;
}

}  // namespace

std::vector<BoardRow> gatherBoard(std::string_view prefix, const std::string& projectRoot) {
  std::vector<Pane> panes = listPanes(prefix);
  // This project's sessions are those that also started in its root: another project may
  // share the slug (inventory-api and inventory-web).
  if (!projectRoot.empty())
    std::erase_if(panes, [&](const Pane& p) { return !isProjectFolder(projectRoot, p.root); });
  std::vector<BoardRow> rows;
  if (panes.empty()) return rows;
  std::vector<PaneBulk> bulk = readPanes(panes);
  bool anyAlive = std::any_of(panes.begin(), panes.end(), [](const Pane& p) { return p.paneStatus == "alive"; });
  std::vector<ProcessInfo> procs = anyAlive ? listProcesses() : std::vector<ProcessInfo>{};
  const int64_t now = unixSeconds(nowUTC());
  for (size_t i = 0; i < panes.size(); i++) {
    const Pane& p = panes[i];
    const PaneBulk& b = bulk[i];
    SessionObservation o;
    o.present = b.read;
    std::string agent = b.env.contains("AI_AGENT") ? b.env.at("AI_AGENT") : "";
    if (o.present) {
      o.paneStatus = p.paneStatus;
      o.paneChangedAt = p.activity;
      if (p.paneStatus != "alive") {
        o.paneDeadAt = p.deadAt;
      } else {
        bool codex = readPaneText(o, b.capture, false, agent);
        if (agent.empty()) agent = codex ? "codex" : "claude";
        const int panePID = int(mustAtoi(p.pid));
        auto found = findPaneAgent(procs, panePID, codex ? "codex" : "claude");
        o.agentAlive = found.has_value();
        o.agentHeld = found && agentHeld(*found, panePID, [&](int pid) { return processIn(procs, pid); });
        const std::string& root = projectRoot.empty() ? p.root : projectRoot;
        auto journal = b.env.find("QUORVANE_JOURNAL");
        o.events = readJournalTail(
            sessionJournalPath(p.session, journal == b.env.end() ? "" : journal->second, root));
        if (p.created > 0) o.sessionAge = std::max<int64_t>(0, now - p.created);
        if (!o.agentAlive) o.exitStatus = recordedExitStatus(b.env);
      }
    }
    BoardRow row;
    row.session = p.session;
    NameParts n = nameParts(p.session);
    row.epic = n.epic;
    row.story = n.story;
    row.step = n.step;
    row.cycle = n.cycle;
    row.agent = agent;
    row.signal = combineSessionSignals(o);
    if (p.paneStatus == "alive" && b.read) {
      std::string capture = filterInputBox(b.capture);
      row.todosDone = countMatches(capture, "☒");
      row.todosTotal = row.todosDone + countMatches(capture, "☐");
    }
    row.ageSeconds = p.created > 0 ? std::max<int64_t>(0, now - p.created) : 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

Json rowJSON(const BoardRow& r) {
  return Json{{"session", r.session},
              {"epic", r.epic},
              {"story", r.story},
              {"step", r.step},
              {"cycle", r.cycle},
              {"agent", r.agent},
              {"state", phaseWord(r.signal.phase, PhaseReporter::board)},
              {"source", r.signal.source},
              {"since", r.signal.since},
              {"detail", r.signal.detail},
              {"todosDone", r.todosDone},
              {"todosTotal", r.todosTotal},
              {"ageSeconds", r.ageSeconds}};
}

std::string duration(int64_t s) {
  if (s < 0) s = 0;
  char buf[32];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(s));
  } else if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%lldm%02llds", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
  }
  return buf;
}

// Seconds since a UTC stamp of the form YYYY-MM-DDTHH:MM:SSZ; nothing for another text.
std::optional<int64_t> secondsSince(const std::string& stamp, int64_t now) {
  std::tm tm{};
  const char* end = strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (!end || *end) return std::nullopt;
  return now - int64_t(timegm(&tm));
}

}  // namespace

std::vector<std::vector<std::string>> boardCells(const std::vector<BoardRow>& rows, int64_t now) {
  std::vector<std::vector<std::string>> cells{
      {"SESSION", "EPIC", "STORY", "STEP", "CYCLE", "AGENT", "STATE", "SOURCE", "SINCE", "TODOS", "AGE"}};
  for (const auto& r : rows) {
    std::string state = std::string(phaseWord(r.signal.phase, PhaseReporter::board)) +
                        (r.signal.detail.empty() ? "" : " (" + r.signal.detail + ")");
    auto since = secondsSince(r.signal.since, now);
    cells.push_back({r.session, r.epic, r.story, r.step, r.cycle.empty() ? "-" : r.cycle, r.agent, state,
                     r.signal.source, since ? duration(*since) : "-",
                     r.todosTotal ? std::to_string(r.todosDone) + "/" + std::to_string(r.todosTotal) : "-",
                     duration(r.ageSeconds)});
  }
  return cells;
}

std::vector<std::string> boardLines(const std::vector<BoardRow>& rows, int64_t now) {
  std::vector<std::vector<std::string>> cells = boardCells(rows, now);
  std::vector<size_t> width(cells[0].size(), 0);
  for (const auto& row : cells) {
    for (size_t c = 0; c < row.size(); c++) width[c] = std::max(width[c], row[c].size());
  }
  std::vector<std::string> lines;
  for (const auto& row : cells) {
    std::string line;
    for (size_t c = 0; c < row.size(); c++) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

int cmdBoard(const Args& args) {
  Options opts = scanOptions(args, {"--slug"});
  auto has = [&](std::string_view w) { return hasFlag(opts.rest, w); };
  const bool all = has("--all");
  std::optional<std::string> slug = opts.last("--slug");
  if (all && slug) return writeUsageOf({"board"}, stderr, 1);
  // The project's sessions, their journals named by its root; with --slug, another
  // project's, their journals found through each session's start folder.
  BoardScope project;
  project.root = slug ? "" : getProjectRoot();
  project.prefix = "qv-" + (slug ? *slug : slugOf(project.root)) + "-";
  project.title = project.prefix.substr(3, project.prefix.size() - 4);
  // The working folder, taken as the project only because the board was started there.
  auto outside = [&] { return !slug && envStr("PROJECT_ROOT").empty() && !looksLikeProject(project.root); };
  if (has("--watch")) {
    auto watch = std::find(opts.rest.begin(), opts.rest.end(), "--watch");
    project.outside = outside();
    int64_t seconds = 2;
    if (watch + 1 != opts.rest.end() && isDecimal(*(watch + 1))) seconds = std::clamp<int64_t>(mustAtoi(*(watch + 1)), 1, 3600);
    return watchBoard(project, all, seconds);
  }
  std::vector<BoardRow> rows = all ? gatherBoard("qv-", "") : gatherBoard(project.prefix, project.root);
  if (has("--json")) {
    Json list = Json::array();
    for (const auto& r : rows) list.push_back(rowJSON(r));
    writeOut(mustJSON(list) + "\n");
    return 0;
  }
  std::string out;
  for (const auto& l : boardLines(rows, unixSeconds(nowUTC()))) out += l + "\n";
  if (rows.empty() && !all && outside()) out += outsideProjectLine(project.root) + "\n";
  writeOut(out);
  return 0;
}
