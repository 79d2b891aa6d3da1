// orchestrator-helper escalate: retry or hand the story to a human, by fixed limits.
#include "commands.h"
#include "format.h"
#include "json.h"
#include "util.h"

int orchestratorEscalate(const Words& args) {
  std::string trigger = args.size() > 0 ? args[0] : "";
  std::string context = args.size() > 1 ? args[1] : "";
  Json out;
  if (trigger == "session-crash") {
    int64_t retries = parseContextInt(context, "retries");
    if (retries < envInt("MAX_CRASH_RETRIES", 2)) {
      out = {{"action", "retry"}, {"escalate", false}};
    } else {
      out = {{"escalate", true}, {"reason", format("Session crashed after %d retries", {retries})}};
    }
  } else if (trigger == "story-validation") {
    int64_t created = parseContextInt(context, "created");
    if (created == 0) {
      out = {{"escalate", true}, {"reason", "No story file created"}};
    } else if (created > 1) {
      out = {{"escalate", true}, {"reason", format("Runaway creation: %d files", {created})}};
    } else {
      out = {{"escalate", false}};
    }
  } else if (trigger == "review-loop") {
    int64_t cycles = parseContextInt(context, "cycles");
    int64_t limit = envInt("MAX_REVIEW_CYCLES", 5);
    if (cycles < limit) {
      out = {{"escalate", false}};
    } else {
      out = {{"escalate", true}, {"reason", format("Review loop exceeded max cycles (%d/%d)", {cycles, limit})}};
    }
  } else {
    out = {{"escalate", false}, {"reason", "Unknown trigger"}};
  }
  writeJSON(out);
  return 0;
}
