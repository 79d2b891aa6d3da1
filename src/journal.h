// The hook journal: one JSON line per hook event of a session, appended by session-hook
// under the user's private folder and read back (whole lines from an offset, or the tail)
// by session-state, the board and the monitor; what an event and the current turn say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "session_phase.h"
#include "util.h"

// One journal line, read back. Texts are empty and stopHookActive is unset when the event
// did not carry them.
struct JournalEvent {
  std::string event;             // hook_event_name
  std::string time;              // UTC, YYYY-MM-DDTHH:MM:SSZ
  int64_t unixMs = 0;            // the same moment in milliseconds, for ordering within a second
  std::string sessionId;         // the agent's own session id
  std::string notificationType;  // Notification: permission_prompt, idle_prompt, ...
  std::string error;             // StopFailure: rate_limit, ...
  std::string reason;            // SessionEnd: clear, logout, prompt_input_exit, other
  std::string source;            // SessionStart: startup, resume, clear, compact
  std::string message;           // Notification: the text shown, cut short
  std::optional<bool> stopHookActive;  // Stop
};

// The fields of a hook payload the journal keeps: top-level texts and the one boolean.
struct HookPayload {
  bool isObject = false;
  std::optional<std::string> event, sessionId, notificationType, error, reason, source, message;
  std::optional<bool> stopHookActive;
};
// Reads only the top level of the payload, so that a cut-off or half-broken payload still
// gives what came before the fault, and nothing of a long prompt is copied about.
HookPayload readHookPayload(std::string_view text);
// The journal line (with its line feed) for a payload, or nothing when it is no object with
// a text hook_event_name. Texts are cut so that a line stays small.
std::optional<std::string> journalLineOf(const HookPayload& p, TimePoint now);
// The same for a payload given as a JSON value.
std::optional<std::string> journalLine(const Json& payload, TimePoint now);
std::optional<JournalEvent> parseJournalLine(std::string_view line);

// Appends one line in one write. The journal is created (with `create`) private, never
// through a link, and only a regular file of our own is written (a name under /tmp can be
// planted).
void appendJournal(const std::string& path, const std::string& line, bool create);

// Whole lines of the journal from byte `offset` to its end (a partial last line is left for
// the next read); `offset` is moved past what was read. A journal that is missing, no
// regular file, or a link gives nothing. It is read `maxBytes` at a time; a piece without a
// line feed holds no whole line and is skipped, so one overlong line never stops the reader.
std::vector<JournalEvent> readJournalFrom(const std::string& path, uint64_t& offset, size_t maxBytes = 1 << 20);
// The events in the last `tailBytes` of the journal, oldest first.
std::vector<JournalEvent> readJournalTail(const std::string& path, size_t tailBytes = 64 * 1024);

// The project root whose hash names a hook's journal: PROJECT_ROOT, else the folder the
// agent was started in (CLAUDE_PROJECT_DIR, spelled as the working folder when that is the
// same folder), else the working folder. Claude Code runs hooks in the agent's current
// folder, which moves when the agent changes folder; its project folder does not.
std::string hookProjectRoot();
// The journal a session's events go to: the one spawn fixed in the session's environment
// (QUORVANE_JOURNAL, when it names a journal of this session), else the one named by the
// hash of `projectRoot`, for sessions made before spawn fixed it.
std::string sessionJournalPath(const std::string& session, const std::string& envJournal,
                               const std::string& projectRoot);
// The project's Claude Code settings register session-hook: .claude/settings.json or
// settings.local.json under the root. (A .codex/hooks.json there is no sign: Codex runs only
// the hooks file of its own home.)
bool projectRegistersSessionHook(const std::string& projectRoot);
// The session's hooks can add to the journal at `path`: it is a regular file of this user,
// or its folder lets this user make it, and that file system has room left. Where it cannot
// be written (another user's file at the name, a full disk), missing events say nothing.
bool journalWritable(const std::string& path);

// What one journal event says of the session: its state and detail, or nothing for an
// event that says nothing of it (a Notification of another kind, an unknown event).
struct EventMeaning {
  SessionPhase phase = SessionPhase::unknown;
  std::string detail;
};
std::optional<EventMeaning> eventMeaning(const JournalEvent& e);

// What the journal says of the current turn, folded event by event in the journal's order.
// The turn begins at the newest UserPromptSubmit; a Stop or StopFailure after it ends the
// turn whenever it came. Without any prompt in the journal, only an end newer than the
// watch's start counts: an older one belongs to a turn nobody asked about. A permission
// Notification in the current turn (by the same test) stands until the turn ends.
struct TurnSignals {
  bool prompted = false;   // a UserPromptSubmit was seen
  bool started = false;    // the agent's own SessionStart or prompt was seen: it ran
  std::optional<JournalEvent> end;  // the Stop or StopFailure that ended the current turn
  std::optional<JournalEvent> permission;  // the first permission Notification of the current turn
};
void foldTurn(TurnSignals& t, const JournalEvent& e, int64_t watchStartMs);
