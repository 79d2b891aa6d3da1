#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Reads the rest of an opened regular file whose status is `st`.
std::expected<std::string, Error> readOpened(int fd, const struct stat& st, const std::string& path) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string out;
  int e = 0;
  if (st.st_size > 0) {
    // Straight into the string, without zero-filling it first or copying through a buffer.
    out.resize_and_overwrite(size_t(st.st_size), [&](char* buf, size_t size) {
      size_t got = 0;
      while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n > 0) {
          got += size_t(n);
        } else if (n == 0) {
          break;
        } else if (errno != EINTR) {
          e = errno;
          break;
        }
      }
      return got;
    });
  }
  // Whatever was appended since fstat (or a file whose size was not known).
  if (e == 0) e = readToEnd(fd, out, 65536);
  close(fd);
  if (e != 0) return std::unexpected(sysError("read", path, e));
  return out;
}

// The folder part of `path` as written (no lexical cleaning: ".." after a linked folder
// means what the kernel makes of it).
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool sharedMode(mode_t m) { return (m & S_ISVTX) && (m & S_IWOTH); }

}  // namespace

// Only regular files: a named pipe would stall the caller (the Stop hook must always
// answer) and a device such as /dev/zero never ends. Opened without blocking so that the
// type is known before anything is read; blocking again once it is.
static std::expected<int, Error> openRegularFile(const std::string& path, struct stat& st) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::unexpected(Error{"read " + path + ": not a regular file"});
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::expected<void, Error> readFileInPieces(const std::string& path,
                                            const std::function<void(std::string_view)>& each) {
  struct stat st{};
  auto opened = openRegularFile(path, st);
  if (!opened) return std::unexpected(opened.error());
  int fd = *opened;
  std::string buf(size_t(1) << 20, '\0');
  size_t held = 0;  // bytes of a line not yet handed on, at the front of buf
  while (true) {
    if (held == buf.size()) buf.resize(buf.size() * 2);  // a line longer than the buffer
    ssize_t n = read(fd, buf.data() + held, buf.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return std::unexpected(sysError("read", path, e));
    }
    if (n == 0) break;
    size_t filled = held + size_t(n);
    size_t lastNL = std::string_view(buf.data(), filled).rfind('\n');
    if (lastNL == std::string_view::npos) {
      held = filled;
      continue;
    }
    each(std::string_view(buf.data(), lastNL + 1));
    held = filled - (lastNL + 1);
    std::memmove(buf.data(), buf.data() + lastNL + 1, held);
  }
  close(fd);
  if (held) each(std::string_view(buf.data(), held));
  return {};
}

std::expected<std::string, Error> readFile(const std::string& path) {
  struct stat st{};
  auto opened = openRegularFile(path, st);
  if (!opened) return std::unexpected(opened.error());
  return readOpened(*opened, st, path);
}

int openOwnedFile(const std::string& path, int flags, struct stat& st, mode_t mode) {
  // The type and owner are those of what was opened, not of what a name pointed at a
  // moment earlier; non-blocking, so that a planted pipe cannot stall the open.
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  // A second name means someone linked one of our files there (where the system does not
  // forbid linking other users' files): none of ours is made that way.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

std::expected<std::string, Error> readOwnedFile(const std::string& path) {
  struct stat st{};
  int fd = openOwnedFile(path, O_RDONLY, st);
  if (fd < 0) return std::unexpected(Error{"read " + path + ": no regular file of this user"});
  return readOpened(fd, st, path);
}

bool inSharedFolder(const std::string& path) {
  struct stat st{};
  return stat(folderOf(path).c_str(), &st) == 0 && sharedMode(st.st_mode);
}

static bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(size_t(n));
  }
  return true;
}

namespace {

// Rewrites `path` (the regular file `old` describes) from its start, for a file that a
// rename would not replace without losing something.
std::expected<void, Error> writeInPlace(const std::string& path, const struct stat& old, std::string_view content) {
  int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  struct stat st{};
  std::expected<void, Error> result;
  if (fstat(fd, &st) != 0 || st.st_dev != old.st_dev || st.st_ino != old.st_ino) {
    result = std::unexpected(Error{"write " + path + ": the file changed while it was written"});
  } else if (!writeAll(fd, content)) {
    result = std::unexpected(sysError("write", path, errno));
  } else if (ftruncate(fd, off_t(content.size())) != 0) {
    result = std::unexpected(sysError("truncate", path, errno));
  } else if (fsync(fd) != 0) {
    result = std::unexpected(sysError("sync", path, errno));
  }
  if (close(fd) != 0 && result) result = std::unexpected(sysError("close", path, errno));
  return result;
}

// Where the content of `path` really goes: the user's own symbolic links are followed,
// up to 40 of them; a link in a shared folder such as /tmp, or one of another user, may
// have been planted and is replaced itself.
std::string writeTarget(const std::string& path) {
  std::string target = path;
  for (int hop = 0; hop < 40; hop++) {
    struct stat st{};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (st.st_uid != geteuid() || inSharedFolder(target)) break;
    char buf[PATH_MAX];
    ssize_t n = readlink(target.c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) break;
    std::string link(buf, size_t(n));
    target = link[0] == '/' ? link : folderOf(target) + "/" + link;
  }
  return target;
}

}  // namespace

