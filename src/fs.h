// Files and paths: whole-file reads, atomic replacement, existence tests, folder
// creation, lexical path cleaning, and file-name pattern listing within one folder.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util.h"

// The whole content of a regular file; anything else (a pipe, a device, a folder) fails.
std::expected<std::string, Error> readFile(const std::string& path);

// Replaces `path` so that readers see the old or the new content, never a part:
// an exclusively created ".<name>.<digits>.tmp" beside it, given `mode`, synced, renamed
// over the target. Creates no folders; never leaves the temporary file behind. Creation
// goes the same way, so a symbolic link planted at `path` is replaced, never followed, and
// a failed write leaves the target as it was (which includes "not there"). `sync` false
// skips the sync before the rename, for a file that need not outlive a crash of the machine
// (a session's command script) and whose writer must be quick.
std::expected<void, Error> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0644,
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
