/*
 * Derives a project's root, slug and hash from the environment, and compares folders by cleaned
 * path first, then by device and inode.
 */
#include "project.h"

#include <sys/stat.h>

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
  // A last element "My-App 2024" gives "myapp202"; one without a-z or 0-9 gives an empty slug.
  for (char c : toLower(baseName(root))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += c;
    if (slug.size() == 8) break;
  }
  return slug;
}

bool isProjectFolder(std::string_view root, std::string_view path) {
  if (!path.starts_with('/') || root.empty()) return false;
  std::string absRoot = root.starts_with('/') ? cleanPath(root) : joinPath({getPWD(), root});
  std::string cleaned = cleanPath(path);
  // Equal texts match without a disk lookup, so even a missing folder matches itself.
  if (cleaned == absRoot) return true;
  struct stat a{}, b{};
  return stat(absRoot.c_str(), &a) == 0 && stat(cleaned.c_str(), &b) == 0 && S_ISDIR(a.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
