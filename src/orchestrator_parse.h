// orchestrator-helper parse-output: a short verdict on a finished session's output,
// asked of a small model through one print-mode claude call.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "args.h"

inline constexpr std::chrono::seconds parseOutputTimeout{120};

// The step's instruction and answer template, then the session text between "---" lines.
std::string buildParsePrompt(std::string_view stepType, std::string_view content);
// The model's verdict: the object that holds "status", from the first fenced json block,
// else the first complete object of the reply; "" when no object holds it. On one line as
// the model wrote it, or compact in its key order when it spread over lines.
std::string extractVerdict(std::string_view reply);
// The fallback without a verdict: the first one-line JSON text in the answer (per line,
// first "{" to last "}"), or "".
std::string extractJSONLine(std::string_view result);

struct ParseOutputAnswer {
  std::string line;  // printed with a line feed
  int status = 0;
};
// The whole action with the model call bounded by `timeout`.
ParseOutputAnswer parseSessionOutput(const Args& args, std::chrono::milliseconds timeout);
