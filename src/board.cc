// quorvane board: all of a project's sessions on one screen, each judged by session-state's
// rules. The observations are gathered in bulk, so that the cost does not grow by a few
// processes per session: one tmux list-panes for every pane, one tmux call holding the
// environment and pane text of every session (both tmux.cc's), one process table.
#include "board.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "board_watch.h"
#include "command_table.h"
#include "commands.h"
#include "format.h"
#include "frontmatter.h"
#include "journal.h"
#include "json.h"
#include "proc_table.h"
#include "project.h"
#include "session_state.h"
#include "status_checks.h"
#include "text.h"
#include "tmux.h"

std::vector<BoardRow> gatherBoard(std::string_view prefix, const std::string& projectRoot) {
  std::vector<ListedPane> panes = tmuxListPanes(prefix);
  // This project's sessions are those that also started in its root: another project may
  // share the slug (inventory-api and inventory-web).
  if (!projectRoot.empty())
    std::erase_if(panes, [&](const ListedPane& p) { return !isProjectFolder(projectRoot, p.root); });
  std::vector<BoardRow> rows;
  if (panes.empty()) return rows;
  std::vector<PaneReading> bulk = tmuxReadPanes(panes);
  // One look at the processes for every row, read only if a live pane asks.
  const ProcTable procs;
  const int64_t now = unixSeconds(nowUTC());
  for (size_t i = 0; i < panes.size(); i++) {
    const ListedPane& p = panes[i];
    const PaneReading& b = bulk[i];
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
        o.agentHeld = found && agentHeld(*found, panePID, procs);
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
    SessionNameParts n = parseSessionName(p.session);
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

// Shows the two largest units and drops the rest: 59 gives "59s", 125 gives "2m05s" and 3700 gives
// "1h01m". A negative span, as from a stamp in the future, counts as 0.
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
  // strptime returns where it stopped, so anything after the Z makes the stamp invalid. timegm
  // then reads the fields as UTC; mktime would take them as local time.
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

int cmdBoard(const Words& words) {
  const bool all = words.flag("--all");
  std::optional<std::string> slug = words.last("--slug");
  if (all && slug) return writeUsageOf({"board"}, stderr, 1);
  // The project's sessions, their journals named by its root; with --slug, another
  // project's, their journals found through each session's start folder.
  BoardScope project;
  project.root = slug ? "" : getProjectRoot();
  project.prefix = "qv-" + (slug ? *slug : slugOf(project.root)) + "-";
  project.title = project.prefix.substr(3, project.prefix.size() - 4);
  // The working folder, taken as the project only because the board was started there.
  auto outside = [&] { return !slug && envStr("PROJECT_ROOT").empty() && !looksLikeProject(project.root); };
  // The first --watch's seconds count.
  if (auto watch = words.inOrder({"--watch"}); !watch.empty()) {
    project.outside = outside();
    int64_t seconds = 2;
    if (isDecimal(watch[0].value)) seconds = std::clamp<int64_t>(mustAtoi(watch[0].value), 1, 3600);
    return watchBoard(project, all, seconds);
  }
  std::vector<BoardRow> rows = all ? gatherBoard("qv-", "") : gatherBoard(project.prefix, project.root);
  if (words.flag("--json")) {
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
