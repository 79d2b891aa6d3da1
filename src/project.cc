/*
 * Settles which folder is the project's root, derives short identifiers from it, and tells whether
 * a path names a given root or passes through symbolic links that a rule forbids. The link check
 * goes one path element at a time from a real folder and calls itself on a link's target; one
 * LinkWalk carries the root, the rule and the hop count through these calls. A refusal at any
 * depth ends the whole walk.
 */
#include "project.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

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
    // Counts only kept characters: "My-Project_24" gives "myprojec". A name without ASCII letters
    // or digits gives "".
    if (slug.size() == 8) break;
  }
  return slug;
}

bool isProjectFolder(std::string_view root, std::string_view path) {
  if (!path.starts_with('/') || root.empty()) return false;
  std::string absRoot = root.starts_with('/') ? cleanPath(root) : joinPath({getPWD(), root});
  std::string cleaned = cleanPath(path);
  // Equal spellings match even when the folder does not exist; otherwise device and inode decide,
  // so a link to the root matches too.
  if (cleaned == absRoot) return true;
  struct stat a{}, b{};
  return stat(absRoot.c_str(), &a) == 0 && stat(cleaned.c_str(), &b) == 0 && S_ISDIR(a.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

bool isUnder(std::string_view path, std::string_view root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  // The next character must be a slash, so "/a/bc" is not under "/a/b".
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

struct LinkWalk {
  std::string root;  // the root's real path; empty when it has none
  LinkRule rule;
  bool writes;
  int hops = 0;  // links followed, bounded as the kernel bounds them
};

// The real path that `rel` leads to from the real folder `dir`; "" when some step of it
// does not exist or cannot be looked at. A link is judged by the folder it stands in.
std::expected<std::string, LinkRefusal> walkLinks(LinkWalk& w, std::string dir, std::string_view rel) {
  for (size_t i = 0; i <= rel.size();) {
    size_t j = std::min(rel.find('/', i), rel.size());
    std::string_view el = rel.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // `dir` is real, so its lexical parent is the kernel's.
      size_t slash = dir.rfind('/');
      dir = slash == 0 ? "/" : dir.substr(0, slash);
      continue;
    }
    std::string next = (dir == "/" ? "" : dir) + "/" + std::string(el);
    struct stat st{};
    // The empty result is no refusal: checkPathLinks accepts a path whose last part is yet to be
    // created.
    if (lstat(next.c_str(), &st) != 0) return "";
    if (!S_ISLNK(st.st_mode)) {
      dir = std::move(next);
      continue;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(next.c_str(), buf, sizeof buf);
    // The count spans nested calls, so links that point at each other end here instead of
    // recursing forever.
    if (n <= 0 || size_t(n) >= sizeof buf || ++w.hops > 40) return "";
    std::string target(buf, size_t(n));
    // A relative target starts at the link's own folder: in "/p", a link to "../q" goes to "/" and
    // then "/q", which is outside "/p".
    auto reached = walkLinks(w, target[0] == '/' ? "/" : dir, target);
    if (!reached) return reached;
    const bool inside = isUnder(dir, w.root);
    auto refuse = [&](std::string_view code, std::string_view how) {
      return std::unexpected(LinkRefusal{code, "the symbolic link " + next + " " + std::string(how)});
    };
    if (reached->empty()) {
      if (inside) return refuse("symlink_outside_project", "leads to nothing");
      if (w.writes) return refuse("dangling_symlink", "leads to nothing");
      return "";
    }
    if (inside && !isUnder(*reached, w.root)) return refuse("symlink_outside_project", "leads outside the project");
    if (inside && w.rule == LinkRule::none) {
      return refuse("symlink_not_followed", "is not followed (nor does git follow it)");
    }
    dir = std::move(*reached);
  }
  return dir;
}

}  // namespace

std::expected<void, LinkRefusal> checkPathLinks(std::string_view root, std::string_view path, LinkRule rule,
                                                bool writes) {
  char buf[PATH_MAX];
  LinkWalk w{"", rule, writes};
  // Without a real path the root stays empty and no link counts as inside; only the dangling-link
  // rule for writes can then refuse.
  if (realpath(root.empty() ? "." : std::string(root).c_str(), buf)) w.root = buf;
  std::string start = "/";
  if (!path.starts_with('/')) {
    if (!getcwd(buf, sizeof buf)) return {};
    start = buf;
  }
  auto reached = walkLinks(w, start, path);
  if (!reached) return std::unexpected(reached.error());
  return {};
}
