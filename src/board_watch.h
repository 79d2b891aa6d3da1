// quorvane board --watch: the board redrawn on the terminal, with a selected row and keys to
// attach to a session, read its last lines, kill it, and show every project. The layout and
// the keys are pure functions here; the terminal loop is watchBoard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"

// Where the board looks: a session-name prefix, the root that names journals ("" for each
// session's start folder), the title, and whether the working folder is no project at all.
struct BoardScope {
  std::string prefix, root, title;
  bool outside = false;
};

// The line the board shows, in place of rows, when it looks at the working folder's sessions
// and that folder is no project.
std::string outsideProjectLine(const std::string& root);
// True when `root` holds what a project of the workflow has (_kwel/, _kwel-output/, .git).
bool looksLikeProject(const std::string& root);

// Terminal columns of a text: one per character (UTF-8 code point).
size_t displayWidth(std::string_view s);
// The text cut to `width` columns at a character boundary.
std::string cutToWidth(std::string_view s, size_t width);
// The text in at most `width` columns, its middle replaced by "…" when it is longer; more of
// its end is kept (a session name's story and step), some of its start.
std::string shortenMiddle(std::string_view s, size_t width);

// The table's lines within `cols` columns: the state is never cut, the session name is
// shortened in its middle, and when that is not enough the columns that matter least go
// (cycle, source, epic, step, story, agent, age, since, todos, in that order).
std::vector<std::string> fitBoardLines(const std::vector<std::vector<std::string>>& cells, size_t cols);

// One key as the terminal sends it.
struct KeyPress {
  enum Kind { Up, Down, Enter, Escape, Interrupt, Char } kind;
  char ch = 0;
};
// The keys in what one read gave: arrows (CSI and SS3 forms), Enter, Escape, Ctrl-C and
// plain characters; other escape sequences are passed over.
std::vector<KeyPress> decodeKeys(std::string_view bytes);

// What the watch shows and where its selection stands.
struct WatchView {
  enum Mode { Table, Lines, Confirm } mode = Table;
  size_t selected = 0;
  std::string selectedSession;  // the selection follows its session across refreshes
  bool all = false;             // every project's sessions, not the scope's
  std::string message;          // shown on the bottom line until the next key
};
// What a key asks of the loop after it changed the view.
enum class WatchAction { None, Redraw, Toggle, Attach, ShowLines, Kill, Quit };
// The effect of one key on the view, given the rows shown; pure, so that the keys can be
// checked without a terminal.
WatchAction applyKey(WatchView& view, const KeyPress& key, const std::vector<BoardRow>& rows);
// Keeps the selection on its session after the rows changed, else at the same place.
void followSelection(WatchView& view, const std::vector<BoardRow>& rows);

// The rows of a refresh with the sessions of the previous one that are no longer there
// added as "gone", each where tmux's name order puts it: a session that ended stays one
// refresh, so that it does not just disappear.
std::vector<BoardRow> withGoneRows(const std::vector<BoardRow>& fresh, const std::vector<BoardRow>& previous);

// Redraws until q, Ctrl-C or a signal that ends the program, or until the terminal goes away.
int watchBoard(const BoardScope& scope, bool all, int64_t seconds);
