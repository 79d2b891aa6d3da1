// Project identity: the root folder, its short slug for session names and its hash for
// the per-session file names under /tmp.
#pragma once

#include <expected>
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

// Links on the way to a file that a command writes or shows. A cloned repository's links
// belong to the user by ownership, not by intent, so a link that stands under the project
// root is followed only while it leads within the root; a path elsewhere that the user
// names is taken as named, its links followed.
enum class LinkRule {
  withinRoot,  // links under the root followed while they lead within it
  none,        // no link under the root at all: a file that git must find where it stands
};
struct LinkRefusal {
  std::string_view code;  // symlink_outside_project, dangling_symlink or symlink_not_followed
  std::string message;    // names the link: "the symbolic link /p/a.md leads outside the project"
};
// Walks `path` (relative to the working folder) step by step as the kernel would, and
// refuses it when a link that stands under `root` (a relative root is taken from the
// working folder) leads outside the root, to nothing, or (with LinkRule::none) anywhere.
// With `writes`, a link to nothing is refused wherever it stands, since a write would
// create its target. What cannot be looked at is left to the command's own read or write.
std::expected<void, LinkRefusal> checkPathLinks(std::string_view root, std::string_view path,
                                                LinkRule rule = LinkRule::withinRoot, bool writes = true);
