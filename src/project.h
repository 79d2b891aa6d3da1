// Project identity: the root folder, its short slug for session names and its hash for
// the per-session file names under /tmp.
#pragma once

#include <string>
#include <string_view>

std::string getProjectRoot();  // PROJECT_ROOT when set and not empty, else the working directory
std::string getProjectSlug();  // slugOf(getProjectRoot()); may be empty
std::string getProjectHash();  // md5Hex8 of the root text

// Last path element, lower-cased, only a-z and 0-9 kept, cut to 8 characters.
std::string slugOf(std::string_view root);
