/*
 * Builds a one-line status and rewrites it in place on standard error. A ProgressLine carries the
 * latest counts and whether text is on screen, so a clear writes something only after a draw.
 */
#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "format.h"

ProgressLine progressLine(bool wanted, std::chrono::steady_clock::time_point start, int64_t budgetMinutes,
                          int64_t maxPolls) {
  ProgressLine p;
  p.on = wanted && isatty(STDERR_FILENO);
  p.start = start;
  p.budgetMinutes = budgetMinutes;
  p.maxPolls = maxPolls;
  return p;
}

std::string progressText(const ProgressLine& p, int64_t elapsedSeconds) {
  // Seconds below ten get a leading zero: 125 gives 2m05s.
  const int64_t sec = elapsedSeconds % 60;
  std::string text = format("monitor %dm%s%ds of %dm, poll %d/%d, %s",
                            {elapsedSeconds / 60, sec < 10 ? "0" : "", sec, p.budgetMinutes, p.poll, p.maxPolls, p.state});
  if (p.total > 0) text += format(", todos %d/%d", {p.done, p.total});
  return text;
}

void drawProgress(ProgressLine& p) {
  if (!p.on) return;
  int64_t elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - p.start).count();
  std::string text = progressText(p, elapsed);
  winsize ws{};
  // One column stays free: at 80 columns, a text of 80 bytes or more is cut to 79. When the width
  // query fails the text stays whole.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && text.size() >= ws.ws_col)
    text.resize(ws.ws_col - 1);
  // Erasing after the text removes what a longer earlier line left behind.
  writeErr("\r" + text + "\x1b[K");
  p.drawn = true;
}

void noteProgress(ProgressLine& p, int64_t poll, const std::string& state, int64_t done, int64_t total) {
  p.poll = poll;
  p.state = state;
  p.done = done;
  p.total = total;
  drawProgress(p);
}

void clearProgress(ProgressLine& p) {
  if (!p.drawn) return;
  writeErr("\r\x1b[K");
  p.drawn = false;
}
