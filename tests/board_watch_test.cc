// The board's watch without a terminal: the layout within a width, the keys as terminals
// send them, what each key does to the view, and sessions that end.
#include "board_watch.h"

#include <gtest/gtest.h>

namespace {

using P = SessionPhase;

BoardRow row(const std::string& session, SessionPhase phase, const std::string& detail = "") {
  BoardRow r;
  r.session = session;
  r.epic = "3";
  r.story = "3.12";
  r.step = "review";
  r.cycle = "2";
  r.agent = "claude";
  r.signal.phase = phase;
  r.signal.source = "hook";
  r.signal.detail = detail;
  r.todosDone = 3;
  r.todosTotal = 7;
  r.ageSeconds = 4000;
  return r;
}

// Names of 43 characters, as a project slug of eight letters makes them.
const std::string kName1 = "qv-inventor-261221-035111-e3-s3-12-review-r2";
const std::string kName2 = "qv-inventor-261221-040502-e3-s3-13-dev";

TEST(BoardLayout, FitsTheWidthKeepingTheStateWhole) {
  std::vector<BoardRow> rows{row(kName1, P::waitingForPermission, "Bash"), row(kName2, P::working)};
  auto cells = boardCells(rows, 0);
  for (size_t cols : {200, 120, 100, 80, 72, 60, 50}) {
    SCOPED_TRACE(cols);
    std::vector<std::string> lines = fitBoardLines(cells, cols);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("SESSION")) << lines[0];
    EXPECT_NE(lines[0].find("STATE"), std::string::npos) << lines[0];
    for (size_t i = 0; i < rows.size(); i++) {
      const std::string& line = lines[i + 1];
      EXPECT_LE(displayWidth(line), cols) << line;
      EXPECT_NE(line.find(cells[i + 1][6]), std::string::npos) << line;  // the whole state
      const std::string& name = rows[i].session;
      if (line.starts_with(name + " ")) continue;  // room for the whole name
      // Else shortened in its middle: its start and its end stay.
      std::string shown = line.substr(0, line.find(' '));
      EXPECT_NE(shown.find("…"), std::string::npos) << line;
      EXPECT_TRUE(name.starts_with(shown.substr(0, shown.find("…")))) << line;
      EXPECT_TRUE(name.ends_with(shown.substr(shown.find("…") + std::string("…").size()))) << line;
    }
  }
  // With room to spare, the layout is the one-shot table's.
  EXPECT_EQ(fitBoardLines(cells, 500), boardLines(rows, 0));
}

TEST(BoardLayout, ShortenMiddle) {
  struct Case {
    std::string text;
    size_t width;
    std::string want;
  } cases[] = {
      {"abcdefghij", 10, "abcdefghij"}, {"abcdefghij", 7, "ab…ghij"}, {"abcdefghij", 3, "…ij"},
      {"abcdefghij", 2, "ab"},          {"☒☐☒☐☒☐☒☐", 5, "☒…☐☒☐"},   {"", 4, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortenMiddle(c.text, c.width), c.want) << c.text << " in " << c.width;
    EXPECT_LE(displayWidth(shortenMiddle(c.text, c.width)), c.width);
  }
}

std::string kinds(const std::vector<KeyPress>& keys) {
  std::string out;
  for (const auto& k : keys) {
    switch (k.kind) {
      case KeyPress::Up: out += "U"; break;
      case KeyPress::Down: out += "D"; break;
      case KeyPress::Enter: out += "E"; break;
      case KeyPress::Escape: out += "X"; break;
      case KeyPress::Interrupt: out += "C"; break;
      case KeyPress::Char: out += std::string("'") + k.ch; break;
    }
  }
  return out;
}

TEST(BoardKeys, DecodesWhatTerminalsSend) {
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {"\x1b[A\x1b[B", "UD"},      // cursor keys
      {"\x1bOA\x1bOB", "UD"},      // in application mode
      {"\x1b[1;5A", "U"},          // with a modifier
      {"\x1b[5~\x1b[H", ""},       // other keys are passed over
      {"jk\r\n", "'j'kEE"},        //
      {"\x1b", "X"},               // Escape alone
      {"\x03q", "C'q"},            //
      {"x\x1b[By", "'xD'y"},       //
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(decodeKeys(c.bytes)), c.want) << testing::PrintToString(c.bytes);
}

