// monitor-session: waits in the foreground for an agent session to end (completed,
// stuck, crashed, gone, or out of polls or time) and reports how it ended in one line.
#pragma once

#include <cstdint>
#include <string>

// Seconds to sleep after a poll that found the session working or starting: the check's
// estimate, capped at 180 s for codex and 120 s otherwise; a starting session waits at
// least 10 s, so that an agent still drawing its first screen is not called stuck.
int64_t monitorWait(const std::string& sessionState, int64_t waitEstimate, bool codex);

// Prints the result line, JSON (keys in their fixed order) or CSV, and returns 0.
int outputMonitorResult(bool jsonOutput, const std::string& state, int64_t done, int64_t total,
                        const std::string& outputFile, const std::string& reason);

// The path of a non-empty file with the session's last output: `outputFile` itself, else
// a fresh fallback capture of the live session, else the session's output file; "" when
// none of them holds anything.
std::string verifyOrCreateOutput(const std::string& outputFile, const std::string& sessionName,
                                 const std::string& projectHash);
