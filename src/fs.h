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
// The bytes of a regular file front to back through one fixed buffer, for a reader that
// needs only a bounded part of a file of any size: `each` gets pieces of any length and
// returns false to stop. `owned` opens the file as openOwnedFile does.
std::expected<void, Error> readFileStream(const std::string& path, bool owned,
                                          const std::function<bool(std::string_view)>& each);

// What a file in a shared folder must be to count as ours: a regular file owned by this
// user with no other name (a hard link to one of our files can be planted too). `st` is
// of the file itself, never of what a link points at.
bool isOwnedFile(const struct stat& st);
// Opens `path` with `flags` (O_CREAT with `mode` allowed), never through a symbolic link and
// without blocking, and keeps the descriptor only when what it opened isOwnedFile; else -1.
// For names in a shared folder such as /tmp, where anyone may plant a file, a link, a pipe
// or a folder: whatever is not ours counts as absent. `st` is what was opened.
int openOwnedFile(const std::string& path, int flags, struct stat& st, mode_t mode = 0600);
// The whole content of a regular file of this user, read as openOwnedFile opens it.
std::expected<std::string, Error> readOwnedFile(const std::string& path);
// True when the folder holding `path` is sticky and writable by others (as /tmp is).
bool inSharedFolder(const std::string& path);

// Replaces `path` so that readers see the old or the new content, never a part: a new
// file, written and synced while it has no name (O_TMPFILE where the file system has it,
// else an exclusively created ".<name>.<digits>.tmp" in the repository's own .git folder
// or, outside a repository, beside the file), renamed over it. Creates no folders; never
// leaves a temporary file behind; a failed write leaves the target as it was (which
// includes "not there").
// - A new file gets `mode`.
// - A file whose owner may not write it (a frozen record) is never replaced: an error.
// - An existing regular file in a private folder is the user's: it keeps its mode, owner,
//   group and extended attributes (its access list among them), and the user's own
//   symbolic links are followed, so the link's target is replaced in its own folder and
//   the link stays. Where a rename would lose what a plain write keeps (several hard
//   links, a folder the user cannot add to, an owner the user cannot give, an attribute
//   that cannot be copied), it is rewritten in place, after reserving its whole new size,
//   so that a full file system fails the write before a byte changes. Callers that may
//   write in place hold the file's EditLock, so that two such writes never mix.
// - In a shared folder (sticky and writable by others, as /tmp) a link is replaced, never
//   followed; the user's own file with one name keeps its mode and attributes (one asked
//   to be private, `mode` giving nothing to group and others, stays private to its
//   owner); another user's file is refused (it is neither handed to this user nor written
//   for its owner); anything else gets a new file with `mode`. Nothing there is written
//   in place.
// `sync` false skips the sync before the rename, for a file that need not outlive a crash
// of the machine (a session's command script) and whose writer must be quick.
std::expected<void, Error> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0644,
                                           bool sync = true);
// The same, for a file that readers must always see whole (the marker, the presets, a
// session's state): never written in place. Where only an in-place write would keep the
// file's owner it fails; several hard links are cut (the other names keep the old text);
// attributes that cannot be set are left as the new file has them.
std::expected<void, Error> writeFileWhole(const std::string& path, std::string_view content, mode_t mode = 0644,
                                          bool sync = true);

// Creates `path` with `content` and `mode` only when nothing (not even a dangling link)
// stands at that name: false then, and nothing is touched. A failed write removes the
// file it created. `sync` false skips the sync, as for writeFileAtomic.
std::expected<bool, Error> createFileExclusive(const std::string& path, std::string_view content, mode_t mode = 0644,
                                               bool sync = true);

// Where writeFileAtomic keeps a named temporary file for a file in `dir` on a file system
// that cannot make one without a name: the enclosing repository's own .git folder, which
// git never adds from, when it is this user's and on the same file system, and no shared
// folder (such as /tmp) lies on the way up to it; else `dir` (then in no repository, or in
// one whose .git lies elsewhere, as a worktree's does).
std::string namedTempFolder(const std::string& dir);

// Appends `text` to the existing regular file at `path` in one write, after reserving its
// room; a failed append takes back what it wrote, so the file stays as it was. A file
// whose owner may not write it is refused, as writeFileAtomic refuses it. Callers hold
// the file's EditLock.
std::expected<void, Error> appendToFile(const std::string& path, std::string_view text);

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

// An exclusive advisory lock (flock) held for a whole read-modify-write of one file, so
// that no change answered ok is lost to a parallel writer; released when the object goes.
// Readers take none: the files they must see whole are replaced whole.
class EditLock {
 public:
  EditLock() = default;  // holds nothing
  explicit EditLock(int fd) : fd_(fd) {}
  EditLock(EditLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;
  EditLock& operator=(EditLock&&) = delete;
  ~EditLock();

 private:
  int fd_ = -1;
};
// Locks the file that writeFileAtomic(path) would write: the regular file itself (the
// inode, whatever name or hard link leads to it), or, while there is none, its folder.
// The lock is taken on a descriptor opened for reading, so it needs no right to write and
// creates nothing. A writer that replaces the file by rename leaves the next one holding
// the old inode: that one sees the name changed and locks again, so the lock always guards
// what the name holds. Waits at most `waitMs` (another user's process may hold it for
// ever); a time-out, or a folder that cannot be opened, is an error. A missing folder, or
// a file this user can neither read nor write, gives a lock that holds nothing: there is
// nothing the caller could change there.
std::expected<EditLock, Error> lockForEdit(const std::string& path, int waitMs = 10000);
