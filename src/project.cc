#include "project.h"

#include "fs.h"
#include "text.h"
#include "util.h"

std::string getProjectRoot() {
  std::string root = envStr("PROJECT_ROOT");
  return root.empty() ? getPWD() : root;
}

std::string getProjectSlug() { return slugOf(getProjectRoot()); }

std::string getProjectHash() { return md5Hex8(getProjectRoot()); }

std::string slugOf(std::string_view root) {
  std::string slug;
  for (char c : toLower(baseName(root))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += c;
    if (slug.size() == 8) break;
  }
  return slug;
}