// A freshly created file given its mode and content, synced unless `sync` is false, and
// closed (closed whatever fails).
static std::expected<void, Error> fillAndClose(int fd, const std::string& path, std::string_view content, mode_t mode,
                                               bool sync = true) {
  std::expected<void, Error> result;
  if (fchmod(fd, mode) != 0) {
    result = std::unexpected(sysError("chmod", path, errno));
  } else if (!writeAll(fd, content)) {
    result = std::unexpected(sysError("write", path, errno));
  } else if (sync && fsync(fd) != 0) {
    result = std::unexpected(sysError("sync", path, errno));
  }
  if (close(fd) != 0 && result) result = std::unexpected(sysError("close", path, errno));
  return result;
}

std::expected<void, Error> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode,
                                           bool sync) {
  const std::string target = writeTarget(path);
  // An existing regular file of a private folder is the user's: it keeps its mode, owner
  // and hard links. In a shared folder the name may be someone else's: a fresh file with
  // the mode asked for replaces whatever is there.
  struct stat old{};
  const bool keep = lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && !inSharedFolder(target);
  if (keep) {
    mode = old.st_mode & 07777;
    if (old.st_nlink > 1) return writeInPlace(target, old, content);
  }
  std::string dir = folderOf(target);
  std::string name = baseName(target);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 10000 && fd < 0; attempt++) {
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r) r = uint32_t(getpid()) * 2654435761u + uint32_t(attempt);
    tmp = dir + "/." + name + "." + std::to_string(r) + ".tmp";
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) {
      // A folder the user cannot add to, holding a file they may write.
      if (keep && (errno == EACCES || errno == EPERM)) return writeInPlace(target, old, content);
      return std::unexpected(sysError("open", tmp, errno));
    }
  }
  if (fd < 0) return std::unexpected(sysError("open", tmp, EEXIST));
  struct stat made{};
  if (keep && fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    // A rename would hand the file to this user: another user's file is written in place.
    close(fd);
    unlink(tmp.c_str());
    return writeInPlace(target, old, content);
  }
  std::expected<void, Error> result = fillAndClose(fd, tmp, content, mode, sync);
  if (result && rename(tmp.c_str(), target.c_str()) != 0) result = std::unexpected(sysError("rename", tmp, errno));
  unlink(tmp.c_str());  // after a successful rename there is nothing left to remove
  return result;
}

std::expected<bool, Error> createFileExclusive(const std::string& path, std::string_view content, mode_t mode,
                                               bool sync) {
  // O_EXCL also fails on a symbolic link at the name, dangling or not.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(sysError("open", path, errno));
  }
  auto result = fillAndClose(fd, path, content, mode, sync);
  if (!result) {
    unlink(path.c_str());  // ours: created above, never a file that was there
    return std::unexpected(result.error());
  }
  return true;
}

bool fileExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool dirExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, Error> ensureDir(const std::string& path) {
  if (dirExists(path)) return {};
  std::string clean = cleanPath(path);
  // Create each missing element from the top down.
  for (size_t pos = clean[0] == '/' ? 1 : 0; pos <= clean.size(); pos++) {
    if (pos != clean.size() && clean[pos] != '/') continue;
    std::string part = clean.substr(0, pos);
    if (part.empty() || part == "." || part == "..") continue;
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(sysError("mkdir", part, errno));
    if (!dirExists(part)) return std::unexpected(sysError("mkdir", part, ENOTDIR));
  }
  return {};
}

std::string getPWD() {
  // $PWD keeps the symbolic links the caller went through, so that a root passed as
  // PROJECT_ROOT=$PWD and one taken from the working folder hash alike.
  std::string pwd = envStr("PWD");
  if (!pwd.empty() && pwd[0] == '/') {
    struct stat a{}, b{};
    if (stat(pwd.c_str(), &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return pwd;
  }
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return "";
  return buf;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    if (el.empty() || el == ".") {
      // dropped
    } else if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
    } else {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "" : cleanPath(joined);
}

std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool validPattern(std::string_view p) {
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] == '\\') {
      if (++i == p.size()) return false;
    } else if (p[i] == '[') {
      size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) j++;
      if (j < p.size() && p[j] == ']') j++;  // a leading ] is a member
      while (j < p.size() && p[j] != ']') j += p[j] == '\\' ? 2 : 1;
      if (j >= p.size()) return false;
      i = j;
    }
  }
  return true;
}

std::vector<std::string> listMatching(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> names;
  if (!validPattern(pattern)) return names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (fnmatch(pattern.c_str(), e->d_name, 0) == 0) names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, size_t(n));
  // The kernel marks a replaced executable; the path itself is what the caller wants.
  if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return resolved;
  return path;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the lock
}

std::expected<FolderLock, Error> lockFolder(const std::string& dir, int waitMs) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", dir, errno));
  FolderLock lock(fd);
  // Polled rather than blocking, so that the wait is bounded; the cycles it guards take
  // milliseconds, so the first pauses are short.
  for (int waited = 0, pause = 1;; waited += pause, pause = std::min(pause * 2, 50)) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(sysError("lock", dir, errno));
    if (waited >= waitMs) return std::unexpected(Error{"lock " + dir + ": still held by another process"});
    usleep(useconds_t(pause) * 1000);
  }
}