TEST(BoardKeys, EachKeysEffect) {
  const std::vector<BoardRow> rows{row("qv-a", P::working), row("qv-b", P::turnComplete), row("qv-c", P::gone)};
  struct Case {
    std::string keys;
    size_t selected;
    WatchView::Mode mode;
    WatchAction last;
    bool all = false;
  } cases[] = {
      {"j", 1, WatchView::Table, WatchAction::Redraw},
      {"jjjj", 2, WatchView::Table, WatchAction::Redraw},  // stays on the last row
      {"jk", 0, WatchView::Table, WatchAction::Redraw},
      {"\x1b[B\x1b[B\x1b[A", 1, WatchView::Table, WatchAction::Redraw},
      {"k", 0, WatchView::Table, WatchAction::Redraw},  // stays on the first row
      {"\r", 0, WatchView::Table, WatchAction::Attach},
      {"jl", 1, WatchView::Lines, WatchAction::ShowLines},
      {"lj", 0, WatchView::Table, WatchAction::Redraw},  // any key leaves the lines
      {"x", 0, WatchView::Confirm, WatchAction::Redraw},
      {"xy", 0, WatchView::Table, WatchAction::Kill},
      {"xn", 0, WatchView::Table, WatchAction::Redraw},
      {"xj", 0, WatchView::Table, WatchAction::Redraw},  // anything but y keeps the session
      {"jjx", 2, WatchView::Table, WatchAction::Redraw},  // a gone session cannot be killed,
      {"jj\r", 2, WatchView::Table, WatchAction::Redraw},  // attached to
      {"jjl", 2, WatchView::Table, WatchAction::Redraw},   // or read
      {"a", 0, WatchView::Table, WatchAction::Toggle, true},
      {"aa", 0, WatchView::Table, WatchAction::Toggle, false},
      {"q", 0, WatchView::Table, WatchAction::Quit},
      {"x\x03", 0, WatchView::Confirm, WatchAction::Quit},
      {"z", 0, WatchView::Table, WatchAction::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    WatchView view;
    followSelection(view, rows);
    WatchAction last = WatchAction::None;
    for (const auto& k : decodeKeys(c.keys)) last = applyKey(view, k, rows);
    EXPECT_EQ(view.selected, c.selected);
    EXPECT_EQ(view.selectedSession, rows[c.selected].session);
    EXPECT_EQ(view.mode, c.mode);
    EXPECT_EQ(int(last), int(c.last));
    EXPECT_EQ(view.all, c.all);
  }
  // Without rows nothing moves, and an action says why it did nothing.
  WatchView empty;
  EXPECT_EQ(int(applyKey(empty, {KeyPress::Down}, {})), int(WatchAction::None));
  EXPECT_EQ(int(applyKey(empty, {KeyPress::Enter}, {})), int(WatchAction::Redraw));
  EXPECT_FALSE(empty.message.empty());
}

TEST(BoardKeys, SelectionFollowsItsSession) {
  WatchView view;
  std::vector<BoardRow> rows{row("qv-a", P::working), row("qv-b", P::working), row("qv-c", P::working)};
  followSelection(view, rows);
  applyKey(view, {KeyPress::Down}, rows);
  ASSERT_EQ(view.selectedSession, "qv-b");
  // A session before it ends: the selection stays on qv-b.
  rows.erase(rows.begin());
  followSelection(view, rows);
  EXPECT_EQ(view.selected, 0u);
  EXPECT_EQ(view.selectedSession, "qv-b");
  // qv-b itself goes: the selection stays at its place, on the session now there.
  rows.erase(rows.begin());
  followSelection(view, rows);
  EXPECT_EQ(view.selected, 0u);
  EXPECT_EQ(view.selectedSession, "qv-c");
}

TEST(BoardGone, EndedSessionStaysOneRefresh) {
  auto names = [](const std::vector<BoardRow>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.session + ":" + std::string(phaseWord(r.signal.phase, PhaseReporter::board)) + " ";
    return out;
  };
  std::vector<BoardRow> first{row("qv-a", P::working), row("qv-b", P::working), row("qv-c", P::working)};
  std::vector<BoardRow> second{row("qv-a", P::working), row("qv-c", P::turnComplete), row("qv-d", P::working)};
  std::vector<BoardRow> shown = withGoneRows(second, first);
  EXPECT_EQ(names(shown), "qv-a:working qv-b:gone qv-c:turn_complete qv-d:working ");
  EXPECT_EQ(shown[1].story, "3.12");  // what was known of it stays
  EXPECT_EQ(shown[1].todosTotal, 0);
  // The refresh after, it is no longer there; nor is anything new gone.
  EXPECT_EQ(names(withGoneRows(second, second)), "qv-a:working qv-c:turn_complete qv-d:working ");
  EXPECT_EQ(names(withGoneRows({}, {row("qv-z", P::working)})), "qv-z:gone ");
}

}  // namespace
