// Project identity: the root folder, its short slug for session names and its hash for
// the per-session file names under /tmp.
#pragma once

#include <string>
#include <string_view>

std::string getProjectRoot();  // PROJECT_ROOT when set and not empty, else the working directory
std::string getProjectSlug();  // slugOf(getProjectRoot()); may be empty
std::string getProjectHash();  // md5Hex8 of the root text

// True when `path` (a session's start folder) names the folder of the project root `root`:
// equal once both are cleaned (trailing and doubled slashes, "." and ".."), or the same
// folder on disk (a symbolic link or a bind mount to it). A relative root is taken from
// the working folder; a relative `path` never matches, since nothing tells what it was
// relative to.
bool isProjectFolder(std::string_view root, std::string_view path);

// Last path element, lower-cased, only a-z and 0-9 kept, cut to 8 characters.
std::string slugOf(std::string_view root);
