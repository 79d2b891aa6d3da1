// quorvane board: one row per session of a project (or of all projects), judged by the
// rules of session-state from observations gathered in bulk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session_state.h"

struct BoardRow {
  std::string session;
  std::string epic, story, step, cycle;  // read from the name; empty when it has another form
  std::string agent;                     // AI_AGENT, else what the pane shows
  SessionSignal signal;
  int64_t todosDone = 0, todosTotal = 0;
  int64_t ageSeconds = 0;
};

// The sessions whose names begin with `prefix`, in tmux's order. With a `projectRoot`, only
// those that started in it (isProjectFolder), their journals named by it; without, every
// session of the prefix, its journal named by its own start folder.
std::vector<BoardRow> gatherBoard(std::string_view prefix, const std::string& projectRoot);
// The table's cells: the header, then one line of cells per row.
std::vector<std::vector<std::string>> boardCells(const std::vector<BoardRow>& rows, int64_t now);
// The table: a header line and one line per row, columns padded to line up.
std::vector<std::string> boardLines(const std::vector<BoardRow>& rows, int64_t now);
