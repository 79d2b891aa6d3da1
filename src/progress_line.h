// The monitor's progress line: one line on a terminal's error stream, rewritten in place
// while the monitor waits and cleared before its result; nothing at all when the error
// stream is no terminal (a pipe or a file reads the same as before).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct ProgressLine {
  bool on = false;     // the error stream is a terminal and the line is wanted
  bool drawn = false;  // something is on the line that a clear must remove
  std::chrono::steady_clock::time_point start;
  int64_t budgetMinutes = 0, maxPolls = 0;
  int64_t poll = 0, done = 0, total = 0;
  std::string state = "waiting";
};

ProgressLine progressLine(bool wanted, std::chrono::steady_clock::time_point start, int64_t budgetMinutes,
                          int64_t maxPolls);
// What the latest poll found; the line is redrawn.
void noteProgress(ProgressLine& p, int64_t poll, const std::string& state, int64_t done, int64_t total);
// "monitor 2m05s of 60m, poll 3/30, in_progress, todos 3/7"
std::string progressText(const ProgressLine& p, int64_t elapsedSeconds);
// Rewrites the line (cut to the terminal's width, so that it never wraps).
void drawProgress(ProgressLine& p);
void clearProgress(ProgressLine& p);
