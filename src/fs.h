// Files and paths: whole-file reads, atomic replacement, existence tests, folder
// creation, lexical path cleaning, and file-name pattern listing within one folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util.h"

// The whole content of a regular file; anything else (a pipe, a device, a folder) fails.
std::expected<std::string, Error> readFile(const std::string& path);
// The same bytes for scans of files too large to hold at once: read front to back through
// one buffer and handed to `each` in pieces of whole lines (each piece ends with a line
// feed, except a last one without).
std::expected<void, Error> readFileInPieces(const std::string& path,
                                            const std::function<void(std::string_view)>& each);

// Opens `path` with `flags` (O_CREAT with `mode` allowed), never through a symbolic link and
// without blocking, and keeps the descriptor only when it is a regular file owned by this
// user with no other name (a hard link to one of our files can be planted too); else -1. For names in a shared folder such as /tmp, where anyone may plant a file,
// a link, a pipe or a folder: whatever is not ours counts as absent. `st` is what was opened.
int openOwnedFile(const std::string& path, int flags, struct stat& st, mode_t mode = 0600);
// The whole content of a regular file of this user, read as openOwnedFile opens it.
std::expected<std::string, Error> readOwnedFile(const std::string& path);
// True when the folder holding `path` is sticky and writable by others (as /tmp is).
bool inSharedFolder(const std::string& path);

// Replaces `path` so that readers see the old or the new content, never a part: an
// exclusively created ".<name>.<digits>.tmp" beside the file, synced, renamed over it.
// Creates no folders; never leaves the temporary file behind; a failed write leaves the
// target as it was (which includes "not there").
// - A new file gets `mode`.
// - An existing regular file in a private folder is the user's: it keeps its mode (and its
//   owner and group where they can be given), and the user's own symbolic links are
//   followed, so the link's target is replaced in its own folder and the link stays.
//   Where a rename would lose what a plain write keeps (several hard links, a folder the
//   user cannot add to, an owner the user cannot give), it is rewritten in place.
// - In a shared folder (sticky and writable by others, as /tmp) nothing at the name is
//   trusted: a link is replaced, never followed, and the new file always gets `mode`.
// `sync` false skips the sync before the rename, for a file that need not outlive a crash
// of the machine (a session's command script) and whose writer must be quick.
std::expected<void, Error> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0644,
                                           bool sync = true);

// Creates `path` with `content` and `mode` only when nothing (not even a dangling link)
// stands at that name: false then, and nothing is touched. A failed write removes the
// file it created. `sync` false skips the sync, as for writeFileAtomic.
std::expected<bool, Error> createFileExclusive(const std::string& path, std::string_view content, mode_t mode = 0644,
                                               bool sync = true);

bool fileExists(const std::string& path);  // exists (links followed) and is not a folder
bool dirExists(const std::string& path);
std::expected<void, Error> ensureDir(const std::string& path);  // mkdir -p, mode 0755
// The working folder: $PWD when it is absolute and names the same folder as ".", else the
// resolved path; "" when it cannot be determined.
std::string getPWD();

// Lexical cleaning: no doubled separators, "." and ".." resolved; "" gives ".".
std::string cleanPath(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string joinPath(std::initializer_list<std::string_view> parts);
std::string dirName(std::string_view path);   // cleaned folder part; "." when none
std::string baseName(std::string_view path);  // last element; "." for "", "/" for "/"

// True when `pattern` is a usable shell-style pattern: brackets closed, no trailing backslash.
bool validPattern(std::string_view pattern);
// Names in `dir` matching the shell-style `pattern`, sorted by bytes; the folder path is
// never read as a pattern. A missing folder or an unusable pattern gives no names.
std::vector<std::string> listMatching(const std::string& dir, const std::string& pattern);

// The running executable's path with symbolic links resolved, or "" when unknown.
std::string executablePath();

// An exclusive advisory lock (flock) on a folder, released when the object goes. The
// read-modify-write cycles of a file that several processes change at once (the marker,
// the presets) hold it on the file's folder, so that no answered change is lost; readers
// take no lock, since writers replace whole files.
class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {}
  FolderLock(FolderLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  int fd_;
};
// Waits at most `waitMs` for the lock (another user's process can hold a shared folder's
// lock for ever); a missing folder or a time-out is an error.
std::expected<FolderLock, Error> lockFolder(const std::string& dir, int waitMs = 10000);
