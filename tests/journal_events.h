// Journal events as the journal gives them back, for the tables of rules that read them
// (the current turn, session-state, the one vocabulary of states).
#pragma once

#include <cstdint>
#include <string>

#include "journal.h"

// An event at `unixMs`, its time "t<seconds>", with one detail field set to `value`.
inline JournalEvent ev(std::string event, int64_t unixMs, std::string detailField = "", std::string value = "") {
  JournalEvent e;
  e.event = std::move(event);
  e.unixMs = unixMs;
  e.time = "t" + std::to_string(unixMs / 1000);
  if (detailField == "notificationType") e.notificationType = value;
  if (detailField == "error") e.error = value;
  if (detailField == "reason") e.reason = value;
  if (detailField == "source") e.source = value;
  if (detailField == "message") e.message = value;
  return e;
}
