// Files and paths: whole-file reads, atomic replacement, existence tests, folder
// creation, lexical path cleaning, and file-name pattern listing within one folder.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util.h"

std::expected<std::string, Error> readFile(const std::string& path);

// Replaces `path` so that readers see the old or the new content, never a part:
// an exclusively created ".<name>.<digits>.tmp" beside it, mode 0644 (or `mode`), synced,
// renamed over the target. Creates no folders; never leaves the temporary file behind.
std::expected<void, Error> writeFileAtomic(const std::string& path, std::string_view content,
                                           unsigned mode = 0644);
// A plain write in place (create or truncate), mode 0644 before the umask.
std::expected<void, Error> writeFilePlain(const std::string& path, std::string_view content);

bool fileExists(const std::string& path);  // exists (links followed) and is not a folder
bool dirExists(const std::string& path);
std::expected<void, Error> ensureDir(const std::string& path);  // mkdir -p, mode 0755
std::string getPWD();  // "" when it cannot be determined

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
