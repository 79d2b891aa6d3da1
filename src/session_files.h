// The per-session files: their names (state, output and fallback right in /tmp; the hook
// event journal and the command script in the user's private folder; the names earlier
// versions used), which session a file name belongs to, the one check that a file there is
// ours, and their removal. A name under /tmp can be planted by any local user: nothing is
// read, trusted or removed here that is not this user's own regular file.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util.h"

// Per-session files; `hash` is the project hash of the root the writer used. The state,
// output and fallback files stand right in /tmp, under the names their readers know.
std::string sessionStateFile(std::string_view hash, std::string_view session);
std::string sessionOutputFile(std::string_view hash, std::string_view session);
std::string sessionFallbackFile(std::string_view hash, std::string_view session);
// The longest session name whose files fit in /tmp's names.
constexpr size_t kMaxSessionName = 200;

// The user's private folder for the per-session files whose names another local user could
// take first (the hook event journal, the command script): $XDG_RUNTIME_DIR/quorvane when
// XDG_RUNTIME_DIR is an absolute folder of the user's own that nobody else may enter, else
// /tmp/quorvane-<uid>. Only names it; nothing is checked or made.
std::string privateSessionDir();
// Makes the private folder when it is absent (mode 0700) and checks it: a folder, no link,
// of this user, that group and others cannot enter. The error names what is wrong; a folder
// that fails is never used, whoever made it.
std::expected<std::string, Error> ensurePrivateSessionDir();
// `dir` is a private folder as privateSessionDir names them (…/quorvane in a folder of
// the user's own, or /tmp/quorvane-<uid>) and passes ensurePrivateSessionDir's checks now.
bool isPrivateSessionDir(const std::string& dir);

// The command script of a session that spawn made in the project whose hash is `hash`, in
// the private folder: cmd-<hash>-<session>.sh. The hash keeps apart projects whose slugs,
// and so session names, are the same.
std::string commandScriptFile(std::string_view hash, std::string_view session);
// The session's hook event journal, events-<hash>-<session>.jsonl in the private folder; ""
// when the name cannot stand in a file name (it holds a "/", or is empty, "." or "..", or
// too long).
std::string sessionJournalFile(std::string_view hash, std::string_view session);
// Where earlier versions kept the script and the journal, right in /tmp; still removed with
// their session.
std::string legacyCommandScriptFile(std::string_view session);
std::string legacyJournalFile(std::string_view hash, std::string_view session);

// The session whose per-session file in /tmp has the name `file` (no folder), or "" when it
// is none of them or not of the project whose hash is `hash` (any project's when `hash` is
// empty). A legacy script's name holds no hash: it is the project's when its session name
// begins with "qv-<slug>-", so a project whose slug another shares takes that one's scripts
// as its own.
std::string sessionOfFile(std::string_view file, std::string_view hash, std::string_view slug);
// The same for a name in the private folder (journal, command script).
std::string sessionOfPrivateFile(std::string_view file, std::string_view hash);

// `path` is a journal of `session` as sessionJournalFile names them, under some project
// hash (eight hexadecimal digits), in a private folder of this user: a path from an
// environment is used only when it is one. Journal names are read by one rule, here and
// where sessionOfFile and sessionOfPrivateFile read them: a session name that
// sessionJournalFile would take, under a hash of eight hexadecimal digits.
bool isSessionJournalFile(std::string_view path, std::string_view session);
// The journal whose events are the session's: `envJournal` (what spawn fixed in the
// session's environment as QUORVANE_JOURNAL) when it isSessionJournalFile, else the one
// under `hash`, for sessions made before spawn fixed it.
std::string journalOfSession(std::string_view session, std::string_view envJournal, std::string_view hash);

// The modification time of a per-session file when it stands right in /tmp or right in a
// private folder (isPrivateSessionDir) and is ours as openOwnedFile takes it (isOwnedFile,
// by lstat: never through a link); nothing for anything else, another user's above all.
std::optional<TimePoint> ownSessionFileTime(const std::string& path);
// Removes a per-session file when ownSessionFileTime accepts it (even root never removes
// another user's); false when nothing was removed. Every per-session file is removed here.
bool removeSessionFile(const std::string& path);
// Writes a file of pane text (output, fallback) privately, 0600: pane text can hold
// secrets. The path when the write succeeded, else "": a name that could not be written
// may hold an older or a planted text, which must not pass for this capture.
std::string writePaneTextFile(const std::string& path, std::string_view text);
