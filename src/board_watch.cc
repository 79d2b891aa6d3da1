#include "board_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "format.h"
#include "fs.h"
#include "process.h"
#include "session_state.h"
#include "text.h"
#include "tmux.h"
#include "util.h"

bool looksLikeProject(const std::string& root) {
  for (const char* mark : {"_kwel", "_kwel-output", ".git"}) {
    struct stat st{};
    if (lstat(joinPath({root, mark}).c_str(), &st) == 0) return true;
  }
  return false;
}

std::string outsideProjectLine(const std::string& root) {
  return "No project here: " + root +
         " has no _kwel/, _kwel-output/ or .git, and no session was started in it. "
         "`quorvane board --all` shows the sessions of every project.";
}

size_t displayWidth(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string cutToWidth(std::string_view s, size_t width) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (n++ == width) return std::string(s.substr(0, i));
  }
  return std::string(s);
}

namespace {

// The last `width` characters of `s`.
std::string lastChars(std::string_view s, size_t width) {
  size_t total = displayWidth(s);
  if (total <= width) return std::string(s);
  size_t skip = total - width, n = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (n++ == skip) return std::string(s.substr(i));
  }
  return "";
}

}  // namespace

std::string shortenMiddle(std::string_view s, size_t width) {
  if (displayWidth(s) <= width) return std::string(s);
  if (width < 3) return cutToWidth(s, width);
  size_t head = (width - 1) / 3;
  return cutToWidth(s, head) + "…" + lastChars(s, width - 1 - head);
}

std::vector<std::string> fitBoardLines(const std::vector<std::vector<std::string>>& cells, size_t cols) {
  if (cells.empty()) return {};
  const size_t ncols = cells[0].size();
  std::vector<size_t> width(ncols, 0);
  for (const auto& row : cells) {
    for (size_t c = 0; c < row.size() && c < ncols; c++) width[c] = std::max(width[c], displayWidth(row[c]));
  }
  // Only the name is ever shortened; the state (column 6) stays whole, since whole columns
  // go before it does.
  constexpr size_t kName = 0, kGap = 2, kMinName = 20;
  constexpr size_t kDropOrder[] = {4, 7, 1, 3, 2, 5, 10, 8, 9};
  std::vector<bool> shown(ncols, true);
  size_t nameWidth = width[kName];
  for (size_t dropped = 0;; dropped++) {
    size_t fixed = 0, count = 0;
    for (size_t c = 0; c < ncols; c++) {
      if (!shown[c]) continue;
      count++;
      if (c != kName) fixed += width[c];
    }
    fixed += kGap * (count - 1);
    size_t minName = std::min(width[kName], kMinName);
    bool last = dropped == std::size(kDropOrder) || kDropOrder[dropped] >= ncols;
    if (fixed + minName <= cols || last) {
      nameWidth = cols > fixed ? std::min(width[kName], cols - fixed) : std::min(width[kName], size_t(1));
      break;
    }
    shown[kDropOrder[dropped]] = false;
  }
  width[kName] = nameWidth;
  std::vector<std::string> lines;
  for (const auto& row : cells) {
    std::vector<size_t> visible;
    for (size_t c = 0; c < ncols; c++) {
      if (shown[c]) visible.push_back(c);
    }
    std::string line;
    for (size_t i = 0; i < visible.size(); i++) {
      size_t c = visible[i];
      std::string text = c < row.size() ? row[c] : "";
      if (c == kName) text = shortenMiddle(text, nameWidth);
      line += text;
      if (i + 1 < visible.size()) line += std::string(width[c] - displayWidth(text) + kGap, ' ');
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<KeyPress> decodeKeys(std::string_view bytes) {
  std::vector<KeyPress> keys;
  for (size_t i = 0; i < bytes.size(); i++) {
    char c = bytes[i];
    if (c == '\x1b') {
      if (i + 1 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
        // CSI: parameters, then a final byte from @ to ~; SS3: one final byte.
        size_t j = i + 2;
        if (bytes[i + 1] == '[') {
          while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7E)) j++;
        }
        if (j < bytes.size()) {
          if (bytes[j] == 'A') keys.push_back({KeyPress::Up});
          if (bytes[j] == 'B') keys.push_back({KeyPress::Down});
        }
        i = j;
        continue;
      }
      keys.push_back({KeyPress::Escape});
    } else if (c == '\r' || c == '\n') {
      keys.push_back({KeyPress::Enter});
    } else if (c == 3) {
      keys.push_back({KeyPress::Interrupt});
    } else {
      keys.push_back({KeyPress::Char, c});
    }
  }
  return keys;
}

void followSelection(WatchView& view, const std::vector<BoardRow>& rows) {
  for (size_t i = 0; i < rows.size(); i++) {
    if (rows[i].session == view.selectedSession) {
      view.selected = i;
      return;
    }
  }
  view.selected = rows.empty() ? 0 : std::min(view.selected, rows.size() - 1);
  view.selectedSession = rows.empty() ? "" : rows[view.selected].session;
}

WatchAction applyKey(WatchView& view, const KeyPress& key, const std::vector<BoardRow>& rows) {
  if (key.kind == KeyPress::Interrupt) return WatchAction::Quit;
  view.message.clear();
  const bool isChar = key.kind == KeyPress::Char;
  const char ch = isChar ? key.ch : 0;
  if (view.mode == WatchView::Lines) {  // any key goes back to the table
    view.mode = WatchView::Table;
    return WatchAction::Redraw;
  }
  if (view.mode == WatchView::Confirm) {
    view.mode = WatchView::Table;
    return ch == 'y' || ch == 'Y' ? WatchAction::Kill : WatchAction::Redraw;
  }
  auto select = [&](size_t i) {
    view.selected = i;
    view.selectedSession = rows[i].session;
    return WatchAction::Redraw;
  };
  const bool gone = !rows.empty() && rows[view.selected].signal.phase == SessionPhase::gone;
  if (key.kind == KeyPress::Up || ch == 'k') {
    return rows.empty() ? WatchAction::None : select(view.selected > 0 ? view.selected - 1 : 0);
  }
  if (key.kind == KeyPress::Down || ch == 'j') {
    return rows.empty() ? WatchAction::None : select(std::min(view.selected + 1, rows.size() - 1));
  }
  if (ch == 'q' || ch == 'Q') return WatchAction::Quit;
  if (ch == 'a' || ch == 'A') {
    view.all = !view.all;
    return WatchAction::Toggle;
  }
  if (key.kind == KeyPress::Enter || ch == 'l' || ch == 'x') {
    if (rows.empty()) {
      view.message = "no session to act on";
      return WatchAction::Redraw;
    }
    if (gone) {
      view.message = rows[view.selected].session + " is gone";
      return WatchAction::Redraw;
    }
    if (key.kind == KeyPress::Enter) return WatchAction::Attach;
    if (ch == 'l') {
      view.mode = WatchView::Lines;
      return WatchAction::ShowLines;
    }
    view.mode = WatchView::Confirm;
    return WatchAction::Redraw;
  }
  return WatchAction::None;
}

std::vector<BoardRow> withGoneRows(const std::vector<BoardRow>& fresh, const std::vector<BoardRow>& previous) {
  std::vector<BoardRow> out = fresh;
  for (const auto& old : previous) {
    bool still = std::any_of(fresh.begin(), fresh.end(), [&](const BoardRow& r) { return r.session == old.session; });
    if (still) continue;
    BoardRow gone = old;
    gone.signal = combineSessionSignals(SessionObservation{});  // the state of a session that is not there
    gone.signal.detail.clear();  // "gone" says it all, and keeps the column narrow
    gone.todosDone = gone.todosTotal = 0;
    auto at = std::find_if(out.begin(), out.end(), [&](const BoardRow& r) { return r.session > old.session; });
    out.insert(at, std::move(gone));
  }
  return out;
}

namespace {

// Writes all of `s` to the terminal; false once it is gone.
bool writeTerminal(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(STDOUT_FILENO, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(size_t(n));
  }
  return true;
}

constexpr std::string_view kReverse = "\x1b[7m", kPlain = "\x1b[27m";

struct Screen {
  size_t cols = 80, height = 24;
};

Screen screenSize() {
  Screen s;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    s.cols = ws.ws_col;
    s.height = std::max<size_t>(ws.ws_row, 4);
  }
  return s;
}

// What a frame shows besides the view.
struct FrameData {
  const BoardScope& scope;
  const std::vector<BoardRow>& rows;
  const std::vector<std::string>& paneLines;  // the lines view's text
  std::string refreshedAt;                    // local time of the last refresh
  int64_t seconds;
};

std::string keysLine(const WatchView& view) {
  return std::string("↑↓/jk select  Enter attach  l last lines  x kill  a ") +
         (view.all ? "this project" : "all projects") + "  q quit";
}

std::string frameText(const WatchView& view, const FrameData& d, Screen scr) {
  std::vector<std::string> lines;
  std::string bottom;
  if (view.mode == WatchView::Lines) {
    lines.push_back(cutToWidth("last lines of " + view.selectedSession + "  updated " + d.refreshedAt, scr.cols));
    size_t room = scr.height - 2;
    size_t from = d.paneLines.size() > room ? d.paneLines.size() - room : 0;
    for (size_t i = from; i < d.paneLines.size(); i++) lines.push_back(cutToWidth(d.paneLines[i], scr.cols));
    bottom = cutToWidth("any key: back to the board", scr.cols);
  } else {
    std::string title = view.all ? "all projects" : d.scope.title;
    size_t gone = size_t(std::count_if(d.rows.begin(), d.rows.end(), [](const BoardRow& r) { return r.signal.phase == SessionPhase::gone; }));
    lines.push_back(cutToWidth(title + "  " + std::to_string(d.rows.size() - gone) + " sessions" +
                                   (gone ? ", " + std::to_string(gone) + " gone" : "") + "  every " +
                                   std::to_string(d.seconds) + "s  updated " + d.refreshedAt,
                               scr.cols));
    std::vector<std::string> table = fitBoardLines(boardCells(d.rows, unixSeconds(nowUTC())), scr.cols);
    lines.push_back(cutToWidth(table[0], scr.cols));
    if (d.rows.empty() && d.scope.outside && !view.all) lines.push_back(cutToWidth(outsideProjectLine(d.scope.root), scr.cols));
    // The rows that fit, scrolled so that the selected one shows.
    size_t room = scr.height - 3;
    size_t count = d.rows.size();
    size_t visible = count > room ? room - 1 : count;
    size_t top = view.selected >= visible ? view.selected - visible + 1 : 0;
    for (size_t i = top; i < top + visible && i < count; i++) {
      std::string text = cutToWidth(table[i + 1], scr.cols);
      if (i == view.selected) text = std::string(kReverse) + text + std::string(kPlain);
      lines.push_back(std::move(text));
    }
    if (visible < count) {
      lines.push_back("... rows " + std::to_string(top + 1) + "-" + std::to_string(top + visible) + " of " +
                      std::to_string(count));
    }
    if (view.mode == WatchView::Confirm) {
      bottom = std::string(kReverse) + cutToWidth("kill " + view.selectedSession + "? y/n", scr.cols) + std::string(kPlain);
    } else {
      bottom = cutToWidth(view.message.empty() ? keysLine(view) : view.message, scr.cols);
    }
  }
  std::string out = "\x1b[H";
  for (const auto& l : lines) out += l + "\x1b[K\r\n";
  out += "\x1b[J\x1b[" + std::to_string(scr.height) + ";1H" + bottom + "\x1b[K";
  return out;
}

// The pane's last lines, trailing empty ones left out.
std::vector<std::string> lastPaneLines(const std::string& session, size_t count) {
  TmuxText t = tmuxCapturePane(session, -int(count));
  std::vector<std::string> lines;
  if (t.error) {
    lines.push_back("the pane cannot be read: " + std::string(trimSpace(t.text)));
    return lines;
  }
  for (std::string_view l : trimLines(t.text)) lines.emplace_back(l);
  while (!lines.empty() && trimSpace(lines.back()).empty()) lines.pop_back();
  return lines;
}

// The terminal in the board's mode (keys one by one, no echo, the alternate screen) or
// back as it was, for a program that takes it over.
struct Terminal {
  termios saved{};
  bool raw(bool on) {
    termios t = saved;
    if (on) {
      t.c_lflag &= tcflag_t(~(ICANON | ECHO));
      t.c_cc[VMIN] = 0;
      t.c_cc[VTIME] = 0;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    return writeTerminal(on ? "\x1b[?1049h\x1b[?25l" : "\x1b[?25h\x1b[?1049l");
  }
};

// Enter: inside tmux the client that shows the board switches to the session; outside,
// tmux attach takes the terminal (of the server the board reads) until the user detaches.
std::string attachTo(const std::string& session, Terminal& term, bool& alive) {
  if (!envStr("TMUX").empty()) {
    TmuxText r = tmuxSwitchClient(session);
    return r.error ? "switch-client failed: " + std::string(trimSpace(r.text.empty() ? r.error->message : r.text)) : "";
  }
  term.raw(false);
  TmuxText r = tmuxAttachSession(session);
  alive = term.raw(true);
  return r.error ? "attach failed: " + r.error->message : "";
}

}  // namespace

int watchBoard(const BoardScope& scope, bool all, int64_t seconds) {
  Terminal term;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &term.saved) != 0) {
    writeErr("board: --watch needs a terminal\n");
    return 1;
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) sigaddset(&mask, s);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &mask, &old);
  signal(SIGPIPE, SIG_IGN);
  int sigfd = signalfd(-1, &mask, SFD_CLOEXEC);
  bool alive = term.raw(true);

  const BoardScope everything{"qv-", "", "all projects", false};
  WatchView view;
  view.all = all;
  std::vector<BoardRow> gathered, shown;  // the last refresh's sessions, and with the gone ones
  std::vector<std::string> paneLines;
  std::string refreshedAt;
  using Clock = std::chrono::steady_clock;
  // Refreshes keep their own beat: a key redraws at once and never moves the next one.
  Clock::time_point due = Clock::now();
  auto refresh = [&] {
    Screen scr = screenSize();
    if (view.mode == WatchView::Lines) {
      paneLines = lastPaneLines(view.selectedSession, scr.height);
    } else {
      const BoardScope& s = view.all ? everything : scope;
      std::vector<BoardRow> fresh = gatherBoard(s.prefix, s.root);
      shown = withGoneRows(fresh, gathered);
      gathered = std::move(fresh);
      followSelection(view, shown);
    }
    refreshedAt = formatLocal(nowUTC(), "%H:%M:%S");
    due = Clock::now() + std::chrono::seconds(seconds);
  };
  auto draw = [&] {
    return writeTerminal(frameText(view, FrameData{scope, shown, paneLines, refreshedAt, seconds}, screenSize()));
  };
  while (alive) {
    if (Clock::now() >= due) {
      refresh();
      alive = draw();
      if (!alive) break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sigfd, POLLIN, 0}};
    int n = poll(fds, sigfd >= 0 ? 2 : 1, int(std::clamp<int64_t>(left, 0, 3600000)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (sigfd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo si{};
      if (read(sigfd, &si, sizeof si) == ssize_t(sizeof si) && si.ssi_signo == SIGWINCH) {
        alive = draw();
        continue;
      }
      if (si.ssi_signo == SIGHUP) alive = false;  // the terminal is gone: nothing more to write
      break;
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      alive = false;
      break;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    char buf[256];
    ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got <= 0) {
      alive = false;
      break;
    }
    bool quit = false, redraw = false;
    for (const KeyPress& k : decodeKeys(std::string_view(buf, size_t(got)))) {
      std::string session = view.selectedSession;
      switch (applyKey(view, k, shown)) {
        case WatchAction::None:
          break;
        case WatchAction::Redraw:
          redraw = true;
          break;
        case WatchAction::Quit:
          quit = true;
          break;
        case WatchAction::Toggle:
          gathered.clear();  // the other scope's sessions did not end
          due = Clock::now();
          break;
        case WatchAction::ShowLines:
          due = Clock::now();  // read the pane now
          break;
        case WatchAction::Kill:
          tmuxKillSession(session);
          due = Clock::now();  // shows it gone
          break;
        case WatchAction::Attach:
          view.message = attachTo(session, term, alive);
          due = Clock::now();
          break;
      }
      if (quit || !alive) break;
    }
    if (quit || !alive) break;
    if (redraw && Clock::now() < due) alive = draw();
  }
  if (alive) term.raw(false);
  tcsetattr(STDIN_FILENO, TCSANOW, &term.saved);
  if (sigfd >= 0) close(sigfd);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return 0;
}
